// The emulator's scenario reader: JSON text to a Scenario, every field checked,
// and a scenario it accepts set up as the driver model and written back as the
// model's snapshot. Region files are looked up in a folder of this run that
// holds small files: "region.bin", and those a capture of two controllers with
// the stem "capture" names ("capture.c0.firmware.bin" and the rest).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"
#include "fuzz_support.h"
#include "scenario_file.h"

namespace {

std::string base_dir;

// The region files: "region.bin" and those of a capture named "capture".
std::vector<std::string> region_files() {
    std::vector<std::string> names = {"region.bin"};
    for (const char* controller : {"c0", "c1"}) {
        for (const char* region : {"firmware", "boot", "backup"})
            names.push_back(std::string("capture.") + controller + "." + region + ".bin");
    }
    return names;
}

void make_base_dir() {
    char name[] = "/tmp/fmx-scenario-fuzz.XXXXXX";
    if (mkdtemp(name) == nullptr) fuzz::property_failed("mkdtemp");
    base_dir = name;
    for (const std::string& file : region_files()) {
        std::FILE* region = std::fopen((base_dir + "/" + file).c_str(), "wb");
        if (region == nullptr) fuzz::property_failed("cannot write a region file");
        for (int i = 0; i < 256; ++i) std::fputc(i, region);
        std::fclose(region);
    }
}

void remove_base_dir() {
    for (const std::string& file : region_files()) std::remove((base_dir + "/" + file).c_str());
    std::remove(base_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_standard_output();
    make_base_dir();
    std::atexit(remove_base_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fmxsim::ScenarioLoad load = fmxsim::parse_scenario(text, base_dir, "fuzz.json");
    FUZZ_CHECK(load.scenario.has_value() != !load.error.empty());
    if (!load.scenario) {
        FUZZ_CHECK(load.error.starts_with("fuzz.json: "));
        return 0;
    }
    const size_t controllers = load.scenario->controllers.size();
    const size_t nodes = load.scenario->nodes.size();
    fmxsim::Driver driver(std::move(*load.scenario));
    const fmxsim::Scenario snapshot = driver.snapshot();
    FUZZ_CHECK(snapshot.controllers.size() == controllers);
    FUZZ_CHECK(snapshot.nodes.size() == nodes);
    return 0;
}
