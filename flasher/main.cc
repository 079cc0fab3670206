// sasburn: flashes firmware and boot images to SAS-2 RAID/HBA controllers.
//
// Exit code 0 when the command line was parsed and every command succeeded,
// 1 otherwise.
#include "command_execution.h"
#include "flash_guard.h"
#include "info_commands.h"
#include "run.h"

int main(int argc, char** argv) {
    // A reader that went away (sasburn ... | head) must not cut a flash short.
    ignore_broken_pipe();
    // Everything this invocation holds; released when it ends.
    Run run;
    print_banner(run.console);
    // The run lock is taken by the first command that works on a controller
    // (process_commands), so help and a parse error never wait for it.
    bool library_usable = start_library();
    // Enumeration runs even without a usable library; it then finds nothing.
    bool adapters_found = enumerate_adapters(run);
    return run_front_end(run, argc, argv, library_usable, adapters_found) ? 0 : 1;
}
