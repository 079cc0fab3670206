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

// Ignored, so a signal never ends the child; and blocked, so one passed on by
// the wrapper stays pending for a child that waits for it (sasburn's wait for
// its run lock).
TEST(Signals, AChildStartsWithTheInterruptingSignalsIgnoredAndBlocked) {
    updater::ChildProcess child;
    ASSERT_EQ(child.start({"grep", "-E", "^(SigBlk|SigIgn):", "/proc/self/status"}), 0);
    const unsigned long long interrupting =
        (1ULL << (SIGTERM - 1)) | (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1));
    int lines = 0;
    std::string line;
    while (updater::read_piece(child.output(), line)) {
        ++lines;
        const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        EXPECT_EQ(mask & interrupting, interrupting) << line;
    }
    EXPECT_EQ(lines, 2);
    child.finish();
    updater::reset_interruption();
}

}  // namespace
}  // namespace updater_test
