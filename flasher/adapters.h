// The front end's view of each controller, its tracked state and host-boot
// count, and chip names.
#pragma once

#include <cstdint>
#include <string>

struct AdapterRecord {
    uint32_t handle;  // the library's handle value
    uint32_t index;   // position in the run's adapter_list; printed by -listall, read by -c
    uint16_t pci_device_id;
    uint8_t hardware_revision;
    AdapterRecord* next;
};

// Chip-and-revision text of a controller ("" when the device ID is unknown).
std::string chip_name(const AdapterRecord& adapter);
// The same text for any device ID and revision.
std::string chip_name_for(uint16_t pci_device_id, uint8_t hardware_revision);

// Tracked controller states: top nibble of the state word.
inline constexpr uint32_t STATE_RESET = 0x00000000;
inline constexpr uint32_t STATE_READY = 0x10000000;
inline constexpr uint32_t STATE_OPERATIONAL = 0x20000000;
inline constexpr uint32_t STATE_FAULT = 0x40000000;
inline constexpr uint32_t STATE_MASK = 0xF0000000;
inline constexpr int kAdapterTableSize = 128;

struct AdapterStateEntry {
    uint32_t handle;
    uint32_t state;
};

struct HostBootEntry {
    uint32_t handle;  // kFreeHostBootEntry when free
    uint32_t attempts;
};
inline constexpr uint32_t kFreeHostBootEntry = 0xFFFFFFFF;

// What a run tracks of its controllers: the state each is believed to be in
// (never read from the controller) and how often each was host booted. Both
// tables hold kAdapterTableSize controllers; a controller beyond them reads as
// FAULT and its host boots are not counted.
struct ControllerTracking {
    AdapterStateEntry adapter_state_table[kAdapterTableSize] = {};
    HostBootEntry host_boot_attempts[kAdapterTableSize];

    ControllerTracking();

    // The tracked state of a handle; STATE_FAULT for a handle not in the table.
    uint32_t adapter_state(uint32_t handle) const;
    // Stores a state for a handle in the table; false when the handle is not there.
    bool set_adapter_state(uint32_t handle, uint32_t state);

    // Host boot attempts of a controller during this run (0 when none), and
    // counting one more.
    uint32_t host_boot_count(uint32_t handle) const;
    void note_host_boot_attempt(uint32_t handle);
};

// Marks the controller READY and asks the library for a hard reset.
bool reset_controller(ControllerTracking& controllers, uint32_t handle);
