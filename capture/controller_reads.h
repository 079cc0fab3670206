// Reading the controllers, with read requests only: the driver's IOC
// information, IOC facts, configuration page reads (header, current, default,
// non-volatile) and firmware uploads. Nothing here sends a download, a page
// write or a toolbox request.
#pragma once

#include <vector>

#include "captured_controller.h"

// Starts the library and discovers every controller the driver carries, also
// those sasburn's family filter leaves out, so that the twin holds the whole
// server. Each gets its sasburn number when sasburn's discovery takes it.
// Returns false when the library cannot be started.
bool discover_controllers(std::vector<CapturedController>& controllers);

struct ReadOptions {
    // Regions: the firmware image only, no boot or backup. The listing reads
    // the whole image (it checksums it before it shows the version).
    bool firmware_only = false;
};

// Reads IOC facts, the pages and the regions of a discovered controller. What
// cannot be read is recorded in its warnings (and in its failures, when the
// twin can repeat it).
void read_controller(CapturedController& controller, const ReadOptions& options);
