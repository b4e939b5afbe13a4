/*
 * Tests how person, company and division records fill from server rows, cache rows and XML-RPC
 * structs, and where each writes its photo under the global CacheDir. It also covers the display
 * accessors that look names up through the global reference lists, the keyed list's order and
 * case-insensitive first-match lookup, and the copying of a message. The fixture points CacheDir
 * at a fresh temporary folder with an img subfolder. It clears every reference list, persons
 * included, before and after each test, so records added to the global lists in one test never
 * reach another.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "data/uMessageKolvex.h"
#include "data/uReferenceLists.h"
#include "platform/RegionalSettings.h"
#include "settings/uGlobal.h"
#include "support/TempDir.h"

namespace {

// A cache folder of its own for every test, with empty reference lists.
class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // CacheDir ends with a slash, so the expected paths below append "img/..." to it directly.
        CacheDir = m_dir.path() + QStringLiteral("/NomikCache/");
        ASSERT_TRUE(QDir().mkpath(CacheDir + QStringLiteral("img")));
        // With true, PersonList is cleared as well as the other lists, as the last fixture test
        // shows.
        ClearReferenceLists(true);
        // Default regional settings fix the form of the birth date text checked below, so a change
        // made elsewhere cannot alter it.
        TRegionalSettings::setCurrent(TRegionalSettings::defaults());
    }
    void TearDown() override { ClearReferenceLists(true); }

    // Holds every column LoadFromServer reads. Config and Avto are NULL to show that NULLs come
    // out as 0 and as empty text. The picture blob becomes the photo file's bytes, and bit zero of
    // spack picks the file's extension.
    static TVariantRow personRow(int id, int spack, const QByteArray& picture) {
        return TVariantRow{{"ID", id},
                           {"Company", 2},
                           {"Section", 3},
                           {"Post", 4},
                           {"Schedule", 0},
                           {"Spack", spack},
                           {"Status", 6},
                           {"Config", QVariant()},
                           {"TabNumber", "T-1"},
                           {"Name", QStringLiteral("Иванов")},
                           {"FirstName", QStringLiteral("Пётр")},
                           {"MidName", QStringLiteral("Ильич")},
                           {"Avto", QVariant()},
                           {"WorkPhone", "111"},
                           {"HomePhone", "222"},
                           {"Address", QStringLiteral("Тверская, 1")},
                           {"BirthDate", QDateTime(QDate(1985, 3, 1), QTime(0, 0))},
                           {"ChangeTime", "2020-05-06 07:08:09.010"},
                           {"picture", picture}};
    }

    // A missing file reads as a marker rather than as empty bytes, so it can never pass as an
    // expected empty blob.
    static QByteArray fileBytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    TempDir m_dir;
};

// Blobs shorter than three bytes, the empty one included, write no file and leave Photo at
// img/nophoto.bmp. From three bytes up, img/<id>.bmp holds exactly the blob. Spack 0 gives the
// .bmp extension.
TEST_F(RecordsTest, ServerRowWritesPhotoOnlyForBlobsOfThreeBytesOrMore) {
    struct Case {
        QByteArray blob;
        bool written;
    } cases[] = {{QByteArray(), false}, {"a", false}, {"ab", false}, {"abc", true}, {QByteArray(5000, 'x'), true}};
    // Each case takes its own ID (10 to 14), so no file written for an earlier case can be found
    // by a later one.
    int id = 10;
    for (const Case& c : cases) {
        TPerson p;
        ASSERT_TRUE(p.LoadFromServer(personRow(id, 0, c.blob))) << c.blob.size();
        const QString own = CacheDir + QStringLiteral("img/%1.bmp").arg(id);
        EXPECT_EQ(p.Photo, c.written ? own : CacheDir + QStringLiteral("img/nophoto.bmp")) << c.blob.size();
        EXPECT_EQ(QFile::exists(own), c.written) << c.blob.size();
        if (c.written) {
            EXPECT_EQ(fileBytes(own), c.blob);
        }
        ++id;
    }
}

// Config NULL reads as 0 and Avto NULL as empty text. The change time keeps its milliseconds
// (".010" becomes 10) and is compared within a tolerance because the value is floating point.
TEST_F(RecordsTest, ServerRowReadsEveryFieldWithNullsAsEmpty) {
    TPerson p;
    ASSERT_TRUE(p.LoadFromServer(personRow(7, 1, "jpegdata")));
    EXPECT_EQ(p.ID, 7);
    EXPECT_EQ(p.Company, 2);
    EXPECT_EQ(p.Section, 3);
    EXPECT_EQ(p.Post, 4);
    EXPECT_EQ(p.Status, 6);
    EXPECT_EQ(p.Config, 0);
    EXPECT_EQ(p.Avto, QString());
    EXPECT_EQ(p.Name, QStringLiteral("Иванов"));
    EXPECT_EQ(p.FirstName, QStringLiteral("Пётр"));
    EXPECT_EQ(p.Address, QStringLiteral("Тверская, 1"));
    EXPECT_EQ(p.BirthDate, datetime::encodeDate(1985, 3, 1));
    EXPECT_NEAR(p.ChangeTime, datetime::encodeDateTime(2020, 5, 6, 7, 8, 9, 10), 1e-9);
    // Spack 1 has bit zero set, so the photo path takes .jpg.
    EXPECT_EQ(p.Photo, CacheDir + QStringLiteral("img/7.jpg"));
}

// The path is built from CacheDir, the ID and Spack alone, and no file is needed. Odd values, -1
// included since all its bits are set, give .jpg; even values give .bmp.
TEST_F(RecordsTest, PhotoExtensionFollowsBitZeroOfSpack) {
    const struct {
        int spack;
        const char* ext;
    } cases[] = {{0, ".bmp"}, {1, ".jpg"}, {2, ".bmp"}, {3, ".jpg"}, {-1, ".jpg"}};
    for (const auto& c : cases) {
        TPerson p;
        p.ID = 42;
        p.Spack = c.spack;
        EXPECT_EQ(p.PhotoPath(), CacheDir + QStringLiteral("img/42") + QLatin1String(c.ext)) << c.spack;
    }
}

// A second server load for the same ID leaves the existing file as it is, so it still holds
// "first". A struct's Picture, given as base64, overwrites that file.
TEST_F(RecordsTest, ServerLoadKeepsExistingPhotoButStructPictureOverwrites) {
    TPerson p;
    ASSERT_TRUE(p.LoadFromServer(personRow(5, 0, "first")));
    ASSERT_TRUE(p.LoadFromServer(personRow(5, 0, "second")));
    EXPECT_EQ(fileBytes(p.Photo), QByteArray("first"));

    // The struct carries an ID because UpdateFromStruct refuses a struct without one.
    XmlRpcValue s = XmlRpcValue::structure();
    s.insert("ID", 5);
    s.insert("Picture", XmlRpcValue::base64("third"));
    ASSERT_TRUE(p.UpdateFromStruct(s));
    EXPECT_EQ(p.Photo, CacheDir + QStringLiteral("img/5.bmp"));
    EXPECT_EQ(fileBytes(p.Photo), QByteArray("third"));
}

// A fill stops at the first value that fails to convert. Fields set before the failure keep their
// new values (ID 9, and Name emptied by the NULL), the failing field and those after it keep their
// old values (BirthDate 1.0), and Photo is never set.
TEST_F(RecordsTest, FailedFillKeepsEarlierStepsAndLaterOldValues) {
    TPerson p;
    p.Name = QStringLiteral("old");
    p.BirthDate = 1.0;
    TVariantRow row = personRow(9, 0, "xyz");
    row.set("Name", QVariant());        // NULL text: empty
    row.set("BirthDate", "not a date"); // conversion fails at step 3
    EXPECT_FALSE(p.LoadFromServer(row));
    EXPECT_EQ(p.ID, 9);
    EXPECT_EQ(p.Name, QString());
    EXPECT_EQ(p.BirthDate, 1.0);
    EXPECT_EQ(p.Photo, QString());

    // A row missing a column fails at that column, but ID, read before it, is already set.
    TPerson q;
    TVariantRow noPicture{{"ID", 3}};
    EXPECT_FALSE(q.LoadFromServer(noPicture)); // "Company" absent
    EXPECT_EQ(q.ID, 3);

    // A photo that cannot be written fails the fill after every field was set.
    ASSERT_TRUE(QDir(CacheDir + QStringLiteral("img")).removeRecursively());
    // With the img folder removed the photo write fails. The fill then returns false only after
    // every field, ChangeTime among them, was set, and Photo stays empty.
    TPerson r;
    EXPECT_FALSE(r.LoadFromServer(personRow(11, 0, "abc")));
    EXPECT_EQ(r.ChangeTime, datetime::encodeDateTime(2020, 5, 6, 7, 8, 9, 10));
    EXPECT_EQ(r.Photo, QString());
}

// A cache row takes Photo straight from the SFOTO column and writes nothing from the picture
// column, so img stays empty.
TEST_F(RecordsTest, CacheRowTakesPhotoPathFromColumnAndTouchesNoFile) {
    TVariantRow row = personRow(12, 0, QByteArray());
    row.set("SFOTO", "/somewhere/12.bmp");
    TPerson p;
    ASSERT_TRUE(p.LoadFromCache(row));
    EXPECT_EQ(p.Photo, QStringLiteral("/somewhere/12.bmp"));
    EXPECT_TRUE(QDir(CacheDir + QStringLiteral("img")).isEmpty());
}

// UpdateFromStruct without an ID fails and changes nothing, while InsertFromStruct accepts such a
// struct, leaves ID at 0 and sets only the members present.
TEST_F(RecordsTest, StructFillsAreOptionalTypedAndUpdateNeedsId) {
    TPerson p;
    p.Name = QStringLiteral("Сидоров");
    XmlRpcValue noId = XmlRpcValue::structure();
    noId.insert("Name", QStringLiteral("Петров"));
    EXPECT_FALSE(p.UpdateFromStruct(noId));
    EXPECT_EQ(p.Name, QStringLiteral("Сидоров"));
    EXPECT_TRUE(p.InsertFromStruct(noId));
    EXPECT_EQ(p.ID, 0);
    EXPECT_EQ(p.Name, QStringLiteral("Петров"));

    // Member names match regardless of case ("id", "status"). The string "12" given for the
    // integer Config fails the insert; ID and Status have already been set by then, while Name
    // keeps its old value.
    XmlRpcValue s = XmlRpcValue::structure();
    s.insert("id", 77);
    s.insert("status", 3);
    s.insert("BirthDate", QDateTime(QDate(1990, 1, 2), QTime(0, 0)));
    s.insert("Config", QStringLiteral("12")); // a string where an int belongs
    s.insert("Name", QStringLiteral("Никогда"));
    EXPECT_FALSE(p.InsertFromStruct(s));
    EXPECT_EQ(p.ID, 77);
    EXPECT_EQ(p.Status, 3);
    EXPECT_EQ(p.Name, QStringLiteral("Петров")); // after the failing member: unchanged

    TDivision d;
    XmlRpcValue ds = XmlRpcValue::structure();
    ds.insert("ID", 4);
    ds.insert("GroupId", 7);
    EXPECT_TRUE(d.InsertFromStruct(ds));
    EXPECT_EQ(d.GroupID, 7);
    // An empty struct fails a company's update. A company's cache fill matches "id" and "NAME"
    // regardless of case. A division's server fill that lacks columns fails, but it has already
    // set the ID.
    TCompany c;
    EXPECT_FALSE(c.UpdateFromStruct(XmlRpcValue::structure()));
    EXPECT_TRUE(c.LoadFromCache(TVariantRow{{"id", 3}, {"NAME", QStringLiteral("ООО Ромашка")}}));
    EXPECT_EQ(c.Name, QStringLiteral("ООО Ромашка"));
    EXPECT_FALSE(d.LoadFromServer(TVariantRow{{"ID", 8}, {"Name", "x"}}));
    EXPECT_EQ(d.ID, 8);
}

// Records go into the global lists under their ID text and are cleared by TearDown.
// GetScheduleName uses Schedule when it is set. When Schedule is 0 it uses the division's GroupID,
// and when the division is unknown it uses group 0. Post 0 has no entry, so its name is empty.
TEST_F(RecordsTest, DisplayAccessorsLookUpTheLists) {
    auto* company = new TCompany;
    company->ID = 2;
    company->Name = QStringLiteral("Компания");
    CompanyList.Add(company->IDText(), company);
    auto* division = new TDivision;
    division->ID = 3;
    division->Name = QStringLiteral("Отдел");
    division->GroupID = 7;
    DivisionList.Add(division->IDText(), division);
    auto* group = new TGroup;
    group->ID = 7;
    group->Name = QStringLiteral("Пятидневка");
    GroupList.Add(group->IDText(), group);
    auto* group0 = new TGroup;
    group0->Name = QStringLiteral("Группа 0");
    GroupList.Add(group0->IDText(), group0);

    TPerson p;
    p.Company = 2;
    p.Section = 3;
    EXPECT_EQ(p.GetCompanyName(), QStringLiteral("Компания"));
    EXPECT_EQ(p.GetDivisionName(), QStringLiteral("Отдел"));
    EXPECT_EQ(p.GetPostName(), QString());
    EXPECT_EQ(p.GetScheduleName(), QStringLiteral("Пятидневка")); // via the division
    p.Section = 99;
    EXPECT_EQ(p.GetScheduleName(), QStringLiteral("Группа 0")); // unknown division: group 0
    p.Schedule = 7;
    EXPECT_EQ(p.GetScheduleName(), QStringLiteral("Пятидневка"));

    // Statuses 1 to 9 have names; 0 and 10 give empty text.
    const struct {
        int status;
        const char* text;
    } statuses[] = {{0, ""}, {1, "Владелец"}, {5, "Хозорган"}, {9, "Оператор картотеки"}, {10, ""}};
    for (const auto& s : statuses) {
        p.Status = s.status;
        EXPECT_EQ(p.GetStatusName(), QString::fromUtf8(s.text)) << s.status;
    }

    // Dates from 1980-01-01 through 2107-12-31 are shown as dd.MM.yyyy. The day before, the day
    // after and 0 all give empty text.
    const struct {
        TDateTime date;
        const char* text;
    } births[] = {{datetime::encodeDate(1985, 3, 1), "01.03.1985"},
                  {datetime::encodeDate(1980, 1, 1), "01.01.1980"},
                  {datetime::encodeDate(2107, 12, 31), "31.12.2107"},
                  {datetime::encodeDate(1979, 12, 31), ""},
                  {datetime::encodeDate(2108, 1, 1), ""},
                  {0, ""}};
    for (const auto& b : births) {
        p.BirthDate = b.date;
        EXPECT_EQ(p.GetBirthDateText(), QString::fromUtf8(b.text)) << b.date;
    }
}

// Add appends even when the key is a duplicate, and IndexOf returns the first match regardless of
// case, so "aB" finds "Ab". After Delete(0) the later entries move down by one, so the remaining
// "1" (named c) becomes the first match, at 1. A new key goes to the end, at index 3. After Clear,
// Find returns nullptr.
TEST(KeyedList, KeepsOrderFindsFirstDuplicateIgnoringCaseAndSurvivesDeletes) {
    TKeyedList<TGroup> list;
    auto make = [](int id, const char* name) {
        auto* g = new TGroup;
        g->ID = id;
        g->Name = QString::fromLatin1(name);
        return g;
    };
    list.Add("1", make(1, "a"));
    list.Add("2", make(2, "b"));
    list.Add("1", make(1, "c"));
    list.Add("Ab", make(3, "d"));
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.IndexOf("1"), 0);
    EXPECT_EQ(list.IndexOf("aB"), 3);
    EXPECT_EQ(list.IndexOf("9"), -1);
    list.Delete(0);
    EXPECT_EQ(list.IndexOf("1"), 1);
    EXPECT_EQ(list.Find("1")->Name, QStringLiteral("c"));
    EXPECT_EQ(list.IndexOf("2"), 0);
    list.Add("5", make(5, "e"));
    EXPECT_EQ(list.IndexOf("5"), 3);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Find("2"), nullptr);
}

// Many deletes between lookups, duplicates among them, and enough of them that the list packs its slots: every
// position, key and lookup agrees with a plain vector that is searched from the front.
TEST(KeyedList, LookupsAndPositionsStayRightThroughLongRunsOfDeletesAndAdds) {
    TKeyedList<TGroup> list;
    // Searching this vector from the front is the reference for the list's first-match lookups.
    std::vector<std::pair<QString, int>> model; // key, record ID
    auto add = [&](const QString& key, int id) {
        auto* g = new TGroup;
        g->ID = id;
        // Add returns the new entry's position, which is the end of the list.
        EXPECT_EQ(list.Add(key, g), static_cast<int>(model.size()));
        model.emplace_back(key, id);
    };
    auto modelIndexOf = [&](const QString& key) {
        for (size_t i = 0; i < model.size(); ++i) {
            if (model[i].first.compare(key, Qt::CaseInsensitive) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    // Compares the count, then each key and object by position, then looks up keys 0, 7, ... 693.
    // These cover present keys, deleted keys and keys never added, such as 600 to 699 before they
    // are re-added.
    auto check = [&](const char* step) {
        ASSERT_EQ(list.Count(), static_cast<int>(model.size())) << step;
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(list.Key(static_cast<int>(i)), model[i].first) << step << " at " << i;
            ASSERT_EQ(list.Object(static_cast<int>(i))->ID, model[i].second) << step << " at " << i;
        }
        for (int k = 0; k < 700; k += 7) {
            const QString key = QString::number(k);
            ASSERT_EQ(list.IndexOf(key), modelIndexOf(key)) << step << " key " << k;
            const TGroup* found = list.Find(key);
            // Find returns the object of the first match, so its ID must equal the one at the
            // model's first match.
            ASSERT_EQ(found ? found->ID : -1, modelIndexOf(key) < 0 ? -1 : model[size_t(modelIndexOf(key))].second);
        }
    };
    int nextId = 1;
    // Keys 0 to 599 are added, with a duplicate for every multiple of 50 (12 of them), making 612
    // entries.
    for (int k = 0; k < 600; ++k) {
        add(QString::number(k), nextId++);
        if (k % 50 == 0) {
            add(QString::number(k), nextId++); // a duplicate key: the first entry stays the one found
        }
    }
    check("filled");
    // delete every other entry from the front (first duplicates go first), then some from the back
    for (int i = 0; i < 250; ++i) {
        // Each deletion shifts the rest down by one, so deleting at 0, 1, 2 and so on removes
        // every other original entry. List and model are cut at the same position.
        list.Delete(i);
        model.erase(model.begin() + i);
    }
    check("after deletes from the front");
    for (int i = 0; i < 100; ++i) {
        const int last = list.Count() - 1;
        list.Delete(last);
        model.pop_back();
    }
    check("after deletes from the back");
    // deleted keys can come back; they go to the end
    for (int k = 0; k < 700; k += 3) {
        if (list.IndexOf(QString::number(k)) < 0) {
            add(QString::number(k), nextId++);
        }
    }
    check("after adds");
    // freed from the end, past empty slots that deletes left there too, then filled again
    for (int i = 0; i < 60; ++i) {
        // Every fourth pass also deletes by index, so 75 entries go in all: 15 by Delete and 60 by
        // DeleteLast.
        if (i % 4 == 0) {
            list.Delete(list.Count() - 1);
            model.pop_back();
        }
        list.DeleteLast();
        model.pop_back();
    }
    check("after freeing from the end");
    // Some of these keys are already present; the new entry goes behind the old one, which lookups
    // keep finding.
    for (int k = 0; k < 700; k += 50) {
        add(QString::number(k), nextId++);
    }
    check("after adds at the freed end");
    // Repeated Delete(1) keeps the first entry and the last two.
    while (list.Count() > 3) {
        list.Delete(1);
        model.erase(model.begin() + 1);
    }
    check("nearly empty");
    // Index 3 equals Count, one past the end, which throws.
    EXPECT_THROW(list.Object(3), std::out_of_range);
}

// With false, the other reference lists are emptied and PersonList keeps its entry.
TEST_F(RecordsTest, ClearReferenceListsKeepsPersonsUnlessAsked) {
    PersonList.Add("1", new TPerson);
    CompanyList.Add("1", new TCompany);
    GroupList.Add("1", new TGroup);
    ClearReferenceLists(false);
    EXPECT_EQ(PersonList.Count(), 1);
    EXPECT_EQ(CompanyList.Count(), 0);
    EXPECT_EQ(GroupList.Count(), 0);
    ClearReferenceLists(true);
    EXPECT_EQ(PersonList.Count(), 0);
}

// A fresh message has number 0, colour clWindow and an empty person. Assign copies every field
// into the copy's own Person, whose address stays the same. Later changes to m therefore don't
// reach the copy, and assigning a message to itself keeps its values.
TEST(MessageKolvex, FreshMessageAndIndependentCopies) {
    TMessageKolvex fresh;
    EXPECT_EQ(fresh.Number, 0);
    EXPECT_EQ(fresh.Color, clWindow);
    EXPECT_EQ(fresh.Person.Name, QString());
    EXPECT_EQ(fresh.Person.ID, 0);

    TMessageKolvex m;
    m.Number = 4;
    m.Event = 29;
    m.Time = 40000.5;
    m.EventName = QStringLiteral("Проход");
    m.Access = 1;
    m.ReaderIndex = 12;
    m.StopList = 65536;
    m.ReaderName = QStringLiteral("Вход");
    m.ComputerName = QStringLiteral("PC1");
    m.Color = clRed;
    m.Person.ID = 3;
    m.Person.Name = QStringLiteral("Иванов");

    TMessageKolvex copy;
    const TPerson* own = &copy.Person;
    copy.Assign(m);
    EXPECT_EQ(&copy.Person, own);
    EXPECT_EQ(copy.Number, 4);
    EXPECT_EQ(copy.StopList, 65536);
    EXPECT_EQ(copy.Color, clRed);
    EXPECT_EQ(copy.ComputerName, QStringLiteral("PC1"));
    EXPECT_EQ(copy.Person.Name, QStringLiteral("Иванов"));

    m.Person.Name = QStringLiteral("Петров");
    m.ReaderName = QStringLiteral("Выход");
    m.Color = clYellow;
    EXPECT_EQ(copy.Person.Name, QStringLiteral("Иванов"));
    EXPECT_EQ(copy.ReaderName, QStringLiteral("Вход"));
    EXPECT_EQ(copy.Color, clRed);

    copy.Assign(copy);
    EXPECT_EQ(copy.Person.Name, QStringLiteral("Иванов"));
}

} // namespace
