// sasburn-capture's options and failures: -c, --no-regions, --anonymize, the
// command-line errors (nothing written) and the run lock it shares with sasburn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "byte_order.h"
#include "fmxsim_support.h"
#include "message_frames.h"
#include "own_server.h"
#include "run_command.h"
#include "run_lock.h"
#include "scenario.h"
#include "scenario_file.h"

namespace {

using fmxsim::Scenario;

// The macros name the built sasburn-capture and sasburn programs, which the tests run as separate
// processes.
const std::string kCapture = SASBURN_CAPTURE_PROGRAM;
const std::string kSasburn = SASBURN_PROGRAM;

// Each test gets a fresh dir_ for its scenarios, twins and traces, plus a separate server_root_
// for fmxsim's server. files() therefore lists only what the test and the capture put in dir_.
class CaptureOptions : public testing::Test {
protected:
    // Writes `scenario` as the server and captures it with `options` into twin.json.
    fmx_test::RunResult capture(const Scenario& scenario, std::vector<std::string> options,
                                const std::string& twin = "twin.json") {
        // The server.c0/c1 region files that the file listings expect sit beside server.json in
        // dir_.
        const std::string server = fmx_test::write_scenario(dir_, scenario, "server.json");
        // The program goes first and the output file last, so options land between them: {capture,
        // "-c", "0", dir/twin.json}.
        options.insert(options.begin(), kCapture);
        options.push_back(dir_.file(twin));
        return fmx_test::run_command(fmx_test::fmxsim_command(
            on_own_server(
                {.scenario = server, .trace = dir_.file("trace.txt"), .trace_skip_discovery = true},
                server_root_),
            options));
    }

    // Runs sasburn -listall on a scenario. Two equal listings mean the twin looks the same as the
    // server to sasburn.
    std::string listing(const std::string& scenario) {
        const auto result = fmx_test::run_command(fmx_test::fmxsim_command(
            on_own_server({.scenario = scenario}, server_root_), {kSasburn, "-listall"}));
        EXPECT_EQ(result.exit_status, 0) << result.standard_output;
        return result.standard_output;
    }

    // A failed load marks the test failed and returns an empty Scenario, so later size checks fail
    // instead of indexing past the end.
    Scenario load_twin(const std::string& twin = "twin.json") {
        const fmxsim::ScenarioLoad load = fmxsim::load_scenario_file(dir_.file(twin));
        EXPECT_TRUE(load.scenario) << load.error;
        return load.scenario.value_or(Scenario{});
    }

    // Sorted, so comparisons do not depend on directory order.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    fmx_test::TempDir dir_;
    fmx_test::TempDir server_root_;
};

// A third-generation controller first: sasburn does not take it, so the
// device ID 69 board behind it is sasburn's 00 and the device ID 71 one 01.
Scenario gen3_first() {
    // The inserted controller is a copy of the first default one with only its device ID changed.
    Scenario s = fmxsim::default_scenario();
    fmxsim::ControllerSpec gen3 = s.controllers[0];
    gen3.device_id = 145;
    s.controllers.insert(s.controllers.begin(), gen3);
    s.nodes[0].iocs = {{0, 0, false}, {1, 1, false}, {2, 2, false}};
    return s;
}

TEST_F(CaptureOptions, OneControllerBySasburnsNumber) {
    const Scenario server = gen3_first();
    // sasburn's 0 and 1 are server controllers 1 and 2, because index 0 is the inserted one. The
    // firmware check uses the same mapping.
    for (const auto& [number, device_id] : {std::pair{"0", 69}, std::pair{"1", 71}}) {
        SCOPED_TRACE(number);
        const auto result = capture(server, {"-c", number});
        ASSERT_EQ(result.exit_status, 0) << result.standard_error;
        const Scenario twin = load_twin();
        ASSERT_EQ(twin.controllers.size(), 1u);
        EXPECT_EQ(twin.controllers[0].device_id, device_id);
        EXPECT_EQ(twin.controllers[0].firmware,
                  server.controllers[device_id == 69 ? 1 : 2].firmware);
    }
    // Only two controllers are visible to sasburn, so asking for 2 fails with status 2 and leaves
    // no output file.
    const auto missing = capture(server, {"-c", "2"}, "none.json");
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.standard_error, "sasburn-capture: no controller 02 on this server\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("none.json")));
}

// A region file that cannot be written fails the capture, and the files it
// wrote before are taken back: exit status 2 means nothing was written.
TEST_F(CaptureOptions, AFailedWriteLeavesNothingBehind) {
    // A directory at the path of the c1 firmware file makes writing that file fail.
    std::filesystem::create_directory(dir_.file("twin.c1.firmware.bin"));
    const auto result = capture(fmxsim::default_scenario(), {});
    EXPECT_EQ(result.exit_status, 2) << result.standard_error;
    EXPECT_NE(result.standard_error.find("twin.c1.firmware.bin"), std::string::npos)
        << result.standard_error;
    // No twin.json and no twin.c0 file remain. The planted directory is the only twin entry left.
    EXPECT_EQ(files(), (std::vector<std::string>{
                           "server.c0.backup.bin", "server.c0.boot.bin", "server.c0.firmware.bin",
                           "server.c1.backup.bin", "server.c1.boot.bin", "server.c1.firmware.bin",
                           "server.json", "trace.txt", "twin.c1.firmware.bin"}));
}

TEST_F(CaptureOptions, NoRegionsKeepsWhatTheListingShows) {
    const auto result = capture(fmxsim::default_scenario(), {"--no-regions"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    // --no-regions still writes each controller's firmware file, but no boot or backup files.
    EXPECT_EQ(files(), (std::vector<std::string>{"server.c0.backup.bin", "server.c0.boot.bin",
                                                 "server.c0.firmware.bin", "server.c1.backup.bin",
                                                 "server.c1.boot.bin", "server.c1.firmware.bin",
                                                 "server.json", "trace.txt", "twin.c0.firmware.bin",
                                                 "twin.c1.firmware.bin", "twin.json"}));
    const Scenario server = fmxsim::default_scenario();
    const Scenario twin = load_twin();
    ASSERT_EQ(twin.controllers.size(), server.controllers.size());
    for (size_t i = 0; i < twin.controllers.size(); ++i) {
        // The whole image: the listing checksums it before it shows the version.
        EXPECT_EQ(twin.controllers[i].firmware, server.controllers[i].firmware);
        EXPECT_TRUE(twin.controllers[i].boot.empty());
        EXPECT_TRUE(twin.controllers[i].backup.empty());
    }
    // Equal listings show that the twin without boot and backup images presents the same
    // controllers to sasburn.
    EXPECT_EQ(listing(dir_.file("twin.json")), listing(dir_.file("server.json")));
    // Only the firmware region is read.
    size_t uploads = 0;
    // Every upload must carry the firmware image type, and the count check after the loop means an
    // empty trace cannot pass.
    for (const auto& r : fmx_test::read_trace(dir_.file("trace.txt"))) {
        if (r.function != fmx::kFunctionFirmwareUpload) continue;
        ++uploads;
        EXPECT_EQ(r.image_type, fmx::kImageTypeFirmware);
    }
    EXPECT_GT(uploads, 0u);
}

// A SAS address as pages hold it: a little-endian 64-bit value.
constexpr uint64_t kSasAddress = 0x5000C5A0DEADBEEFULL;

// Writes the address at the same offset in the current, default and nonvolatile copies, so every
// copy of the page carries it.
void put_sas_address(fmxsim::PageSpec& page, size_t offset) {
    for (auto* copy : {&page.current, &page.defaults, &page.nonvolatile})
        fmx::store_le64(copy->data() + offset, kSasAddress);
}

// Lowercase hex of the value's little-endian bytes, used to search the twin's text for the raw
// address.
std::string hex_of(uint64_t value) {
    std::vector<uint8_t> bytes(8);
    fmx::store_le64(bytes.data(), value);
    std::string text;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", b);
        text += digits;
    }
    return text;
}

TEST_F(CaptureOptions, AnonymizeReplacesTracerNumbersAndSasAddresses) {
    Scenario server = fmxsim::default_scenario();
    // The same address in two pages of two controllers, and text that merely
    // starts with a "P" (0x50), which is no address.
    put_sas_address(server.controllers[0].pages[1], 12);
    put_sas_address(server.controllers[1].pages[2], 16);
    // Bytes 24..31 become 'P' then seven 'Q's, and reversing gives seven 'Q's then 'P'. Read as a
    // little-endian 64-bit value, the top byte is 'P' (0x50).
    server.controllers[1].pages[2].nonvolatile[24] = 'P';
    for (int i = 25; i < 32; ++i) server.controllers[1].pages[2].nonvolatile[i] = 'Q';
    std::reverse(server.controllers[1].pages[2].nonvolatile.begin() + 24,
                 server.controllers[1].pages[2].nonvolatile.begin() + 32);

    // The checks below look first at the twin's raw text, then at its loaded form.
    ASSERT_EQ(capture(server, {"--anonymize"}).exit_status, 0);
    const std::string text = fmx_test::read_file(dir_.file("twin.json"));
    // Neither tracer number nor the "sasburn-capture of" text may remain, and the address's hex
    // must be gone everywhere in the file.
    for (const char* original : {"TR5200000001", "TR5100000001", "sasburn-capture of"})
        EXPECT_EQ(text.find(original), std::string::npos) << original;
    EXPECT_EQ(text.find(hex_of(kSasAddress)), std::string::npos);

    const Scenario twin = load_twin();
    // Tracer numbers follow controller order, ANON0001 then ANON0002, checked in two different
    // copies of page 0.
    EXPECT_EQ(fmxsim::page0_text_of(twin.controllers[0].pages[0].nonvolatile).tracer_number,
              "ANON0001");
    EXPECT_EQ(fmxsim::page0_text_of(twin.controllers[1].pages[0].current).tracer_number,
              "ANON0002");
    const auto address_at = [&](size_t controller, size_t page, size_t offset) {
        return fmx::load_le64(twin.controllers[controller].pages[page].defaults.data() + offset);
    };
    // Both occurrences of the one address get the same replacement value, checked in the defaults
    // copy.
    EXPECT_EQ(address_at(0, 1, 12), 0x5000000000000001ULL);
    EXPECT_EQ(address_at(1, 2, 16), 0x5000000000000001ULL) << "the same stand-in everywhere";
    // The expected page is the server's nonvolatile copy with only bytes 16..23 replaced, so the
    // 'P'-topped bytes at 24 must come through unchanged.
    EXPECT_EQ(twin.controllers[1].pages[2].nonvolatile, [&] {
        auto expected = server.controllers[1].pages[2].nonvolatile;
        fmx::store_le64(expected.data() + 16, 0x5000000000000001ULL);
        return expected;
    }()) << "text is left alone";
    EXPECT_EQ(listing(dir_.file("twin.json")), listing(dir_.file("server.json")));

    // The same machine captured again gives the same file.
    ASSERT_EQ(capture(server, {"--anonymize"}, "again.json").exit_status, 0);
    std::string again = fmx_test::read_file(dir_.file("again.json"));
    // replace(at, 5, "twin") swaps the five characters "again" and keeps ".c", so "again.c0"
    // becomes "twin.c0". After that, only the output name would differ between the runs.
    for (size_t at; (at = again.find("again.c")) != std::string::npos;)
        again.replace(at, 5, "twin");
    EXPECT_EQ(again, text);
}

TEST_F(CaptureOptions, CommandLineErrorsWriteNothing) {
    const std::string out = dir_.file("out.json");
    // Each case pairs arguments with the prefix standard error must start with. The last message
    // goes on with the system's reason, so only the prefix is compared.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{}, "sasburn-capture: no output file given\n"},
        {{"--colour", out}, "sasburn-capture: unknown option \"--colour\"\n"},
        {{out, "-c"}, "sasburn-capture: -c needs a controller number\n"},
        {{"-c", "x", out}, "sasburn-capture: -c: \"x\" is not a controller number\n"},
        {{out, dir_.file("second.json")}, "sasburn-capture: more than one output file given\n"},
        {{dir_.file("no-such-folder/out.json")}, "sasburn-capture: cannot write the capture: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::vector<std::string> command = {kCapture};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const auto result = fmx_test::run_command(
            fmx_test::fmxsim_command(on_own_server({}, server_root_), command));
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.standard_error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(result.standard_output, "");
        // An empty directory means not even a partial output file appeared.
        EXPECT_TRUE(files().empty()) << testing::PrintToString(files());
    }
    // --help is run without fmxsim, so it needs no devices.
    const auto help = fmx_test::run_command({kCapture, "--help"});
    EXPECT_EQ(help.exit_status, 0);
    // rfind from position 0 checks that the output starts with the usage line.
    EXPECT_EQ(help.standard_output.rfind("Usage: sasburn-capture", 0), 0u);
}

// While a sasburn run holds the lock, the capture waits for it; a lock that
// cannot be taken safely stops it. The server's /run is a folder of the test
// (fmxsim --root), so no other run meets this lock.
TEST_F(CaptureOptions, TakesTheRunLockOfSasburn) {
    if (geteuid() != 0) GTEST_SKIP() << "fmxsim --root needs root";
    const std::string root = dir_.file("root");
    // The lock path is built under root the way the capture sees it under fmxsim --root, so the
    // test's flock and the capture's lock meet on the same file.
    const std::string lock_dir = root + kRunLockDirectory;
    const std::string lock_path = lock_dir + "/" + kRunLockName;
    std::filesystem::create_directories(lock_dir);
    // 0755 lets the directory pass the capture's check. The second half of the test opens it to
    // 0777 so that check fails.
    std::filesystem::permissions(lock_dir, std::filesystem::perms(0755));
    // Holding LOCK_EX here plays the running sasburn, so the capture must wait.
    const int fd = open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The releaser closes fd, which drops the lock, only after the capture reports that it is
    // waiting, so a capture that did not wait would not match the expected message.
    std::thread releaser([&] {
        fmx_test::wait_for_text(dir_.file("capture.err"), "waiting for another sasburn run",
                                std::chrono::seconds(120));
        close(fd);
    });
    // sh sends the capture's standard error to capture.err, the file the releaser watches while
    // the capture runs. $0 is the capture, $1 the twin and $2 the error file.
    const auto result = fmx_test::run_command(fmx_test::fmxsim_command(
        {.root = root}, {"/bin/sh", "-c", "\"$0\" \"$1\" 2>\"$2\"", kCapture,
                         dir_.file("twin.json"), dir_.file("capture.err")}));
    releaser.join();
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(fmx_test::read_file(dir_.file("capture.err")),
              std::string("sasburn-capture: waiting for another sasburn run to finish (") +
                  kRunLockDirectory + "/" + kRunLockName + ")\n");
    EXPECT_EQ(load_twin().controllers.size(), 2u);

    // A lock directory that others may write is no lock: nothing is read.
    std::filesystem::permissions(lock_dir, std::filesystem::perms(0777));
    const auto refused = fmx_test::run_command(
        fmx_test::fmxsim_command({.root = root}, {kCapture, dir_.file("refused.json")}));
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.standard_error, std::string("sasburn-capture: cannot take the run lock ") +
                                          kRunLockDirectory + "/" + kRunLockName + ": " +
                                          kRunLockDirectory + " is writable by other users\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("refused.json")));
}

}  // namespace
