// Opening the files named on the command line (image files, response files).
//
// Only regular files are taken. A named pipe would block the open (or the
// read) until some other program writes to it, and a character device such as
// /dev/zero never ends; either is refused as a file that cannot be opened.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens `path` with an fopen mode ("r", "rb", "w", ...) when it is a regular
// file, and gives its size in bytes. Null, with errno set, when the path cannot
// be opened or is no regular file (EINVAL then); the open never waits.
std::FILE* open_regular_file(const char* path, const char* mode, uint64_t* size);
