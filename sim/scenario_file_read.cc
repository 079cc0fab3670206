// Reading scenario files. Every field is read through ObjectReader, which knows
// the field's path for error messages and rejects fields it was not asked for.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "default_images.h"
#include "message_frames.h"
#include "number_text.h"
#include "scenario_file.h"

namespace fmxsim {

namespace {

using nlohmann::json;

// Regions larger than this are taken for a mistake in the file; so are
// regions that add up to more than kMaxScenarioRegionBytes over the whole
// scenario, default images included (a few lines of "fill", or a thousand bare
// controllers, could otherwise ask for gigabytes).
constexpr uint64_t kMaxRegionSize = kMaxFlashCapacity;

struct FieldError {
    std::string field;
    std::string message;
};

// Every reading error leaves through this throw and is caught in parse_scenario, which prefixes
// the file name; the field is the dotted path built by join and at_index, such as
// "controllers[0].regions.boot".
[[noreturn]] void fail(const std::string& field, const std::string& message) {
    throw FieldError{field, message};
}

// The top-level reader has an empty path, so its fields come out bare ("description"), not as
// ".description".
std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string at_index(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// A JSON integer, or a string holding a decimal or 0x-prefixed hex number.
uint64_t read_integer(const json& value, const std::string& field, uint64_t min, uint64_t max) {
    // Only a non-negative JSON integer or a numeric string is accepted. Negative numbers, floats,
    // booleans and null leave ok false and fail with the range message. The range check follows
    // the parse, so "0x1_0000" style overflows and out-of-range values share one message.
    uint64_t number = 0;
    bool ok = false;
    if (value.is_number_unsigned()) {
        number = value.get<uint64_t>();
        ok = true;
    } else if (value.is_string()) {
        ok = parse_number(value.get<std::string>(), number);
    }
    if (!ok || number < min || number > max) {
        fail(field,
             "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return number;
}

// Whitespace between digits is skipped, so "0a 1B\n2c" gives {0x0a, 0x1b, 0x2c}; digits pair up
// regardless of where the spaces fall.
std::vector<uint8_t> read_hex(const json& value, const std::string& field) {
    if (!value.is_string()) fail(field, "expected a string of hex digits");
    std::vector<uint8_t> bytes;
    // Holds the first digit of a pending byte, or -1 when no digit is waiting.
    int high = -1;
    for (char c : value.get<std::string>()) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            fail(field, "expected a string of hex digits");
        const int digit =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) fail(field, "odd number of hex digits");
    return bytes;
}

// Wraps one JSON object for reading. It keeps a reference, so the json value must outlive the
// reader. Each get records its key, and finish then refuses any key never fetched, so every method
// that reads a field must go through get.
class ObjectReader {
public:
    ObjectReader(const json& value, std::string path) : value_(value), path_(std::move(path)) {
        // An empty path means the document itself, which has no field name to report.
        if (!value_.is_object()) fail(path_.empty() ? "(top level)" : path_, "expected an object");
    }

    const std::string& path() const { return path_; }
    std::string field(std::string_view key) const { return join(path_, key); }

    const json* get(std::string_view key) {
        const auto it = value_.find(key);
        if (it == value_.end()) return nullptr;
        used_.insert(std::string(key));
        return &*it;
    }
    // Unlike get, has does not mark the key as read; a key only tested with has still counts as
    // unknown in finish.
    bool has(std::string_view key) const { return value_.contains(key); }

    // Optional field: out keeps its prior value when the key is absent, which is how based_on and
    // default values survive. The default max is T's own maximum, so the static_cast below never
    // truncates.
    template <typename T>
    void integer(std::string_view key, T& out, uint64_t min = 0,
                 uint64_t max = std::numeric_limits<T>::max()) {
        if (const json* value = get(key))
            out = static_cast<T>(read_integer(*value, field(key), min, max));
    }
    template <typename T>
    T required_integer(std::string_view key, uint64_t min = 0,
                       uint64_t max = std::numeric_limits<T>::max()) {
        const json* value = get(key);
        if (value == nullptr) fail(field(key), "missing");
        return static_cast<T>(read_integer(*value, field(key), min, max));
    }
    void text(std::string_view key, std::string& out) {
        const json* value = get(key);
        if (value == nullptr) return;
        if (!value->is_string()) fail(field(key), "expected a string");
        out = value->get<std::string>();
    }
    void boolean(std::string_view key, bool& out) {
        const json* value = get(key);
        if (value == nullptr) return;
        if (!value->is_boolean()) fail(field(key), "expected true or false");
        out = value->get<bool>();
    }
    const json* array(std::string_view key) {
        const json* value = get(key);
        if (value != nullptr && !value->is_array()) fail(field(key), "expected an array");
        return value;
    }

    // Every field of the object must have been read.
    void finish() const {
        for (const auto& [key, value] : value_.items()) {
            if (!used_.contains(key)) fail(field(key), "unknown field");
        }
    }

private:
    const json& value_;
    std::string path_;
    std::set<std::string> used_;
};

// On a failed open the error comes from errno; a stream that goes bad during the read yields "read
// error", while the bytes read so far are still returned.
std::string read_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::strerror(errno);
        return {};
    }
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) error = "read error";
    return contents.str();
}

// The IOC numbers discovery asks each node for: 0 to 254.
constexpr size_t kIocNumbers = 255;

class ScenarioReader {
public:
    explicit ScenarioReader(std::string base_dir) : base_dir_(std::move(base_dir)) {}

    // Controllers must be read before nodes, because read_node checks each attachment's controller
    // index against scenario.controllers. Without a "controllers" array the default controllers
    // are used; without "nodes" every controller is attached to one default node.
    Scenario read(const json& document) {
        ObjectReader top(document, "");
        Scenario scenario;
        top.text("description", scenario.description);
        if (const json* controllers = top.array("controllers")) {
            for (size_t i = 0; i < controllers->size(); ++i) {
                scenario.controllers.push_back(
                    read_controller((*controllers)[i], at_index("controllers", i), i));
            }
        } else {
            scenario.controllers = default_scenario().controllers;
        }
        if (const json* nodes = top.array("nodes")) {
            for (size_t i = 0; i < nodes->size(); ++i) {
                scenario.nodes.push_back(read_node((*nodes)[i], at_index("nodes", i), scenario));
            }
        } else {
            // Discovery asks each node for IOC numbers 0 to 254 only: more
            // controllers on the one default node would never be listed.
            if (scenario.controllers.size() > kIocNumbers)
                fail("controllers", std::to_string(scenario.controllers.size()) +
                                        " controllers do not fit one node (IOC numbers 0 to " +
                                        std::to_string(kIocNumbers - 1) + "); give a node list");
            // For example, three controllers give one node whose IOCs 0, 1 and 2 lead to
            // controllers 0, 1 and 2.
            scenario.nodes = nodes_for_all(scenario.controllers.size());
        }
        // Runs last, after every known key has been fetched, so only truly unknown top-level keys
        // fail.
        top.finish();
        return scenario;
    }

private:
    // Without a node list every controller sits on /dev/fmx2ctl under its index.
    static std::vector<NodeSpec> nodes_for_all(size_t controllers) {
        NodeSpec node{"/dev/fmx2ctl", false, {}};
        for (size_t i = 0; i < controllers; ++i)
            node.iocs.push_back({static_cast<uint32_t>(i), i, false});
        return {node};
    }

    // Every field after base_controller is optional and overrides the value that base_controller
    // set. Unknown keys are refused only at the final finish.
    ControllerSpec read_controller(const json& value, const std::string& path, size_t index) {
        ObjectReader r(value, path);
        ControllerSpec c = base_controller(r, index);
        // device_id is required unless based_on supplies one; with based_on it may still be given
        // to override.
        if (r.has("device_id") || !r.has("based_on"))
            c.device_id = r.required_integer<uint16_t>("device_id");
        r.integer("revision", c.revision);
        r.integer("adapter_type", c.adapter_type);
        r.integer("port", c.port);
        r.integer("subsystem_vendor_id", c.subsystem_vendor_id);
        r.integer("subsystem_device_id", c.subsystem_device_id);
        r.integer("firmware_version", c.firmware_version);
        r.integer("boot_image_version", c.boot_image_version);
        r.text("driver_version", c.driver_version);
        // Checked after reading, so the limit also holds for a driver version inherited through
        // based_on.
        if (c.driver_version.size() > 31)
            fail(r.field("driver_version"), "longer than 31 characters");
        r.integer("scsi_id", c.scsi_id);
        r.integer("pci_bus", c.pci_bus, 0, 0xFFFFFF);
        r.integer("pci_device", c.pci_device, 0, 31);
        r.integer("pci_function", c.pci_function, 0, 7);
        r.integer("pci_segment", c.pci_segment);
        r.integer("message_version", c.message_version);
        if (const json* facts = r.get("ioc_facts")) {
            c.ioc_facts = read_hex(*facts, r.field("ioc_facts"));
            if (c.ioc_facts.size() > sizeof(fmx::IocFactsReply))
                fail(r.field("ioc_facts"), "longer than the 64 bytes of the reply");
        }
        read_pages(r, c);
        // Read before read_regions, because that function compares every region's size against
        // this capacity.
        r.integer("flash_capacity", c.flash_capacity, 0, kMaxFlashCapacity);
        read_regions(r, c);
        read_faults(r, c);
        read_latency(r, c);
        r.finish();
        return c;
    }

    // A controller starts from a default controller ("based_on") or from plain
    // defaults with its own default flash contents.
    ControllerSpec base_controller(ObjectReader& r, size_t index) {
        ControllerSpec c;
        size_t base = 0;
        if (r.has("based_on")) {
            const Scenario defaults = default_scenario();
            // The upper bound is the last index in the default scenario's controller list.
            r.integer("based_on", base, 0, defaults.controllers.size() - 1);
            return defaults.controllers[base];
        }
        const int image_index = static_cast<int>(index);
        c.firmware = default_firmware_image(image_index);
        c.backup = c.firmware;
        c.boot = default_boot_region(image_index);
        c.pages.push_back(make_manufacturing_page0({}));
        c.pages.push_back(make_page(fmx::kPageTypeManufacturing, 2, 0, 0, 36));
        c.pages.push_back(make_page(fmx::kPageTypeExtended, 0, fmx::kExtPageTypeSasIoUnit, 0, 40));
        return c;
    }

    // ---- configuration pages ----

    struct PageSlot {
        std::string_view key;
        uint8_t type;
        uint8_t number;
        uint8_t ext_type;
    };
    static constexpr PageSlot kPageSlots[] = {
        {"manufacturing_page0", fmx::kPageTypeManufacturing, 0, 0},
        {"manufacturing_page2", fmx::kPageTypeManufacturing, 2, 0},
        {"sas_io_unit_page", fmx::kPageTypeExtended, 0, fmx::kExtPageTypeSasIoUnit},
    };

    // A page key set to null removes that page; an object updates the existing page or adds one.
    // The iterator found here stays valid because read_page does not touch c.pages.
    static void read_pages(ObjectReader& r, ControllerSpec& c) {
        for (const PageSlot& slot : kPageSlots) {
            const json* value = r.get(slot.key);
            if (value == nullptr) continue;
            auto it = std::find_if(c.pages.begin(), c.pages.end(), [&](const PageSpec& p) {
                return p.type == slot.type && p.number == slot.number &&
                       p.ext_type == slot.ext_type;
            });
            if (value->is_null()) {
                if (it != c.pages.end()) c.pages.erase(it);
                continue;
            }
            const PageSpec* base = it != c.pages.end() ? &*it : nullptr;
            PageSpec page = read_page(*value, r.field(slot.key), slot, base);
            if (it != c.pages.end()) {
                *it = std::move(page);
            } else {
                c.pages.push_back(std::move(page));
            }
        }
    }

    // base is the page already present, from based_on or from plain defaults, or null when the
    // page was removed earlier. Fields not given in the file, such as version, length and texts,
    // are taken from it. An explicit hex copy is read last and replaces the corresponding copy.
    static PageSpec read_page(const json& value, const std::string& path, const PageSlot& slot,
                              const PageSpec* base) {
        ObjectReader r(value, path);
        uint8_t version = base ? base->version : 0;
        r.integer("version", version);
        PageSpec page;
        if (slot.type == fmx::kPageTypeManufacturing && slot.number == 0) {
            page = make_manufacturing_page0(read_page0_text(r, base), version);
        } else {
            const bool extended = slot.type == fmx::kPageTypeExtended;
            const size_t header =
                extended ? sizeof(fmx::ExtendedPageHeader) : sizeof(fmx::ConfigPageHeader);
            // The length limit is four times the largest count the header can hold, 0xFF*4 = 1020
            // bytes for a standard page and 0xFFFF*4 = 262140 for an extended one. A length must
            // also be at least the header size.
            const uint64_t max = extended ? 0xFFFFu * 4 : 0xFFu * 4;
            uint64_t length = base ? base->size() : (extended ? 40 : 36);
            r.integer("length", length, header, max);
            if (length % 4 != 0) fail(r.field("length"), "expected a multiple of 4");
            std::vector<uint8_t> body;
            // The body and the current and nonvolatile copies of the base are kept only when the
            // length stays the same. Their headers are stamped again because the version may have
            // changed. A new length gets a new body from make_page.
            if (base && base->size() == length)
                body.assign(base->defaults.begin() + header, base->defaults.end());
            page = make_page(slot.type, slot.number, slot.ext_type, version, length, body);
            if (base && base->size() == length) {
                page.current = base->current;
                page.nonvolatile = base->nonvolatile;
                for (auto* copy : {&page.current, &page.defaults, &page.nonvolatile})
                    stamp_page_header(page, *copy);
            }
        }
        read_page_copy(r, "current", page, page.current);
        read_page_copy(r, "default", page, page.defaults);
        read_page_copy(r, "nonvolatile", page, page.nonvolatile);
        r.finish();
        return page;
    }

    // Starts from the texts in the base page's default copy, so a file that names only board_name
    // keeps the other four texts.
    static Page0Text read_page0_text(ObjectReader& r, const PageSpec* base) {
        Page0Text text = base ? page0_text_of(base->defaults) : Page0Text{};
        const struct {
            std::string_view key;
            std::string* out;
            size_t width;
        } fields[] = {{"chip_name", &text.chip_name, 16},
                      {"chip_revision", &text.chip_revision, 8},
                      {"board_name", &text.board_name, 16},
                      {"board_assembly", &text.board_assembly, 16},
                      {"tracer_number", &text.tracer_number, 16}};
        for (const auto& f : fields) {
            r.text(f.key, *f.out);
            if (f.out->size() > f.width) {
                fail(r.field(f.key), "longer than " + std::to_string(f.width) + " characters");
            }
        }
        return text;
    }

    // The hex must be exactly the page's length in bytes. It passes through stamp_page_header with
    // the page before it replaces the copy.
    static void read_page_copy(ObjectReader& r, std::string_view key, const PageSpec& page,
                               std::vector<uint8_t>& copy) {
        const json* value = r.get(key);
        if (value == nullptr) return;
        std::vector<uint8_t> bytes = read_hex(*value, r.field(key));
        if (bytes.size() != page.size()) {
            fail(r.field(key),
                 "expected " + std::to_string(page.size()) + " bytes, the page's length");
        }
        stamp_page_header(page, bytes);
        copy = std::move(bytes);
    }

    // ---- flash regions ----

    // Every region counts towards the scenario's total, those the file gives
    // as they are read (before a "fill" is made) and the default ones after.
    void read_regions(ObjectReader& r, ControllerSpec& c) {
        std::set<RegionKind> given;
        if (const json* value = r.get("regions")) {
            ObjectReader regions(*value, r.field("regions"));
            for (RegionKind kind : kRegionKinds) {
                if (const json* source = regions.get(region_name(kind))) {
                    c.region(kind) = read_region(*source, regions.field(region_name(kind)));
                    given.insert(kind);
                }
            }
            // A backup region not named holds the firmware the scenario gives.
            if (!given.contains(RegionKind::backup) && given.contains(RegionKind::firmware)) {
                c.backup = c.firmware;
                count_region_bytes(c.backup.size(), regions.field("firmware"));
                given.insert(RegionKind::backup);
            }
            regions.finish();
        }
        for (RegionKind kind : kRegionKinds) {
            const std::string field = r.field("regions") + "." + std::string(region_name(kind));
            // Regions the file did not give still count towards the total, under the controller's
            // path.
            if (!given.contains(kind)) count_region_bytes(c.region(kind).size(), r.path());
            if (c.region(kind).size() > c.flash_capacity) {
                fail(given.contains(kind) ? field : r.field("flash_capacity"),
                     "the " + std::string(region_name(kind)) + " region's " +
                         std::to_string(c.region(kind).size()) +
                         " bytes do not fit the flash_capacity of " +
                         std::to_string(c.flash_capacity) + " bytes");
            }
        }
    }

    std::vector<uint8_t> read_region(const json& value, const std::string& path) {
        ObjectReader r(value, path);
        // The sum of three bools counts the sources present: none and two or more both fail.
        const int sources = r.has("file") + r.has("hex") + r.has("fill");
        if (sources != 1) fail(path, "expected exactly one of \"file\", \"hex\" or \"fill\"");
        std::vector<uint8_t> bytes;
        if (r.has("file")) {
            std::string name;
            r.text("file", name);
            bytes = read_region_file(name, r.field("file"));
        } else if (r.has("hex")) {
            bytes = read_hex(*r.get("hex"), r.field("hex"));
        } else {
            const uint8_t fill = r.required_integer<uint8_t>("fill");
            const size_t size = r.required_integer<size_t>("size", 0, kMaxRegionSize);
            // For "fill", the size is counted before the vector is allocated, so a total that is
            // too large fails before memory is taken. Regions from "file" and "hex" are counted
            // after they are read, at the !r.has("fill") line below.
            count_region_bytes(size, path);
            bytes.assign(size, fill);
        }
        if (bytes.size() > kMaxRegionSize) fail(path, "larger than 64 MiB");
        if (!r.has("fill")) count_region_bytes(bytes.size(), path);
        r.finish();
        return bytes;
    }

    // The total runs across all controllers of one parse, because a ScenarioReader is made once
    // per parse_scenario call. It includes the default regions that read_regions counts.
    void count_region_bytes(uint64_t size, const std::string& path) {
        region_bytes_ += size;
        if (region_bytes_ > kMaxScenarioRegionBytes)
            fail(path, "the scenario's flash regions add up to more than 256 MiB");
    }

    std::vector<uint8_t> read_region_file(const std::string& name, const std::string& field) const {
        // An absolute name is used as given; a relative one is joined to the scenario's directory.
        const std::string path =
            name.starts_with('/') || base_dir_.empty() ? name : base_dir_ + "/" + name;
        // Only a file of known size is read: a device or a pipe (/dev/zero, a FIFO)
        // would be read without end.
        std::error_code status_error;
        const auto status = std::filesystem::status(path, status_error);
        // A path whose status cannot be read, such as a missing file, skips both checks and fails
        // in read_file with the system's message.
        if (!status_error && !std::filesystem::is_regular_file(status)) {
            fail(field, "\"" + path + "\" is not a regular file");
        }
        if (!status_error && std::filesystem::file_size(path, status_error) > kMaxRegionSize) {
            fail(field, "\"" + path + "\" is larger than 64 MiB");
        }
        std::string error;
        const std::string contents = read_file(path, error);
        if (!error.empty()) fail(field, "cannot read \"" + path + "\": " + error);
        return std::vector<uint8_t>(contents.begin(), contents.end());
    }

    // ---- faults ----

    static void read_faults(ObjectReader& r, ControllerSpec& c) {
        // A "requests" or "readback" array replaces the inherited list; when it is omitted, the
        // based_on list is kept.
        const json* value = r.get("faults");
        if (value == nullptr) return;
        ObjectReader faults(*value, r.field("faults"));
        if (const json* list = faults.array("requests")) {
            c.request_faults.clear();
            for (size_t i = 0; i < list->size(); ++i) {
                c.request_faults.push_back(
                    read_request_fault((*list)[i], at_index(faults.field("requests"), i)));
            }
        }
        if (const json* list = faults.array("readback")) {
            c.readback_faults.clear();
            for (size_t i = 0; i < list->size(); ++i) {
                c.readback_faults.push_back(
                    read_readback_fault((*list)[i], at_index(faults.field("readback"), i)));
            }
        }
        faults.finish();
    }

    static RequestFault read_request_fault(const json& value, const std::string& path) {
        ObjectReader r(value, path);
        RequestFault fault;
        fault.function = r.required_integer<uint8_t>("function");
        // The image type is read only after function, so the check can refer to it.
        if (r.has("image_type")) {
            fault.image_type = r.required_integer<uint8_t>("image_type");
            if (fault.function != fmx::kFunctionFirmwareDownload &&
                fault.function != fmx::kFunctionFirmwareUpload) {
                fail(r.field("image_type"),
                     "only firmware transfers (0x09, 0x12) have an image type");
            }
        }
        // nth has a minimum of 1, so the first matching request is nth 1.
        r.integer("nth", fault.nth, 1);
        r.integer("count", fault.count);
        r.boolean("driver_error", fault.driver_error);
        const bool has_status = r.has("ioc_status");
        r.integer("ioc_status", fault.ioc_status);
        if (r.has("log_info")) fault.log_info = r.required_integer<uint32_t>("log_info");
        // Exactly one of the two must be present: driver_error true with no ioc_status, or an
        // ioc_status with driver_error absent or false.
        if (fault.driver_error == has_status) {
            fail(path, "expected either \"driver_error\": true or an \"ioc_status\"");
        }
        if (fault.driver_error && fault.log_info)
            fail(r.field("log_info"), "a driver error has no log info");
        r.finish();
        return fault;
    }

    static ReadbackFault read_readback_fault(const json& value, const std::string& path) {
        ObjectReader r(value, path);
        ReadbackFault fault;
        std::string region;
        r.text("region", region);
        const auto kind = region_by_name(region);
        if (!kind) fail(r.field("region"), "expected \"firmware\", \"boot\" or \"backup\"");
        fault.region = *kind;
        if (r.has("changed_byte"))
            fault.changed_byte = r.required_integer<uint32_t>("changed_byte");
        if (r.has("size")) fault.size = r.required_integer<uint32_t>("size");
        r.boolean("after_download", fault.after_download);
        // At least one of changed_byte and size must be given. Both may be given.
        if (!fault.changed_byte && !fault.size) fail(path, "expected \"changed_byte\" or \"size\"");
        r.finish();
        return fault;
    }

    // ---- latency ----

    // A reply later than this is taken for a mistake in the file.
    static constexpr uint64_t kMaxFunctionMs = 600'000;
    static constexpr uint64_t kMaxPerKibUs = 1'000'000;

    static void read_latency(ObjectReader& r, ControllerSpec& c) {
        const json* value = r.get("latency");
        if (value == nullptr) return;
        ObjectReader latency(*value, r.field("latency"));
        // A given function_ms object replaces the inherited map as a whole. Its names are function
        // codes in any form parse_number accepts, such as "9" or "0x09", so two names for the same
        // code keep the later value.
        if (const json* functions = latency.get("function_ms")) {
            const std::string path = latency.field("function_ms");
            if (!functions->is_object()) fail(path, "expected an object");
            c.latency.function_ms.clear();
            for (const auto& [key, ms] : functions->items()) {
                uint64_t function = 0;
                if (!parse_number(key, function) || function > 0xFF)
                    fail(join(path, key), "expected a function code from 0 to 255 as the name");
                c.latency.function_ms[static_cast<uint8_t>(function)] =
                    static_cast<uint32_t>(read_integer(ms, join(path, key), 0, kMaxFunctionMs));
            }
        }
        // per_kib_us is read independently, so the inherited value stays when it is omitted.
        latency.integer("per_kib_us", c.latency.per_kib_us, 0, kMaxPerKibUs);
        latency.finish();
    }

    // ---- nodes ----

    static NodeSpec read_node(const json& value, const std::string& path,
                              const Scenario& scenario) {
        ObjectReader r(value, path);
        NodeSpec node;
        r.text("path", node.path);
        if (!is_control_node(node.path)) {
            fail(r.field("path"),
                 "expected one of /dev/fmx2ctl_wd, /dev/fmx2ctl, /dev/qxvsactl, /dev/fmx3ctl");
        }
        // The check is made against nodes read so far, so the second of two equal paths fails.
        if (scenario.find_node(node.path) != nullptr) fail(r.field("path"), "node named twice");
        r.boolean("open_fails", node.open_fails);
        if (const json* list = r.array("iocs")) {
            for (size_t i = 0; i < list->size(); ++i) {
                const std::string item = at_index(r.field("iocs"), i);
                ObjectReader a((*list)[i], item);
                Attachment attachment;
                // The IOC number is bounded to the same 0–254 range that discovery asks for.
                attachment.ioc = a.required_integer<uint32_t>("ioc", 0, kIocNumbers - 1);
                if (node.find(attachment.ioc) != nullptr)
                    fail(a.field("ioc"), "IOC number used twice on this node");
                // Checked first, because the upper bound controllers.size() - 1 below would
                // otherwise wrap around.
                if (scenario.controllers.empty())
                    fail(a.field("controller"), "the scenario has no controllers");
                attachment.controller =
                    a.required_integer<size_t>("controller", 0, scenario.controllers.size() - 1);
                a.boolean("ioc_info_fails", attachment.ioc_info_fails);
                a.finish();
                node.iocs.push_back(attachment);
            }
        }
        r.finish();
        return node;
    }

    std::string base_dir_;
    uint64_t region_bytes_ = 0;  // of the regions the file gives, so far
};

}  // namespace

// Parsing comes in two stages. json::parse gives syntax errors, and a duplicate key is recorded by
// the callback and reported after the parse. ScenarioReader then gives field errors. Each error is
// prefixed with name, and the scenario stays empty when any error occurs.
ScenarioLoad parse_scenario(std::string_view text, const std::string& base_dir,
                            const std::string& name) {
    ScenarioLoad load;
    json document;
    // A key given twice in one object would silently keep only one of its
    // values: the first one found is refused, with the path of its object.
    std::vector<std::set<std::string>> keys_seen;
    std::vector<std::string> object_path;
    std::string last_key;
    std::string duplicate;
    // Keeps one key set per open object and a stack of the keys that opened each object or array.
    // For {"controllers":[{"port":1,"port":2}]} the stack is "", "controllers", "" and the message
    // names "controllers.port". Array indexes are not included, and empty stack entries are
    // skipped.
    const json::parser_callback_t no_duplicate_keys = [&](int, json::parse_event_t event,
                                                          json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                object_path.push_back(last_key);
                keys_seen.emplace_back();
                last_key.clear();
                break;
            case json::parse_event_t::array_start:
                object_path.push_back(last_key);
                last_key.clear();
                break;
            case json::parse_event_t::object_end:
                keys_seen.pop_back();
                object_path.pop_back();
                last_key.clear();
                break;
            case json::parse_event_t::array_end:
                object_path.pop_back();
                last_key.clear();
                break;
            case json::parse_event_t::key:
                // On a key event, parsed holds the key text. Only the first duplicate is recorded,
                // but parsing continues.
                last_key = parsed.get<std::string>();
                if (!keys_seen.back().insert(last_key).second && duplicate.empty()) {
                    for (const std::string& part : object_path)
                        if (!part.empty()) duplicate += part + ".";
                    duplicate += last_key;
                }
                break;
            default:
                break;
        }
        // Returning true keeps every value in the document; the callback only observes.
        return true;
    };
    try {
        document = json::parse(text, no_duplicate_keys);
    } catch (const json::exception& e) {
        // parse_error for the syntax; out_of_range for a number no double can hold.
        load.error = name + ": not valid JSON: " + e.what();
        return load;
    }
    if (!duplicate.empty()) {
        load.error = name + ": " + duplicate + ": key given twice";
        return load;
    }
    try {
        load.scenario = ScenarioReader(base_dir).read(document);
    } catch (const FieldError& e) {
        load.error = name + ": " + e.field + ": " + e.message;
    }
    return load;
}

ScenarioLoad load_scenario_file(const std::string& path) {
    std::string error;
    const std::string text = read_file(path, error);
    if (!error.empty()) return ScenarioLoad{std::nullopt, path + ": cannot read: " + error};
    // Region files resolve against the scenario's directory: "a/b.json" gives "a", "/b.json" gives
    // "/" and "b.json" gives ".".
    const size_t slash = path.rfind('/');
    const std::string base_dir =
        slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    return parse_scenario(text, base_dir, path);
}

}  // namespace fmxsim
