// Interruption of a run by SIGTERM, SIGHUP or SIGINT, and SIGPIPE.
//
// A firmware flash must never be cut short: once a child has been started,
// these signals are only recorded and passed on to the child, which starts
// with them ignored and blocked (so that they, and a signal sent to the whole
// process group, such as the terminal's Ctrl-C, never end it; a blocked
// signal stays pending even while ignored). Only a child that waits for
// sasburn's run lock takes such a signal: it ends the wait and does nothing. Otherwise the child
// runs to its end, its result is judged and logged, and the run then starts no further controller
// and ends with 7. Before any child has been started nothing can be cut short, and such a signal
// ends the run at once with 7.
//
// SIGPIPE is ignored, by the wrapper and by its children: a closed standard
// output never ends a run, and a flash goes on even if the wrapper is gone.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace updater {

// The signal mask of the process before block_interruption.
struct SignalMaskState {
    sigset_t mask;
};

// Installs the handling above (the program does this; unit tests do not).
void install_signal_handling();

// The signal that interrupted the run, or 0.
int interrupting_signal();

// "SIGTERM", "SIGHUP", "SIGINT", or "signal" for any other number.
const char* signal_name(int sig);

// Used by ChildProcess around fork: block_interruption() before fork returns
// the state to restore; in the parent, children_started() marks that a child
// runs, child_running(pid) names it (0: none any more) and
// restore_interruption() delivers what arrived meanwhile; in the child,
// prepare_child_signals() (async-signal-safe) makes it ignore the interrupting
// signals and leaves them blocked across exec.
void block_interruption(SignalMaskState& saved);
void children_started();
void child_running(pid_t pid);
void restore_interruption(const SignalMaskState& saved);
void prepare_child_signals(const SignalMaskState& saved);

// For tests: forget a recorded signal and that a child ran.
void reset_interruption();

}  // namespace updater
