#pragma once

#include <QString>

#include "data/uDataRow.h"
#include "platform/DateTime.h"
#include "platform/XmlRpcValue.h"

// Helpers of the record fill operations. Each throws (EDataError or XmlRpcTypeError) when a value cannot be read;
// the fill operation catches it and reports False, keeping the fields it had already set.
namespace recordfill {

// Struct members are optional: the field is set only when the member is present; a member of another type throws.
void member(const XmlRpcValue& s, const char* name, qint32& field);
void member(const XmlRpcValue& s, const char* name, QString& field);
void member(const XmlRpcValue& s, const char* name, TDateTime& field);

// Runs fill, turning any read error into False.
template <class F> bool run(F&& fill) {
    try {
        fill();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace recordfill
