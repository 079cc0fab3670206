#include "device_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include "subprocess.h"
#include "updater.h"

namespace updater {

namespace {

constexpr std::size_t kVersionBuffer = 256;  // installed version, with NUL
constexpr std::size_t kLabelBuffer = 512;    // "Update from %s to %s"

const char* const kSuccessText =
    "\nSuccessfully updated.\n"
    "As part of the reboot process, you must power cycle the server and any "
    "external array storage devices.\n\n";

// A controller whose installed version is unknown is not flashed: neither the
// comparison with the configured version nor the operator's question can be
// answered for it.  It counts as failed.
int refuse_unreadable_version(const burnkit_info& record) {
    const std::string text = unreadable_version_text(record) + "; not updated";
    cli.setLogFirst(gblLogFile, text);
    cli.out() << text << "\n";
    cli.log("%s upgrade failed\n", "Firmware");
    return kFlashFailed;
}

}  // namespace

std::string controller_number_for_c(const std::string& ctrlNum) {
    if (ctrlNum.empty() || ctrlNum.size() > 9) return ctrlNum;
    std::uint32_t value = 0;
    for (const char c : ctrlNum) {
        if (c < '0' || c > '9') return ctrlNum;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    char text[16];
    (void)std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
    return text;
}

std::vector<std::string> split_words(const std::string& field) {
    std::vector<std::string> words;
    std::string::size_type start = field.find_first_not_of(" \t");
    while (start != std::string::npos) {
        const std::string::size_type end = field.find_first_of(" \t", start);
        words.push_back(
            field.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = field.find_first_not_of(" \t", end);
    }
    return words;
}

namespace {

// The version an image file claims in its header (bytes 0x14..0x17, shown
// most significant first), as the listing prints it; empty when the file
// cannot be read that far (sasburn then says why it refuses it).
std::string image_file_version(const std::string& path) {
    constexpr std::size_t kVersionOffset = 0x14;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "";
    struct stat st {};
    unsigned char header[kVersionOffset + 4];
    std::size_t have = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (have < sizeof header) {
            const ssize_t got = ::read(fd, header + have, sizeof header - have);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
    }
    ::close(fd);
    if (have < sizeof header) return "";
    char text[16];
    (void)std::snprintf(text, sizeof text, "%02u.%02u.%02u.%02u", header[kVersionOffset + 3],
                        header[kVersionOffset + 2], header[kVersionOffset + 1],
                        header[kVersionOffset]);
    return text;
}

// An image that holds another version than its firmware.cfg line would be
// logged as that line's version and flashed again on every run: refused
// before anything is flashed, with both versions.
bool image_holds_configured_version(const burnkit_info& record, const FlashConfig& entry) {
    const std::vector<std::string> words = split_words(entry.FWFileName);
    if (words.empty()) return true;
    const std::string held = image_file_version(words.front());
    if (held.empty() || held == entry.FWVersion) return true;
    const std::string text = "Firmware image " + words.front() + " holds version " + held +
                             ", but firmware.cfg names " + entry.FWVersion + " for " +
                             record.boardName + "; controller " + record.ctrlNum + " not updated";
    cli.setLogFirst(gblLogFile, text);
    cli.out() << text << "\n";
    cli.log("%s upgrade failed\n", "Firmware");
    return false;
}

bool is_success_line(const std::string& line) {
    return line == kFlashSuccessLine || line == std::string(kFlashSuccessLine) + "\n";
}

}  // namespace

bool searchfile(std::FILE* pfp, const std::string& Tag, bool logoutput, bool* success_line) {
    std::ostream& out = cli.out();
    if (debug > 1) out << "searchfile log: " << (logoutput ? 1 : 0) << "\n";
    if (pfp == nullptr) {
        out << "NULL file handle!!!"
            << "\n";
        return false;
    }
    bool found = false;
    bool stop = false;
    int lines = 0;
    std::string line;
    while (read_piece(pfp, line)) {
        if (success_line != nullptr) {
            // Entries passed over come before the success line; an "ERROR"
            // after it is a failure of its own.
            if (is_success_line(line))
                *success_line = true;
            else if (line.find(Tag) != std::string::npos)
                *success_line = false;
        }
        if (stop) {
            // What follows the stop point is neither echoed, logged nor judged
            // by Tag; it is read only to look for the success line.
            if (success_line == nullptr) break;
            continue;
        }
        if (logoutput) out << "Got: " << line;
        if (line.find(Tag) != std::string::npos) {
            cli.logAndPrint("match: %s", shown_line(line).c_str());
            found = true;
        } else if (logoutput) {
            cli.log(" %s", line.c_str());
        }
        ++lines;
        if (!logoutput && found) stop = true;
    }
    if (debug > 1)
        out << "\n"
            << "lines: " << lines << "\n";
    return found;
}

int burnkit_do_device_update(const std::string& prog, const std::string& cnum,
                             const std::string& fcmd, const std::string& fname, bool logoutput,
                             const std::string& updname) {
    std::vector<std::string> argv = {"./" + prog, "-c", controller_number_for_c(cnum), fcmd};
    for (const std::string& word : split_words(fname)) argv.push_back(word);
    if (debug > 1) cli.out() << "Executing: " << command_text(argv) << "\n";

    ChildProcess child;
    std::FILE* output = openproc(argv, child);
    bool success_line = false;
    const bool found = searchfile(output, "ERROR", logoutput, &success_line);
    // Wait for the child, so the flash is never cut off.
    const ChildExit ended = child.finish();

    const bool exited_0 = ended.started && ended.exited && ended.status == 0;
    // With the success line, "ERROR" lines were entries passed over on the way.
    const bool failed = !exited_0 || (found && !success_line);
    if (ended.started && !exited_0 && (!found || success_line)) {
        if (ended.exited)
            cli.logAndPrint("%s ended with exit status %d\n", argv[0].c_str(), ended.status);
        else if (ended.status != 0)
            cli.logAndPrint("%s was ended by signal %d\n", argv[0].c_str(), ended.status);
        else
            cli.logAndPrint("%s could not be waited for\n", argv[0].c_str());
    }
    if (failed) {
        cli.log("%s upgrade failed\n", updname.c_str());
        return kFlashFailed;
    }
    cli.logAndPrint("%s", kSuccessText);
    return kUpdated;
}

int flash_HBA_device(int devCount) {
    std::ostream& out = cli.out();
    out << "\n";
    if (devCount < 0 || devCount >= gblCardCltn.count) return kNoEntry;
    const burnkit_info& record = gblCardCltn.cardInfo[devCount];
    const std::string& board = record.boardName;
    const bool logfw = copt.GetLogging();
    if (debug > 1) cli.log("Update: %s\n", board.c_str());

    const FlashConfig* entry = gcf.Get(board);
    if (entry == nullptr) return kNoEntry;
    // An image that fails its checksum is not current: it is flashed again.
    if (record.versionUnreadable && !record.imageFailsChecksum)
        return refuse_unreadable_version(record);
    if (record.imageFailsChecksum)
        out << unreadable_version_text(record) << "; it is flashed with " << entry->FWFileName
            << "\n";

    const std::string& newver = entry->FWVersion;
    std::string installed = record.fwversion.substr(0, record.fwversion.find('\n'));
    if (installed.size() > kVersionBuffer - 1) installed.resize(kVersionBuffer - 1);

    CLI::Answer answer = CLI::AnsYes;
    if (!bSilent) {
        if (debug > 1)
            out << "Old FW version: " << installed << "\tNew FW version: " << newver << "\n";
        answer = cli.askFlashIt(1);
    }
    if (answer != CLI::AnsYes) {
        if (answer == CLI::AnsQuit) bQuit = true;
        return kNotAnsweredYes;
    }

    if (installed == newver && !bForce) {
        cli.setLogFirst(gblLogFile, "No Devices updated. Firmware versions are matching\n");
        out << "No devices updated.\n";
        return kVersionsEqual;
    }

    if (!image_holds_configured_version(record, *entry)) return kFlashFailed;

    out << "NOTE: this takes some seconds"
        << "\n";
    const std::string from =
        record.imageFailsChecksum ? "an image that fails its checksum" : installed;
    std::string label = "Update from " + from + " to " + newver;
    if (label.size() > kLabelBuffer - 1) label.resize(kLabelBuffer - 1);
    cli.setLogFirst(gblLogFile, label);

    return burnkit_do_device_update(burnkit_command, record.ctrlNum, firmware_command,
                                    entry->FWFileName, logfw, "Firmware");
}

}  // namespace updater
