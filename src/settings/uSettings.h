#pragma once

#include "settings/uRoutingState.h"

// The window sections of the settings file (GlobalWindows and Windows) against a routing state whose trees are
// built. Both report failures themselves and return false after a report.

// Reads the global set, and per window element present the root's name, parameter sets and check states of the
// tree, node by node; a computer, device or reader without an element takes its selection from its parent.
// Sets WindowNames of every window read. No file: nothing changes. An unreadable file or a value that does not
// convert: "Load Parameters error: " and the error text; what was read until then stays.
bool LoadWindowParameters(TRoutingState& state);

// Writes the global set and every tree's applied sets (never the edit copies) and check states, replacing the
// children of Windows; fires state.OnWindowNameChanged for card windows 1..12, then 0 for the protocol window.
// The file must exist; otherwise, or when it cannot be written: "save parameter error: " and the error text.
bool SaveWindowParameters(TRoutingState& state);
