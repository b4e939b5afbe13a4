#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMenu>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <array>

#include "display/uProtocolModel.h"

// Paints a data row in its event's colour with the inverted text colour, the text 2 px in from the cell's corner;
// the header and the empty row keep the default look.
class TProtocolCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TProtocolCellDelegate(TProtocolModel* model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Laid-out texts of the other columns kept by every grid together at most.
    static constexpr int MaxCachedTexts = 4096;

private:
    // The laid-out number of each row by entry number: a grid repaints the same rows many times. Emptied when the
    // grid is cleared (numbers start again) and when it holds more rows than a screen shows. The other columns
    // repeat a few texts (the time of a busy second, event names, readers, computers, the persons of a site), so
    // their laid-out texts are kept by text, for all grids: a new row is mostly laid out already.
    static constexpr int MaxCachedRows = 64;
    mutable QHash<int, QStaticText> m_numbers;
    TProtocolModel* m_model;
};

// The grid view of a protocol frame. While its frame holds painting, the view's layout after a change of the row
// count (scroll bar range, header geometry) waits too and is done once when painting resumes: at a thousand events a
// second every added and dropped row would otherwise lay the view out again on the next pass of the event loop. A
// hidden view is laid out when it is shown.
class TProtocolGridView : public QTableView {
    Q_OBJECT
public:
    explicit TProtocolGridView(QWidget* parent = nullptr) : QTableView(parent) {}
    void doItemsLayout() override;
    void setLayoutHeld(bool held);
    bool layoutPending() const { return m_layoutPending; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_layoutHeld = false;
    bool m_layoutPending = false;
};

// The event protocol grid: the events its window received, newest at the bottom, with a popup menu to clear it and
// to switch off following the newest row.
class TFrameProtocol : public QWidget {
    Q_OBJECT
public:
    explicit TFrameProtocol(QWidget* parent = nullptr);

    QTableView* LogGrid = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* N8 = nullptr;
    QAction* MClear = nullptr;
    QAction* MFocusOnLast = nullptr;

    TProtocolModel* Entries() const { return m_model; }
    int LastNumber() const { return m_model->LastNumber(); }

    void AddEvent(const TMessageKolvex& Message);
    // The batch as AddEvent of each of its events would leave the grid, painted once.
    void AddEvents(const TEventBatch& Batch);
    // With MFocusOnLast checked: selects the last row when this frame and everything around it is visible, then
    // repaints the grid.
    void FocusOnLast();
    void MClearClick();
    // After the check mark of MFocusOnLast toggled: a new check selects the last row.
    void MFocusOnLastClick();
    // Scales the column widths to the frame's width.
    void FrameResize();

    // A visible grid repaints at most once per interval: the rows it holds are always current, only the painting
    // (and with it the move of the selection to the last row) waits. 0 paints every event (tests).
    static constexpr int DefaultPaintInterval = 150; // ms
    void setPaintInterval(int ms) { m_paintInterval = ms; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void selectLastRow();
    void holdPainting();
    void resumePainting();

    TProtocolModel* m_model = nullptr;
    TProtocolGridView* m_grid = nullptr;
    int m_paintInterval = DefaultPaintInterval;
    QElapsedTimer m_sincePaint;
    QTimer* m_paintTimer = nullptr;
    bool m_focusPending = false;
};
