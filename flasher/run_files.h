// What the front end holds for the whole run: the table of files opened from
// the command line, the file arguments of commands read whole, and every block
// allocated during the run, all released together when the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "messages.h"

// Open files of the run, named by id 1..64. An entry is free when its stream is null.
inline constexpr int kFileTableSize = 64;
struct FileTableEntry {
    int id;
    FILE* stream;
};

class RunFiles {
public:
    RunFiles();
    // Closes every file and releases every block of the run.
    ~RunFiles();
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // Opens a path into the first free entry; its size comes from the file
    // system. Returns the id, or -1 when no entry is free, the open fails or
    // the path is no regular file (a named pipe or a device could block or
    // never end).
    int open_table_file(const char* path, const char* mode, uint64_t* size);
    FILE* table_file_stream(int id) const;

    // A zeroed block that lives until the run ends; null when memory runs out.
    void* allocate_for_run(size_t size);

    FileTableEntry file_table[kFileTableSize];

private:
    std::vector<void*> run_allocations_;
};

// The largest file a command reads. A controller's flash regions hold a few
// MiB; the limit refuses a mistaken file (a disk image, say) by its size before
// any of it is read, in the 32-bit build as in the 64-bit one.
inline constexpr uint64_t kMaxFileArgumentSize = 64ULL * 1024 * 1024;

// Opens a file argument into file slot `slot` (1..3) of a command; slots 1 and
// 2 opened for reading also receive the whole contents. A file opened for
// reading that is larger than kMaxFileArgumentSize is refused with a message.
bool open_file_argument(Console& console, RunFiles& files, Command* command, int slot,
                        const char* path, const char* mode);
