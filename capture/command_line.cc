// Parsing the command line (see command_line.h).
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

const char* const kUsage =
    "Usage: sasburn-capture [-c N] [--no-regions] [--anonymize] OUT.json\n"
    "Writes the controllers of this server as an fmxsim scenario, with read\n"
    "requests only; the flash regions go into files beside OUT.json.\n"
    "  -c N          only controller N (the number sasburn -listall shows)\n"
    "  --no-regions  only what the listing needs: the firmware image, no boot\n"
    "                or backup region\n"
    "  --anonymize   stand-ins for tracer numbers and SAS addresses in the pages\n"
    "  -h, --help    this text\n"
    "Exit status: 0 all captured, 1 captured with warnings (a controller could\n"
    "not be read fully), 2 nothing written.\n";

namespace {

// Only plain decimal text from 0 to 65535 passes: the first-character check turns away empty text,
// leading spaces and signs that strtoul would accept, and end must reach the terminator, so "3x"
// fails.
std::optional<unsigned> controller_number(const char* text) {
    if (*text < '0' || *text > '9') return std::nullopt;
    // strtoul sets errno on overflow but never clears it.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 0xFFFF) return std::nullopt;
    return static_cast<unsigned>(value);
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    CaptureOptions options;
    bool only_operands = false;
    // After "--" every argument, even one starting with '-', counts as the output file.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!only_operands && arg == "--") {
            only_operands = true;
        } else if (!only_operands && (arg == "-h" || arg == "--help")) {
            options.help = true;
        } else if (!only_operands && arg == "--no-regions") {
            options.no_regions = true;
        } else if (!only_operands && arg == "--anonymize") {
            options.anonymize = true;
        } else if (!only_operands && arg == "-c") {
            if (i + 1 >= argc) return {std::nullopt, "-c needs a controller number"};
            // The value argument is consumed here; a later -c replaces an earlier one.
            options.controller = controller_number(argv[++i]);
            if (!options.controller)
                return {std::nullopt,
                        "-c: \"" + std::string(argv[i]) + "\" is not a controller number"};
        } else if (!only_operands && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is only one character long, so it falls through and is taken as the
            // output file.
            return {std::nullopt, "unknown option \"" + std::string(arg) + "\""};
        } else if (options.out_path.empty()) {
            // The first operand is the output file; a second one is an error.
            options.out_path = arg;
        } else {
            return {std::nullopt, "more than one output file given"};
        }
    }
    // Help is returned only after every argument has been checked, so an unknown option still
    // fails alongside -h, yet no output file is needed.
    if (options.help) return {options, {}};
    if (options.out_path.empty()) return {std::nullopt, "no output file given"};
    return {options, {}};
}
