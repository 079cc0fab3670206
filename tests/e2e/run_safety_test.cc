// sasburn end to end under fmxsim where the world around a flash misbehaves:
// its reader goes away, its input is not a regular file, a controller hands
// back a board name with control characters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "firmware_image_builder.h"
#include "firmware_run.h"
#include "fmxsim_support.h"
#include "message_frames.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

const std::string kSasburn = FMX_SASBURN_PROGRAM;

// Controllers like the default first one (device ID 69, board Q520).
fmxsim::Scenario q520_controllers(size_t count) {
    return fw_e2e::scenario_of(
        std::vector<fmxsim::ControllerSpec>(count, fmxsim::default_scenario().controllers[0]));
}

// A reader that closes its end of the pipe at once: every write after that
// fails. The run must still flash every controller and end as it would have;
// "-fwall" over sixteen controllers prints well over the buffer of a pipe's stream
// buffer holds, so writes fail while controllers are still to be flashed.
// sasburn starts with SIGPIPE at its default action, as from a login shell
// (children of fmxsim inherit it ignored).
TEST(ClosedOutput, FwallFlashesEveryControllerAfterItsReaderHasGone) {
    constexpr size_t kControllers = 16;
    fmx_test::TempDir dir;
    const auto image = fmxsim::build_firmware_image(fw_e2e::q520_update());
    const std::string file = fw_e2e::write_image(dir, "fw.bin", image);
    const std::string scenario = fmx_test::write_scenario(dir, q520_controllers(kControllers));
    const std::string status = dir.file("status");

    const auto result = fmx_test::run_command(
        fmx_test::fmxsim_command(
            {.scenario = scenario, .save_state = dir.file("state.json")},
            {"/bin/sh", "-c",
             "{ env --default-signal=PIPE \"$0\" -fwall \"$1\"; echo $? >\"$2\"; } | true",
             kSasburn, file, status}),
        {.timeout = std::chrono::seconds(600)});

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(fmx_test::read_file(status), "0\n") << "sasburn's own exit status";
    const auto state = fmx_test::read_saved_state(dir.file("state.json"));
    ASSERT_EQ(state.controllers.size(), kControllers);
    for (size_t i = 0; i < kControllers; ++i)
        EXPECT_TRUE(state.controllers[i].firmware == image) << "controller " << i;
}

// A named pipe without a writer blocked sasburn for ever; /dev/zero was read
// until memory ran out. Both are refused at once as files that cannot be opened.
TEST(FilesThatAreNotRegular, AreRefusedAsFilesThatCannotBeOpened) {
    fmx_test::TempDir dir;
    const std::string fifo = dir.file("image.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string syntax_error = "\tSyntax Error see Command Usage below:\n\n";
    const std::string f_usage =
        "\t-f x        :   Flash firmware image\n\t                x = the firmware file to "
        "flash\n";
    const std::string b_usage =
        "\t-b x        :   Flash BIOS image\n\t                x = the BIOS image to flash\n";
    const struct {
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {{"-f", fifo},
         "\tERROR: Could not open file: " + fifo + ":\n" + syntax_error + f_usage +
             "\n\tExiting Program.\n"},
        {{"-b", "/dev/zero"},
         "\tERROR: Could not open file: /dev/zero:\n" + syntax_error + b_usage +
             "\n\tExiting Program.\n"},
        {{"@" + fifo}, "ERROR: Could not open file " + fifo + "\n"},
        {{"@/dev/zero"}, "ERROR: Could not open file /dev/zero\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto run = fw_e2e::run_sasburn(dir, c.arguments);
        ASSERT_FALSE(run.result.timed_out);
        EXPECT_EQ(run.result.exit_status, 1);
        EXPECT_EQ(run.body, c.output);
    }
}

// A board name is one cell of one row: control characters show as "?", so a
// line feed in a name cannot start a row that updater would read as another
// controller.
TEST(BoardNameWithControlCharacters, StaysOneCellOfOneRow) {
    fmx_test::TempDir dir;
    fmxsim::Scenario scenario = fmxsim::default_scenario();
    for (auto& page : scenario.controllers[0].pages) {
        if (page.type == fmx::kPageTypeManufacturing && page.number == 0)
            page = fmxsim::make_manufacturing_page0(
                {"FMX2108", "B2", std::string("Q5\n20\x01\x7F\t\r\x1F~"), "QA-520-01", "TR1"});
    }

    const auto run = fw_e2e::run_sasburn(dir, {"-listall"}, scenario);

    EXPECT_EQ(run.result.exit_status, 0);
    EXPECT_EQ(run.body,
              "\tNum   Board Name         Firmware Version\n"
              "\t-----------------------------------------\n"
              "\t00    Q5?20?????~        13.00.01.00\n"
              "\t01    Q510i              12.00.02.00\n"
              "\n" +
                  fw_e2e::kSuccessEnd);
}

}  // namespace
