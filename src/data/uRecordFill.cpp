/*
 * Reads optional members of a change struct into record fields; an absent member leaves its field
 * unchanged. Date-times are split into local date and time parts and rebuilt as TDateTime.
 */
#include "data/uRecordFill.h"

namespace recordfill {

void member(const XmlRpcValue& s, const char* name, qint32& field) {
    if (const XmlRpcValue* v = s.member(QLatin1String(name))) {
        field = v->toInt();
    }
}

void member(const XmlRpcValue& s, const char* name, QString& field) {
    if (const XmlRpcValue* v = s.member(QLatin1String(name))) {
        field = v->toString();
    }
}

void member(const XmlRpcValue& s, const char* name, TDateTime& field) {
    if (const XmlRpcValue* v = s.member(QLatin1String(name))) {
        QDate date;
        QTime time;
        v->toLocalParts(&date, &time);
        field = datetime::fromLocalParts(date, time);
    }
}

} // namespace recordfill
