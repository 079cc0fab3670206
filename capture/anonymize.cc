// Replacing machine identifiers by stand-ins (see anonymize.h).
#include "anonymize.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "byte_order.h"
#include "message_frames.h"

namespace {

// Replacement addresses are this base plus the number of distinct originals met so far, so the
// first becomes 0x5000000000000001 and the second 0x5000000000000002.
constexpr uint64_t kSasAddressStandInBase = 0x5000000000000000ULL;
// Offset and width of the tracer field inside manufacturing page 0, taken from the struct so the
// raw copies are edited where the struct puts the field.
constexpr size_t kTracerOffset = offsetof(fmx::ManufacturingPage0, board_tracer_number);
constexpr size_t kTracerWidth = sizeof(fmx::ManufacturingPage0::board_tracer_number);

// One instance serves a whole anonymize call, so each original maps to one replacement across
// every controller, page and copy.
class StandIns {
public:
    // try_emplace adds an empty entry only for an unseen original, and the map's size right after
    // that is its number, so the third distinct tracer is numbered 3; a repeated original gets its
    // earlier text back.
    std::string tracer(const std::string& original) {
        auto [it, fresh] = tracers_.try_emplace(original);
        if (fresh) {
            // The buffer holds the field's width plus the terminator, so snprintf cuts the text to
            // what fits the field.
            char text[kTracerWidth + 1];
            (void)std::snprintf(text, sizeof(text), "ANON%04zu", tracers_.size());
            it->second = text;
        }
        return it->second;
    }
    uint64_t sas_address(uint64_t original) {
        auto [it, fresh] = addresses_.try_emplace(original);
        if (fresh) it->second = kSasAddressStandInBase + addresses_.size();
        return it->second;
    }

private:
    std::map<std::string, std::string> tracers_;
    std::map<uint64_t, uint64_t> addresses_;
};

bool is_page0(const CapturedPage& page) {
    return page.slot.type == fmx::kPageTypeManufacturing && page.slot.number == 0;
}

std::vector<std::vector<uint8_t>*> copies_of(CapturedPage& page) {
    return {&page.current, &page.defaults, &page.nonvolatile};
}

void replace_tracer(std::vector<uint8_t>& copy, StandIns& stand_ins) {
    if (copy.size() < kTracerOffset + kTracerWidth) return;
    auto* field = copy.data() + kTracerOffset;
    const std::string original(reinterpret_cast<const char*>(field),
                               strnlen(reinterpret_cast<const char*>(field), kTracerWidth));
    // An empty field uses up no number.
    if (original.empty()) return;
    const std::string stand_in = stand_ins.tracer(original);
    // Zeroing first leaves no bytes of a longer original behind a shorter replacement.
    std::fill_n(field, kTracerWidth, uint8_t{0});
    std::copy(stand_in.begin(), stand_in.end(), field);
}

bool looks_like_sas_address(const uint8_t* bytes) {
    if ((fmx::load_le64(bytes) >> 60) != 0x5) return false;
    // A value whose eight bytes are all printable is taken for text and left alone.
    return !std::all_of(bytes, bytes + 8, [](uint8_t b) { return b >= 0x20 && b < 0x7F; });
}

void replace_sas_addresses(std::vector<uint8_t>& copy, size_t from, StandIns& stand_ins) {
    // The scan starts after the page header, steps 4 bytes and stops once fewer than 8 bytes
    // remain, so a copy shorter than the header plus 8 bytes is untouched.
    for (size_t offset = from; offset + 8 <= copy.size(); offset += 4) {
        uint8_t* bytes = copy.data() + offset;
        if (!looks_like_sas_address(bytes)) continue;
        fmx::store_le64(bytes, stand_ins.sas_address(fmx::load_le64(bytes)));
        offset += 4;  // the address's second word is not the start of another
    }
}

}  // namespace

void anonymize(std::vector<CapturedController>& controllers) {
    StandIns stand_ins;
    for (CapturedController& c : controllers) {
        for (CapturedPage& page : c.pages) {
            if (page.state == PageState::absent) continue;
            const size_t header = page.slot.type == fmx::kPageTypeExtended
                                      ? sizeof(fmx::ExtendedPageHeader)
                                      : sizeof(fmx::ConfigPageHeader);
            for (std::vector<uint8_t>* copy : copies_of(page)) {
                if (is_page0(page)) {
                    replace_tracer(*copy, stand_ins);
                } else {
                    replace_sas_addresses(*copy, header, stand_ins);
                }
            }
        }
    }
}
