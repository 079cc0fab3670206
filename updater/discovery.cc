#include "discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "rampart_lst.h"
#include "subprocess.h"
#include "updater.h"

namespace updater {

namespace {

// Lines holding one of these are not table rows: the utility's banner and
// closing lines, the header and rulers, rows with an unreadable board name.
const char* const kSkipWords[] = {
    "Norvane",      "Finished",  "Exiting", "Version", "Num",
    "------------", "DEVELOPER", ">>>>>",   "NVDATA",
};

bool is_skipped(const std::string& line) {
    if (line.size() <= 1) return true;
    for (const char* word : kSkipWords)
        if (line.find(word) != std::string::npos) return true;
    return false;
}

std::string cut_at_line_feed(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::FILE* openproc(const std::vector<std::string>& argv, ChildProcess& child) {
    // Whatever the wrapper has written so far comes before the child's output.
    cli.out().flush();
    cli.err().flush();
    (void)std::fflush(nullptr);
    const int error = child.start(argv);
    if (error != 0) {
        cli.out() << "process open failed" << std::endl;
        cli.err() << "updater: cannot start " << argv.front() << ": " << std::strerror(error)
                  << std::endl;
        return nullptr;
    }
    return child.output();
}

void do_discovery() {
    if (cardcount == 0) cardcount = burnkit_do_discovery(burnkit_command, "-listall");
}

std::vector<std::string> split_row(const std::string& line) {
    std::vector<std::string> tokens;
    // The first token ends at the first space at or after the second
    // character; each further one at the next space.
    std::string::size_type start = 0;
    std::string::size_type space = line.find(' ', 1);
    for (;;) {
        const std::string token = trim(
            line.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (!token.empty()) tokens.push_back(token);
        if (space == std::string::npos) break;
        start = space + 1;
        space = line.find(' ', start);
    }
    return tokens;
}

namespace {

constexpr std::size_t kBoardCellWidth = 16;
const char kRowGap[] = "   ";

// A row as sasburn lays it out, read by its columns: "\t", the number, one
// blank and a gap, the board cell (16 characters, blanks inside the name
// kept), a gap, the version. False when the line is not laid out so.
bool split_laid_out_row(const std::string& line, std::vector<std::string>& fields) {
    if (line.empty() || line[0] != '\t') return false;
    std::size_t at = 1;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at < 3) return false;  // at least two digits
    const std::string number = line.substr(1, at - 1);
    const std::string lead = std::string(" ") + kRowGap;
    if (line.compare(at, lead.size(), lead) != 0) return false;
    at += lead.size();
    if (line.size() < at + kBoardCellWidth + 3 || line[at] == ' ') return false;
    if (line.compare(at + kBoardCellWidth, 3, kRowGap) != 0) return false;
    std::string board = line.substr(at, kBoardCellWidth);
    board.erase(board.find_last_not_of(' ') + 1);
    fields = {number, board, line.substr(at + kBoardCellWidth + 3)};
    return true;
}

// One table row: the controller number, a board name from the model list and
// the version; an empty record when the line is not such a row.  A row that
// carries an error line, or the dashes of a version that could not be read,
// has an unknown version.
bool parse_row(const std::string& line, const RampartLst& models, burnkit_info& record) {
    std::vector<std::string> tokens;
    const bool laid_out = split_laid_out_row(line, tokens);
    if (!laid_out) tokens = split_row(line);
    if (tokens.size() < 2 || !models.isMember(tokens[1])) return false;
    record = burnkit_info();
    record.ctrlNum = tokens[0];
    record.boardName = tokens[1];
    if (line.find("ERROR") != std::string::npos) {
        record.versionUnreadable = true;
        return true;
    }
    if (laid_out) {
        // The version cell: up to the first blank (the line feed stays with it).
        const std::string cell = trim(tokens[2]);
        record.fwversion = cell.substr(0, cell.find(' '));
    } else if (tokens.size() > 2) {
        record.fwversion = tokens[2];
    }
    if (tokens.size() > 4) record.biosrivision = tokens[4];
    if (cut_at_line_feed(record.fwversion) == kUnreadableVersion) {
        record.fwversion.clear();
        record.versionUnreadable = true;
    }
    return true;
}

// sasburn's line after the row of a controller whose image fails its
// checksum: marks that controller's record.
void note_checksum_error(const std::string& line) {
    const std::string::size_type lead = line.find(kChecksumErrorLead);
    if (lead == std::string::npos) return;
    const std::string rest = line.substr(lead + std::strlen(kChecksumErrorLead));
    const std::string::size_type end = rest.find(' ');
    if (end == std::string::npos || rest.compare(end, 19, " fails its checksum") != 0) return;
    const std::string number = rest.substr(0, end);
    for (burnkit_info& record : gblCardCltn.cardInfo) {
        if (record.ctrlNum != number) continue;
        record.imageFailsChecksum = true;
        record.versionUnreadable = true;
        record.fwversion.clear();
    }
}

}  // namespace

// A line of the flash utility as the operator and the log see it: control
// characters other than the tab and the line end (a carriage return from
// firmware.cfg in a file name) are shown escaped, so nothing in it is hidden.
std::string shown_line(const std::string& line) {
    std::string shown;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool line_end = c == '\n' && i + 1 == line.size();
        if (c == '\r') {
            shown += "\\r";
        } else if ((c < 0x20 && c != '\t' && !line_end) || c == 0x7F) {
            char escaped[8];
            (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

int parse_listing(std::FILE* pfp, bool logging) {
    gblCardCltn = burnkit_Info_cltn();
    const RampartLst models;
    std::string line;
    // Read to the end: a controller that could not be read must not hide the
    // controllers listed after it.
    while (read_piece(pfp, line)) {
        if (line.find("ERROR") != std::string::npos) {
            cli.logAndPrint("match: %s", shown_line(line).c_str());
            note_checksum_error(line);
        } else if (logging)
            cli.log(" %s", line.c_str());
        if (is_skipped(line) || gblCardCltn.count >= kMaxCards) continue;
        burnkit_info record;
        if (!parse_row(line, models, record)) continue;
        gblCardCltn.cardInfo.push_back(record);
        gblCardCltn.count = static_cast<int>(gblCardCltn.cardInfo.size());
    }
    return gblCardCltn.count;
}

int burnkit_do_discovery(const std::string& prog, const std::string& param) {
    const bool logging = copt.GetLogging();
    if (debug > 1) cli.log("Do Discovery\n");
    const std::vector<std::string> argv = {"./" + prog, param};
    if (debug > 1) cli.out() << "Executing \"" << command_text(argv) << "\"\n";

    ChildProcess child;
    std::FILE* output = openproc(argv, child);
    int line_count = 0;
    if (output != nullptr) line_count = parse_listing(output, logging);
    child.finish();  // the rest is read and discarded; the child is waited for

    if (debug > 1) cli.log("cardcount: %d\n", line_count);
    return line_count;
}

namespace {

// U+FFFD, written in place of what a well-formed UTF-8 XML document cannot hold.
const char kReplacement[] = "\xEF\xBF\xBD";

// The UTF-8 sequence at text[at]: its length (at least 1) and whether it is a
// well-formed encoding of a character that XML allows and that is not a
// control character.
struct Utf8Char {
    std::size_t length;
    bool allowed;
};

Utf8Char utf8_char_at(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, lead >= 0x20 && lead != 0x7F};
    std::size_t length;
    std::uint32_t code;
    std::uint32_t lowest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, lowest = 0x10000;
    } else {
        return {1, false};  // a continuation byte or a lead byte UTF-8 never uses
    }
    if (text.size() - at < length) return {1, false};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {1, false};
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {1, false};  // overlong, out of range or a surrogate
    const bool c1_control = code >= 0x80 && code <= 0x9F;
    const bool not_xml = code == 0xFFFE || code == 0xFFFF;
    return {length, !c1_control && !not_xml};
}

}  // namespace

std::string xml_escape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = utf8_char_at(text, at);
        if (!c.allowed) {
            escaped += kReplacement;
        } else if (c.length > 1) {
            escaped.append(text, at, c.length);
        } else {
            switch (text[at]) {
                case '&':
                    escaped += "&amp;";
                    break;
                case '<':
                    escaped += "&lt;";
                    break;
                case '>':
                    escaped += "&gt;";
                    break;
                case '"':
                    escaped += "&quot;";
                    break;
                case '\'':
                    escaped += "&apos;";
                    break;
                default:
                    escaped += text[at];
                    break;
            }
        }
        at += c.length;
    }
    return escaped;
}

void PrintXML(const char* Format, ...) {
    if (!copt.GetDiscoveryMode() || gblXMLOut == nullptr) return;
    va_list args;
    va_start(args, Format);
    // A failed write shows in the stream's error flag, which writexml checks.
    (void)std::vfprintf(gblXMLOut, Format, args);
    va_end(args);
}

namespace {

// The report file, opened for appending (created when missing). Only a
// regular file is taken: a named pipe would wait for a reader (it is opened
// without waiting), a device or a directory is no report. Null with `error`
// set to errno, or to 0 when the path is not a regular file.
std::FILE* open_report(const char* path, int& error) {
    const int fd =
        ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno == ENXIO || errno == EISDIR ? 0 : errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = 0;
        ::close(fd);
        return nullptr;
    }
    (void)::fcntl(fd, F_SETFL, O_APPEND);  // no more O_NONBLOCK
    std::FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        error = errno;
        ::close(fd);
    }
    return file;
}

}  // namespace

std::string unreadable_version_text(const burnkit_info& record) {
    if (record.imageFailsChecksum)
        return "Firmware image in flash of controller " + record.ctrlNum + " (" + record.boardName +
               ") fails its checksum";
    return "Firmware version of controller " + record.ctrlNum + " (" + record.boardName +
           ") could not be read";
}

int writexml(int devCount) {
    if (devCount < 0 || devCount >= gblCardCltn.count) return 0;
    const burnkit_info& record = gblCardCltn.cardInfo[devCount];
    if (record.versionUnreadable) {
        // A report of an unknown version would read as a version.
        cli.logAndPrint("%s; not reported\n", unreadable_version_text(record).c_str());
        return 7;
    }
    const char* path = copt.GetXMLFile();
    int error = 0;
    gblXMLOut = open_report(path, error);
    if (gblXMLOut == nullptr) {
        const char* reason = error == 0 ? "not a regular file" : std::strerror(error);
        cli.log("Failed to open XML output file %s - %s\n", path, reason);
        cli.logRuler();
        if (error == 0)
            cli.err() << "updater: " << path << " is not a regular file; no report is written"
                      << std::endl;
        else
            cli.err() << "updater: cannot open " << path << ": " << reason << std::endl;
        return 8;
    }
    cli.log("Writing Discovery XML to %s\n", path);

    std::string version = cut_at_line_feed(record.fwversion);
    const std::size_t max_length = static_cast<std::size_t>(kLineBuffer - 1);
    if (version.size() > max_length) version.resize(max_length);
    const std::string board = xml_escape(record.boardName);
    version = xml_escape(version);

    PrintXML("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    PrintXML("<qx_rom_discovery version=\"2.0.0.0\">\n");
    PrintXML("<alt_name value=\"Firmware Flash for Norvane controllers\"/>\n");
    PrintXML("<devices>\n");
    PrintXML("<Ctlr value=\"%s\"/>\n", board.c_str());
    PrintXML("<fw_item>\n");
    PrintXML("<fw_version value=\"%s\"/>\n", version.c_str());
    PrintXML("</fw_item>\n");
    PrintXML("</devices>\n");
    PrintXML("</qx_rom_discovery>\n");

    // A report that did not reach the file whole (a full disk, /dev/full) is
    // not a report: the error shows only when the buffer is flushed or closed.
    bool written = std::fflush(gblXMLOut) == 0 && std::ferror(gblXMLOut) == 0;
    error = written ? 0 : errno;
    if (std::fclose(gblXMLOut) != 0 && written) {
        written = false;
        error = errno;
    }
    gblXMLOut = nullptr;
    if (!written) {
        cli.log("Failed to write XML output file %s - %s\n", path, std::strerror(error));
        cli.logRuler();
        cli.err() << "updater: cannot write " << path << ": " << std::strerror(error) << std::endl;
        return 8;
    }
    return 3;
}

}  // namespace updater
