#pragma once

#include <array>

#include "display/ui/uFormWindow.h"
#include "settings/uGlobal.h"

namespace ads {
class CDockManager;
}

// The docking layout of the protocol and card windows in the DockingSetting section of param.xml. Both report any
// failure as "load parameter error: " and the error text and leave the windows (or the file) as they were.
namespace dockinglayout {

using TCardWindows = std::array<TFormWindow*, WindowCount>;

// Restores the layout text, then per card window its position (applied only to a window floating alone) and its
// split, then keeps every shown window reachable on the screens there are now. No file or no section: nothing
// changes. Returns false after a reported failure.
bool Load(ads::CDockManager& manager, const TCardWindows& windows);

// Writes the layout text and every card window's position and split into the section (created when missing, the
// file created with root "Setting" when missing); every other section of the file stays as it was.
bool Save(ads::CDockManager& manager, const TCardWindows& windows);

// Moves each shown floating window that the screens no longer show enough of back onto the nearest screen.
void KeepOnScreen(ads::CDockManager& manager);

} // namespace dockinglayout
