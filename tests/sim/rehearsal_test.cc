// Rehearsals with the real programs under fmxsim: what a server would do with
// a flash in the background, an image too large for the flash, and a slow
// controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmxsim_support.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

using fmx_test::RunResult;

// Paths of the two programs under test, taken from the SASBURN_PROGRAM and FWIMAGE_PROGRAM macros.
const std::string kSasburn = SASBURN_PROGRAM;
const std::string kFwimage = FWIMAGE_PROGRAM;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Builds image.bin in dir with a fixed version and product text; extra options go after those, so
// a caller can add, for example, "--size 0x70000".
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
    // Controller 0 answers function 0x09 only after 1000 ms, so the flash is still under way when
    // the shell exits; controller 1 stays as the default second controller.
    const std::string scenario = fmx_test::write_file(dir.file("slow.json"), R"({
      "controllers": [{"based_on": 0, "latency": {"function_ms": {"0x09": 1000}}},
                      {"based_on": 1}]})");
    // For sh, $0 and $1 are the program and the image path. The shell starts the flash in the
    // background and exits 0 at once, so every check below relies on fmxsim waiting for that flash
    // to end.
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
    // Controller 0's saved firmware must equal the image byte for byte, which holds only if the
    // whole download was served.
    EXPECT_EQ(fmx_test::read_saved_state(dir.file("state.json")).controllers[0].firmware,
              std::vector<uint8_t>(image.begin(), image.end()));
}

// An image larger than the controller's flash is refused by the controller
// (IOC status 0x0004), and the flash keeps what it held.
TEST(Rehearsal, ImageLargerThanTheFlashIsRefused) {
    fmx_test::TempDir dir;
    // 0x70000 bytes against a capacity of 0x60000: the image is 0x10000 bytes too large.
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
    // Only function 0x09 records count: exactly one request must carry the whole 0x70000 bytes and
    // be refused, with no second attempt.
    for (const fmxsim::TraceRecord& r : fmx_test::read_trace(dir.file("trace.txt"))) {
        if (r.function != 0x09) continue;
        ++downloads;
        EXPECT_EQ(r.length, 0x70000u);
        EXPECT_EQ(r.ioc_status, 0x0004);
    }
    EXPECT_EQ(downloads, 1u);
    const fmxsim::Scenario state = fmx_test::read_saved_state(dir.file("state.json"));
    // The refused download leaves controller 0's firmware as the default scenario's, and the
    // smaller capacity is kept in the saved state.
    EXPECT_EQ(state.controllers[0].firmware, fmxsim::default_scenario().controllers[0].firmware);
    EXPECT_EQ(state.controllers[0].flash_capacity, 0x60000u);
}

// A stand-in of a maker's file differs from it in the version alone, and
// flashes as the maker's file would.
TEST(Rehearsal, StandInImageLikeTheMakersFile) {
    fmx_test::TempDir dir;
    const std::string maker = dir.file("maker.bin");
    // The first image sets each option fwimage is given here, so the --like copy must carry all of
    // them from the file alone.
    ASSERT_EQ(fmx_test::run_command({kFwimage, maker, "--version", "12.00.03.00", "--kind", "it",
                                     "--device", "0x70", "--nvdata", "product=Q510i,device=0x70",
                                     "--code-size", "0x9000"})
                  .exit_status,
              0);
    const std::string stand_in = dir.file("stand-in.bin");
    const RunResult made =
        fmx_test::run_command({kFwimage, stand_in, "--like", maker, "--version", "12.00.05.00"});
    ASSERT_EQ(made.exit_status, 0) << made.standard_error;
    const std::string a = fmx_test::read_file(maker);
    const std::string b = fmx_test::read_file(stand_in);
    // Equal sizes first, so the loop below compares the two files over their whole length.
    ASSERT_EQ(a.size(), b.size());
    std::vector<size_t> differing;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) differing.push_back(i);
    }
    // The version word (0x14) and the checksum word (0x10) that balances it.
    for (size_t offset : differing) EXPECT_TRUE(offset >= 0x10 && offset < 0x18) << offset;
    EXPECT_EQ(b[0x14], 0);
    EXPECT_EQ(b[0x15], 5);

    // One fmxsim run flashes controller 1 and then lists all controllers. && runs the listing only
    // after a successful flash, so the expected line shows the board text and version that came
    // from the new image.
    const RunResult flash = fmx_test::run_command(
        fmx_test::fmxsim_command(
            {}, {"/bin/sh", "-c", "\"$0\" -c 1 -f \"$1\" && \"$0\" -listall", kSasburn, stand_in}),
        {.timeout = std::chrono::seconds(240)});
    EXPECT_EQ(flash.exit_status, 0) << flash.standard_output;
    EXPECT_TRUE(contains(flash.standard_output, "\t01    Q510i              12.00.05.00\n"))
        << flash.standard_output;
}

// --help must exit 0, print the usage on standard output and write nothing to standard error.
TEST(Fwimage, HelpAndLikeErrors) {
    const RunResult help = fmx_test::run_command({kFwimage, "--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.standard_output.starts_with("usage: fwimage OUTPUT [OPTION...]\n"));
    EXPECT_TRUE(contains(help.standard_output, "--like IMAGE"));
    EXPECT_EQ(help.standard_error, "");

    fmx_test::TempDir dir;
    // 100 bytes of 't': a readable file that lacks the image signature.
    const std::string text = fmx_test::write_file(dir.file("text.bin"), std::string(100, 't'));
    const std::string out = dir.file("out.bin");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{out, "--like", text}, "fwimage: --like needs --version A.B.C.D\n"},
        {{out, "--like", text, "--version", "1.2.3.4", "--kind", "it"},
         "fwimage: --like takes only --version, not --kind\n"},
        {{out, "--like", text, "--version", "1.2.3.4"},
         "fwimage: " + text + ": not a firmware image (signature)\n"},
        {{out, "--like", dir.path(), "--version", "1.2.3.4"},
         "fwimage: " + dir.path() + ": not a readable file\n"},
    };
    // Each bad use must exit 2 and leave exactly its one message on standard error. The cases show
    // --version checked first, other options refused next, and the file looked at only once the
    // options are right; a directory is refused as unreadable.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kFwimage};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = fmx_test::run_command(argv);
        EXPECT_EQ(result.exit_status, 2) << c.message;
        EXPECT_EQ(result.standard_error, c.message);
    }
}

}  // namespace
