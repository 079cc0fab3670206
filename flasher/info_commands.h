// The banner every run starts with. The informational handlers (help, force
// mode) are declared with the other handlers in operations.h.
#pragma once

#include "messages.h"

void print_banner(Console& console);
