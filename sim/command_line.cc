/*
 * Turns fmxsim's argument vector into Options and supplies the --help text. parse_command_line
 * walks the arguments up to the first "--". It handles the flags it knows itself and passes the
 * ones that take a value to take_value_option, which finds them in the kValueOptions table and
 * writes through a member pointer. The first bare argument becomes the scenario, and everything
 * after "--" becomes the command. The first usage error stops parsing and is returned in
 * ParsedOptions::error together with whatever was parsed before it.
 */
#include "command_line.h"

#include <string_view>

namespace fmxsim {

namespace {

// Pairs an option's spelling with the Options member it fills, so both accepted forms, "--name
// VALUE" and "--name=VALUE", are handled by one loop for every value option.
struct ValueOption {
    std::string_view name;
    std::optional<std::string> Options::*field;
};
// Adding an option that takes a value is one row here; take_value_option tries the rows in order
// and stops at the first that matches.
constexpr ValueOption kValueOptions[] = {
    {"--trace", &Options::trace},
    {"--save-state", &Options::save_state},
    {"--root", &Options::root},
};

// Takes "--name VALUE" or "--name=VALUE"; returns false when `arg` is not one
// of the options that take a value.
bool take_value_option(const std::vector<std::string>& args, size_t& i, Options& options,
                       std::string& error) {
    const std::string_view arg = args[i];
    for (const ValueOption& option : kValueOptions) {
        if (arg == option.name) {
            // A value option given as the last argument has no value to take. The function still
            // returns true, so the caller reports this message rather than "unknown option". For
            // example, ["--root"] gives "--root needs a directory", and "--trace" or
            // "--save-state" gives "needs a file name".
            if (i + 1 >= args.size()) {
                error =
                    std::string(option.name) +
                    (option.field == &Options::root ? " needs a directory" : " needs a file name");
                return true;
            }
            // The pre-increment moves i onto the value, so the caller's ++i lands on the argument
            // after it. The next argument is taken as the value even when it starts with "-" or is
            // "--". Repeating an option overwrites the earlier value, so the last one wins.
            options.*option.field = args[++i];
            return true;
        }
        // Checking for '=' right after the prefix keeps an argument such as "--traceX" from
        // matching "--trace". "--trace=" stores an empty value, and "--trace=a=b" stores "a=b".
        if (arg.size() > option.name.size() && arg.substr(0, option.name.size()) == option.name &&
            arg[option.name.size()] == '=') {
            options.*option.field = std::string(arg.substr(option.name.size() + 1));
            return true;
        }
    }
    return false;
}

}  // namespace

// Parsing stops at the first error, so order matters. "--help" before a bad option returns help
// with no error, while "-x --help" reports "unknown option -x".
ParsedOptions parse_command_line(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    Options& options = parsed.options;
    size_t i = 0;
    // When the loop ends, i is the index of the first "--", or args.size() when there is no "--",
    // which the check below turns into an error.
    for (; i < args.size() && args[i] != "--"; ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return parsed;
        }
        if (arg == "--trace-skip-discovery") {
            options.trace_skip_discovery = true;
            continue;
        }
        // take_value_option returns true both when it stored a value and when it found a missing
        // value, so the error string tells the two apart.
        if (take_value_option(args, i, options, parsed.error)) {
            if (!parsed.error.empty()) return parsed;
            continue;
        }
        // This catches any remaining dash argument, including a lone "-", before it could be taken
        // as the scenario.
        if (arg.starts_with("-")) {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
        // A second bare argument usually means the command was written without "--" in front,
        // which is what the message hints at.
        if (options.scenario) {
            parsed.error = "more than one scenario (" + *options.scenario + ", " + arg +
                           "); is \"--\" missing?";
            return parsed;
        }
        options.scenario = arg;
    }
    if (i >= args.size()) {
        parsed.error = "no COMMAND: put it after \"--\"";
        return parsed;
    }
    // The command starts one past the "--". For ["s.json", "--", "ls", "-l"], i is 1 and the
    // command is ["ls", "-l"]. Dash arguments after "--" belong to the command and are never
    // parsed as fmxsim options.
    options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    if (options.command.empty()) parsed.error = "no COMMAND after \"--\"";
    // This check runs after the empty-command check and overwrites that message when both hold, so
    // only this one is returned.
    if (options.trace_skip_discovery && !options.trace)
        parsed.error = "--trace-skip-discovery needs --trace FILE";
    return parsed;
}

// The pointer refers to a string literal, so it stays valid for the whole run and is never freed
// by the caller.
const char* usage_text() {
    return R"(usage: fmxsim [options] [SCENARIO] -- COMMAND [ARGS...]

Emulates the controller driver's control nodes and the controllers behind them
for COMMAND and its children (through umockdev: LD_PRELOAD and UMOCKDEV_DIR are
set in their environment), serves their requests until COMMAND ends, and exits
with COMMAND's exit status (128+N when a signal N ended it).

SCENARIO is a JSON scenario file; without it the built-in default is used: two
controllers on /dev/fmx2ctl, IOC 0 (device ID 69 rev 1, board "Q520") and IOC 1
(device ID 71 rev 0, board "Q510i"), each with a firmware image, its backup
copy and an x86 BIOS boot region.

options:
  --trace FILE       write one line per driver request to FILE:
                       node=.. request=0x.. ioc=.. function=0x.. action=0x..
                       page_type=0x.. page_number=.. ext_page_type=0x..
                       image_type=0x.. offset=.. length=.. timeout=.. data_out=..
                       data_in=.. result=.. errno=.. ioc_status=0x....
                     (all fields, in this order; "-" where a field does not apply),
                     after the time, the client's process ID and the request's
                     name: time=15:02:03.456 pid=4242 name="config read" ...
  --trace-skip-discovery
                     leave the IOC information requests (the probes of each
                     IOC number that discovery sends) out of the trace
  --save-state FILE  when COMMAND has ended, write the controllers' state to FILE
                     as a scenario a later run can start from; the flash regions
                     go into files beside it (FILE minus ".json", then
                     ".c<N>.<region>.bin")
  --root DIR         run COMMAND as on a server of its own: in a private mount
                     namespace in which DIR/var stands over /var and DIR/run
                     over /run (created when missing, with DIR/run/lock), so
                     that updater's /var/qxc and sasburn's lock of one
                     rehearsed server never meet another's or this machine's;
                     needs root (without it fmxsim exits with 2)
  -h, --help         this text

scenario file (every field optional unless marked; numbers may be JSON integers
or strings in decimal or 0x hex; unknown fields are errors):
  { "description": "...",
    "controllers": [ {                 absent: the two default controllers
        "based_on": 0|1,               start from a default controller
        "device_id": 69,               required unless based_on
        "revision", "adapter_type", "port", "subsystem_vendor_id",
        "subsystem_device_id", "firmware_version", "boot_image_version",
        "driver_version": "text", "scsi_id", "pci_bus", "pci_device",
        "pci_function", "pci_segment",
        "message_version": "0x0200",   IOC facts
        "ioc_facts": "hex",            the rest of the IOC facts reply (<= 64 bytes)
        "manufacturing_page0": { "chip_name", "chip_revision", "board_name",
                                 "board_assembly", "tracer_number", "version",
                                 "current"|"default"|"nonvolatile": "hex" },
        "manufacturing_page2": { "length": 36, "version", "current", ... },
        "sas_io_unit_page":    { "length": 40, ... },   extended page 0x0F/0x10
                               (a page given as null does not exist)
        "flash_capacity": 8388608,     bytes each region holds (up to 64 MiB);
                                       a larger download answers 0x0004
        "regions": { "firmware"|"boot"|"backup":
                     {"file": "path"} | {"hex": "..."} | {"fill": 255, "size": 4096} },
        "faults": {
          "requests": [ {"function": "0x09", "image_type": "0x01" (transfers only),
                         "nth": 1, "count": 1,
                         "driver_error": true | "ioc_status": "0x0004",
                         "log_info": "0x1234"} ],
          "readback": [ {"region": "backup", "changed_byte": 100,
                         "size": 0, "after_download": false} ] },
        "latency": { "function_ms": {"0x09": 3000},  reply after 3 s
                     "per_kib_us": 0 } } ],          plus this per KiB moved
    "nodes": [ {                       absent: all controllers on /dev/fmx2ctl
        "path": "/dev/fmx2ctl",        required; one of the four control nodes
        "open_fails": false,
        "iocs": [ {"ioc": 0, "controller": 0, "ioc_info_fails": false} ] } ] }

fmxsim waits until COMMAND and every process it left behind have ended, then
saves the state. SIGTERM and SIGHUP are passed on to COMMAND (to what is left
of it once it has ended); whatever has not ended 10 s later is killed.
COMMAND starts with the signal dispositions fmxsim was started with; standard
streams that were closed are open on /dev/null.

exit status: COMMAND's; 128+N when signal N ended it, or when fmxsim received
signal N and had to kill what was left; 2 for a usage, scenario or emulator
error (reported before COMMAND starts); 127 when COMMAND cannot be started.
environment: FMXSIM_PRELOAD names the preload library to use instead of
libumockdev-preload.so.0.
)";
}

}  // namespace fmxsim
