// One flash at a time on a server.
//
// Two runs of sasburn at once would interleave their requests to the same
// controllers: both could report a flash as successful while only one image
// ends up in the flash. A run therefore takes an exclusive advisory lock
// (flock) on kRunLockPath before its first controller request and holds it
// until it exits. A run that finds the lock held says once, on standard error,
// that it waits, and waits. When the lock file cannot be opened at all (no
// /run/lock), it says so in one line and runs without the lock.
//
// The notices go to standard error: standard output holds only what the
// commands print, which updater reads and judges line by line.
#pragma once

#include <cstdio>

inline constexpr const char* kRunLockPath = "/run/lock/sasburn.lock";

// Takes the lock on `path` (created when missing), waiting for another
// holder. Returns the descriptor that holds the lock, to be kept open until
// the process ends, or -1 when the lock could not be taken (after one line on
// `notices`).
int acquire_run_lock(const char* path, std::FILE* notices);
