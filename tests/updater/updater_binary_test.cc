// End-to-end tests of the updater binary.
//
// Each test gets a working directory with a stand-in ./sasburn script that
// records its argument vector in calls.txt and prints a prepared output:
// listing.txt for "-listall", otherwise flash_<number>.txt or flash.txt;
// an optional <name>.sh is sourced after the text is printed and <name>.rc
// holds the exit status.  The binary runs in a private mount namespace in
// which the test's own directory var/ is bound over /var, so the fixed log
// path /var/qxc/Component.log lands in var/qxc/ of the test, never on the
// machine.  When no mount namespace can be made the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

#ifndef UPDATER_BINARY
#error "UPDATER_BINARY must name the updater program"
#endif

namespace updater_test {
namespace {

// The prompt updater writes to standard error before each controller it asks about.
const char kQuestion[] = "Flash this device? [NO, yes, quit] ";
// What updater prints and logs after each successful flash.
const char kSuccess[] =
    "\nSuccessfully updated.\nAs part of the reboot process, you must power cycle the server "
    "and any external array storage devices.\n\n";
const char kFlashOk[] =
    "\n\tExecuting Operation: Flash Firmware Image\n\n"
    "\t\tFirmware Flash Successful!\n\n"
    "\tFinished Processing Commands Successfully.\n\tExiting sasburn.\n\n";

const char kStandIn[] =
    "# Stand-in for sasburn: records its arguments, prints a prepared output.\n"
    "{ printf 'argv:'; for a in \"$@\"; do printf ' <%s>' \"$a\"; done; printf '\\n'; }"
    " >> calls.txt\n"
    "if [ \"$1\" = \"-listall\" ]; then name=listing; else\n"
    "  name=\"flash_$2\"\n"
    "  [ -e \"$name.txt\" ] || [ -e \"$name.sh\" ] || [ -e \"$name.rc\" ] || name=flash\n"
    "fi\n"
    "[ -f \"$name.txt\" ] && cat \"$name.txt\"\n"
    "[ -f \"$name.sh\" ] && . \"./$name.sh\"\n"
    "exit \"$(cat \"$name.rc\" 2>/dev/null || echo 0)\"\n";

// Standard input for the run: the text from stdin.txt, /dev/null, or no descriptor 0 at all.
enum class Input { kText, kDevNull, kClosed };

// status is the exit status, or 128 plus the signal number (SIGKILL gives 137). It stays -1 after
// a timeout or a failed wait.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Child side of a run: enter a private mount namespace, bind var over /var.
// Returns false (errno set) when that cannot be done.  Nothing is mounted
// before the whole tree is private, so nothing can reach the machine's
// namespace.
bool EnterPrivateVar(const std::string& var) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    // The bind hides the machine's /var from this process and everything it starts.
    if (::mount(var.c_str(), "/var", nullptr, MS_BIND, nullptr) != 0) return false;
    return true;
}

// Polls with WNOHANG every 5 ms instead of blocking, so that a hung updater can be killed at the
// deadline. Returns the raw wait status, or -1 on a wait error or a timeout.
int WaitWithTimeout(pid_t pid, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        // EINTR only means the wait was interrupted, so the loop tries again.
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "updater did not end within " << seconds << " s";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class UpdaterBinary : public ::testing::Test {
protected:
    // Probes once per suite, in a forked child, because unshare would change the test process
    // itself. The child exits 0 when /var/probe is visible through the bind, 1 when the mount did
    // not show it, and 10 plus errno when a step fails. For example, EPERM (1) gives 11, which is
    // turned back into strerror(1). This works for errno values below 100.
    static void SetUpTestSuite() {
        TempDir probe;
        ::mkdir(probe.file("var").c_str(), 0755);
        WriteFile(probe.file("var/probe"), "");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!EnterPrivateVar(probe.file("var"))) ::_exit(10 + (errno & 0x7f) % 100);
            ::_exit(::access("/var/probe", F_OK) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // This one result decides, in SetUp, whether every test in the suite runs or is skipped.
        s_namespace_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!s_namespace_ok) {
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            s_reason = code >= 10 ? std::string(
                                        "cannot make a private mount namespace with /var "
                                        "bound to a test directory (unshare/mount: ") +
                                        std::strerror(code - 10) + ")"
                                  : "the bind mount over /var did not take effect";
        }
    }

    // Tests are skipped rather than run without the namespace. var/qxc is made so the log can be
    // created; tests that need it missing remove it themselves.
    void SetUp() override {
        if (!s_namespace_ok)
            GTEST_SKIP() << s_reason
                         << "; /var/qxc is a fixed path that the "
                            "tests must not touch on the machine itself";
        ASSERT_EQ(::mkdir(m_dir.file("var").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_dir.file("var/qxc").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(m_dir.file("work").c_str(), 0755), 0);
        WriteScript(Work("sasburn"), kStandIn);
    }

    std::string Work(const std::string& name) const { return m_dir.file("work/" + name); }
    void Put(const std::string& name, const std::string& text) { WriteFile(Work(name), text); }
    // This member hides the free Listing, so the qualified name is needed to call the free
    // function.
    void Listing(const std::vector<Row>& rows) { Put("listing.txt", updater_test::Listing(rows)); }
    void Config(const std::string& text) { Put("firmware.cfg", text); }
    std::string Log() const { return ReadFile(m_dir.file("var/qxc/Component.log")); }
    std::string Calls() const { return ReadFile(Work("calls.txt")); }

    Result Run(const std::vector<std::string>& args, const std::string& input = "",
               Input mode = Input::kText) {
        return Finish(Start(args, input, mode));
    }

    // Starts updater in a process group of its own (so that a test can signal
    // the group as a terminal would) and returns its process id.
    pid_t Start(const std::vector<std::string>& args, const std::string& input = "",
                Input mode = Input::kText) {
        // stdin.txt is written in every mode, but only Input::kText opens it.
        Put("stdin.txt", input);
        std::vector<std::string> words = {UPDATER_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string work = m_dir.file("work");
        const std::string var = m_dir.file("var");
        const std::string out = m_dir.file("stdout.txt");
        const std::string err = m_dir.file("stderr.txt");
        const std::string in = Work("stdin.txt");

        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            // Inside the child, setup failures exit with 124 (files or directory), 125 (namespace)
            // or 126 (exec). Finish flags these as a harness failure and not as an updater result.
            int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (m_closed_output) {
                // A pipe nobody reads: every write to it fails with EPIPE.
                int ends[2];
                if (::pipe(ends) != 0) ::_exit(124);
                ::close(ends[0]);
                out_fd = ends[1];
            }
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in_fd = mode == Input::kText      ? ::open(in.c_str(), O_RDONLY)
                              : mode == Input::kDevNull ? ::open("/dev/null", O_RDONLY)
                                                        : -1;
            if (out_fd < 0 || err_fd < 0 || (mode != Input::kClosed && in_fd < 0)) ::_exit(124);
            if (::chdir(work.c_str()) != 0) ::_exit(124);
            ::umask(m_umask);
            // The namespace is entered after chdir and before exec, so only updater and its
            // children see the bound /var.
            if (!EnterPrivateVar(var)) ::_exit(125);
            // With Input::kClosed, descriptor 0 is closed, so every read updater makes from
            // standard input fails.
            if (mode == Input::kClosed)
                ::close(STDIN_FILENO);
            else
                ::dup2(in_fd, STDIN_FILENO);
            ::dup2(out_fd, STDOUT_FILENO);
            ::dup2(err_fd, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(126);
        }
        return pid;
    }

    Result Finish(pid_t pid) {
        Result result;
        // Both outputs are read back from files only after the process has ended, so they are
        // complete.
        const int status = WaitWithTimeout(pid, m_time_limit);
        if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (status != -1 && WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
        result.out = ReadFile(m_dir.file("stdout.txt"));
        result.err = ReadFile(m_dir.file("stderr.txt"));
        EXPECT_TRUE(result.status < 124 || result.status > 126 || result.status == 255)
            << "the test could not start updater: " << result.status;
        return result;
    }

    // Waits until the stand-in has made the file work/name.
    bool AwaitFile(const std::string& name) {
        // Polls every 10 ms up to m_time_limit. It returns false on timeout so the caller can
        // ASSERT on it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_time_limit);
        while (!FileExists(Work(name))) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Set once by SetUpTestSuite and read by every SetUp.
    static bool s_namespace_ok;
    static std::string s_reason;
    TempDir m_dir;
    mode_t m_umask = 022;          // the umask updater runs with
    int m_time_limit = 60;         // seconds a run may take (qemu-user is slow)
    bool m_closed_output = false;  // standard output is a pipe nobody reads
};

bool UpdaterBinary::s_namespace_ok = false;
std::string UpdaterBinary::s_reason;

// The calls.txt line of the discovery run, which comes before every flash call.
const char kListall[] = "argv: <-listall>\n";

// --- status 255 ---------------------------------------------------------

TEST_F(UpdaterBinary, NoArgumentsPrintsTheUsageAndEndsWith255) {
    const Result r = Run({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Calls(), "");
}

// Options with either prefix are rejected when their value is missing, before any listing is made.
TEST_F(UpdaterBinary, ValueOptionAsLastArgumentEndsWith255BeforeDiscovery) {
    for (const char* option : {"/t", "/d", "/b", "-t", "-d"}) {
        const Result r = Run({"/c", option});
        EXPECT_EQ(r.status, 255) << option;
        EXPECT_EQ(r.err, kUsage) << option;
    }
    EXPECT_EQ(Calls(), "");
}

// 249 characters are the most accepted. That run ends with 3, because a /d run writes the report
// and flashes nothing, and the report file exists.
TEST_F(UpdaterBinary, XmlNameOf250CharactersEndsWith255And249IsAccepted) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    const Result r = Run({"/c", "/d", std::string(250, 'x')});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(Calls(), "");
    const std::string name(249, 'x');
    EXPECT_EQ(Run({"/c", "/d", name}).status, 3);
    EXPECT_TRUE(FileExists(Work(name)));
}

// --- status 0 -------------------------------------------------------------

TEST_F(UpdaterBinary, WithoutConfigOptionNothingIsHandledAndTheStatusIs0) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // Without /c the controllers are still listed, but no report is written and nothing is
    // printed.
    const Result r = Run({"/d", "out.xml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Calls(), kListall);
    EXPECT_FALSE(FileExists(Work("out.xml")));
}

// Only a missing firmware.cfg means "nothing to do". One that cannot be read
// (reading a named pipe would wait for a writer, /dev/zero would never end; a
// symbolic link loop fails stat) is an error that names it and the reason.
TEST_F(UpdaterBinary, ConfigFileThatCannotBeReadIsAnErrorThatSaysWhy) {
    Listing({{0, "Q520", "15.02.00.11"}});
    // A shorter limit makes a run that hangs on the pipe or on /dev/zero fail sooner.
    m_time_limit = 30;
    const std::string cfg = Work("firmware.cfg");
    const struct {
        const char* kind;
        std::function<int()> make;
        const char* reason;
    } kinds[] = {
        {"named pipe", [&] { return ::mkfifo(cfg.c_str(), 0644); }, "not a regular file"},
        {"/dev/zero", [&] { return ::symlink("/dev/zero", cfg.c_str()); }, "not a regular file"},
        {"directory", [&] { return ::mkdir(cfg.c_str(), 0755); }, "not a regular file"},
        {"symbolic link loop", [&] { return ::symlink("firmware.cfg", cfg.c_str()); },
         "Too many levels of symbolic links"},
    };
    // Before each kind, unlink removes a pipe or link and rmdir removes a directory. Whichever
    // does not apply simply fails.
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        ::unlink(cfg.c_str());
        ::rmdir(cfg.c_str());
        ASSERT_EQ(k.make(), 0);
        // Status 7 and the reason on standard error, with only the listing made beforehand.
        const Result r = Run({"/c", "/s"});
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.err, std::string("updater: cannot read firmware.cfg: ") + k.reason +
                             "; nothing is updated\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Calls(), kListall) << "nothing flashed";
        ::unlink(Work("calls.txt").c_str());
    }
}

// The first run has no firmware.cfg at all. The second has only a line for a board that is not
// listed. Both still make one listing each.
TEST_F(UpdaterBinary, MissingConfigFileOrNoEntryGives0) {
    Listing({{0, "Q520", "15.02.00.11"}});
    EXPECT_EQ(Run({"/c"}).status, 0);
    Config("# only a comment\nQ522,1,fw.bin\n");
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Calls(), std::string(kListall) + kListall);
}

// --- status 1 -------------------------------------------------------------

TEST_F(UpdaterBinary, SilentUpdateSucceedsWith1) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520, 15.02.00.12, fw.bin\n");
    Put("flash.txt", kFlashOk);
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("\nNOTE: this takes some seconds\n") + kSuccess);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <00> <-f> <fw.bin>\n");
    EXPECT_EQ(Log(), std::string("Update from 15.02.00.11 to 15.02.00.12\n") + kSuccess);
}

// The image's own version (header bytes 0x14..0x17) must be the one its
// firmware.cfg line names: otherwise the log would name a version that was not
// installed, and every later run would flash again. Checked before anything is
// flashed; the log says both versions.
TEST_F(UpdaterBinary, AnImageHoldingAnotherVersionThanItsLineIsNotFlashed) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Put("flash.txt", kFlashOk);
    // The four header bytes are written in the order that the expected message reads them: 0x17
    // gives 15, 0x16 gives 02, then 0x15 and 0x14 give 00 and 00.
    std::string header(0x40, '\0');
    header[0x14] = 0, header[0x15] = 0, header[0x16] = 2, header[0x17] = 15;  // 15.02.00.00
    Put("fw.bin", header);

    Config("Q520, 15.02.00.12, fw.bin\n");
    Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    const std::string refused =
        "Firmware image fw.bin holds version 15.02.00.00, but firmware.cfg names 15.02.00.12 for "
        "Q520; controller 00 not updated\n";
    EXPECT_EQ(r.out, "\n" + refused);
    EXPECT_EQ(Calls(), kListall) << "nothing flashed";
    EXPECT_EQ(Log(), refused + "Firmware upgrade failed\n");

    ::unlink(Work("calls.txt").c_str());
    // Once the line names the image's own version, the same image is flashed and the run ends with
    // 1.
    Config("Q520, 15.02.00.00, fw.bin\n");
    r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <00> <-f> <fw.bin>\n");
}

TEST_F(UpdaterBinary, OperatorIsAskedAndYesFlashes) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // Without /s the question goes to standard error, and "yes" lets the flash go ahead.
    const Result r = Run({"/c"}, "yes\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kQuestion);
    EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <00> <-f> <fw.bin>\n");
}

// --- status 2 -------------------------------------------------------------

TEST_F(UpdaterBinary, EqualVersionsAreNotFlashedAndGive2) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.11,fw.bin\n");
    // With equal versions only the listing runs. The status is 2 and the log records why.
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\nNo devices updated.\n");
    EXPECT_EQ(Calls(), kListall);
    EXPECT_EQ(Log(), "No Devices updated. Firmware versions are matching\n\n");
}

TEST_F(UpdaterBinary, ForceFlashesEqualVersions) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.11,fw.bin\n");
    // /f flashes even though the versions are equal.
    EXPECT_EQ(Run({"/c", "/s", "/f"}).status, 1);
    EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <00> <-f> <fw.bin>\n");
}

// --- status 3 -------------------------------------------------------------

TEST_F(UpdaterBinary, NoSupportedControllerGives3) {
    // X900 is no RampartLst member, so its firmware.cfg line does not lead to a flash.
    Listing({{0, "X900", "15.02.00.11"}});
    Config("X900,1,fw.bin\n");
    EXPECT_EQ(Run({"/c", "/s"}).status, 3);
    EXPECT_EQ(Calls(), kListall);
}

TEST_F(UpdaterBinary, MissingSasburnGives3) {
    ASSERT_EQ(::unlink(Work("sasburn").c_str()), 0);
    // Here the listing itself cannot start. The reason appears on standard error and the run ends
    // with 3.
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "process open failed\n");
    EXPECT_EQ(r.err, "updater: cannot start ./sasburn: No such file or directory\n");
}

TEST_F(UpdaterBinary, DiscoveryXmlIsWrittenPerConfiguredControllerAndNothingIsFlashed) {
    Listing({{0, "Q520", "15.02.00.11"}, {1, "Q521", "01.00.00.00"}, {2, "Q522", "02.00.00.00"}});
    Config("Q520,15.02.00.12,fw.bin\nQ522,1,fw.bin\n");
    // The report has one document per listed controller that firmware.cfg names (Q520 and Q522,
    // not Q521), with the listed version rather than the configured one. Even with /c nothing is
    // flashed.
    const Result r = Run({"/c", "/s", "/d", "out.xml"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Calls(), kListall);
    EXPECT_EQ(ReadFile(Work("out.xml")),
              updater_test::discovery_document("Q520", "15.02.00.11") +
                  updater_test::discovery_document("Q522", "02.00.00.00"));
    EXPECT_EQ(Log(), "");  // a discovery run names no log file
}

// --- status 4 -------------------------------------------------------------

TEST_F(UpdaterBinary, ConsoleInputFailureEndsWith4AndFlashesNothingAfterIt) {
    Listing({{0, "Q520", "15.02.00.11"}, {1, "Q521", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\nQ521,15.02.00.12,fw.bin\n");
    struct Case {
        Input mode;
        std::string input;
    };
    // Each case leaves the first question without a usable answer: no input, an empty file, an
    // unknown word followed by end of input, or a line of 300 characters. In "no\nyes" the second
    // answer lacks its line feed. Every case ends with 4, and nothing is flashed.
    for (const Case& c :
         {Case{Input::kClosed, ""}, Case{Input::kDevNull, ""}, Case{Input::kText, ""},
          Case{Input::kText, "maybe\n"}, Case{Input::kText, "no\nyes"},
          Case{Input::kText, std::string(300, 'y')}}) {
        ::unlink(Work("calls.txt").c_str());
        const Result r = Run({"/c"}, c.input, c.mode);
        EXPECT_EQ(r.status, 4) << c.input;
        const std::string tail = "updater: console input failure\n";
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
        EXPECT_EQ(Calls(), kListall) << c.input;
    }
    EXPECT_EQ(Log(), "");
}

// --- status 5 -------------------------------------------------------------

TEST_F(UpdaterBinary, AnswerNoGives5AndTheNextControllerIsStillAsked) {
    Listing({{0, "Q520", "15.02.00.11"}, {1, "Q521", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\nQ521,15.02.00.12,fw.bin\n");
    // "no" skips controller 00 and "yes" flashes 01. One update outranks one decline, so the
    // status is 1.
    Result r = Run({"/c"}, "no\nyes\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(kQuestion) + kQuestion);
    EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <01> <-f> <fw.bin>\n");
    ::unlink(Work("calls.txt").c_str());
    // "n" declines the second controller, and the status stays 1 from the first update.
    r = Run({"/c"}, "yes\nn\n");
    EXPECT_EQ(r.status, 1);  // the update of the first is not hidden by the second
    EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <00> <-f> <fw.bin>\n");
}

TEST_F(UpdaterBinary, AllAnswersLikeNoForThisControllerOnly) {
    Listing({{0, "Q520", "15.02.00.11"}, {1, "Q521", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\nQ521,15.02.00.12,fw.bin\n");
    // "all" declines only controller 00. With "no" for 01 nothing is flashed, and the status is 5.
    const Result r = Run({"/c"}, "all\nno\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, std::string(kQuestion) + kQuestion);
    EXPECT_EQ(Calls(), kListall);
}

TEST_F(UpdaterBinary, QuitEndsTheControllerLoopWith5) {
    Listing({{0, "Q520", "15.02.00.11"}, {1, "Q521", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\nQ521,15.02.00.12,fw.bin\n");
    // After "quit" no second question is asked, and no log file is written.
    const Result r = Run({"/c"}, "quit\nyes\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, kQuestion);  // the second controller is not asked
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(Calls(), kListall);
    EXPECT_EQ(Log(), "");
}

TEST_F(UpdaterBinary, HelpAtTheQuestionIsShownAndAskedAgain) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // "?" prints the help and asks again. An unknown word prints "Unrecognized input." and asks
    // again. "q" quits with 5.
    const Result r = Run({"/c"}, "?\nwhat\nq\n");
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, std::string(kQuestion) +
                         "   yes   Update this device\n"
                         "   no    Do not update this device (default)\n"
                         "   quit  Do not update any renmaining devices\n"
                         "   help  This text\n" +
                         kQuestion + "Unrecognized input.\n" + kQuestion);
}

// --- status 7 -------------------------------------------------------------

TEST_F(UpdaterBinary, ErrorLineGives7) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // With an ERROR line and exit status 1, the line is echoed after "match: " to standard output
    // and to the log. "Firmware upgrade failed" follows it in the log.
    Put("flash.txt",
        "\n\tExecuting Operation: Flash Firmware Image\n\n"
        "\t\tERROR: Firmware Image Validation Failed!\n\n"
        "\tDue to error remaining commands will not be executed.\n"
        "\tUnable to Process Commands.\n\tExiting sasburn.\n\n");
    Put("flash.rc", "1\n");
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out,
              "\nNOTE: this takes some seconds\n"
              "match: \t\tERROR: Firmware Image Validation Failed!\n");
    EXPECT_EQ(Log(),
              "Update from 15.02.00.11 to 15.02.00.12\n"
              "match: \t\tERROR: Firmware Image Validation Failed!\n"
              "Firmware upgrade failed\n");
}

// An image with several NVDATA images and revisions: the entries passed over
// on the way to a successful flash are reported as "ERROR" lines.
const char kFlashPassingOver[] =
    "\n\tExecuting Operation: Flash Firmware Image\n\n"
    "\t\tFirmware Image has a Valid Checksum.\n\n"
    "\t\tERROR: Firmware image does not support Target \n\t\tAdapter Chip Revision (1) \n\n"
    "\t\tFirmware Image compatible with Controller.\n\n"
    "\t\tERROR: NVDATA Image does not match Controller Device ID! \n"
    "\t\t       Device ID - NVDATA:0x72 Controller:0x80 \n\n"
    "\t\tChecking Next NVDATA image\n\n"
    "\t\tValid NVDATA Image found.\n\n"
    "\t\tFirmware Flash Successful!\n\n"
    "\tFinished Processing Commands Successfully.\n\tExiting sasburn.\n\n";
// Without /l only the first ERROR line before the success line is echoed.
const char kFirstPassedOver[] = "match: \t\tERROR: Firmware image does not support Target \n";

TEST_F(UpdaterBinary, SuccessfulFlashWithPassedOverEntriesIsASuccess) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    Put("flash.txt", kFlashPassingOver);
    Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              std::string("\nNOTE: this takes some seconds\n") + kFirstPassedOver + kSuccess);
    EXPECT_EQ(Log(), std::string("Update from 15.02.00.11 to 15.02.00.12\n") + kFirstPassedOver +
                         kSuccess);

    // With /l every line is echoed, so the second passed-over entry shows up too.
    r = Run({"/c", "/s", "/l"});  // every line echoed, both passed-over entries shown
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("match: \t\tERROR: NVDATA Image does not match"), std::string::npos);
    EXPECT_NE(r.out.find(kSuccess), std::string::npos);
}

TEST_F(UpdaterBinary, ErrorLinesWithoutTheSuccessLineOrANonZeroExitStillFail) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // Three failing variants of the passing-over output: no success line, an ERROR line after the
    // success line, and exit status 1 with otherwise good output.
    std::string no_success = kFlashPassingOver;
    no_success.erase(no_success.find("\t\tFirmware Flash Successful!\n"),
                     std::strlen("\t\tFirmware Flash Successful!\n"));
    Put("flash.txt", no_success);
    Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, std::string("\nNOTE: this takes some seconds\n") + kFirstPassedOver);

    // An "ERROR" after the success line is no entry passed over on the way.
    std::string error_after = kFlashPassingOver;
    error_after.insert(error_after.find("\tFinished"), "\t\tERROR: Image Upload Failed.\n");
    Put("flash.txt", error_after);
    r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);

    Put("flash.txt", kFlashPassingOver);
    Put("flash.rc", "1\n");
    r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, std::string("\nNOTE: this takes some seconds\n") + kFirstPassedOver +
                         "./sasburn ended with exit status 1\n");
    EXPECT_NE(Log().find("./sasburn ended with exit status 1\nFirmware upgrade failed\n"),
              std::string::npos);
}

// Mended fault 1: a failure without an "ERROR" line is still a failure.
TEST_F(UpdaterBinary, NonZeroExitWithoutErrorLineGives7) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // The output holds no ERROR line, so the exit status alone decides the failure.
    Put("flash.txt", "\t\tNVDATA Vendor/Product match FAILED.\n\tUnable to Process Commands.\n");
    Put("flash.rc", "1\n");
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "\nNOTE: this takes some seconds\n./sasburn ended with exit status 1\n");
    EXPECT_EQ(r.out.find("Successfully updated."), std::string::npos);
    EXPECT_EQ(Log(),
              "Update from 15.02.00.11 to 15.02.00.12\n"
              "./sasburn ended with exit status 1\n"
              "Firmware upgrade failed\n");
}

TEST_F(UpdaterBinary, SasburnKilledBySignalGives7) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    Put("flash.sh", "kill -9 $$\n");
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.out.find("./sasburn was ended by signal 9\n"), std::string::npos);
}

TEST_F(UpdaterBinary, SasburnMissingAtTheFlashGives7NotSuccess) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    Put("listing.sh", "rm -f ./sasburn\n");  // gone once the listing is printed
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "\nNOTE: this takes some seconds\nprocess open failed\nNULL file handle!!!\n");
    EXPECT_EQ(r.err, "updater: cannot start ./sasburn: No such file or directory\n");
    EXPECT_EQ(Log(), "Update from 15.02.00.11 to 15.02.00.12\nFirmware upgrade failed\n");
}

// One failure decides the status; otherwise one update does (the power cycle
// it needs must not be hidden); otherwise the last controller handled does.
TEST_F(UpdaterBinary, StatusOfTwoControllersInEitherOrder) {
    // For example, kCurrent then kDeclined gives 5, and kDeclined then kCurrent gives 2, because
    // the controller handled last decides.
    enum Outcome { kFails, kUpdated, kCurrent, kDeclined };
    struct Case {
        Outcome first;
        Outcome second;
        int status;
    };
    const Case cases[] = {
        {kFails, kCurrent, 7},    {kCurrent, kFails, 7},    {kFails, kUpdated, 7},
        {kUpdated, kFails, 7},    {kFails, kDeclined, 7},   {kUpdated, kCurrent, 1},
        {kCurrent, kUpdated, 1},  {kUpdated, kDeclined, 1}, {kDeclined, kUpdated, 1},
        {kCurrent, kDeclined, 5}, {kDeclined, kCurrent, 2},
    };
    Listing({{0, "Q520", "15.02.00.11"}, {1, "Q521", "15.02.00.11"}});
    for (const Case& c : cases) {
        std::string config;
        std::string answers;
        int number = 0;
        for (const Outcome outcome : {c.first, c.second}) {
            const std::string flash = "flash_0" + std::to_string(number) + ".txt";
            config += std::string(number == 0 ? "Q520" : "Q521") + "," +
                      (outcome == kCurrent ? "15.02.00.11" : "15.02.00.12") + ",fw.bin\n";
            answers += outcome == kDeclined ? "no\n" : "yes\n";
            // kFails output has an ERROR line and no success line.
            Put(flash, outcome == kFails ? "\t\tERROR: Failed to Download Image!\n" : kFlashOk);
            ++number;
        }
        Config(config);
        const Result r = Run({"/c"}, answers);
        EXPECT_EQ(r.status, c.status) << "outcomes " << c.first << " then " << c.second;
    }
}

// --- status 8 -------------------------------------------------------------

TEST_F(UpdaterBinary, UnopenableXmlFileGives8) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // The report's directory does not exist. The run ends with 8, but only after the listing.
    const Result r = Run({"/c", "/d", "no/such/dir/out.xml"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(Calls(), kListall);
}

// --- signals ---------------------------------------------------------------

// The flash lingers; the signal arrives while it runs.
const char kLingeringFlash[] =
    "touch flashing\n"
    "sleep 3\n"
    "printf '\\t\\tFirmware Flash Successful!\\n\\n'\n"
    "echo done > finished.txt\n";

TEST_F(UpdaterBinary, SignalDuringAFlashLetsItFinishAndStartsNoFurtherController) {
    struct Case {
        int sig;
        bool to_group;  // as the terminal's Ctrl-C: sasburn receives it too
    };
    Listing({{0, "Q520", "15.02.00.11"}, {1, "Q521", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\nQ521,15.02.00.12,fw.bin\n");
    Put("flash.sh", kLingeringFlash);
    for (const Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, true}}) {
        // Clears the markers, calls and log that the previous case left behind.
        for (const char* name : {"calls.txt", "flashing", "finished.txt"})
            ::unlink(Work(name).c_str());
        ::unlink(m_dir.file("var/qxc/Component.log").c_str());
        const pid_t pid = Start({"/c", "/s"});
        // Waiting for the "flashing" marker makes the signal arrive during the flash, not before
        // it.
        ASSERT_TRUE(AwaitFile("flashing"));
        ASSERT_EQ(::kill(c.to_group ? -pid : pid, c.sig), 0);
        const Result r = Finish(pid);
        const std::string interrupted = "Run interrupted by signal " + std::to_string(c.sig) +
                                        " (" +
                                        (c.sig == SIGTERM  ? "SIGTERM"
                                         : c.sig == SIGHUP ? "SIGHUP"
                                                           : "SIGINT") +
                                        "); no further controller is updated.\n";
        // The flash finishes and is reported, the interruption line follows, and controller 01 is
        // never started.
        EXPECT_EQ(r.status, 7) << c.sig;
        EXPECT_EQ(ReadFile(Work("finished.txt")), "done\n") << c.sig;
        EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <00> <-f> <fw.bin>\n") << c.sig;
        EXPECT_EQ(r.out, std::string("\nNOTE: this takes some seconds\n") + kSuccess + interrupted)
            << c.sig;
        EXPECT_EQ(Log(),
                  std::string("Update from 15.02.00.11 to 15.02.00.12\n") + kSuccess + interrupted)
            << c.sig;
    }
}

TEST_F(UpdaterBinary, SignalDuringDiscoveryStartsNoController) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // The listing prints its rows and then lingers, so the signal arrives while discovery is still
    // running.
    Put("listing.sh", "touch listing\nsleep 2\necho done > finished.txt\n");
    const pid_t pid = Start({"/c", "/s"});
    ASSERT_TRUE(AwaitFile("listing"));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const Result r = Finish(pid);
    // The listing still runs to its end, but no controller is started. Only the interruption line
    // appears on standard output and in the log.
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(ReadFile(Work("finished.txt")), "done\n");
    EXPECT_EQ(Calls(), kListall);
    const std::string interrupted =
        "Run interrupted by signal 15 (SIGTERM); no further controller is updated.\n";
    EXPECT_EQ(r.out, interrupted);
    EXPECT_EQ(Log(), interrupted);
}

TEST_F(UpdaterBinary, ClosedStandardOutputDoesNotEndTheRun) {
    Listing({{0, "Q520", "15.02.00.11"}, {1, "Q521", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\nQ521,15.02.00.12,fw.bin\n");
    Put("flash.txt", kFlashOk);
    // Every write to standard output fails, yet both controllers are flashed and the log records
    // both updates.
    m_closed_output = true;
    EXPECT_EQ(Run({"/c", "/s"}).status, 1);
    EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <00> <-f> <fw.bin>\n" +
                           "argv: <-c> <01> <-f> <fw.bin>\n");
    EXPECT_NE(Log().find(std::string("Update from 15.02.00.11 to 15.02.00.12\n") + kSuccess +
                         "Update from"),
              std::string::npos);
}

// --- "/l" -------------------------------------------------------------------

TEST_F(UpdaterBinary, LogOptionEchoesAndLogsTheWholeFlashOutput) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // With /l every line is echoed after "Got: " and logged after a space. An ERROR line also gets
    // a "match: " line, which is all the log keeps of it.
    Put("flash.txt", "\tstep one\n\t\tERROR: Failed to Download Image!\n\tafter\n");
    const Result r = Run({"/c", "/s", "/l"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out,
              "\nNOTE: this takes some seconds\n"
              "Got: \tstep one\n"
              "Got: \t\tERROR: Failed to Download Image!\n"
              "match: \t\tERROR: Failed to Download Image!\n"
              "Got: \tafter\n");
    EXPECT_EQ(Log(),
              "Update from 15.02.00.11 to 15.02.00.12\n"
              " \tstep one\n"
              "match: \t\tERROR: Failed to Download Image!\n"
              " \tafter\n"
              "Firmware upgrade failed\n");
}

TEST_F(UpdaterBinary, LogOptionOnASuccessfulFlash) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    Put("flash.txt", "\t\tFirmware Flash Successful!\n");
    const Result r = Run({"/c", "/s", "/l"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("\nNOTE: this takes some seconds\n"
                                 "Got: \t\tFirmware Flash Successful!\n") +
                         kSuccess);
    EXPECT_EQ(Log(), std::string("Update from 15.02.00.11 to 15.02.00.12\n"
                                 " \t\tFirmware Flash Successful!\n") +
                         kSuccess);
}

TEST_F(UpdaterBinary, UnwritableLogDirectoryIsReportedOnce) {
    // Without var/qxc the log cannot be opened. This is reported once on standard output, and the
    // flash still succeeds.
    ASSERT_EQ(::rmdir(m_dir.file("var/qxc").c_str()), 0);
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("\nNOTE: this takes some seconds\n"
                                 "Failed to open log file /var/qxc/Component.log - "
                                 "No such file or directory\n") +
                         kSuccess);
}

TEST_F(UpdaterBinary, LogIsCreatedWithMode0644WhateverTheUmask) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    // With both umasks the log ends up with mode 0644, so its mode does not follow the umask.
    for (const mode_t mask : {0000, 0077}) {
        ::unlink(m_dir.file("var/qxc/Component.log").c_str());
        m_umask = mask;
        EXPECT_EQ(Run({"/c", "/s"}).status, 1);
        struct stat st {};
        ASSERT_EQ(::stat(m_dir.file("var/qxc/Component.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "umask " << mask;
    }
}

TEST_F(UpdaterBinary, LogOnAFullDiskIsReportedOnceAndTheUpdateGoesOn) {
    // Through the link, every write to the log fails with ENOSPC. This is reported once on
    // standard error, and both controllers are still flashed.
    ASSERT_EQ(::symlink("/dev/full", m_dir.file("var/qxc/Component.log").c_str()), 0);
    Listing({{0, "Q520", "15.02.00.11"}, {1, "Q521", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\nQ521,15.02.00.12,fw.bin\n");
    Put("flash.txt", kFlashOk);
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Failed to write log file /var/qxc/Component.log - No space left on device\n");
    EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <00> <-f> <fw.bin>\n" +
                           "argv: <-c> <01> <-f> <fw.bin>\n");
}

TEST_F(UpdaterBinary, DebugLevel2ShowsTheCommandsAsText) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin -force\n");
    // At level 2 both commands are printed before they run, and the log records what the update
    // returned.
    const Result r = Run({"/c", "/s", "/b", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 31), "Executing \"./sasburn -listall\"\n");
    EXPECT_NE(r.out.find("Executing: ./sasburn -c 00 -f fw.bin -force\n"), std::string::npos);
    EXPECT_NE(Log().find("Device update returns 1\n"), std::string::npos);
}

// Mended fault 2: no shell, the image field split into literal words.
TEST_F(UpdaterBinary, ImageFieldIsPassedAsLiteralWordsWithoutAShell) {
    Listing({{0, "Q520", "15.02.00.11"}});
    // The image field is split at spaces into literal argument words. No word is given to a shell,
    // so none of the touch commands runs.
    Config("Q520,15.02.00.12,fw.bin;touch${IFS}pwned $(touch pwned2) `touch pwned3` | *.txt\n");
    EXPECT_EQ(Run({"/c", "/s"}).status, 1);
    EXPECT_EQ(Calls(), std::string(kListall) +
                           "argv: <-c> <00> <-f> <fw.bin;touch${IFS}pwned> <$(touch> <pwned2)> "
                           "<`touch> <pwned3`> <|> <*.txt>\n");
    for (const char* name : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(FileExists(Work(name)));
}

// Mended fault 3: the output is read to its end and the child waited for.
TEST_F(UpdaterBinary, FlashRunsToItsEndAfterTheStopPoint) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    Put("flash.txt", "\t\tERROR: first\n");
    // Far more than a pipe holds after the error line, then a marker.
    Put("flash.sh",
        "i=0; while [ $i -lt 4000 ]; do echo \"after $i ERROR\"; i=$((i+1)); done\n"
        "sleep 0.2; echo done > finished.txt\n");
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(ReadFile(Work("finished.txt")), "done\n");
    EXPECT_EQ(r.out, "\nNOTE: this takes some seconds\nmatch: \t\tERROR: first\n");
    EXPECT_EQ(Log(),
              "Update from 15.02.00.11 to 15.02.00.12\nmatch: \t\tERROR: first\n"
              "Firmware upgrade failed\n");
}

TEST_F(UpdaterBinary, DiscoveryWaitsForTheListingToEnd) {
    std::vector<Row> rows;
    // The listing has one ERROR line and then thousands of X900 rows. updater must read all of
    // them before it goes on. Q520's versions are equal, so the status is 2.
    Put("listing.txt", "\t00    Q520               15.02.00.11\n\tERROR: x\n");
    Put("listing.sh",
        "i=0; while [ $i -lt 4000 ]; do echo \"\t0$i X900 1\"; i=$((i+1)); done\n"
        "echo done > finished.txt\n");
    Config("Q520,15.02.00.11,fw.bin\nQ521,1,fw.bin\n");
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(ReadFile(Work("finished.txt")), "done\n");
    EXPECT_EQ(r.out, "match: \tERROR: x\n\nNo devices updated.\n");
}

// Mended fault 4: the controller number in the form "-c" reads.
TEST_F(UpdaterBinary, ControllerNumbersArePassedInHexadecimal) {
    std::vector<Row> rows;
    // Controller numbers go out as two uppercase hexadecimal digits: 5 becomes "05", 10 "0A" and
    // 12 "0C". The calls follow the listing's order, not the order of firmware.cfg.
    for (int i = 0; i < 10; ++i) rows.push_back({i, i == 5 ? "Q522" : "X900", "15.02.00.11"});
    rows.push_back({10, "Q520", "15.02.00.11"});
    rows.push_back({12, "Q521", "15.02.00.11"});
    Listing(rows);
    Config("Q520,15.02.00.12,fw.bin\nQ521,15.02.00.12,fw.bin\nQ522,15.02.00.12,fw.bin\n");
    EXPECT_EQ(Run({"/c", "/s"}).status, 1);
    EXPECT_EQ(Calls(), std::string(kListall) +
                           "argv: <-c> <05> <-f> <fw.bin>\n"
                           "argv: <-c> <0A> <-f> <fw.bin>\n"
                           "argv: <-c> <0C> <-f> <fw.bin>\n");
}

// A controller whose firmware cannot be read: sasburn prints the error in the
// middle of its row and the version dashes on the next line.
const char kUnreadableQ520[] =
    "\t00    Q520               \tERROR: Failed to Upload Image!\n-----------\n";
// The message for a configured controller whose version could not be read.
const char kUnreadableText[] = "Firmware version of controller 00 (Q520) could not be read";

// The first "-\n" ends the ruler under the header, so the unreadable row comes before the given
// rows.
std::string ListingWithUnreadableQ520(const std::vector<Row>& rows) {
    std::string text = updater_test::Listing(rows);
    const std::string::size_type ruler = text.find("-\n") + 2;
    return text.insert(ruler, kUnreadableQ520);
}

// The unreadable Q520 counts as a failure and sets status 7, yet Q510i is still flashed.
TEST_F(UpdaterBinary, UnreadableConfiguredControllerFailsAndTheNextIsStillUpdated) {
    Put("listing.txt", ListingWithUnreadableQ520({{1, "Q510i", "12.00.02.00"}}));
    Config("Q520,15.02.00.12,fw.bin\nQ510i,12.00.03.00,fw.bin\n");
    Put("flash.txt", kFlashOk);
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(Calls(), std::string(kListall) + "argv: <-c> <01> <-f> <fw.bin>\n");
    EXPECT_EQ(r.out, std::string("match: ") +
                         "\t00    Q520               \tERROR: Failed to Upload Image!\n"
                         "\n" +
                         kUnreadableText +
                         "; not updated\n"
                         "\nNOTE: this takes some seconds\n" +
                         kSuccess);
    EXPECT_EQ(Log(), std::string(kUnreadableText) +
                         "; not updated\n"
                         "Firmware upgrade failed\n"
                         "Update from 12.00.02.00 to 12.00.03.00\n" +
                         kSuccess);
}

// An unreadable row for a board that firmware.cfg does not name changes nothing. Q510i is still
// updated (1), a table without it handles nothing (0), and a table in limited mode finds nothing
// (3).
TEST_F(UpdaterBinary, UnreadableControllerOutsideTheConfigurationChangesNothing) {
    struct Case {
        std::string listing;
        int status;
    };
    const Case cases[] = {
        {ListingWithUnreadableQ520({{1, "Q510i", "12.00.02.00"}}), 1},
        {ListingWithUnreadableQ520({}), 0},
        // No supported board at all (limited mode): still nothing found.
        {"\tNo QX RAID Adapters found! Limited Command Set Available!\n"
         "\tERROR: Failed to Upload Image!\n-----------\n",
         3},
    };
    Config("Q510i,12.00.03.00,fw.bin\n");
    Put("flash.txt", kFlashOk);
    for (const Case& c : cases) {
        Put("listing.txt", c.listing);
        EXPECT_EQ(Run({"/c", "/s"}).status, c.status) << c.listing;
    }
}

TEST_F(UpdaterBinary, UnreadableConfiguredControllerIsNotReportedAndTheReportRunFails) {
    Put("listing.txt", ListingWithUnreadableQ520({{1, "Q510i", "12.00.02.00"}}));
    Config("Q520,15.02.00.12,fw.bin\nQ510i,12.00.03.00,fw.bin\n");
    // The unreadable Q520 is left out of the report and fails the run with 7. Q510i is still
    // reported.
    const Result r = Run({"/c", "/d", "out.xml"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.out.find(std::string(kUnreadableText) + "; not reported\n"), std::string::npos);
    EXPECT_EQ(ReadFile(Work("out.xml")), updater_test::discovery_document("Q510i", "12.00.02.00"));
    EXPECT_EQ(Calls(), kListall);
}

// Every listed controller is handled, the eleventh and twelfth too.
TEST_F(UpdaterBinary, TwelveControllersAreAllHandled) {
    std::vector<Row> rows;
    std::string calls = kListall;
    for (int i = 0; i < 12; ++i) {
        rows.push_back({i, "Q520", "15.02.00.11"});
        char call[64];
        // %02X matches the numbering updater uses, so the twelfth controller is "0B" and picks up
        // flash_0B.txt.
        std::snprintf(call, sizeof call, "argv: <-c> <%02X> <-f> <fw.bin>\n", i);
        calls += call;
    }
    Listing(rows);
    Config("Q520,15.02.00.12,fw.bin\n");
    Put("flash.txt", kFlashOk);
    Put("flash_0B.txt", "\t\tERROR: Failed to Download Image!\n");  // the twelfth fails
    const Result r = Run({"/c", "/s"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(Calls(), calls);
    std::string::size_type at = 0;
    int updated = 0;
    while ((at = r.out.find("Successfully updated.", at)) != std::string::npos) ++updated, ++at;
    // The eleven good flashes each print the success text, and the twelfth fails, which makes the
    // status 7.
    EXPECT_EQ(updated, 11);
}

// A named pipe as the report held the run in open() for ever, deaf to signals.
TEST_F(UpdaterBinary, ReportPathThatIsANamedPipeGives8AtOnce) {
    Listing({{0, "Q520", "15.02.00.11"}});
    Config("Q520,15.02.00.12,fw.bin\n");
    const std::string fifo = Work("report.fifo");
    // Opening a named pipe for writing would wait for a reader. The run must refuse it and end at
    // once with 8.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Result r = Run({"/c", "/d", fifo});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "updater: " + fifo + " is not a regular file; no report is written\n");
    EXPECT_EQ(Calls(), kListall);
}

// Runs a command through the shell; its standard output, or nullopt when it
// did not end with status 0.
std::optional<std::string> Capture(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, got);
    // pclose returns the shell's wait status. Anything other than a normal exit with 0 counts as
    // failure.
    const int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// A board name can hold any bytes; the report stays well-formed UTF-8 XML.
TEST_F(UpdaterBinary, DiscoveryXmlIsWellFormedWhateverBytesTheListingHolds) {
    if (!Capture("command -v xmllint"))
        GTEST_SKIP() << "xmllint (Debian package libxml2-utils) is needed to parse the report";
    // The explicit length keeps all 16 bytes of the literal in the board name.
    const std::string board = std::string("Q520\x01\x1b[7m\xff\xfe\xC3\xA9\x7f<&", 16);
    Put("listing.txt", "\t00    " + board + "   15.02\x02.00.11\xC0\n");
    Config(board + ",1,fw.bin\n");
    EXPECT_EQ(Run({"/c", "/d", "out.xml"}).status, 3);
    const std::string xml = Work("out.xml");
    // xmllint --noout succeeds only if the report parses as XML.
    EXPECT_TRUE(Capture("xmllint --noout '" + xml + "' 2>&1")) << ReadFile(xml);
    const std::string R = "\xEF\xBF\xBD";
    // Each of the control bytes and the bytes that are not valid UTF-8 in the board comes back as
    // R, while "[7m" and the two-byte sequence stay. "<&" comes back as text, so it was escaped in
    // the file.
    EXPECT_EQ(Capture("xmllint --xpath 'string(//Ctlr/@value)' '" + xml + "'"),
              "Q520" + R + R + "[7m" + R + R + "\xC3\xA9" + R + "<&\n");
    EXPECT_EQ(Capture("xmllint --xpath 'string(//fw_version/@value)' '" + xml + "'"),
              "15.02" + R + ".00.11" + R + "\n");
}

// Mended fault 5: values in the discovery XML are escaped.
TEST_F(UpdaterBinary, DiscoveryXmlValuesAreEscaped) {
    // The name and the version hold XML special characters, and firmware.cfg names the same board
    // so that it is reported.
    Put("listing.txt", "\t00    Q520<x>&\"'          15.02&<00>\n");
    Config("Q520<x>&\"',1,fw.bin\n");
    EXPECT_EQ(Run({"/c", "/d", "out.xml"}).status, 3);
    // Each of the five special characters is written as its entity.
    EXPECT_EQ(
        ReadFile(Work("out.xml")),
        updater_test::discovery_document("Q520&lt;x&gt;&amp;&quot;&apos;", "15.02&amp;&lt;00&gt;"));
}

}  // namespace
}  // namespace updater_test
