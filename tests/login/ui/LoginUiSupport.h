#pragma once

// Plays the operator at a modal dialog: each step waits for its condition, then acts. A repeating timer drives the
// steps from inside whatever modal loop is running, so a step may answer a message box that an earlier step opened.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

class TOperator {
public:
    explicit TOperator(int deadlineMs = 60000) : m_deadlineMs(deadlineMs) {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { step(); });
        m_timer.start(10);
    }

    // Waits until when() holds, then runs act().
    TOperator& Then(std::function<bool()> when, std::function<void()> act) {
        m_steps.push_back({std::move(when), std::move(act)});
        return *this;
    }
    // Waits for a message box, notes its caption and text, and presses answer.
    TOperator& Box(QMessageBox::StandardButton answer) {
        return Then([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                    [this, answer] {
                        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                        Titles.append(box->windowTitle());
                        Texts.append(box->text());
                        if (!ShotPrefix.isEmpty()) {
                            box->grab().save(ShotPrefix + QString::number(Texts.size()) + QStringLiteral(".png"));
                        }
                        if (QAbstractButton* button = box->button(answer)) {
                            button->click();
                        } else {
                            Missing.append(box->text());
                            box->reject();
                        }
                    });
    }

    bool Done() const { return m_next == m_steps.size() && !m_actPending; }
    bool TimedOut() const { return m_timedOut; }

    QStringList Titles;
    QStringList Texts;
    QStringList Missing; // boxes that lacked the answer's button
    QString ShotPrefix;  // when set, each box is saved as a picture: prefix + its number + ".png"

private:
    void step() {
        if (m_clock.elapsed() > m_deadlineMs) {
            // Never hang a test run: close whatever modal window is up.
            m_timedOut = true;
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialog->done(QDialog::Rejected);
            }
            return;
        }
        if (m_actPending || Done() || !m_steps[m_next].when()) {
            return;
        }
        // The act runs from its own posted call, not inside this timer's slot: Qt does not fire a timer again while
        // its slot runs, and the act may open a modal loop inside which the next steps must run.
        const auto act = m_steps[m_next++].act;
        m_actPending = true;
        QTimer::singleShot(0, &m_timer, [this, act] {
            m_actPending = false;
            act();
        });
    }

    struct Step {
        std::function<bool()> when;
        std::function<void()> act;
    };
    std::vector<Step> m_steps;
    size_t m_next = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_deadlineMs;
    bool m_timedOut = false;
    bool m_actPending = false;
};

// Types text as key presses, Cyrillic included (QTest's own helpers take ASCII only).
inline void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}
