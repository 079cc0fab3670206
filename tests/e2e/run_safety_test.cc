// sasburn end to end under fmxsim where the world around a flash misbehaves:
// its reader goes away, its input is not a regular file, a controller hands
// back a board name with control characters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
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
// "-fwall" over sixteen controllers prints well over what a stream buffer
// holds, so writes fail while controllers are still to be flashed. sasburn
// starts with SIGPIPE at its default action, as fmxsim starts every COMMAND.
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
            {"/bin/sh", "-c", "{ \"$0\" -fwall \"$1\"; echo $? >\"$2\"; } | true", kSasburn, file,
             status}),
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

// An empty image file was refused without a word of why.
TEST(EmptyImageFile, IsRefusedWithAReason) {
    fmx_test::TempDir dir;
    const std::string empty = fw_e2e::write_image(dir, "empty.bin", {});
    const auto run = fw_e2e::run_sasburn(dir, {"-f", empty});
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.body,
              "\tExecuting Operation: Flash Firmware Image\n\n"
              "\t\tERROR: The firmware file is empty.\n\n" +
                  fw_e2e::kFailureEnd);
    EXPECT_TRUE(run.state.controllers[0].firmware ==
                fmxsim::default_scenario().controllers[0].firmware);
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

// The run lock of this machine, held by the test as another run of sasburn
// would hold it. Other tests' runs wait meanwhile, so it is held only briefly.
class MachineRunLock {
public:
    static constexpr const char* kPath = "/run/sasburn/sasburn.lock";
    MachineRunLock() {
        (void)mkdir("/run/sasburn", 0755);
        fd_ = open(kPath, O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) release();
    }
    ~MachineRunLock() { release(); }
    bool held() const { return fd_ >= 0; }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The run lock of a server of the test's own (fmxsim --root): help and a
// command line with an error never wait for a held lock, and what stands at
// the lock's path but a regular file is refused before anything is flashed.
TEST(RunLockOfAServer, HelpDoesNotWaitAndWhatIsNotALockFileIsRefused) {
    fmx_test::TempDir dir;
    const std::string root = dir.file("server");
    if (fmx_test::run_command(fmx_test::fmxsim_command({.root = root}, {"true"})).exit_status != 0)
        GTEST_SKIP() << "no private mount namespace for /run";
    const std::string lock_dir = root + "/run/sasburn";
    const std::string lock_file = lock_dir + "/sasburn.lock";
    ASSERT_EQ(mkdir(lock_dir.c_str(), 0755), 0);
    const auto image = fmxsim::build_firmware_image(fw_e2e::q520_update());
    const std::string file = fw_e2e::write_image(dir, "fw.bin", image);
    const std::string scenario = fmx_test::write_scenario(dir, fmxsim::default_scenario());
    const auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> command = {kSasburn};
        command.insert(command.end(), args.begin(), args.end());
        return fmx_test::run_command(
            fmx_test::fmxsim_command(
                {.scenario = scenario, .save_state = dir.file("state.json"), .root = root},
                command),
            {.timeout = std::chrono::seconds(60)});
    };

    const int held = open(lock_file.c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (const auto& [args, status] :
         {std::pair<std::vector<std::string>, int>{{"-h"}, 0}, {{"-listall", "-x"}, 1}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto result = run(args);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, status);
        EXPECT_EQ(result.standard_error, "");
    }
    close(held);
    ASSERT_EQ(unlink(lock_file.c_str()), 0);

    const struct {
        const char* name;
        std::function<int()> plant;
        std::string reason;
    } cases[] = {
        {"named pipe", [&] { return mkfifo(lock_file.c_str(), 0600); }, "it is not a regular file"},
        {"symbolic link", [&] { return symlink(dir.file("elsewhere").c_str(), lock_file.c_str()); },
         "it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.plant(), 0);
        const auto result = run({"-f", file});
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, 1);
        const std::string refused =
            "\tERROR: Cannot take the run lock /run/sasburn/sasburn.lock: " + c.reason + "\n" +
            fw_e2e::kFailureEnd;
        const std::string& out = result.standard_output;
        ASSERT_GE(out.size(), refused.size()) << out;
        EXPECT_EQ(out.substr(out.size() - refused.size()), refused);
        EXPECT_TRUE(fmx_test::read_saved_state(dir.file("state.json")).controllers[0].firmware ==
                    fmxsim::default_scenario().controllers[0].firmware)
            << "nothing flashed";
        ASSERT_EQ(unlink(lock_file.c_str()), 0);
    }
}

// Two runs flash the same controller at once. Both find the lock held (by the
// test), say so, and then run one after the other: the second run's commands
// start only after the first run's verification, both flashes are verified
// against what they wrote, and the flash ends with the image written last.
TEST(TwoRunsAtOnce, FlashOneAfterTheOther) {
    fmx_test::TempDir dir;
    auto spec_b = fw_e2e::q520_update();
    spec_b.fill = 0x77;
    spec_b.code_size += 0x1000;  // the trace tells the two downloads apart by length
    const auto image_a = fmxsim::build_firmware_image(fw_e2e::q520_update());
    const auto image_b = fmxsim::build_firmware_image(spec_b);
    ASSERT_NE(image_a.size(), image_b.size());
    const std::string file_a = fw_e2e::write_image(dir, "a.bin", image_a);
    const std::string file_b = fw_e2e::write_image(dir, "b.bin", image_b);
    const std::string scenario = fmx_test::write_scenario(dir, fmxsim::default_scenario());

    MachineRunLock machine_lock;
    if (!machine_lock.held()) GTEST_SKIP() << MachineRunLock::kPath << " cannot be locked here";
    const std::string waiting = "sasburn: waiting for another sasburn run to finish";
    std::thread releaser([&] {
        fmx_test::wait_for_text(dir.file("a.err"), waiting, std::chrono::seconds(120));
        fmx_test::wait_for_text(dir.file("b.err"), waiting, std::chrono::seconds(120));
        machine_lock.release();
    });
    const auto result = fmx_test::run_command(
        fmx_test::fmxsim_command(
            {.scenario = scenario,
             .trace = dir.file("trace.txt"),
             .save_state = dir.file("state.json")},
            {"/bin/sh", "-c",
             "(\"$0\" -f \"$1\" >\"$3/a.out\" 2>\"$3/a.err\"; echo $? >\"$3/a.status\") & "
             "(\"$0\" -f \"$2\" >\"$3/b.out\" 2>\"$3/b.err\"; echo $? >\"$3/b.status\") & wait",
             kSasburn, file_a, file_b, dir.path()}),
        {.timeout = std::chrono::seconds(600)});
    releaser.join();

    ASSERT_FALSE(result.timed_out);
    for (const char* run : {"a", "b"}) {
        SCOPED_TRACE(run);
        const std::string name = dir.file(run);
        EXPECT_EQ(fmx_test::read_file(name + ".status"), "0\n");
        EXPECT_EQ(fmx_test::read_file(name + ".err"),
                  waiting + " (" + MachineRunLock::kPath + ")\n");
        EXPECT_NE(fmx_test::read_file(name + ".out").find("\t\tFirmware Flash Successful!\n"),
                  std::string::npos);
    }

    // Between the two downloads, the first run verifies its flash (uploads of
    // the backup region) before the second run reads the running firmware for
    // its validation (uploads of the firmware image): the second run's first
    // command waited for the lock. (Listing the controllers at start-up, which
    // asks each for its facts only, does not wait.)
    const auto trace = fmx_test::read_trace(dir.file("trace.txt"));
    std::vector<size_t> downloads;
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].function == fmx::kFunctionFirmwareDownload) downloads.push_back(i);
    ASSERT_EQ(downloads.size(), 2u);
    size_t verifying = 0;
    size_t validating_before_verified = 0;
    for (size_t i = downloads[0]; i < downloads[1]; ++i) {
        if (trace[i].function != fmx::kFunctionFirmwareUpload) continue;
        verifying += trace[i].image_type == fmx::kImageTypeBackupFirmware;
        validating_before_verified +=
            trace[i].image_type == fmx::kImageTypeFirmware && verifying == 0;
    }
    EXPECT_GT(verifying, 0u) << "the first run verified before the second run's download";
    EXPECT_EQ(validating_before_verified, 0u)
        << "the second run's validation came after the first run's verification";
    const auto state = fmx_test::read_saved_state(dir.file("state.json"));
    const auto& last = trace[downloads[1]].length == image_a.size() ? image_a : image_b;
    EXPECT_TRUE(state.controllers[0].firmware == last) << "the flash holds the image written last";
}

// A signal while the emulated download is slow (SIGTERM, Ctrl-\\'s SIGQUIT,
// a stray SIGUSR1): the first controller's flash is downloaded and verified,
// then the run stops before the second controller as after a failed command.
TEST(SignalDuringASlowDownload, IsHeldUntilTheVerificationAndStopsBeforeTheNextAdapter) {
    const std::pair<int, std::string> signals[] = {
        {SIGTERM, "SIGTERM"}, {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}};
    for (const auto& [signal_number, name] : signals) {
        SCOPED_TRACE(name);
        fmx_test::TempDir dir;
        const auto image = fmxsim::build_firmware_image(fw_e2e::q520_update());
        const std::string file = fw_e2e::write_image(dir, "fw.bin", image);
        fmxsim::Scenario before = q520_controllers(2);
        // The emulated controllers answer a download (function 0x09) after 3 s.
        for (auto& controller : before.controllers) controller.latency.function_ms[0x09] = 3000;
        const std::string scenario = fmx_test::write_scenario(dir, before);

        // sasburn takes the shell's process ID, so the signal reaches it directly.
        const std::string trace = dir.file("trace.txt");
        const std::string pid_file = dir.file("sasburn.pid");
        std::thread signaller([&, signal_number = signal_number] {
            if (!fmx_test::wait_for_text(trace, "function=0x09", std::chrono::seconds(300))) return;
            const pid_t pid = std::stoi(fmx_test::read_file(pid_file));
            kill(pid, signal_number);
        });
        const auto result = fmx_test::run_command(
            fmx_test::fmxsim_command(
                {.scenario = scenario, .trace = trace, .save_state = dir.file("state.json")},
                {"/bin/sh", "-c", "echo $$ >\"$1\"; exec \"$0\" -fwall \"$2\"", kSasburn, pid_file,
                 file}),
            {.timeout = std::chrono::seconds(600)});
        signaller.join();

        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, 1) << result.standard_error;
        const std::string& out = result.standard_output;
        const std::string end =
            "\t\tVerifying Download...\n\n\t\tFirmware Flash Successful!\n\n"
            "\tReceived signal " +
            name + " during the flash.\n" + fw_e2e::kFailureEnd;
        ASSERT_GE(out.size(), end.size()) << out;
        EXPECT_EQ(out.substr(out.size() - end.size()), end);
        EXPECT_EQ(out.find("at Index 1:"), std::string::npos)
            << "the second adapter is not attempted";
        const auto state = fmx_test::read_saved_state(dir.file("state.json"));
        EXPECT_TRUE(state.controllers[0].firmware == image);
        EXPECT_TRUE(state.controllers[1].firmware == before.controllers[1].firmware);
    }
}

}  // namespace
