// Command filing, parse errors, the order in which commands run, adapter
// selection and the operational check, driven in-process. The adapter
// operations are replaced by recording handlers that print one line each.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adapters.h"
#include "command_execution.h"
#include "command_scan.h"
#include "messages.h"
#include "operations.h"
#include "response_file.h"
#include "run.h"
#include "run_files.h"

namespace {

// Adapter i gets handle kFirstHandle + i, so "handle 01000002" in the output is index 1.
constexpr uint32_t kFirstHandle = 0x01000001;

// Prints -1 when nothing is selected. The recording handlers use it to show which adapter the
// selection had chosen when they ran.
int selected_index(const Run& run) {
    return run.selected_adapter != nullptr ? int(run.selected_adapter->index) : -1;
}

// The size printed is that of the first file argument; firmware_ holds four bytes, giving "size
// 4".
bool record_flash(Run& run, AdapterRecord* adapter, const Command& command, RequestOutcome&) {
    run.console.emitf(OUTPUT_NORMAL, "[flash index %d handle %08X size %u]\n", selected_index(run),
                      adapter->handle, command.files[0].size);
    return true;
}
// Leaves the controller tracked as FAULT, as a flash that went wrong would.
bool flash_to_fault(Run& run, AdapterRecord* adapter, const Command&, RequestOutcome&) {
    run.console.emitf(OUTPUT_NORMAL, "[flash to fault index %d]\n", selected_index(run));
    // The same tracking state carries into the check that follows the flash and into later runs
    // via start_another_run.
    run.controllers.set_adapter_state(adapter->handle, STATE_FAULT);
    return true;
}
bool record_list(Run& run, AdapterRecord*, const Command&, RequestOutcome&) {
    run.console.emitf(OUTPUT_NORMAL, "[list index %d]\n", selected_index(run));
    return true;
}
// Returning false ends the run: the remaining commands are skipped and kFailure is printed.
bool failing_boot_flash(Run& run, AdapterRecord*, const Command&, RequestOutcome&) {
    run.console.emitf(OUTPUT_NORMAL, "[boot flash fails]\n");
    return false;
}
// Returns success with a non-zero IOC status, which the front end reports while continuing with
// the next command.
bool reset_with_ioc_status(Run& run, AdapterRecord*, const Command&, RequestOutcome& outcome) {
    run.console.emitf(OUTPUT_NORMAL, "[reset index %d]\n", selected_index(run));
    outcome.ioc_status = 0x0004;
    outcome.log_info = 0x31170000;
    return true;
}
// Shows whether "-force", filed in the choice slot, had set force mode before the operation ran.
bool record_fwall(Run& run, AdapterRecord*, const Command&, RequestOutcome&) {
    run.console.emitf(OUTPUT_NORMAL, "[fwall force %d]\n", run.force_mode ? 1 : 0);
    return true;
}

// The front end's own handlers stay real; the operations record.
const OperationRow kRecordingTable[] = {
    {CMD_SELECT_ADAPTER, select_adapter},
    {CMD_FLASH_FIRMWARE, record_flash},
    {CMD_FLASH_FIRMWARE_ALL, record_fwall},
    {CMD_FLASH_BOOT_IMAGE, failing_boot_flash},
    {CMD_LIST_ADAPTERS, record_list},
    {CMD_HELP, print_help},
    {CMD_RESET_ADAPTER, reset_with_ioc_status},
    {CMD_FORCE, set_force_mode},
    {0, nullptr},
};

// It has no row for "-f"'s siblings or help; only select, flash and list are available to the runs
// that use it.
const OperationRow kFlashToFaultTable[] = {
    {CMD_SELECT_ADAPTER, select_adapter},
    {CMD_FLASH_FIRMWARE, flash_to_fault},
    {CMD_LIST_ADAPTERS, record_list},
    {0, nullptr},
};

// Each usage row is followed by one more line end: a blank line between options.
const std::string kHelpText =
    "\t-listall    :   List information on all adapters found\n\n"
    "\t-c x        :   Choose adapter by index\n"
    "\t                x = index of the adapter to choose\n\n"
    "\t-f x        :   Flash firmware image\n"
    "\t                x = the firmware file to flash\n\n"
    "\t-fwall x    :   Flash firmware image to all adapters\n"
    "\t                x = the firmware file to flash\n\n"
    "\t-b x        :   Flash BIOS image\n"
    "\t                x = the BIOS image to flash\n\n"
    "\t-biosall x  :   Flash BIOS image to all adapters\n"
    "\t                x = the bios image to flash\n\n"
    "\t-reset      :   Reset selected adapter\n\n"
    "\t-resetall   :   Reset all adapters\n\n"
    "\t-force      :   Set force mode to enable firmware downgrade\n"
    "\n";
// Both endings are printed by the front end after the commands, so every complete run ends with
// one of them.
const std::string kSuccess = "\tFinished Processing Commands Successfully.\n\tExiting sasburn.\n\n";
const std::string kFailure =
    "\tDue to error remaining commands will not be executed.\n"
    "\tUnable to Process Commands.\n\tExiting sasburn.\n\n";
// The prompt has no line end, so whatever the run prints next follows on the same line.
const std::string kPrompt =
    "\tController is not operational. A firmware download is required.\n"
    "Enter firmware file name or quit to exit: ";

class FrontEnd : public testing::Test {
protected:
    // Named by process ID so that test processes running at the same time use separate folders.
    std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("front_end_" + std::to_string(::getpid()));
    std::string firmware_;        // a 4-byte file
    std::unique_ptr<::Run> run_;  // ::Run: testing::Test has a Run of its own
    // Remembered so that start_another_run can give each fresh run the same adapter records.
    int adapters_ = 0;
    // The run lock as the command loop sees it: taken or refused, and counted.
    int run_lock_takes_ = 0;
    // While false, the lock handler prints a refusal and reports failure, standing in for a lock
    // held elsewhere.
    bool run_lock_free_ = true;

    void SetUp() override {
        // The folder must exist before write_file puts the firmware file in it.
        std::filesystem::create_directories(dir_);
        firmware_ = write_file("fw.bin", "FWIM");
        start_another_run();
    }
    void TearDown() override {
        run_.reset();  // closes the run's files before their folder goes
        // answer_prompt_with points stdin at a file in dir_; stdin is moved off it before the
        // folder is removed, and later tests see an empty input.
        if (freopen("/dev/null", "r", stdin) == nullptr) ADD_FAILURE() << "stdin not restored";
        std::filesystem::remove_all(dir_);
    }

    std::string write_file(const std::string& name, const std::string& contents) {
        std::filesystem::path path = dir_ / name;
        // The unnamed stream is closed at the end of this statement, so the contents are on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }
    // Controllers with indexes 0..count-1, tracked OPERATIONAL as enumeration leaves them.
    void add_adapters(int count) {
        for (int i = 0; i < count; ++i) {
            // Record and state-table entry share index i and handle kFirstHandle + i, which is how
            // state is looked up by handle.
            append_adapter(*run_, kFirstHandle + i, i, 114, 2);
            run_->controllers.adapter_state_table[i] = {kFirstHandle + uint32_t(i),
                                                        STATE_OPERATIONAL};
        }
        adapters_ = count;
    }
    // Another run in the same test: a fresh run that finds the same controllers
    // in the states the last one left them in.
    void start_another_run(const OperationRow* table = kRecordingTable) {
        // On the first call there is no run yet, so tracking starts empty; later calls carry the
        // previous run's controller states over.
        const ControllerTracking controllers = run_ ? run_->controllers : ControllerTracking();
        run_ = std::make_unique<::Run>();
        run_->controllers = controllers;
        run_->handler_table = table;
        // The lambda captures the fixture, so run_lock_takes_ and run_lock_free_ can be set before
        // a parse and read after it.
        run_->take_run_lock = [this](Console& console) {
            ++run_lock_takes_;
            if (!run_lock_free_) console.emitf(OUTPUT_ERROR, "[run lock refused]\n");
            return run_lock_free_;
        };
        // A new Run starts with no adapter records, so they are appended again; the state table
        // came from the copy above and is left as it was.
        for (int i = 0; i < adapters_; ++i) append_adapter(*run_, kFirstHandle + i, i, 114, 2);
    }
    // Indexes the state table in the order add_adapters filled it, so tracked(i) is adapter i.
    AdapterStateEntry& tracked(int index) { return run_->controllers.adapter_state_table[index]; }
    void answer_prompt_with(const std::string& input) {
        // An empty input leaves the prompt at end of input, which the tests treat like "quit".
        ASSERT_NE(freopen(write_file("stdin.txt", input).c_str(), "r", stdin), nullptr);
    }

    struct Result {
        bool result;
        std::string output;
    };
    // Scans the words behind a program name and runs them.
    Result parse(const std::vector<std::string>& words) {
        std::vector<std::string> all{"sasburn"};
        all.insert(all.end(), words.begin(), words.end());
        // The pointers point into `all`, which outlives the call. A null entry ends the array, as
        // in the argv a program receives.
        std::vector<char*> argv;
        for (std::string& word : all) argv.push_back(word.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        bool result = parse_command_line(*run_, int(all.size()), argv.data());
        return {result, testing::internal::GetCapturedStdout()};
    }
};

// What the message buffer keeps of a longer message.
std::string cut(const std::string& message) { return message.substr(0, kPendingMessageSize - 1); }

std::string syntax_error(const char* usage) {
    // The usage text of the command that failed sits between the error header and the exit line.
    return std::string("\tSyntax Error see Command Usage below:\n\n") + usage +
           "\n\tExiting Program.\n";
}

// ---------------------------------------------------------------------------
// Parse errors: each fails before any command runs.

TEST_F(FrontEnd, ParseErrorsPrintTheirMessagesAndRunNothing) {
    add_adapters(1);
    const std::string f_usage = usage_text(CMD_FLASH_FIRMWARE);
    const std::string c_usage = usage_text(CMD_SELECT_ADAPTER);
    // Each case ends before any handler runs. Choice and duplicate errors name the second word
    // that competes for the same slot.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "\tERROR:  Invalid command -x\n\n\tExiting Program.\n"},
        {{"-listall", "-LISTALL"}, "\tERROR:  Invalid command -LISTALL\n\n\tExiting Program.\n"},
        {{"INVALID"}, "\tERROR:  Invalid command INVALID\n\n\tExiting Program.\n"},
        {{"-c", "0", "-force"},
         "\tERROR: Couldn't Create Command -force:\n\tOnly one adapter choice allowed.\n"
         "\tExiting Program.\n"},
        {{"-f", firmware_, "-b", firmware_},
         "\tERROR: Couldn't Create Command -b:\n\tDuplicate commands are not allowed.\n"
         "\tExiting Program.\n"},
        {{"-h", "-?"},
         "\tERROR: Couldn't Create Command -?:\n\tDuplicate commands are not allowed.\n"
         "\tExiting Program.\n"},
        {{"-listall", "-listall"},
         "\tERROR: Couldn't Create Command -listall:\n\tDuplicate commands are not allowed.\n"
         "\tExiting Program.\n"},
        {{"-f"}, "\tERROR: Insufficient arguments specified\n" + syntax_error(f_usage.c_str())},
        {{"-c"}, "\tERROR: Insufficient arguments specified\n" + syntax_error(c_usage.c_str())},
        {{"-f", "no-such-file.bin"},
         "\tERROR: Could not open file: no-such-file.bin:\n" + syntax_error(f_usage.c_str())},
        {{"-c", "zz"},
         "\tERROR: String zz is not a valid number\n"
         "\tERROR: Input string is not a valid integer: zz\n" +
             syntax_error(c_usage.c_str())},
        // An index that does not fit in 32 bits would wrap to another controller.
        {{"-c", "100000000", "-f", firmware_},
         "\tERROR: Adapter index 100000000 is too large\n" + syntax_error(c_usage.c_str())},
        {{"-c", "0x00000005"},
         "\tERROR: Adapter index 0x00000005 is too large\n" + syntax_error(c_usage.c_str())},
        // An error after a good option still stops the run before anything runs.
        {{"-h", "-c", "0x123456789ABCDEF0"},
         "\tERROR: String 0x123456789ABCDEF0 is not a valid number\n"
         "\tERROR: Input string is not a valid integer: 0x123456789ABCDEF0\n" +
             syntax_error(c_usage.c_str())},
    };
    // Each case gets a fresh run, because a parse leaves filed commands behind in its Run.
    for (const auto& [words, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        start_another_run();
        Result run = parse(words);
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.output, expected);
    }
}

// A file too large for any flash region is refused by its size before any of it
// is read: just over the limit, and past 2 GiB and 4 GiB, where a 32-bit build
// without large-file support failed to open it and a 64-bit one read it whole.
TEST_F(FrontEnd, RefusesAFileLargerThanAnyFlashRegionByItsSize) {
    add_adapters(1);
    const std::string f_usage = usage_text(CMD_FLASH_FIRMWARE);
    for (const uint64_t size :
         {kMaxFileArgumentSize + 1, uint64_t{5} << 29, (uint64_t{1} << 32) + 4}) {
        SCOPED_TRACE(size);
        start_another_run();
        const std::string path = write_file("big.bin", "");
        std::filesystem::resize_file(path, size);  // sparse: nothing is written
        Result run = parse({"-f", path});
        EXPECT_FALSE(run.result);
        // The full size is printed as a 64-bit count, even past 4 GiB.
        EXPECT_EQ(run.output, "\tERROR: File is too large: " + path + ": " + std::to_string(size) +
                                  " bytes, at most 67108864.\n" + syntax_error(f_usage.c_str()));
    }
}

TEST_F(FrontEnd, RefusesAWordLongerThanTheTokenBuffer) {
    add_adapters(1);
    // 512 characters is one over the limit. Arguments are counted from the program name as 0, so
    // the word after "-c" is argument 3, and "-h" never runs.
    Result run = parse({"-h", "-c", std::string(512, '1')});
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.output,
              "\tERROR: Argument 3 is longer than 511 characters.\n\tExiting Program.\n");

    start_another_run();
    // 511 characters reach the number parser whole; the messages quoting them
    // are cut at the message buffer.
    std::string fits(511, '1');
    // 511 characters pass the length check and fail as a number instead.
    run = parse({"-c", fits});
    EXPECT_EQ(run.output, cut("\tERROR: String " + fits + " is not a valid number\n") +
                              cut("\tERROR: Input string is not a valid integer: " + fits + "\n") +
                              syntax_error(usage_text(CMD_SELECT_ADAPTER)));
}

TEST_F(FrontEnd, CutsAMessageLongerThanThePendingBuffer) {
    add_adapters(1);
    // Cut to 511 so the word passes the length check, and only the message quoting it overflows
    // the pending buffer.
    std::string word = "-" + std::string(600 - 1, 'q');
    word.resize(511);
    Result run = parse({word});
    EXPECT_EQ(run.output,
              cut("\tERROR:  Invalid command " + word + "\n\n") + "\tExiting Program.\n");
}

// ---------------------------------------------------------------------------
// Filing

TEST_F(FrontEnd, CreateCommandFilesByCategory) {
    EXPECT_EQ(create_command(*run_, CMD_SELECT_ADAPTER), CREATE_OK);
    // The selection is filed in the choice slot, which "-force" then finds taken.
    EXPECT_EQ(run_->adapter_choice_slot, run_->current_command);
    EXPECT_EQ(create_command(*run_, CMD_FORCE), CREATE_CHOICE_TAKEN);
    EXPECT_EQ(create_command(*run_, CMD_FLASH_FIRMWARE), CREATE_OK);
    EXPECT_EQ(run_->operation_slot, run_->current_command);
    // The operation slot takes one command, so a second operation of any kind is a duplicate.
    EXPECT_EQ(create_command(*run_, CMD_RESET_ALL), CREATE_DUPLICATE);  // any second operation
    EXPECT_EQ(create_command(*run_, CMD_HELP), CREATE_OK);
    EXPECT_EQ(create_command(*run_, CMD_HELP), CREATE_DUPLICATE);
    EXPECT_EQ(create_command(*run_, CMD_LIST_ADAPTERS), CREATE_OK);
    EXPECT_EQ(create_command(*run_, CMD_LIST_ADAPTERS), CREATE_DUPLICATE);
    // Another category is accepted and filed nowhere.
    EXPECT_EQ(create_command(*run_, 0x05000001), CREATE_OK);
    EXPECT_EQ(run_->current_command->code, 0x05000001u);
    // Only "-listall" is on the listing queue; the command of the other category was not added to
    // it.
    ASSERT_NE(run_->listing_queue, nullptr);
    EXPECT_EQ(run_->listing_queue->next, nullptr);
}

TEST_F(FrontEnd, LimitedModeAcceptsOnlyHelp) {
    // In limited mode, every command but help is refused while it is filed, before anything runs.
    run_->limited_mode = true;
    Result run = parse({"-listall"});
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.output,
              "\tERROR: Command Not allowed without an adapter!\n"
              "\tERROR: Couldn't Create Command -listall\n\tExiting Program.\n");

    start_another_run();
    run_->limited_mode = true;
    run = parse({"-help"});
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.output, kHelpText + kSuccess);

    start_another_run();
    run_->limited_mode = true;
    run = parse({"-h", "-?"});
    EXPECT_EQ(run.output,
              "\tERROR: Couldn't Create Command -?:\n\tDuplicate commands are not allowed.\n"
              "\tExiting Program.\n");
}

// ---------------------------------------------------------------------------
// The order commands run in

TEST_F(FrontEnd, RunsHelpFirstThenSelectionThenOperationThenListing) {
    add_adapters(2);
    // The command-line order is ignored: help runs first, then selection of index 1, then the
    // flash, then the listing.
    Result run = parse({"-listall", "-f", firmware_, "-h", "-c", "1"});
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.output, kHelpText +
                              "[flash index 1 handle 01000002 size 4]\n"
                              "[list index 1]\n" +
                              kSuccess);
}

TEST_F(FrontEnd, ANonZeroIocStatusOfASucceedingHandlerIsReportedAndTheRunGoesOn) {
    add_adapters(1);
    // The reset runs before the listing; its reported exception does not stop the listing or
    // change the result.
    Result run = parse({"-listall", "-reset"});
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.output,
              "[reset index 0]\n"
              "\tDue to Exception Command not Executed. IOCStatus=0x4, "
              "IOCLogInfo=0x31170000\n"
              "[list index 0]\n" +
                  kSuccess);
}

TEST_F(FrontEnd, SelectsIndexZeroWhenNoAdapterWasChosen) {
    add_adapters(2);
    // With no "-c", index 0 is selected before the listing runs.
    Result run = parse({"-listall", "-h"});
    EXPECT_TRUE(run.result);
    // The selection's chip-status line is not shown.
    EXPECT_EQ(run.output, kHelpText + "[list index 0]\n" + kSuccess);
}

TEST_F(FrontEnd, SelectsBeforeFlashingWhateverTheOrder) {
    add_adapters(2);
    Result run = parse({"-f", firmware_, "-c", "1"});
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.output, "[flash index 1 handle 01000002 size 4]\n" + kSuccess);
}

TEST_F(FrontEnd, SelectionTakesTheLowHalfOfTheHexadecimalArgument) {
    add_adapters(17);
    // The argument is read as hexadecimal, so "10" is 16; 17 adapters make index 16 exist. Sixteen
    // digits are accepted, and their low 32 bits give 10.
    const std::pair<const char*, int> cases[] = {{"10", 16}, {"0xA", 10}, {"000000000000000A", 10}};
    for (const auto& [argument, index] : cases) {
        SCOPED_TRACE(argument);
        start_another_run();
        Result run = parse({"-c", argument, "-listall"});
        EXPECT_EQ(run.output, "[list index " + std::to_string(index) + "]\n" + kSuccess);
    }
}

TEST_F(FrontEnd, AnIndexNoAdapterHasFailsTheRun) {
    add_adapters(2);
    // The selection fails without a message of its own, and the listing never runs.
    Result run = parse({"-c", "5", "-listall"});
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.output, kFailure);
}

TEST_F(FrontEnd, AFailingHandlerStopsTheRemainingCommands) {
    add_adapters(1);
    // The listing is filed before the boot flash but runs after it, so it never runs once the
    // flash fails.
    Result run = parse({"-listall", "-b", firmware_});
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.output, "[boot flash fails]\n" + kFailure);
}

// Help, "-force" and parse errors never wait for the run lock; the first
// command that works on a controller takes it, once per run, and a lock that
// cannot be taken ends the run before that command.
TEST_F(FrontEnd, OnlyCommandsThatWorkOnAControllerTakeTheRunLockOnce) {
    add_adapters(2);
    // A parse error takes no lock even after a good option; a flash followed by a listing takes it
    // once.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"-h"}, 0},
        {{"-x"}, 0},
        {{"-listall", "-x"}, 0},
        {{"-listall", "-h"}, 1},
        {{"-c", "1", "-f", firmware_, "-listall"}, 1},
        {{"-reset"}, 1},
    };
    for (const auto& [words, takes] : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        start_another_run();
        run_lock_takes_ = 0;
        parse(words);
        EXPECT_EQ(run_lock_takes_, takes);
    }

    start_another_run();
    // Help runs before the lock is asked for, so its text still comes out ahead of the refusal.
    run_lock_free_ = false;
    Result run = parse({"-listall", "-h"});
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.output, kHelpText + "[run lock refused]\n" + kFailure);
}

TEST_F(FrontEnd, ForceSharesTheChoiceSlotAndSetsForceMode) {
    add_adapters(1);
    // The handler sees force mode already on although "-force" is written before "-fwall".
    Result run = parse({"-force", "-fwall", firmware_});
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.output, "[fwall force 1]\n" + kSuccess);
}

TEST_F(FrontEnd, NoOptionsRunNothingAndSucceed) {
    add_adapters(1);
    // With no options, nothing runs and the run lock is not taken; the run still succeeds.
    Result run = parse({});
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.output, kSuccess);
}

TEST_F(FrontEnd, AnOperationNotInTheTableIsReported) {
    add_adapters(1);
    // Only the end-of-table row follows selection, so the listing's command has no handler.
    static const OperationRow kWithoutListing[] = {{CMD_SELECT_ADAPTER, select_adapter},
                                                   {0, nullptr}};
    run_->handler_table = kWithoutListing;
    Result run = parse({"-listall"});
    // The code printed is the command code of "-listall", in eight hex digits.
    EXPECT_EQ(run.output,
              "\tOperation not found: 06000006.\n\tUnable to Process Commands.\n"
              "\tExiting sasburn.\n\n");
    EXPECT_FALSE(run.result);
}

// ---------------------------------------------------------------------------
// Response files and the words of a run

TEST_F(FrontEnd, AResponseFileRunsLikeItsWordsOnTheCommandLine) {
    add_adapters(2);
    Result direct = parse({"-c", "1", "-listall"});

    start_another_run();
    // The file's words are split at line ends and spaces, so "@file" expands to the program name,
    // "-c", "1" and "-listall".
    std::string argument = "@" + write_file("run.rsp", "-c 1\n-listall\n");
    char program[] = "sasburn";
    char* argv[] = {program, argument.data(), nullptr};
    int count = 2;
    char** words = argv;
    // prepare_words may replace both the count and the array, so their addresses are passed.
    ASSERT_TRUE(prepare_words(run_->console, run_->response_file, &count, &words));
    EXPECT_EQ(count, 4);
    testing::internal::CaptureStdout();
    bool result = parse_command_line(*run_, count, words);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), direct.output);
    EXPECT_EQ(result, direct.result);
}

TEST_F(FrontEnd, PreparingWordsRefusesEmptyAndOutputFlagRunsSilently) {
    char program[] = "sasburn";
    char o_flag[] = "-oFile";
    char h_flag[] = "-h";
    // Filled to '@' plus 298 characters, so the file name after the '@' is longer than 255.
    char long_name[300];
    memset(long_name, 'n', sizeof long_name - 1);
    long_name[0] = '@';
    long_name[sizeof long_name - 1] = '\0';
    struct Case {
        std::vector<char*> argv;
        bool prepared;
        std::string output;
    };
    // A run without words is refused silently, as is "-o" with a name and nothing after it; "-o"
    // followed by a command is accepted, still printing nothing.
    const Case cases[] = {
        {{program}, false, ""},
        {{program, o_flag}, false, ""},
        {{program, o_flag, h_flag}, true, ""},
        {{program, long_name},
         false,
         "\tERROR: Response file name is longer than 255 characters.\n"},
    };
    for (const Case& c : cases) {
        // A copy, since prepare_words may rewrite the array it is given.
        std::vector<char*> argv = c.argv;
        int count = int(argv.size());
        char** words = argv.data();
        testing::internal::CaptureStdout();
        EXPECT_EQ(prepare_words(run_->console, run_->response_file, &count, &words), c.prepared);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    }
}

// ---------------------------------------------------------------------------
// The operational check and its prompt

TEST_F(FrontEnd, ANonOperationalControllerPromptsAndQuitEndsTheRun) {
    add_adapters(1);
    tracked(0).state = STATE_FAULT;
    // A quit with a line end, end of input, and a quit without a line end all end the run the same
    // way.
    for (const char* input : {"quit\n", "", "quit"}) {
        SCOPED_TRACE(testing::PrintToString(input));
        start_another_run();
        answer_prompt_with(input);
        Result run = parse({"-c", "0", "-listall"});
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.output, kPrompt + kFailure);
        // Quitting queues no flash: the operation slot stays empty.
        EXPECT_EQ(run_->operation_slot, nullptr);
    }
}

TEST_F(FrontEnd, ThePromptedFirmwareFileIsFlashedNext) {
    add_adapters(1);
    tracked(0).state = STATE_FAULT;
    // The carriage return is dropped from the name, or the file would not open; its 10 bytes give
    // "size 10".
    answer_prompt_with(write_file("other.bin", "0123456789") + "\r\n");
    Result run = parse({"-listall"});
    EXPECT_TRUE(run.result);
    // The controller is still tracked as FAULT after the flash, so the check
    // after it asks again; the end of input answers like "quit".
    EXPECT_EQ(run.output, kPrompt + "[flash index 0 handle 01000001 size 10]\n" + kPrompt +
                              "\tController Number 0 is not operational\n[list index 0]\n" +
                              kSuccess);
}

TEST_F(FrontEnd, APromptedFileThatCannotBeOpenedFails) {
    add_adapters(1);
    tracked(0).state = STATE_FAULT;
    answer_prompt_with("missing.bin\n");
    Result run = parse({"-listall"});
    // Unlike the flash option's own error, this one is followed by kFailure, not by the usage
    // text.
    EXPECT_EQ(run.output, kPrompt + "\tERROR: Could not open file: missing.bin:\n" + kFailure);

    start_another_run();
    answer_prompt_with(std::string(300, 'n') + "\n");
    run = parse({"-listall"});
    EXPECT_EQ(run.output,
              kPrompt + "\tERROR: File name is longer than 255 characters.\n" + kFailure);
}

TEST_F(FrontEnd, AQueuedOperationOrAReadyStateNeedsNoPrompt) {
    add_adapters(2);
    // A queued flash satisfies the check for the FAULT controller. The READY one is listed without
    // a prompt and afterwards reads OPERATIONAL.
    tracked(0).state = STATE_FAULT;
    tracked(1).state = STATE_READY;
    Result run = parse({"-f", firmware_});
    EXPECT_EQ(run.output, "[flash index 0 handle 01000001 size 4]\n" + kSuccess);

    start_another_run();
    run = parse({"-c", "1", "-listall"});
    EXPECT_EQ(run.output, "[list index 1]\n" + kSuccess);
    EXPECT_EQ(run_->controllers.adapter_state(kFirstHandle + 1), STATE_OPERATIONAL);
}

TEST_F(FrontEnd, AControllerLeftNotOperationalByAFlashIsReported) {
    add_adapters(1);
    // The handler sets FAULT after the flash, so the check after the operation prompts; "quit"
    // there only reports, and the listing still runs.
    run_->handler_table = kFlashToFaultTable;
    answer_prompt_with("quit\n");
    Result run = parse({"-listall", "-f", firmware_});
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.output, "[flash to fault index 0]\n" + kPrompt +
                              "\tController Number 0 is not operational\n[list index 0]\n" +
                              kSuccess);
}

TEST_F(FrontEnd, ControllersBeyondTheStateTableReadAsFault) {
    // Filling the state table and appending one more adapter leaves that adapter with no entry.
    add_adapters(kAdapterTableSize);
    append_adapter(*run_, kFirstHandle + kAdapterTableSize, kAdapterTableSize, 114, 2);
    EXPECT_EQ(run_->controllers.adapter_state(kFirstHandle + kAdapterTableSize), STATE_FAULT);
    EXPECT_FALSE(
        run_->controllers.set_adapter_state(kFirstHandle + kAdapterTableSize, STATE_READY));
    // A handle of 0 finds no entry either and reads as FAULT.
    EXPECT_EQ(run_->controllers.adapter_state(0), STATE_FAULT);  // handle 0 names no controller
    answer_prompt_with("quit\n");
    // The index is read as hexadecimal; the selected controller has no state-table entry, so it
    // reads as FAULT and gets the prompt.
    Result run = parse({"-c", "80", "-listall"});
    EXPECT_EQ(run.output, kPrompt + kFailure);
}

// ---------------------------------------------------------------------------
// Output classes

TEST(Emit, WritesClassesZeroToTwoAndDiscardsThreeAndFour) {
    Console console;
    testing::internal::CaptureStdout();
    // Classes 3 and 4 print nothing; the rest print in the order emitted.
    for (int output_class : {0, 1, 2, 3, 4})
        console.emitf(output_class, "class %d\n", output_class);
    // The "%s" in the pending buffer tests that emit writes the buffer as text, never as a format.
    snprintf(console.pending_message, kPendingMessageSize, "%s", "100%s\n");
    console.emit(OUTPUT_NORMAL);  // written as it stands, not used as a format
    console.emit(OUTPUT_NORMAL);  // emptied by the previous emit
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "class 0\nclass 1\nclass 2\n100%s\n");
    EXPECT_EQ(console.pending_message[0], '\0');
}

}  // namespace
