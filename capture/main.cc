// sasburn-capture: writes this server's controllers as an fmxsim scenario, a
// twin on which an update can be rehearsed before it runs on the server.
//
// It reads only: IOC information and facts, configuration page reads and
// firmware uploads. It takes sasburn's run lock, so that it never reads a
// controller in the middle of a flash.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "anonymize.h"
#include "command_line.h"
#include "controller_reads.h"
#include "run_lock.h"
#include "scenario_output.h"

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitNothingWritten = 2;
// fmxsim loads at most this many bytes of flash regions from one scenario.
constexpr uint64_t kEmulatorRegionLimit = 256u << 20;

std::string controller_label(const CapturedController& c) {
    char number[16] = "--";
    if (c.sasburn_index) (void)std::snprintf(number, sizeof(number), "%02u", *c.sasburn_index);
    return std::string("controller ") + number + " (" + c.node_path + " IOC " +
           std::to_string(c.ioc_number) + ")";
}

std::string description(bool anonymized) {
    if (anonymized) return "sasburn-capture (anonymized)";
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0) return "sasburn-capture";
    return std::string("sasburn-capture of ") + host;
}

// -c N keeps only the controller sasburn numbers N.
bool select_controller(std::vector<CapturedController>& controllers, unsigned number) {
    for (CapturedController& c : controllers) {
        if (c.sasburn_index == number) {
            std::vector<CapturedController> kept;
            kept.push_back(std::move(c));
            controllers = std::move(kept);
            return true;
        }
    }
    return false;
}

// The lock sasburn takes, so that no controller is read in the middle of a
// flash. A lock that cannot be taken safely, or a wait ended by a signal,
// ends the capture before any controller is touched.
bool take_run_lock() {
    const RunLock lock = acquire_run_lock(kRunLockDirectory, "sasburn-capture", stderr);
    switch (lock.status) {
        case RunLockStatus::kTaken:
            return true;
        case RunLockStatus::kInterrupted:
            (void)std::fprintf(stderr,
                               "sasburn-capture: waiting for the run lock ended by %s; nothing was "
                               "read\n",
                               run_lock_signal_name(lock.signal_number).c_str());
            return false;
        default:
            (void)std::fprintf(stderr, "sasburn-capture: cannot take the run lock %s: %s\n",
                               lock.path.c_str(), lock.reason.c_str());
            return false;
    }
}

void print_summary(const CapturedController& c) {
    (void)std::printf("%s: device ID 0x%X revision %u", controller_label(c).c_str(),
                      c.info.pci_device_id, c.info.hardware_revision);
    for (const CapturedRegion& region : c.regions) {
        if (region.state == RegionState::read)
            (void)std::printf(", %s %zu bytes", region.slot.name, region.bytes.size());
    }
    (void)std::printf("%s\n", c.warnings.empty() ? "" : ", INCOMPLETE");
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedCommandLine parsed = parse_command_line(argc, argv);
    if (!parsed.options) {
        (void)std::fprintf(stderr, "sasburn-capture: %s\n%s", parsed.error.c_str(), kUsage);
        return kExitNothingWritten;
    }
    const CaptureOptions& options = *parsed.options;
    if (options.help) {
        (void)std::fputs(kUsage, stdout);
        return kExitComplete;
    }

    if (!take_run_lock()) return kExitNothingWritten;
    std::vector<CapturedController> controllers;
    if (!discover_controllers(controllers)) {
        (void)std::fprintf(stderr, "sasburn-capture: the controller library cannot be started\n");
        return kExitNothingWritten;
    }
    if (options.controller && !select_controller(controllers, *options.controller)) {
        (void)std::fprintf(stderr, "sasburn-capture: no controller %02u on this server\n",
                           *options.controller);
        return kExitNothingWritten;
    }
    if (controllers.empty()) (void)std::fprintf(stderr, "sasburn-capture: no controller found\n");

    bool complete = true;
    for (CapturedController& c : controllers) {
        read_controller(c, ReadOptions{options.no_regions});
        for (const std::string& warning : c.warnings) {
            (void)std::fprintf(stderr, "sasburn-capture: warning: %s: %s\n",
                               controller_label(c).c_str(), warning.c_str());
        }
        complete = complete && c.warnings.empty();
    }
    if (options.anonymize) anonymize(controllers);
    uint64_t region_bytes = 0;
    for (const CapturedController& c : controllers) {
        for (const CapturedRegion& region : c.regions) region_bytes += region.bytes.size();
    }
    if (region_bytes > kEmulatorRegionLimit) {
        (void)std::fprintf(stderr,
                           "sasburn-capture: warning: the regions add up to %llu bytes, more than "
                           "the 256 MiB fmxsim loads from one scenario; capture the controllers "
                           "one at a time (-c N)\n",
                           static_cast<unsigned long long>(region_bytes));
        complete = false;
    }

    if (const std::string error =
            write_scenario(controllers, description(options.anonymize), options.out_path);
        !error.empty()) {
        (void)std::fprintf(stderr, "sasburn-capture: cannot write the capture: %s\n",
                           error.c_str());
        return kExitNothingWritten;
    }
    for (const CapturedController& c : controllers) print_summary(c);
    (void)std::printf("Captured %zu controller%s into %s%s\n", controllers.size(),
                      controllers.size() == 1 ? "" : "s", options.out_path.c_str(),
                      complete ? "" : " (incomplete: see the warnings)");
    return complete ? kExitComplete : kExitIncomplete;
}
