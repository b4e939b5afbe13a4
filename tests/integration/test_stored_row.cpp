// Rows of a central answer read in place while the answer still comes in give the values the table's fields give
// once it is open: every column type, NULL, empty values and texts longer than their column.

#include <QCoreApplication>
#include <QRegularExpression>
#include <functional>
#include <type_traits>

#include "CacheSyncSupport.h"
#include "data/uCentralQuery.h"
#include "data/uDataSetRow.h"
#include "data/uPerson.h"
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

// What a read gave: its value ("~" for a null text), or "error".
template <class Read> QString outcome(Read read) {
    try {
        const auto value = read();
        if constexpr (std::is_same_v<decltype(value), const QString>) {
            return value.isNull() ? QStringLiteral("~") : value;
        } else {
            return QString::number(value, 'g', 17);
        }
    } catch (const EDataError&) {
        return QStringLiteral("error");
    }
}

// Read by position, every column of every type gives what the typed reads by name give: the same value, the same
// null text, the same error.
TEST_F(StoredRowRead, ReadByPositionGivesWhatTheReadsByNameGive) {
    int rows = 0;
    const auto query = openReadingInPlace([&](TStoredRow& row) {
        const IColumnReader* columns = row.columns();
        ASSERT_NE(columns, nullptr);
        ++rows;
        QStringList names;
        for (const char* name : kNames) {
            names << QString::fromLatin1(name);
        }
        names << QStringLiteral("CTEXT") << QStringLiteral("nothing");
        for (const QString& name : names) {
            SCOPED_TRACE(QStringLiteral("row %1 column %2").arg(rows).arg(name).toStdString());
            const int at = columns->position(name);
            EXPECT_EQ(at == IColumnReader::kAbsent, name == QLatin1String("nothing"));
            EXPECT_EQ(outcome([&] { return columns->integerAt(at, name); }),
                      outcome([&] { return datarow::integer(row, name); }));
            EXPECT_EQ(outcome([&] { return columns->textAt(at, name); }),
                      outcome([&] { return datarow::text(row, name); }));
            EXPECT_EQ(outcome([&] { return columns->dateTimeAt(at, name); }),
                      outcome([&] { return datarow::dateTime(row, name); }));
        }
    });
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(rows, 4);
}

// A person filled from a stored row the way a reload fills it (its picture hidden): what each field gets from a NULL,
// a value of another type, an absent column, a bad date or a text with a byte Windows-1251 lacks, and where a failed
// fill stops. Each field shown as ints | texts ("~" null) | dates (ISO, "0" for none) | photo.
TEST_F(StoredRowRead, PersonFillFromAStoredRowGivesTheSameFieldsAsEver) {
    struct Case {
        const char* columns; // replaces the declaration of the column it names
        const char* values;  // ID, TabNumber, Company, Name, Avto, BirthDate, ChangeTime, picture
        bool ok;
        const char* person;
    };
    const Case cases[] = {
        {"", "1, 'T-1', 2, 'Иванов', NULL, '1985-03-01 00:00:00.000', '2020-05-06 07:08:09.010', x'FFD8FF'", true,
         "1 2 3 4 0 1 6 0|T-1,Иванов,Пётр,~,~,111,~,~|1985-03-01 00:00:00.000,2020-05-06 07:08:09.010|placeholder"},
        {"", "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL", true,
         "0 0 3 4 0 1 6 0|~,~,Пётр,~,~,111,~,~|0,0|placeholder"},
        {"", "2, '', 2, '', '', 'bad', 'bad', x''", true, "2 2 3 4 0 1 6 0|,,Пётр,~,,111,~,~|0,0|placeholder"},
        // A byte without a Windows-1251 character; a text cut to its column; a blob in a text column.
        {"Name TEXT(3)", "3, x'C8E298', 2, 'Иванов', x'C8', NULL, NULL, NULL", true,
         "3 2 3 4 0 1 6 0|Ив\u0098,Ива,Пётр,~,И,111,~,~|0,0|placeholder"},
        {"Avto BLOB", "4, 'x', 2, 'N', x'C8E2', NULL, NULL, NULL", true,
         "4 2 3 4 0 1 6 0|x,N,Пётр,~,Èâ,111,~,~|0,0|placeholder"},
        // Numbers from other types.
        {"Company TEXT(10)", "5, 'x', ' 42 ', 'N', NULL, NULL, NULL, NULL", true,
         "5 42 3 4 0 1 6 0|x,N,Пётр,~,~,111,~,~|0,0|placeholder"},
        {"Company TEXT(10)", "6, 'x', 'abc', 'N', NULL, NULL, NULL, NULL", false,
         "6 0 0 0 0 0 0 0|~,~,~,~,~,~,~,~|0,0|~"},
        {"Company FLOAT", "7, 'x', 3.0, 'N', NULL, NULL, NULL, NULL", true,
         "7 3 3 4 0 1 6 0|x,N,Пётр,~,~,111,~,~|0,0|placeholder"},
        {"Company FLOAT", "8, 'x', 1.5, 'N', NULL, NULL, NULL, NULL", false,
         "8 0 0 0 0 0 0 0|~,~,~,~,~,~,~,~|0,0|~"},
        {"Company BIGINT", "9, 'x', 9000000000, 'N', NULL, NULL, NULL, NULL", false,
         "9 0 0 0 0 0 0 0|~,~,~,~,~,~,~,~|0,0|~"},
        {"Company BOOLEAN", "10, 'x', 7, 'N', NULL, NULL, NULL, NULL", true,
         "10 1 3 4 0 1 6 0|x,N,Пётр,~,~,111,~,~|0,0|placeholder"},
        {"TabNumber INTEGER", "11, 123, 2, 'N', NULL, NULL, NULL, NULL", true,
         "11 2 3 4 0 1 6 0|123,N,Пётр,~,~,111,~,~|0,0|placeholder"},
        {"Company BLOB", "12, 'x', x'01', 'N', NULL, NULL, NULL, NULL", false,
         "12 0 0 0 0 0 0 0|~,~,~,~,~,~,~,~|0,0|~"},
        // Date-times from other types: text, a day number, a bad text.
        {"BirthDate TEXT(30)", "13, 'x', 2, 'N', NULL, ' 2001-02-03 04:05:06.007 ', NULL, NULL", true,
         "13 2 3 4 0 1 6 0|x,N,Пётр,~,~,111,~,~|2001-02-03 04:05:06.007,0|placeholder"},
        {"BirthDate INTEGER", "14, 'x', 2, 'N', NULL, 36000, NULL, NULL", true,
         "14 2 3 4 0 1 6 0|x,N,Пётр,~,~,111,~,~|1998-07-24 00:00:00.000,0|placeholder"},
        {"BirthDate DATE", "15, 'x', 2, 'N', NULL, '2001-02-03', NULL, NULL", true,
         "15 2 3 4 0 1 6 0|x,N,Пётр,~,~,111,~,~|2001-02-03 00:00:00.000,0|placeholder"},
        {"BirthDate TEXT(30)", "16, 'x', 2, 'N', NULL, 'not a date', '2020-01-01 00:00:00.000', NULL", false,
         "16 2 3 4 0 1 6 0|x,N,Пётр,~,~,111,~,~|0,0|~"},
        {"BirthDate BLOB", "17, 'x', 2, 'N', NULL, x'01', NULL, NULL", false,
         "17 2 3 4 0 1 6 0|x,N,Пётр,~,~,111,~,~|0,0|~"},
        // An absent column stops the fill where it is read.
        {"Avto", "18, 'x', 2, 'N', 'gone', NULL, NULL, NULL", false, "18 2 3 4 0 1 6 0|x,N,Пётр,~,~,~,~,~|0,0|~"},
    };
    const QString base = QStringLiteral(
        "ID INTEGER, TabNumber TEXT(20), Company INTEGER, Section SMALLINT, Post WORD, Schedule INTEGER, "
        "Spack AUTOINC, Status INTEGER, Config INTEGER, Name TEXT(30), FirstName TEXT(30), MidName TEXT(30), "
        "Avto TEXT(50), WorkPhone TEXT(30), HomePhone TEXT(30), Address TEXT(100), BirthDate DATETIME, "
        "ChangeTime DATETIME, picture BLOB");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        QStringList declared = base.split(QStringLiteral(", "));
        QStringList inserted = QStringList{QStringLiteral("ID"), QStringLiteral("TabNumber"),
                                           QStringLiteral("Company"), QStringLiteral("Name"), QStringLiteral("Avto"),
                                           QStringLiteral("BirthDate"), QStringLiteral("ChangeTime"),
                                           QStringLiteral("picture")};
        const QString replaced = QString::fromUtf8(c.columns);
        if (!replaced.isEmpty()) {
            const QString name = replaced.section(QLatin1Char(' '), 0, 0);
            const int at = declared.indexOf(QRegularExpression(QStringLiteral("^") + name + QStringLiteral(" .*")));
            ASSERT_GE(at, 0);
            if (replaced == name) {
                declared.removeAt(at); // the column is absent, its value goes into Address
                inserted.replace(inserted.indexOf(name), QStringLiteral("Address"));
            } else {
                declared.replace(at, replaced);
            }
        }
        ASSERT_TRUE(centralExec(QStringLiteral("DROP TABLE IF EXISTS P")));
        ASSERT_TRUE(centralExec(QStringLiteral("CREATE TABLE P (%1)").arg(declared.join(QStringLiteral(", ")))));
        ASSERT_TRUE(centralExec(
            QStringLiteral("INSERT INTO P (%1, Section, Post, Spack, Status, FirstName, WorkPhone) VALUES (%2, 3, 4, "
                           "1, 6, 'Пётр', '111')")
                .arg(inserted.join(QStringLiteral(", ")), QString::fromUtf8(c.values))));
        TPerson person;
        bool ok = !c.ok;
        std::unique_ptr<TStoredRow> row;
        std::unique_ptr<TCentralQuery> query;
        ASSERT_TRUE(station().OpenQuery(query, QStringLiteral("select * from [P]"), [&](TOTable& table) {
            table.OnRowsStored = [&](TOTable& t, bool) {
                if (!row && t.StoredRecordCount() > 0) {
                    row = std::make_unique<TStoredRow>(t);
                    row->setRecord(0);
                    const TRowWithoutPicture hidden(*row);
                    ok = person.LoadFromServer(hidden);
                    // The picture reads as NULL by position too.
                    const IColumnReader* columns = hidden.columns();
                    ASSERT_NE(columns, nullptr);
                    const QString picture = QStringLiteral("Picture");
                    EXPECT_TRUE(columns->textAt(columns->position(picture), picture).isNull());
                    EXPECT_EQ(columns->integerAt(columns->position(picture), picture), 0);
                }
            };
        }));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(ok, c.ok);
        const auto shown = [](const QString& text) { return text.isNull() ? QStringLiteral("~") : text; };
        const auto date = [](TDateTime t) {
            return t == 0 ? QStringLiteral("0") : datetime::toQDateTime(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        };
        const QString photo = person.Photo == TPerson::PlaceholderPhotoPath() ? QStringLiteral("placeholder")
                                                                               : shown(person.Photo);
        const QString got =
            QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8|")
                .arg(person.ID)
                .arg(person.Company)
                .arg(person.Section)
                .arg(person.Post)
                .arg(person.Schedule)
                .arg(person.Spack)
                .arg(person.Status)
                .arg(person.Config) +
            QStringList{shown(person.TabNumber), shown(person.Name), shown(person.FirstName), shown(person.MidName),
                        shown(person.Avto), shown(person.WorkPhone), shown(person.HomePhone), shown(person.Address)}
                .join(QLatin1Char(',')) +
            QStringLiteral("|%1,%2|%3").arg(date(person.BirthDate), date(person.ChangeTime), photo);
        EXPECT_EQ(got, QString::fromUtf8(c.person));
        EXPECT_TRUE(photos().isEmpty() || photos() == QStringList{QStringLiteral("nophoto.bmp")});
    }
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
