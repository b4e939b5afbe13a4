#pragma once

#include <QDialog>
#include <QMessageBox>
#include <functional>

#include "login/uLoginCodes.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;
class IQuerySource;
class ILinkState;
class TAutClassClient;

// The operator's password dialog, at start-up (mode 0) and before exit (mode 1). At start-up it also waits for the
// central link: the password box and "OK" stay disabled until the link's connect notice (EnablePassword), and when
// no link comes within the waiting time it offers the network settings and asks the program to end.
//
// The password is checked by the local authorisation service or, locally, against the privileged users' codes read
// from the central server on every connect while the dialog waits. Typed and decoded passwords stay in memory only
// and are wiped when the dialog is freed. Main thread only.
class TFormLogin : public QDialog {
    Q_OBJECT
public:
    // Results of ShowLogin besides QDialog's own.
    enum TLoginResult { LoginOk = 1, LoginCancelled = 2 };
    // Events of the service call.
    static constexpr int StartupEvent = 5000;
    static constexpr int ExitEvent = 5001;

    explicit TFormLogin(QWidget* parent = nullptr, const TLoginTiming& timing = TLoginTiming());
    ~TFormLogin() override;

    // Where the dialog reads the link state and runs the code query; both outlive the dialog or are cleared.
    void SetLinkState(ILinkState* link) { m_link = link; }
    void SetQuerySource(IQuerySource* source) { m_querySource = source; }
    // Opens the settings dialog in its network-only mode, modally; offered when the central server is not reached.
    void SetNetworkSettingsOpener(std::function<void()> opener) { m_openNetworkSettings = std::move(opener); }
    TAutClassClient& AuthClient() { return *m_auth; }

    // Shows the dialog modally and returns its result: 1 accepted, 2 cancelled (also when the window is closed or
    // the program was asked to end). Mode 0 is the start-up (its first call chooses the check: UseAuthService true
    // = the service; the local check loads the codes at once when the link is already up); mode 1 the exit
    // confirmation, usable at once without a link.
    int ShowLogin(int Mode, bool UseAuthService);
    // The central link went up: the password can be typed; in the local mode the codes are (re)loaded while the
    // dialog still waits.
    void EnablePassword();
    // The central link went down.
    void DisablePassword();

    bool UseService() const { return m_useService; }
    bool Waiting() const { return m_waiting; }
    int LoginMode() const { return m_loginMode; }
    // True once the dialog has asked the program to end (terminationRequested was emitted).
    bool TerminationRequested() const { return m_terminationRequested; }

    QLabel* sLabel1;
    QLineEdit* sEditPassword;
    QPushButton* sButtonOK;
    QPushButton* sButtonCancel;
    QStatusBar* sStatusBar;
    QProgressBar* sProgressBar;
    QTimer* Timer;

signals:
    // The program must end: no central link in time, or the code query failed. The owner quits its event loop.
    void terminationRequested();

public slots:
    void reject() override;

private slots:
    void sButtonOKClick();
    void TimerTimer();

private:
    bool connected() const;
    void LoadCodes();
    void requestTermination();
    // Asks the question (Yes/No, empty caption); on Yes opens the network settings. False when the dialog was
    // freed meanwhile.
    bool offerNetworkSettings(const QString& question);
    // A modal box over the dialog, its text shown as plain text: Yes/No ("Да"/"Нет") or OK only.
    QMessageBox::StandardButton showBox(const QString& title, const QString& text, bool yesNo);

    TAutClassClient* m_auth;
    TLoginCodes m_codes;
    TLoginWait m_wait;
    ILinkState* m_link = nullptr;
    IQuerySource* m_querySource = nullptr;
    std::function<void()> m_openNetworkSettings;
    bool m_useService = true;
    bool m_waiting = true;
    bool m_checking = false;
    bool m_codesLoaded = false;
    bool m_terminationRequested = false;
    int m_loginMode = 0;
};
