#include "flash_config_lst.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>

#include "updater.h"  // trim

namespace updater {

FlashConfigLst::FlashConfigLst() : filename("firmware.cfg") {}

FlashConfigLst::FlashConfigLst(const std::string& file) : filename(file) {}

FlashConfigLst::~FlashConfigLst() { Clean(); }

namespace {

// The whole of a regular file. A missing file gives none and no error;
// anything else that cannot be read (a named pipe, which would block the run
// waiting for a writer, a device such as /dev/zero, which never ends, a
// symbolic link loop, no permission, an I/O error) gives none and the reason.
std::optional<std::string> read_regular_file(const std::string& path, std::string& error) {
    error.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) error = std::strerror(errno);
        return std::nullopt;
    }
    bool regular = S_ISREG(st.st_mode);
    int fd = -1;
    if (regular) {
        // Without blocking and checked again: it may have been replaced since.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) {
        if (fd >= 0) ::close(fd);
        error = "not a regular file";
        return std::nullopt;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        if (got < 0) {
            // A part of the file is no configuration: entries would be lost.
            error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        text.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace

bool FlashConfigLst::Read() {
    const std::optional<std::string> content = read_regular_file(filename, m_error);
    if (!content) return false;
    std::istringstream in(*content);
    for (;;) {
        std::string line;
        std::getline(in, line);
        // A read that failed for another reason than the end of the file stops
        // the reader instead of looping on it.
        if (in.bad() || (in.fail() && !in.eof())) break;
        line = trim(line);
        if (line.empty() || line[0] != '#') {
            FlashConfig entry;
            std::string::size_type start = 0;
            for (int field = 0;; ++field) {
                const std::string::size_type comma = line.find(',', start);
                const std::string text = trim(line.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start));
                if (field == 0)
                    entry.BoardName = text;
                else if (field == 1)
                    entry.FWVersion = text;
                else if (field == 2)
                    entry.FWFileName = text;
                if (comma == std::string::npos || field >= 2) break;
                start = comma + 1;
            }
            m_list.push_back(entry);
        }
        if (in.eof()) break;
    }
    return true;
}

const FlashConfig* FlashConfigLst::Get(const std::string& BoardName) const {
    const std::string name = trim(BoardName);
    for (const FlashConfig& entry : m_list)
        if (entry.BoardName == name) return &entry;
    return nullptr;
}

void FlashConfigLst::Clean() { m_list.clear(); }

}  // namespace updater
