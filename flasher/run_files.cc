// The run's file table, its allocations and the reading of file arguments.
#include "run_files.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "file_access.h"
#include "messages.h"

namespace {

bool read_whole_stream(FILE* stream, uint8_t* buffer, uint32_t size) {
    // Rewinding first makes the read start at byte 0 whatever position the stream was left at.
    if (fseek(stream, 0, SEEK_SET) != 0) return false;
    // A short read, such as from a file that shrank after its size was taken, counts as a failure.
    return fread(buffer, 1, size, stream) == size;
}

}  // namespace

RunFiles::RunFiles() {
    // Ids are 1-based: entry i always carries id i+1, which is how table_file_stream maps an id
    // back to entry id-1.
    for (int i = 0; i < kFileTableSize; ++i) file_table[i] = {i + 1, nullptr};
}

RunFiles::~RunFiles() {
    for (FileTableEntry& entry : file_table) {
        if (entry.stream != nullptr) (void)fclose(entry.stream);
    }
    for (void* block : run_allocations_) free(block);
}

void* RunFiles::allocate_for_run(size_t size) {
    void* block = calloc(1, size);
    if (block == nullptr) return nullptr;
    try {
        run_allocations_.push_back(block);
    } catch (const std::bad_alloc&) {
        // If the block cannot be recorded it is freed at once; otherwise the destructor could
        // never release it.
        free(block);
        return nullptr;
    }
    return block;
}

int RunFiles::open_table_file(const char* path, const char* mode, uint64_t* size) {
    for (int i = 0; i < kFileTableSize; ++i) {
        if (file_table[i].stream != nullptr) continue;
        FILE* stream = open_regular_file(path, mode, size);
        // A failed open gives -1 at the first free entry without trying any other entry.
        if (stream == nullptr) return -1;
        file_table[i] = {i + 1, stream};
        return i + 1;
    }
    return -1;
}

FILE* RunFiles::table_file_stream(int id) const {
    if (id < 1 || id > kFileTableSize) return nullptr;
    return file_table[id - 1].stream;
}

bool open_file_argument(Console& console, RunFiles& files, Command* command, int slot,
                        const char* path, const char* mode) {
    if (slot < 1 || slot > kCommandSlots) return false;
    CommandFile& file = command->files[slot - 1];
    uint64_t size = 0;
    int id = files.open_table_file(path, mode, &size);
    // Covers both a full table and a failed open, so the message cannot tell them apart.
    if (id < 0) {
        console.emitf(OUTPUT_ERROR, "\tERROR: Could not open file: %s:\n", path);
        return false;
    }
    // Only the first character of the mode decides, so "r+" counts as reading and "w" or "a" do
    // not.
    const bool for_reading = mode[0] == 'r';
    if (for_reading && size > kMaxFileArgumentSize) {
        console.emitf(OUTPUT_ERROR, "\tERROR: File is too large: %s: %llu bytes, at most %lu.\n",
                      path, static_cast<unsigned long long>(size),
                      static_cast<unsigned long>(kMaxFileArgumentSize));
        return false;
    }
    file.id = id;
    // The size fits in 32 bits because it was checked against kMaxFileArgumentSize just above.
    file.size = for_reading ? static_cast<uint32_t>(size) : 0;
    // Slot 3 is only opened; files opened for writing have nothing to read.
    if (slot > 2 || !for_reading) return true;
    // One byte more keeps an empty file's buffer a real allocation.
    auto* contents = static_cast<uint8_t*>(files.allocate_for_run(static_cast<size_t>(size) + 1));
    if (contents == nullptr) {
        console.emitf(OUTPUT_ERROR, "\tERROR: Out of memory.\n");
        return false;
    }
    // Exactly size bytes are read, so the extra byte stays zero; on a failed read nothing is
    // printed and the file stays open until the run ends.
    if (!read_whole_stream(files.table_file_stream(id), contents, size)) return false;
    file.contents = contents;
    return true;
}
