// One flash at a time on a server.
//
// Two runs of sasburn at once would interleave their requests to the same
// controllers: both could report a flash as successful while only one image
// ends up in the flash. A run therefore takes an exclusive advisory lock
// (flock) on kRunLockDirectory/kRunLockName before its first command that
// works on a controller, and holds it until it exits. Any program that talks
// to the controllers takes the same lock through this unit, which needs
// nothing else of sasburn.
//
// No other user may hold or replace the lock, or every flash would wait for
// ever: the directory is created 0755 when missing and must be a directory
// (not a symbolic link) owned by root, or by the user running the program, and
// writable by nobody else; the lock file is created 0600 and must be a
// regular file (a named pipe or a symbolic link there is refused, never
// opened in a way that could block or follow it). Anything else refuses the
// lock, and the caller then does nothing to a controller.
//
// A run that finds the lock held says once that it waits, and waits. SIGHUP,
// SIGINT and SIGTERM end the wait, unless the signal is ignored and not
// blocked (nohup): a parent that blocks them for its children (updater) can
// still pass one on to end the wait.
#pragma once

#include <cstdio>
#include <string>

inline constexpr const char* kRunLockDirectory = "/run/sasburn";
inline constexpr const char* kRunLockName = "sasburn.lock";

enum class RunLockStatus {
    kTaken,        // fd holds the lock; keep it open until the process ends
    kRefused,      // the lock could not be taken safely; reason says why
    kInterrupted,  // a signal ended the wait; signal_number names it
};

struct RunLock {
    RunLockStatus status = RunLockStatus::kRefused;
    int fd = -1;
    std::string path;    // the lock file
    std::string reason;  // kRefused: what is wrong, without the path of the lock file
    int signal_number = 0;
};

// Takes the lock in `directory`, waiting for another holder. `program` names
// the caller in the one line said on `notices` when it has to wait; nothing
// else is printed.
RunLock acquire_run_lock(const char* directory, const char* program, std::FILE* notices);

// "SIGHUP", "SIGINT" or "SIGTERM"; "signal N" for any other.
std::string run_lock_signal_name(int signal_number);
