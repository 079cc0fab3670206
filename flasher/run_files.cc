// The run's file table, its allocations and the reading of file arguments.
#include "run_files.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "file_access.h"
#include "messages.h"

FileTableEntry file_table[kFileTableSize];

namespace {

std::vector<void*> run_allocations;

bool read_whole_stream(FILE* stream, uint8_t* buffer, uint32_t size) {
    if (fseek(stream, 0, SEEK_SET) != 0) return false;
    return fread(buffer, 1, size, stream) == size;
}

}  // namespace

void* allocate_for_run(size_t size) {
    void* block = calloc(1, size);
    if (block == nullptr) return nullptr;
    try {
        run_allocations.push_back(block);
    } catch (const std::bad_alloc&) {
        free(block);
        return nullptr;
    }
    return block;
}

void release_run_allocations() {
    for (void* block : run_allocations) free(block);
    run_allocations.clear();
}

void free_file_table() {
    for (int i = 0; i < kFileTableSize; ++i) file_table[i] = {i + 1, nullptr};
}

int open_table_file(const char* path, const char* mode, uint64_t* size) {
    for (int i = 0; i < kFileTableSize; ++i) {
        if (file_table[i].stream != nullptr) continue;
        FILE* stream = open_regular_file(path, mode, size);
        if (stream == nullptr) return -1;
        file_table[i] = {i + 1, stream};
        return i + 1;
    }
    return -1;
}

FILE* table_file_stream(int id) {
    if (id < 1 || id > kFileTableSize) return nullptr;
    return file_table[id - 1].stream;
}

bool open_file_argument(Command* command, int slot, const char* path, const char* mode) {
    if (slot < 1 || slot > kCommandSlots) return false;
    CommandFile& file = command->files[slot - 1];
    uint64_t size = 0;
    int id = open_table_file(path, mode, &size);
    if (id < 0) {
        emitf(OUTPUT_ERROR, "\tERROR: Could not open file: %s:\n", path);
        return false;
    }
    const bool for_reading = mode[0] == 'r';
    if (for_reading && size > kMaxFileArgumentSize) {
        emitf(OUTPUT_ERROR, "\tERROR: File is too large: %s: %llu bytes, at most %lu.\n", path,
              static_cast<unsigned long long>(size),
              static_cast<unsigned long>(kMaxFileArgumentSize));
        return false;
    }
    file.id = id;
    file.size = for_reading ? static_cast<uint32_t>(size) : 0;
    // Slot 3 is only opened; files opened for writing have nothing to read.
    if (slot > 2 || !for_reading) return true;
    // One byte more keeps an empty file's buffer a real allocation.
    auto* contents = static_cast<uint8_t*>(allocate_for_run(static_cast<size_t>(size) + 1));
    if (contents == nullptr) {
        emitf(OUTPUT_ERROR, "\tERROR: Out of memory.\n");
        return false;
    }
    if (!read_whole_stream(table_file_stream(id), contents, size)) return false;
    file.contents = contents;
    return true;
}
