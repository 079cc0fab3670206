// The banner, help ("-?", "-h", "-help") and force mode ("-force").
#include "info_commands.h"

#include "command_table.h"
#include "commands.h"
#include "messages.h"
#include "operations.h"
#include "run.h"

namespace {

constexpr const char* kNotice = "Copyright (c) 2008-2012 Norvane Corporation. All rights reserved.";

}  // namespace

void print_banner(Console& console) {
    console.emitf(OUTPUT_NORMAL, "Qexton SAS2 RAID Mode Flash Utility\n");
    console.emitf(OUTPUT_NORMAL, "Version %s (%s) \n", "0.06.00.00", "2012.08.30");
    console.emitf(OUTPUT_NORMAL, "%s\n", kNotice);
    console.emitf(OUTPUT_NORMAL, "\n");
}

bool print_help(Run& run, AdapterRecord* /*adapter*/, const Command& /*command*/,
                RequestOutcome& outcome) {
    // One line end after each usage row: a blank line between the options.
    for (const UsageRow* row = usage_table; row->code != 0; ++row) {
        run.console.emitf(OUTPUT_NORMAL, "%s", row->text);
        run.console.emitf(OUTPUT_NORMAL, "\n");
    }
    outcome = {};
    return true;
}

bool set_force_mode(Run& run, AdapterRecord* /*adapter*/, const Command& /*command*/,
                    RequestOutcome& outcome) {
    run.force_mode = true;
    outcome = {};
    return true;
}
