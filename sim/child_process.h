// Running fmxsim's COMMAND as it would run on a server, and waiting for all of
// it.
//
// COMMAND starts with the signal dispositions and the signal mask fmxsim itself
// was started with (what GLib changes inside fmxsim, such as an ignored
// SIGPIPE, does not reach it), and, with a server root, in a private mount
// namespace in which ROOT/var stands over /var and ROOT/run over /run.
//
// fmxsim is a child subreaper: descendants that COMMAND leaves behind (a flash
// started in the background) become fmxsim's children, and the wait lasts
// until every one of them has ended. SIGTERM and SIGHUP sent to fmxsim are
// passed on to COMMAND (or, once it has ended, to the descendants left); when
// they have not all ended 10 s later, they are killed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fmxsim {

inline constexpr int kCommandNotStarted = 127;

// Called first in main(), before any thread or descriptor exists: descriptors
// 0, 1 and 2 are opened on /dev/null where the caller closed them (so that no
// socket or file of fmxsim's, nor of the preload library in COMMAND, becomes a
// standard stream), the dispositions and mask COMMAND starts with are kept,
// and the signals fmxsim waits for are blocked in every thread it will start.
void prepare_process();

struct CommandSpec {
    std::vector<std::string> argv;
    // Variables set in COMMAND's environment (replacing those of that name).
    std::vector<std::pair<std::string, std::string>> environment;
    // A server root: an absolute directory holding var/ and run/.
    std::optional<std::string> root;
    // How long descendants may take to end after a signal was passed on.
    std::chrono::milliseconds grace{10'000};
};

struct CommandOutcome {
    // COMMAND's exit status, 128+N when signal N ended it, or 128+N when
    // fmxsim received signal N and killed what was left after the grace time.
    int status = kCommandNotStarted;
    // Why COMMAND did not start: "cannot run ..." (status 127) or a server root
    // that could not be entered (`setup_failed`).
    std::string error;
    bool setup_failed = false;
};

CommandOutcome run_command(const CommandSpec& spec);

// Creates ROOT/var, ROOT/run and ROOT/run/lock where missing and returns
// ROOT's absolute path; sets `error` on failure.
std::string prepare_server_root(const std::string& root, std::string& error);

}  // namespace fmxsim
