// The update run of one controller, its child process and its judgement.
#include "device_update.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "subprocess.h"
#include "test_support.h"
#include "updater.h"

namespace updater_test {
namespace {

using updater::searchfile;

// A controller number as the table shows it, and the text expected for sasburn's -c argument.
struct NumberCase {
    const char* table;
    const char* for_c;
};

// Names a failing case by both strings, e.g. "10" -> "0A".
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.table << "\" -> \"" << c.for_c << '"';
}

class ControllerNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ControllerNumber, IsPassedInTheFormDashCReads) {
    // Decimal numbers become upper-case hexadecimal padded to two digits: "10" gives "0A" and
    // "300" gives "12C" (256 + 32 + 12). Empty, non-decimal or negative text and "4294967295" pass
    // through unchanged.
    EXPECT_EQ(updater::controller_number_for_c(GetParam().table), GetParam().for_c);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerNumber,
                         ::testing::Values(NumberCase{"00", "00"}, NumberCase{"05", "05"},
                                           NumberCase{"09", "09"}, NumberCase{"10", "0A"},
                                           NumberCase{"15", "0F"}, NumberCase{"16", "10"},
                                           NumberCase{"99", "63"}, NumberCase{"100", "64"},
                                           NumberCase{"255", "FF"}, NumberCase{"300", "12C"},
                                           NumberCase{"4294967295", "4294967295"},
                                           NumberCase{"", ""}, NumberCase{"1x", "1x"},
                                           NumberCase{"-1", "-1"}, NumberCase{"0A", "0A"}));

TEST(SplitWords, BlanksAndTabsSeparateAndNothingElseIsInterpreted) {
    // Only blanks and tabs separate words. Quotes, $(), ; and * stay literal, and a trailing
    // carriage return stays in the last word.
    EXPECT_EQ(updater::split_words("fw.bin"), (std::vector<std::string>{"fw.bin"}));
    EXPECT_EQ(updater::split_words(""), (std::vector<std::string>{}));
    EXPECT_EQ(updater::split_words(" \t "), (std::vector<std::string>{}));
    EXPECT_EQ(updater::split_words("a  b\tc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(updater::split_words("x;y $(z) 'q' *.bin\r"),
              (std::vector<std::string>{"x;y", "$(z)", "'q'", "*.bin\r"}));
}

TEST_F(WrapperTest, SearchfileWithoutLoggingStopsAtTheLineAfterTheFirstMatch) {
    // Without logging the search stops at the line after the first match, so the second ERROR line
    // is never shown; the match line goes to both output and log.
    NameLog();
    FilePtr f = StreamOf("a\n\tERROR: one\nb\nERROR: two\n");
    EXPECT_TRUE(searchfile(f.get(), "ERROR", false));
    EXPECT_EQ(Out(), "match: \tERROR: one\n");
    EXPECT_EQ(Log(), "match: \tERROR: one\n");
}

TEST_F(WrapperTest, SearchfileWithLoggingEchoesAndLogsEveryLine) {
    // With logging each line read is echoed as "Got: " on output and logged after a blank; a match
    // is also reported as "match: ".
    NameLog();
    FilePtr f = StreamOf("a\n\tERROR: one\nb\n");
    EXPECT_TRUE(searchfile(f.get(), "ERROR", true));
    EXPECT_EQ(Out(), "Got: a\nGot: \tERROR: one\nmatch: \tERROR: one\nGot: b\n");
    EXPECT_EQ(Log(), " a\nmatch: \tERROR: one\n b\n");
}

TEST_F(WrapperTest, SearchfileIsCaseSensitiveAndCountsLinesAtDebugLevel2) {
    // At debug level 2 the search reports its logging flag and the line count. Neither "error" nor
    // "ErRoR" matches, since the match is case-sensitive.
    updater::debug = 2;
    FilePtr f = StreamOf("error\nErRoR\n");
    EXPECT_FALSE(searchfile(f.get(), "ERROR", false));
    EXPECT_EQ(Out(), "searchfile log: 0\n\nlines: 2\n");
}

TEST_F(WrapperTest, SearchfileFindsTheSuccessLineAfterTheStopPoint) {
    // The success line is found even after the stop point, whose lines are not shown.
    NameLog();
    FilePtr f =
        StreamOf("\tERROR: passed over\nnext\n\tERROR: another\n\t\tFirmware Flash Successful!\n");
    bool success = false;
    EXPECT_TRUE(searchfile(f.get(), "ERROR", false, &success));
    EXPECT_TRUE(success);
    EXPECT_EQ(Out(), "match: \tERROR: passed over\n");  // nothing after the stop point
    // Text after "Successful!" keeps the line from counting as success.
    f = StreamOf("\tERROR: x\n\t\tFirmware Flash Successful! not quite\n");
    success = false;
    searchfile(f.get(), "ERROR", true, &success);
    EXPECT_FALSE(success);
}

TEST_F(WrapperTest, SearchfileWithoutAStream) {
    // A null stream is reported on output and gives false.
    EXPECT_FALSE(searchfile(nullptr, "ERROR", true));
    EXPECT_EQ(Out(), "NULL file handle!!!\n");
}

// flash_HBA_device paths that end before a child is started.
class UpdateRunTest : public WrapperTest {
protected:
    void SetUp() override {
        // Two cards are known, but the configuration names only Q520; card 1 (Q522) therefore has
        // no entry.
        WrapperTest::SetUp();
        updater::gblCardCltn.count = 2;
        updater::gblCardCltn.cardInfo = {{"00", "Q520", "15.02.00.11\n", "", false},
                                         {"01", "Q522", "15.02.00.11\n", "", false}};
        WriteFile(m_dir.file("firmware.cfg"), "Q520,15.02.00.11,fw.bin\n");
        updater::gcf.setFileName(m_dir.file("firmware.cfg"));
        ASSERT_TRUE(updater::gcf.Read());
    }
};

TEST_F(UpdateRunTest, NoEntryGives0AndPrintsOnlyTheEndOfLine) {
    // Return codes seen in these tests: 0 no configuration entry, 5 declined, 2 versions equal, 7
    // failed, 1 updated.
    EXPECT_EQ(updater::flash_HBA_device(1), 0);
    EXPECT_EQ(Out(), "\n");
    EXPECT_EQ(Err(), "");
}

TEST_F(UpdateRunTest, AnythingButYesGives5AndLogsNothing) {
    // Every answer but yes gives 5, and only quit sets bQuit; "all" declines this device alone.
    for (const char* answer : {"no\n", "\n", "all\n", "quit\n"}) {
        m_err.str("");
        // bQuit persists between calls, so it is cleared before each answer.
        updater::bQuit = false;
        SetInput(answer);
        EXPECT_EQ(updater::flash_HBA_device(0), 5) << answer;
        EXPECT_EQ(Err(), "Flash this device? [NO, yes, quit] ");
        EXPECT_EQ(updater::bQuit, std::string(answer) == "quit\n") << answer;
    }
    // A declined run never names a log file, so nothing is written to it.
    EXPECT_EQ(updater::cli.GetLogFile(), "");
    EXPECT_FALSE(FileExists(LogPath()));
}

TEST_F(UpdateRunTest, EqualVersionsAreAskedFirstThenNotFlashed) {
    SetInput("yes\n");
    // The question comes before the version check, so yes is still needed to learn that the
    // versions match.
    EXPECT_EQ(updater::flash_HBA_device(0), 2);
    EXPECT_EQ(Out(), "\nNo devices updated.\n");
    EXPECT_EQ(Log(), "No Devices updated. Firmware versions are matching\n\n");
}

TEST_F(UpdateRunTest, SilentModeDoesNotAsk) {
    updater::bSilent = true;
    EXPECT_EQ(updater::flash_HBA_device(0), 2);
    EXPECT_EQ(Err(), "");
}

TEST_F(UpdateRunTest, DebugLevel2ShowsBothVersions) {
    updater::debug = 2;
    SetInput("no\n");
    EXPECT_EQ(updater::flash_HBA_device(0), 5);
    // The versions keep their line feeds, so "Old FW version" follows a blank line and the line
    // ends after the new version.
    EXPECT_EQ(Out(), "\nOld FW version: 15.02.00.11\tNew FW version: 15.02.00.11\n");
}

TEST_F(UpdateRunTest, ConsoleFailureLeavesTheRun) {
    SetInput("");
    // Console failure is not caught by flash_HBA_device; it propagates to the caller.
    EXPECT_THROW(updater::flash_HBA_device(0), updater::ConsoleInputFailure);
}

// The child process layer.
TEST(ChildProcessTest, ReadsTheOutputAndTheExitStatus) {
    updater::ChildProcess child;
    // start returns 0 on success and otherwise an errno value; the argument vector is run
    // directly, with no shell between.
    ASSERT_EQ(child.start({"/bin/sh", "-c", "echo one; echo two; exit 3"}), 0);
    std::string line;
    ASSERT_TRUE(updater::read_piece(child.output(), line));
    EXPECT_EQ(line, "one\n");
    const updater::ChildExit ended = child.finish();
    EXPECT_TRUE(ended.started);
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 3);
    // After finish the output stream is gone.
    EXPECT_EQ(child.output(), nullptr);
}

TEST(ChildProcessTest, ArgumentsAreNotExpanded) {
    TempDir dir;
    updater::ChildProcess child;
    // Every argument reaches echo literally: no substitution runs, so file x is never created.
    ASSERT_EQ(child.start({"/bin/echo", "$(touch " + dir.file("x") + ")", "*", ";", "|"}), 0);
    std::string line;
    ASSERT_TRUE(updater::read_piece(child.output(), line));
    EXPECT_EQ(line, "$(touch " + dir.file("x") + ") * ; |\n");
    child.finish();
    EXPECT_FALSE(FileExists(dir.file("x")));
}

TEST(ChildProcessTest, MissingProgramIsReportedByItsErrno) {
    TempDir dir;
    updater::ChildProcess child;
    // A program that cannot be run gives ENOENT from start, no output stream, and a finish
    // reporting it never started.
    EXPECT_EQ(child.start({dir.file("none")}), ENOENT);
    EXPECT_EQ(child.output(), nullptr);
    EXPECT_FALSE(child.finish().started);
}

TEST(ChildProcessTest, SignalIsReported) {
    updater::ChildProcess child;
    // Death by a signal is reported with exited false and the signal number in status.
    ASSERT_EQ(child.start({"/bin/sh", "-c", "kill -9 $$"}), 0);
    const updater::ChildExit ended = child.finish();
    EXPECT_TRUE(ended.started);
    EXPECT_FALSE(ended.exited);
    EXPECT_EQ(ended.status, SIGKILL);
}

TEST(ChildProcessTest, FinishReadsEverythingSoTheChildRunsToItsEnd) {
    TempDir dir;
    updater::ChildProcess child;
    // 200 KiB, far more than a pipe holds, then a marker.
    ASSERT_EQ(child.start({"/bin/sh", "-c",
                           "i=0; while [ $i -lt 4000 ]; do "
                           "echo 'filler line of about fifty characters.........'; "
                           "i=$((i+1)); done; echo done > " +
                               dir.file("end")}),
              0);
    // Only one piece is read here. finish must drain the rest, or the child would block on a full
    // pipe and never write the end marker.
    std::string line;
    ASSERT_TRUE(updater::read_piece(child.output(), line));
    const updater::ChildExit ended = child.finish();
    EXPECT_TRUE(ended.exited);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ReadFile(dir.file("end")), "done\n");
}

TEST(ChildProcessTest, DestructorWaitsForTheChild) {
    TempDir dir;
    {
        // The child is never finished explicitly. The marker written 0.2 s later exists as soon as
        // the scope ends, so destruction waits.
        updater::ChildProcess child;
        ASSERT_EQ(child.start({"/bin/sh", "-c", "sleep 0.2; echo done > " + dir.file("end")}), 0);
    }
    EXPECT_EQ(ReadFile(dir.file("end")), "done\n");
}

TEST(ReadPiece, CutsLongLinesAt511Characters) {
    // Pieces hold at most 511 characters. A 511-character line leaves its line feed as a piece of
    // its own, and 520 'b' split as 511 then 9 plus the line feed.
    FilePtr f = StreamOf(std::string(511, 'a') + "\n" + std::string(520, 'b') + "\nc");
    std::string line;
    ASSERT_TRUE(updater::read_piece(f.get(), line));
    EXPECT_EQ(line, std::string(511, 'a'));
    ASSERT_TRUE(updater::read_piece(f.get(), line));
    EXPECT_EQ(line, "\n");
    ASSERT_TRUE(updater::read_piece(f.get(), line));
    EXPECT_EQ(line, std::string(511, 'b'));
    ASSERT_TRUE(updater::read_piece(f.get(), line));
    EXPECT_EQ(line, std::string(9, 'b') + "\n");
    ASSERT_TRUE(updater::read_piece(f.get(), line));
    EXPECT_EQ(line, "c");
    // The last piece "c" has no line feed; the next read gives false.
    EXPECT_FALSE(updater::read_piece(f.get(), line));
}

// burnkit_do_device_update against a stand-in in a private working directory.
class DeviceUpdateTest : public WrapperTest {
protected:
    // Each run in this fixture has a named log.
    void SetUp() override {
        WrapperTest::SetUp();
        NameLog();
    }
    // The script is written as m_dir/sasburn and the working directory changed there, so
    // "./sasburn" resolves to it; controller "10" goes to the child as "0A".
    int Run(const std::string& script, const std::string& fname = "fw.bin", bool log = false) {
        WriteScript(m_dir.file("sasburn"), script);
        ScopedChdir here(m_dir.path());
        return updater::burnkit_do_device_update("sasburn", "10", "-f", fname, log, "Firmware");
    }
};

// Printed to output and written to the log after a successful run.
const char kSuccess[] =
    "\nSuccessfully updated.\nAs part of the reboot process, you must power cycle the server "
    "and any external array storage devices.\n\n";

TEST_F(DeviceUpdateTest, CleanRunIsSuccess) {
    // The script records its arguments one per line, and then prints the success line with two
    // leading tabs.
    EXPECT_EQ(Run("printf '%s\\n' \"$@\" > args; echo '\t\tFirmware Flash Successful!'\n"), 1);
    EXPECT_EQ(ReadFile(m_dir.file("args")), "-c\n0A\n-f\nfw.bin\n");
    EXPECT_EQ(Out(), kSuccess);
    EXPECT_EQ(Log(), kSuccess);
}

TEST_F(DeviceUpdateTest, ErrorLineIsFailure) {
    // An ERROR line means failure (7) even though the script exits 0.
    EXPECT_EQ(Run("echo '\t\tERROR: Firmware Image Validation Failed!'\n"), 7);
    EXPECT_EQ(Out(), "match: \t\tERROR: Firmware Image Validation Failed!\n");
    EXPECT_EQ(Log(),
              "match: \t\tERROR: Firmware Image Validation Failed!\nFirmware upgrade failed\n");
}

TEST_F(DeviceUpdateTest, NonZeroExitWithoutErrorLineIsFailure) {
    // A non-zero exit without an ERROR line is reported with its status and is also failure.
    EXPECT_EQ(Run("echo '\t\tUnable to Process Commands.'; exit 1\n"), 7);
    EXPECT_EQ(Out(), "./sasburn ended with exit status 1\n");
    EXPECT_EQ(Log(), "./sasburn ended with exit status 1\nFirmware upgrade failed\n");
}

TEST_F(DeviceUpdateTest, DeathBySignalIsFailure) {
    EXPECT_EQ(Run("kill -9 $$\n"), 7);
    EXPECT_EQ(Out(), "./sasburn was ended by signal 9\n");
}

TEST_F(DeviceUpdateTest, ProgramThatCannotStartIsFailure) {
    ScopedChdir here(m_dir.path());  // no ./sasburn here
    // Within the script directory but with no script written, the failed start also leaves
    // searchfile a null stream, so both reports print.
    EXPECT_EQ(updater::burnkit_do_device_update("sasburn", "00", "-f", "fw.bin", false, "Firmware"),
              7);
    EXPECT_EQ(Out(), "process open failed\nNULL file handle!!!\n");
    EXPECT_EQ(Err(), "updater: cannot start ./sasburn: No such file or directory\n");
    EXPECT_EQ(Log(), "Firmware upgrade failed\n");
}

TEST_F(DeviceUpdateTest, ImageFieldIsSplitIntoWordsAndNeverExpanded) {
    // The image field is split only at blanks and tabs into separate arguments, and no piece is
    // expanded: files p and q are never created.
    EXPECT_EQ(Run("printf '<%s>\\n' \"$@\" > args\n", "a.bin;touch${IFS}p $(touch q)\t|r *"), 1);
    EXPECT_EQ(ReadFile(m_dir.file("args")),
              "<-c>\n<0A>\n<-f>\n<a.bin;touch${IFS}p>\n<$(touch>\n<q)>\n<|r>\n<*>\n");
    EXPECT_FALSE(FileExists(m_dir.file("p")));
    EXPECT_FALSE(FileExists(m_dir.file("q")));
}

TEST_F(DeviceUpdateTest, DebugTraceShowsTheCommandAsText) {
    updater::debug = 2;
    EXPECT_EQ(Run("exit 0\n", "fw.bin -force"), 1);
    // The trace line "Executing: ./sasburn -c 0A -f fw.bin -force\n" is 44 characters; the next 6
    // must begin "search".
    EXPECT_EQ(Out().substr(0, 50), "Executing: ./sasburn -c 0A -f fw.bin -force\nsearch");
}

}  // namespace
}  // namespace updater_test
