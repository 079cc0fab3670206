// How signals meet a run of sasburn.
//
// A closed standard output must not end a flash: SIGPIPE is ignored for the
// whole run, so a write to a closed pipe fails and the run goes on to its end.
#pragma once

// Ignores SIGPIPE for the rest of the process; called once at start.
void ignore_broken_pipe();
