// Interruption: what a signal does before and after the first child started,
// and that a child is not ended by a signal meant for the wrapper.
#include "signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "subprocess.h"

namespace updater_test {
namespace {

// Runs body in a child process and returns its exit status (-1: not exited).
template <typename Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Signals, BeforeAnyChildStartedASignalEndsTheRunAtOnceWith7) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        EXPECT_EQ(InChild([sig] {
                      updater::install_signal_handling();
                      ::raise(sig);
                      return 0;
                  }),
                  7)
            << sig;
    }
}

TEST(Signals, OnceAChildStartedASignalIsOnlyRecorded) {
    EXPECT_EQ(InChild([] {
                  updater::install_signal_handling();
                  updater::ChildProcess child;
                  if (child.start({"/bin/sh", "-c", "exit 0"}) != 0) return 2;
                  child.finish();
                  ::raise(SIGHUP);
                  ::raise(SIGTERM);  // the first one is kept
                  ::raise(SIGPIPE);  // ignored
                  return updater::interrupting_signal() == SIGHUP ? 0 : 1;
              }),
              0);
}

TEST(Signals, AChildIgnoresTheSignalsThatInterruptTheWrapper) {
    updater::ChildProcess child;
    ASSERT_EQ(child.start({"/bin/sh", "-c", "kill -TERM $$; kill -INT $$; kill -HUP $$; echo on"}),
              0);
    std::string line;
    ASSERT_TRUE(updater::read_piece(child.output(), line));
    EXPECT_EQ(line, "on\n");
    const updater::ChildExit ended = child.finish();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 0);
    updater::reset_interruption();
}

}  // namespace
}  // namespace updater_test
