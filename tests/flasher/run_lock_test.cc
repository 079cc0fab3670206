// The run lock: taken at once when free, waited for (with one line) when
// another run holds it, refused where another user could hold or replace it,
// and a wait that SIGHUP, SIGINT or SIGTERM ends.
#include "run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The uid and gid handed to planted files and to the child process when a test acts as another
// user; changing to them needs root.
constexpr uid_t kNobody = 65534;

// Reads the whole file as text; a file that does not exist reads as empty, which wait_for_contents
// relies on after notices_ is removed.
std::string contents(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls every 10 ms for up to 60 seconds and returns false on timeout, so a run that never prints
// the line fails the test instead of hanging it.
bool wait_for_contents(const std::string& file, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (contents(file) != text) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Runs `body` in a child process and returns its exit status (128 + N when
// signal N ended it).
int in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    // _exit keeps the child from running the parent's exit handlers and test teardown.
    if (pid == 0) _exit(body());
    int status = 0;
    // -1 marks a failed fork or wait, apart from any real exit status.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RunLockTest : public testing::Test {
protected:
    // chmod sets dir_ to 0755 whatever the umask, so another user can reach files inside and a
    // refusal comes from the lock directory or file themselves; lock_dir_ is left for
    // acquire_run_lock to create.
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("run_lock_test." + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        chmod(dir_.c_str(), 0755);
        lock_dir_ = (dir_ / "run").string();
        lock_file_ = lock_dir_ + "/" + kRunLockName;
        notices_ = (dir_ / "notices").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Notices go to a file so the test can check what a run printed; fclose flushes them before
    // the file is read.
    RunLock acquire() {
        std::FILE* out = std::fopen(notices_.c_str(), "w");
        RunLock lock = acquire_run_lock(lock_dir_.c_str(), "prog", out);
        std::fclose(out);
        return lock;
    }
    // Another run that holds the lock.
    int hold_lock() {
        // This run prints to stderr, not notices_, so only the run under test writes there; the
        // returned descriptor holds the lock until it is closed.
        const RunLock lock = acquire_run_lock(lock_dir_.c_str(), "prog", stderr);
        EXPECT_EQ(lock.status, RunLockStatus::kTaken) << lock.reason;
        return lock.fd;
    }
    std::string waiting_line() const {
        return "prog: waiting for another sasburn run to finish (" + lock_file_ + ")\n";
    }

    std::filesystem::path dir_;
    std::string lock_dir_;
    std::string lock_file_;
    std::string notices_;
};

TEST_F(RunLockTest, IsTakenSilentlyAndCreatesAPrivateFileInADirectoryOnlyItsOwnerWrites) {
    const RunLock lock = acquire();
    ASSERT_EQ(lock.status, RunLockStatus::kTaken) << lock.reason;
    EXPECT_EQ(lock.path, lock_file_);
    EXPECT_EQ(contents(notices_), "");
    struct stat st {};
    ASSERT_EQ(lstat(lock_dir_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(lstat(lock_file_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Close-on-exec is set, so a program the run executes does not inherit the lock descriptor.
    EXPECT_NE(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC, 0);
    close(lock.fd);
}

TEST_F(RunLockTest, ASecondRunSaysOnceThatItWaitsAndGoesOnWhenTheFirstEnds) {
    const int first = hold_lock();
    ASSERT_GE(first, 0);
    std::atomic<bool> done = false;
    RunLock second;
    // The second run waits on its own thread; done records whether acquire has returned.
    std::thread waiter([&] {
        second = acquire();
        done = true;
    });
    EXPECT_TRUE(wait_for_contents(notices_, waiting_line()));
    // Once the waiting line appears, a further 200 ms shows the run is still blocked rather than
    // merely slow to return.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << "the second run does not go on while the first holds the lock";
    // Closing the first descriptor frees the lock, which lets the waiting thread go on.
    close(first);
    waiter.join();
    EXPECT_EQ(second.status, RunLockStatus::kTaken);
    EXPECT_EQ(contents(notices_), waiting_line()) << "one line, however long the wait";
    if (second.fd >= 0) close(second.fd);
}

// Whatever stands where the directory or the lock file should be, only a
// root-owned (or own) directory that nobody else writes and a regular file
// in it are taken; nothing blocks, nothing is followed.
TEST_F(RunLockTest, RefusesWhatAnotherUserCouldHoldOrReplace) {
    const bool root = geteuid() == 0;
    // mkdir's mode is cut by the umask, so chmod then sets the exact bits, the sticky bit of 01777
    // included.
    const auto make_dir = [&](mode_t mode) {
        mkdir(lock_dir_.c_str(), mode);
        chmod(lock_dir_.c_str(), mode);
    };
    const struct Case {
        const char* name;
        std::function<void()> plant;
        std::string reason;
        bool needs_root;
    } cases[] = {
        {"directory writable by all", [&] { make_dir(01777); },
         lock_dir_ + " is writable by other users", false},
        {"directory writable by its group", [&] { make_dir(0775); },
         lock_dir_ + " is writable by other users", false},
        {"directory of another user",
         [&] {
             make_dir(0755);
             EXPECT_EQ(chown(lock_dir_.c_str(), kNobody, kNobody), 0);
         },
         lock_dir_ + " is not owned by root", true},
        {"directory is a symbolic link",
         [&] {
             std::filesystem::create_directory(dir_ / "elsewhere");
             std::filesystem::create_directory_symlink(dir_ / "elsewhere", lock_dir_);
         },
         lock_dir_ + " is not a directory", false},
        {"named pipe", [&] { make_dir(0755), mkfifo(lock_file_.c_str(), 0600); },
         "it is not a regular file", false},
        {"symbolic link",
         [&] { make_dir(0755), symlink((dir_ / "target").c_str(), lock_file_.c_str()); },
         "it is a symbolic link", false},
        {"directory", [&] { make_dir(0755), mkdir(lock_file_.c_str(), 0700); },
         "it is not a regular file", false},
        {"file of another user",
         [&] {
             make_dir(0755);
             std::ofstream(lock_file_).put('x');
             EXPECT_EQ(chown(lock_file_.c_str(), kNobody, kNobody), 0);
         },
         "it is not owned by root", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that chown to kNobody need root and are skipped without it.
        if (c.needs_root && !root) continue;
        // Each case starts with no lock directory, so nothing planted by the case before is left
        // standing.
        std::filesystem::remove_all(lock_dir_);
        c.plant();
        const auto started = std::chrono::steady_clock::now();
        const RunLock lock = acquire();
        // Staying under 10 seconds shows the refusal does not block, as opening a named pipe
        // could.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(lock.status, RunLockStatus::kRefused);
        EXPECT_EQ(lock.fd, -1);
        EXPECT_EQ(lock.reason, c.reason);
        EXPECT_EQ(contents(notices_), "");
        // No "target" appearing shows the symbolic link was not followed to create a file.
        EXPECT_FALSE(std::filesystem::exists(dir_ / "target"));
    }
    std::filesystem::remove_all(lock_dir_);
    // A missing parent directory is not created; the reason ends with the system error text.
    EXPECT_EQ(acquire_run_lock((dir_ / "missing/run").c_str(), "prog", stderr).reason,
              "cannot create " + (dir_ / "missing/run").string() + ": No such file or directory");
}

// Another user can neither open the lock file (to hold the lock), nor create
// one where it is missing, nor put something else in its place.
TEST_F(RunLockTest, AnotherUserCannotHoldCreateOrReplaceIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const int held = hold_lock();
    ASSERT_GE(held, 0);
    const std::string fresh_dir = (dir_ / "fresh").string();
    ASSERT_EQ(mkdir(fresh_dir.c_str(), 0755), 0);
    const int status = in_child([&] {
        // Closing the inherited copy means the child, as another user, holds no descriptor to the
        // lock.
        close(held);
        // setgid must come first, because once setuid drops root the group can no longer be
        // changed; each later step returns its own code, 11 to 16, so a failure names the step.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 10;
        // O_NONBLOCK keeps the open from hanging on something that blocks; the only failure
        // accepted is EACCES.
        if (open(lock_file_.c_str(), O_RDONLY | O_NONBLOCK) >= 0 || errno != EACCES) return 11;
        // fresh_dir is 0755 and owned by the test, so kNobody cannot create the lock file in it.
        if (open((fresh_dir + "/" + kRunLockName).c_str(), O_RDONLY | O_CREAT, 0644) >= 0)
            return 12;
        // Unlinking, renaming and making a pipe all need write access to lock_dir_, which kNobody
        // does not have.
        if (unlink(lock_file_.c_str()) == 0 || rename(lock_file_.c_str(), "x") == 0) return 13;
        if (mkfifo((lock_dir_ + "/other").c_str(), 0600) == 0) return 14;
        const RunLock lock = acquire_run_lock(lock_dir_.c_str(), "prog", stderr);
        if (lock.status != RunLockStatus::kRefused) return 15;
        return lock.reason == "cannot open it: Permission denied" ? 0 : 16;
    });
    EXPECT_EQ(status, 0);
    close(held);
}

// SIGHUP, SIGINT and SIGTERM end a wait, also when the parent left them
// blocked and ignored (as updater does for its children); one ignored and not
// blocked (nohup) leaves the run waiting.
TEST_F(RunLockTest, ASignalEndsTheWaitUnlessItIsIgnoredAsByNohup) {
    enum Disposition { kDefault, kBlockedAndIgnored, kIgnored };
    const struct {
        int signal_number;
        Disposition disposition;
        bool ends_wait;
    } cases[] = {
        {SIGTERM, kDefault, true},           {SIGINT, kDefault, true},  {SIGHUP, kDefault, true},
        {SIGTERM, kBlockedAndIgnored, true}, {SIGHUP, kIgnored, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(run_lock_signal_name(c.signal_number) + " disposition " +
                     std::to_string(c.disposition));
        const int held = hold_lock();
        ASSERT_GE(held, 0);
        // notices_ is removed so the line waited for comes from this iteration's child and not
        // from the one before.
        std::filesystem::remove(notices_);
        const pid_t pid = fork();
        if (pid == 0) {
            close(held);  // the child's copy would hold the lock for the test
            // Ignoring is set before blocking, so the child starts with the signal both ignored
            // and blocked.
            if (c.disposition != kDefault) std::signal(c.signal_number, SIG_IGN);
            if (c.disposition == kBlockedAndIgnored) {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, c.signal_number);
                sigprocmask(SIG_BLOCK, &set, nullptr);
            }
            const RunLock lock = acquire();
            // Exit 0 means the lock was taken, 1 that the wait ended with the very signal sent,
            // and 2 anything else.
            if (lock.status == RunLockStatus::kTaken) _exit(0);
            _exit(lock.status == RunLockStatus::kInterrupted &&
                          lock.signal_number == c.signal_number
                      ? 1
                      : 2);
        }
        ASSERT_GT(pid, 0);
        // The signal is sent only after the child prints that it waits, so it lands during the
        // wait.
        EXPECT_TRUE(wait_for_contents(notices_, waiting_line()));
        kill(pid, c.signal_number);
        // For an ignored signal the child keeps waiting; releasing the lock after 300 ms lets it
        // take the lock and exit 0.
        if (!c.ends_wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            close(held);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The child must exit by itself; being killed by the signal would mean the wait did not
        // catch it.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.ends_wait ? 1 : 0);
        // In the ending cases the lock stays held until the child has exited, so only the signal
        // could have ended its wait.
        if (c.ends_wait) close(held);
    }
}

}  // namespace
