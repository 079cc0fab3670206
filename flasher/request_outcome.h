// The outcome of a controller request, as the adapter operations pass it up
// to the command loop.
#pragma once

#include <cstdint>

// What one controller request came to: the IOC status and log info the
// controller answered with (what the command loop reports), and why a failed
// request failed, for the message that reports it. Each wrapper starts from an
// empty outcome, so after a sequence of requests it tells of the last one.
struct RequestOutcome {
    enum class Cause : uint8_t {
        none,         // no failure (or nothing asked yet)
        library,      // the library refused the request or the driver failed it
        ioc_status,   // the controller answered with a non-zero IOC status
        short_reply,  // a reply or page shorter than its own header says
    };
    Cause cause = Cause::none;
    int library_status = 0;  // FMX_OK unless cause is library (or a mapped IOC status)
    uint16_t ioc_status = 0;
    uint32_t log_info = 0;

    bool failed() const { return cause != Cause::none; }
};
