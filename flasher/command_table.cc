// The command table and the usage texts.
#include "command_table.h"

#include <cstring>

// Searched in this order with an exact, case-sensitive comparison. 0x91: one
// argument, a file read in binary mode; 0x01: one hexadecimal integer.
const CommandDef command_table[kCommandTableRows] = {
    {CMD_FLASH_FIRMWARE, 0x91, "-f"},
    {CMD_FLASH_BOOT_IMAGE, 0x91, "-b"},
    {CMD_SELECT_ADAPTER, 0x01, "-c"},
    {CMD_FLASH_FIRMWARE_ALL, 0x91, "-fwall"},
    {CMD_FLASH_BOOT_IMAGE_ALL, 0x91, "-biosall"},
    {CMD_HELP, 0, "-?"},
    {CMD_HELP, 0, "-h"},
    {CMD_HELP, 0, "-help"},
    {CMD_LIST_ADAPTERS, 0, "-listall"},
    {CMD_RESET_ADAPTER, 0, "-reset"},
    {CMD_RESET_ALL, 0, "-resetall"},
    {CMD_FORCE, 0, "-force"},
    {0, 0, "INVALID"},
};

// Help prints these in this order; help itself has no row.
const UsageRow usage_table[] = {
    {CMD_LIST_ADAPTERS, "\t-listall    :   List information on all adapters found\n"},
    {CMD_SELECT_ADAPTER,
     "\t-c x        :   Choose adapter by index\n"
     "\t                x = index of the adapter to choose\n"},
    {CMD_FLASH_FIRMWARE,
     "\t-f x        :   Flash firmware image\n"
     "\t                x = the firmware file to flash\n"},
    {CMD_FLASH_FIRMWARE_ALL,
     "\t-fwall x    :   Flash firmware image to all adapters\n"
     "\t                x = the firmware file to flash\n"},
    {CMD_FLASH_BOOT_IMAGE,
     "\t-b x        :   Flash BIOS image\n"
     "\t                x = the BIOS image to flash\n"},
    {CMD_FLASH_BOOT_IMAGE_ALL,
     "\t-biosall x  :   Flash BIOS image to all adapters\n"
     "\t                x = the bios image to flash\n"},
    {CMD_RESET_ADAPTER, "\t-reset      :   Reset selected adapter\n"},
    {CMD_RESET_ALL, "\t-resetall   :   Reset all adapters\n"},
    {CMD_FORCE, "\t-force      :   Set force mode to enable firmware downgrade\n"},
    {0, ""},
};

// Walks usage_table up to its {0, ""} end row, which stops the loop; the table needs that row.
// CMD_HELP has no row, so it gets "", and a syntax error on help would print only an empty line.
const char* usage_text(CommandCode code) {
    for (const UsageRow* row = usage_table; row->code != 0; ++row) {
        if (row->code == code) return row->text;
    }
    return "";
}

// Rows are tried in table order with an exact, case-sensitive match, so "-H" is refused while
// "-?", "-h" and "-help" all give CMD_HELP.
CommandCode find_command(const char* word) {
    for (const CommandDef& row : command_table) {
        // The "INVALID" end row stops the search before its name is compared, so the word
        // "INVALID" gives 0 like any unknown option.
        if (row.code == 0) break;
        if (strcmp(row.name, word) == 0) return row.code;
    }
    return 0;
}

// Returns the first row with the code. For CMD_HELP that is the "-?" row, whose spec 0 the other
// help rows share. A code from find_command always has a row, so scan_option never gets null.
const CommandDef* command_def(CommandCode code) {
    for (const CommandDef& row : command_table) {
        if (row.code == 0) break;
        if (row.code == code) return &row;
    }
    return nullptr;
}
