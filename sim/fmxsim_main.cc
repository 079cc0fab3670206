// fmxsim: runs a command against the emulated driver and controllers.
//
// The scenario is loaded, the test bed built and the preload library found
// before COMMAND starts; any failure there ends fmxsim with status 2 and a
// message on stderr naming what failed. fmxsim prints nothing else, so
// COMMAND's output is exactly its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "child_process.h"
#include "command_line.h"
#include "driver.h"
#include "driver_records.h"
#include "preflight.h"
#include "preload_library.h"
#include "scenario_file.h"
#include "umockdev_host.h"

namespace {

constexpr int kEmulatorError = 2;

int report(const std::string& message) {
    std::fprintf(stderr, "fmxsim: %s\n", message.c_str());
    return kEmulatorError;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Each line is flushed, so the trace is complete even when COMMAND is killed.
void trace_into(fmxsim::Driver& driver, std::FILE* file, bool skip_discovery) {
    driver.set_trace_sink([file, skip_discovery](const fmxsim::TraceRecord& record) {
        if (skip_discovery && record.request == fmx::kIocInfoRequest) return;
        std::fputs(fmxsim::format_trace_line(record).c_str(), file);
        std::fputc('\n', file);
        std::fflush(file);
    });
}

// Whether COMMAND would not see `path` once the server root's var/ and run/
// stand over /var and /run.
bool hidden_by_server_root(const std::string& path) {
    for (const char* dir : {"/var", "/run"}) {
        if (path == dir || path.starts_with(std::string(dir) + "/")) return true;
    }
    return false;
}

int run(const fmxsim::Options& options) {
    fmxsim::Scenario scenario = fmxsim::default_scenario();
    if (options.scenario) {
        fmxsim::ScenarioLoad load = fmxsim::load_scenario_file(*options.scenario);
        if (!load.scenario) return report(load.error);
        scenario = std::move(*load.scenario);
    }
    const fmxsim::PreloadLibrary preload = fmxsim::find_preload_library();
    if (!preload.error.empty()) return report(preload.error);
    if (options.save_state) {
        if (std::string error = fmxsim::check_state_file(*options.save_state); !error.empty())
            return report(error);
    }
    if (std::string error = fmxsim::check_pseudo_terminals(); !error.empty()) return report(error);

    File trace;
    if (options.trace) {
        trace.reset(std::fopen(options.trace->c_str(), "w"));
        if (!trace) {
            return report("--trace " + *options.trace + ": cannot write: " + std::strerror(errno));
        }
    }
    fmxsim::Driver driver(std::move(scenario));
    if (trace) trace_into(driver, trace.get(), options.trace_skip_discovery);

    std::string error;
    std::optional<std::string> root;
    if (options.root) {
        root = fmxsim::prepare_server_root(*options.root, error);
        if (!error.empty()) return report(error);
    }
    auto host = fmxsim::UmockdevHost::create(driver, error);
    if (!host) return report("cannot build the test bed: " + error);
    if (root && hidden_by_server_root(host->root_dir())) {
        return report("--root: the test bed's folder " + host->root_dir() +
                      " is under /var or /run, which --root replaces; set TMPDIR to a "
                      "folder elsewhere");
    }

    const fmxsim::CommandOutcome outcome = fmxsim::run_command(
        {.argv = options.command,
         .environment = {{"LD_PRELOAD",
                          fmxsim::child_ld_preload(preload.value, std::getenv("LD_PRELOAD"))},
                         {"UMOCKDEV_DIR", host->root_dir()},
                         {"ASAN_OPTIONS", fmxsim::child_asan_options(std::getenv("ASAN_OPTIONS"))}},
         .root = root});
    if (outcome.setup_failed) return report(outcome.error);
    if (!outcome.error.empty()) report(outcome.error);
    const int status = outcome.status;

    if (options.save_state) {
        const std::string save_error =
            fmxsim::save_scenario_file(driver.snapshot(), *options.save_state);
        if (!save_error.empty()) return report("cannot save the state: " + save_error);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    fmxsim::prepare_process();
    const fmxsim::ParsedOptions parsed = fmxsim::parse_command_line({argv + 1, argv + argc});
    if (parsed.options.help) {
        std::fputs(fmxsim::usage_text(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "fmxsim: %s\n(fmxsim --help tells more)\n", parsed.error.c_str());
        return kEmulatorError;
    }
    return run(parsed.options);
}
