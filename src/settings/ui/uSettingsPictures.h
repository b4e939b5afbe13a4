#pragma once

#include <QPixmap>

// The settings dialog's pictures (compiled in from src/resources/settings). Main thread only.
namespace settingspictures {

// Check state 1..4 of a tree node; an empty picture for any other state.
const QPixmap& state(int stateIndex);
// Node picture 0 (window root), 1 (computer), 2 (device), 3 (reader); an empty picture for any other index.
const QPixmap& node(int imageIndex);
// The decorative picture at the left of the tabs, and the warning of the network tab.
const QPixmap& emblem();
const QPixmap& warning();

} // namespace settingspictures
