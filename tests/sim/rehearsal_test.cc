// Rehearsals with the real programs under fmxsim: what a server would do with
// a flash in the background, an image too large for the flash, and a slow
// controller.
#include <gtest/gtest.h>

#include <string>

#include "fmxsim_support.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

using fmx_test::RunResult;

const std::string kSasburn = SASBURN_PROGRAM;
const std::string kFwimage = FWIMAGE_PROGRAM;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

RunResult make_image(const fmx_test::TempDir& dir, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {kFwimage,   dir.file("image.bin"), "--version", "14.00.00.00",
                                     "--nvdata", "product=Q520"};
    argv.insert(argv.end(), options.begin(), options.end());
    return fmx_test::run_command(argv);
}

// `sh -c './sasburn -f big.bin & exit 0'`: fmxsim serves the flash to its end
// and saves the state after it.
TEST(Rehearsal, FlashLeftRunningInTheBackgroundCompletes) {
    fmx_test::TempDir dir;
    ASSERT_EQ(make_image(dir, {}).exit_status, 0);
    const std::string scenario = fmx_test::write_file(dir.file("slow.json"), R"({
      "controllers": [{"based_on": 0, "latency": {"function_ms": {"0x09": 1000}}},
                      {"based_on": 1}]})");
    const RunResult result = fmx_test::run_command(
        fmx_test::fmxsim_command(
            {.scenario = scenario, .save_state = dir.file("state.json")},
            {"/bin/sh", "-c", "\"$0\" -c 0 -f \"$1\" & exit 0", kSasburn, dir.file("image.bin")}),
        {.timeout = std::chrono::seconds(240)});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(contains(result.standard_output, "\t\tFirmware Flash Successful!\n"))
        << result.standard_output << result.standard_error;
    EXPECT_FALSE(contains(result.standard_error, "Error communicating with ioctl socket"));
    const std::string image = fmx_test::read_file(dir.file("image.bin"));
    EXPECT_EQ(fmx_test::read_saved_state(dir.file("state.json")).controllers[0].firmware,
              std::vector<uint8_t>(image.begin(), image.end()));
}

// An image larger than the controller's flash is refused by the controller
// (IOC status 0x0004), and the flash keeps what it held.
TEST(Rehearsal, ImageLargerThanTheFlashIsRefused) {
    fmx_test::TempDir dir;
    ASSERT_EQ(make_image(dir, {"--size", "0x70000"}).exit_status, 0);
    const std::string scenario = fmx_test::write_file(dir.file("small.json"), R"({
      "controllers": [{"based_on": 0, "flash_capacity": "0x60000"}, {"based_on": 1}]})");
    const RunResult result = fmx_test::run_command(
        fmx_test::fmxsim_command({.scenario = scenario,
                                  .trace = dir.file("trace.txt"),
                                  .save_state = dir.file("state.json")},
                                 {kSasburn, "-c", "0", "-f", dir.file("image.bin")}),
        {.timeout = std::chrono::seconds(240)});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(contains(result.standard_output, "\t\tFirmware Download Failed!\n"))
        << result.standard_output;
    size_t downloads = 0;
    for (const fmxsim::TraceRecord& r : fmx_test::read_trace(dir.file("trace.txt"))) {
        if (r.function != 0x09) continue;
        ++downloads;
        EXPECT_EQ(r.length, 0x70000u);
        EXPECT_EQ(r.ioc_status, 0x0004);
    }
    EXPECT_EQ(downloads, 1u);
    const fmxsim::Scenario state = fmx_test::read_saved_state(dir.file("state.json"));
    EXPECT_EQ(state.controllers[0].firmware, fmxsim::default_scenario().controllers[0].firmware);
    EXPECT_EQ(state.controllers[0].flash_capacity, 0x60000u);
}

}  // namespace
