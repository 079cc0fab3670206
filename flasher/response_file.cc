// Reading an "@" response file into words.
#include "response_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "file_access.h"
#include "messages.h"
#include "text.h"

namespace {

constexpr const char* kProgramPlaceholder = "sasburn";

}  // namespace

// The whole file is read and NUL-terminated. A word starts after any run of
// tab, line feed, carriage return, space and '#', and runs up to the next NUL,
// line feed, carriage return or space; a tab inside a word is kept, and '#' is
// skipped only where a word would start, so it does not begin a comment. An
// empty word ends the scan.

namespace {

bool separates_words(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#'; }
bool ends_word(char c) { return c == '\0' || c == '\n' || c == '\r' || c == ' '; }

struct FileCloser {
    void operator()(FILE* stream) const { (void)fclose(stream); }
};

// The file's contents, read to its end, and a terminating NUL; false (with a
// message) when the file cannot be opened or read whole.
bool load_response_file(Console& console, const char* path, std::vector<char>* contents) {
    uint64_t size = 0;
    std::unique_ptr<FILE, FileCloser> stream(open_regular_file(path, "rb", &size));
    if (!stream) {
        console.emitf(OUTPUT_ERROR, "ERROR: Could not open file %s\n", path);
        return false;
    }
    try {
        char chunk[4096];
        size_t got = 0;
        while ((got = fread(chunk, 1, sizeof chunk, stream.get())) > 0) {
            contents->insert(contents->end(), chunk, chunk + got);
        }
        contents->push_back('\0');
    } catch (const std::bad_alloc&) {
        contents->clear();
    }
    if (ferror(stream.get()) != 0 || contents->empty()) {
        console.emitf(OUTPUT_ERROR, "ERROR: Could not read file %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

bool read_response_file(Console& console, ResponseFileWords& response, const char* path) {
    int& response_word_count = response.response_word_count;
    response_word_count = 0;
    std::vector<char> contents;
    if (!load_response_file(console, path, &contents)) return false;
    const char* cursor = contents.data();
    const char* const end = cursor + contents.size() - 1;  // at the terminating NUL
    while (true) {
        while (cursor < end && separates_words(*cursor)) ++cursor;
        size_t length = 0;
        while (cursor + length < end && !ends_word(cursor[length])) ++length;
        if (length == 0) break;
        if (response_word_count == kResponseSlots - 1) {
            console.emitf(OUTPUT_ERROR, "\tERROR: Response file %s holds more than %d words.\n",
                          path, kResponseSlots - 1);
            return false;
        }
        if (length >= kResponseWordSize) {
            console.emitf(OUTPUT_ERROR,
                          "\tERROR: Response file %s holds a word longer than %d characters.\n",
                          path, static_cast<int>(kResponseWordSize - 1));
            return false;
        }
        ++response_word_count;
        memcpy(response.response_words[response_word_count], cursor, length);
        response.response_words[response_word_count][length] = '\0';
        cursor += length;
    }
    return true;
}

bool prepare_words(Console& console, ResponseFileWords& response, int* count, char*** words) {
    if (*count <= 1) return false;
    if (*count != 2) return true;
    const char* word = (*words)[1];
    if (strncmp(word, "-o", 2) == 0) return false;
    if (word[0] != '@') return true;
    const char* path = word + 1;
    if (strnlen(path, kResponsePathMax + 1) > kResponsePathMax) {
        console.emitf(OUTPUT_ERROR, "\tERROR: Response file name is longer than %d characters.\n",
                      static_cast<int>(kResponsePathMax));
        return false;
    }
    if (!read_response_file(console, response, path)) return false;
    copy_text(response.response_words[0], kResponseWordSize, kProgramPlaceholder);
    const int word_count = response.response_word_count;
    for (int i = 0; i <= word_count; ++i) response.response_vector[i] = response.response_words[i];
    response.response_vector[word_count + 1] = nullptr;
    *count = word_count + 1;
    *words = response.response_vector;
    return true;
}
