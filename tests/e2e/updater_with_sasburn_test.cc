// The real updater driving the real sasburn under one fmxsim run: discovery
// through "./sasburn -listall", the configured controller flashed with
// "./sasburn -c 00 -f FILE", and a listing afterwards showing the new version;
// and a run whose first controller cannot be read.
//
// updater writes its log to the fixed path /var/qxc/Component.log, so fmxsim
// runs it with a server directory of the test's own (--root); where no private
// mount namespace can be made the test is skipped rather than touch the machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "firmware_image_builder.h"
#include "fmxsim_support.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

using fmx_test::run_command;

// A firmware image that one of the default scenario's controllers accepts.
struct Board {
    const char* name;
    uint16_t product_id;
    uint8_t kind;
    uint8_t device_id;
};
constexpr Board kQ520{"Q520", 0x0016, kKindIR, 0x80};    // controller 0
constexpr Board kQ510i{"Q510i", 0x0011, kKindIT, 0x70};  // controller 1

std::string image_for(const Board& board, std::array<uint8_t, 4> version) {
    fmxsim::FirmwareImageSpec spec;
    spec.version = version;
    spec.product_id = board.product_id;
    spec.kind = board.kind;
    spec.devices = {{board.device_id, 0x00, 0xFF}};
    fmxsim::NvdataSpec nvdata;
    nvdata.product = board.name;
    nvdata.device_id = board.device_id;
    spec.nvdata = {nvdata};
    spec.code_size = 0x20000;
    const std::vector<uint8_t> image = fmxsim::build_firmware_image(spec);
    return std::string(image.begin(), image.end());
}

// A work folder with ./sasburn beside the images and firmware.cfg, and a
// server directory whose var/ stands over /var for updater.
class UpdaterWithSasburn : public testing::Test {
protected:
    fmx_test::TempDir dir_;
    std::string work_ = dir_.file("work");
    std::string server_ = dir_.file("server");

    void SetUp() override {
        ASSERT_EQ(::mkdir(work_.c_str(), 0755), 0);
        ASSERT_EQ(::symlink(SASBURN_PROGRAM, (work_ + "/sasburn").c_str()), 0);
        const auto probe = run_command(fmx_test::fmxsim_command({.root = server_}, {"true"}));
        if (probe.exit_status != 0) GTEST_SKIP() << "no private mount namespace for /var";
        ASSERT_EQ(::mkdir((server_ + "/var/qxc").c_str(), 0755), 0);
    }

    void write_work_file(const std::string& name, const std::string& contents) {
        fmx_test::write_file(work_ + "/" + name, contents);
    }
    std::string component_log() { return fmx_test::read_file(server_ + "/var/qxc/Component.log"); }

    // updater /c /s under fmxsim; the controllers' state is saved for the listing.
    fmx_test::RunResult update(std::optional<std::string> scenario = {}) {
        fmx_test::RunOptions in_work;
        in_work.working_directory = work_;
        return run_command(
            fmx_test::fmxsim_command(
                {.scenario = scenario, .save_state = dir_.file("after.json"), .root = server_},
                {UPDATER_PROGRAM, "/c", "/s"}),
            in_work);
    }
    std::string listing_after() {
        return run_command(fmx_test::fmxsim_command({.scenario = dir_.file("after.json")},
                                                    {SASBURN_PROGRAM, "-listall"}))
            .standard_output;
    }
};

TEST_F(UpdaterWithSasburn, FlashesTheConfiguredControllerAndTheListingShowsTheNewVersion) {
    write_work_file("q520.bin", image_for(kQ520, {13, 0, 2, 0}));
    write_work_file("firmware.cfg", "Q520, 13.00.02.00, q520.bin\n");

    const auto run = update();
    ASSERT_EQ(run.exit_status, 1) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_output.find("Successfully updated."), std::string::npos)
        << run.standard_output;
    EXPECT_NE(component_log().find("13.00.02.00"), std::string::npos);

    const std::string listing = listing_after();
    EXPECT_NE(listing.find("\t00    Q520               13.00.02.00\n"), std::string::npos)
        << listing;
    // The Q510i has no configuration entry and keeps its firmware.
    EXPECT_NE(listing.find("\t01    Q510i              12.00.02.00\n"), std::string::npos)
        << listing;
}

// The first controller's firmware cannot be read: the listing prints the error
// in its row.  It is configured, so it counts as failed; the Q510i behind it
// is still updated, and the run ends with 7.
TEST_F(UpdaterWithSasburn, UnreadableFirstControllerFailsTheRunAndTheSecondIsStillUpdated) {
    write_work_file("q520.bin", image_for(kQ520, {13, 0, 2, 0}));
    write_work_file("q510i.bin", image_for(kQ510i, {12, 0, 3, 0}));
    write_work_file("firmware.cfg", "Q520, 13.00.02.00, q520.bin\nQ510i, 12.00.03.00, q510i.bin\n");
    // Every firmware upload of controller 0 fails in the driver.
    fmx_test::write_file(dir_.file("unreadable.json"),
                         R"({ "controllers": [
                               { "based_on": 0, "faults": { "requests": [
                                   { "function": "0x12", "count": 0, "driver_error": true } ] } },
                               { "based_on": 1 } ] })");

    const auto run = update(dir_.file("unreadable.json"));
    EXPECT_EQ(run.exit_status, 7) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_output.find(
                  "match: \t00    Q520               \tERROR: Failed to Upload Image!\n"),
              std::string::npos)
        << run.standard_output;
    EXPECT_NE(run.standard_output.find("Successfully updated."), std::string::npos)
        << run.standard_output;
    const std::string log = component_log();
    EXPECT_NE(log.find("Firmware version of controller 00 (Q520) could not be read; not updated\n"
                       "Firmware upgrade failed\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Update from 12.00.02.00 to 12.00.03.00\n"), std::string::npos) << log;

    const std::string listing = listing_after();
    EXPECT_NE(listing.find("\t01    Q510i              12.00.03.00\n"), std::string::npos)
        << listing;
}

// The Q520's image in flash fails its checksum (as after a flash that did
// not verify) while its header still claims 13.00.01.00. It is never current:
// configured, it is flashed again even with that very version; not
// configured, the run fails and says why. Neither is "No devices updated."
TEST_F(UpdaterWithSasburn, AControllerWhoseImageFailsItsChecksumIsNeverCurrent) {
    fmxsim::Scenario damaged = fmxsim::default_scenario();
    auto& firmware = damaged.controllers[0].firmware;
    fmx::store_le32(&firmware[0x40], fmx::load_le32(&firmware[0x40]) + 1);
    const std::string scenario = fmx_test::write_scenario(dir_, damaged, "damaged.json");
    write_work_file("q520.bin", image_for(kQ520, {13, 0, 1, 0}));
    const std::string checksum_line =
        "match: \tERROR: Firmware image in flash of controller 00 fails its checksum "
        "(00000001).\n";

    write_work_file("firmware.cfg", "Q520, 13.00.01.00, q520.bin\n");
    auto run = update(scenario);
    EXPECT_EQ(run.exit_status, 1) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_output.find(checksum_line), std::string::npos) << run.standard_output;
    EXPECT_NE(run.standard_output.find("Firmware image in flash of controller 00 (Q520) fails its "
                                       "checksum; it is flashed with q520.bin\n"),
              std::string::npos)
        << run.standard_output;
    EXPECT_NE(component_log().find("Update from an image that fails its checksum to 13.00.01.00\n"),
              std::string::npos)
        << component_log();
    EXPECT_NE(listing_after().find("\t00    Q520               13.00.01.00\n"), std::string::npos);

    write_work_file("firmware.cfg", "Q510i, 12.00.02.00, q510i.bin\n");
    run = update(scenario);
    EXPECT_EQ(run.exit_status, 7) << run.standard_output << run.standard_error;
    const std::string refused =
        "Firmware image in flash of controller 00 (Q520) fails its checksum, and firmware.cfg "
        "names no image for Q520; not updated\n";
    EXPECT_NE(run.standard_output.find(refused), std::string::npos) << run.standard_output;
    EXPECT_NE(component_log().find(refused), std::string::npos);
}

// Another run holds the rehearsed server's run lock, so discovery's
// "sasburn -listall" waits for it. SIGTERM to updater is passed on to that
// sasburn, whose wait ends with nothing done; updater reports the signal and
// ends with 7 instead of hanging.
TEST_F(UpdaterWithSasburn, ASignalEndsTheWaitOfSasburnForTheRunLock) {
    write_work_file("q520.bin", image_for(kQ520, {13, 0, 2, 0}));
    write_work_file("firmware.cfg", "Q520, 13.00.02.00, q520.bin\n");
    const std::string lock_dir = server_ + "/run/sasburn";
    ASSERT_EQ(::mkdir(lock_dir.c_str(), 0755), 0);
    const int held = ::open((lock_dir + "/sasburn.lock").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const std::string pid_file = dir_.file("updater.pid");
    const std::string err_file = dir_.file("updater.err");
    std::thread signaller([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto text = [](const std::string& file) {
            std::ifstream in(file);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        while (text(err_file).find("waiting for another sasburn run") == std::string::npos ||
               text(pid_file).empty()) {
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(std::stoi(fmx_test::read_file(pid_file)), SIGTERM);
    });
    fmx_test::RunOptions in_work;
    in_work.working_directory = work_;
    in_work.timeout = std::chrono::seconds(120);
    const auto run = run_command(
        fmx_test::fmxsim_command({.root = server_},
                                 {"/bin/sh", "-c", "echo $$ >\"$1\"; exec \"$0\" /c /s 2>\"$2\"",
                                  UPDATER_PROGRAM, pid_file, err_file}),
        in_work);
    signaller.join();
    ::close(held);

    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 7) << run.standard_output;
    EXPECT_EQ(run.standard_output,
              "match: \tERROR: Waiting for the run lock ended by SIGTERM; nothing was done.\n"
              "Run interrupted by signal 15 (SIGTERM); no further controller is updated.\n");
}

}  // namespace
