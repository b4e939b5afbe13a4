#pragma once

#include <QString>
#include <QStringList>

#include "app/uRpcHandlers.h"

// The parts of the station the main object drives but does not build itself. Each is plugged in by whoever creates
// it (main.cpp, tests) and stays owned there; the main object only calls through these interfaces, so a missing
// part is a null pointer it copes with.

// The operator password dialog.
class IStationLogin {
public:
    // Modes of ShowLogin and its results.
    static constexpr int ModeStart = 0;
    static constexpr int ModeExit = 1;
    static constexpr int ResultConfirmed = 1;
    static constexpr int ResultCancelled = 2;

    virtual ~IStationLogin() = default;
    // Modal: asks for the operator password; UseAuthService selects the authorisation service (true) or the
    // privileged users' codes. Returns ResultConfirmed when the password was accepted.
    virtual int ShowLogin(int Mode, bool UseAuthService) = 0;
    // The central link came up or went down while the dialog may be waiting for it.
    virtual void EnablePassword() = 0;
    virtual void DisablePassword() = 0;
};

// Registration with the workplaces and its status window.
class IStationRegistration {
public:
    static constexpr int ModeConnect = 0;
    static constexpr int ModeExit = 1;

    virtual ~IStationRegistration() = default;
    // One registration pass; ModeExit tells the workplaces that the station leaves. May process events.
    virtual void ConnectShell(int Mode) = 0;
    // The periodic registration timer.
    virtual void SetReconnectTimerEnabled(bool enabled) = 0;
    // The station is closing: late answers no longer change anything.
    virtual void SetClosing(bool closing) = 0;
    // Refreshes the connection status window with the workplaces and shows it (non-modal).
    virtual void ShowConnectionStatus() = 0;
};

// The local cache as start-up and the tray menu drive it.
class IStationCache {
public:
    virtual ~IStationCache() = default;
    // Start-up load from the local cache file, ending with the replay of the stored protocol.
    virtual void LoadCache() = 0;
    // Reload from the central database; FullReload ignores the change time. May process events.
    virtual void RefreshCache(bool FullReload) = 0;
};

// The progress window of cache reloads: the operator cannot close it while it is shown.
class ILoadWindow : public IProgressView {
public:
    // Shows the window non-modally with caption and label text.
    virtual void ShowLoad(const QString& caption, const QString& label) = 0;
    virtual void HideLoad() = 0;
};

class IEventRouting;

// The settings as start-up needs them before and besides the settings dialog.
class IStationSettings {
public:
    virtual ~IStationSettings() = default;
    // Reads the window parameters (and, with a central link, builds the equipment trees they apply to).
    virtual void LoadParameters() = 0;
    // Index 0 the protocol window, i (1..12) card window i.
    virtual QStringList WindowNames() const = 0;
    // The decisions of the loaded parameters; owned by the settings.
    virtual IEventRouting* Routing() = 0;
};
