#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include "display/uCardDocument.h"

// The card viewer: HTML from the card document; local photo files are read once and kept while unchanged on disk.
class TCardViewer : public QTextBrowser {
    Q_OBJECT
public:
    explicit TCardViewer(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;

private:
    struct CachedImage {
        QDateTime modified;
        QImage image;
    };
    QHash<QString, CachedImage> m_images;
};

// The card part of a card window: the frame's own copy of the template filled from each event and shown in the
// viewer. Rendering waits for the window's first show; after that each event asks the render queue, which paints
// the card's latest event at most once per render interval within a budget of a sixth of the main thread. LastEvent
// follows every event at once; the document is filled from it when it is next read, changed or rendered, so every
// reader sees the latest event while a burst of events costs one fill per render.
class TFrameCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int DefaultRenderInterval = 200; // ms

    explicit TFrameCard(QWidget* parent = nullptr);
    ~TFrameCard() override;

    TCardViewer* HTMLViewer = nullptr;
    QTimer* Timer = nullptr; // hide timer
    TMessageKolvex LastEvent;

    bool TemplateReady() const { return m_document.TemplateReady(); }
    bool RenderEnabled() const { return m_renderEnabled; }
    const TCardDocument& Document() const {
        fillPending();
        return m_document;
    }

    bool BuildCard();
    bool SetElementText(const QString& Id, const QString& Text) {
        fillPending();
        return m_document.SetElementText(Id, Text);
    }
    bool SetElementAttribute(const QString& Id, const QString& Name, const QString& Value) {
        fillPending();
        return m_document.SetElementAttribute(Id, Name, Value);
    }
    // Serialises the document, writes CacheDir + "temp.xml" in Windows-1251 (as its declaration says) and loads the
    // page into the viewer.
    void RenderCard();
    void ShowEvent(const TMessageKolvex& Message);
    void SetRenderEnabled(bool Value);
    // Builds the document anew (after a template settings change) and shows the last event again.
    void RebuildCard();
    void RestartHideTimer();
    void TimerTimer();

    // 0 renders every event at once (tests).
    void setRenderInterval(int ms) { m_renderInterval = ms; }
    int renderInterval() const { return m_renderInterval; }
    // When the last render ended on the render queue's clock; -1 before the first.
    qint64 lastRenderEnd() const { return m_lastRenderEnd; }
    int renderCount() const { return m_renderCount; }
    // Time spent in RenderCard since creation.
    qint64 renderNanoseconds() const { return m_renderNanoseconds; }
    // The page last handed to the viewer.
    const QString& renderedPage() const { return m_renderedPage; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void requestRender();
    // Fills the document from LastEvent when an event arrived since the last fill.
    void fillPending() const;

    mutable TCardDocument m_document;
    mutable bool m_fillPending = false;
    bool m_renderEnabled = false;
    // A render was asked for while the window was hidden.
    bool m_renderPending = false;
    int m_renderInterval = DefaultRenderInterval;
    int m_renderCount = 0;
    qint64 m_renderNanoseconds = 0;
    qint64 m_lastRenderEnd = -1;
    QString m_renderedPage;
};
