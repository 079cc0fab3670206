// Signal handling of a run (see flash_guard.h).
#include "flash_guard.h"

#include <csignal>

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }
