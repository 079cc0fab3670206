// updater: the firmware update wrapper around ./sasburn.
#include "signals.h"
#include "standard_streams.h"
#include "updater.h"

int main(int argc, char** argv) {
    // A closed standard stream would be handed out again as a pipe end.
    fmx_common::open_closed_standard_streams();
    updater::install_signal_handling();
    return updater::updater_main(argc, argv);
}
