// The table parse of sasburn -listall and the discovery XML.
#include "discovery.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"
#include "updater.h"

namespace updater_test {
namespace {

using updater::gblCardCltn;
using updater::parse_listing;

int ParseTable(const std::string& text, bool logging = false) {
    FilePtr f = StreamOf(text);
    return parse_listing(f.get(), logging);
}

TEST(SplitRow, TableRowGivesNumberBoardAndVersionWithItsLineFeed) {
    EXPECT_EQ(updater::split_row("\t00    Q520               15.02.00.11\n"),
              (std::vector<std::string>{"00", "Q520", "15.02.00.11\n"}));
}

// A carriage return from firmware.cfg (in a file name sasburn cannot open)
// would hide in a "match: " line; control characters show escaped.
TEST(ShownLine, EscapesControlCharactersButTheTabAndTheFinalLineFeed) {
    const std::pair<std::string, std::string> cases[] = {
        {"\tERROR: Could not open file: fw.bin\r:\n", "\tERROR: Could not open file: fw.bin\\r:\n"},
        {"a\x01"
         "b\x7F\n",
         "a\\x01b\\x7F\n"},
        {"a\nb", "a\\x0Ab"},
        {"plain\n", "plain\n"},
    };
    for (const auto& [line, shown] : cases) EXPECT_EQ(updater::shown_line(line), shown);
}

TEST(SplitRow, FirstTokenEndsAtTheFirstSpaceFromTheSecondCharacter) {
    EXPECT_EQ(updater::split_row(" a b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(updater::split_row("ab"), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(updater::split_row("\t \tx"), (std::vector<std::string>{"x"}));
    EXPECT_EQ(updater::split_row("   "), (std::vector<std::string>{}));
}

TEST_F(WrapperTest, ListingRecordsOnlySupportedModelsInTableOrder) {
    EXPECT_EQ(ParseTable(Listing({{0, "Q520", "15.02.00.11"},
                                  {1, "X900", "01.00.00.00"},
                                  {2, "Q521-8i", "15.02.00.12"}})),
              2);
    ASSERT_EQ(gblCardCltn.count, 2);
    EXPECT_EQ(gblCardCltn.cardInfo[0].ctrlNum, "00");
    EXPECT_EQ(gblCardCltn.cardInfo[0].boardName, "Q520");
    EXPECT_EQ(gblCardCltn.cardInfo[0].fwversion, "15.02.00.11\n");
    EXPECT_EQ(gblCardCltn.cardInfo[1].ctrlNum, "02");
    EXPECT_EQ(gblCardCltn.cardInfo[1].boardName, "Q521-8i");  // prefix rule
    EXPECT_EQ(gblCardCltn.cardInfo[1].fwversion, "15.02.00.12\n");
    EXPECT_EQ(Out(), "");
}

TEST_F(WrapperTest, HeaderRulersBannerAndBlankLinesRecordNothing) {
    EXPECT_EQ(ParseTable("\tNum   Board Name         Firmware Version\n"
                         "\t-----------------------------------------\n"
                         "\t00    --------------   15.02.00.11\n"
                         "\n"
                         " \n"
                         "Norvane Q520 x\n"
                         "Version Q520 x\n"
                         "DEVELOPER Q520 x\n"
                         ">>>>> Q520 x\n"
                         "NVDATA Q520 x\n"
                         "\tFinished Q520\n"
                         "\tExiting Q520\n"),
              0);
    EXPECT_EQ(gblCardCltn.count, 0);
}

TEST_F(WrapperTest, RowWithoutVersionRecordsAnEmptyVersionAndAFifthColumnIsKept) {
    EXPECT_EQ(ParseTable("\t00    Q520\n\t01 Q522 1.0 x 2.3\n"), 2);
    EXPECT_EQ(gblCardCltn.cardInfo[0].boardName, "Q520\n");
    EXPECT_EQ(gblCardCltn.cardInfo[0].fwversion, "");
    EXPECT_EQ(gblCardCltn.cardInfo[1].fwversion, "1.0");
    EXPECT_EQ(gblCardCltn.cardInfo[1].biosrivision, "2.3\n");
}

// A row laid out as sasburn prints it is read by its columns: a board name
// with blanks is the whole cell, not a name and a version.
TEST_F(WrapperTest, ABoardNameWithBlanksIsTheWholeCell) {
    EXPECT_EQ(ParseTable("\t00    Q520 13.00.01.00   14.00.00.00\n"
                         "\t01    Q521 X             15.02.00.11\n"
                         "\t120    Q522 a b c d e f   -----------\n"),
              3);
    const auto& cards = gblCardCltn.cardInfo;
    EXPECT_EQ(cards[0].boardName, "Q520 13.00.01.00");
    EXPECT_EQ(cards[0].fwversion, "14.00.00.00\n");
    EXPECT_EQ(cards[1].boardName, "Q521 X");
    EXPECT_EQ(cards[1].fwversion, "15.02.00.11\n");
    EXPECT_EQ(cards[2].ctrlNum, "120");
    EXPECT_EQ(cards[2].boardName, "Q522 a b c d e f");
    EXPECT_TRUE(cards[2].versionUnreadable);
}

// sasburn's error line after the row of a controller whose image fails its
// checksum marks that controller (found by its number), and only that one.
TEST_F(WrapperTest, TheChecksumLineAfterARowMarksItsImageAsFailingTheChecksum) {
    EXPECT_EQ(ParseTable("\t00    Q520               -----------\n"
                         "\t01    Q521               -----------\n"
                         "\tERROR: Firmware image in flash of controller 01 fails its checksum "
                         "(00000001).\n"
                         "\t02    Q522               15.02.00.11\n"),
              3);
    const auto& cards = gblCardCltn.cardInfo;
    EXPECT_TRUE(cards[0].versionUnreadable);
    EXPECT_FALSE(cards[0].imageFailsChecksum);
    EXPECT_TRUE(cards[1].imageFailsChecksum);
    EXPECT_FALSE(cards[2].imageFailsChecksum);
    EXPECT_EQ(updater::unreadable_version_text(cards[1]),
              "Firmware image in flash of controller 01 (Q521) fails its checksum");
}

TEST_F(WrapperTest, RowWithAnUnreadableNameHasTheVersionSecondAndIsNotTaken) {
    // The two gaps meet: index, seven blanks, version.
    EXPECT_EQ(ParseTable("\t00       15.02.00.11\n"), 0);
    EXPECT_EQ(gblCardCltn.count, 0);
}

// sasburn prints the error of a failed firmware read in the middle of the
// controller's row, then the version dashes on a line of their own.
const char kUnreadableRow[] =
    "\t00    Q520               \tERROR: Failed to Upload Image!\n-----------\n";

TEST_F(WrapperTest, ErrorLinesAreShownAndTheRowsAfterThemAreStillTaken) {
    for (const bool logging : {false, true}) {
        m_out.str("");
        // The log stays open once named: it is emptied, not removed.
        std::error_code absent;
        std::filesystem::resize_file(LogPath(), 0, absent);
        NameLog();
        EXPECT_EQ(ParseTable(std::string(kUnreadableRow) +
                                 "\tERROR: something else\n"
                                 "\t01    Q521               15.02.00.11\n"
                                 "\t02    Q522               -----------\n"
                                 "\t03    X900               \tERROR: Failed to Upload Image!\n",
                             logging),
                  3);
        const auto& cards = gblCardCltn.cardInfo;
        ASSERT_EQ(gblCardCltn.count, 3);
        EXPECT_EQ(cards[0].ctrlNum, "00");
        EXPECT_EQ(cards[0].boardName, "Q520");
        EXPECT_TRUE(cards[0].versionUnreadable);
        EXPECT_EQ(cards[0].fwversion, "");
        EXPECT_FALSE(cards[1].versionUnreadable);
        EXPECT_EQ(cards[1].fwversion, "15.02.00.11\n");
        EXPECT_TRUE(cards[2].versionUnreadable);  // a later segment failed: dashes only
        EXPECT_EQ(cards[2].fwversion, "");
        const std::string matches =
            "match: \t00    Q520               \tERROR: Failed to Upload Image!\n"
            "match: \tERROR: something else\n"
            "match: \t03    X900               \tERROR: Failed to Upload Image!\n";
        EXPECT_EQ(Out(), matches) << logging;
        if (logging) {
            EXPECT_NE(Log().find(" \t01    Q521 "), std::string::npos);
        } else {
            EXPECT_EQ(Log(), matches);
        }
    }
}

TEST_F(WrapperTest, RowsPastTheTenthAreStored) {
    std::vector<Row> rows;
    for (int i = 0; i < 14; ++i) rows.push_back({i, "Q520", "15.02.00.11"});
    EXPECT_EQ(ParseTable(Listing(rows)), 14);
    EXPECT_EQ(gblCardCltn.cardInfo[13].ctrlNum, "13");
}

TEST_F(WrapperTest, RowsBeyondWhatTheDriverCanShowAreNotStored) {
    std::string text;
    for (int i = 0; i < updater::kMaxCards + 5; ++i) text += "\t00 Q520 1\n";
    EXPECT_EQ(ParseTable(text), updater::kMaxCards);
    EXPECT_EQ(gblCardCltn.cardInfo.size(), static_cast<std::size_t>(updater::kMaxCards));
}

TEST_F(WrapperTest, LongLinesArriveInPiecesOfAtMost511Characters) {
    // Each piece is taken as a line; rows before and after still count.
    std::string text = "\t00    Q520   1\n";
    text += "\t01 Q521 " + std::string(600, 'v') + "\n";
    for (int i = 0; i < 12; ++i) text += "\t02 Q522 " + std::string(1200, 'w') + "\n";
    EXPECT_EQ(ParseTable(text), 14);
    EXPECT_EQ(gblCardCltn.cardInfo[0].fwversion, "1\n");
    EXPECT_EQ(gblCardCltn.cardInfo[1].fwversion, std::string(502, 'v'));
    for (const auto& card : gblCardCltn.cardInfo) EXPECT_LE(card.fwversion.size(), 511u);
}

TEST_F(WrapperTest, InvalidRowWithdrawsOnlyItsOwnRecord) {
    // The last line is made of blanks and has no line feed: it yields no token.
    EXPECT_EQ(ParseTable("\t00 Q520 1\n\t01 X 2\n   \t\t\n\t02 Q521 3\n \t \t"), 2);
    EXPECT_EQ(gblCardCltn.count, 2);
    EXPECT_EQ(gblCardCltn.cardInfo[1].ctrlNum, "02");
    EXPECT_EQ(gblCardCltn.cardInfo[1].fwversion, "3\n");
}

TEST_F(WrapperTest, ParseStartsFromAnEmptyCollection) {
    EXPECT_EQ(ParseTable("\t00 Q520 1\n\t01 Q520 2\n"), 2);
    EXPECT_EQ(ParseTable("\t00 X 1\n"), 0);
    EXPECT_EQ(gblCardCltn.count, 0);
}

TEST(XmlEscape, EscapesTheFiveCharacters) {
    EXPECT_EQ(updater::xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(updater::xml_escape("15.02.00.11"), "15.02.00.11");
}

TEST(XmlEscape, ReplacesControlCharactersAndWhatIsNotWellFormedUtf8) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {std::string("Q\0\x01\t\n\x1f\x7f", 7), "Q" + R + R + R + R + R + R},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xC2\x85", R},                      // C1 control character, one replacement
        {"\xEF\xBF\xBE\xEF\xBF\xBF", R + R},  // U+FFFE and U+FFFF are not XML
        {"\xFF\xFE", R + R},                  // never UTF-8
        {"\x80x", R + "x"},                   // a lone continuation byte
        {"\xC3", R},                          // cut short at the end
        {"\xE2\x82x", R + R + "x"},           // cut short before another character
        {"\xC0\xAF", R + R},                  // overlong
        {"\xED\xA0\x80", R + R + R},          // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
        {"\xC3\xA9<\x01", "\xC3\xA9&lt;" + R},
    };
    for (const Case& c : cases) EXPECT_EQ(updater::xml_escape(c.in), c.out) << c.in;
}

TEST_F(WrapperTest, WriteXmlAppendsOneDocumentPerCall) {
    const std::string xml = m_dir.file("out.xml");
    ParseTable(Listing({{0, "Q520", "15.02.00.11"}, {1, "Q522", "01.02.03.04"}}));
    Parse({"/d", xml});
    NameLog();
    EXPECT_EQ(updater::writexml(0), 3);
    EXPECT_EQ(updater::writexml(1), 3);
    EXPECT_EQ(ReadFile(xml), updater_test::discovery_document("Q520", "15.02.00.11") +
                                 updater_test::discovery_document("Q522", "01.02.03.04"));
    EXPECT_EQ(Log(),
              "Writing Discovery XML to " + xml + "\nWriting Discovery XML to " + xml + "\n");
    EXPECT_EQ(updater::gblXMLOut, nullptr);
}

TEST_F(WrapperTest, WriteXmlEscapesTheValues) {
    const std::string xml = m_dir.file("out.xml");
    ParseTable("\t00 Q520<&>\"' 1.0&<x>\n");
    Parse({"/d", xml});
    EXPECT_EQ(updater::writexml(0), 3);
    EXPECT_EQ(ReadFile(xml), updater_test::discovery_document("Q520&lt;&amp;&gt;&quot;&apos;",
                                                              "1.0&amp;&lt;x&gt;"));
}

TEST_F(WrapperTest, WriteXmlToAnUnopenableFileGives8AndLogsWhy) {
    const std::string xml = m_dir.file("no/such/dir/out.xml");
    ParseTable("\t00 Q520 1\n");
    Parse({"/d", xml});
    NameLog();
    EXPECT_EQ(updater::writexml(0), 8);
    EXPECT_EQ(Log(), "Failed to open XML output file " + xml + " - No such file or directory\n" +
                         std::string(70, '-') + "\n");
    EXPECT_EQ(Out(), "");
    // A /d run names no log file by itself, so the operator is told here.
    EXPECT_EQ(Err(), "updater: cannot open " + xml + ": No such file or directory\n");
}

// A report that does not reach the file whole (here the file size limit; a
// full disk alike) is not a report.
TEST_F(WrapperTest, WriteXmlThatCannotBeWrittenWholeGives8AndSaysWhy) {
    const std::string xml = m_dir.file("out.xml");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        ParseTable("\t00 Q520 1\n");
        Parse({"/d", xml});
        const bool ok = updater::writexml(0) == 8 &&
                        Err() == "updater: cannot write " + xml + ": File too large\n" &&
                        updater::gblXMLOut == nullptr;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Only a regular file takes a report: a named pipe without a reader would
// hold the run in open(), a device or a directory is no report.
TEST_F(WrapperTest, WriteXmlToWhatIsNotARegularFileGives8AndSaysWhy) {
    const std::string fifo = m_dir.file("report.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/full"), m_dir.path()}) {
        SCOPED_TRACE(path);
        m_err.str("");
        ParseTable("\t00 Q520 1\n");
        Parse({"/d", path});
        EXPECT_EQ(updater::writexml(0), 8);
        EXPECT_EQ(Err(), "updater: " + path + " is not a regular file; no report is written\n");
        EXPECT_EQ(updater::gblXMLOut, nullptr);
    }
}

TEST_F(WrapperTest, PrintXmlWritesNothingOutsideDiscoveryMode) {
    updater::PrintXML("x");  // no stream, no mode: nothing happens
    EXPECT_EQ(updater::gblXMLOut, nullptr);
}

}  // namespace
}  // namespace updater_test
