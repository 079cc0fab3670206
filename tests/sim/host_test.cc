// fmxsim end to end: the umockdev host, the command line, the exit statuses,
// the trace file and the saved state, with fmxsim_probe as the client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "fmxsim_support.h"
#include "message_frames.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

using fmx_test::fmxsim_command;
using fmx_test::run_command;
using fmx_test::RunResult;

// The probe client's path comes from the FMXSIM_PROBE macro and is run as fmxsim's COMMAND in most
// tests.
const std::string kProbe = FMXSIM_PROBE;

// Each run through fmxsim gets a 60 s timeout, far above the longest reply delay these tests
// configure, which is 3000 ms.
RunResult run_fmxsim(const fmx_test::FmxsimRun& run, const std::vector<std::string>& command) {
    return run_command(fmxsim_command(run, command), {.timeout = std::chrono::seconds(60)});
}

// The probe's path comes first, followed by its own arguments.
RunResult probe(const fmx_test::FmxsimRun& run, const std::vector<std::string>& args) {
    std::vector<std::string> command = {kProbe};
    command.insert(command.end(), args.begin(), args.end());
    return run_fmxsim(run, command);
}

TEST(Fmxsim, DefaultScenarioShowsExactlyItsControllers) {
    // An empty FmxsimRun gives no scenario file, so the default controllers answer, one line per
    // IOC.
    const RunResult result = probe({}, {"discover", "/dev/fmx2ctl"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              "ioc=0 device_id=69 revision=1\nioc=1 device_id=71 revision=0\n");
    EXPECT_EQ(result.standard_error, "");
}

TEST(Fmxsim, NodesTheScenarioDoesNotNameDoNotExist) {
    // None of these nodes is in the default scenario, so each open fails with ENOENT and the probe
    // exits with 3.
    for (const char* node : {"/dev/fmx2ctl_wd", "/dev/qxvsactl", "/dev/fmx3ctl"}) {
        const RunResult result = probe({}, {"open", node});
        EXPECT_EQ(result.exit_status, 3) << node;
        EXPECT_EQ(result.standard_output, "open: ENOENT\n") << node;
    }
}

TEST(Fmxsim, NodeAndIocInformationFaults) {
    fmx_test::TempDir dir;
    // IOC 9's information request fails, so discovery lists only IOCs 4 and 200. IOC 4 maps to
    // controller 1 and IOC 200 to controller 0, which gives device ids 71 and 69. Because nodes
    // are named, the default /dev/fmx2ctl no longer exists.
    const std::string scenario = fmx_test::write_file(dir.file("s.json"), R"({
      "nodes": [{"path": "/dev/fmx2ctl_wd", "open_fails": true},
                {"path": "/dev/fmx3ctl", "iocs": [{"ioc": 4, "controller": 1},
                                                  {"ioc": 9, "controller": 0, "ioc_info_fails": true},
                                                  {"ioc": 200, "controller": 0}]}]})");
    const RunResult broken = probe({.scenario = scenario}, {"open", "/dev/fmx2ctl_wd"});
    EXPECT_EQ(broken.exit_status, 3);
    EXPECT_EQ(broken.standard_output, "open: ENXIO\n");
    const RunResult found = probe({.scenario = scenario}, {"discover", "/dev/fmx3ctl"});
    EXPECT_EQ(found.exit_status, 0) << found.standard_error;
    EXPECT_EQ(found.standard_output,
              "ioc=4 device_id=71 revision=0\nioc=200 device_id=69 revision=1\n");
    EXPECT_EQ(probe({.scenario = scenario}, {"open", "/dev/fmx2ctl"}).standard_output,
              "open: ENOENT\n");
}

TEST(Fmxsim, ScenarioErrorsEndWithStatus2BeforeTheCommandRuns) {
    fmx_test::TempDir dir;
    const std::string bad =
        fmx_test::write_file(dir.file("bad.json"), R"({"controllers": [{"device_id": "x"}]})");
    // A field of the wrong type and a file that cannot be read both end fmxsim with status 2 and a
    // single message naming the file; nothing reaches standard output.
    const struct {
        std::string scenario;
        std::string message;
    } cases[] = {
        {bad,
         "fmxsim: " + bad + ": controllers[0].device_id: expected an integer from 0 to 65535\n"},
        {dir.file("missing.json"),
         "fmxsim: " + dir.file("missing.json") + ": cannot read: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = probe({.scenario = c.scenario}, {"open", "/dev/fmx2ctl"});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.standard_error, c.message);
        EXPECT_EQ(result.standard_output, "");
    }
}

TEST(Fmxsim, ExitStatusIsTheCommandsOwn) {
    EXPECT_EQ(probe({}, {"exit", "0"}).exit_status, 0);
    EXPECT_EQ(probe({}, {"exit", "7"}).exit_status, 7);
    // A command killed by a signal yields 128 plus the signal number, here 128 + 15 for SIGTERM.
    EXPECT_EQ(run_fmxsim({}, {"/bin/sh", "-c", "kill -TERM $$"}).exit_status, 128 + 15);
    // Started with SIGCHLD ignored, where the kernel would reap COMMAND unseen.
    std::vector<std::string> ignoring_sigchld = {"env", "--ignore-signal=CHLD"};
    // env sets the disposition and then executes fmxsim's own command line, so fmxsim inherits
    // SIGCHLD ignored yet must still report the shell's exit 3.
    for (const std::string& word : fmx_test::fmxsim_command({}, {"/bin/sh", "-c", "exit 3"}))
        ignoring_sigchld.push_back(word);
    EXPECT_EQ(run_command(ignoring_sigchld).exit_status, 3);

    // A command that cannot be started gives 127 and a message naming the program.
    const RunResult missing = run_fmxsim({}, {"/nonexistent/program", "-x"});
    EXPECT_EQ(missing.exit_status, 127);
    EXPECT_EQ(missing.standard_error,
              "fmxsim: cannot run /nonexistent/program: No such file or directory\n");
}

TEST(Fmxsim, UsageErrorsAndHelp) {
    // A missing COMMAND, --trace with nothing after it, an unknown option and two scenario files
    // are each a usage error with status 2 and an fmxsim message.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"--"},
                                               {"s.json"},
                                               {"--trace"},
                                               {"--bogus", "--", "true"},
                                               {"a.json", "b.json", "--", "true"}}) {
        std::vector<std::string> argv = {fmx_test::fmxsim_program()};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult result = run_command(argv);
        // A failing case is identified by its first argument.
        EXPECT_EQ(result.exit_status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(result.standard_error.find("fmxsim: "), std::string::npos);
    }
    // --help succeeds on standard output and must mention both file options and the scenario keys
    // listed here.
    const RunResult help = run_command({fmx_test::fmxsim_program(), "--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char* text :
         {"--trace FILE", "--save-state FILE", "\"controllers\"", "\"nodes\"", "\"faults\""}) {
        EXPECT_NE(help.standard_output.find(text), std::string::npos) << text;
    }
}

// A slow download keeps its client waiting; other clients are served
// meanwhile, and the flash has happened when the reply comes.
TEST(Fmxsim, LatencyDelaysTheReplyNotOtherClients) {
    fmx_test::TempDir dir;
    // Only controller 1 is slowed, by 3000 ms for requests of function 0x09; controller 0 answers
    // at once.
    const std::string scenario = fmx_test::write_file(dir.file("slow.json"), R"({
      "controllers": [{"based_on": 0},
                      {"based_on": 1, "latency": {"function_ms": {"0x09": 3000}}}]})");
    const std::string image = fmx_test::write_file(dir.file("image.bin"), std::string(4096, 'x'));
    // $0 is the probe and $1 the image. The download to IOC 1 with image type 2 runs in the
    // background, and discovery starts 0.5 s later. Discovery's two lines come before the
    // download's status line, which shows it was served while the download still waited.
    const std::string script =
        "\"$0\" download /dev/fmx2ctl 1 2 \"$1\" & sleep 0.5; \"$0\" discover /dev/fmx2ctl; wait";
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = run_fmxsim({.scenario = scenario, .save_state = dir.file("s.json")},
                                        {"/bin/sh", "-c", script, kProbe, image});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              "ioc=0 device_id=69 revision=1\nioc=1 device_id=71 revision=0\n"
              "ioc_status=0x0000\n");
    // The run cannot end before the delayed reply, so it lasts at least 3000 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(3000));
    const fmxsim::Scenario state = fmx_test::read_saved_state(dir.file("s.json"));
    // The saved state shows that the 4096-byte image reached controller 1's boot image by the time
    // the reply came.
    EXPECT_EQ(state.controllers[1].boot, std::vector<uint8_t>(4096, 'x'));
}

// A client killed while it waits for a slow reply is an ordinary end of a
// client: the controller has carried the request out, fmxsim goes on serving
// and says nothing.
TEST(Fmxsim, ClientKilledDuringASlowReply) {
    fmx_test::TempDir dir;
    const std::string scenario = fmx_test::write_file(dir.file("slow.json"), R"({
      "controllers": [{"based_on": 0, "latency": {"function_ms": {"0x09": 1500}}},
                      {"based_on": 1}]})");
    const std::string image = fmx_test::write_file(dir.file("image.bin"), std::string(512, 'k'));
    // The background download is killed with SIGKILL 0.5 s into its 1500 ms wait. The 2 s pause
    // lets that wait run out before discovery runs.
    const std::string script =
        "\"$0\" download /dev/fmx2ctl 0 2 \"$1\" & sleep 0.5; kill -9 $!; sleep 2;"
        " \"$0\" discover /dev/fmx2ctl";
    const RunResult result = run_fmxsim({.scenario = scenario, .save_state = dir.file("s.json")},
                                        {"/bin/sh", "-c", script, kProbe, image});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output,
              "ioc=0 device_id=69 revision=1\nioc=1 device_id=71 revision=0\n");
    EXPECT_EQ(result.standard_error, "");
    const fmxsim::Scenario state = fmx_test::read_saved_state(dir.file("s.json"));
    // The killed client's 512 bytes still reached controller 0's boot image.
    EXPECT_EQ(state.controllers[0].boot, std::vector<uint8_t>(512, 'k'));
}

// --root gives COMMAND a server's /var and /run of its own; the machine's
// stay as they are.
TEST(FmxsimRoot, CommandWritesTheServersVarAndRun) {
    // --root makes a mount namespace, so the test skips unless it runs as root.
    if (::geteuid() != 0) GTEST_SKIP() << "--root needs root";
    fmx_test::TempDir dir;
    // The pid keeps the marker names apart from other runs' files, so the checks on the machine's
    // own /var and /run are not confused by leftovers.
    const std::string marker = "fmxsim-root-test-" + std::to_string(::getpid());
    // $0 is the marker and $1 the probe. The shell writes one file under /var and one under
    // /run/lock, then runs discovery.
    const RunResult result = run_command(
        {fmx_test::fmxsim_program(), "--root", dir.file("server"), "--", "/bin/sh", "-c",
         "mkdir /var/qxc && echo log > /var/qxc/$0 && touch /run/lock/$0.lock && \"$1\" "
         "discover /dev/fmx2ctl",
         marker, kProbe});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              "ioc=0 device_id=69 revision=1\nioc=1 device_id=71 revision=0\n");
    // Both files are found under the server root and neither under the machine's /var or /run.
    EXPECT_EQ(fmx_test::read_file(dir.file("server/var/qxc/" + marker)), "log\n");
    EXPECT_EQ(::access(dir.file("server/run/lock/" + marker + ".lock").c_str(), F_OK), 0);
    EXPECT_NE(::access(("/var/qxc/" + marker).c_str(), F_OK), 0);
    EXPECT_NE(::access(("/run/lock/" + marker + ".lock").c_str(), F_OK), 0);
}

// A server root may itself lie under /var: its run/ is still found once its
// var/ stands over /var.
TEST(FmxsimRoot, ServerRootUnderVar) {
    // Needs root for the mount namespace and a writable /var/tmp to hold the root.
    if (::geteuid() != 0 || ::access("/var/tmp", W_OK) != 0) GTEST_SKIP() << "needs root";
    const std::string root = "/var/tmp/fmxsim-root-test-" + std::to_string(::getpid());
    const RunResult result = run_command({fmx_test::fmxsim_program(), "--root", root, "--",
                                          "/bin/sh", "-c", "touch /var/in-var /run/lock/in-run"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(::access((root + "/var/in-var").c_str(), F_OK), 0);
    EXPECT_EQ(::access((root + "/run/lock/in-run").c_str(), F_OK), 0);
    // The root lies outside any TempDir, so it is removed here.
    run_command({"rm", "-rf", root});
}

// Without the privilege to make a mount namespace, nothing runs: the real /var
// is never written by a rehearsal.
TEST(FmxsimRoot, WithoutPrivilegeItFailsBeforeTheCommandRuns) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to take the privilege away";
    fmx_test::TempDir dir;
    // setpriv removes CAP_SYS_ADMIN from the inheritable and bounding sets before fmxsim starts,
    // so making the namespace fails even as root.
    const RunResult result = run_command(
        {"/usr/bin/setpriv", "--inh-caps=-sys_admin", "--bounding-set=-sys_admin",
         fmx_test::fmxsim_program(), "--root", dir.file("server"), "--save-state",
         dir.file("state.json"), "--", "/bin/sh", "-c", "touch \"$0\"", dir.file("ran")});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_error,
              "fmxsim: --root: cannot make a private mount namespace: Operation not permitted "
              "(--root needs root, or CAP_SYS_ADMIN)\n");
    // Neither the command's marker file nor the saved state exists afterwards, so fmxsim stopped
    // before doing either.
    EXPECT_NE(::access(dir.file("ran").c_str(), F_OK), 0);
    EXPECT_NE(::access(dir.file("state.json").c_str(), F_OK), 0);
}

// What COMMAND leaves running in the background is waited for: its requests
// are served and its flash is in the saved state.
TEST(FmxsimWait, ServesDescendantsCommandLeftBehind) {
    fmx_test::TempDir dir;
    const std::string scenario = fmx_test::write_file(dir.file("slow.json"), R"({
      "controllers": [{"based_on": 0, "latency": {"function_ms": {"0x09": 1500}}},
                      {"based_on": 1}]})");
    const std::string image = fmx_test::write_file(dir.file("image.bin"), std::string(700, 'b'));
    // The shell exits 5 at once and leaves the slow download running. fmxsim still serves the
    // download, prints its status, saves its flash, and ends with the shell's 5.
    const RunResult result = run_fmxsim(
        {.scenario = scenario, .save_state = dir.file("s.json")},
        {"/bin/sh", "-c", "\"$0\" download /dev/fmx2ctl 0 2 \"$1\" & exit 5", kProbe, image});
    EXPECT_EQ(result.exit_status, 5);
    EXPECT_EQ(result.standard_output, "ioc_status=0x0000\n");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(fmx_test::read_saved_state(dir.file("s.json")).controllers[0].boot,
              std::vector<uint8_t>(700, 'b'));
}

// COMMAND starts as on a server: SIGPIPE not ignored (GLib ignores it inside
// fmxsim), and closed standard streams open, so that the preload library's
// socket never becomes one.
TEST(FmxsimStart, DefaultSignalsAndOpenStandardStreams) {
    // SigIgn in /proc/self/status is the ignored-signal mask in hex. Bit SIGPIPE - 1 stands for
    // SIGPIPE.
    const RunResult ignored = run_fmxsim({}, {"/bin/sh", "-c", "grep SigIgn /proc/self/status"});
    ASSERT_EQ(ignored.exit_status, 0);
    const unsigned long long mask = std::stoull(
        ignored.standard_output.substr(ignored.standard_output.find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored.standard_output;

    fmx_test::TempDir dir;
    // The probe prints while a node is open; with fd 1 closed, the node's
    // socket would be fd 1, and the line would reach umockdev as a request.
    for (const char* closed : {">&-", "<&- >&- 2>&-"}) {
        // sh execs fmxsim with standard output closed in the first case and all three streams
        // closed in the second; $0 is fmxsim, $1 the state file and $2 the probe.
        const std::string script = std::string(
                                       "exec \"$0\" --save-state \"$1\" -- \"$2\" discover "
                                       "/dev/fmx2ctl ") +
                                   closed;
        const RunResult result = run_command(
            {"/bin/sh", "-c", script, fmx_test::fmxsim_program(), dir.file("s.json"), kProbe});
        EXPECT_EQ(result.exit_status, 0) << closed << result.standard_error;
        // The probe's output went to a closed stream, so nothing is captured, yet the run succeeds
        // and its saved state can be read.
        EXPECT_EQ(result.standard_output, "") << closed;
        EXPECT_NO_THROW(fmx_test::read_saved_state(dir.file("s.json"))) << closed;
        // The state file is removed so that the next case's check sees only its own saved state.
        std::remove(dir.file("s.json").c_str());
    }
}

// What would lose the rehearsal's outcome is found before COMMAND runs.
TEST(FmxsimPreflight, UnwritableOutputsAreReportedBeforeTheCommandRuns) {
    fmx_test::TempDir dir;
    const std::string missing = dir.file("missing");
    // A save-state file in a missing directory, a save-state path that is a directory, and a trace
    // file in a missing directory are each reported with status 2 before the marker is touched.
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--save-state", missing + "/s.json"},
         "fmxsim: --save-state " + missing + "/s.json: cannot write in " + missing +
             ": No such file or directory\n"},
        {{"--save-state", dir.path()},
         "fmxsim: --save-state " + dir.path() + ": not a regular file\n"},
        {{"--trace", missing + "/t.txt"},
         "fmxsim: --trace " + missing + "/t.txt: cannot write: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {fmx_test::fmxsim_program()};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"--", "/bin/sh", "-c", "touch \"$0\"", dir.file("ran")});
        const RunResult result = run_command(argv);
        EXPECT_EQ(result.exit_status, 2) << c.message;
        EXPECT_EQ(result.standard_error, c.message);
        EXPECT_NE(::access(dir.file("ran").c_str(), F_OK), 0) << c.message;
    }
}

TEST(FmxsimPreflight, NoPseudoTerminalsIsReportedBeforeTheCommandRuns) {
    // Skips unless unshare can make a mount namespace here.
    if (::geteuid() != 0 || run_command({"unshare", "--mount", "true"}).exit_status != 0)
        GTEST_SKIP() << "needs a mount namespace (root) to hide /dev/pts in";
    fmx_test::TempDir dir;
    // An empty tmpfs is mounted over /dev/pts in a private mount namespace, so fmxsim finds no
    // pseudo-terminal and must stop before running touch.
    const RunResult result =
        run_command({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                     "mount -t tmpfs none /dev/pts && exec \"$0\" -- touch \"$1\"",
                     fmx_test::fmxsim_program(), dir.file("ran")});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_error,
              "fmxsim: cannot open a pseudo-terminal (/dev/ptmx, /dev/pts): No such device; "
              "umockdev needs one for every emulated device node\n");
    EXPECT_NE(::access(dir.file("ran").c_str(), F_OK), 0);
}

// fmxsim itself runs in the background of a shell here, so that the test can
// signal it.
RunResult signal_fmxsim(const std::string& signal, const std::vector<std::string>& fmxsim_args) {
    // sh starts fmxsim in the background with "$@" ("sh" fills $0), sends the signal after 1 s,
    // waits, and prints fmxsim's exit status as the last line. The 120 s timeout covers the case
    // that runs past a 10 s grace period.
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "\"$@\" & pid=$!; sleep 1; kill -" + signal + " $pid; wait $pid; echo \"fmxsim: $?\"", "sh",
        fmx_test::fmxsim_program()};
    argv.insert(argv.end(), fmxsim_args.begin(), fmxsim_args.end());
    return run_command(argv, {.timeout = std::chrono::seconds(120)});
}

TEST(FmxsimSignals, PassedOnToTheCommand) {
    // The trap shows that HUP reached the command, and fmxsim's status is the command's 3.
    const RunResult result = signal_fmxsim(
        "HUP",
        {"--", "/bin/sh", "-c", "trap 'echo got HUP; exit 3' HUP; while :; do sleep 0.1; done"});
    EXPECT_EQ(result.standard_output, "got HUP\nfmxsim: 3\n") << result.standard_error;
}

// A client that waits for a slow reply has its signals held back; 10 s after
// the signal fmxsim kills it, saves the state and ends with 128+N.
TEST(FmxsimSignals, WhatDoesNotEndIsKilledAfterTenSeconds) {
    fmx_test::TempDir dir;
    // The reply is delayed 60 s, well past the 10 s grace period, so only the kill can end the
    // client.
    const std::string scenario = fmx_test::write_file(dir.file("slow.json"), R"({
      "controllers": [{"based_on": 0, "latency": {"function_ms": {"0x09": 60000}}},
                      {"based_on": 1}]})");
    const std::string image = fmx_test::write_file(dir.file("image.bin"), std::string(64, 's'));
    const auto start = std::chrono::steady_clock::now();
    const RunResult result =
        signal_fmxsim("TERM", {"--save-state", dir.file("s.json"), scenario, "--", kProbe,
                               "download", "/dev/fmx2ctl", "0", "2", image});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 143 is 128 + 15, the number of SIGTERM.
    EXPECT_EQ(result.standard_output, "fmxsim: 143\n") << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    // The run must outlast the 10 s grace period but end well before the 60 s latency would have
    // run out.
    EXPECT_GE(elapsed, std::chrono::seconds(10));
    EXPECT_LT(elapsed, std::chrono::seconds(50));
    // The controller had taken the request before the client was killed.
    EXPECT_EQ(fmx_test::read_saved_state(dir.file("s.json")).controllers[0].boot,
              std::vector<uint8_t>(64, 's'));
}

// Trace lines say when, which process and what; discovery's probes can be
// left out.
TEST(FmxsimTrace, TimeProcessAndNameAndDiscoveryLeftOut) {
    fmx_test::TempDir dir;
    const std::string image = fmx_test::write_file(dir.file("image.bin"), std::string(100, 'i'));
    // trace_skip_discovery keeps discovery out of the trace. exec makes the download run in the
    // shell's own process, so the pid the shell echoes is the one the trace line names.
    const RunResult result = run_fmxsim(
        {.trace = dir.file("trace.txt"), .trace_skip_discovery = true},
        {"/bin/sh", "-c",
         "\"$0\" discover /dev/fmx2ctl >/dev/null; echo $$; exec \"$0\" download /dev/fmx2ctl 0 2 "
         "\"$1\"",
         kProbe, image});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const uint32_t pid = static_cast<uint32_t>(std::stoul(result.standard_output));
    const auto trace = fmx_test::read_trace(dir.file("trace.txt"));
    // Only the download's single line remains.
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].pid, pid);
    EXPECT_EQ(trace[0].time.size(), 12u) << trace[0].time;  // HH:MM:SS.mmm
    EXPECT_TRUE(fmx_test::read_file(dir.file("trace.txt"))
                    .starts_with("time=" + trace[0].time + " pid=" + std::to_string(pid) +
                                 " name=\"download\" node=/dev/fmx2ctl "));
}

// A flash by one child is seen by the next child of the same run, and by a
// later run that starts from the saved state.
TEST(Fmxsim, TraceAndSavedStateFollowAFlash) {
    fmx_test::TempDir dir;
    std::string image(70000, '\0');
    // Byte i is i * 7 cut to a char, so the image is not uniform and a misplaced or missing
    // segment changes it.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    const std::string in = fmx_test::write_file(dir.file("image.bin"), image);
    // Downloads the image to IOC 1 as image type 1, then uploads image type 5 into backup.bin
    // ($2), which must come back equal to the image.
    const std::string script =
        "\"$0\" download /dev/fmx2ctl 1 1 \"$1\" && \"$0\" upload /dev/fmx2ctl 1 5 \"$2\"";
    const RunResult flash =
        run_fmxsim({.trace = dir.file("trace.txt"), .save_state = dir.file("state.json")},
                   {"/bin/sh", "-c", script, kProbe, in, dir.file("backup.bin")});
    ASSERT_EQ(flash.exit_status, 0) << flash.standard_output << flash.standard_error;
    EXPECT_EQ(flash.standard_output, "ioc_status=0x0000\nioc_status=0x0000 size=70000\n");
    EXPECT_EQ(fmx_test::read_file(dir.file("backup.bin")), image);

    const auto trace = fmx_test::read_trace(dir.file("trace.txt"));
    ASSERT_EQ(trace.size(), 4u);  // the download, the probe and two segments
    EXPECT_EQ(trace[0].node, "/dev/fmx2ctl");
    // The expected request code depends on the pointer width the probe was built for.
    EXPECT_EQ(trace[0].request, sizeof(void*) == 8 ? 0xC0484C14u : 0xC0384C14u);
    EXPECT_EQ(trace[0].ioc, 1u);
    EXPECT_EQ(trace[0].function, fmx::kFunctionFirmwareDownload);
    EXPECT_EQ(trace[0].image_type, 1);
    EXPECT_EQ(trace[0].offset, 0u);
    EXPECT_EQ(trace[0].length, 70000u);
    EXPECT_EQ(trace[0].data_out, 70000u);
    EXPECT_EQ(trace[0].timeout, 60u);
    EXPECT_EQ(trace[0].result, 0);
    EXPECT_EQ(trace[0].ioc_status, 0);
    // Uploads go in segments of 0x10000 bytes, so the second segment starts at 65536. Its length
    // field is 70000 - 65536 = 4464, the bytes that remain.
    EXPECT_EQ(trace[3].offset, 0x10000u);
    EXPECT_EQ(trace[3].length, 70000u - 0x10000u);

    const fmxsim::Scenario state = fmx_test::read_saved_state(dir.file("state.json"));
    ASSERT_EQ(state.controllers.size(), 2u);
    EXPECT_EQ(state.controllers[1].firmware, std::vector<uint8_t>(image.begin(), image.end()));
    EXPECT_EQ(state.controllers[1].backup, state.controllers[1].firmware);
    // Controller 0 was not flashed, so it keeps the default scenario's firmware.
    EXPECT_EQ(state.controllers[0].firmware, fmxsim::default_scenario().controllers[0].firmware);

    // A later run seeded from the saved state uploads image type 1 and gets the flashed image
    // back.
    const RunResult later = probe({.scenario = dir.file("state.json")},
                                  {"upload", "/dev/fmx2ctl", "1", "1", dir.file("firmware.bin")});
    EXPECT_EQ(later.exit_status, 0) << later.standard_error;
    EXPECT_EQ(fmx_test::read_file(dir.file("firmware.bin")), image);
}

}  // namespace
