#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "signals.h"

namespace updater {

namespace {

const int kInterrupting[] = {SIGTERM, SIGHUP, SIGINT};

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_child_started = 0;
// The child that runs now, to which an interrupting signal is passed on; 0
// when none.
volatile sig_atomic_t g_child_pid = 0;

// Best effort from a signal handler: there is nowhere to report a failed write.
void write_error(const char* text) {
    const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}

extern "C" void on_interrupt(int sig) {
    if (g_signal == 0) g_signal = sig;
    if (g_child_started == 0) {
        // Nothing runs yet that could be cut short.
        write_error("updater: interrupted by ");
        write_error(signal_name(sig));
        write_error(" before any controller was handled\n");
        ::_exit(7);
    }
    // The child ignores the signal and starts with it blocked, so it stays
    // pending there: only a wait for sasburn's run lock takes it, and ends.
    const pid_t child = static_cast<pid_t>(g_child_pid);
    if (child > 0) ::kill(child, sig);
}

}  // namespace

const char* signal_name(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        case SIGINT:
            return "SIGINT";
        default:
            return "signal";
    }
}

void install_signal_handling() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    ::sigemptyset(&action.sa_mask);
    for (const int sig : kInterrupting) ::sigaddset(&action.sa_mask, sig);
    // No SA_RESTART: a wait for the operator's answer ends with the signal
    // instead of holding the run; reads of a child's output retry.
    action.sa_flags = 0;
    for (const int sig : kInterrupting) ::sigaction(sig, &action, nullptr);
}

int interrupting_signal() { return g_signal; }

void block_interruption(SignalMaskState& saved) {
    sigset_t block;
    ::sigemptyset(&block);
    for (const int sig : kInterrupting) ::sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, &saved.mask);
}

void children_started() { g_child_started = 1; }

void child_running(pid_t pid) { g_child_pid = static_cast<sig_atomic_t>(pid); }

void restore_interruption(const SignalMaskState& saved) {
    ::sigprocmask(SIG_SETMASK, &saved.mask, nullptr);
}

void prepare_child_signals(const SignalMaskState& saved) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (const int sig : kInterrupting) ::sigaction(sig, &ignore, nullptr);
    sigset_t mask = saved.mask;
    for (const int sig : kInterrupting) ::sigaddset(&mask, sig);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

void reset_interruption() {
    g_signal = 0;
    g_child_started = 0;
    g_child_pid = 0;
}

}  // namespace updater
