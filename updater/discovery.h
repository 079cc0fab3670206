// Discovery: runs "./sasburn -listall", reads its controller table and keeps
// the rows whose board name is a supported model; and the discovery XML
// report.
//
// The table rows read (printed by sasburn -listall):
//   "\t%02d " "   " "%-16s" "   " "%02d.%02d.%02d.%02d" "\n"
// i.e. controller number (decimal), board name, firmware version. A row laid
// out so is read by its columns, so a board name may hold blanks; any other
// line is taken as blank-separated fields (number, board, version, and a fifth
// one kept as biosrivision).  Lines containing one of the skip words
// (banner, closing lines, header, rulers, unreadable names) are not parsed.
// A line containing "ERROR" is shown as "match: ..." and the listing is read
// on: when the line is itself a row of a supported model, the controller is
// recorded with an unreadable version (sasburn prints the error of a failed
// firmware read in the middle of that controller's row).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"  // UPDATER_PRINTF
#include "subprocess.h"

namespace updater {

struct burnkit_info {
    std::string ctrlNum;             // first column as printed ("00")
    std::string boardName;           // second column
    std::string fwversion;           // third column, may end with the line feed
    std::string biosrivision;        // fifth column when present; not used
    bool versionUnreadable = false;  // the listing could not read the firmware
    // The image in the controller's flash fails its checksum (sasburn's error
    // line after the row): not current, whatever its header says.
    bool imageFailsChecksum = false;
};

// The driver shows at most four control nodes of 255 controllers each; rows
// beyond that many are not stored (a runaway listing cannot grow the
// collection without end).
inline constexpr int kMaxCards = 4 * 255;

struct burnkit_Info_cltn {
    int count = 0;  // valid records, cardInfo.size(), in table order
    std::vector<burnkit_info> cardInfo;
};

// The version cell sasburn prints when it cannot read a controller's firmware.
inline constexpr const char* kUnreadableVersion = "-----------";
// The line sasburn prints after the row of a controller whose image in flash
// fails its checksum: this text, the controller number, " fails its checksum".
inline constexpr const char* kChecksumErrorLead = "ERROR: Firmware image in flash of controller ";

// Starts argv (no shell) in child and returns the stream of its standard
// output, or null after printing "process open failed" (and the reason, on
// standard error).
std::FILE* openproc(const std::vector<std::string>& argv, ChildProcess& child);

// Runs discovery once: only while cardcount is 0.
void do_discovery();
// Runs ./<prog> <param> and returns the number of controllers recorded.
int burnkit_do_discovery(const std::string& prog, const std::string& param);
// The table parse over the child's output (or any stream); fills
// gblCardCltn and returns the number of records.  The whole stream is read.
int parse_listing(std::FILE* pfp, bool logging);
// A line of sasburn's output as "match: ..." shows it: control characters
// other than the tab and the final line feed (a carriage return from a
// firmware.cfg field) escaped ("\\r", "\\xNN"), so none is hidden.
std::string shown_line(const std::string& line);
// The tokens of one table line: the line split at single spaces, each token
// trimmed, empty tokens dropped.
std::vector<std::string> split_row(const std::string& line);

// Appends the report for record devCount to the "/d" file; 3 when written,
// 8 when the file cannot be opened or the report not written whole, 7 (nothing written) when the
// record's version could not be read.
int writexml(int devCount);
// "Firmware version of controller NN (BOARD) could not be read", or for an
// image that fails its checksum "Firmware image in flash of controller NN
// (BOARD) fails its checksum".
std::string unreadable_version_text(const burnkit_info& record);
// printf-style write to gblXMLOut, only in discovery mode with the file open.
void PrintXML(const char* Format, ...) UPDATER_PRINTF(1, 2);
// text as the value of an XML attribute in a UTF-8 document: &, <, >, " and '
// as entities; control characters, characters XML does not allow and bytes
// that are not well-formed UTF-8 as U+FFFD (a board name can hold any bytes).
std::string xml_escape(const std::string& text);

}  // namespace updater
