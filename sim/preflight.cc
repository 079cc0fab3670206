/*
 * Runs the two checks made before COMMAND starts. check_state_file looks at a --save-state path
 * and proves its folder takes new files by making and removing a temporary file in it.
 * check_pseudo_terminals opens, prepares and closes one pseudo-terminal. Each returns an error
 * text for the user or an empty string, and neither keeps state between calls.
 */
#include "preflight.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fmxsim {

namespace {

// The part before the last slash: "a/b" gives "a", "/b" gives "/" because cutting at index 0 would
// leave an empty path, and a bare name gives ".".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string check_state_file(const std::string& path) {
    const std::string prefix = "--save-state " + path + ": ";
    struct stat status {};
    // A path that does not exist yet is no error; only the folder probe below decides.
    if (::stat(path.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) return prefix + "not a regular file";
        if (::access(path.c_str(), W_OK) != 0)
            return prefix + "cannot write: " + std::strerror(errno);
    }
    // A file made and removed again in the folder shows that it takes the
    // state and its region files.
    std::string probe = folder_of(path) + "/.fmxsim-state-XXXXXX";
    // mkstemp rewrites the XXXXXX in place, so it needs a writable NUL-terminated buffer rather
    // than the string's const data.
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return prefix + "cannot write in " + folder_of(path) + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(name.data());
    return {};
}

std::string check_pseudo_terminals() {
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::string("cannot open a pseudo-terminal (/dev/ptmx, /dev/pts): ") +
               std::strerror(errno) + "; umockdev needs one for every emulated device node";
    }
    const bool usable = ::grantpt(fd) == 0 && ::unlockpt(fd) == 0 && ::ptsname(fd) != nullptr;
    // errno is taken before close, which can change it, so the message names the failure of
    // grantpt, unlockpt or ptsname.
    const int error = errno;
    ::close(fd);
    if (!usable) {
        return std::string("cannot use a pseudo-terminal (/dev/pts): ") + std::strerror(error) +
               "; umockdev needs one for every emulated device node";
    }
    return {};
}

}  // namespace fmxsim
