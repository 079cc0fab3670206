// What the front end holds for the whole run: the table of files opened from
// the command line, the file arguments of commands read whole, and every block
// allocated during the run, all released together at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "commands.h"

// Open files of the run, named by id 1..64. An entry is free when its stream is null.
inline constexpr int kFileTableSize = 64;
struct FileTableEntry {
    int id;
    FILE* stream;
};
extern FileTableEntry file_table[kFileTableSize];
void free_file_table();
// Opens a path into the first free entry; its size comes from the file system.
// Returns the id, or -1 when no entry is free, the open fails or the path is
// no regular file (a named pipe or a device could block or never end).
int open_table_file(const char* path, const char* mode, uint64_t* size);
FILE* table_file_stream(int id);

// Every block the front end allocates in a run is recorded here and released
// together at the end of the run.
void* allocate_for_run(size_t size);  // zeroed; null when memory runs out
void release_run_allocations();

// The largest file a command reads. A controller's flash regions hold a few
// MiB; the limit refuses a mistaken file (a disk image, say) by its size before
// any of it is read, in the 32-bit build as in the 64-bit one.
inline constexpr uint64_t kMaxFileArgumentSize = 64ULL * 1024 * 1024;

// Opens a file argument into file slot `slot` (1..3) of a command; slots 1 and
// 2 opened for reading also receive the whole contents. A file opened for
// reading that is larger than kMaxFileArgumentSize is refused with a message.
bool open_file_argument(Command* command, int slot, const char* path, const char* mode);
