// The scan of the command line into queued commands: the parse state, the
// queues and slots, the arguments of each option.
#include "command_scan.h"

#include <cctype>
#include <cstring>

#include "messages.h"
#include "run_files.h"
#include "text.h"

// ---------------------------------------------------------------------------
// Commands and their queues

Command* new_command(Run& run, CommandCode code) {
    auto* command = static_cast<Command*>(run.files.allocate_for_run(sizeof(Command)));
    if (command != nullptr) command->code = code;
    return command;
}

namespace {

bool queue_holds(const Command* queue, CommandCode code) {
    for (; queue != nullptr; queue = queue->next) {
        if (queue->code == code) return true;
    }
    return false;
}

int append_unless_queued(Command** queue, Command* command) {
    if (queue_holds(*queue, command->code)) return CREATE_DUPLICATE;
    Command** tail = queue;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = command;
    return CREATE_OK;
}

int fill_slot(Command** slot, Command* command, int taken_result) {
    if (*slot != nullptr) return taken_result;
    *slot = command;
    return CREATE_OK;
}

int file_in_limited_mode(Run& run, Command* command) {
    if (command->code != CMD_HELP) {
        run.console.emitf(OUTPUT_ERROR, "\tERROR: Command Not allowed without an adapter!\n");
        return CREATE_FAILED;
    }
    return append_unless_queued(&run.limited_queue, command);
}

}  // namespace

int create_command(Run& run, CommandCode code) {
    Command* command = new_command(run, code);
    if (command == nullptr) return CREATE_FAILED;
    run.current_command = command;
    if (run.limited_mode) return file_in_limited_mode(run, command);
    switch (command_category(code)) {
        case CATEGORY_INFO:
            return append_unless_queued(&run.info_queue, command);
        case CATEGORY_ADAPTER_CHOICE:
            return fill_slot(&run.adapter_choice_slot, command, CREATE_CHOICE_TAKEN);
        case CATEGORY_OPERATION:
            return fill_slot(&run.operation_slot, command, CREATE_DUPLICATE);
        case CATEGORY_LISTING:
            return append_unless_queued(&run.listing_queue, command);
        default:
            return CREATE_OK;  // accepted, filed nowhere, never runs
    }
}

// ---------------------------------------------------------------------------
// Arguments

namespace {

constexpr size_t kHexWordMax = 16;
constexpr size_t kHexHalfDigits = 8;

bool is_hex_digit(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

uint32_t hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    return static_cast<uint32_t>(tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

// The value of `count` hexadecimal digits; at most 8 are ever passed.
uint32_t hex_run(const char* digits, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = (value << 4) | hex_digit_value(digits[i]);
    return value;
}

bool all_hex_digits(const char* digits, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!is_hex_digit(digits[i])) return false;
    }
    return true;
}

bool has_hex_prefix(const char* word) {
    return word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
}

bool report_not_a_number(Console& console, const char* word) {
    console.emitf(OUTPUT_ERROR, "\tERROR: String %s is not a valid number\n", word);
    return false;
}

}  // namespace

// The length limits count the whole word, prefix included. Up to 8 characters
// the digits form the low half and the high half is left as it is. From 9 to 16
// characters the first (up to) 8 digits after the prefix form the high half and
// the rest the low half, each right-aligned: so "0x00000005" is high 5, low 0,
// and only a prefix-less 16-digit word splits like a plain 64-bit number.
bool parse_hex_value(Console& console, const char* word, CommandInteger* value) {
    size_t length = strnlen(word, kHexWordMax + 1);
    if (length == 0) {
        *value = {0, 0};
        return true;
    }
    if (length > kHexWordMax) return report_not_a_number(console, word);
    const char* digits = has_hex_prefix(word) ? word + 2 : word;
    size_t digit_count = length - static_cast<size_t>(digits - word);
    if (!all_hex_digits(digits, digit_count)) return report_not_a_number(console, word);
    if (length <= kHexHalfDigits) {
        value->low = hex_run(digits, digit_count);
        return true;
    }
    size_t high_digits = digit_count < kHexHalfDigits ? digit_count : kHexHalfDigits;
    value->high = hex_run(digits, high_digits);
    value->low = hex_run(digits + high_digits, digit_count - high_digits);
    return true;
}

// Accepts every hexadecimal digit but weighs it in tens, so "a" counts 10.
// Arithmetic wraps at 32 bits.
bool parse_decimal_value(const char* word, uint32_t* value) {
    if (word[0] == '\0') return false;
    uint32_t result = 0;
    size_t i = 0;
    for (; is_hex_digit(word[i]); ++i) result = result * 10 + hex_digit_value(word[i]);
    if (word[i] != '\0') return false;
    *value = result;
    return true;
}

namespace {

void report_insufficient_arguments(Console& console) {
    console.emitf(OUTPUT_ERROR, "\tERROR: Insufficient arguments specified\n");
}

bool parse_integer_argument(Run& run, Command& command, int position, uint32_t kind) {
    ParseState& parse_state = run.parse_state;
    if (!next_token(parse_state)) {
        report_insufficient_arguments(run.console);
        return false;
    }
    CommandInteger& integer = command.integers[position - 1];
    bool valid = (kind & ARG_DECIMAL) != 0
                     ? parse_decimal_value(parse_state.token, &integer.low)
                     : parse_hex_value(run.console, parse_state.token, &integer);
    if (!valid) {
        run.console.emitf(OUTPUT_ERROR, "\tERROR: Input string is not a valid integer: %s\n",
                          parse_state.token);
    }
    return valid;
}

bool parse_file_argument(Run& run, Command& command, int position, uint32_t kind) {
    char mode[3] = {(kind & ARG_FILE_WRITE) != 0 ? 'w' : 'r', '\0', '\0'};
    if ((kind & ARG_BINARY) != 0) mode[1] = 'b';
    if (!next_token(run.parse_state)) {
        report_insufficient_arguments(run.console);
        return false;
    }
    return open_file_argument(run.console, run.files, &command, position, run.parse_state.token,
                              mode);
}

bool parse_text_argument(Run& run, Command& command) {
    if (!next_token(run.parse_state)) {
        report_insufficient_arguments(run.console);
        return false;
    }
    copy_text(command.text, kCommandTextSize, run.parse_state.token);
    return true;
}

bool parse_one_argument(Run& run, Command& command, int position, uint32_t kind) {
    // Integer and file arguments have a slot per position; an ArgSpec naming more
    // positions than there are slots cannot be satisfied.
    bool has_slot = position <= kCommandSlots;
    switch (kind & ARG_KIND_MASK) {
        case ARG_INTEGER:
            return has_slot && parse_integer_argument(run, command, position, kind);
        case ARG_FILE:
            return has_slot && parse_file_argument(run, command, position, kind);
        case ARG_TEXT:
            return parse_text_argument(run, command);
        default:
            return false;  // invalid kind: fails without a message
    }
}

}  // namespace

bool parse_arguments(Run& run, ArgSpec spec) {
    if (run.current_command == nullptr) return false;
    // Seven argument nibbles fit above the count nibble.
    constexpr int kMaxPositions = 7;
    int count = static_cast<int>(spec & 0xF);
    for (int position = 1; position <= count; ++position) {
        if (position > kMaxPositions) return false;
        uint32_t kind = (spec >> (4 * position)) & 0xF;
        if (!parse_one_argument(run, *run.current_command, position, kind)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The scan

bool next_token(ParseState& parse_state) {
    if (parse_state.next_word >= parse_state.count) return false;
    const char* word = parse_state.words[parse_state.next_word++];
    copy_text(parse_state.token, kTokenSize, word != nullptr ? word : "");
    return true;
}

namespace {

// A word that does not fit the token buffer is refused before anything is
// scanned, so no command is cut to a different meaning.
bool words_fit_token_buffer(Console& console, int count, char** words) {
    for (int i = 1; i < count; ++i) {
        if (words[i] != nullptr && strnlen(words[i], kTokenSize) == kTokenSize) {
            console.emitf(OUTPUT_ERROR, "\tERROR: Argument %d is longer than %d characters.\n", i,
                          static_cast<int>(kTokenSize - 1));
            return false;
        }
    }
    return true;
}

void report_create_failure(Console& console, int result, const char* option) {
    switch (result) {
        case CREATE_DUPLICATE:
            console.emitf(
                OUTPUT_ERROR,
                "\tERROR: Couldn't Create Command %s:\n\tDuplicate commands are not allowed.\n",
                option);
            break;
        case CREATE_CHOICE_TAKEN:
            console.emitf(
                OUTPUT_ERROR,
                "\tERROR: Couldn't Create Command %s:\n\tOnly one adapter choice allowed.\n",
                option);
            break;
        default:
            console.emitf(OUTPUT_ERROR, "\tERROR: Couldn't Create Command %s\n", option);
            break;
    }
}

void report_syntax_error(Console& console, CommandCode code) {
    console.emitf(OUTPUT_ERROR, "\tSyntax Error see Command Usage below:\n\n");
    console.emitf(OUTPUT_ERROR, "%s\n", usage_text(code));
}

// The adapter index is the low half of the "-c" argument: a value with a
// non-zero high half would select another controller than the one named.
bool adapter_index_fits(Run& run, const Command& command) {
    if (command.code != CMD_SELECT_ADAPTER || command.integers[0].high == 0) return true;
    run.console.emitf(OUTPUT_ERROR, "\tERROR: Adapter index %s is too large\n",
                      run.parse_state.token);
    return false;
}

// Takes the option in the token buffer and its arguments; prints the error.
bool scan_option(Run& run) {
    const char* option = run.parse_state.token;
    CommandCode code = find_command(option);
    if (code == 0) {
        run.console.emitf(OUTPUT_ERROR, "\tERROR:  Invalid command %s\n\n", option);
        return false;
    }
    int created = create_command(run, code);
    if (created != CREATE_OK) {
        report_create_failure(run.console, created, option);
        return false;
    }
    const CommandDef* def = command_def(code);
    if (!parse_arguments(run, def->spec) || !adapter_index_fits(run, *run.current_command)) {
        report_syntax_error(run.console, code);
        return false;
    }
    return true;
}

}  // namespace

bool scan_command_line(Run& run, int count, char** words) {
    ParseState& parse_state = run.parse_state;
    parse_state.count = count;
    parse_state.words = words;
    parse_state.next_word = 1;
    if (!words_fit_token_buffer(run.console, count, words)) {
        run.console.emitf(OUTPUT_ERROR, "\tExiting Program.\n");
        return false;
    }
    while (next_token(parse_state)) {
        if (!scan_option(run)) {
            run.console.emitf(OUTPUT_ERROR, "\tExiting Program.\n");
            return false;
        }
    }
    return true;
}
