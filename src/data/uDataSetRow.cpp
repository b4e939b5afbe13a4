/*
 * Reads the current record of a TDataSet as QVariants for the datarow conversions. field maps a
 * name to its TField through two caches, both rebuilt whenever the dataset's FieldsGeneration
 * changes: one is keyed by lower-case name, the other by the exact spelling asked for. value
 * converts the field by its data type and rethrows any std::exception from the field access as
 * EDataError naming the column.
 */
#include "data/uDataSetRow.h"

#include "dbclient/UODataSet.h"
#include "platform/Win1251.h"

#include <algorithm>
#include <limits>

const TField* TDataSetRow::field(const QString& column) const {
    // m_generation starts at all ones, so the first call always builds the maps.
    if (m_generation != m_dataSet.FieldsGeneration()) {
        m_fields.clear();
        for (int i = 0; i < m_dataSet.FieldCount(); ++i) {
            const TField* f = m_dataSet.Fields(i);
            const QString key = QString::fromStdString(f->FieldName).toLower();
            // When two fields share a name in any letter case, the one with the lowest index wins.
            if (!m_fields.contains(key)) {
                m_fields.insert(key, f);
            }
        }
        m_asked.clear();
        m_generation = m_dataSet.FieldsGeneration();
    }
    if (const TField* known = m_asked.value(column, nullptr)) {
        return known;
    }
    const TField* f = m_fields.value(column.toLower(), nullptr);
    if (f == nullptr) {
        throw EDataError(QStringLiteral("Field '%1' not found").arg(column));
    }
    m_asked.insert(column, f);
    return f;
}

QVariant TDataSetRow::value(const QString& column) const {
    const TField* f = field(column);
    if (f->IsNull()) {
        return QVariant();
    }
    try {
        switch (f->DataType()) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
            return QVariant(static_cast<int>(f->AsInteger()));
        case ftLargeint:
            return QVariant(static_cast<qlonglong>(f->Value().AsInt64()));
        case ftBoolean:
            return QVariant(f->AsBoolean());
        case ftFloat:
        case ftCurrency:
        case ftBCD:
            return QVariant(f->AsFloat());
        case ftDate:
        case ftTime:
        case ftDateTime:
            // Date-times become a plain day-count double, which datarow::dateTime takes as is.
            return QVariant(static_cast<double>(f->AsDateTime()));
        case ftBlob:
        case ftGraphic: {
            // Straight from the record into the array: one copy of what is often a photo of many kilobytes, not
            // three (the field's value goes through a string and a variant first).
            const auto stream = f->DataSet()->CreateBlobStream(const_cast<TField*>(f), bmRead);
            const int64_t size = stream->Size();
            // QByteArray sizes are int, so a larger blob is refused; the array is then cut to the
            // count actually read, and a negative count gives an empty array.
            if (size > std::numeric_limits<int>::max()) {
                throw EDataError(QStringLiteral("Column \"%1\": the value is too large").arg(column));
            }
            QByteArray bytes(static_cast<int>(size), Qt::Uninitialized);
            const int64_t got = size > 0 ? stream->Read(bytes.data(), size) : 0;
            bytes.truncate(static_cast<int>(std::max<int64_t>(got, 0)));
            return QVariant(bytes);
        }
        case ftVarBytes: {
            const std::string bytes = f->Value().AsString();
            return QVariant(QByteArray(bytes.data(), static_cast<int>(bytes.size())));
        }
        default:
            // Every other type goes through its text, decoded from Windows-1251.
            return QVariant(win1251::toUnicode(f->AsString()));
        }
    } catch (const std::exception& e) {
        throw EDataError(QStringLiteral("Column \"%1\": %2").arg(column, QString::fromLocal8Bit(e.what())));
    }
}
