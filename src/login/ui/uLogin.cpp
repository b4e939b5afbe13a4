/*
 * A modal password dialog that, in start-up mode, first waits for the central link. A timer steps
 * the TLoginWait counter and the bar until the link comes or the waiting time runs out, and the
 * link's connect notice enables the box and, in the local mode, loads the codes into TLoginCodes.
 * OK passes the typed text to TAutClassClient::ConfirmPassword or to the local start-up or exit
 * check, then wipes it. When the link or the codes cannot be had, the dialog offers the network
 * settings and asks its owner to end the program through terminationRequested. Message boxes run
 * nested event loops, so the code after each one checks through a QPointer that the dialog still
 * exists.
 */
#include "login/ui/uLogin.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "login/uAutClassClient.h"
#include "login/uLoginLink.h"

namespace {

const int FormWidth = 300;
const int StartupHeight = 150; // with the waiting bar
const int ExitHeight = 120;

const char* const NoLinkQuestion = "Не возможно подключиться к MDS.Проверить IP адрес компьютера? ";
const char* const NoCodesQuestion = "Отсутсвует подключение к базе данных, вы желаете поменять адресс MDS?";
const char* const NoCodesError = "Отсутсвует подключение к базе данных, приложение будет закрыто";

} // namespace

// The timer starts here, not in ShowLogin, so the waiting time counts from construction. The bar's
// range runs from 0 to the step count, which TLoginWait keeps at 1 or more.
TFormLogin::TFormLogin(QWidget* parent, const TLoginTiming& timing)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_auth(new TAutClassClient(this)), m_wait(timing.Steps) {
    setObjectName(QStringLiteral("FormLogin"));
    setWindowTitle(QStringLiteral("Nomik"));
    setModal(true);

    sLabel1 = new QLabel(QStringLiteral("Введите пароль"), this);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    QFont bold = sLabel1->font();
    bold.setBold(true);
    sLabel1->setFont(bold);

    sEditPassword = new QLineEdit(this);
    sEditPassword->setObjectName(QStringLiteral("sEditPassword"));
    sEditPassword->setEchoMode(QLineEdit::Password);
    sEditPassword->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }")); // '*'

    // The box stays disabled until EnablePassword reports the link, or until ShowLogin opens the
    // exit mode.
    sEditPassword->setEnabled(false);
    sLabel1->setBuddy(sEditPassword);

    sButtonOK = new QPushButton(QStringLiteral("OK"), this);
    sButtonOK->setObjectName(QStringLiteral("sButtonOK"));
    sButtonOK->setDefault(true);
    sButtonOK->setEnabled(false);
    connect(sButtonOK, &QPushButton::clicked, this, &TFormLogin::sButtonOKClick);

    sButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    sButtonCancel->setObjectName(QStringLiteral("sButtonCancel"));
    sButtonCancel->setAutoDefault(false);
    // Cancel calls done directly instead of going through reject. During a check the button is
    // disabled instead.
    connect(sButtonCancel, &QPushButton::clicked, this, [this] { done(LoginCancelled); });

    sStatusBar = new QStatusBar(this);
    sStatusBar->setObjectName(QStringLiteral("sStatusBar"));
    sStatusBar->setSizeGripEnabled(false);
    sProgressBar = new QProgressBar(sStatusBar);
    sProgressBar->setObjectName(QStringLiteral("sProgressBar"));
    sProgressBar->setRange(0, m_wait.Steps());
    sProgressBar->setValue(0);
    sProgressBar->setTextVisible(false);
    sProgressBar->setFixedHeight(14);
    sStatusBar->addWidget(sProgressBar, 1);
    sStatusBar->setContentsMargins(6, 0, 6, 4);
    sStatusBar->setFixedHeight(24);

    auto* body = new QGridLayout;
    body->setContentsMargins(12, 10, 12, 10);
    body->setHorizontalSpacing(8);
    body->setVerticalSpacing(6);
    body->addWidget(sLabel1, 0, 0, 1, 3);
    body->addWidget(sEditPassword, 1, 0, 1, 3);
    body->setColumnStretch(0, 1);
    body->addWidget(sButtonOK, 2, 1);
    body->addWidget(sButtonCancel, 2, 2);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(body);
    outer->addStretch(1);
    outer->addWidget(sStatusBar);
    // Start-up size, with room for the waiting bar; ShowLogin resizes the dialog for each mode.
    setFixedSize(FormWidth, StartupHeight);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(timing.IntervalMs);
    connect(Timer, &QTimer::timeout, this, &TFormLogin::TimerTimer);
    Timer->start();
}

TFormLogin::~TFormLogin() {
    // Codes and LastPassword are wiped by m_codes; the box's text goes as well.
    sEditPassword->clear();
}

int TFormLogin::ShowLogin(int Mode, bool UseAuthService) {
    // A mode-0 call can change the check only while the service check is still chosen. Once a call
    // picks the local check, later calls keep it.
    if (m_useService && Mode == 0) {
        m_useService = UseAuthService;
    }
    sEditPassword->clear();
    if (Mode == 0) {
        sStatusBar->show();
        setFixedSize(FormWidth, StartupHeight);
    } else {
        // The exit check needs no link, so the controls are enabled at once and the waiting bar is
        // hidden.
        sEditPassword->setEnabled(true);
        sButtonOK->setEnabled(true);
        sStatusBar->hide();
        setFixedSize(FormWidth, ExitHeight);
    }
    m_loginMode = Mode;
    if (Mode == 0 && !m_useService && m_waiting && !m_codesLoaded && connected()) {
        // The link came up before the check was chosen (its notice then loaded nothing): load the codes now.
        LoadCodes();
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    // After a termination request the dialog is never shown again, and the caller gets 2 at once.
    if (m_terminationRequested) {
        return LoginCancelled;
    }
    // Clears any result left from an earlier showing before the modal loop starts.
    setResult(0);
    const int result = exec();
    // A plain QDialog rejection returns 0, so every result except 1 is reported as 2.
    return result == LoginOk ? LoginOk : LoginCancelled;
}

bool TFormLogin::connected() const {
    // Without a link state set, the link counts as down, so the start-up wait runs out.
    return m_link && m_link->Connected();
}

void TFormLogin::EnablePassword() {
    // A check under way enables the controls itself when it ends.
    if (!m_checking) {
        sEditPassword->setEnabled(true);
        if (isVisible()) {
            sEditPassword->setFocus();
        }
        sButtonOK->setEnabled(true);
    }
    // Each connect during the wait reloads the codes and replaces the earlier set. A failed load
    // ends the wait.
    if (!m_useService && connected() && m_waiting) {
        LoadCodes();
    }
}

void TFormLogin::DisablePassword() {
    sButtonOK->setEnabled(false);
    sEditPassword->setEnabled(false);
}

void TFormLogin::reject() {
    // The window's close button and Escape cancel, except while a check is under way.
    if (!m_checking) {
        done(LoginCancelled);
    }
}

QMessageBox::StandardButton TFormLogin::showBox(const QString& title, const QString& text, bool yesNo) {
    // On the heap: the dialog, its parent, may be freed while the box is open.
    const QPointer<QMessageBox> box =
        new QMessageBox(yesNo ? QMessageBox::Question : QMessageBox::NoIcon, title, text,
                        yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    if (yesNo) {
        box->setDefaultButton(QMessageBox::Yes);
        box->button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
        box->button(QMessageBox::No)->setText(QStringLiteral("Нет"));
    }
    const int answer = box->exec();
    // If the box was already destroyed along with its parent, the QPointer is null and this delete
    // does nothing.
    delete box.data();
    return static_cast<QMessageBox::StandardButton>(answer);
}

bool TFormLogin::offerNetworkSettings(const QString& question) {
    const QPointer<TFormLogin> self(this);
    const QMessageBox::StandardButton answer = showBox(QString(), question, true);
    // self is checked first: after the nested loop the dialog may be gone, and
    // m_openNetworkSettings must not be touched then.
    if (self && answer == QMessageBox::Yes && m_openNetworkSettings) {
        m_openNetworkSettings();
    }
    return !self.isNull();
}

void TFormLogin::requestTermination() {
    // Set before closing, so a later ShowLogin returns 2 without showing. The signal comes last,
    // after the modal loop has been told to end.
    m_terminationRequested = true;
    if (isVisible()) {
        done(LoginCancelled);
    }
    emit terminationRequested();
}

void TFormLogin::LoadCodes() {
    // Success only sets the flag. The wait goes on, and the timer ends it as Connected.
    if (m_querySource && m_codes.Load(*m_querySource)) {
        m_codesLoaded = true;
        return;
    }
    // A failure ends the wait for good: TimerTimer then only stops, and later connects load
    // nothing.
    m_waiting = false;
    Timer->stop();
    if (isVisible()) {
        done(LoginCancelled);
    }
    const QPointer<TFormLogin> self(this);
    if (!offerNetworkSettings(QString::fromUtf8(NoCodesQuestion))) {
        return;
    }
    // The owner may end its event loop on the request: show the last word before asking.
    showBox(QStringLiteral("Error"), QString::fromUtf8(NoCodesError), false);
    if (self) {
        requestTermination();
    }
}

void TFormLogin::TimerTimer() {
    if (!m_waiting) {
        Timer->stop();
        return;
    }
    // Each tick advances the bar. Connected fills it, and GaveUp ends the wait without a link.
    const TLoginWait::TStep step = m_wait.Tick(connected());
    sProgressBar->setValue(m_wait.Position());
    if (step == TLoginWait::TStep::Counting) {
        return;
    }
    Timer->stop();
    if (step == TLoginWait::TStep::Connected) {
        return;
    }
    // Asks about the network settings, then ends the program whatever the answer, if the dialog
    // still exists.
    if (offerNetworkSettings(QString::fromUtf8(NoLinkQuestion))) {
        requestTermination();
    }
}

void TFormLogin::sButtonOKClick() {
    // The service call or a message box may run a nested event loop in which OK fires again.
    // m_checking refuses that re-entry and also makes reject ignore the close button and Escape.
    if (m_checking) {
        return;
    }
    m_checking = true;
    sButtonOK->setEnabled(false);
    sEditPassword->setEnabled(false);
    sButtonCancel->setEnabled(false);

    const QPointer<TFormLogin> self(this);
    // Takes a copy, so the check can wipe it without touching the box, which is cleared below.
    QString typed = sEditPassword->text();
    bool accepted = false;
    if (m_useService) {
        TDataResult res;
        // Event 5000 is sent for start-up and 5001 for exit. Result code 0 means accepted; any
        // other code shows the service's message in a plain box.
        m_auth->ConfirmPassword(typed, 1, res, m_loginMode == 0 ? StartupEvent : ExitEvent);
        WipeSecret(typed);
        if (!self) {
            return; // freed while the service was asked
        }
        accepted = res.Code == 0;
        if (!accepted) {
            showBox(QString(), res.Message, false);
            if (!self) {
                return;
            }
        }
    } else {
        // The start-up check compares against the loaded codes and remembers a match. The exit
        // check compares with that remembered password.
        accepted = m_loginMode == 0 ? m_codes.CheckStartup(typed) : m_codes.CheckExit(typed);
        WipeSecret(typed);
    }
    m_checking = false;
    if (accepted) {
        done(LoginOk);
    }
    // This is reached on acceptance too, because done only ends the modal loop. The box is cleared
    // and the controls restored for a later showing.
    sEditPassword->clear();
    sButtonOK->setEnabled(true);
    sButtonCancel->setEnabled(true);
    sEditPassword->setEnabled(true);
}
