// The run lock (see run_lock.h).
#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// An existing lock file is opened as it is: in a sticky, world-writable
// /run/lock, O_CREAT on another user's file can be refused.
int open_lock_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    return open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

int lock(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

int give_up(int fd, const char* path, std::FILE* notices) {
    (void)std::fprintf(notices, "sasburn: cannot lock %s (%s); running without the lock\n", path,
                       std::strerror(errno));
    (void)std::fflush(notices);
    if (fd >= 0) close(fd);
    return -1;
}

}  // namespace

int acquire_run_lock(const char* path, std::FILE* notices) {
    const int fd = open_lock_file(path);
    if (fd < 0) return give_up(fd, path, notices);
    if (lock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK) return give_up(fd, path, notices);
    (void)std::fprintf(notices, "sasburn: waiting for another sasburn run to finish (%s)\n", path);
    (void)std::fflush(notices);
    if (lock(fd, LOCK_EX) != 0) return give_up(fd, path, notices);
    return fd;
}
