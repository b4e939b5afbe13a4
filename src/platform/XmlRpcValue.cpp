/*
 * Implements a tagged XML-RPC value. Each constructor or factory sets m_type and fills one payload
 * field, and each typed accessor checks that tag through expect(), throwing XmlRpcTypeError on a
 * mismatch. Arrays and structs sit behind shared_ptr, so copies of a value share one container
 * until append() or insert() makes a private copy. Date-times made by localDateTime() keep their
 * local fields stored as UTC and flagged by m_localParts; only toDateTime() turns them into a real
 * local moment.
 */
#include "platform/XmlRpcValue.h"

#include "platform/DateTime.h"

XmlRpcValue::XmlRpcValue(int value) : m_type(Type::Int), m_int(value) {}
// A boolean is kept in m_int as 0 or 1, so operator== compares it on the same path as Int.
XmlRpcValue::XmlRpcValue(bool value) : m_type(Type::Boolean), m_int(value ? 1 : 0) {}
XmlRpcValue::XmlRpcValue(const QString& value) : m_type(Type::String), m_string(value) {}
// The bytes are decoded as UTF-8.
XmlRpcValue::XmlRpcValue(const char* value) : m_type(Type::String), m_string(QString::fromUtf8(value)) {}
XmlRpcValue::XmlRpcValue(double value) : m_type(Type::Double), m_double(value) {}
XmlRpcValue::XmlRpcValue(const QDateTime& value) : m_type(Type::DateTime), m_dateTime(value) {}

XmlRpcValue XmlRpcValue::localDateTime(const QDate& date, const QTime& time) {
    XmlRpcValue v;
    v.m_type = Type::DateTime;
    // A UTC value holds the fields without a look at the zone, which a local one takes on construction.
    v.m_dateTime = QDateTime(date, time, Qt::UTC);
    // m_localParts marks the UTC zone as a container for local fields only; toDateTime,
    // toLocalParts and operator== each branch on it.
    v.m_localParts = true;
    return v;
}

XmlRpcValue XmlRpcValue::base64(const QByteArray& bytes) {
    XmlRpcValue v;
    v.m_type = Type::Base64;
    v.m_bytes = bytes;
    return v;
}

XmlRpcValue XmlRpcValue::array(const Array& items) {
    XmlRpcValue v;
    v.m_type = Type::Array;
    // The items are copied into a fresh container, so the new value starts as its only owner.
    v.m_array = std::make_shared<Array>(items);
    return v;
}

XmlRpcValue XmlRpcValue::structure(const Struct& members) {
    XmlRpcValue v;
    v.m_type = Type::Struct;
    v.m_struct = std::make_shared<Struct>(members);
    return v;
}

// Gives the XML-RPC element names used in type error messages; "?" covers an enum value outside
// the listed cases.
const char* XmlRpcValue::typeName(Type type) {
    switch (type) {
    case Type::Invalid:
        return "nil";
    case Type::Int:
        return "int";
    case Type::Boolean:
        return "boolean";
    case Type::String:
        return "string";
    case Type::Double:
        return "double";
    case Type::DateTime:
        return "dateTime.iso8601";
    case Type::Base64:
        return "base64";
    case Type::Array:
        return "array";
    case Type::Struct:
        return "struct";
    }
    return "?";
}

void XmlRpcValue::expect(Type type) const {
    if (m_type != type) {
        // For example, toInt() on a string value throws "XML-RPC value is string, int expected".
        throw XmlRpcTypeError(std::string("XML-RPC value is ") + typeName(m_type) + ", " + typeName(type) +
                              " expected");
    }
}

int XmlRpcValue::toInt() const {
    expect(Type::Int);
    return m_int;
}

bool XmlRpcValue::toBool() const {
    expect(Type::Boolean);
    return m_int != 0;
}

QString XmlRpcValue::toString() const {
    expect(Type::String);
    return m_string;
}

double XmlRpcValue::toDouble() const {
    expect(Type::Double);
    return m_double;
}

// A plain value returns m_dateTime as stored; a localDateTime() value is rebuilt from its date and
// time on every call, so the zone rules in force at that call apply.
QDateTime XmlRpcValue::toDateTime() const {
    expect(Type::DateTime);
    // The zone may have changed since the value was read, so that its time now lies in a gap.
    return m_localParts ? datetime::existingLocalTime(m_dateTime.date(), m_dateTime.time()) : m_dateTime;
}

void XmlRpcValue::toLocalParts(QDate* date, QTime* time) const {
    expect(Type::DateTime);
    // For a localDateTime() value the stored UTC fields already are the local date and time, so no
    // zone lookup happens; any other value is converted from its moment to local time.
    const QDateTime local = m_localParts ? m_dateTime : m_dateTime.toLocalTime();
    *date = local.date();
    *time = local.time();
}

QByteArray XmlRpcValue::toBase64() const {
    expect(Type::Base64);
    return m_bytes;
}

const XmlRpcValue::Array& XmlRpcValue::toArray() const {
    expect(Type::Array);
    return *m_array;
}

const XmlRpcValue::Struct& XmlRpcValue::toStruct() const {
    expect(Type::Struct);
    return *m_struct;
}

void XmlRpcValue::append(const XmlRpcValue& item) {
    expect(Type::Array);
    // When another XmlRpcValue shares the container, a private copy is made first. After b = a;
    // b.append(x), a still has its old items.
    if (m_array.use_count() > 1) {
        m_array = std::make_shared<Array>(*m_array);
    }
    m_array->append(item);
}

void XmlRpcValue::insert(const QString& name, const XmlRpcValue& value) {
    expect(Type::Struct);
    if (m_struct.use_count() > 1) {
        m_struct = std::make_shared<Struct>(*m_struct);
    }
    // No check for an existing name: duplicates are kept in order, and member() finds the first.
    m_struct->append(Member(name, value));
}

const XmlRpcValue* XmlRpcValue::member(const QString& name) const {
    if (m_type != Type::Struct) {
        return nullptr;
    }
    for (const Member& m : *m_struct) {
        // Case is ignored, so "Name" finds a member stored as "name".
        if (m.first.compare(name, Qt::CaseInsensitive) == 0) {
            return &m.second;
        }
    }
    return nullptr;
}

const XmlRpcValue& XmlRpcValue::required(const QString& name) const {
    const XmlRpcValue* v = member(name);
    // member() also returns nullptr for a value that is not a struct, so that case is reported as
    // a missing member, not as a type error.
    if (!v) {
        throw XmlRpcTypeError("XML-RPC struct member \"" + name.toStdString() + "\" not found");
    }
    return *v;
}

bool XmlRpcValue::operator==(const XmlRpcValue& other) const {
    if (m_type != other.m_type) {
        return false;
    }
    switch (m_type) {
    case Type::Invalid:
        return true;
    case Type::Int:
    case Type::Boolean:
        return m_int == other.m_int;
    case Type::String:
        return m_string == other.m_string;
    case Type::Double:
        return m_double == other.m_double;
    case Type::DateTime:
        // Two localDateTime() values compare their stored fields without a zone lookup. Any other
        // pair compares the moments from toDateTime(), so a local-parts value equals a QDateTime
        // value that names the same instant.
        return m_localParts && other.m_localParts ? m_dateTime == other.m_dateTime : toDateTime() == other.toDateTime();
    case Type::Base64:
        return m_bytes == other.m_bytes;
    case Type::Array:
        // Arrays compare element by element through operator==. Structs compare name/value pairs
        // in order, so member order matters and names compare with their case.
        return *m_array == *other.m_array;
    case Type::Struct:
        return *m_struct == *other.m_struct;
    }
    return false;
}
