// --anonymize: identifiers unique to a machine, replaced by stand-ins before
// the capture is written.
//
// - The board tracer number (the board's serial number) of manufacturing page
//   0, in every copy, becomes "ANON" followed by a four-digit number.
// - SAS addresses in the other captured pages: 64-bit little-endian values at
//   4-byte aligned offsets whose top four bits are 5 (the NAA form of a SAS
//   address) and whose eight bytes are not all printable characters (which
//   would be text). Each becomes 0x5000000000000000 plus a number.
//
// Stand-ins are numbered from 1 in the order the originals are first met
// (controller, page, copy, offset), so the same identifier gets the same
// stand-in wherever it appears, and capturing the same machine twice gives the
// same output. Flash regions are copied as they are.
#pragma once

#include <vector>

#include "captured_controller.h"

void anonymize(std::vector<CapturedController>& controllers);
