// The command line of the wrapper (CommandOptions) and the checks main makes
// before discovery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "updater.h"

namespace updater_test {
namespace {

using updater::copt;

TEST_F(WrapperTest, StartsWithEveryFlagClear) {
    // The value Parse returns is the debug level, which is 1 when no /b is given.
    EXPECT_EQ(Parse({}), 1);
    EXPECT_FALSE(copt.GetFlashing());
    EXPECT_FALSE(copt.GetDiscoveryMode());
    EXPECT_FALSE(copt.GetSilentMode());
    EXPECT_FALSE(copt.GetForceMode());
    EXPECT_FALSE(copt.GetConfigFileMode());
    EXPECT_FALSE(copt.GetLogging());
    EXPECT_EQ(copt.GetTagCount(), 0);
    EXPECT_STREQ(copt.GetXMLFile(), "");
    EXPECT_FALSE(copt.GetArgError());
}

TEST_F(WrapperTest, SlashAndDashFormsSetTheFlags) {
    // Each flag takes either a slash or a dash but only in lower case; /c sets both flashing and
    // config-file mode.
    EXPECT_EQ(Parse({"/s", "-f", "/c", "-l"}), 1);
    EXPECT_TRUE(copt.GetSilentMode());
    EXPECT_TRUE(copt.GetForceMode());
    EXPECT_TRUE(copt.GetFlashing());
    EXPECT_TRUE(copt.GetConfigFileMode());
    EXPECT_TRUE(copt.GetLogging());
    // Flags stay set between parses, so the state is reset before the second form is checked.
    updater::reset_wrapper_state();
    EXPECT_EQ(Parse({"-s", "/f", "-c", "/l"}), 1);
    EXPECT_TRUE(copt.GetSilentMode() && copt.GetForceMode() && copt.GetFlashing() &&
                copt.GetLogging());
    // ClearFlashing clears only flashing; config-file mode stays on.
    copt.ClearFlashing();
    EXPECT_FALSE(copt.GetFlashing());
    EXPECT_TRUE(copt.GetConfigFileMode());
}

TEST_F(WrapperTest, UnknownArgumentsChangeNothing) {
    // Upper-case, double-dash, unknown and combined options ("/cl") and stray words are all
    // ignored without an argument error.
    EXPECT_EQ(Parse({"c", "/C", "--c", "/x", "-b", "3", "/cl"}), 1);
    EXPECT_FALSE(copt.GetFlashing());
    EXPECT_FALSE(copt.GetLogging());
    EXPECT_FALSE(copt.GetArgError());
}

TEST_F(WrapperTest, DebugLevelIsDecimalAndTheLastWins) {
    // The value is read as decimal up to the first non-digit: "12abc" gives 12, "0x10" gives 0,
    // "word" gives 0, and an overflowing number clamps to 2147483647.
    EXPECT_EQ(Parse({"/b", "2"}), 2);
    EXPECT_EQ(Parse({"/b", "7", "/b", "3"}), 3);
    EXPECT_EQ(Parse({"/b", "word"}), 0);
    EXPECT_EQ(Parse({"/b", "12abc"}), 12);
    EXPECT_EQ(Parse({"/b", "0x10"}), 0);
    EXPECT_EQ(Parse({"/b", "-4"}), -4);
    EXPECT_EQ(Parse({"/b", "99999999999999999999"}), 2147483647);
}

TEST_F(WrapperTest, XmlNameSetsDiscoveryModeAndLeavesTheDebugLevel) {
    // /d takes the next word as the XML name, turns on discovery mode and leaves the debug level
    // at 1; a later /d replaces the name.
    EXPECT_EQ(Parse({"/d", "12.xml"}), 1);
    EXPECT_TRUE(copt.GetDiscoveryMode());
    EXPECT_STREQ(copt.GetXMLFile(), "12.xml");
    EXPECT_EQ(Parse({"-d", "a.xml", "/d", "b.xml"}), 1);
    EXPECT_STREQ(copt.GetXMLFile(), "b.xml");
}

TEST_F(WrapperTest, ModelsGoToTheUserList) {
    // "-t" always consumes the next word as a model, even "/c", so two models are counted and
    // flashing stays off.
    Parse({"/t", "Q520", "-t", "/c"});
    EXPECT_EQ(copt.GetTagCount(), 2);
    EXPECT_EQ(updater::userlist.list(), (updater::BoardList{"Q520", "/c"}));
    EXPECT_FALSE(copt.GetFlashing());  // "/c" was the value of "-t"
}

TEST_F(WrapperTest, ValueOptionAsLastArgumentIsAnArgumentError) {
    for (const char* option : {"/t", "-t", "/d", "-d", "/b"}) {
        // An argument error stays set once raised, so state is reset before each option is tried
        // as the last word.
        updater::reset_wrapper_state();
        Parse({"/c", option});
        EXPECT_TRUE(copt.GetArgError()) << option;
    }
}

TEST_F(WrapperTest, XmlNameOf250CharactersIsAnArgumentError) {
    // A 249-character name is kept whole; 250 characters raise an argument error.
    const std::string fits(249, 'x');
    Parse({"/d", fits});
    EXPECT_FALSE(copt.GetArgError());
    EXPECT_EQ(std::string(copt.GetXMLFile()), fits);
    updater::reset_wrapper_state();
    Parse({"/d", std::string(250, 'x')});
    EXPECT_TRUE(copt.GetArgError());
}

TEST_F(WrapperTest, UsageGoesToStandardError) {
    copt.Usage();
    EXPECT_EQ(Err(), kUsage);
    EXPECT_EQ(Out(), "");
}

// words is taken by value so that the pointers into its strings stay valid for the whole call;
// argv ends with a null pointer after argc entries.
int Main(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return updater::updater_main(static_cast<int>(words.size()), argv.data());
}

TEST_F(WrapperTest, MainWithoutArgumentsPrintsUsageAndGives255) {
    // A command line holding only the program name prints usage and returns 255.
    EXPECT_EQ(Main({"updater"}), 255);
    EXPECT_EQ(Err(), kUsage);
}

TEST_F(WrapperTest, MainWithAnArgumentErrorPrintsUsageBeforeDiscovery) {
    TempDir empty;
    // "/b" with no value is an argument error. An empty standard output shows main stopped before
    // discovery, which would have printed "process open failed".
    ScopedChdir here(empty.path());  // no ./sasburn: discovery would print
    EXPECT_EQ(Main({"updater", "/c", "/b"}), 255);
    EXPECT_EQ(Err(), kUsage);
    EXPECT_EQ(Out(), "");
}

TEST_F(WrapperTest, MainWithoutSasburnFindsNoController) {
    TempDir empty;
    ScopedChdir here(empty.path());
    // With no ./sasburn in the working directory, discovery cannot start the child, prints both
    // reports and main returns 3.
    EXPECT_EQ(Main({"updater", "/c"}), 3);
    EXPECT_EQ(Out(), "process open failed\n");
    EXPECT_EQ(Err(), "updater: cannot start ./sasburn: No such file or directory\n");
}

}  // namespace
}  // namespace updater_test
