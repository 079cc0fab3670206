// The flash of a controller that is not running firmware, on a platform that
// can host-boot one. This test program is such a platform: it supplies
// platform_host_boot and platform_after_host_boot itself (in place of the
// Linux ones, which always refuse), answering with scripted results.
#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>

#include "firmware_flash.h"
#include "firmware_test_bed.h"

namespace {

// Results handed out one per host boot, front first. These are globals, so they outlive each test
// and SetUp must clear them.
std::deque<int> scripted_boot_results;
int boots = 0;
int after_boots = 0;

}  // namespace

// Counts each call and answers with the front of the script, removing it. An empty script answers
// kHostBootFailed, so a case that scripts fewer results than the boots it causes sees the extra
// boot fail. In the cases below, 1 gives the success line, 2 gives the error line but the download
// still runs, and 0 gives the error line and ends the flash.
int platform_host_boot(uint32_t, const uint8_t*, uint32_t, RequestOutcome& outcome) {
    // Clears the outcome first, so no fields from an earlier request reach the caller.
    outcome = {};
    ++boots;
    if (scripted_boot_results.empty()) return kHostBootFailed;
    const int result = scripted_boot_results.front();
    scripted_boot_results.pop_front();
    return result;
}

// The cases expect one call after each flash that goes on to download, and none when a boot
// answers 0 or page 2 cannot be read.
void platform_after_host_boot(uint32_t) { ++after_boots; }

namespace {

// Output fragments that the cases join in the order the flasher prints them, after
// kValidatedWithoutRunningImage.
const std::string kFaultBoot = "\t\tChip is in FAULT state. Attempting Host Boot...\n";
const std::string kBooted = "\t\tFirmware Host Boot Successful !\n";
const std::string kPage2Updated =
    "\t\tMfgPage2 Mismatch Detected.\n"
    "\t\tWriting Current MfgPage2 Settings to NVRam\n"
    "\t\tUpdated MfgPage2 !\n"
    "\t\tResetting Adapter...\n"
    "\t\tAdapter Reset Completed.\n";
const std::string kDownloaded =
    "\t\tBeginning Firmware Download...\n\t\tFirmware Download Successful.\n\n";
const std::string kVerified = "\t\tVerifying Download...\n\n\t\tFirmware Flash Successful!\n\n";

// One scripted path. boots, after_boots and hard_resets are the expected counts. ok is the
// expected result of the flash, and downloaded says whether controller 0 should end up holding the
// image.
struct HostBootCase {
    const char* name;
    fmxsim::Scenario scenario;
    uint32_t state;
    // Forget every tracked state after start-up, so the reset cannot mark the
    // controller READY and it reads as FAULT again.
    bool untracked;
    std::deque<int> boot_results;
    bool ok;
    std::string output;
    int boots;
    int after_boots;
    uint32_t hard_resets;
    bool downloaded;
};
// Shows the case by its name in test listings.
void PrintTo(const HostBootCase& c, std::ostream* os) { *os << c.name; }

// SetUp empties the shared script and zeroes both counters, so one case's leftovers cannot be
// counted in the next.
class HostBoot : public FirmwareTestBed, public testing::WithParamInterface<HostBootCase> {
protected:
    void SetUp() override {
        scripted_boot_results.clear();
        boots = after_boots = 0;
    }
};

TEST_P(HostBoot, BootsKeepsManufacturingPage2AndFlashes) {
    const HostBootCase& c = GetParam();
    start(c.scenario);
    // The bed may skip the test at start-up; nothing after that point would be meaningful.
    if (IsSkipped()) return;
    const uint32_t handle = first_adapter().handle;
    ASSERT_TRUE(controllers().set_adapter_state(handle, c.state));
    // A fresh tracker knows no adapter, so after the reset the controller is read as FAULT again
    // instead of READY, and a second boot follows.
    if (c.untracked) controllers() = ControllerTracking();
    scripted_boot_results = c.boot_results;
    const auto image = q520_image();
    RequestOutcome outcome;
    // Starts at the opposite of the expected result, so a flash that never assigns ok fails the
    // check.
    bool ok = !c.ok;
    const std::string output = captured([&] { ok = flash_first(image, outcome); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(output, kValidatedWithoutRunningImage + c.output);
    EXPECT_EQ(boots, c.boots);
    // The simulated controller must have seen exactly as many host boots as the platform hook was
    // asked for.
    EXPECT_EQ(controllers().host_boot_count(handle), static_cast<uint32_t>(c.boots));
    EXPECT_EQ(after_boots, c.after_boots);
    // A reset happens only when page 2 had to be rewritten. For example, PageDiffersResetThenReady
    // expects one reset and PageEqualNoReset expects none.
    EXPECT_EQ(bed_->hard_resets(0), c.hard_resets);
    const fmxsim::ControllerSpec controller = bed_->controller(0);
    EXPECT_EQ(controller.firmware == image, c.downloaded);
    // Page 2 must exist in every scenario used here, so a missing page stops the test instead of
    // dereferencing null.
    const fmxsim::PageSpec* page2 = controller.find_page(fmx::kPageTypeManufacturing, 2, 0);
    ASSERT_NE(page2, nullptr);
    EXPECT_EQ(page2->nonvolatile, page2->current) << "page 2 is kept whenever the boot worked";
}

// The cases trace each branch. For example, StillFaultAfterTheResetBootsAgain scripts {1, 1}: the
// first boot rewrites page 2 and resets, the untracked controller still reads FAULT, and the
// second boot uses the next 1. That gives boots 2, one reset and after_boots 1.
// ResetStateIsNotVerified shows that a controller starting in RESET is downloaded to but not
// verified.
INSTANTIATE_TEST_SUITE_P(
    Paths, HostBoot,
    testing::Values(HostBootCase{"PageEqualNoReset",
                                 fmxsim::default_scenario(),
                                 STATE_FAULT,
                                 false,
                                 {1},
                                 true,
                                 kFaultBoot + kBooted + kDownloaded + kVerified,
                                 1,
                                 1,
                                 0,
                                 true},
                    HostBootCase{"PageDiffersResetThenReady",
                                 page2_differs(),
                                 STATE_FAULT,
                                 false,
                                 {1},
                                 true,
                                 kFaultBoot + kBooted + kPage2Updated + kDownloaded + kVerified,
                                 1,
                                 1,
                                 1,
                                 true},
                    HostBootCase{"ResetStateIsNotVerified",
                                 fmxsim::default_scenario(),
                                 STATE_RESET,
                                 false,
                                 {1},
                                 true,
                                 "\t\tChip is in RESET state. Attempting Host Boot...\n" + kBooted +
                                     kDownloaded,
                                 1,
                                 1,
                                 0,
                                 true},
                    HostBootCase{"FailedButMayGoOn",
                                 fmxsim::default_scenario(),
                                 STATE_FAULT,
                                 false,
                                 {2},
                                 true,
                                 kFaultBoot + "\t\tERROR: Firmware Host Boot Failed !\n" +
                                     kDownloaded + kVerified,
                                 1,
                                 1,
                                 0,
                                 true},
                    HostBootCase{"Failed",
                                 fmxsim::default_scenario(),
                                 STATE_FAULT,
                                 false,
                                 {0},
                                 false,
                                 kFaultBoot + "\t\tERROR: Firmware Host Boot Failed !\n",
                                 1,
                                 0,
                                 0,
                                 false},
                    HostBootCase{"StillFaultAfterTheResetBootsAgain",
                                 page2_differs(),
                                 STATE_FAULT,
                                 true,
                                 {1, 1},
                                 true,
                                 kFaultBoot + kBooted + kPage2Updated +
                                     "\t\tChip is in FAULT state. Performing Host Boot...\n"
                                     "\t\tFirmware Host Boot Successful !\n\n" +
                                     kDownloaded + kVerified,
                                 2,
                                 1,
                                 1,
                                 true},
                    HostBootCase{"SecondBootFails",
                                 page2_differs(),
                                 STATE_FAULT,
                                 true,
                                 {1, 0},
                                 false,
                                 kFaultBoot + kBooted + kPage2Updated +
                                     "\t\tChip is in FAULT state. Performing Host Boot...\n"
                                     "\t\tERROR: Firmware Host Boot Failed !\n\n",
                                 2,
                                 0,
                                 1,
                                 false}),
    [](const testing::TestParamInfo<HostBootCase>& param_info) { return param_info.param.name; });

// Erasing the second page spec of the first controller leaves the flasher unable to read the
// MfgPage2 header after a successful boot. The flash then fails before any download request is
// sent, and platform_after_host_boot is never called.
TEST_F(HostBoot, ManufacturingPage2ThatCannotBeReadEndsTheFlash) {
    fmxsim::Scenario scenario = fmxsim::default_scenario();
    auto& pages = scenario.controllers[0].pages;
    pages.erase(pages.begin() + 1);
    start(scenario);
    if (IsSkipped()) return;
    ASSERT_TRUE(controllers().set_adapter_state(first_adapter().handle, STATE_FAULT));
    scripted_boot_results = {1};
    const auto image = q520_image();
    RequestOutcome outcome;
    bool ok = true;
    const std::string output = captured([&] { ok = flash_first(image, outcome); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(output, kValidatedWithoutRunningImage + kFaultBoot + kBooted +
                          "\t\tFailed to read MfgPage2 Header!!\n"
                          "\t\tFailed to validate MfgPage2 !\n");
    EXPECT_EQ(after_boots, 0);
    EXPECT_TRUE(requests(fmx::kFunctionFirmwareDownload).empty());
}

}  // namespace
