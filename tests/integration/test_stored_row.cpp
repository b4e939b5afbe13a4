// Rows of a central answer read in place while the answer still comes in give the values the table's fields give
// once it is open: every column type, NULL, empty values and texts longer than their column.

#include <QCoreApplication>
#include <functional>

#include "CacheSyncSupport.h"
#include "data/uCentralQuery.h"
#include "data/uDataSetRow.h"
#include "data/uStoredRow.h"

namespace {

const char* const kColumnsSql =
    "CREATE TABLE T (ord INTEGER, cSmall SMALLINT, cInt INTEGER, cWord WORD, cBool BOOLEAN, cFloat FLOAT, "
    "cCur CURRENCY, cDate DATE, cTime TIME, cStamp DATETIME, cVar VARBYTES(3), cAuto AUTOINC, cBlob BLOB, "
    "cMemo MEMO, cGraph GRAPHIC, cBig BIGINT, cGuid GUID, cText TEXT(6))";
const char* const kRows[] = {
    "INSERT INTO T VALUES (1, -5, 100000, 65000, 1, 2.5, 12.25, '2000-01-01', '12:34:56.789', "
    "'2000-01-01 06:00:00.000', x'0102', 7, x'00FF00', 'memo текст', x'474946', 9000000000, "
    "'{01234567-89AB-CDEF-0123-456789ABCDEF}', 'Привет')",
    "INSERT INTO T (ord) VALUES (2)",
    "INSERT INTO T (ord, cVar, cBlob, cMemo, cText) VALUES (3, x'', x'', '', '')",
    // Longer than their columns: cut as the fields cut them.
    "INSERT INTO T (ord, cVar, cText, cBool) VALUES (4, x'0102030405', 'Длинная строка', 0)",
};
const char* const kNames[] = {"ord",    "cSmall", "cInt",  "cWord", "cBool", "cFloat", "cCur", "cDate", "cTime",
                              "cStamp", "cVar",   "cAuto", "cBlob", "cMemo", "cGraph", "cBig", "cGuid", "cText"};

class StoredRowRead : public CacheSyncFixture {
protected:
    // Creates T with its rows on the central server and opens it; readRow is called for each row as it is stored,
    // before the table opens, with `stored` set to it. nullptr when that fails.
    std::unique_ptr<TCentralQuery> openReadingInPlace(const std::function<void(TStoredRow&)>& readRow,
                                                      bool bytesTakenOut = false) {
        bool created = centralExec(QString::fromUtf8(kColumnsSql));
        for (const char* row : kRows) {
            created = created && centralExec(QString::fromUtf8(row));
        }
        std::unique_ptr<TCentralQuery> query;
        if (!created ||
            !station().OpenQuery(query, QStringLiteral("select * from [T] order by ord"), [&](TOTable& table) {
                table.BytesTakenOut = bytesTakenOut;
                table.OnRowsStored = [this, readRow](TOTable& t, bool) {
                    if (!stored) {
                        stored = std::make_unique<TStoredRow>(t);
                    }
                    for (; m_read < t.StoredRecordCount(); ++m_read) {
                        stored->setRecord(m_read);
                        readRow(*stored);
                    }
                };
            })) {
            return nullptr;
        }
        return query;
    }
    std::unique_ptr<TStoredRow> stored;

private:
    int m_read = 0;
};

TEST_F(StoredRowRead, GivesWhatTheOpenTablesFieldsGiveForEveryColumnType) {
    // What each row gave when it arrived, before the table opened.
    QVector<QVariantList> inPlace;
    QVector<QByteArray> blobsInPlace;
    const auto query = openReadingInPlace([&](TStoredRow& row) {
        QVariantList values;
        for (const char* name : kNames) {
            values << row.value(QString::fromLatin1(name));
        }
        inPlace << values;
        blobsInPlace << row.bytesInPlace(QStringLiteral("cBlob"));
    });
    ASSERT_NE(query, nullptr);
    TOTable& table = query->Table();
    ASSERT_EQ(inPlace.size(), 4);
    const TDataSetRow row(table);
    int index = 0;
    for (table.First(); !table.Eof(); table.Next(), ++index) {
        for (int c = 0; c < static_cast<int>(std::size(kNames)); ++c) {
            const QString name = QString::fromLatin1(kNames[c]);
            SCOPED_TRACE(QStringLiteral("row %1 column %2").arg(index + 1).arg(name).toStdString());
            const QVariant expected = row.value(name);
            const QVariant got = inPlace[index][c];
            EXPECT_EQ(got.isValid(), expected.isValid());
            EXPECT_EQ(got.type(), expected.type());
            EXPECT_EQ(got, expected);
        }
        EXPECT_EQ(blobsInPlace[index], datarow::blob(row, QStringLiteral("cBlob")));
    }
    // The cut texts, as they should be.
    EXPECT_EQ(inPlace[3][std::size(kNames) - 1].toString(), QStringLiteral("Длинна"));
    EXPECT_EQ(inPlace[3][10].toByteArray(), QByteArray("\x01\x02\x03", 3));
    // Columns asked out of their usual order, in another spelling, or absent.
    stored->setRecord(0);
    EXPECT_EQ(stored->value(QStringLiteral("CTEXT")).toString(), QStringLiteral("Привет"));
    EXPECT_EQ(stored->value(QStringLiteral("ord")).toInt(), 1);
    EXPECT_THROW(stored->value(QStringLiteral("nothing")), EDataError);
    EXPECT_THROW(stored->bytesInPlace(QStringLiteral("cText")), EDataError);
    EXPECT_THROW(stored->setRecord(4), EDataError);
}

// Bytes taken out of a stored row as it arrives are the taker's alone and hold what the row held (a var-bytes value
// cut to its column); the column reads as NULL from then on, in place and through the open table's fields, and the
// row's other columns stay as they were. A blob is handed over as it was stored, without a copy; a var-bytes value
// (kept with the row's other small values) and one the open table's cursor shares are copied for the taker.
TEST_F(StoredRowRead, TakenBytesAreTheTakersAloneAndTheColumnReadsAsNullAfterwards) {
    const QString blob = QStringLiteral("cBlob");
    const QString var = QStringLiteral("cVar");
    QVector<QByteArray> expected;    // cBlob then cVar of each row, as read in place before the take
    std::vector<const char*> places; // where those bytes were
    std::vector<TOwnedValue> taken;
    QVector<QVariantList> afterTake;
    const auto query = openReadingInPlace([&](TStoredRow& row) {
        for (const QString& column : {blob, var}) {
            const QByteArray inPlace = row.bytesInPlace(column);
            expected << QByteArray(inPlace.constData(), inPlace.size());
            places.push_back(inPlace.constData());
            taken.push_back(row.takeBytes(column));
        }
        afterTake << QVariantList{row.value(blob), row.value(var), row.bytesInPlace(blob),
                                  row.value(QStringLiteral("cMemo"))};
    }, true);
    ASSERT_NE(query, nullptr);
    TOTable& table = query->Table();
    ASSERT_EQ(afterTake.size(), 4);
    ASSERT_EQ(taken.size(), 8u);
    for (size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray want = expected[static_cast<int>(i)];
        if (want.isEmpty()) {
            EXPECT_EQ(taken[i], nullptr);
            continue;
        }
        ASSERT_NE(taken[i], nullptr);
        EXPECT_EQ(taken[i]->RefCount, 1);
        EXPECT_FALSE(IsArenaValue(taken[i].get()));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(taken[i]->Bytes()), taken[i]->Length), want);
        const bool isBlob = i % 2 == 0;
        EXPECT_EQ(reinterpret_cast<const char*>(taken[i]->Bytes()) == places[i], isBlob);
    }
    EXPECT_EQ(expected[0], QByteArray::fromHex("00FF00"));
    EXPECT_EQ(expected[7], QByteArray::fromHex("010203")); // cut to VARBYTES(3)
    const TDataSetRow row(table);
    int index = 0;
    for (table.First(); !table.Eof(); table.Next(), ++index) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(afterTake[index][0].isValid());
        EXPECT_FALSE(afterTake[index][1].isValid());
        EXPECT_TRUE(afterTake[index][2].toByteArray().isEmpty());
        EXPECT_FALSE(row.value(blob).isValid());
        EXPECT_FALSE(row.value(var).isValid());
        EXPECT_EQ(afterTake[index][3], row.value(QStringLiteral("cMemo")));
    }
    // The cursor on the first row shares its graphic value: what is taken is a copy of it.
    table.First();
    const QByteArray graphic = datarow::blob(row, QStringLiteral("cGraph"));
    ASSERT_EQ(graphic, QByteArray("GIF"));
    int column = -1;
    for (size_t c = 0; c < table.MemFieldDefs().size(); ++c) {
        if (table.MemFieldDefs()[c].Name == "cGraph") {
            column = static_cast<int>(c);
        }
    }
    ASSERT_GE(column, 0);
    const TOwnedValue copy = table.TakeStoredValue(0, column);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->RefCount, 1);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(copy->Bytes()), copy->Length), graphic);
    table.Next();
    table.First();
    EXPECT_FALSE(row.value(QStringLiteral("cGraph")).isValid());
    EXPECT_EQ(row.value(QStringLiteral("ord")).toInt(), 1);
    EXPECT_EQ(table.TakeStoredValue(0, column), nullptr); // nothing left to take
    EXPECT_EQ(table.TakeStoredValue(4, column), nullptr); // outside the store
}

} // namespace
