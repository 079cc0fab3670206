// The run lock: taken at once when free, waited for (with one line) when
// another run holds it, and done without (with one line) when it cannot be
// opened.
#include "run_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

class RunLock : public testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("run_lock_test." + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }
    static std::string contents(const std::string& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
};

TEST_F(RunLock, IsTakenSilentlyWhenFreeAndCreatedWhenMissing) {
    const std::string lock = path("sasburn.lock");
    const std::string notices = path("notices");
    std::FILE* out = std::fopen(notices.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const int fd = acquire_run_lock(lock.c_str(), out);
    std::fclose(out);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(lock));
    EXPECT_EQ(contents(notices), "");
    if (fd >= 0) close(fd);
}

TEST_F(RunLock, ASecondRunSaysOnceThatItWaitsAndGoesOnWhenTheFirstEnds) {
    const std::string lock = path("sasburn.lock");
    const std::string notices = path("notices");
    const int first = acquire_run_lock(lock.c_str(), stderr);
    ASSERT_GE(first, 0);

    std::atomic<int> second = -2;
    std::thread waiter([&] {
        std::FILE* out = std::fopen(notices.c_str(), "w");
        second = acquire_run_lock(lock.c_str(), out);
        std::fclose(out);
    });
    const std::string waiting =
        "sasburn: waiting for another sasburn run to finish (" + lock + ")\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (contents(notices) != waiting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(contents(notices), waiting);
    EXPECT_EQ(second, -2) << "the second run does not go on while the first holds the lock";

    close(first);
    waiter.join();
    EXPECT_GE(second, 0);
    EXPECT_EQ(contents(notices), waiting) << "one line, however long the wait";
    if (second >= 0) close(second);
}

TEST_F(RunLock, ALockThatCannotBeOpenedIsSaidInOneLineAndTheRunGoesOn) {
    const std::string lock = path("no-such-dir/sasburn.lock");
    const std::string notices = path("notices");
    std::FILE* out = std::fopen(notices.c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(acquire_run_lock(lock.c_str(), out), -1);
    std::fclose(out);
    EXPECT_EQ(contents(notices), "sasburn: cannot lock " + lock +
                                     " (No such file or directory); running without the lock\n");
}

}  // namespace
