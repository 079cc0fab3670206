// How signals meet a run of sasburn.
//
// A closed standard output must not end a flash: SIGPIPE is ignored for the
// whole run, so a write to a closed pipe fails and the run goes on to its end.
//
// Nor may a signal cut a flash short: from the first download request of a
// flash until its verification has ended, every signal whose default action
// ends the process and that can be held is held (FlashSignalHold): SIGHUP,
// SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGXFSZ, SIGIO (SIGPOLL), SIGPWR, SIGSYS, SIGTRAP, SIGSTKFLT and the
// real-time signals. One that came meanwhile is taken when the hold ends, and
// when the flash is done it ends the run as a failed command would
// (end_of_flash), so "-fwall" and "-biosall" stop before the next adapter.
// Outside those windows the signals act as they always do. A signal ignored
// when the hold ends (nohup) stays ignored.
#pragma once

#include <csignal>

#include "messages.h"

// Ignores SIGPIPE for the rest of the process; called once at start.
void ignore_broken_pipe();

// Holds the signals above for its lifetime, in the calling thread.
class FlashSignalHold {
public:
    FlashSignalHold();
    ~FlashSignalHold();
    FlashSignalHold(const FlashSignalHold&) = delete;
    FlashSignalHold& operator=(const FlashSignalHold&) = delete;

private:
    sigset_t previous_;
};

// The signal held during a flash and not yet reported; 0 when none.
int held_signal();

// Ends a flash: when a signal was held during it, prints one line naming the
// signal and returns false (the run then stops as after a failed command);
// otherwise returns `flashed`.
bool end_of_flash(Console& console, bool flashed);
