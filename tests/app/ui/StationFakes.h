/*
 * Scripted test doubles for the station's login, registration, cache and load-window interfaces;
 * each appends a line of text to one shared Journal, so a test can compare a single ordered list
 * across all parts. Optional callbacks (whileShown, duringPass, duringLoad) run in the middle of a
 * call, which lets a test re-enter the object under test while that call is still in progress. The
 * load window also keeps its visible flag and last progress in public fields for direct checks.
 */
#pragma once

// Scripted stand-ins for the parts the main object drives: each records the calls it gets, in one shared journal
// where the order between parts matters.

#include <QStringList>
#include <functional>

#include "app/uStationParts.h"
#include "data/uDateBase.h"

// One list of call descriptions that every fake holds by reference, so it must outlive each fake
// built on it.
struct Journal {
    QStringList calls;
};

class FakeLogin : public IStationLogin {
public:
    explicit FakeLogin(Journal& j) : m_j(j) {}
    // Returned by every ShowLogin call; a test changes it to script a refusal.
    int result = ResultConfirmed;
    // Runs inside ShowLogin, as the operator's other clicks would while the modal dialog waits.
    std::function<void()> whileShown;
    // Records the call before running whileShown, so anything the callback triggers lands after
    // the login line in the journal.
    int ShowLogin(int Mode, bool UseAuthService) override {
        m_j.calls << QStringLiteral("login %1 %2").arg(Mode).arg(UseAuthService ? "service" : "local");
        if (whileShown) {
            whileShown();
        }
        return result;
    }
    void EnablePassword() override { m_j.calls << QStringLiteral("enable password"); }
    void DisablePassword() override { m_j.calls << QStringLiteral("disable password"); }

private:
    Journal& m_j;
};

class FakeRegistration : public IStationRegistration {
public:
    explicit FakeRegistration(Journal& j) : m_j(j) {}
    std::function<void()> duringPass;
    void ConnectShell(int Mode) override {
        m_j.calls << QStringLiteral("connect shell %1").arg(Mode);
        if (duringPass) {
            duringPass();
        }
    }
    void SetReconnectTimerEnabled(bool enabled) override {
        m_j.calls << QStringLiteral("timer %1").arg(enabled ? "on" : "off");
    }
    void SetClosing(bool closing) override { m_j.calls << QStringLiteral("closing %1").arg(closing); }
    void ShowConnectionStatus() override { m_j.calls << QStringLiteral("status window"); }

private:
    Journal& m_j;
};

class FakeCache : public IStationCache {
public:
    explicit FakeCache(Journal& j) : m_j(j) {}
    std::function<void()> duringLoad;
    void LoadCache() override {
        m_j.calls << QStringLiteral("load cache");
        if (duringLoad) {
            duringLoad();
        }
    }
    // Uses the same duringLoad hook as LoadCache, so a test that hooks into a load also fires on a
    // refresh.
    void RefreshCache(bool FullReload) override {
        m_j.calls << QStringLiteral("refresh %1").arg(FullReload ? "full" : "changes");
        if (duringLoad) {
            duringLoad();
        }
    }

private:
    Journal& m_j;
};

class FakeLoadWindow : public ILoadWindow {
public:
    explicit FakeLoadWindow(Journal& j) : m_j(j) {}
    bool shown = false;
    int position = -1;
    QString text;
    // Reports the flag that ShowLoad sets and HideLoad clears; ShowProgress does not touch it.
    bool IsProgressVisible() const override { return shown; }
    // Stores progress without journaling it, so progress updates never disturb the checks on call
    // order.
    void ShowProgress(int p, const QString& t) override {
        position = p;
        text = t;
    }
    void ShowLoad(const QString& caption, const QString& label) override {
        m_j.calls << QStringLiteral("load window %1 / %2").arg(caption, label);
        shown = true;
    }
    void HideLoad() override {
        m_j.calls << QStringLiteral("load window hidden");
        shown = false;
    }

private:
    Journal& m_j;
};
