// sasburn: flashes firmware and boot images to SAS-2 RAID/HBA controllers.
//
// Exit code 0 when the command line was parsed and every command succeeded,
// 1 otherwise.
#include "adapters.h"
#include "command_execution.h"
#include "flash_guard.h"
#include "info_commands.h"

int main(int argc, char** argv) {
    // A reader that went away (sasburn ... | head) must not cut a flash short.
    ignore_broken_pipe();
    print_banner();
    // The run lock is taken by the first command that works on a controller
    // (process_commands), so help and a parse error never wait for it.
    bool library_usable = start_library();
    // Enumeration runs even without a usable library; it then finds nothing.
    bool adapters_found = enumerate_adapters();
    clear_host_boot_attempts();
    return run_front_end(argc, argv, library_usable, adapters_found) ? 0 : 1;
}
