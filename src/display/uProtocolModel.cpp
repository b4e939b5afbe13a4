#include "display/uProtocolModel.h"

#include <cmath>

#include "display/uDisplayColor.h"
#include "display/uEventText.h"
#include "settings/uGlobal.h"

const std::array<int, TProtocolModel::ColumnCount> TProtocolModel::InitialWidths = {50, 110, 140, 100, 150, 65};

namespace {
const char* const kHeaders[TProtocolModel::ColumnCount] = {"Номер",       "Время",  "Событие",
                                                           "Считыватель", "Ф.И.О.", "Компьютер"};

// Halves go to the even neighbour (the default IEEE rounding mode).
int roundHalfEven(double v) {
    const double r = std::nearbyint(v);
    return static_cast<int>(r);
}
} // namespace

TProtocolModel::TProtocolModel(QObject* parent) : QAbstractTableModel(parent) {}

TProtocolModel::~TProtocolModel() = default;

int TProtocolModel::entryLimit() {
    return ProtocolEntries < 1 ? 500 : ProtocolEntries;
}

void TProtocolModel::AddEvent(const TMessageKolvex& message) {
    Entry copy{std::make_unique<TMessageKolvex>(), eventtext::timeText(message.Time),
               eventtext::fullName(message.Person)};
    copy.message->Assign(message);
    copy.message->Number = ++m_lastNumber;
    if (m_entries.empty()) {
        // The empty placeholder row becomes the first entry.
        m_entries.push_back(std::move(copy));
        emit dataChanged(index(0, 0), index(0, ColumnCount - 1));
    } else {
        const int row = entryCount();
        beginInsertRows(QModelIndex(), row, row);
        m_entries.push_back(std::move(copy));
        endInsertRows();
    }
    const int limit = entryLimit();
    if (entryCount() > limit) {
        const int drop = entryCount() - limit;
        beginRemoveRows(QModelIndex(), 0, drop - 1);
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
    return m_entries.empty() ? 1 : entryCount();
}

int TProtocolModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProtocolModel::data(const QModelIndex& index, int role) const {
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
    widths[ColumnCount - 1] = clientWidth - sum - 8;
    return widths;
}
