/*
 * Shows a card document, built from a template and filled from the latest event, in an HTML viewer
 * that caches local image files by path and modification time. ShowEvent stores the event in
 * LastEvent and marks the document for filling. requestRender then renders at once, hands the
 * frame to the render queue, or waits for the next show while the window is hidden. RenderCard
 * fills the document if a fill is pending, serialises it, optionally writes a copy under CacheDir,
 * loads the page into the viewer and reports its timing to the queue. With HideInfo set, a timer
 * hides the viewer HideInfoTime seconds after each shown event.
 */
#include "display/ui/uFrameCard.h"

#include <QFile>
#include <QFileInfo>
#include <QVBoxLayout>

#include "display/uDataXml.h"
#include "display/ui/uCardRenderQueue.h"
#include "settings/uGlobal.h"

namespace {
// While the global TemplateSettings pointer is null, building and filling use default-constructed
// settings instead of dereferencing it.
const TTemplateSettings& templateSettings() {
    static const TTemplateSettings defaults;
    return TemplateSettings ? *TemplateSettings : defaults;
}
} // namespace

TCardViewer::TCardViewer(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("HTMLViewer"));
    setFrameShape(QFrame::NoFrame);
    setOpenLinks(false);
    setUndoRedoEnabled(false);
    // A scroll bar that came and went with every new page would lay the page out twice per render.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Selectable with the mouse; keyboard selection would put a blinking caret into the card.
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font(QStringLiteral("Times New Roman"));
    document()->setDefaultFont(font);
}

QVariant TCardViewer::loadResource(int type, const QUrl& name) {
    if (type == QTextDocument::ImageResource) {
        const QString path = name.isLocalFile() ? name.toLocalFile() : name.toString();
        const QFileInfo info(path);
        // Only absolute paths to existing files use the cache. Relative names, missing files and
        // other resource types go to QTextBrowser's own lookup.
        if (!path.isEmpty() && info.isAbsolute() && info.isFile()) {
            const QDateTime modified = info.lastModified();
            auto it = m_images.find(path);
            // A file whose modification time differs from the cached one is read again, so an
            // edited photo appears on the next render.
            if (it == m_images.end() || it->modified != modified) {
                it = m_images.insert(path, CachedImage{modified, QImage(path)});
            }
            return it->image;
        }
    }
    return QTextBrowser::loadResource(type, name);
}

TFrameCard::TFrameCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrameCard"));
    HTMLViewer = new TCardViewer(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(HTMLViewer);
    HTMLViewer->setVisible(!HideInfo);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    connect(Timer, &QTimer::timeout, this, &TFrameCard::TimerTimer);
    // Built here so TemplateReady can already be true for the first event. m_fillPending is still
    // false, so no fill runs, and a null DataModuleXml just leaves the template unbuilt.
    BuildCard();
}

TFrameCard::~TFrameCard() {
    TCardRenderQueue::instance().remove(this);
}

bool TFrameCard::BuildCard() {
    // A template that does not parse leaves the document as it was: filled with the latest event.
    fillPending();
    return DataModuleXml && m_document.BuildCard(DataModuleXml->TemplateUtf8(), templateSettings());
}

void TFrameCard::RenderCard() {
    TCardRenderQueue& queue = TCardRenderQueue::instance();
    const qint64 start = queue.now();
    QElapsedTimer cost;
    cost.start();
    // This render covers any request still waiting, so the queued request and the hidden-window
    // flag are both dropped before the page is produced.
    queue.remove(this);
    m_renderPending = false;
    fillPending();
    m_renderedPage = m_document.Serialize();
    if (!CacheDir.isEmpty()) {
        // The file is a by-product for inspection, rewritten at every render without a sync to disk; the viewer gets
        // the page whether or not it could be written.
        QFile file(CacheDir + QStringLiteral("temp.xml"));
        const QByteArray bytes = TCardDocument::encodeWin1251(m_renderedPage);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            qWarning("Cannot write %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
        }
    }
    HTMLViewer->setHtml(m_renderedPage);
    ++m_renderCount;
    m_renderNanoseconds += cost.nsecsElapsed();
    m_lastRenderEnd = queue.now();
    queue.rendered(m_lastRenderEnd, m_lastRenderEnd - start);
}

void TFrameCard::requestRender() {
    if (!isVisible()) {
        // Nobody can see it: the next show renders the latest document.
        m_renderPending = true;
        return;
    }
    if (m_renderInterval <= 0) {
        RenderCard();
        return;
    }
    TCardRenderQueue::instance().request(this);
}

void TFrameCard::ShowEvent(const TMessageKolvex& Message) {
    // A template that failed to build before is tried again on every event.
    if (!m_document.TemplateReady()) {
        BuildCard();
    }
    // LastEvent is updated even when the template is not ready, so a later RebuildCard can show
    // it.
    LastEvent.Assign(Message);
    if (m_document.TemplateReady()) {
        m_fillPending = true;
        if (m_renderEnabled) {
            requestRender();
            if (HideInfo) {
                Timer->stop();
                // Restarting the timer on each event keeps the viewer visible until HideInfoTime
                // seconds after the latest one; for example, 5 gives 5000 ms.
                Timer->start(HideInfoTime * 1000);
                HTMLViewer->setVisible(true);
            }
        }
    }
}

void TFrameCard::fillPending() const {
    if (m_fillPending) {
        m_fillPending = false;
        m_document.Fill(LastEvent, templateSettings());
    }
}

void TFrameCard::SetRenderEnabled(bool Value) {
    m_renderEnabled = Value;
    if (Value) {
        RenderCard();
    }
}

void TFrameCard::RebuildCard() {
    if (BuildCard()) {
        // A copy is needed because ShowEvent assigns its argument to LastEvent, and passing
        // LastEvent itself would make that a self-assignment.
        const TMessageKolvex last = LastEvent;
        ShowEvent(last);
    }
}

void TFrameCard::RestartHideTimer() {
    if (HideInfo) {
        Timer->stop();
        Timer->start(HideInfoTime * 1000);
    }
    HTMLViewer->setVisible(true);
}

void TFrameCard::TimerTimer() {
    Timer->stop();
    HTMLViewer->setVisible(false);
}

void TFrameCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a render requested while the window was hidden is done here. With rendering disabled,
    // the flag stays set for a later show.
    if (m_renderPending && m_renderEnabled) {
        RenderCard();
    }
}
