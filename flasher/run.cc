// The run's adapter list and selection.
#include "run.h"

bool append_adapter(Run& run, uint32_t handle, uint32_t index, uint16_t pci_device_id,
                    uint8_t hardware_revision) {
    // The record comes from the run's allocations, so it starts zeroed and is released only when
    // the run ends.
    auto* record = static_cast<AdapterRecord*>(run.files.allocate_for_run(sizeof(AdapterRecord)));
    if (record == nullptr) return false;
    *record = {handle, index, pci_device_id, hardware_revision, nullptr};
    // Walking a pointer to the next link appends to an empty list and a full one the same way,
    // keeping the adapters in the order they were found.
    AdapterRecord** tail = &run.adapter_list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = record;
    return true;
}

AdapterRecord* find_adapter_by_index(const Run& run, uint32_t index) {
    for (AdapterRecord* record = run.adapter_list; record != nullptr; record = record->next) {
        // The first record with that index wins; null when none matches.
        if (record->index == index) return record;
    }
    return nullptr;
}

void select_record(Run& run, AdapterRecord& adapter) { run.selected_adapter = &adapter; }
