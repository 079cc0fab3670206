// Chip names, the tracked controller states and host-boot counts, and the
// reset of one controller.
#include "adapters.h"

#include "fmx.h"

// ---------------------------------------------------------------------------
// Chip names
//
// A revision within the chip's range is named "<chip>(<name>)<suffix>"; the two
// chips without an underscore variant carry three trailing blanks. Any other
// revision reads "<chip>(Rev <n>)", an unknown device ID the empty text.

namespace {

// Texts are held in the rows (not pointed to), so the tables need no
// relocation and stay read-only data.
struct ChipRow {
    uint16_t pci_device_id;
    char chip[8];
    int named_revisions;  // revisions 0..named_revisions-1 have names
    char suffix[4];
};

constexpr char kRevisionNames[][3] = {"A0", "B0", "B1", "B2", "B3", "B4"};

constexpr ChipRow kChipTable[] = {
    {0x70, "KX410", 3, "   "}, {0x72, "KX420", 4, "   "}, {0x74, "KX510_1", 6, ""},
    {0x76, "KX510_2", 6, ""},  {0x77, "KX510_3", 6, ""},  {0x64, "KX520_1", 3, ""},
    {0x65, "KX520_2", 3, ""},  {0x80, "KX610_1", 4, ""},  {0x81, "KX610_2", 4, ""},
    {0x82, "KX610_3", 4, ""},  {0x83, "KX610_4", 4, ""},  {0x84, "KX610_5", 4, ""},
    {0x85, "KX610_6", 4, ""},  {0x86, "KX710_1", 4, ""},  {0x87, "KX710_2", 4, ""},
    {0x6E, "KX710_3", 4, ""},
};

}  // namespace

std::string chip_name_for(uint16_t pci_device_id, uint8_t hardware_revision) {
    for (const ChipRow& row : kChipTable) {
        if (row.pci_device_id != pci_device_id) continue;
        std::string name = row.chip;
        if (hardware_revision < row.named_revisions) {
            name += "(";
            name += kRevisionNames[hardware_revision];
            name += ")";
            name += row.suffix;
        } else {
            name += "(Rev " + std::to_string(hardware_revision) + ")";
        }
        return name;
    }
    return "";
}

std::string chip_name(const AdapterRecord& adapter) {
    return chip_name_for(adapter.pci_device_id, adapter.hardware_revision);
}

// ---------------------------------------------------------------------------
// Tracked states and host-boot counting

ControllerTracking::ControllerTracking() {
    for (HostBootEntry& entry : host_boot_attempts) entry = {kFreeHostBootEntry, 0};
}

namespace {

constexpr int kNoEntry = -1;

// Handle 0 names no controller, so an empty (zeroed) entry never matches.
int state_slot(const AdapterStateEntry (&table)[kAdapterTableSize], uint32_t handle) {
    if (handle == 0) return kNoEntry;
    for (int i = 0; i < kAdapterTableSize; ++i) {
        if (table[i].handle == handle) return i;
    }
    return kNoEntry;
}

int host_boot_slot(const HostBootEntry (&table)[kAdapterTableSize], uint32_t handle) {
    for (int i = 0; i < kAdapterTableSize; ++i) {
        if (table[i].handle == handle) return i;
    }
    return kNoEntry;
}

}  // namespace

uint32_t ControllerTracking::adapter_state(uint32_t handle) const {
    const int slot = state_slot(adapter_state_table, handle);
    return slot != kNoEntry ? adapter_state_table[slot].state : STATE_FAULT;
}

bool ControllerTracking::set_adapter_state(uint32_t handle, uint32_t state) {
    const int slot = state_slot(adapter_state_table, handle);
    if (slot == kNoEntry) return false;
    adapter_state_table[slot].state = state;
    return true;
}

uint32_t ControllerTracking::host_boot_count(uint32_t handle) const {
    const int slot = host_boot_slot(host_boot_attempts, handle);
    return slot != kNoEntry ? host_boot_attempts[slot].attempts : 0;
}

void ControllerTracking::note_host_boot_attempt(uint32_t handle) {
    int slot = host_boot_slot(host_boot_attempts, handle);
    if (slot == kNoEntry) {
        slot = host_boot_slot(host_boot_attempts, kFreeHostBootEntry);
        if (slot == kNoEntry) return;
        host_boot_attempts[slot].handle = handle;
    }
    ++host_boot_attempts[slot].attempts;
}

bool reset_controller(ControllerTracking& controllers, uint32_t handle) {
    controllers.set_adapter_state(handle, STATE_READY);
    FmxHandle record = fmx_adapter_handle(handle);
    return fmx_reset_adapter(&record) == 0;
}
