// Signal handling of a run (see flash_guard.h).
#include "flash_guard.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "messages.h"

namespace {

constexpr int kHeldSignals[] = {SIGHUP, SIGINT, SIGTERM};

// The first signal taken at the end of a hold, until end_of_flash reports it.
int held = 0;

sigset_t held_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kHeldSignals) sigaddset(&set, signal_number);
    return set;
}

bool is_ignored(int signal_number) {
    struct sigaction action {};
    return sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "?";
    }
}

}  // namespace

void ignore_broken_pipe() { (void)std::signal(SIGPIPE, SIG_IGN); }

FlashSignalHold::FlashSignalHold() {
    const sigset_t set = held_set();
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

// Takes every held signal that came during the hold (those blocked before it
// stay pending, as they would have), then restores the signal mask.
FlashSignalHold::~FlashSignalHold() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : kHeldSignals)
        if (sigismember(&previous_, signal_number) == 0) sigaddset(&set, signal_number);
    const timespec now{};
    for (;;) {
        const int taken = sigtimedwait(&set, nullptr, &now);
        if (taken < 0 && errno == EINTR) continue;
        if (taken <= 0) break;
        if (held == 0 && !is_ignored(taken)) held = taken;
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int held_signal() { return held; }

bool end_of_flash(Console& console, bool flashed) {
    if (held == 0) return flashed;
    console.emitf(OUTPUT_NORMAL, "\tReceived signal %s during the flash.\n", signal_name(held));
    held = 0;
    return false;
}
