// The operational check of a controller before an operation acts on it.
#pragma once

#include "adapters.h"
#include "run.h"

// True when the controller is (now) tracked as OPERATIONAL, or when a queued
// operation will deal with it; otherwise asks for a firmware file and queues a
// flash of it as the run's next operation (null: no controller, which is
// never operational).
bool ensure_operational(Run& run, const AdapterRecord* adapter);
