// Rows of a central answer read in place while the answer still comes in give the values the table's fields give
// once it is open: every column type, NULL, empty values and texts longer than their column.

#include <QCoreApplication>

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

using StoredRowRead = CacheSyncFixture;

TEST_F(StoredRowRead, GivesWhatTheOpenTablesFieldsGiveForEveryColumnType) {
    ASSERT_TRUE(centralExec(QString::fromUtf8(kColumnsSql)));
    for (const char* row : kRows) {
        ASSERT_TRUE(centralExec(QString::fromUtf8(row))) << row;
    }
    TDataBase& db = station();
    // What each row gave when it arrived, before the table opened.
    QVector<QVariantList> inPlace;
    QVector<QByteArray> blobsInPlace;
    std::unique_ptr<TStoredRow> stored;
    std::unique_ptr<TCentralQuery> query;
    ASSERT_TRUE(db.OpenQuery(query, QStringLiteral("select * from [T] order by ord"), [&](TOTable& table) {
        table.OnRowsStored = [&](TOTable& t, bool) {
            if (!stored) {
                stored = std::make_unique<TStoredRow>(t);
            }
            for (int i = inPlace.size(); i < t.StoredRecordCount(); ++i) {
                stored->setRecord(i);
                QVariantList values;
                for (const char* name : kNames) {
                    values << stored->value(QString::fromLatin1(name));
                }
                inPlace << values;
                blobsInPlace << stored->bytesInPlace(QStringLiteral("cBlob"));
            }
        };
    }));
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

} // namespace
