// The run lock (see run_lock.h).
#include "run_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kLockFileMode = 0600;
constexpr int kWaitEndingSignals[] = {SIGHUP, SIGINT, SIGTERM};
// How often a waiting run tries the lock again; flock cannot wait for the
// lock and a signal at once without a race, a short sleep in sigtimedwait can.
constexpr long kRetryNanoseconds = 50L * 1000 * 1000;

RunLock refuse(RunLock lock, const std::string& reason) {
    if (lock.fd >= 0) close(lock.fd);
    lock.fd = -1;
    lock.status = RunLockStatus::kRefused;
    lock.reason = reason;
    return lock;
}

std::string system_reason(int error) { return std::strerror(error); }

bool owned_by_root_or_us(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// The directory, created when missing, opened without following a symbolic
// link and checked once open. Returns its descriptor or -1 with `reason`.
int open_lock_directory(const std::string& directory, std::string& reason) {
    if (mkdir(directory.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
        reason = "cannot create " + directory + ": " + system_reason(errno);
        return -1;
    }
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        reason = errno == ELOOP || errno == ENOTDIR
                     ? directory + " is not a directory"
                     : "cannot open " + directory + ": " + system_reason(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        reason = "cannot examine " + directory + ": " + system_reason(errno);
    } else if (!owned_by_root_or_us(st)) {
        reason = directory + " is not owned by root";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = directory + " is writable by other users";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// The lock file in the checked directory: never followed, never waited for
// in open (a named pipe), and only a regular file of ours is taken.
RunLock open_lock_file(int directory_fd, RunLock lock) {
    lock.fd = openat(directory_fd, kRunLockName,
                     O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockFileMode);
    if (lock.fd < 0) {
        if (errno == ELOOP) return refuse(lock, "it is a symbolic link");
        if (errno == EISDIR || errno == ENXIO) return refuse(lock, "it is not a regular file");
        return refuse(lock, "cannot open it: " + system_reason(errno));
    }
    struct stat st {};
    if (fstat(lock.fd, &st) != 0) return refuse(lock, "cannot examine it: " + system_reason(errno));
    if (!S_ISREG(st.st_mode)) return refuse(lock, "it is not a regular file");
    if (!owned_by_root_or_us(st)) return refuse(lock, "it is not owned by root");
    // Whoever can open the file can hold the lock: nobody else may.
    if ((st.st_mode & 077) != 0 && fchmod(lock.fd, kLockFileMode) != 0)
        return refuse(lock, "cannot make it private: " + system_reason(errno));
    return lock;
}

bool is_ignored(int signal_number) {
    struct sigaction action {};
    return sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

int try_lock(int fd) {
    int result;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// Takes the lock, or waits for it with the wait-ending signals held from
// before the first try, so that none is lost between two tries and none ends
// the process once the wait has been announced. Signals blocked on entry (a
// parent holds them for us) count; ignored ones that are not blocked do not.
RunLock take_or_wait(RunLock lock, const char* program, std::FILE* notices) {
    sigset_t previous;
    pthread_sigmask(SIG_SETMASK, nullptr, &previous);
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal_number : kWaitEndingSignals)
        if (sigismember(&previous, signal_number) == 1 || !is_ignored(signal_number))
            sigaddset(&ending, signal_number);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    const timespec retry{0, kRetryNanoseconds};
    for (bool announced = false;;) {
        const int error = try_lock(lock.fd);
        if (error == 0) {
            lock.status = RunLockStatus::kTaken;
            break;
        }
        if (error != EWOULDBLOCK) {
            lock = refuse(lock, "cannot lock it: " + system_reason(error));
            break;
        }
        if (!announced) {
            (void)std::fprintf(notices, "%s: waiting for another sasburn run to finish (%s)\n",
                               program, lock.path.c_str());
            (void)std::fflush(notices);
            announced = true;
        }
        const int taken = sigtimedwait(&ending, nullptr, &retry);
        if (taken > 0) {
            close(lock.fd);
            lock.fd = -1;
            lock.status = RunLockStatus::kInterrupted;
            lock.signal_number = taken;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return lock;
}

}  // namespace

RunLock acquire_run_lock(const char* directory, const char* program, std::FILE* notices) {
    RunLock lock;
    lock.path = std::string(directory) + "/" + kRunLockName;
    std::string reason;
    const int directory_fd = open_lock_directory(directory, reason);
    if (directory_fd < 0) return refuse(lock, reason);
    lock = open_lock_file(directory_fd, lock);
    close(directory_fd);
    if (lock.fd < 0) return lock;

    return take_or_wait(lock, program, notices);
}

std::string run_lock_signal_name(int signal_number) {
    switch (signal_number) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signal_number);
    }
}
