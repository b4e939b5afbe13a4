/*
 * Converts row values to the dataset's typed conventions and caches column positions per reader
 * layout. The row-based reads fetch a QVariant through IDataRow::value and pass it to the QVariant
 * overloads. Those overloads map NULL to 0, an empty text or no bytes, and throw EDataError for
 * anything that does not convert. newLayout hands out layout numbers so TColumnPositions can tell
 * when a reader's positions must be looked up again. TVariantRow is an in-memory row whose column
 * names match without regard to letter case.
 */
#include "data/uDataRow.h"

#include <QDateTime>
#include <atomic>
#include <cmath>
#include <limits>

namespace datarow {
namespace {

// An invalid QVariant and a valid QVariant holding null both count as NULL.
bool isNull(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

[[noreturn]] void fail(const QString& column, const QVariant& v, const char* wanted) {
    throw EDataError(
        QStringLiteral("Column \"%1\": value \"%2\" is not %3").arg(column, v.toString(), QLatin1String(wanted)));
}

} // namespace

qint32 integer(const IDataRow& row, const QString& column) {
    return integer(row.value(column), column);
}

QString text(const IDataRow& row, const QString& column) {
    return text(row.value(column), column);
}

TDateTime dateTime(const IDataRow& row, const QString& column) {
    return dateTime(row.value(column), column);
}

qint32 integer(const QVariant& v, const QString& column) {
    if (isNull(v)) {
        return 0;
    }
    switch (static_cast<QMetaType::Type>(v.type())) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
        return v.toInt();
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: {
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        // The range is checked before narrowing: a LongLong 3000000000 exceeds 2147483647 and
        // throws instead of wrapping.
        if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max()) {
            fail(column, v, "an integer");
        }
        return static_cast<qint32>(n);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // A floating value converts only if it is finite and whole: 3.0 reads as 3, while 2.5 or
        // NaN throws.
        if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<qint32>::min() ||
            d > std::numeric_limits<qint32>::max()) {
            fail(column, v, "an integer");
        }
        return static_cast<qint32>(d);
    }
    case QMetaType::QString: {
        bool ok = false;
        // The text is trimmed first, so " 42 " reads as 42; text that is not a number throws
        // instead of reading as 0.
        const int n = v.toString().trimmed().toInt(&ok);
        if (!ok) {
            fail(column, v, "an integer");
        }
        return n;
    }
    default:
        fail(column, v, "an integer");
    }
}

QString text(const QVariant& v, const QString& column) {
    if (isNull(v)) {
        return QString();
    }
    if (v.type() == QVariant::ByteArray) {
        // Text columns of the central database arrive already converted; raw bytes here are Latin-1 at most.
        return QString::fromLatin1(v.toByteArray());
    }
    if (!v.canConvert<QString>()) {
        fail(column, v, "a text");
    }
    return v.toString();
}

TDateTime dateTime(const QVariant& v, const QString& column) {
    if (isNull(v)) {
        return 0;
    }
    switch (static_cast<QMetaType::Type>(v.type())) {
    case QMetaType::QDateTime:
        return datetime::fromQDateTime(v.toDateTime());
    case QMetaType::QDate:
        // A bare date is taken as local midnight of that day.
        return datetime::fromQDateTime(QDateTime(v.toDate(), QTime(0, 0), Qt::LocalTime));
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Numbers are taken as TDateTime day counts as they stand.
        return v.toDouble();
    case QMetaType::QString: {
        TDateTime out = 0;
        // Text that is only blanks reads as 0, like NULL; any other text must parse as ISO text or
        // the read throws.
        if (v.toString().trimmed().isEmpty()) {
            return 0;
        }
        if (!datetime::fromIsoText(v.toString(), &out)) {
            fail(column, v, "a date-time");
        }
        return out;
    }
    default:
        fail(column, v, "a date-time");
    }
}

QByteArray blob(const IDataRow& row, const QString& column) {
    const QVariant v = row.value(column);
    if (isNull(v)) {
        return QByteArray();
    }
    // Only a real byte array is accepted; text is not turned into bytes.
    if (v.type() != QVariant::ByteArray) {
        fail(column, v, "a binary value");
    }
    return v.toByteArray();
}

quint64 newLayout() {
    static std::atomic<quint64> last{0};
    // Each call adds 2 atomically, so layouts run 2, 4, 6 and never repeat across threads; the low
    // bit stays free for TRowWithoutPicture.
    return last += 2;
}

void throwAbsent(const QString& column) {
    throw EDataError(QStringLiteral("Field '%1' not found").arg(column));
}

quint64 TByName::layout() const {
    // All TByName readers share one layout, fetched once, because their positions are 0 for every
    // row.
    static const quint64 byName = newLayout();
    return byName;
}

TColumnPositions::TColumnPositions(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        m_names.push_back(QString::fromLatin1(name));
    }
    // Every position starts as kAbsent, and m_layout starts at 0, which newLayout never returns,
    // so the first call to of() always fills the array.
    m_positions.assign(m_names.size(), IColumnReader::kAbsent);
}

const int* TColumnPositions::of(const IColumnReader& reader) {
    const quint64 layout = reader.layout();
    // Positions are looked up again only when the reader reports another layout; otherwise the
    // cached array is returned unchanged.
    if (layout != m_layout) {
        for (size_t i = 0; i < m_names.size(); ++i) {
            m_positions[i] = reader.position(m_names[i]);
        }
        m_layout = layout;
    }
    return m_positions.data();
}

} // namespace datarow

// Setting an existing column (letter case ignored) replaces its value in place and keeps its
// order; a new column is appended.
void TVariantRow::set(const QString& column, const QVariant& value) {
    for (auto& c : m_columns) {
        if (c.first.compare(column, Qt::CaseInsensitive) == 0) {
            c.second = value;
            return;
        }
    }
    m_columns.append(qMakePair(column, value));
}

bool TVariantRow::contains(const QString& column) const {
    for (const auto& c : m_columns) {
        if (c.first.compare(column, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QVariant TVariantRow::value(const QString& column) const {
    for (const auto& c : m_columns) {
        if (c.first.compare(column, Qt::CaseInsensitive) == 0) {
            return c.second;
        }
    }
    // An absent column throws the same EDataError text that other rows use.
    datarow::throwAbsent(column);
}
