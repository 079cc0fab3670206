// "-f", "-fwall" and "-reset" end to end: sasburn under fmxsim on emulated
// controllers, checking the exact output, the exit status, the firmware
// requests each controller received and its flash afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "firmware_run.h"
#include "message_frames.h"
#include "run_command.h"

namespace {

using fmxsim::ControllerSpec;
using fmxsim::FirmwareImageSpec;
using fmxsim::NvdataSpec;
using fw_e2e::kFailureEnd;
using fw_e2e::kSuccessEnd;
using fw_e2e::q510i_update;
using fw_e2e::q520_update;
using fw_e2e::run_sasburn;
using fw_e2e::transfers;
using fw_e2e::upload_lines;
using fw_e2e::write_image;
using Lines = std::vector<std::string>;

// Fixed fragments that the expected bodies are assembled from. Each keeps sasburn's exact tabs,
// trailing blanks and blank lines, so any change in its wording or spacing fails the whole-body
// comparisons below.
const std::string kHeading = "\tExecuting Operation: Flash Firmware Image\n\n";
// The three lines printed once the file passes its checksum, compatibility and NVDATA-presence
// checks. Several refusal cases expect them before their own error line.
const std::string kFileChecks =
    "\t\tFirmware Image has a Valid Checksum. \n\n"
    "\t\tFirmware Image compatible with Controller. \n\n"
    "\t\tValid NVDATA Image found. \n\n";
// Printed when both the NVDATA version check and the product and vendor identification check pass.
const std::string kNvdataOk =
    "\t\tNVDATA Versions Compatible.\n"
    "\t\tNVDATA Product ID and Vendor ID match verified.\n\n";
// Printed after the NVDATA lines, once the initialization and boot loader parts of the image are
// accepted.
const std::string kPartsOk =
    "\t\tValid Initialization Image verified.\n"
    "\t\tValid BootLoader Image verified.\n\n";
// The whole successful validation in the order sasburn prints it: file checks, then NVDATA, then
// the image parts.
const std::string kValidated = kFileChecks + kNvdataOk + kPartsOk;
// Printed around the single download request. A failed download keeps the first line but replaces
// the second.
const std::string kDownloadOk =
    "\t\tBeginning Firmware Download...\n\t\tFirmware Download Successful.\n\n";
// Printed after the read-back matches. The corrupt-download tests expect the "Verifying Download"
// line but never "Firmware Flash Successful!".
const std::string kVerifiedOk = "\t\tVerifying Download...\n\n\t\tFirmware Flash Successful!\n\n";
// Ends every refusal body, followed by the failure trailer.
const std::string kValidationFailed = "\t\tFirmware Image Validation Failed! \n\n";

// Builds the default scenario once, in a function-local static, so every comparison uses the same
// reference flash contents and the returned reference stays valid for the whole run. The index
// must be below the scenario's controller count, because operator[] does not check it.
const ControllerSpec& default_controller(size_t index) {
    static const fmxsim::Scenario scenario = fmxsim::default_scenario();
    return scenario.controllers[index];
}

// Takes a by value so the caller's vector is left as it was, then appends b in order. This is used
// to chain the expected trace lines of each phase.
Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the one trace line expected for a download of the whole image, as image type 1 at offset
// 0, in the format transfers() produces. For example, a 0x20000-byte image gives "download 1
// 0+131072".
Lines download_line(const std::vector<uint8_t>& image) {
    return {"download 1 0+" + std::to_string(image.size())};
}

// A case-sensitive search anywhere in the text, so "error" in lower case does not count.
bool has_error_word(const std::string& text) { return text.find("ERROR") != std::string::npos; }

TEST(FirmwareFlash, OperationalControllerWithAMatchingImage) {
    fmx_test::TempDir dir;
    // The image file comes from the fwimage program, as an operator's would.
    const std::string file = dir.file("q520-14.bin");
    // Builds the image with product ID 0x16 and device 0x80, plus an NVDATA entry naming Q520 and
    // device 0x80. A nonzero exit stops the test before sasburn runs.
    const auto made = fmx_test::run_command(
        {FMX_FWIMAGE_PROGRAM, file, "--version", "14.00.00.00", "--kind", "ir", "--product-id",
         "0x16", "--device", "0x80", "--nvdata", "version=0x0E,product=Q520,device=0x80"});
    ASSERT_EQ(made.exit_status, 0) << made.standard_error;
    const std::string contents = fmx_test::read_file(file);
    // The file's bytes are copied back so they can be compared with the saved flash state and used
    // for the expected transfer lengths.
    const std::vector<uint8_t> image(contents.begin(), contents.end());

    // "-c 0" selects controller 0. Controller 1 is left untouched and serves as the control.
    const auto run = run_sasburn(dir, {"-c", "0", "-f", file});
    EXPECT_EQ(run.result.exit_status, 0) << run.result.standard_error;
    EXPECT_EQ(run.body, kHeading + kValidated + kDownloadOk + kVerifiedOk + kSuccessEnd);
    // The running image is read in 64 KiB segments, the new one goes as one
    // request, and the backup region is read back once.
    EXPECT_EQ(
        transfers(run.trace, 0),
        concat(concat(upload_lines(1, default_controller(0).firmware.size()), download_line(image)),
               upload_lines(5, image.size())));
    // Controller 1 gets no upload, download or toolbox request at all.
    EXPECT_TRUE(transfers(run.trace, 1).empty());
    ASSERT_EQ(run.state.controllers.size(), 2u);
    // The saved flash of controller 0 equals the new image byte for byte.
    EXPECT_EQ(run.state.controllers[0].firmware, image);
    EXPECT_EQ(run.state.controllers[1].firmware, default_controller(1).firmware);
}

TEST(FirmwareFlash, SelectsTheNvdataBuiltForTheController) {
    fmx_test::TempDir dir;
    FirmwareImageSpec spec = q520_update();
    // Puts an NVDATA entry for device 0x70 ahead of the matching one. sasburn tries it first,
    // prints the device mismatch and "Checking Next NVDATA image", then accepts the original
    // entry.
    spec.nvdata.insert(spec.nvdata.begin(),
                       NvdataSpec{.version = 0x0E, .product = "Q520", .device_id = 0x70});
    const auto image = fmxsim::build_firmware_image(spec);
    const auto run = run_sasburn(dir, {"-f", write_image(dir, "fw.bin", image)});
    // Exit status 0 even though an ERROR line was printed, because the later NVDATA entry
    // succeeded.
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.body, kHeading + kFileChecks +
                            "\t\tERROR: NVDATA Image does not match Controller Device ID! \n"
                            "\t\t       Device ID - NVDATA:0x70 Controller:0x45 \n\n"
                            "\t\tChecking Next NVDATA image\n\n" +
                            kNvdataOk + kPartsOk + kDownloadOk + kVerifiedOk + kSuccessEnd);
    EXPECT_EQ(run.state.controllers[0].firmware, image);
}

// Each refusal stops the flash before anything is written.
struct RefusalCase {
    // Serves both as the gtest parameter name and as the PrintTo text. gtest requires it to be
    // unique and made of letters, digits and underscores.
    const char* name;
    // Kept as text because it is passed unchanged to -c. The test converts it with stoul: "0"
    // starts from the Q520 update and any other index from the Q510i update.
    std::string index;
    // An optional edit to the image spec before the image is built. Null keeps the stock update.
    std::function<void(FirmwareImageSpec&)> change_image;
    // An optional edit to the selected controller in a fresh default scenario. Null keeps it as it
    // is.
    std::function<void(ControllerSpec&)> change_controller;
    std::string messages;  // between the heading and the validation-failed line
};
// Shows the case by its name in test listings.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// An empty fixture; each case carries everything it needs in its parameter.
class FirmwareRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(FirmwareRefused, PrintsWhyAndLeavesTheFlashAlone) {
    const RefusalCase& c = GetParam();
    fmx_test::TempDir dir;
    // stoul throws on text that is not a number. Every value listed below is "0" or "1".
    const size_t index = std::stoul(c.index);
    FirmwareImageSpec spec = index == 0 ? q520_update() : q510i_update();
    if (c.change_image) c.change_image(spec);
    const auto image = fmxsim::build_firmware_image(spec);
    // A fresh scenario per case, so a controller change made for one case never reaches another.
    auto scenario = fmxsim::default_scenario();
    if (c.change_controller) c.change_controller(scenario.controllers[index]);

    const auto run =
        run_sasburn(dir, {"-c", c.index, "-f", write_image(dir, "fw.bin", image)}, scenario);
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.body, kHeading + c.messages + kValidationFailed + kFailureEnd);
    // Reading the running image is allowed, but any download or clean line fails here.
    // rfind(prefix, 0) returns 0 only when the line starts with "upload".
    for (const auto& line : transfers(run.trace, static_cast<uint32_t>(index)))
        EXPECT_EQ(line.rfind("upload", 0), 0u) << line;
    // The flash is compared with the untouched default, which proves nothing was written.
    EXPECT_EQ(run.state.controllers[index].firmware, default_controller(index).firmware);
}

// The same text as kValidated. The kind and vendor refusals are printed only after the whole
// validation sequence.
const std::string kKindChecked = kFileChecks + kNvdataOk + kPartsOk;

// The last argument names each instantiated test after its case, for example
// Validation/FirmwareRefused.PrintsWhyAndLeavesTheFlashAlone/Checksum.
INSTANTIATE_TEST_SUITE_P(
    Validation, FirmwareRefused,
    testing::Values(
        RefusalCase{"Checksum", "0", [](auto& s) { s.bad_checksum = true; }, nullptr,
                    "\t\tERROR: Firmware Image Checksum Failed: 00000001\n\n"},
        RefusalCase{"OtherDevice", "1",
                    [](auto& s) {
                        // Limiting the image to device 0x80 makes controller 1 unsupported. The
                        // expected message reports that controller's device as 47.
                        s.devices = {{0x80, 0, 0xFF}};
                    },
                    nullptr,
                    "\t\tFirmware Image has a Valid Checksum. \n\n"
                    "\t\tERROR: Firmware image does not support Target \n"
                    "\t\tAdapter Device ID (47) \n\n"},
        RefusalCase{"RunningImageUnreadable", "0", nullptr,
                    [](auto& c) {
                        // The controller answers the firmware upload request with IOC status
                        // 0x0004. Reading the running image then fails right after the file
                        // checks, so no NVDATA lines appear.
                        c.request_faults = {
                            {.function = fmx::kFunctionFirmwareUpload, .ioc_status = 0x0004}};
                    },
                    kFileChecks + "\tERROR: Failed to Upload Image!\n"},
        RefusalCase{"NvdataDowngrade", "0", [](auto& s) { s.nvdata[0].version = 0x0D; }, nullptr,
                    kFileChecks + "\t\tERROR: Cannot downgrade NVDATA Version 0xe to 0xd.\n\n"},
        RefusalCase{"NvdataProduct", "0", [](auto& s) { s.nvdata[0].product = "Q521"; }, nullptr,
                    kFileChecks + "\t\tNVDATA Versions Compatible.\n"
                                  "\t\tNVDATA Product ID and Vendor ID match FAILED!.\n\n"},
        RefusalCase{"ItOverIr", "0", [](auto& s) { s.kind = kKindIT; }, nullptr,
                    kKindChecked + "\t\tERROR: Cannot Flash IT Firmware over IR Firmware!\n\n"},
        RefusalCase{"IrOverIt", "1", [](auto& s) { s.kind = kKindIR; }, nullptr,
                    kKindChecked + "\t\tERROR: Cannot Flash IR Firmware over IT Firmware!\n\n"},
        RefusalCase{"OtherVendor", "0", [](auto& s) { s.vendor_id = 0x1F0B; }, nullptr,
                    kKindChecked + "\t\tERROR: Product ID and Vendor ID match FAILED.\n\n"}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) { return param_info.param.name; });

// updater judges a flash by the word ERROR; this refusal prints none.
TEST(FirmwareFlash, NvdataIdentificationMismatchPrintsNoErrorWord) {
    fmx_test::TempDir dir;
    FirmwareImageSpec spec = q520_update();
    // Only the NVDATA entry's vendor changes, so the NVDATA product and vendor check fails while
    // the version check passes.
    spec.nvdata[0].vendor = "OTHERCO";
    const auto run =
        run_sasburn(dir, {"-f", write_image(dir, "fw.bin", fmxsim::build_firmware_image(spec))});
    EXPECT_EQ(run.result.exit_status, 1);
    // The whole standard output is searched, banner included, not only the body.
    EXPECT_FALSE(has_error_word(run.result.standard_output)) << run.result.standard_output;
}

TEST(FirmwareFlash, ForcedNvdataDowngradeErasesPersistentPagesBeforeTheDownload) {
    fmx_test::TempDir dir;
    FirmwareImageSpec spec = q520_update();
    // NVDATA version 0x0D is below the running 0x0E. Without -force this is the NvdataDowngrade
    // refusal.
    spec.nvdata[0].version = 0x0D;
    const auto image = fmxsim::build_firmware_image(spec);
    // Manufacturing page 2 carries non-volatile settings that the erase resets.
    auto scenario = fmxsim::default_scenario();
    // The test assumes the second page is page 2; the assertion stops the test if the default
    // scenario orders its pages differently.
    fmxsim::PageSpec& page2 = scenario.controllers[0].pages[1];
    ASSERT_EQ(page2.number, 2);
    // Flipping the last non-volatile byte makes it differ from the defaults, so the comparison
    // after the run shows the erase reset it. back() needs a non-empty vector.
    page2.nonvolatile.back() ^= 0xFF;

    const auto run =
        run_sasburn(dir, {"-force", "-f", write_image(dir, "fw.bin", image)}, scenario);
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.body, kHeading + kFileChecks + "\t\tNVDATA Version Downgraded in Force Mode.\n" +
                            "\t\tNVDATA Product ID and Vendor ID match verified.\n\n" + kPartsOk +
                            "\t\tErasing Persistent Configuration Pages.\n\n" + kDownloadOk +
                            kVerifiedOk + kSuccessEnd);
    // The clean request sits between reading the running image and the download, so the pages are
    // erased before the new firmware is sent.
    EXPECT_EQ(
        transfers(run.trace, 0),
        concat(concat(concat(upload_lines(1, default_controller(0).firmware.size()), {"clean"}),
                      download_line(image)),
               upload_lines(5, image.size())));
    const fmxsim::PageSpec& after = run.state.controllers[0].pages[1];
    EXPECT_EQ(after.nonvolatile, after.defaults);
    EXPECT_EQ(run.state.controllers[0].firmware, image);
}

TEST(FirmwareFlash, ReadBackDifferingInOneByteIsACorruptDownload) {
    fmx_test::TempDir dir;
    const auto image = fmxsim::build_firmware_image(q520_update());
    auto scenario = fmxsim::default_scenario();
    // Byte 0x1234 of the backup region changes only on read-backs made after the download. The
    // upload of the running image before it reads normally.
    scenario.controllers[0].readback_faults = {
        {.region = fmxsim::RegionKind::backup, .changed_byte = 0x1234, .after_download = true}};
    const auto run = run_sasburn(dir, {"-f", write_image(dir, "fw.bin", image)}, scenario);
    EXPECT_EQ(run.result.exit_status, 1);
    // The download line still reports success; only the verification step fails.
    EXPECT_EQ(run.body, kHeading + kValidated + kDownloadOk +
                            "\t\tVerifying Download...\n\n"
                            "\t\tERROR: Downloaded Image corrupt.\n\t\tFirmware Flash FAILED!\n\n" +
                            kFailureEnd);
}

// The whole image is compared, not only its first segments: a byte changed in
// the last 64 KiB segment, or the very last byte, fails the flash too.
TEST(FirmwareFlash, ReadBackDifferingInTheLastSegmentIsACorruptDownload) {
    auto spec = q520_update();
    spec.code_size = 0x30000;  // four segments
    const auto image = fmxsim::build_firmware_image(spec);
    // The image is larger than its 0x30000 code bytes, so its last segment extends past the third
    // 64 KiB boundary.
    ASSERT_GT(image.size(), 0x30000u);
    // This is the offset where the last 64 KiB segment starts: the highest byte's offset with its
    // low 16 bits cleared. For example, an image of 0x30100 bytes gives 0x300FF, then 0x30000.
    const uint32_t last_segment = static_cast<uint32_t>((image.size() - 1) & ~size_t{0xFFFF});
    // Two cases are checked: five bytes into the last segment, and the final byte. The casts
    // assume the image is below 4 GiB.
    for (const uint32_t changed : {last_segment + 5, static_cast<uint32_t>(image.size() - 1)}) {
        SCOPED_TRACE(changed);
        // A fresh directory per iteration keeps each run's trace and state files apart.
        fmx_test::TempDir dir;
        auto scenario = fmxsim::default_scenario();
        scenario.controllers[0].readback_faults = {{.region = fmxsim::RegionKind::backup,
                                                    .changed_byte = changed,
                                                    .after_download = true}};
        const auto run = run_sasburn(dir, {"-f", write_image(dir, "fw.bin", image)}, scenario);
        EXPECT_EQ(run.result.exit_status, 1);
        EXPECT_NE(run.body.find("\t\tERROR: Downloaded Image corrupt.\n"), std::string::npos)
            << run.body;
        EXPECT_EQ(run.body.find("Firmware Flash Successful!"), std::string::npos);
    }
}

TEST(FirmwareFlash, ReadBackShorterThanTheImageIsACorruptDownload) {
    fmx_test::TempDir dir;
    const auto image = fmxsim::build_firmware_image(q520_update());
    auto scenario = fmxsim::default_scenario();
    // The read-back returns one byte fewer than the image. A length mismatch on its own must count
    // as corruption.
    scenario.controllers[0].readback_faults = {{.region = fmxsim::RegionKind::backup,
                                                .size = static_cast<uint32_t>(image.size() - 1),
                                                .after_download = true}};
    const auto run = run_sasburn(dir, {"-f", write_image(dir, "fw.bin", image)}, scenario);
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_NE(run.body.find("\t\tERROR: Downloaded Image corrupt.\n"), std::string::npos)
        << run.body;
}

TEST(FirmwareFlash, FailedDownloadPrintsItsOwnLineWithoutTheErrorWord) {
    // The same download fault is reported once as a driver error and once through the IOC status,
    // with the same log info. Both must print the same body.
    for (const bool driver_error : {false, true}) {
        SCOPED_TRACE(driver_error ? "driver error" : "IOC status");
        fmx_test::TempDir dir;
        const auto image = fmxsim::build_firmware_image(q520_update());
        auto scenario = fmxsim::default_scenario();
        scenario.controllers[0].request_faults = {{.function = fmx::kFunctionFirmwareDownload,
                                                   .driver_error = driver_error,
                                                   .ioc_status = 0x0004,
                                                   .log_info = 0x31170000}};
        const auto run = run_sasburn(dir, {"-f", write_image(dir, "fw.bin", image)}, scenario);
        EXPECT_EQ(run.result.exit_status, 1);
        EXPECT_EQ(run.body, kHeading + kValidated +
                                "\t\tBeginning Firmware Download...\n"
                                "\t\tFirmware Download Failed!\n\n" +
                                kFailureEnd);
        EXPECT_FALSE(has_error_word(run.result.standard_output));
        // The last transfer must be the download itself. back() assumes the trace holds at least
        // one transfer for controller 0.
        EXPECT_EQ(transfers(run.trace, 0).back(), download_line(image).front())
            << "no read-back after a failed download";
        // A failed download leaves the old firmware in the saved flash.
        EXPECT_EQ(run.state.controllers[0].firmware, default_controller(0).firmware);
    }
}

TEST(FirmwareFlash, FlashAllStopsAtTheFirstFailure) {
    fmx_test::TempDir dir;
    const auto image = fmxsim::build_firmware_image(q520_update());
    // Index 0 and 2 take the image, index 1 (device ID 71) does not.
    auto scenario =
        fw_e2e::scenario_of({default_controller(0), default_controller(1), default_controller(0)});
    const auto run = run_sasburn(dir, {"-fwall", write_image(dir, "fw.bin", image)}, scenario);
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.body, "\n\tAttempting to flash firmware to Norvane SAS  at Index 0:\n\n" +
                            kHeading + kValidated + kDownloadOk + kVerifiedOk +
                            "\n\tAttempting to flash firmware to Norvane SAS  at Index 1:\n\n" +
                            kHeading +
                            "\t\tFirmware Image has a Valid Checksum. \n\n"
                            "\t\tERROR: Firmware image does not support Target \n"
                            "\t\tAdapter Device ID (47) \n\n" +
                            kValidationFailed + kFailureEnd);
    // Controller 2 gets no transfer requests, which proves -fwall stopped after index 1 failed.
    EXPECT_TRUE(transfers(run.trace, 2).empty()) << "the third controller is not attempted";
    ASSERT_EQ(run.state.controllers.size(), 3u);
    EXPECT_EQ(run.state.controllers[0].firmware, image);
    EXPECT_EQ(run.state.controllers[1].firmware, default_controller(1).firmware);
    EXPECT_EQ(run.state.controllers[2].firmware, default_controller(0).firmware);
}

TEST(FirmwareFlash, FlashAllFlashesEveryController) {
    fmx_test::TempDir dir;
    const auto image = fmxsim::build_firmware_image(q520_update());
    auto scenario = fw_e2e::scenario_of({default_controller(0), default_controller(0)});
    const auto run = run_sasburn(dir, {"-fwall", write_image(dir, "fw.bin", image)}, scenario);
    EXPECT_EQ(run.result.exit_status, 0);
    // Both controllers are copies, so each prints the same block after its own "Attempting" line.
    const std::string one = kHeading + kValidated + kDownloadOk + kVerifiedOk;
    EXPECT_EQ(run.body, "\n\tAttempting to flash firmware to Norvane SAS  at Index 0:\n\n" + one +
                            "\n\tAttempting to flash firmware to Norvane SAS  at Index 1:\n\n" +
                            one + kSuccessEnd);
    EXPECT_EQ(run.state.controllers[0].firmware, image);
    EXPECT_EQ(run.state.controllers[1].firmware, image);
}

TEST(ResetAdapter, ResetsTheSelectedController) {
    fmx_test::TempDir dir;
    const auto run = run_sasburn(dir, {"-c", "1", "-reset"});
    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.body,
              "\tExecuting Operation: Reset Adapter\n\n\t\tResetting Adapter...\n"
              "\t\tAdapter Successfully Reset.\n\n" +
                  kSuccessEnd);
    // Collects the controller number of each request with code 0xC00C4C18. A request without a
    // controller number records 99, which fails the comparison.
    std::vector<uint32_t> reset_iocs;
    for (const auto& r : run.trace)
        if (r.request == 0xC00C4C18) reset_iocs.push_back(r.ioc.value_or(99));
    // Exactly one such request was made, and it went to controller 1, the one chosen with -c.
    EXPECT_EQ(reset_iocs, std::vector<uint32_t>{1});
}

}  // namespace
