#pragma once

#include <QString>
#include <QVector>

#include "platform/XmlRpcValue.h"

// What the emulated workplace takes from a central sample database (a SQLite file of the central tables): the
// persons events are about, the readers events happen at, and whole rows for change commands.
class CentralSample {
public:
    // Reads pList IDs and the readers (DevItems rows with ItemType 8, by their Gindex). A missing table leaves its
    // list empty; a file that cannot be opened is an error.
    bool load(const QString& path, QString* error);

    const QVector<int>& personIds() const { return m_persons; }
    const QVector<int>& readerIndexes() const { return m_readers; }

    // The row of table (pList, pCompany, pDivision, pPost or Groups) with that ID as the data struct of a change
    // command: integers as int, texts as string, BirthDate and ChangeTime as dateTime.iso8601, pList's picture
    // as "Picture" (base64). An empty struct when the row or table is missing.
    XmlRpcValue rowStruct(const QString& table, int id, QString* error) const;
    // The IDs of one of those tables, in ID order.
    QVector<int> ids(const QString& table, QString* error) const;

private:
    QString m_path;
    QVector<int> m_persons;
    QVector<int> m_readers;
};
