// What sasburn-capture learns about one controller, before it is written out
// as a scenario for the emulator.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fmx.h"

// A request the controller refused (or the driver failed) while it was being
// read. The twin answers the same requests the same way, so that a rehearsal
// meets the same failure.
struct RequestFailure {
    uint8_t function = 0;
    std::optional<uint8_t> image_type{};  // firmware transfers: only this region
    bool driver_error = false;            // the ioctl failed; else the IOC status below
    uint16_t ioc_status = 0;
    std::optional<uint32_t> log_info{};
};

// The configuration pages the scenario format holds, each with its three copies.
struct PageSlot {
    const char* key;  // the scenario's field name
    uint8_t type;
    uint8_t number;
    uint8_t ext_type;
};
inline constexpr std::array<PageSlot, 3> kCapturedPages = {{
    {"manufacturing_page0", 0x09, 0, 0},
    {"manufacturing_page2", 0x09, 2, 0},
    {"sas_io_unit_page", 0x0F, 0, 0x10},
}};

enum class PageState : uint8_t {
    read,     // all three copies
    absent,   // the controller says it has no such page
    partial,  // some copies could not be read; they hold a copy that could
};

struct CapturedPage {
    PageSlot slot{};
    PageState state = PageState::absent;
    uint8_t version = 0;
    std::vector<uint8_t> current;
    std::vector<uint8_t> defaults;
    std::vector<uint8_t> nonvolatile;
};

struct RegionSlot {
    const char* name;  // the scenario's region name
    uint8_t image_type;
};
inline constexpr std::array<RegionSlot, 3> kCapturedRegions = {{
    {"firmware", 0x01},
    {"boot", 0x02},
    {"backup", 0x05},
}};

enum class RegionState : uint8_t {
    read,        // the whole region
    skipped,     // not read (--no-regions)
    unreadable,  // the controller or the library refused it
};

struct CapturedRegion {
    RegionSlot slot{};
    RegionState state = RegionState::skipped;
    std::vector<uint8_t> bytes;
};

struct CapturedController {
    FmxAdapterInfo info{};
    std::string node_path;
    uint32_t ioc_number = 0;
    // The number sasburn gives it (-listall, -c); none for a controller that
    // sasburn's discovery does not take.
    std::optional<unsigned> sasburn_index{};
    bool facts_read = false;
    uint16_t message_version = 0;
    std::vector<uint8_t> ioc_facts;  // the reply as received
    std::vector<CapturedPage> pages;
    std::vector<CapturedRegion> regions;
    std::vector<RequestFailure> failures;
    std::vector<std::string> warnings;  // what could not be read, one line each
};
