#pragma once

#include <QByteArray>
#include <QString>

#include "data/uDataRow.h"
#include "platform/DateTime.h"
#include "platform/XmlRpcValue.h"

// A person of the central database as the card shows it. A new person has every number 0, every text empty and
// both date-times 0.
class TPerson {
public:
    qint32 ID = 0;
    qint32 Company = 0;
    qint32 Section = 0;
    qint32 Post = 0;
    qint32 Schedule = 0; // 0: the division's group
    qint32 Spack = 0;    // bit 0: the photo is JPEG, else bitmap
    qint32 Status = 0;
    qint32 Config = 0;
    QString Photo; // full path of the photo file
    QString TabNumber;
    QString Name;
    QString FirstName;
    QString MidName;
    QString Avto;
    QString WorkPhone;
    QString HomePhone;
    QString Address;
    TDateTime BirthDate = 0;
    TDateTime ChangeTime = 0;

    // A row of the central person table, blob column "picture" included: the photo file is written from the blob
    // when none exists yet (a blob of 2 bytes or fewer means no photo: Photo becomes the placeholder).
    bool LoadFromServer(const IDataRow& row);
    // A row of the cache's person table: Photo is the column "sFoto"; no file is touched.
    bool LoadFromCache(const IDataRow& row);
    // The data struct of a change command; every member optional. A "Picture" member always (over)writes the
    // photo file.
    bool InsertFromStruct(const XmlRpcValue& s);
    // As InsertFromStruct, but "ID" is required: without it nothing changes.
    bool UpdateFromStruct(const XmlRpcValue& s);
    void Assign(const TPerson& source) { *this = source; }

    QString IDText() const { return QString::number(ID); }
    // ".jpg" when bit 0 of Spack is set, ".bmp" otherwise.
    QString PhotoExt() const;
    // PhotoDir() + IDText() + PhotoExt(): built from the integer ID only.
    QString PhotoPath() const;
    static QString PlaceholderPhotoPath();

    QString GetCompanyName() const;
    QString GetDivisionName() const;
    QString GetPostName() const;
    QString GetScheduleName() const;
    QString GetStatusName() const;
    // The regional short date for birth years 1980..2107, else empty.
    QString GetBirthDateText() const;

private:
    void readRowFields(const IDataRow& row);
    // As readRowFields, for a row read by position.
    void readColumns(const IColumnReader& row);
    void readStruct(const XmlRpcValue& s);
};

// Writes bytes to path through a temporary file in the same folder, so a reader never sees half a photo.
// Throws EDataError naming the file when it cannot be written.
void WritePhotoFile(const QString& path, const QByteArray& bytes);
