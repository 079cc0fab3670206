// Writing the captured controllers as an fmxsim scenario: OUT.json and, beside
// it, one file per flash region read, "<stem>.c<N>.<region>.bin" (the stem is
// OUT's name without ".json"), named in the scenario relative to it.
//
// Every field the scenario format has for what was read is written, so the
// twin does not fall back on the emulator's defaults: a page the controller
// does not have is null, a region not read is empty, and a request the
// controller refused is a fault that the twin repeats for every such request.
#pragma once

#include <string>
#include <vector>

#include "captured_controller.h"

// The region files first, then the scenario through a temporary file renamed
// over OUT, so that OUT is either the whole capture or not there. Returns an
// error text, or "" on success.
std::string write_scenario(const std::vector<CapturedController>& controllers,
                           const std::string& description, const std::string& out_path);

// The scenario's text (what write_scenario puts in OUT), with the region files
// named for `stem`.
std::string scenario_text(const std::vector<CapturedController>& controllers,
                          const std::string& description, const std::string& stem);
