// Writing scenario files: the saved state of a run. Every field is written out
// (nothing is left to defaults), so a saved file does not change meaning when
// the defaults do.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "message_frames.h"
#include "scenario_file.h"

namespace fmxsim {

namespace {

using nlohmann::ordered_json;

// A 0x-prefixed, upper-case value zero-padded to digits, for example hex_text(9, 2) gives "0x09".
// read_integer parses this form back through parse_number.
std::string hex_text(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Two lower-case digits per byte with no separators, the form read_hex reads back.
std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

// The file is truncated first. Open, write and close failures all end in the one message with the
// system's error text.
std::string write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (out) out.close();
    if (!out) return path + ": cannot write: " + std::strerror(errno);
    return {};
}

// Printable here means ASCII 0x20 through 0x7E; any other byte sends the page out as hex only.
bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Manufacturing page 0 as its text fields, so that an operator reads and edits
// the board name and the rest; a copy that the texts do not make (a changed
// byte beyond them, a copy written with other texts) follows as hex and wins.
// Texts that are not printable are left to the hex copies.
void page0_fields(const PageSpec& page, ordered_json& j) {
    // The texts come from the default copy. The current and nonvolatile copies are compared
    // against the page that those texts rebuild.
    const Page0Text text = page0_text_of(page.defaults);
    const std::string Page0Text::*fields[] = {&Page0Text::chip_name, &Page0Text::chip_revision,
                                              &Page0Text::board_name, &Page0Text::board_assembly,
                                              &Page0Text::tracer_number};
    const char* names[] = {"chip_name", "chip_revision", "board_name", "board_assembly",
                           "tracer_number"};
    bool all_printable = true;
    for (const auto field : fields) all_printable = all_printable && printable(text.*field);
    // The hex copies are written without texts. On reading, the texts then come from the base page
    // and all three copies are replaced by the hex.
    if (!all_printable) {
        j["current"] = hex_bytes(page.current);
        j["default"] = hex_bytes(page.defaults);
        j["nonvolatile"] = hex_bytes(page.nonvolatile);
        return;
    }
    for (size_t i = 0; i < std::size(fields); ++i) j[names[i]] = text.*fields[i];
    // The reader rebuilds the page the same way from the texts and version, so only copies that
    // differ need hex to survive the round trip.
    const PageSpec made = make_manufacturing_page0(text, page.version);
    if (page.current != made.current) j["current"] = hex_bytes(page.current);
    if (page.defaults != made.defaults) j["default"] = hex_bytes(page.defaults);
    if (page.nonvolatile != made.nonvolatile) j["nonvolatile"] = hex_bytes(page.nonvolatile);
}

ordered_json page_json(const ControllerSpec& c, uint8_t type, uint8_t number, uint8_t ext_type) {
    const PageSpec* page = c.find_page(type, number, ext_type);
    // A missing page is written as null, which the reader takes as removing that page.
    if (page == nullptr) return nullptr;
    ordered_json j;
    j["version"] = page->version;
    if (type == fmx::kPageTypeManufacturing && number == 0) {
        page0_fields(*page, j);
        return j;
    }
    // "length" is written with the hex copies because the reader checks each copy's size against
    // it.
    j["length"] = page->size();
    j["current"] = hex_bytes(page->current);
    j["default"] = hex_bytes(page->defaults);
    j["nonvolatile"] = hex_bytes(page->nonvolatile);
    return j;
}

ordered_json faults_json(const ControllerSpec& c) {
    ordered_json requests = ordered_json::array();
    for (const RequestFault& f : c.request_faults) {
        ordered_json j;
        j["function"] = hex_text(f.function, 2);
        if (f.image_type) j["image_type"] = hex_text(*f.image_type, 2);
        j["nth"] = f.nth;
        j["count"] = f.count;
        // Writes driver_error or ioc_status, never both, matching the reader's rule that exactly
        // one is present.
        if (f.driver_error) {
            j["driver_error"] = true;
        } else {
            j["ioc_status"] = hex_text(f.ioc_status, 4);
            if (f.log_info) j["log_info"] = hex_text(*f.log_info, 8);
        }
        requests.push_back(j);
    }
    ordered_json readback = ordered_json::array();
    for (const ReadbackFault& f : c.readback_faults) {
        ordered_json j;
        j["region"] = std::string(region_name(f.region));
        if (f.changed_byte) j["changed_byte"] = *f.changed_byte;
        if (f.size) j["size"] = *f.size;
        j["after_download"] = f.after_download;
        readback.push_back(j);
    }
    return ordered_json{{"requests", requests}, {"readback", readback}};
}

ordered_json latency_json(const Latency& latency) {
    ordered_json functions = ordered_json::object();
    // Function codes become names such as "0x09", which the reader parses back with parse_number.
    for (const auto& [function, ms] : latency.function_ms) functions[hex_text(function, 2)] = ms;
    return ordered_json{{"function_ms", functions}, {"per_kib_us", latency.per_kib_us}};
}

class StateWriter {
public:
    // dir_ keeps its trailing slash and stem_ loses ".json". For example "runs/a.json" gives dir_
    // "runs/" and stem_ "a", so region files go to "runs/a.c0.firmware.bin".
    explicit StateWriter(const std::string& path) {
        const size_t slash = path.rfind('/');
        dir_ = slash == std::string::npos ? "" : path.substr(0, slash + 1);
        stem_ = slash == std::string::npos ? path : path.substr(slash + 1);
        if (stem_.ends_with(".json")) stem_.resize(stem_.size() - 5);
    }

    // Stops at the first failed region file. Region files already written stay on disk, and
    // contents is set only after every controller succeeds. "nodes" is always written so that a
    // reader never falls back to the default node.
    std::string write(const Scenario& scenario, std::string& contents) {
        ordered_json top;
        top["description"] = scenario.description;
        top["controllers"] = ordered_json::array();
        for (size_t i = 0; i < scenario.controllers.size(); ++i) {
            ordered_json controller;
            if (std::string error = controller_json(scenario.controllers[i], i, controller);
                !error.empty()) {
                return error;
            }
            top["controllers"].push_back(controller);
        }
        top["nodes"] = ordered_json::array();
        for (const NodeSpec& node : scenario.nodes) top["nodes"].push_back(node_json(node));
        contents = top.dump(2) + "\n";
        return {};
    }

private:
    // No based_on is written, so the reader starts from plain defaults and every field below
    // overrides them.
    std::string controller_json(const ControllerSpec& c, size_t index, ordered_json& j) {
        j["device_id"] = c.device_id;
        j["revision"] = c.revision;
        j["adapter_type"] = c.adapter_type;
        j["port"] = c.port;
        j["subsystem_vendor_id"] = hex_text(c.subsystem_vendor_id, 4);
        j["subsystem_device_id"] = hex_text(c.subsystem_device_id, 4);
        j["firmware_version"] = hex_text(c.firmware_version, 8);
        j["boot_image_version"] = hex_text(c.boot_image_version, 8);
        j["driver_version"] = c.driver_version;
        j["scsi_id"] = c.scsi_id;
        j["pci_bus"] = c.pci_bus;
        j["pci_device"] = c.pci_device;
        j["pci_function"] = c.pci_function;
        j["pci_segment"] = c.pci_segment;
        j["message_version"] = hex_text(c.message_version, 4);
        if (!c.ioc_facts.empty()) j["ioc_facts"] = hex_bytes(c.ioc_facts);
        j["manufacturing_page0"] = page_json(c, fmx::kPageTypeManufacturing, 0, 0);
        j["manufacturing_page2"] = page_json(c, fmx::kPageTypeManufacturing, 2, 0);
        j["sas_io_unit_page"] = page_json(c, fmx::kPageTypeExtended, 0, fmx::kExtPageTypeSasIoUnit);
        j["flash_capacity"] = c.flash_capacity;
        ordered_json regions;
        for (RegionKind kind : kRegionKinds) {
            const std::string name = stem_ + ".c" + std::to_string(index) + "." +
                                     std::string(region_name(kind)) + ".bin";
            const auto& bytes = c.region(kind);
            if (std::string error =
                    write_file(dir_ + name, std::string(bytes.begin(), bytes.end()));
                !error.empty()) {
                return error;
            }
            // The name is stored without dir_, so it is relative to the scenario file. The reader
            // joins it to the same directory again.
            regions[std::string(region_name(kind))] = ordered_json{{"file", name}};
        }
        j["regions"] = regions;
        j["faults"] = faults_json(c);
        j["latency"] = latency_json(c.latency);
        return {};
    }

    static ordered_json node_json(const NodeSpec& node) {
        ordered_json j;
        j["path"] = node.path;
        j["open_fails"] = node.open_fails;
        j["iocs"] = ordered_json::array();
        for (const Attachment& a : node.iocs) {
            j["iocs"].push_back({{"ioc", a.ioc},
                                 {"controller", a.controller},
                                 {"ioc_info_fails", a.ioc_info_fails}});
        }
        return j;
    }

    std::string dir_;
    std::string stem_;
};

}  // namespace

std::string save_scenario_file(const Scenario& scenario, const std::string& path) {
    std::string contents;
    StateWriter writer(path);
    if (std::string error = writer.write(scenario, contents); !error.empty()) return error;
    // The JSON is written only after all region files it names were written.
    return write_file(path, contents);
}

}  // namespace fmxsim
