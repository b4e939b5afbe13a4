/*
 * Keeps the events of one protocol grid as owned copies, numbered by the grid, with their time and
 * name texts built once, and serves them to Qt views as six columns coloured from the event
 * colour. AddEvent and AddEvents append and then trim the oldest entries beyond entryLimit; Clear
 * empties the model and restarts numbering. With no entries the model still reports one empty row,
 * so the first event replaces that row through dataChanged instead of inserting one. columnWidths
 * rescales the design widths for a new client width.
 */
#include "display/uProtocolModel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "display/uDisplayColor.h"
#include "display/uEventText.h"
#include "settings/uGlobal.h"

const std::array<int, TProtocolModel::ColumnCount> TProtocolModel::InitialWidths = {50, 110, 140, 100, 150, 65};

namespace {
const char* const kHeaders[TProtocolModel::ColumnCount] = {"Номер",       "Время",  "Событие",
                                                           "Считыватель", "Ф.И.О.", "Компьютер"};

// Halves go to the even neighbour (the default IEEE rounding mode).
int roundHalfEven(double v) {
    // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
    // gives 2, 3.5 gives 4.
    const double r = std::nearbyint(v);
    return static_cast<int>(r);
}
} // namespace

TProtocolModel::TProtocolModel(QObject* parent) : QAbstractTableModel(parent) {}

TProtocolModel::~TProtocolModel() = default;

int TProtocolModel::entryLimit() {
    // For example 0 or -3 give 500.
    return ProtocolEntries < 1 ? 500 : ProtocolEntries;
}

TProtocolModel::Entry TProtocolModel::makeEntry(const TMessageKolvex& message, qint32 number) {
    Entry copy{std::make_unique<TMessageKolvex>(), eventtext::timeText(message.Time),
               eventtext::fullName(message.Person)};
    copy.message->Assign(message);
    // The copy's own number replaces whatever Number the incoming message carried.
    copy.message->Number = number;
    return copy;
}

void TProtocolModel::AddEvent(const TMessageKolvex& message) {
    Entry copy = makeEntry(message, ++m_lastNumber);
    if (m_entries.empty()) {
        // The empty placeholder row becomes the first entry.
        m_entries.push_back(std::move(copy));
        // The view already counts one row here, so the row count stays the same and only the cells
        // change.
        emit dataChanged(index(0, 0), index(0, ColumnCount - 1));
    } else {
        const int row = entryCount();
        beginInsertRows(QModelIndex(), row, row);
        m_entries.push_back(std::move(copy));
        endInsertRows();
    }
    dropBeyondLimit();
}

void TProtocolModel::AddEvents(const TEventBatch& batch) {
    if (batch.Count <= 0 || batch.Newest.empty()) {
        return;
    }
    // A Count below the number of newest events is raised to it, so the numbering never runs
    // backwards.
    const qint64 count = std::max<qint64>(batch.Count, static_cast<qint64>(batch.Newest.size()));
    const int limit = entryLimit();
    // Only the newest `limit` can survive; the events before them only advance the numbering.
    const size_t skip = batch.Newest.size() > static_cast<size_t>(limit) ? batch.Newest.size() - limit : 0;
    // Example: last number 10, Count 1000, 600 newest, limit 500: skip is 100, firstNumber is 10 +
    // 1000 - 600 + 100 + 1 = 511, entries get 511 to 1010.
    const qint64 firstNumber = static_cast<qint64>(m_lastNumber) + count - static_cast<qint64>(batch.Newest.size()) +
                               static_cast<qint64>(skip) + 1;
    std::deque<Entry> added;
    for (size_t i = skip; i < batch.Newest.size(); ++i) {
        added.push_back(makeEntry(batch.Newest[i], static_cast<qint32>(firstNumber + static_cast<qint64>(i - skip))));
    }
    // The numbering advances over every counted event, including the ones never stored.
    m_lastNumber = static_cast<qint32>(static_cast<qint64>(m_lastNumber) + count);
    if (m_entries.empty()) {
        // A reset, because the placeholder row must vanish as the real rows arrive; at most limit
        // entries were built, so no trimming is needed.
        beginResetModel();
        m_entries = std::move(added);
        endResetModel();
        return;
    }
    const int first = entryCount();
    // added holds at least one entry: Newest is not empty and skip leaves limit (at least 1) of
    // them.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    std::move(added.begin(), added.end(), std::back_inserter(m_entries));
    endInsertRows();
    dropBeyondLimit();
}

void TProtocolModel::dropBeyondLimit() {
    const int limit = entryLimit();
    if (entryCount() > limit) {
        const int drop = entryCount() - limit;
        beginRemoveRows(QModelIndex(), 0, drop - 1);
        // Removal is from the front, the oldest; the remaining entries keep their numbers.
        m_entries.erase(m_entries.begin(), m_entries.begin() + drop);
        endRemoveRows();
    }
}

void TProtocolModel::Clear() {
    beginResetModel();
    m_entries.clear();
    m_lastNumber = 0;
    endResetModel();
}

QString TProtocolModel::cellText(int i, int column) const {
    const Entry& e = m_entries.at(static_cast<size_t>(i));
    const TMessageKolvex& m = *e.message;
    switch (column) {
    case 0:
        return QString::number(m.Number);
    case 1:
        return e.timeText;
    case 2:
        return m.EventName;
    case 3:
        return m.ReaderName;
    case 4:
        return e.fullName;
    case 5:
        return m.ComputerName;
    default:
        return QString();
    }
}

int TProtocolModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    // The placeholder row when empty.
    return m_entries.empty() ? 1 : entryCount();
}

int TProtocolModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProtocolModel::data(const QModelIndex& index, int role) const {
    // The placeholder row falls out here and shows no text or colour.
    if (!index.isValid() || index.row() >= entryCount()) {
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::BackgroundRole:
        return displaycolor::background(entry(index.row()).Color);
    case Qt::ForegroundRole:
        return displaycolor::inverted(entry(index.row()).Color);
    default:
        return QVariant();
    }
}

QVariant TProtocolModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount) {
        // The header texts are stored as UTF-8 literals.
        return QString::fromUtf8(kHeaders[section]);
    }
    return QVariant();
}

Qt::ItemFlags TProtocolModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

std::array<int, TProtocolModel::ColumnCount> TProtocolModel::columnWidths(int clientWidth) {
    const double f = static_cast<double>(clientWidth) / DesignWidth;
    std::array<int, ColumnCount> widths{};
    int sum = 0;
    for (int c = 0; c < ColumnCount - 1; ++c) {
        widths[static_cast<size_t>(c)] = roundHalfEven(InitialWidths[static_cast<size_t>(c)] * f);
        sum += widths[static_cast<size_t>(c)];
    }
    // Example at 625 px: scale 1, the first five sum 550, the last gets 625 - 550 - 8 = 67; at
    // 1250 px they double to 1100 and the last gets 142.
    widths[ColumnCount - 1] = clientWidth - sum - 8;
    return widths;
}
