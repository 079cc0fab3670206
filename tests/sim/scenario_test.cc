// Scenarios: the built-in default, reading files (and their errors), saving
// state so that it reads back the same; and the trace line format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fmxsim_support.h"
#include "message_frames.h"
#include "number_text.h"
#include "scenario_file.h"
#include "temp_dir.h"

namespace {

using fmxsim::Scenario;

// Reads the board name from the nonvolatile copy of manufacturing page 0. A missing page, or a
// copy that is not exactly 76 bytes, gives "?". Otherwise strnlen stops at the first NUL or at 16
// bytes, so a name filling all 16 bytes is read without a terminator.
std::string board_name(const fmxsim::ControllerSpec& c) {
    const fmxsim::PageSpec* page = c.find_page(fmx::kPageTypeManufacturing, 0, 0);
    if (page == nullptr || page->nonvolatile.size() != 76) return "?";
    const char* text = reinterpret_cast<const char*>(page->nonvolatile.data() +
                                                     offsetof(fmx::ManufacturingPage0, board_name));
    return std::string(text, strnlen(text, 16));
}

// Parses with "s.json" as the file name in messages. A failed parse is recorded as a non-fatal
// failure showing the error, and an empty Scenario is returned so that the caller's own size
// checks stop the test.
Scenario parse(const std::string& json, const std::string& base_dir = ".") {
    fmxsim::ScenarioLoad load = fmxsim::parse_scenario(json, base_dir, "s.json");
    EXPECT_TRUE(load.scenario) << load.error;
    return load.scenario ? *load.scenario : Scenario{};
}

// The two default controllers sit on the single node /dev/fmx2ctl as IOC 0 and IOC 1, and each IOC
// entry names its controller by index.
TEST(DefaultScenario, TwoControllersThatDiscoveryTakes) {
    const Scenario s = fmxsim::default_scenario();
    ASSERT_EQ(s.controllers.size(), 2u);
    ASSERT_EQ(s.nodes.size(), 1u);
    EXPECT_EQ(s.nodes[0].path, "/dev/fmx2ctl");
    ASSERT_EQ(s.nodes[0].iocs.size(), 2u);
    const struct {
        uint16_t device_id;
        uint8_t revision;
        const char* board;
    } expected[] = {{69, 1, "Q520"}, {71, 0, "Q510i"}};
    for (size_t i = 0; i < 2; ++i) {
        const fmxsim::ControllerSpec& c = s.controllers[s.nodes[0].iocs[i].controller];
        EXPECT_EQ(s.nodes[0].iocs[i].ioc, i);
        EXPECT_EQ(c.device_id, expected[i].device_id);
        EXPECT_EQ(c.revision, expected[i].revision);
        EXPECT_EQ(board_name(c), expected[i].board);
        EXPECT_EQ(c.message_version, 0x0200);
        // The firmware lies between 128 KiB and 1 MiB, and the backup starts as an exact copy of
        // it.
        EXPECT_GE(c.firmware.size(), 128u * 1024);
        EXPECT_LE(c.firmware.size(), 1024u * 1024);
        EXPECT_EQ(c.backup, c.firmware);
        ASSERT_GE(c.boot.size(), 512u);
        // The boot region must be at least 512 bytes and begin 0x55 0xAA.
        EXPECT_EQ(c.boot[0], 0x55);
        EXPECT_EQ(c.boot[1], 0xAA);
        EXPECT_TRUE(c.find_page(fmx::kPageTypeManufacturing, 2, 0));
        EXPECT_TRUE(c.find_page(fmx::kPageTypeExtended, 0, fmx::kExtPageTypeSasIoUnit));
    }
}

TEST(ScenarioFile, EmptyFileMeansTheDefaultControllersOnFmx2ctl) {
    // An empty object yields the same two controllers and the same node as default_scenario(),
    // down to the firmware bytes.
    const Scenario s = parse("{}");
    const Scenario d = fmxsim::default_scenario();
    ASSERT_EQ(s.controllers.size(), 2u);
    EXPECT_EQ(s.controllers[1].firmware, d.controllers[1].firmware);
    ASSERT_EQ(s.nodes.size(), 1u);
    EXPECT_EQ(s.nodes[0].path, "/dev/fmx2ctl");
    EXPECT_EQ(s.nodes[0].iocs.size(), 2u);
}

TEST(ScenarioFile, ReadsControllersNodesPagesRegionsAndFaults) {
    fmx_test::TempDir dir;
    // Region files are named relative to the base_dir passed to parse, here the temporary
    // directory.
    fmx_test::write_file(dir.file("fw.bin"), std::string("\x01\x02\x03", 3));
    // Numbers may be JSON integers or decimal or 0x strings ("0x02", "18"). "manufacturing_page2":
    // null removes that page, and "based_on" starts a controller from a default one before its own
    // fields apply.
    const Scenario s = parse(R"({
      "description": "one third-generation controller",
      "controllers": [{
        "device_id": 145, "revision": "0x02", "firmware_version": "0x0E000300",
        "driver_version": "9.9", "pci_bus": 3, "pci_device": 4, "pci_function": 1,
        "message_version": 261,
        "manufacturing_page0": {"board_name": "Q900", "chip_name": "FMX3"},
        "manufacturing_page2": null,
        "sas_io_unit_page": {"length": 16, "nonvolatile": "00000000 00000000 aabbccdd 11223344"},
        "regions": {"firmware": {"file": "fw.bin"}, "boot": {"hex": "55aa01"}},
        "faults": {
          "requests": [{"function": "0x12", "nth": 3, "ioc_status": 4, "log_info": "0x1234"},
                       {"function": 9, "driver_error": true, "count": 0}],
          "readback": [{"region": "backup", "changed_byte": 1}]
        },
        "latency": {"function_ms": {"0x09": 3000, "18": "0x10"}, "per_kib_us": 250}
      }, {"based_on": 1, "scsi_id": 9}],
      "nodes": [{"path": "/dev/fmx3ctl", "iocs": [{"ioc": 7, "controller": 0, "ioc_info_fails": true}]},
                {"path": "/dev/qxvsactl", "open_fails": true}]
    })",
                             dir.path());
    ASSERT_EQ(s.controllers.size(), 2u);
    const fmxsim::ControllerSpec& c = s.controllers[0];
    EXPECT_EQ(s.description, "one third-generation controller");
    EXPECT_EQ(c.device_id, 145);
    EXPECT_EQ(c.revision, 2);
    EXPECT_EQ(c.firmware_version, 0x0E000300u);
    EXPECT_EQ(c.driver_version, "9.9");
    // The location packs as bus << 8 | function << 5 | device: bus 3, device 4 and function 1 give
    // 0x300 | 0x20 | 4 = 0x324.
    EXPECT_EQ(c.pci_location(), (3u << 8) | (1u << 5) | 4u);
    // 261 decimal is 0x0105.
    EXPECT_EQ(c.message_version, 0x0105);
    EXPECT_EQ(board_name(c), "Q900");
    EXPECT_FALSE(c.find_page(fmx::kPageTypeManufacturing, 2, 0));
    const fmxsim::PageSpec* sas =
        c.find_page(fmx::kPageTypeExtended, 0, fmx::kExtPageTypeSasIoUnit);
    ASSERT_TRUE(sas);
    EXPECT_EQ(sas->size(), 16u);
    // The header bytes of a given copy are the page's own.
    EXPECT_EQ(sas->nonvolatile, (std::vector<uint8_t>{0, 0, 0, 0x0F, 4, 0, 0x10, 0, 0xAA, 0xBB,
                                                      0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44}));
    // The current copy was not given, so it is the same header followed by zeros.
    EXPECT_EQ(sas->current,
              (std::vector<uint8_t>{0, 0, 0, 0x0F, 4, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.firmware, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(c.backup, c.firmware);
    EXPECT_EQ(c.boot, (std::vector<uint8_t>{0x55, 0xAA, 0x01}));
    ASSERT_EQ(c.request_faults.size(), 2u);
    EXPECT_EQ(c.request_faults[0].function, 0x12);
    EXPECT_EQ(c.request_faults[0].nth, 3u);
    EXPECT_EQ(c.request_faults[0].log_info, 0x1234u);
    EXPECT_TRUE(c.request_faults[1].driver_error);
    EXPECT_EQ(c.request_faults[1].count, 0u);
    ASSERT_EQ(c.readback_faults.size(), 1u);
    EXPECT_EQ(c.readback_faults[0].changed_byte, 1u);
    // Keys and values are read as decimal or hex: "18" is 0x12 and "0x10" is 16.
    EXPECT_EQ(c.latency.function_ms, (std::map<uint8_t, uint32_t>{{0x09, 3000}, {0x12, 16}}));
    EXPECT_EQ(c.latency.per_kib_us, 250u);

    const fmxsim::ControllerSpec& based = s.controllers[1];
    // Based on default controller 1, it keeps that controller's device id, board name and
    // firmware, and changes only the SCSI id.
    EXPECT_EQ(based.device_id, 71);
    EXPECT_EQ(based.scsi_id, 9);
    EXPECT_EQ(board_name(based), "Q510i");
    EXPECT_EQ(based.firmware, fmxsim::default_scenario().controllers[1].firmware);

    ASSERT_EQ(s.nodes.size(), 2u);
    EXPECT_EQ(s.nodes[0].iocs[0].ioc, 7u);
    EXPECT_TRUE(s.nodes[0].iocs[0].ioc_info_fails);
    EXPECT_TRUE(s.nodes[1].open_fails);
    // A node marked open_fails may list no IOCs at all.
    EXPECT_TRUE(s.nodes[1].iocs.empty());
}

TEST(ScenarioFile, FillRegionsAndPlainControllerDefaults) {
    const Scenario s = parse(R"({"controllers": [{"device_id": 100,
        "regions": {"backup": {"fill": 255, "size": 8}, "boot": {"fill": 0, "size": 0}}}]})");
    const fmxsim::ControllerSpec& c = s.controllers[0];
    // A fill region is size bytes of one value, so 8 bytes of 0xFF; size 0 gives an empty region.
    EXPECT_EQ(c.backup, std::vector<uint8_t>(8, 0xFF));
    EXPECT_TRUE(c.boot.empty());
    // A controller given only a device id still gets default firmware and three pages, and without
    // a node list it is placed on one node as a single IOC.
    EXPECT_FALSE(c.firmware.empty());
    EXPECT_EQ(c.pages.size(), 3u);
    EXPECT_EQ(s.nodes[0].iocs.size(), 1u);
}

// Every error names the file and the field that is wrong.
TEST(ScenarioFile, BadFieldsAreNamed) {
    // Ranges pinned by the cases below: device_id 0 to 65535; based_on and controller 0 to 1, one
    // for each default controller; IOC numbers 0 to 254; latency up to 600000 ms; flash_capacity
    // up to 67108864, which the string "0x4000000" reaches exactly. The 130 hex digits of
    // ioc_facts are 65 bytes, one more than the reply holds.
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"controllers": [{"device_id": 70000}]})",
         "s.json: controllers[0].device_id: expected an integer from 0 to 65535"},
        {R"({"controllers": [{"revision": 1}]})", "s.json: controllers[0].device_id: missing"},
        {R"({"controllers": [{"device_id": "69x"}]})",
         "controllers[0].device_id: expected an integer"},
        {R"({"controllers": [{"device_id": -1}]})",
         "controllers[0].device_id: expected an integer"},
        {R"({"controllers": [{"device_id": 69, "colour": 1}]})",
         "controllers[0].colour: unknown field"},
        {R"({"controlers": []})", "s.json: controlers: unknown field"},
        {R"({"controllers": [{"based_on": 2}]})",
         "controllers[0].based_on: expected an integer from 0 to 1"},
        {R"({"controllers": [{"device_id": 1, "pci_device": 32}]})", "controllers[0].pci_device"},
        {R"({"controllers": [{"device_id": 1, "driver_version": 5}]})",
         "controllers[0].driver_version: expected a string"},
        {R"({"controllers": [{"device_id": 1, "manufacturing_page0": {"board_name": "12345678901234567"}}]})",
         "controllers[0].manufacturing_page0.board_name: longer than 16 characters"},
        {R"({"controllers": [{"device_id": 1, "manufacturing_page2": {"length": 30}}]})",
         "controllers[0].manufacturing_page2.length: expected a multiple of 4"},
        {R"({"controllers": [{"device_id": 1, "manufacturing_page2": {"length": 8, "current": "0011"}}]})",
         "controllers[0].manufacturing_page2.current: expected 8 bytes"},
        {R"({"controllers": [{"device_id": 1, "regions": {"boot": {"hex": "abc"}}}]})",
         "controllers[0].regions.boot.hex: odd number of hex digits"},
        {R"({"controllers": [{"device_id": 1, "regions": {"boot": {"hex": "zz"}}}]})",
         "controllers[0].regions.boot.hex: expected a string of hex digits"},
        {R"({"controllers": [{"device_id": 1, "regions": {"boot": {}}}]})",
         "controllers[0].regions.boot: expected exactly one of"},
        {R"({"controllers": [{"device_id": 1, "regions": {"flash": {"hex": ""}}}]})",
         "controllers[0].regions.flash: unknown field"},
        {R"({"controllers": [{"device_id": 1, "regions": {"boot": {"file": "no-such.bin"}}}]})",
         "controllers[0].regions.boot.file: cannot read"},
        {R"({"controllers": [{"device_id": 1, "regions": {"boot": {"file": "/dev/zero"}}}]})",
         "controllers[0].regions.boot.file: \"/dev/zero\" is not a regular file"},
        {R"({"controllers": [{"device_id": 1, "faults": {"requests": [{"function": 9}]}}]})",
         "controllers[0].faults.requests[0]: expected either \"driver_error\": true or an "
         "\"ioc_status\""},
        {R"({"controllers": [{"device_id": 1, "ioc_facts": ")"
         "0000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000"
         "00"
         R"("}]})",
         "controllers[0].ioc_facts: longer than the 64 bytes of the reply"},
        {R"({"controllers": [{"device_id": 1, "faults": {"requests": [{"function": 4, "image_type": 1, "ioc_status": 4}]}}]})",
         "controllers[0].faults.requests[0].image_type: only firmware transfers"},
        {R"({"controllers": [{"device_id": 1, "faults": {"readback": [{"region": "boot"}]}}]})",
         "controllers[0].faults.readback[0]: expected \"changed_byte\" or \"size\""},
        {R"({"controllers": [{"device_id": 1, "faults": {"readback": [{"region": "nvram", "size": 1}]}}]})",
         "controllers[0].faults.readback[0].region"},
        {R"({"controllers": [{"device_id": 1, "latency": {"function_ms": {"0x100": 1}}}]})",
         "controllers[0].latency.function_ms.0x100: expected a function code from 0 to 255"},
        {R"({"controllers": [{"device_id": 1, "latency": {"function_ms": {"9": 600001}}}]})",
         "controllers[0].latency.function_ms.9: expected an integer from 0 to 600000"},
        {R"({"controllers": [{"device_id": 1, "latency": {"function_ms": [9]}}]})",
         "controllers[0].latency.function_ms: expected an object"},
        {R"({"controllers": [{"device_id": 1, "latency": {"per_byte_us": 1}}]})",
         "controllers[0].latency.per_byte_us: unknown field"},
        {R"({"nodes": [{"path": "/dev/sda"}]})", "nodes[0].path: expected one of"},
        {R"({"nodes": [{"path": "/dev/fmx2ctl"}, {"path": "/dev/fmx2ctl"}]})",
         "nodes[1].path: node named twice"},
        {R"({"nodes": [{"path": "/dev/fmx2ctl", "iocs": [{"ioc": 0, "controller": 2}]}]})",
         "nodes[0].iocs[0].controller: expected an integer from 0 to 1"},
        {R"({"nodes": [{"path": "/dev/fmx2ctl", "iocs": [{"ioc": 0, "controller": 0}, {"ioc": 0, "controller": 1}]}]})",
         "nodes[0].iocs[1].ioc: IOC number used twice"},
        {R"({"nodes": {"path": "/dev/fmx2ctl"}})", "s.json: nodes: expected an array"},
        {R"({"nodes": [{"path": "/dev/fmx2ctl", "iocs": [{"ioc": 255, "controller": 0}]}]})",
         "nodes[0].iocs[0].ioc: expected an integer from 0 to 254"},
        // A key given twice kept only one value.
        {R"({"description": "a", "description": "b"})", "s.json: description: key given twice"},
        {R"({"controllers": [{"device_id": 1, "latency": {"per_kib_us": 1, "per_kib_us": 2}}]})",
         "s.json: controllers.latency.per_kib_us: key given twice"},
        {R"([1, 2])", "s.json: (top level): expected an object"},
        {R"({"controllers": [}")", "s.json: not valid JSON"},
        {R"({"controllers": [{"device_id": 1e400}]})", "s.json: not valid JSON"},
        {R"({"controllers": [{"device_id": 1, "flash_capacity": 67108864,
                              "regions": {"firmware": {"fill": 1, "size": 67108864},
                                          "backup": {"fill": 2, "size": 67108864}}},
                             {"device_id": 2, "flash_capacity": "0x4000000",
                              "regions": {"firmware": {"fill": 3, "size": 67108864},
                                          "backup": {"fill": 4, "size": 67108864},
                                          "boot": {"hex": "00"}}}]})",
         "controllers[1].regions.backup: the scenario's flash regions add up to more than 256 MiB"},
        {R"({"controllers": [{"device_id": 1, "flash_capacity": 4, "regions": {"firmware": {"hex": "00"},
                              "boot": {"hex": "0102030405"}}}]})",
         "controllers[0].regions.boot: the boot region's 5 bytes do not fit the flash_capacity of "
         "4 "
         "bytes"},
        {R"({"controllers": [{"based_on": 0, "flash_capacity": 4096}]})",
         "controllers[0].flash_capacity: the firmware region's"},
        {R"({"controllers": [{"device_id": 1, "flash_capacity": 67108865}]})",
         "controllers[0].flash_capacity: expected an integer from 0 to 67108864"},
    };
    // Each case must fail, and its error must contain the message as a substring, so a short
    // message checks only the field path while a long one also pins the "s.json: " prefix.
    for (const auto& c : cases) {
        const fmxsim::ScenarioLoad load = fmxsim::parse_scenario(c.json, ".", "s.json");
        EXPECT_FALSE(load.scenario) << c.json;
        EXPECT_NE(load.error.find(c.message), std::string::npos)
            << c.json << "\n  gave: " << load.error;
    }
}

// Without a node list every controller sits on one node, where discovery asks
// for IOC numbers 0 to 254 only: a 256th would never be listed.
TEST(ScenarioFile, MoreControllersThanOneNodeListsAreRefusedWithoutANodeList) {
    std::string json = R"({"controllers": [)";
    for (int i = 0; i < 256; ++i) json += std::string(i ? "," : "") + R"({"device_id": 1})";
    json += "]}";
    const fmxsim::ScenarioLoad load = fmxsim::parse_scenario(json, ".", "s.json");
    EXPECT_FALSE(load.scenario);
    EXPECT_EQ(load.error,
              "s.json: controllers: 256 controllers do not fit one node (IOC numbers 0 to 254); "
              "give a node list");
}

// The default images count too: many bare controllers are refused before they
// take the memory.
TEST(ScenarioFile, DefaultImagesCountTowardsTheScenarioLimit) {
    // Each bare device 69 controller carries default firmware and backup images. 500 of them must
    // be refused with the flash-size error, even though that many would also overrun one node's
    // IOC numbers.
    std::string json = R"({"controllers": [)";
    for (int i = 0; i < 500; ++i) json += std::string(i == 0 ? "" : ", ") + R"({"device_id": 69})";
    json += "]}";
    const fmxsim::ScenarioLoad load = fmxsim::parse_scenario(json, ".", "s.json");
    ASSERT_FALSE(load.scenario);
    EXPECT_NE(load.error.find("the scenario's flash regions add up to more than 256 MiB"),
              std::string::npos)
        << load.error;
}

TEST(ScenarioFile, UnreadableFileIsNamed) {
    const fmxsim::ScenarioLoad load = fmxsim::load_scenario_file("/nonexistent/s.json");
    EXPECT_FALSE(load.scenario);
    // The message joins the path, what failed and the system's text for ENOENT.
    EXPECT_EQ(load.error, "/nonexistent/s.json: cannot read: No such file or directory");
}

TEST(SavedState, ReadsBackAsTheSameScenario) {
    fmx_test::TempDir dir;
    // Starts from the default and changes one field of each kind the state saves: a nonvolatile
    // page byte, an empty boot region, both fault lists, a second node, latency and flash
    // capacity.
    Scenario s = fmxsim::default_scenario();
    s.controllers[0].pages[1].nonvolatile[10] = 0x99;
    s.controllers[0].boot = {};
    s.controllers[1].request_faults = {
        {.function = 9, .nth = 2, .count = 0, .ioc_status = 0x22, .log_info = 7}};
    s.controllers[1].readback_faults = {
        {.region = fmxsim::RegionKind::boot, .size = 3, .after_download = true}};
    // /dev/fmx3ctl with open_fails set and one entry, IOC 4 on controller 1, whose IOC information
    // request fails.
    s.nodes.push_back({"/dev/fmx3ctl", true, {{4, 1, true}}});
    s.controllers[0].latency = {.function_ms = {{0x09, 3000}, {0x12, 5}}, .per_kib_us = 40};
    s.controllers[1].flash_capacity = 1u << 20;

    const std::string path = fmx_test::write_scenario(dir, s, "state.json");
    const Scenario back = fmx_test::read_saved_state(path);
    ASSERT_EQ(back.controllers.size(), 2u);
    // Every saved field is compared controller by controller, including all three copies of each
    // page.
    for (size_t i = 0; i < 2; ++i) {
        const fmxsim::ControllerSpec& a = s.controllers[i];
        const fmxsim::ControllerSpec& b = back.controllers[i];
        EXPECT_EQ(a.device_id, b.device_id);
        EXPECT_EQ(a.revision, b.revision);
        EXPECT_EQ(a.subsystem_device_id, b.subsystem_device_id);
        EXPECT_EQ(a.firmware_version, b.firmware_version);
        EXPECT_EQ(a.pci_location(), b.pci_location());
        EXPECT_EQ(a.driver_version, b.driver_version);
        EXPECT_EQ(a.message_version, b.message_version);
        EXPECT_EQ(a.firmware, b.firmware);
        EXPECT_EQ(a.boot, b.boot);
        EXPECT_EQ(a.backup, b.backup);
        EXPECT_EQ(a.latency, b.latency);
        EXPECT_EQ(a.flash_capacity, b.flash_capacity);
        ASSERT_EQ(a.pages.size(), b.pages.size());
        for (size_t p = 0; p < a.pages.size(); ++p) {
            EXPECT_EQ(a.pages[p].current, b.pages[p].current);
            EXPECT_EQ(a.pages[p].defaults, b.pages[p].defaults);
            EXPECT_EQ(a.pages[p].nonvolatile, b.pages[p].nonvolatile);
        }
    }
    ASSERT_EQ(back.controllers[1].request_faults.size(), 1u);
    EXPECT_EQ(back.controllers[1].request_faults[0].log_info, 7u);
    EXPECT_EQ(back.controllers[1].request_faults[0].count, 0u);
    ASSERT_EQ(back.controllers[1].readback_faults.size(), 1u);
    EXPECT_TRUE(back.controllers[1].readback_faults[0].after_download);
    ASSERT_EQ(back.nodes.size(), 2u);
    EXPECT_TRUE(back.nodes[1].open_fails);
    EXPECT_TRUE(back.nodes[1].iocs[0].ioc_info_fails);
    // The regions are files beside the state, named relative to it.
    EXPECT_EQ(fmx_test::read_file(dir.file("state.c0.firmware.bin")).size(),
              s.controllers[0].firmware.size());
}

// Manufacturing page 0 is saved as its texts, which an operator can edit; a
// copy the texts do not make is saved as hex beside them and wins.
TEST(SavedState, ManufacturingPage0TextsAreTextAndEditable) {
    fmx_test::TempDir dir;
    Scenario s = fmxsim::default_scenario();
    std::vector<uint8_t>& current = s.controllers[1].pages[0].current;
    // copy_n writes only four bytes over "Q510i", so controller 1's current copy reads "Q999i" and
    // no longer matches its texts.
    std::copy_n("Q999", 4, current.begin() + offsetof(fmx::ManufacturingPage0, board_name));
    const std::string path = fmx_test::write_scenario(dir, s, "state.json");
    std::string text = fmx_test::read_file(path);
    // The texts come from the nonvolatile copies: controller 1 still shows Q510i although its
    // current copy changed.
    EXPECT_NE(text.find(R"("board_name": "Q520")"), std::string::npos);
    EXPECT_NE(text.find(R"("tracer_number": "TR5200000001")"), std::string::npos);
    EXPECT_NE(text.find(R"("board_name": "Q510i")"), std::string::npos);

    const size_t at = text.find(R"("board_name": "Q520")");
    // Replaces exactly the 20 characters "board_name": "Q520" at the first match, controller 0's,
    // leaving the rest of the file as written.
    text.replace(at, 20, R"("board_name": "Q520-EDITED")");
    fmx_test::write_file(path, text);
    const Scenario back = fmx_test::read_saved_state(path);
    // The edited text is read back into the nonvolatile copy, where page0_text_of finds it again.
    EXPECT_EQ(board_name(back.controllers[0]), "Q520-EDITED");
    EXPECT_EQ(fmxsim::page0_text_of(back.controllers[0].pages[0].nonvolatile).board_name,
              "Q520-EDITED");
    // Controller 1's changed current copy comes back byte for byte from the hex saved beside the
    // texts, and its defaults are untouched.
    EXPECT_EQ(back.controllers[1].pages[0].current, current);
    EXPECT_EQ(back.controllers[1].pages[0].defaults, s.controllers[1].pages[0].defaults);
}

TEST(TraceLine, FormatsAndParsesBack) {
    fmxsim::TraceRecord r;
    r.node = "/dev/fmx2ctl";
    r.request = 0xC0484C14;
    r.ioc = 1;
    r.function = 0x12;
    r.image_type = 5;
    r.offset = 65536;
    r.length = 100;
    r.timeout = 60;
    r.data_out = 0;
    r.data_in = 100;
    r.ioc_status = 0x8004;
    const std::string line = fmxsim::format_trace_line(r);
    // Fields without a value print "-". The name is derived from the request and function
    // ("upload" for function 0x12), and image_type prints as two hex digits.
    EXPECT_EQ(
        line,
        "time=- pid=- name=\"upload\" "
        "node=/dev/fmx2ctl request=0xC0484C14 ioc=1 function=0x12 action=- page_type=- "
        "page_number=- "
        "ext_page_type=- image_type=0x05 offset=65536 length=100 timeout=60 data_out=0 data_in=100 "
        "result=0 errno=- ioc_status=0x8004");
    EXPECT_EQ(fmxsim::parse_trace_line(line), r);

    fmxsim::TraceRecord failed;
    failed.node = "/dev/fmx3ctl";
    failed.request = 0xC05C4C11;
    failed.result = -1;
    failed.error = ENODEV;
    // A failing record prints result -1 and names its errno; parsing also accepts a trailing
    // newline.
    EXPECT_NE(fmxsim::format_trace_line(failed).find("result=-1 errno=ENODEV"), std::string::npos);
    EXPECT_EQ(fmxsim::parse_trace_line(fmxsim::format_trace_line(failed) + "\n"), failed);

    // The opening time, pid and name; lines without them read too.
    fmxsim::TraceRecord config;
    config.time = "15:02:03.456";
    config.pid = 4242;
    config.node = "/dev/fmx2ctl";
    config.request = 0xC0384C14;
    config.function = 0x04;
    config.action = 0x06;
    const std::string config_line = fmxsim::format_trace_line(config);
    // Time and pid lead the line when set; the name "config read" comes from function 0x04 with
    // action 0x06.
    EXPECT_TRUE(config_line.starts_with("time=15:02:03.456 pid=4242 name=\"config read\" node="))
        << config_line;
    EXPECT_EQ(fmxsim::parse_trace_line(config_line), config);
    // A line starting at node=, without time, pid or name, parses to the same record.
    EXPECT_EQ(fmxsim::parse_trace_line(line.substr(line.find("node="))), r);
    const struct {
        uint32_t request;
        std::optional<uint8_t> function;
        std::optional<uint8_t> action;
        const char* name;
    } names[] = {
        {0xC05C4C11, {}, {}, "IOC information"},  {0xC00C4C18, {}, {}, "hard reset"},
        {0xC0484C14, 0x03, {}, "IOC facts"},      {0xC0484C14, 0x04, 0x00, "config header"},
        {0xC0484C14, 0x04, 0x04, "config write"}, {0xC0484C14, 0x09, {}, "download"},
        {0xC0484C14, 0x17, {}, "toolbox clean"},  {0xC0484C14, 0x42, {}, "function 0x42"},
        {0xC0484C14, {}, {}, "pass-through"},     {0xC0404C14, {}, {}, "unknown request"},
    };
    // The table covers requests named by code alone, by function, and by function with action. An
    // unnamed function prints as "function 0x42", the pass-through code without a function prints
    // "pass-through", and 0xC0404C14 is not a known code.
    for (const auto& n : names) {
        fmxsim::TraceRecord record;
        record.request = n.request;
        record.function = n.function;
        record.action = n.action;
        EXPECT_EQ(fmxsim::request_name(record), n.name);
    }

    // Rejected: a line that stops after the request field, a pid that is not a number, and an
    // ioc_status whose last six characters became "0xZZZZ".
    EXPECT_FALSE(fmxsim::parse_trace_line("node=/dev/fmx2ctl request=0xC0484C14"));
    EXPECT_FALSE(fmxsim::parse_trace_line("time=1 pid=x name=\"upload\" " +
                                          line.substr(line.find("node="))));
    EXPECT_FALSE(fmxsim::parse_trace_line(line.substr(0, line.size() - 6) + "0xZZZZ"));
}

// One reader of numbers serves the scenario files, the trace and the image
// builders' options: decimal or 0x-prefixed hex, the whole text, in range.
TEST(NumberText, DecimalOrHexTheWholeTextWithinTheType) {
    const struct {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {"0", 0},
        {"4096", 4096},
        {"0x1F", 0x1F},
        {"0X1f", 0x1F},
        {"4294967295", 0xFFFFFFFF},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"4294967296", {}},  // past the type
        {"0x100000000", {}},
        {"", {}},
        {"0x", {}},
        {"-1", {}},
        {"+1", {}},
        {" 1", {}},
        {"1 ", {}},
        {"0x-1", {}},
        {"12a", {}},
        {"0x1G", {}},
        {"1.5", {}},
    };
    // A text must be accepted exactly when the case lists a value, and must then give that value.
    // No sign, space, fraction or trailing text is taken, and values past 0xFFFFFFFF fail rather
    // than wrap.
    for (const auto& c : cases) {
        uint32_t value = 0;
        const bool ok = fmxsim::parse_number(c.text, value);
        EXPECT_EQ(ok, c.value.has_value()) << '"' << c.text << '"';
        if (ok && c.value) {
            EXPECT_EQ(value, *c.value) << c.text;
        }
    }
    // A signed type takes a sign (the trace's result field).
    int result = 0;
    EXPECT_TRUE(fmxsim::parse_number("-1", result));
    EXPECT_EQ(result, -1);
    uint8_t byte = 0;
    // 256 is one past the range of uint8_t.
    EXPECT_FALSE(fmxsim::parse_number("256", byte));
}

TEST(NumberText, FieldsKeepEmptyOnes) {
    using Fields = std::vector<std::string>;
    EXPECT_EQ(fmxsim::split_fields("x86:0x70:2", ':'), (Fields{"x86", "0x70", "2"}));
    // Empty fields between and after separators are kept, so "a::b:" yields four fields.
    EXPECT_EQ(fmxsim::split_fields("a::b:", ':'), (Fields{"a", "", "b", ""}));
    // Empty text gives one empty field, not an empty list.
    EXPECT_EQ(fmxsim::split_fields("", ','), (Fields{""}));
}

}  // namespace
