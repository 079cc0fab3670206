// The console dialogue and the log file (CLI).
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "updater.h"

namespace updater_test {
namespace {

using updater::CLI;
using updater::cli;

// The prompt for a single device; it goes to the error stream with no line feed, so each test
// compares Err() against exact repeats of it.
const char kOne[] = "Flash this device? [NO, yes, quit] ";
const std::string kHelp =
    "   yes   Update this device\n"
    "   no    Do not update this device (default)\n"
    "   quit  Do not update any renmaining devices\n"
    "   help  This text\n";

// One row of the parameterised table: the raw console text, line feed included, and the answer
// askFlashIt must give for it.
struct AnswerCase {
    const char* input;
    CLI::Answer expected;
};

// Lets gtest name a failing case by its input shown as an escaped, quoted string, e.g. "\"Y\\n\"
// -> ...", instead of as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.input)) << " -> " << c.expected;
}

class AnswerTest : public WrapperTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, OneEntryGivesItsAnswerAfterOnePrompt) {
    SetInput(GetParam().input);
    // A one-word answer must end the dialogue after a single prompt: the prompt goes to the error
    // stream and nothing goes to standard output.
    EXPECT_EQ(cli.askFlashIt(1), GetParam().expected);
    EXPECT_EQ(Err(), kOne);
    EXPECT_EQ(Out(), "");
}

// Words are taken without regard to case and as any prefix of yes, no, all or quit ("ye" is yes),
// and an empty line means no. "all" is accepted although the prompt does not offer it.
INSTANTIATE_TEST_SUITE_P(
    EveryAnswer, AnswerTest,
    ::testing::Values(AnswerCase{"y\n", CLI::AnsYes}, AnswerCase{"Y\n", CLI::AnsYes},
                      AnswerCase{"ye\n", CLI::AnsYes}, AnswerCase{"yes\n", CLI::AnsYes},
                      AnswerCase{"YES\n", CLI::AnsYes}, AnswerCase{"n\n", CLI::AnsNo},
                      AnswerCase{"N\n", CLI::AnsNo}, AnswerCase{"no\n", CLI::AnsNo},
                      AnswerCase{"\n", CLI::AnsNo}, AnswerCase{"a\n", CLI::AnsAll},
                      AnswerCase{"all\n", CLI::AnsAll}, AnswerCase{"q\n", CLI::AnsQuit},
                      AnswerCase{"quit\n", CLI::AnsQuit}, AnswerCase{"Quit\n", CLI::AnsQuit}));

// A count above one changes only the wording of the question; the answers are read the same way.
TEST_F(WrapperTest, SeveralDevicesAskTheOtherQuestion) {
    SetInput("yes\n");
    EXPECT_EQ(cli.askFlashIt(2), CLI::AnsYes);
    EXPECT_EQ(Err(), "Flash these devices? [NO, yes, quit] ");
}

TEST_F(WrapperTest, HelpWordsPrintTheHelpTextAndAskAgain) {
    for (const char* word : {"?", "h", "help", "HE"}) {
        // Err() accumulates across the loop, so it is emptied before each word to compare one
        // dialogue at a time.
        m_err.str("");
        SetInput(std::string(word) + "\nyes\n");
        EXPECT_EQ(cli.askFlashIt(1), CLI::AnsYes) << word;
        EXPECT_EQ(Err(), std::string(kOne) + kHelp + kOne) << word;
    }
}

// "s" and "show" print nothing at all, so the output is three bare prompts in a row.
TEST_F(WrapperTest, ShowAsksAgainSilently) {
    SetInput("s\nshow\nno\n");
    EXPECT_EQ(cli.askFlashIt(1), CLI::AnsNo);
    EXPECT_EQ(Err(), std::string(kOne) + kOne + kOne);
}

TEST_F(WrapperTest, UnknownEntriesAreRefusedAndAskedAgain) {
    // "yesx" is refused: a word longer than "yes" is not a prefix of it. Each refusal prints its
    // message and then the prompt again.
    SetInput("yesx\nx\ny\n");
    EXPECT_EQ(cli.askFlashIt(1), CLI::AnsYes);
    EXPECT_EQ(Err(),
              std::string(kOne) + "Unrecognized input.\n" + kOne + "Unrecognized input.\n" + kOne);
}

TEST_F(WrapperTest, EndOfInputIsAConsoleInputFailure) {
    SetInput("");
    try {
        // No answer can be read, so the call throws; the prompt has still been written once.
        cli.askFlashIt(1);
        FAIL() << "no exception";
    } catch (const updater::ConsoleInputFailure& failure) {
        EXPECT_STREQ(failure.what(), "console input failure");
    }
    EXPECT_EQ(Err(), kOne);
}

TEST_F(WrapperTest, ConsoleFailureIsAStandardRuntimeError) {
    // Catching std::runtime_error is enough, so callers need not name ConsoleInputFailure.
    SetInput("x\n");  // refused, then the input ends
    EXPECT_THROW(cli.askFlashIt(1), std::runtime_error);
}

TEST_F(WrapperTest, LastLineWithoutLineFeedIsAConsoleInputFailure) {
    // A final line without a line feed fails even when its word is valid.
    SetInput("yes");
    EXPECT_THROW(cli.askFlashIt(1), updater::ConsoleInputFailure);
}

TEST_F(WrapperTest, AnswerOf249CharactersFitsAndOf250DoesNot) {
    // 249 'y' plus the line feed is read whole and refused as unknown, then "no" answers. With 250
    // 'y' the call throws instead.
    SetInput(std::string(249, 'y') + "\nno\n");
    EXPECT_EQ(cli.askFlashIt(1), CLI::AnsNo);
    EXPECT_EQ(Err(), std::string(kOne) + "Unrecognized input.\n" + kOne);
    SetInput(std::string(250, 'y') + "\nno\n");
    EXPECT_THROW(cli.askFlashIt(1), updater::ConsoleInputFailure);
}

TEST_F(WrapperTest, LogBeforeTheFileIsNamedWritesNothing) {
    // Until a log file is named, log and logRuler write nothing anywhere and create no file.
    cli.log("lost %d\n", 1);
    cli.logRuler();
    EXPECT_EQ(Out(), "");
    EXPECT_FALSE(FileExists(LogPath()));
}

TEST_F(WrapperTest, SetLogFirstNamesTheFileInTheLogDirectoryAndLogsTheLabel) {
    // The label is logged literally with a line feed: its % signs are not read as format
    // directives.
    cli.setLogFirst("Component.log", "Update from 1% to 2%s");
    EXPECT_EQ(cli.GetLogFile(), LogPath());
    EXPECT_EQ(Log(), "Update from 1% to 2%s\n");
}

// Only the directory is checked: a test never writes the machine's /var/qxc.
TEST_F(WrapperTest, TheProductLogDirectoryIsVarQxc) {
    // After the reset the directory is the product default and no file is named; the test then
    // redirects the directory into the temporary tree before anything is written.
    updater::reset_wrapper_state();  // the fixture's directory is gone again
    EXPECT_EQ(cli.GetLogDirectory(), "/var/qxc/");
    EXPECT_EQ(cli.GetLogFile(), "");
    cli.setLogDirectory(m_dir.path() + "/qxc/");
    cli.setLogFirst("Component.log", std::string());
    EXPECT_EQ(cli.GetLogFile(), LogPath());
    EXPECT_EQ(Log(), "\n");
}

TEST_F(WrapperTest, LogAppendsEveryMessageAndLogAndPrintAlsoPrints) {
    NameLog();
    cli.log("one %s\n", "a");
    cli.logAndPrint("two %d\n", 2);
    cli.logRuler();
    EXPECT_EQ(Log(), "one a\ntwo 2\n" + std::string(70, '-') + "\n");
    EXPECT_EQ(Out(), "two 2\n");
    // The ruler is exactly 70 dashes, the same text logRuler appends.
    EXPECT_EQ(std::string(CLI::Ruler), std::string(70, '-'));
}

TEST_F(WrapperTest, FailedLogWriteIsReportedOnceOnTheErrorStreamAndTheRunGoesOn) {
    // Every write to /dev/full fails with ENOSPC. Only one report reaches the error stream, and
    // logAndPrint still prints to standard output.
    cli.setLogFile("/dev/full");
    cli.log("first\n");
    cli.logAndPrint("second\n");
    cli.log("third\n");
    EXPECT_EQ(Err(), "Failed to write log file /dev/full - No space left on device\n");
    EXPECT_EQ(Out(), "second\n");
}

TEST_F(WrapperTest, UnopenableLogIsReportedOnceOnly) {
    // The missing directory makes the open fail. That report appears once, on standard output,
    // ahead of the printed "second".
    const std::string path = m_dir.path() + "/missing/Component.log";
    cli.setLogFile(path);
    cli.log("first\n");
    cli.logAndPrint("second\n");
    cli.log("third\n");
    EXPECT_EQ(Out(), "Failed to open log file " + path + " - No such file or directory\nsecond\n");
}

}  // namespace
}  // namespace updater_test
