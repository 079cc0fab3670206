// sasburn-capture end to end: a server emulated by fmxsim is captured, and the
// capture (the twin) must behave as the server did: the same listing, the same
// validation verdicts and flash results for the same images, the same regions
// and pages afterwards. The capture itself must send read requests only.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "boot_image_builder.h"
#include "controller.h"
#include "firmware_image_builder.h"
#include "fmxsim_support.h"
#include "message_frames.h"
#include "own_server.h"
#include "run_command.h"
#include "scenario.h"
#include "scenario_file.h"

namespace {

using fmxsim::ControllerSpec;
using fmxsim::Scenario;

const std::string kCapture = SASBURN_CAPTURE_PROGRAM;
const std::string kSasburn = SASBURN_PROGRAM;

// A command line of sasburn; "IMAGE" and "BOOT" stand for the test's files.
using Arguments = std::vector<std::string>;

struct RoundTripCase {
    std::string name;
    std::function<Scenario()> scenario;
    std::vector<Arguments> commands;  // each run on the server and on the twin
    int capture_status = 0;
    std::string warning{};  // expected in the capture's standard error
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

fmxsim::PageSpec page0(const std::string& board, const std::string& tracer) {
    return fmxsim::make_manufacturing_page0(
        {"FMX2108", "B2", board, "QA-" + board + "-01", tracer});
}

void replace_page(ControllerSpec& c, fmxsim::PageSpec page) {
    for (auto& p : c.pages) {
        if (p.type == page.type && p.number == page.number && p.ext_type == page.ext_type) {
            p = std::move(page);
            return;
        }
    }
    c.pages.push_back(std::move(page));
}

void erase_page(ControllerSpec& c, uint8_t type, uint8_t number) {
    std::erase_if(c.pages, [&](const auto& p) { return p.type == type && p.number == number; });
}

Scenario twelve_controllers() {
    Scenario s = fmxsim::default_scenario();
    s.controllers.resize(12);
    s.nodes = {{"/dev/fmx2ctl", false, {}}, {"/dev/fmx3ctl", false, {}}};
    for (size_t i = 0; i < 12; ++i) {
        ControllerSpec& c = s.controllers[i];
        c = fmxsim::default_scenario().controllers[i % 2];
        c.pci_bus = static_cast<uint32_t>(i + 1);
        c.subsystem_device_id = static_cast<uint16_t>(0x3500 + i);
        replace_page(c,
                     page0(i % 2 == 0 ? "Q520" : "Q510i", "TR52000000" + std::to_string(10 + i)));
        // The last two sit on the second node, under IOC numbers of their own.
        s.nodes[i < 10 ? 0 : 1].iocs.push_back(
            {static_cast<uint32_t>(i < 10 ? i : i + 5), i, false});
    }
    // IOC facts that say more than the message version.
    for (uint8_t i = 0; i < 64; ++i)
        s.controllers[6].ioc_facts.push_back(static_cast<uint8_t>(0xA0 + i));
    // Pages as a controller may hold them: one without manufacturing page 2, one
    // whose copies differ, one with a larger SAS IO unit page.
    erase_page(s.controllers[3], fmx::kPageTypeManufacturing, 2);
    s.controllers[4].pages[1].nonvolatile[9] ^= 0x5A;
    s.controllers[4].pages[0].current[30] = 'X';
    replace_page(s.controllers[5],
                 fmxsim::make_page(fmx::kPageTypeExtended, 0, fmx::kExtPageTypeSasIoUnit, 3, 64,
                                   std::vector<uint8_t>(56, 0x21)));
    return s;
}

Scenario third_generation() {
    Scenario s = fmxsim::default_scenario();
    ControllerSpec gen3 = s.controllers[0];
    gen3.device_id = 144;
    gen3.firmware[0x100] ^= 0xFF;  // a region of its own
    s.controllers.push_back(gen3);
    s.nodes[0].iocs.push_back({2, 2, false});
    return s;
}

Scenario firmware_unreadable() {
    Scenario s = fmxsim::default_scenario();
    s.controllers[0].request_faults = {{.function = fmx::kFunctionFirmwareUpload,
                                        .count = 0,
                                        .ioc_status = 0x0004,
                                        .log_info = 0x31170000,
                                        .image_type = fmx::kImageTypeFirmware}};
    return s;
}

fmxsim::RomImageSpec rom(uint8_t code_type, uint16_t device_id, uint16_t blocks, uint8_t fill) {
    fmxsim::RomImageSpec spec;
    spec.code_type = code_type;
    spec.device_id = device_id;
    spec.blocks = blocks;
    spec.fill = fill;
    return spec;
}

Scenario boot_images() {
    Scenario s = fmxsim::default_scenario();
    const fmxsim::RomImageSpec roms[] = {rom(0, 0x87, 64, 3), rom(3, 0x87, 16, 4)};
    const fmxsim::TrailingImageSpec trailing[] = {{.image_class = 1, .id = 0x102, .fill = 5},
                                                  {.image_class = 3, .id = 0x110, .length = 1024}};
    s.controllers[0].boot = fmxsim::build_boot_image(roms, trailing);
    return s;
}

// Texts the scenario must escape, a chip name that is no text at all, and a
// controller whose message version is too old for uploads (the library refuses
// them; the twin must refuse them too).
Scenario odd_texts_and_old_message_version() {
    Scenario s = fmxsim::default_scenario();
    s.controllers[0].driver_version = "4.28 \"beta\"\\\t\x01";
    replace_page(s.controllers[0],
                 fmxsim::make_manufacturing_page0({"FMX\x01\t2108", "B2", "Q\"5\\20", "QA\n520",
                                                   "TR\x7f"
                                                   "1"}));
    s.controllers[1].message_version = 0x0105;
    return s;
}

std::vector<uint8_t> q520_image() {
    fmxsim::FirmwareImageSpec spec;
    spec.nvdata = {fmxsim::NvdataSpec{.version = 0x0E, .product = "Q520", .device_id = 0x80}};
    return fmxsim::build_firmware_image(spec);
}

std::vector<uint8_t> bios_file() {
    const fmxsim::RomImageSpec roms[] = {rom(0, 0x80, 32, 0)};
    return fmxsim::build_boot_image(roms);
}

const Arguments kListing = {"-listall"};
// The first controller takes the image, the second refuses it (IT over IR,
// another NVDATA product): two verdicts in one run.
const Arguments kFlashAll = {"-fwall", "IMAGE"};

std::vector<RoundTripCase> round_trip_cases() {
    return {
        {"Default", fmxsim::default_scenario, {kListing, kFlashAll}},
        {"TwelveControllers",
         twelve_controllers,
         {kListing, {"-c", "10", "-f", "IMAGE"}, {"-c", "11", "-f", "IMAGE"}}},
        {"ThirdGeneration", third_generation, {kListing, kFlashAll}},
        {"FirmwareUnreadable",
         firmware_unreadable,
         {kListing, kFlashAll},
         1,
         "firmware region: the size query failed: IOC status 0x0004 (log info 0x31170000)"},
        {"OddTextsAndOldMessageVersion",
         odd_texts_and_old_message_version,
         {kListing, kFlashAll},
         1,
         "backup region: the size query failed: the controller's message version is too old"},
        {"BootImages", boot_images, {kListing, {"-c", "0", "-b", "BOOT"}, {"-biosall", "BOOT"}}},
    };
}

std::string bytes_text(const std::vector<uint8_t>& bytes) {
    return std::to_string(bytes.size()) + " bytes";
}

// What a sasburn run printed and left in the controllers.
struct Outcome {
    fmx_test::RunResult result;
    Scenario after;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {
protected:
    void SetUp() override {
        original_ = fmx_test::write_scenario(dir_, GetParam().scenario(), "server.json");
        image_ = fmx_test::write_file(dir_.file("image.bin"), as_text(q520_image()));
        boot_ = fmx_test::write_file(dir_.file("bios.rom"), as_text(bios_file()));
    }

    static std::string as_text(const std::vector<uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    }

    fmx_test::RunResult capture(const std::string& twin, const std::string& trace) {
        return fmx_test::run_command(fmx_test::fmxsim_command(
            on_own_server({.scenario = original_, .trace = trace, .trace_skip_discovery = true},
                          server_root_),
            {kCapture, twin}));
    }

    Outcome run(const std::string& scenario, Arguments arguments, const std::string& tag) {
        for (std::string& a : arguments) {
            if (a == "IMAGE") a = image_;
            if (a == "BOOT") a = boot_;
        }
        arguments.insert(arguments.begin(), kSasburn);
        const std::string state = dir_.file(tag + ".after.json");
        Outcome outcome;
        outcome.result = fmx_test::run_command(fmx_test::fmxsim_command(
            on_own_server({.scenario = scenario, .save_state = state}, server_root_), arguments));
        outcome.after = fmx_test::read_saved_state(state);
        return outcome;
    }

    fmx_test::TempDir dir_;
    fmx_test::TempDir server_root_;
    std::string original_;
    std::string image_;
    std::string boot_;
};

// Only reads: IOC facts, page headers and reads of the three copies, uploads.
void expect_read_requests_only(const std::vector<fmxsim::TraceRecord>& trace) {
    ASSERT_FALSE(trace.empty());
    for (const fmxsim::TraceRecord& r : trace) {
        ASSERT_TRUE(r.function.has_value()) << fmxsim::format_trace_line(r);
        switch (*r.function) {
            case fmx::kFunctionIocFacts:
            case fmx::kFunctionFirmwareUpload:
                break;
            case fmx::kFunctionConfig:
                EXPECT_TRUE(r.action == fmx::kConfigActionHeader ||
                            r.action == fmx::kConfigActionReadCurrent ||
                            r.action == fmx::kConfigActionReadDefault ||
                            r.action == fmx::kConfigActionReadNvram)
                    << fmxsim::format_trace_line(r);
                break;
            default:
                ADD_FAILURE() << "not a read request: " << fmxsim::format_trace_line(r);
        }
        EXPECT_EQ(r.data_out.value_or(0), 0u) << fmxsim::format_trace_line(r);
    }
}

// The IOC facts reply a controller gives.
std::vector<uint8_t> facts_reply(const ControllerSpec& spec) {
    fmxsim::Controller controller(spec);
    std::vector<uint8_t> frame(sizeof(fmx::IocFactsRequest), 0);
    frame[offsetof(fmx::IocFactsRequest, function)] = fmx::kFunctionIocFacts;
    return controller.handle(frame, {}).reply;
}

// The controllers in the order discovery meets them: node by node, IOC
// numbers ascending.
std::vector<size_t> discovery_order(const Scenario& s) {
    std::vector<size_t> order;
    for (std::string_view path : fmxsim::kControlNodes) {
        const fmxsim::NodeSpec* node = s.find_node(path);
        if (node == nullptr) continue;
        std::vector<fmxsim::Attachment> iocs = node->iocs;
        std::ranges::sort(iocs, {}, &fmxsim::Attachment::ioc);
        for (const auto& a : iocs) order.push_back(a.controller);
    }
    return order;
}

// What the server and its twin must share: identity, pages, regions (those
// that could be read) and where each controller sits.
void expect_same_controllers(const Scenario& server, const Scenario& twin,
                             bool compare_unreadable_regions) {
    const std::vector<size_t> order = discovery_order(server);
    ASSERT_EQ(twin.controllers.size(), order.size());
    std::vector<size_t> in_order(order.size());
    std::iota(in_order.begin(), in_order.end(), size_t{0});
    ASSERT_EQ(discovery_order(twin), in_order);
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE("controller " + std::to_string(i));
        const ControllerSpec& s = server.controllers[order[i]];
        const ControllerSpec& t = twin.controllers[i];
        EXPECT_EQ(t.device_id, s.device_id);
        EXPECT_EQ(t.revision, s.revision);
        EXPECT_EQ(t.subsystem_vendor_id, s.subsystem_vendor_id);
        EXPECT_EQ(t.subsystem_device_id, s.subsystem_device_id);
        EXPECT_EQ(t.firmware_version, s.firmware_version);
        EXPECT_EQ(t.driver_version, s.driver_version);
        EXPECT_EQ(t.pci_location(), s.pci_location());
        EXPECT_EQ(t.message_version, s.message_version);
        EXPECT_EQ(facts_reply(t), facts_reply(s));
        ASSERT_EQ(t.pages.size(), s.pages.size());
        for (const fmxsim::PageSpec& page : s.pages) {
            const fmxsim::PageSpec* copy = t.find_page(page.type, page.number, page.ext_type);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(copy->version, page.version);
            EXPECT_EQ(copy->current, page.current);
            EXPECT_EQ(copy->defaults, page.defaults);
            EXPECT_EQ(copy->nonvolatile, page.nonvolatile);
        }
        for (fmxsim::RegionKind kind : fmxsim::kRegionKinds) {
            // A region the capture could not read is empty in the twin.
            if (!compare_unreadable_regions && t.region(kind).empty()) continue;
            EXPECT_EQ(bytes_text(t.region(kind)), bytes_text(s.region(kind)))
                << fmxsim::region_name(kind);
            EXPECT_TRUE(t.region(kind) == s.region(kind)) << fmxsim::region_name(kind);
        }
    }
}

TEST_P(RoundTrip, TwinBehavesAsTheServer) {
    const RoundTripCase& c = GetParam();
    const std::string twin = dir_.file("twin.json");
    const std::string trace = dir_.file("capture.trace");
    const fmx_test::RunResult captured = capture(twin, trace);
    ASSERT_EQ(captured.exit_status, c.capture_status) << captured.standard_error;
    if (c.warning.empty()) {
        EXPECT_EQ(captured.standard_error, "");
    } else {
        EXPECT_NE(captured.standard_error.find(c.warning), std::string::npos)
            << captured.standard_error;
    }
    expect_read_requests_only(fmx_test::read_trace(trace));

    const fmxsim::ScenarioLoad load = fmxsim::load_scenario_file(twin);
    ASSERT_TRUE(load.scenario) << load.error;
    expect_same_controllers(GetParam().scenario(), *load.scenario, c.capture_status == 0);

    for (size_t i = 0; i < c.commands.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(c.commands[i]));
        const Outcome on_server = run(original_, c.commands[i], "server" + std::to_string(i));
        const Outcome on_twin = run(twin, c.commands[i], "twin" + std::to_string(i));
        EXPECT_EQ(on_twin.result.standard_output, on_server.result.standard_output);
        EXPECT_EQ(on_twin.result.exit_status, on_server.result.exit_status);
        expect_same_controllers(on_server.after, on_twin.after, c.capture_status == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RoundTrip, testing::ValuesIn(round_trip_cases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
