// "@" response files: a single "@file" argument stands for the words in the
// file, which are scanned as if they had been typed on the command line.
#pragma once

#include <cstddef>

#include "messages.h"

// Response-file words: slot 0 is a placeholder program name, slots 1..n the
// words; response_vector points at them for the scan.
inline constexpr int kResponseSlots = 50;  // the placeholder and 49 words
inline constexpr size_t kResponseWordSize = 256;
inline constexpr size_t kResponsePathMax = 255;
struct ResponseFileWords {
    char response_words[kResponseSlots][kResponseWordSize] = {};
    int response_word_count = 0;
    char* response_vector[kResponseSlots + 1] = {};
};

// Turns the program's own words into the words to scan: none -> false (no
// output); a single "-o..." -> false; a single "@file" -> the response file's
// words behind a placeholder word 0 (false, with its message, when the file
// cannot be used). Otherwise the words stay as given.
bool prepare_words(Console& console, ResponseFileWords& response, int* count, char*** words);

// Fills response_words 1..n from a file; prints its own error message.
bool read_response_file(Console& console, ResponseFileWords& response, const char* path);
