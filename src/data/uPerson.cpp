/*
 * Fills a person from a central row, a cache row or a change struct, and keeps the photo file on
 * disk in step with it. Both row loads share readRowFields; the central load then writes or reuses
 * the photo file, while the cache load takes the stored path. Every fill runs inside
 * recordfill::run, so a thrown read or write error becomes false. The name getters look the
 * person's numbers up in the global reference lists.
 */
#include "data/uPerson.h"

#include <QFileInfo>
#include <QSaveFile>

#include "data/uRecordFill.h"
#include "data/uReferenceLists.h"
#include "platform/RegionalSettings.h"
#include "settings/uGlobal.h"

// QSaveFile replaces path only at commit. A failed open, a short write or a failed commit all
// throw, and the file at path stays as it was.
void WritePhotoFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw EDataError(QStringLiteral("Cannot write photo file %1: %2").arg(path, file.errorString()));
    }
}

QString TPerson::PhotoExt() const {
    return (Spack & 1) ? QStringLiteral(".jpg") : QStringLiteral(".bmp");
}

// For ID 42 with Spack 1 this gives PhotoDir() + "42.jpg"; with Spack 0 it gives "42.bmp".
QString TPerson::PhotoPath() const {
    return PhotoDir() + IDText() + PhotoExt();
}

QString TPerson::PlaceholderPhotoPath() {
    // Every person without a photo holds this path: one text, shared while the cache folder stays the same.
    thread_local bool made = false;
    thread_local QString folder;
    thread_local QString path;
    // The path is rebuilt only when CacheDir differs from the folder it was last built for;
    // thread_local keeps each thread's copy apart.
    if (!made || folder != CacheDir) {
        folder = CacheDir;
        path = PhotoDir() + QStringLiteral("nophoto.bmp");
        made = true;
    }
    return path;
}

namespace {
// The columns readRowFields reads, in its order: found once per answer when the row reads by position.
enum TColumn { cID, cCompany, cSection, cPost, cSchedule, cSpack, cStatus, cConfig, cTabNumber, cName, cFirstName,
               cMidName, cAvto, cWorkPhone, cHomePhone, cAddress, cBirthDate, cChangeTime };
datarow::TColumnPositions& personColumns() {
    // Filled on the main thread; each thread keeps positions of its own all the same.
    static thread_local datarow::TColumnPositions columns{
        "ID",   "Company",   "Section",   "Post",      "Schedule", "Spack",     "Status",     "Config",
        "TabNumber", "Name", "FirstName", "MidName", "Avto",     "WorkPhone", "HomePhone", "Address",
        "BirthDate", "ChangeTime"};
    return columns;
}
} // namespace

void TPerson::readRowFields(const IDataRow& row) {
    // A row that offers a column reader is read by position; any other row is wrapped so it is
    // read by column name.
    if (const IColumnReader* reader = row.columns()) {
        readColumns(*reader);
    } else {
        readColumns(datarow::TByName(row));
    }
}

void TPerson::readColumns(const IColumnReader& row) {
    datarow::TColumnPositions& columns = personColumns();
    const int* at = columns.of(row);
    const auto integer = [&](TColumn c) { return row.integerAt(at[c], columns.name(c)); };
    const auto text = [&](TColumn c) { return row.textAt(at[c], columns.name(c)); };
    const auto dateTime = [&](TColumn c) { return row.dateTimeAt(at[c], columns.name(c)); };
    // A throw from any read leaves the fields read before it set.
    ID = integer(cID);
    Company = integer(cCompany);
    Section = integer(cSection);
    Post = integer(cPost);
    Schedule = integer(cSchedule);
    Spack = integer(cSpack);
    Status = integer(cStatus);
    Config = integer(cConfig);
    TabNumber = text(cTabNumber);
    Name = text(cName);
    FirstName = text(cFirstName);
    MidName = text(cMidName);
    Avto = text(cAvto);
    WorkPhone = text(cWorkPhone);
    HomePhone = text(cHomePhone);
    Address = text(cAddress);
    BirthDate = dateTime(cBirthDate);
    ChangeTime = dateTime(cChangeTime);
}

bool TPerson::LoadFromServer(const IDataRow& row) {
    return recordfill::run([&] {
        readRowFields(row);
        const QByteArray picture = datarow::blob(row, QStringLiteral("picture"));
        if (picture.size() <= 2) {
            Photo = PlaceholderPhotoPath();
            return;
        }
        // The path is built from the ID and Spack just read, so it must come after readRowFields.
        const QString candidate = PhotoPath();
        // A photo already on disk is kept: the central blob only seeds a missing file.
        if (!QFileInfo::exists(candidate)) {
            // A write error throws out of the fill: Photo keeps its old value and LoadFromServer
            // returns false.
            WritePhotoFile(candidate, picture);
        }
        Photo = candidate;
    });
}

bool TPerson::LoadFromCache(const IDataRow& row) {
    return recordfill::run([&] {
        readRowFields(row);
        Photo = datarow::text(row, QStringLiteral("sFoto"));
    });
}

void TPerson::readStruct(const XmlRpcValue& s) {
    using recordfill::member;
    member(s, "ID", ID);
    member(s, "TabNumber", TabNumber);
    member(s, "Company", Company);
    member(s, "Section", Section);
    member(s, "Post", Post);
    member(s, "Schedule", Schedule);
    member(s, "Spack", Spack);
    member(s, "Status", Status);
    member(s, "Config", Config);
    member(s, "Name", Name);
    member(s, "FirstName", FirstName);
    member(s, "MidName", MidName);
    member(s, "Avto", Avto);
    member(s, "WorkPhone", WorkPhone);
    member(s, "HomePhone", HomePhone);
    member(s, "Address", Address);
    member(s, "BirthDate", BirthDate);
    member(s, "ChangeTime", ChangeTime);
    // The other members are read before the picture, so a struct carrying ID or Spack names the
    // file by their new values.
    if (const XmlRpcValue* picture = s.member(QStringLiteral("Picture"))) {
        const QByteArray bytes = picture->toBase64();
        const QString path = PhotoPath();
        WritePhotoFile(path, bytes);
        Photo = path;
    }
}

bool TPerson::InsertFromStruct(const XmlRpcValue& s) {
    return recordfill::run([&] { readStruct(s); });
}

bool TPerson::UpdateFromStruct(const XmlRpcValue& s) {
    return recordfill::run([&] {
        // A missing ID throws before any member is read, so the record stays untouched and the
        // call returns false.
        s.required(QStringLiteral("ID"));
        readStruct(s);
    });
}

namespace {
// Lists are searched by the decimal text of the id; an id not found gives an empty name.
template <class List> QString nameIn(const List& list, qint32 id) {
    const auto* record = list.Find(QString::number(id));
    return record ? record->Name : QString();
}
} // namespace

QString TPerson::GetCompanyName() const {
    return nameIn(CompanyList, Company);
}
QString TPerson::GetDivisionName() const {
    return nameIn(DivisionList, Section);
}
QString TPerson::GetPostName() const {
    return nameIn(PostList, Post);
}

QString TPerson::GetScheduleName() const {
    qint32 group = Schedule;
    // Schedule 0 falls back to the group of the person's division. Schedule 0 and Section 7, where
    // division 7 has GroupID 3, gives group 3's name; with no division 7, group 0 is looked up.
    if (group == 0) {
        const TDivision* division = DivisionList.Find(QString::number(Section));
        group = division ? division->GroupID : 0;
    }
    return nameIn(GroupList, group);
}

QString TPerson::GetStatusName() const {
    // Codes 1 to 9 map to fixed texts; any other code, 0 included, gives an empty name.
    switch (Status) {
    case 1:
        return QStringLiteral("Владелец");
    case 2:
        return QStringLiteral("Администратор");
    case 3:
        return QStringLiteral("Дежурный офицер");
    case 4:
        return QStringLiteral("Дежурный оператор");
    case 5:
        return QStringLiteral("Хозорган");
    case 6:
        return QStringLiteral("Служащий");
    case 7:
        return QStringLiteral("Оператор бюро пропусков");
    case 8:
        return QStringLiteral("Посетитель");
    case 9:
        return QStringLiteral("Оператор картотеки");
    default:
        return QString();
    }
}

QString TPerson::GetBirthDateText() const {
    const int year = datetime::yearOf(BirthDate);
    // A birth year of 1975 or 2110 gives an empty text; 1990 gives the regional short date.
    if (year < 1980 || year > 2107) {
        return QString();
    }
    return datetime::dateToStr(BirthDate);
}
