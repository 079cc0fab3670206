// The command line of sasburn-capture:
//   sasburn-capture [-c N] [--no-regions] [--anonymize] OUT.json
//   sasburn-capture -h | --help
#pragma once

#include <optional>
#include <string>

struct CaptureOptions {
    std::string out_path;
    std::optional<unsigned> controller{};  // -c N: sasburn's number N only
    bool no_regions = false;
    bool anonymize = false;
    bool help = false;
};

struct ParsedCommandLine {
    std::optional<CaptureOptions> options;
    std::string error;  // set when options is empty
};

ParsedCommandLine parse_command_line(int argc, const char* const* argv);

extern const char* const kUsage;
