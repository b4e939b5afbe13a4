#pragma once

#include <QAbstractTableModel>
#include <array>
#include <deque>
#include <memory>

#include "data/uMessageKolvex.h"
#include "display/uEventDisplay.h"

// The events one protocol grid received, oldest first, each an own copy numbered by the grid. Row i shows entry
// i; with no entries the grid shows one empty row. At most ProtocolEntries entries are kept: the oldest go first
// and the survivors keep their numbers.
class TProtocolModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ColumnCount = 6;
    // Width of the grid after creation; column widths scale from it.
    static constexpr int DesignWidth = 625;
    static const std::array<int, ColumnCount> InitialWidths;

    explicit TProtocolModel(QObject* parent = nullptr);
    ~TProtocolModel() override;

    // Appends a copy numbered LastNumber + 1 and drops the oldest beyond the limit.
    void AddEvent(const TMessageKolvex& message);
    // As AddEvent for each of the batch's Count events: its newest ones are appended with the numbers they would
    // have got, the numbering continues after all Count, and the oldest beyond the limit go. One insertion and at
    // most one removal reach the views.
    void AddEvents(const TEventBatch& batch);
    // Frees every entry; numbering starts again at 1.
    void Clear();

    int entryCount() const { return static_cast<int>(m_entries.size()); }
    const TMessageKolvex& entry(int i) const { return *m_entries.at(static_cast<size_t>(i)).message; }
    int LastNumber() const { return m_lastNumber; }
    // The cell text of entry i (the grid's columns, left to right).
    QString cellText(int i, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The ProtocolEntries setting as the grids apply it: values below 1 mean 500.
    static int entryLimit();
    // Column widths for a client width: the first five scale from the initial widths, rounded half to even; the
    // last takes the rest less 8 px.
    static std::array<int, ColumnCount> columnWidths(int clientWidth);

private:
    struct Entry {
        std::unique_ptr<TMessageKolvex> message;
        // The two texts that take work to build, made once: a grid repaints its rows many times.
        QString timeText;
        QString fullName;
    };
    static Entry makeEntry(const TMessageKolvex& message, qint32 number);
    void dropBeyondLimit();

    std::deque<Entry> m_entries;
    int m_lastNumber = 0;
};
