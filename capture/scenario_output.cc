// Writing the scenario (see scenario_output.h).
#include "scenario_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "json_writer.h"
#include "message_frames.h"

namespace {

// The emulator's regions hold 8 MiB unless the scenario says more.
constexpr uint64_t kEmulatorFlashCapacity = 8u << 20;

// Example: stem "cap", controller index 1 and a slot named x give "cap.c1.x.bin". write_scenario
// prefixes OUT's directory when it writes the file, while the scenario names it without the
// directory.
std::string region_file_name(const std::string& stem, size_t index, const RegionSlot& slot) {
    return stem + ".c" + std::to_string(index) + "." + slot.name + ".bin";
}

// Only regions in the read state get a file; a region in any other state is written as an empty
// filled region.
bool has_bytes(const CapturedRegion& region) { return region.state == RegionState::read; }

// Printable ASCII only: other bytes stay in the hex copies, which the
// scenario reader takes over the texts.
bool printable(const std::string& text) {
    // Tests plain char. Bytes from 0x80 up fail c >= 0x20 when char is signed and c < 0x7F when it
    // is unsigned, so only 0x20 to 0x7E pass either way.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Takes the text up to the first NUL or width bytes, whichever comes first, so a field filled to
// its width without a terminator still ends at the field's end. The caller must keep offset plus
// width inside copy; page0_texts checks the page size first.
std::string text_field(const std::vector<uint8_t>& copy, size_t offset, size_t width) {
    const auto* start = reinterpret_cast<const char*>(copy.data() + offset);
    return std::string(start, strnlen(start, width));
}

// The texts of manufacturing page 0 (from the non-volatile copy, the one the
// listing shows), for the operator to read; the hex copies below decide.
void page0_texts(JsonWriter& j, const CapturedPage& page) {
    // A non-volatile copy shorter than the record yields no texts; the hex copies are still
    // written by page_json.
    if (page.nonvolatile.size() < sizeof(fmx::ManufacturingPage0)) return;
    const struct {
        const char* key;
        size_t offset;
        size_t width;
    } fields[] = {
        {"chip_name", offsetof(fmx::ManufacturingPage0, chip_name), 16},
        {"chip_revision", offsetof(fmx::ManufacturingPage0, chip_revision), 8},
        {"board_name", offsetof(fmx::ManufacturingPage0, board_name), 16},
        {"board_assembly", offsetof(fmx::ManufacturingPage0, board_assembly), 16},
        {"tracer_number", offsetof(fmx::ManufacturingPage0, board_tracer_number), 16},
    };
    // All five fields are checked before any is written, so the page carries either every text or
    // none.
    for (const auto& f : fields) {
        if (!printable(text_field(page.nonvolatile, f.offset, f.width))) return;
    }
    for (const auto& f : fields) {
        j.key(f.key);
        j.string(text_field(page.nonvolatile, f.offset, f.width));
    }
}

void page_json(JsonWriter& j, const CapturedPage& page) {
    j.key(page.slot.key);
    // A page the controller lacks is written as null rather than left out.
    if (page.state == PageState::absent) {
        j.null();
        return;
    }
    j.begin_object();
    j.key("version");
    j.number(page.version);
    // Manufacturing page 0 carries its texts in place of a length; every other page records the
    // byte length of its non-volatile copy.
    if (page.slot.type == fmx::kPageTypeManufacturing && page.slot.number == 0) {
        page0_texts(j, page);
    } else {
        j.key("length");
        j.number(page.nonvolatile.size());
    }
    j.key("current");
    j.hex_bytes(page.current);
    j.key("default");
    j.hex_bytes(page.defaults);
    j.key("nonvolatile");
    j.hex_bytes(page.nonvolatile);
    j.end_object();
}

void regions_json(JsonWriter& j, const CapturedController& c, size_t index,
                  const std::string& stem) {
    // Capacity is the larger of the biggest region read and the 8 MiB default. Example: a 12 MiB
    // image gives 12 MiB, while regions of 2 MiB give 8 MiB.
    uint64_t largest = 0;
    for (const CapturedRegion& region : c.regions)
        largest = std::max<uint64_t>(largest, region.bytes.size());
    j.key("flash_capacity");
    j.number(std::max(largest, kEmulatorFlashCapacity));
    j.key("regions");
    j.begin_object();
    for (const CapturedRegion& region : c.regions) {
        j.key(region.slot.name);
        j.begin_object();
        if (has_bytes(region)) {
            j.key("file");
            j.string(region_file_name(stem, index, region.slot));
        } else {
            // Size 0 with fill 0xFF: the region is declared but holds no bytes.
            j.key("fill");
            j.number(0xFF);
            j.key("size");
            j.number(0);
        }
        j.end_object();
    }
    j.end_object();
}

// Every request like the refused one fails the same way in the twin.
void faults_json(JsonWriter& j, const CapturedController& c) {
    j.key("faults");
    j.begin_object();
    j.key("requests");
    j.begin_array();
    for (const RequestFailure& f : c.failures) {
        j.begin_object();
        j.key("function");
        j.hex_number(f.function, 2);
        if (f.image_type) {
            j.key("image_type");
            j.hex_number(*f.image_type, 2);
        }
        // nth 1 with count 0 is how this writer expresses that the fault starts at the first
        // matching request and covers all of them.
        j.key("nth");
        j.number(1);
        j.key("count");
        j.number(0);
        // A failure inside the driver has no IOC status to replay, so it is marked as a driver
        // error. Otherwise the IOC status is replayed, and the log info too when one was recorded.
        if (f.driver_error) {
            j.key("driver_error");
            j.boolean(true);
        } else {
            j.key("ioc_status");
            j.hex_number(f.ioc_status, 4);
            if (f.log_info) {
                j.key("log_info");
                j.hex_number(*f.log_info, 8);
            }
        }
        j.end_object();
    }
    j.end_array();
    j.end_object();
}

void controller_json(JsonWriter& j, const CapturedController& c, size_t index,
                     const std::string& stem) {
    const FmxAdapterInfo& info = c.info;
    j.begin_object();
    j.key("device_id");
    // The masks keep each field to the width the scenario uses: 16 bits for the IDs, 8 bits for
    // the revision and the SCSI ID.
    j.number(info.pci_device_id & 0xFFFF);
    j.key("revision");
    j.number(info.hardware_revision & 0xFF);
    j.key("adapter_type");
    j.number(info.adapter_type);
    j.key("port");
    j.number(info.port_number);
    j.key("subsystem_vendor_id");
    j.hex_number(info.subsystem_vendor_id & 0xFFFF, 4);
    j.key("subsystem_device_id");
    j.hex_number(info.subsystem_device_id & 0xFFFF, 4);
    j.key("firmware_version");
    j.hex_number(info.firmware_version, 8);
    j.key("driver_version");
    // Reads at most 31 bytes, so a driver version without a terminator is cut at 31 characters.
    j.string(std::string(info.driver_version, strnlen(info.driver_version, 31)));
    j.key("scsi_id");
    j.number(info.scsi_id & 0xFF);
    j.key("pci_bus");
    // pci_location is split into the bus above bit 8, the device in bits 0-4 and the function in
    // bits 5-7. Example: 0x0312 gives bus 3, device 0x12 & 0x1F = 18, function (0x312 >> 5) & 7 =
    // 0.
    j.number(info.pci_location >> 8);
    j.key("pci_device");
    j.number(info.pci_location & 0x1F);
    j.key("pci_function");
    j.number((info.pci_location >> 5) & 0x7);
    // Message version and facts appear only when the facts were read; otherwise both keys are
    // absent.
    if (c.facts_read) {
        j.key("message_version");
        j.hex_number(c.message_version, 4);
        j.key("ioc_facts");
        j.hex_bytes(c.ioc_facts);
    }
    for (const CapturedPage& page : c.pages) page_json(j, page);
    regions_json(j, c, index, stem);
    faults_json(j, c);
    j.end_object();
}

// The nodes in the order discovery met them, each with its IOC numbers.
void nodes_json(JsonWriter& j, const std::vector<CapturedController>& controllers) {
    // The linear search keeps node paths in first-seen order without duplicates.
    std::vector<std::string> paths;
    for (const CapturedController& c : controllers) {
        if (std::find(paths.begin(), paths.end(), c.node_path) == paths.end())
            paths.push_back(c.node_path);
    }
    j.key("nodes");
    j.begin_array();
    for (const std::string& path : paths) {
        j.begin_object();
        j.key("path");
        j.string(path);
        j.key("iocs");
        j.begin_array();
        // The controller number is the index into the controllers array written above, matching
        // the N in the region file names.
        for (size_t i = 0; i < controllers.size(); ++i) {
            if (controllers[i].node_path != path) continue;
            j.begin_object();
            j.key("ioc");
            j.number(controllers[i].ioc_number);
            j.key("controller");
            j.number(i);
            j.end_object();
        }
        j.end_array();
        j.end_object();
    }
    j.end_array();
}

std::string write_file(const std::string& path, const void* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return path + ": " + std::strerror(errno);
    // A zero-byte write skips fwrite, so an empty buffer still produces an empty file.
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // errno is saved before fclose can change it, so a failed write reports the write's error
    // rather than the close's.
    const int saved_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        (void)std::remove(path.c_str());
        return path + ": " + std::strerror(written ? errno : saved_errno);
    }
    return {};
}

}  // namespace

// Builds the whole document in memory: the description, the controllers in vector order, then the
// nodes that refer back to them by index.
std::string scenario_text(const std::vector<CapturedController>& controllers,
                          const std::string& description, const std::string& stem) {
    JsonWriter j;
    j.begin_object();
    j.key("description");
    j.string(description);
    j.key("controllers");
    j.begin_array();
    for (size_t i = 0; i < controllers.size(); ++i) controller_json(j, controllers[i], i, stem);
    j.end_array();
    nodes_json(j, controllers);
    j.end_object();
    return j.text();
}

std::string write_scenario(const std::vector<CapturedController>& controllers,
                           const std::string& description, const std::string& out_path) {
    // The directory keeps its trailing slash and prefixes the region files; the stem drops the
    // directory and a trailing ".json". Example: "/tmp/srv.json" gives dir "/tmp/" and stem "srv",
    // so region files land at "/tmp/srv.c0.<region>.bin".
    const size_t slash = out_path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : out_path.substr(0, slash + 1);
    std::string stem = slash == std::string::npos ? out_path : out_path.substr(slash + 1);
    if (stem.ends_with(".json")) stem.resize(stem.size() - 5);
    // A capture that fails takes back the region files it wrote, so that
    // "nothing written" holds.
    std::vector<std::string> written;
    // fail removes every file recorded so far, the temporary file too once it is added, then
    // passes the error text through.
    const auto fail = [&written](std::string error) {
        for (const std::string& path : written) (void)std::remove(path.c_str());
        return error;
    };
    for (size_t i = 0; i < controllers.size(); ++i) {
        for (const CapturedRegion& region : controllers[i].regions) {
            if (!has_bytes(region)) continue;
            const std::string path = dir + region_file_name(stem, i, region.slot);
            if (std::string error = write_file(path, region.bytes.data(), region.bytes.size());
                !error.empty()) {
                return fail(error);
            }
            written.push_back(path);
        }
    }
    const std::string text = scenario_text(controllers, description, stem);
    // The process ID in the name keeps two captures writing the same OUT at once from sharing one
    // temporary file.
    const std::string temporary = out_path + ".tmp" + std::to_string(getpid());
    // Recorded before the write so that a failed rename removes the temporary file as well. After
    // a failed write, write_file has already removed it, and the second remove's failure is
    // ignored.
    written.push_back(temporary);
    if (std::string error = write_file(temporary, text.data(), text.size()); !error.empty())
        return fail(error);
    // rename replaces OUT in one step, so a reader sees either the old OUT or the whole new one.
    // After success the temporary name is gone and nothing is removed.
    if (std::rename(temporary.c_str(), out_path.c_str()) != 0)
        return fail(out_path + ": " + std::strerror(errno));
    return {};
}
