// The flash operations on Linux, where host boot is not available: controllers
// in RESET or FAULT state, the host-boot limit, manufacturing page 2
// preservation, the attempt table and the operations' own refusals.
#include "firmware_flash.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "firmware_test_bed.h"
#include "flash_guard.h"
#include "fmx.h"
#include "operations.h"
#include "request_wrappers.h"

namespace {

// Starts the test bed with no scenario argument before each test.
class LinuxFlash : public FirmwareTestBed {
protected:
    void SetUp() override { start(); }
};

// The state written to the controller and the name the flash must print for it.
struct StateCase {
    uint32_t state;
    const char* name;
};
// Shows the case by its name in test listings.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class NoHostBoot : public FirmwareTestBed, public testing::WithParamInterface<StateCase> {
protected:
    void SetUp() override { start(); }
};

TEST_P(NoHostBoot, CountsTheAttemptAndFails) {
    const uint32_t handle = first_adapter().handle;
    // A controller in RESET or FAULT state sends the flash down the host-boot path.
    ASSERT_TRUE(controllers().set_adapter_state(handle, GetParam().state));
    const auto image = q520_image();
    RequestOutcome outcome;
    bool ok = true;
    // captured runs the call and returns what it printed.
    const std::string output = captured([&] { ok = flash_first(image, outcome); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(output, std::string(kValidatedWithoutRunningImage) + "\t\tChip is in " +
                          GetParam().name +
                          " state. Attempting Host Boot...\n"
                          "\t\tFirmware Host Boot is not Supported on this platform.\n\n");
    // The failed flash leaves ioc_status 1 in the outcome.
    EXPECT_EQ(outcome.ioc_status, 1);
    // The attempt is counted even though host boot is refused.
    EXPECT_EQ(controllers().host_boot_count(handle), 1u);
    // Neither an upload nor a download request reaches the controller.
    EXPECT_TRUE(requests(fmx::kFunctionFirmwareUpload).empty()) << "no running image is read";
    EXPECT_TRUE(requests(fmx::kFunctionFirmwareDownload).empty());
}

// The third value is a raw state that the flash must still report as FAULT.
INSTANTIATE_TEST_SUITE_P(States, NoHostBoot,
                         testing::Values(StateCase{STATE_FAULT, "FAULT"},
                                         StateCase{STATE_RESET, "RESET"},
                                         StateCase{0x4000A000, "FAULT"}),
                         [](const testing::TestParamInfo<StateCase>& param_info) {
                             // FAULT occurs twice, so the index is appended to keep the test names
                             // unique: FAULT0, RESET1, FAULT2.
                             return std::string(param_info.param.name) +
                                    std::to_string(param_info.index);
                         });

TEST_F(LinuxFlash, HostBootLimitIsCheckedBeforeAnAttempt) {
    const uint32_t handle = first_adapter().handle;
    ASSERT_TRUE(controllers().set_adapter_state(handle, STATE_FAULT));
    // Two attempts are noted before the flash starts.
    controllers().note_host_boot_attempt(handle);
    controllers().note_host_boot_attempt(handle);
    const auto image = q520_image();
    RequestOutcome outcome;
    bool ok = true;
    const std::string output = captured([&] { ok = flash_first(image, outcome); });
    EXPECT_FALSE(ok);
    // The limit is reported in place of the "Attempting Host Boot" line, followed by the failure
    // line.
    EXPECT_EQ(output, std::string(kValidatedWithoutRunningImage) +
                          "\t\tHost Boot limit reached, exiting !\n\n"
                          "\t\tERROR: Firmware Host Boot Failed !\n");
    // The count stays at 2: the limit is checked before another attempt is counted.
    EXPECT_EQ(controllers().host_boot_count(handle), 2u);
}

TEST_F(LinuxFlash, AttemptsAddUpPerControllerAndNeverLeaveTheTable) {
    // A handle that has never been noted counts 0.
    EXPECT_EQ(controllers().host_boot_count(0x01000001), 0u);
    controllers().note_host_boot_attempt(0x01000001);
    controllers().note_host_boot_attempt(0x01000002);
    controllers().note_host_boot_attempt(0x01000001);
    EXPECT_EQ(controllers().host_boot_count(0x01000001), 2u);
    EXPECT_EQ(controllers().host_boot_count(0x01000002), 1u);
    // Entries appear in the order of each handle's first attempt. A repeated attempt adds to the
    // existing entry instead of taking a new one.
    EXPECT_EQ(controllers().host_boot_attempts[0].handle, 0x01000001u);
    EXPECT_EQ(controllers().host_boot_attempts[1].handle, 0x01000002u);

    // Handles for entries 2 through kAdapterTableSize - 1 fill every remaining entry.
    for (uint32_t i = 2; i < kAdapterTableSize; ++i)
        controllers().note_host_boot_attempt(0x01000100 + i);
    controllers().note_host_boot_attempt(0x01000999);  // no entry is free any more
    // A handle that arrives when the table is full is not recorded and reads 0. The last recorded
    // handle keeps its count of 1.
    EXPECT_EQ(controllers().host_boot_count(0x01000999), 0u);
    EXPECT_EQ(controllers().host_boot_count(0x01000100 + kAdapterTableSize - 1), 1u);
}

TEST_F(LinuxFlash, EqualManufacturingPage2IsLeftAlone) {
    // updated starts as true so the test sees it cleared.
    bool updated = true;
    RequestOutcome outcome;
    bool ok = false;
    const std::string output = captured(
        [&] { ok = preserve_mfg_page2(console(), first_adapter().handle, &updated, outcome); });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(updated);
    EXPECT_EQ(output, "");
    // No configuration write is sent when the copies match.
    EXPECT_EQ(config_writes(), 0u);
}

struct Page2Case {
    const char* name;
    // Applied to the first controller's spec before the bed starts.
    std::function<void(fmxsim::ControllerSpec&)> change;
    bool ok;
    bool updated;
    std::string output;
    // Whether the run must leave the non-volatile copy equal to the current one, with exactly one
    // configuration write.
    bool nonvolatile_takes_current;
};
// Shows the case by its name in test listings.
void PrintTo(const Page2Case& c, std::ostream* os) { *os << c.name; }

class ManufacturingPage2 : public FirmwareTestBed, public testing::WithParamInterface<Page2Case> {};

TEST_P(ManufacturingPage2, WritesTheCurrentValuesWhenTheCopiesDiffer) {
    const Page2Case& c = GetParam();
    fmxsim::Scenario scenario = fmxsim::default_scenario();
    c.change(scenario.controllers[0]);
    start(scenario);
    bool updated = false;
    RequestOutcome outcome;
    // ok starts as the opposite of the expected value, so a call that never assigns it fails the
    // check.
    bool ok = !c.ok;
    const std::string output = captured(
        [&] { ok = preserve_mfg_page2(console(), first_adapter().handle, &updated, outcome); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(updated, c.updated);
    EXPECT_EQ(output, c.output);
    // controller(0) gives the controller's state after the run.
    const fmxsim::ControllerSpec controller = bed_->controller(0);
    const fmxsim::PageSpec* page = controller.find_page(fmx::kPageTypeManufacturing, 2, 0);
    if (c.nonvolatile_takes_current) {
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->nonvolatile, page->current);
        EXPECT_EQ(config_writes(), 1u);
    } else {
        EXPECT_EQ(config_writes(), 0u);
    }
}

// The cases treat entry 1 of the scenario's pages as manufacturing page 2.
fmxsim::PageSpec& page2_of(fmxsim::ControllerSpec& c) { return c.pages[1]; }

// Configuration requests per page read: the header, then the read itself.
constexpr uint32_t kCurrentRead = 3;
// Each page read costs two configuration requests, so the current copy's header and read are
// requests 2 and 3, and the non-volatile copy's are 4 and 5.
constexpr uint32_t kNonvolatileRead = 5;

INSTANTIATE_TEST_SUITE_P(
    Copies, ManufacturingPage2,
    testing::Values(Page2Case{"Differ", [](auto& c) { page2_of(c).nonvolatile.back() ^= 0x5A; },
                              true, true,
                              "\t\tMfgPage2 Mismatch Detected.\n"
                              "\t\tWriting Current MfgPage2 Settings to NVRam\n",
                              true},
                    Page2Case{"NonvolatileUnreadable",
                              [](auto& c) {
                                  // An unreadable non-volatile copy still leads to the write of
                                  // the current copy, but without the mismatch line.
                                  c.request_faults = {{.function = fmx::kFunctionConfig,
                                                       .nth = kNonvolatileRead,
                                                       .ioc_status = 0x0022}};
                              },
                              true, true, "\t\tWriting Current MfgPage2 Settings to NVRam\n", true},
                    Page2Case{"CurrentUnreadable",
                              [](auto& c) {
                                  // Without the current copy there is nothing to write, so the
                                  // call fails and sends no write.
                                  c.request_faults = {{.function = fmx::kFunctionConfig,
                                                       .nth = kCurrentRead,
                                                       .ioc_status = 0x0022}};
                              },
                              false, false, "\t\tFailed reading current MfgPage2 settings!!\n",
                              false},
                    Page2Case{"Missing", [](auto& c) { c.pages.erase(c.pages.begin() + 1); }, false,
                              false, "\t\tFailed to read MfgPage2 Header!!\n", false}),
    [](const testing::TestParamInfo<Page2Case>& param_info) { return param_info.param.name; });

TEST_F(LinuxFlash, ResetOfAControllerTheLibraryDoesNotKnowFails) {
    RequestOutcome outcome;
    bool ok = true;
    // Handle 0x01000099 belongs to no controller in the scenario.
    AdapterRecord unknown{0x01000099, 9, 0x80, 0, nullptr};
    const std::string output =
        captured([&] { ok = reset_adapter_operation(*run_, &unknown, Command{}, outcome); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(output,
              "\tExecuting Operation: Reset Adapter\n\n\t\tResetting Adapter...\n"
              "\t\tAdapter Reset Failed!.\n\n");
}

TEST_F(LinuxFlash, FlashOperationNeedsAFileWithContents) {
    // A zero-initialised command carries no file.
    Command command{};
    command.code = CMD_FLASH_FIRMWARE;
    RequestOutcome outcome;
    const std::string heading = "\tExecuting Operation: Flash Firmware Image\n\n";

    bool ok = true;
    EXPECT_EQ(
        captured([&] { ok = flash_firmware_operation(*run_, &first_adapter(), command, outcome); }),
        heading);
    EXPECT_FALSE(ok) << "no file";

    // The second field is the size, here 0.
    command.files[0] = {1, 0, nullptr};
    EXPECT_EQ(
        captured([&] { ok = flash_firmware_operation(*run_, &first_adapter(), command, outcome); }),
        heading + "\t\tERROR: The firmware file is empty.\n\n");
    EXPECT_FALSE(ok) << "an empty file";

    // The size is 100 but there is no data to read.
    command.files[0] = {1, 100, nullptr};
    EXPECT_EQ(
        captured([&] { ok = flash_firmware_operation(*run_, &first_adapter(), command, outcome); }),
        heading + "\t\tERROR: Unable to read from file.\n");
    EXPECT_FALSE(ok) << "no contents";
    // In all three cases no request reached the driver.
    EXPECT_TRUE(bed_->trace().empty());
}

// The outcome of a failed request keeps why it failed, for the message that
// reports it; the lines printed stay those of the failure.
struct CauseCase {
    const char* name;
    // Applied to the first controller's spec before the bed starts.
    std::function<void(fmxsim::ControllerSpec&)> fault;
    // Sends the request(s) against the first controller; returns the result.
    std::function<bool(Console&, uint32_t handle, RequestOutcome&)> request;
    // Only cause, library_status, ioc_status and log_info are compared.
    RequestOutcome expected;
    std::string output;
};
// Shows the case by its name in test listings.
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class OutcomeCause : public FirmwareTestBed, public testing::WithParamInterface<CauseCase> {};

TEST_P(OutcomeCause, KeepsWhyTheRequestFailed) {
    const CauseCase& c = GetParam();
    fmxsim::Scenario scenario = fmxsim::default_scenario();
    c.fault(scenario.controllers[0]);
    start(scenario);
    // start may skip the test. Returning here keeps a skipped test from running its checks.
    if (IsSkipped()) return;
    RequestOutcome outcome;
    bool ok = true;
    const std::string output =
        captured([&] { ok = c.request(console(), first_adapter().handle, outcome); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(outcome.cause, c.expected.cause);
    EXPECT_EQ(outcome.library_status, c.expected.library_status);
    EXPECT_EQ(outcome.ioc_status, c.expected.ioc_status);
    EXPECT_EQ(outcome.log_info, c.expected.log_info);
    EXPECT_EQ(output, c.output);
}

bool upload_firmware(Console& console, uint32_t handle, RequestOutcome& outcome) {
    // The uploaded image is thrown away; only the result and the outcome count.
    ImageBuffer image;
    return upload_image_from_flash(console, handle, fmx::kImageTypeFirmware, image, outcome);
}

bool read_page2(Console&, uint32_t handle, RequestOutcome& outcome) {
    // length goes in as the buffer size of 64 bytes and can be changed by the read.
    uint8_t page[64] = {};
    uint32_t length = sizeof(page);
    return read_config_page(handle, fmx::kPageTypeManufacturing, 2, FMX_READ_NVRAM, page, &length,
                            outcome);
}

using Cause = RequestOutcome::Cause;

INSTANTIATE_TEST_SUITE_P(
    Requests, OutcomeCause,
    testing::Values(
        CauseCase{"DriverFailure",
                  [](auto& c) {
                      // A driver error gives a library cause with FMX_DRIVER_FAILED and no
                      // controller status.
                      c.request_faults = {
                          {.function = fmx::kFunctionFirmwareUpload, .driver_error = true}};
                  },
                  upload_firmware, RequestOutcome{Cause::library, FMX_DRIVER_FAILED, 0, 0},
                  "\tERROR: Failed to Upload Image!\n"},
        CauseCase{"IocStatusWithLogInfo",
                  [](auto& c) {
                      // The controller's status and log info are kept as given, while the library
                      // status stays FMX_OK.
                      c.request_faults = {{.function = fmx::kFunctionFirmwareUpload,
                                           .ioc_status = 0x0004,
                                           .log_info = 0x31170000}};
                  },
                  upload_firmware, RequestOutcome{Cause::ioc_status, FMX_OK, 0x0004, 0x31170000},
                  "\tERROR: Failed to Upload Image!\n"},
        // The library turns the answer of a configuration request into a
        // status of its own; the answer itself is kept beside it.
        CauseCase{"ConfigurationAnswer",
                  [](auto& c) {
                      // The second configuration request of the read fails. Nothing is printed
                      // because read_page2 takes no console.
                      c.request_faults = {
                          {.function = fmx::kFunctionConfig, .nth = 2, .ioc_status = 0x0022}};
                  },
                  read_page2, RequestOutcome{Cause::ioc_status, FMX_CONFIG_INVALID_PAGE, 0x0022, 0},
                  ""},
        CauseCase{"ShortReadBack",
                  [](auto& c) {
                      // The backup read-back returns only 16 bytes.
                      c.readback_faults = {{.region = fmxsim::RegionKind::backup, .size = 16}};
                  },
                  [](Console& console, uint32_t handle, RequestOutcome& outcome) {
                      // A zero-filled 64-byte image to compare against the read-back.
                      const std::vector<uint8_t> image(64);  // longer than the read-back
                      return verify_download(console, image.data(),
                                             static_cast<uint32_t>(image.size()), handle, outcome);
                  },
                  RequestOutcome{Cause::short_reply, FMX_OK, 0, 0}, ""}),
    [](const testing::TestParamInfo<CauseCase>& param_info) { return param_info.param.name; });

// A signal that comes while the download request is in the driver is held:
// the verification still runs, then the flash ends as a failed command with one
// line naming the signal. The signal is sent to the flashing thread from the
// controller's side, exactly while the download request is being served.
TEST_F(LinuxFlash, SignalDuringTheDownloadIsHeldUntilTheVerificationHasEnded) {
    // The sink may run away from this thread, so the list of seen requests is guarded by a mutex.
    std::mutex mutex;
    std::vector<fmxsim::TraceRecord> seen;
    // The flashing thread is recorded here so the sink can signal it from wherever it runs.
    const pthread_t flashing_thread = pthread_self();
    bed_->driver().set_trace_sink([&](const fmxsim::TraceRecord& record) {
        std::lock_guard lock(mutex);
        seen.push_back(record);
        // SIGTERM is sent exactly while the download request is being served.
        if (record.function == fmx::kFunctionFirmwareDownload)
            pthread_kill(flashing_thread, SIGTERM);
    });
    const auto image = q520_image();
    RequestOutcome outcome;
    bool ok = true;
    const std::string output =
        captured([&] { ok = end_of_flash(console(), flash_first(image, outcome)); });
    // Clearing the sink stops later requests from touching the locals it captured by reference.
    bed_->driver().set_trace_sink({});

    EXPECT_FALSE(ok);
    // The verification and success lines come first, then a single line naming the signal.
    const std::string tail =
        "\t\tVerifying Download...\n\n\t\tFirmware Flash Successful!\n\n"
        "\tReceived signal SIGTERM during the flash.\n";
    ASSERT_GE(output.size(), tail.size());
    EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
    // Once reported, the held signal is cleared.
    EXPECT_EQ(held_signal(), 0) << "reported once";
    // The download completed despite the signal.
    EXPECT_EQ(bed_->controller(0).firmware, image);
    // The lock is taken before seen is read, since the sink writes to it under the same mutex.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    // The last traced request read back the backup firmware image.
    EXPECT_EQ(seen.back().image_type, fmx::kImageTypeBackupFirmware) << "verified to its end";
}

}  // namespace
