// Checks fmxsim makes before COMMAND starts, so that a rehearsal is never run
// only for its outcome to be lost: a failure here ends fmxsim with status 2
// and a message, and COMMAND does not run.
#pragma once

#include <string>

namespace fmxsim {

// Whether --save-state can write `path` and the region files beside it: the
// file, when it exists, must be a writable regular file, and its folder must
// take new files. Returns an error text or "".
std::string check_state_file(const std::string& path);

// umockdev stands every emulated device node in for with a pseudo-terminal;
// without /dev/ptmx and /dev/pts (a minimal container) it cannot build the
// test bed. Returns an error text or "".
std::string check_pseudo_terminals();

}  // namespace fmxsim
