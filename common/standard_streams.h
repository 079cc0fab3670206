// What every program of the kit does first in main().
#pragma once

namespace fmx_common {

// Opens descriptors 0, 1 and 2 on /dev/null where the caller closed them. A
// closed standard stream would otherwise be handed out again by the next
// open(), pipe() or socket(), and what the program then writes to standard
// output would land in that file; a closed standard input reads as its end.
// Call it before any thread or descriptor exists.
void open_closed_standard_streams();

}  // namespace fmx_common
