// The emulated server of a test gets a /var and a /run of its own (fmxsim --root)
// where that can be had (root): sasburn's run lock, which the capture and sasburn take,
// is then the test's own, and no run elsewhere on the machine makes it wait.
#pragma once

#include <unistd.h>

#include "fmxsim_support.h"
#include "temp_dir.h"

inline fmx_test::FmxsimRun on_own_server(fmx_test::FmxsimRun run, const fmx_test::TempDir& root) {
    if (geteuid() == 0) run.root = root.path();
    return run;
}
