// Signal handling of a run (see flash_guard.h).
#include "flash_guard.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "messages.h"

namespace {

struct HeldSignal {
    int number;
    char name[12];  // held in the row: the table needs no relocation
};

// Every signal whose default action ends the process and that another
// process (or a timer, or a limit) can send. Faults the program causes itself
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) cannot be held, SIGKILL cannot be
// caught at all, and SIGPIPE is ignored for the whole run. Real-time signals
// are held as well (held_set).
constexpr HeldSignal kHeldSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGIO, "SIGIO"},
    {SIGPWR, "SIGPWR"},   {SIGSYS, "SIGSYS"},   {SIGTRAP, "SIGTRAP"}, {SIGSTKFLT, "SIGSTKFLT"},
};

// The first signal taken at the end of a hold, until end_of_flash reports it.
int held = 0;

sigset_t held_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const HeldSignal& held_signal : kHeldSignals) sigaddset(&set, held_signal.number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&set, number);
    return set;
}

bool is_ignored(int signal_number) {
    struct sigaction action {};
    return sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

std::string signal_name(int signal_number) {
    for (const HeldSignal& held_signal : kHeldSignals)
        if (held_signal.number == signal_number) return held_signal.name;
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
    return "signal " + std::to_string(signal_number);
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
    sigset_t set = held_set();
    for (int number = 1; number <= SIGRTMAX; ++number)
        if (sigismember(&previous_, number) == 1) sigdelset(&set, number);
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
    console.emitf(OUTPUT_NORMAL, "\tReceived signal %s during the flash.\n",
                  signal_name(held).c_str());
    held = 0;
    return false;
}
