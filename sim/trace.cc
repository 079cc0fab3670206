/*
 * Turns TraceRecord values into one-line key=value text and back. format_trace_line writes a
 * time/pid/name prefix, then every key in kKeys in order: absent optionals become "-", and some
 * fields are written as hex. parse_trace_line accepts that line, or the fields without the prefix.
 * It splits on spaces, checks each word against the key at the same position, and parses each
 * value with the matching helper. The quoted name is derived from request, function and action by
 * request_name, so parsing skips it instead of reading it.
 */
#include "trace.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "driver_records.h"
#include "message_frames.h"
#include "number_text.h"

namespace fmxsim {

namespace {

// This order is the line's field order. format_trace_line's values array and parse_trace_line's
// v[i] indices both depend on it, so a key added here needs a value at the same index in both.
constexpr std::array<std::string_view, 17> kKeys = {
    "node",        "request",       "ioc",        "function", "action",    "page_type",
    "page_number", "ext_page_type", "image_type", "offset",   "length",    "timeout",
    "data_out",    "data_in",       "result",     "errno",    "ioc_status"};

struct ErrnoName {
    int value;
    std::string_view name;
};
// Maps errno values to names in both directions. An errno not listed here is written and read as a
// decimal number.
constexpr ErrnoName kErrnoNames[] = {{EINVAL, "EINVAL"}, {ENODEV, "ENODEV"}, {ENOTTY, "ENOTTY"},
                                     {EIO, "EIO"},       {EFAULT, "EFAULT"}, {ENOMEM, "ENOMEM"}};

// Zero-pads to at least the given number of uppercase hex digits: hex(5, 4) gives "0x0005", and a
// wider value is not cut. The 24-byte buffer fits "0x", 16 digits and the terminator.
std::string hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

template <typename T>
std::string hex_or_dash(const std::optional<T>& value, int digits) {
    return value ? hex(*value, digits) : "-";
}

template <typename T>
std::string decimal_or_dash(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "-";
}

// With result 0 the field is "-" whatever error holds, and parse_errno turns "-" back into 0.
std::string errno_text(int result, int error) {
    if (result == 0) return "-";
    for (const ErrnoName& entry : kErrnoNames) {
        if (entry.value == error) return std::string(entry.name);
    }
    return std::to_string(error);
}

// "-" resets the optional, so a format-then-parse round trip keeps absent fields absent. A
// malformed number fails the whole line.
template <typename T>
bool parse_optional(std::string_view text, std::optional<T>& out) {
    if (text == "-") {
        out.reset();
        return true;
    }
    T value{};
    if (!parse_number(text, value)) return false;
    out = value;
    return true;
}

bool parse_errno(std::string_view text, int& out) {
    if (text == "-") {
        out = 0;
        return true;
    }
    for (const ErrnoName& entry : kErrnoNames) {
        if (entry.name == text) {
            out = entry.value;
            return true;
        }
    }
    return parse_number(text, out);
}

// Runs of spaces produce no empty words: "a  b" gives "a" and "b". When find returns npos, min
// clamps end to the size, so the last word is still taken.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t start = 0;
    while (start < line.size()) {
        const size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Config requests are named by their action byte. An absent or unrecognised action gives plain
// "config".
std::string config_request_name(const std::optional<uint8_t>& action) {
    if (!action) return "config";
    switch (*action) {
        case fmx::kConfigActionHeader:
            return "config header";
        case fmx::kConfigActionReadCurrent:
        case fmx::kConfigActionReadDefault:
        case fmx::kConfigActionReadNvram:
            return "config read";
        case fmx::kConfigActionWriteCurrent:
        case fmx::kConfigActionWriteDefault:
        case fmx::kConfigActionWriteNvram:
            return "config write";
        default:
            return "config";
    }
}

}  // namespace

// The ioctl request code decides first. Only pass-through requests, of either width, look at the
// function, and an absent function gives "pass-through".
std::string request_name(const TraceRecord& r) {
    if (r.request == fmx::kIocInfoRequest) return "IOC information";
    if (r.request == fmx::kHardResetRequest) return "hard reset";
    if (r.request != fmx::kPassthruRequest32 && r.request != fmx::kPassthruRequest64)
        return "unknown request";
    if (!r.function) return "pass-through";
    switch (*r.function) {
        case fmx::kFunctionIocFacts:
            return "IOC facts";
        case fmx::kFunctionConfig:
            return config_request_name(r.action);
        case fmx::kFunctionFirmwareDownload:
            return "download";
        case fmx::kFunctionFirmwareUpload:
            return "upload";
        case fmx::kFunctionToolbox:
            return "toolbox clean";
        default:
            return "function " + hex(*r.function, 2);
    }
}

// Hours to seconds come from localtime_r and milliseconds from the epoch count modulo 1000. Both
// are taken from the same now, so they agree.
std::string trace_time_now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[16];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms));
    return text;
}

std::string format_trace_line(const TraceRecord& r) {
    // Entry i is the text for kKeys[i]. The initializers must follow kKeys order.
    const std::array<std::string, kKeys.size()> values = {
        r.node,
        hex(r.request, 8),
        decimal_or_dash(r.ioc),
        hex_or_dash(r.function, 2),
        hex_or_dash(r.action, 2),
        hex_or_dash(r.page_type, 2),
        decimal_or_dash(r.page_number),
        hex_or_dash(r.ext_page_type, 2),
        hex_or_dash(r.image_type, 2),
        decimal_or_dash(r.offset),
        decimal_or_dash(r.length),
        decimal_or_dash(r.timeout),
        decimal_or_dash(r.data_out),
        decimal_or_dash(r.data_in),
        std::to_string(r.result),
        errno_text(r.result, r.error),
        hex_or_dash(r.ioc_status, 4),
    };
    // An empty time is written as "-", which parse_trace_line clears back to empty. The name is
    // quoted because it contains spaces.
    std::string line = "time=" + (r.time.empty() ? std::string("-") : r.time) +
                       " pid=" + decimal_or_dash(r.pid) + " name=\"" + request_name(r) + "\" ";
    for (size_t i = 0; i < kKeys.size(); ++i) {
        if (i != 0) line += ' ';
        line += kKeys[i];
        line += '=';
        line += values[i];
    }
    return line;
}

std::optional<TraceRecord> parse_trace_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The opening time, pid and name (the name is made from the fields again).
    std::string time;
    std::optional<uint32_t> pid;
    if (line.starts_with("time=")) {
        const size_t time_end = line.find(' ');
        const size_t pid_end = line.find(' ', time_end + 1);
        // The name is searched from time_end, and the check below needs pid_end == name_start,
        // which allows exactly one word (the pid) between time and name. The 7 is the length of `
        // name="`, so name_end lands on the closing quote.
        const size_t name_start = line.find(" name=\"", time_end);
        const size_t name_end = line.find("\" ", name_start + 7);
        // time_end + 5 skips the space and "pid=". In "time=- pid=7 name=...", time_end is 6, the
        // pid starts at 11 and pid_end is 12, giving length 12 - 6 - 5 = 1.
        if (time_end == std::string_view::npos || pid_end != name_start ||
            name_start == std::string_view::npos || name_end == std::string_view::npos ||
            !line.substr(time_end + 1).starts_with("pid=") ||
            !parse_optional(line.substr(time_end + 5, pid_end - time_end - 5), pid)) {
            return std::nullopt;
        }
        // Skips the five characters of "time=".
        time = std::string(line.substr(5, time_end - 5));
        if (time == "-") time.clear();
        // Drops everything through the closing quote and the space after it, leaving only the
        // key=value fields.
        line.remove_prefix(name_end + 2);
    }
    const std::vector<std::string_view> words = split_words(line);
    // Exactly kKeys.size() words are needed, so an extra or missing field rejects the line instead
    // of shifting the keys.
    if (words.size() != kKeys.size()) return std::nullopt;
    std::array<std::string_view, kKeys.size()> v;
    for (size_t i = 0; i < kKeys.size(); ++i) {
        const std::string_view word = words[i];
        // Each word must be its key followed by '='. The size check rejects a bare key. An empty
        // value such as "offset=" passes here and is left to the number parser.
        if (word.size() <= kKeys[i].size() || word.substr(0, kKeys[i].size()) != kKeys[i] ||
            word[kKeys[i].size()] != '=') {
            return std::nullopt;
        }
        v[i] = word.substr(kKeys[i].size() + 1);
    }
    TraceRecord r;
    r.time = std::move(time);
    r.pid = pid;
    r.node = std::string(v[0]);
    // The && chain stops at the first field that fails. r is then discarded, so a partly filled
    // record is never returned.
    const bool ok = parse_number(v[1], r.request) && parse_optional(v[2], r.ioc) &&
                    parse_optional(v[3], r.function) && parse_optional(v[4], r.action) &&
                    parse_optional(v[5], r.page_type) && parse_optional(v[6], r.page_number) &&
                    parse_optional(v[7], r.ext_page_type) && parse_optional(v[8], r.image_type) &&
                    parse_optional(v[9], r.offset) && parse_optional(v[10], r.length) &&
                    parse_optional(v[11], r.timeout) && parse_optional(v[12], r.data_out) &&
                    parse_optional(v[13], r.data_in) && parse_number(v[14], r.result) &&
                    parse_errno(v[15], r.error) && parse_optional(v[16], r.ioc_status);
    if (!ok) return std::nullopt;
    return r;
}

}  // namespace fmxsim
