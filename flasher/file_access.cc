// Opening regular files only (see file_access.h).
#include "file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Only the first character picks the kind, and a '+' anywhere adds reading and writing: "rb+"
// gives O_RDWR, "ab" gives O_WRONLY|O_CREAT|O_APPEND, and any first character other than 'w' or
// 'a' opens without creating.
int open_flags(const char* mode) {
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a':
            return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default:
            return update ? O_RDWR : O_RDONLY;
    }
}

// close can itself set errno, so the error of the failed step is stored back after it and is what
// the caller sees.
void close_keeping_errno(int fd, int error) {
    close(fd);
    errno = error;
}

}  // namespace

std::FILE* open_regular_file(const char* path, const char* mode, uint64_t* size) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer (or reader).
    const int fd = open(path, open_flags(mode) | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        close_keeping_errno(fd, errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0) {
        close_keeping_errno(fd, EINVAL);
        return nullptr;
    }
    // O_NONBLOCK was wanted only for the open itself; it is cleared before the stream is built so
    // that reads and writes through the stream block as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close_keeping_errno(fd, errno);
        return nullptr;
    }
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        close_keeping_errno(fd, errno);
        return nullptr;
    }
    *size = static_cast<uint64_t>(status.st_size);
    return stream;
}
