#pragma once

#include <QString>
#include <array>
#include <memory>

#include "settings/uGlobal.h"
#include "settings/uQuerySource.h"
#include "settings/uRoutingState.h"

// What the settings dialog decides when the operator applies or cancels: the dialog collects its controls' values
// and hands them here. Main thread only.

// Most the workplace port field holds.
constexpr int MaxHostPort = 45000;
// Most the hiding time field holds: minutes are stored as seconds and must still fit an int.
constexpr int MaxHideTimeView = 35791394; // INT_MAX / 60

// Four decimal numbers 0..255 joined by dots (blanks around a number are allowed); nothing else.
bool ParseIpAddress(const QString& text, std::array<int, 4>* parts);
// The four numbers as the file and the connection take them: "a.b.c.d" in plain decimal.
QString JoinIpAddress(const std::array<int, 4>& parts);
// What the address field shows for a stored address: its four numbers, or the default "127.0.0.1" when the stored
// text is not four numbers 0..255 (a hand-edited file).
QString AddressForField(const QString& stored);

// Apply's network part: iHostPort from portText, IPAdress from addressText, ChangeIPAdress set (never cleared) when
// the address differs from the stored one. Either text that the field cannot hold (a port that is not a number
// 0..MaxHostPort, an address that is not four numbers 0..255) changes nothing and gives the operator's message in
// *error.
bool ApplyNetworkSettings(const QString& portText, const QString& addressText, QString* error);

// The number the hiding time field shows for HideInfoTime seconds: whole minutes (rounded towards zero) or seconds.
int HideTimeShown(int seconds, bool minutes);
// The seconds a field value stands for.
int HideTimeSeconds(int value, bool minutes);

// Apply's view part: ProtocolEntries, TopMost, HideInfo, HideInfoMin and HideInfoTime (in seconds).
void ApplyViewSettings(int protocolEntries, bool topMost, bool hideInfo, int timeView, bool minutes);

// Installs edited as TemplateSettings when it differs from the current one (the old object is freed); true then.
// An equal one is discarded and the current object stays.
bool ReplaceTemplateSettings(std::unique_ptr<TTemplateSettings> edited);

// Completes the routing state once at start-up: builds the trees from the central database; when that succeeded,
// writes the window parameters (after an address change: everything at its defaults) or reads them from the
// file, and copies every card window's applied sets into its edit copies. False when the trees could not be built
// (nothing is read from the file then).
bool LoadParameters(TRoutingState& state, IQuerySource& source);

// Commits every tree's edit copies (the protocol window's first, then card windows 1..12) and takes the roots'
// names as the window names.
void CommitWindowTrees(TRoutingState& state);
// Puts every card window's edit copies back to the applied sets; the protocol window's pending edits stay.
void CancelCardWindowTrees(TRoutingState& state);
