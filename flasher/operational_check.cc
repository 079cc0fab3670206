// The operational check: a controller that is not tracked as running firmware
// is offered a firmware flash, whose file the operator names at a prompt.
#include "operational_check.h"

#include <cstdio>
#include <cstring>

#include "command_scan.h"
#include "messages.h"
#include "run_files.h"

namespace {

constexpr size_t kAnswerSize = 256;  // 255 characters and a NUL

// True when the controller is (now) tracked as OPERATIONAL.
bool mark_operational_if_running(ControllerTracking& controllers, const AdapterRecord& adapter) {
    const uint32_t handle = adapter.handle;
    uint32_t state = controllers.adapter_state(handle);
    switch (state & STATE_MASK) {
        case STATE_READY:
            return controllers.set_adapter_state(handle, STATE_OPERATIONAL);
        case STATE_OPERATIONAL:
            if (((state >> 24) & 0x7) == 5) return true;
            return controllers.set_adapter_state(handle, STATE_OPERATIONAL);
        default:
            return false;
    }
}

enum class Answer { LINE, END_OF_INPUT, TOO_LONG };

// One line of standard input, up to a line feed or carriage return (a line
// feed right after the carriage return goes with it). A longer line than the
// buffer holds is read to its end and refused rather than cut to another name.
Answer read_answer(char (&answer)[kAnswerSize]) {
    size_t length = 0;
    bool too_long = false;
    int c = fgetc(stdin);
    if (c == EOF) return Answer::END_OF_INPUT;
    for (; c != EOF && c != '\n' && c != '\r'; c = fgetc(stdin)) {
        if (length < kAnswerSize - 1) {
            answer[length++] = static_cast<char>(c);
        } else {
            too_long = true;
        }
    }
    if (c == '\r') {
        int following = fgetc(stdin);
        if (following != '\n' && following != EOF) (void)ungetc(following, stdin);
    }
    answer[length] = '\0';
    return too_long ? Answer::TOO_LONG : Answer::LINE;
}

// Asks for a firmware file and queues a flash of it as the next operation.
bool prompt_for_firmware(Run& run) {
    Console& console = run.console;
    Command* flash = new_command(run, CMD_FLASH_FIRMWARE);
    if (flash == nullptr) return false;
    console.emitf(OUTPUT_PROMPT,
                  "\tController is not operational. A firmware download is required.\n"
                  "Enter firmware file name or quit to exit: ");
    char answer[kAnswerSize];
    switch (read_answer(answer)) {
        case Answer::END_OF_INPUT:
            return false;  // as if the operator had answered "quit"
        case Answer::TOO_LONG:
            console.emitf(OUTPUT_ERROR, "\tERROR: File name is longer than %d characters.\n",
                          static_cast<int>(kAnswerSize - 1));
            return false;
        case Answer::LINE:
            break;
    }
    if (strcmp(answer, "quit") == 0) return false;
    if (!open_file_argument(console, run.files, flash, 1, answer, "rb")) return false;
    // Filed only now, so a refused answer leaves no flash behind to run.
    run.operation_slot = flash;
    return true;
}

}  // namespace

bool ensure_operational(Run& run, const AdapterRecord* adapter) {
    if (adapter != nullptr && mark_operational_if_running(run.controllers, *adapter)) return true;
    // A queued operation will deal with the controller itself.
    if (run.operation_slot != nullptr) return true;
    return prompt_for_firmware(run);
}
