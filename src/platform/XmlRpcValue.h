#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QPair>
#include <QString>
#include <QVector>
#include <memory>
#include <stdexcept>

// One XML-RPC value: int (i4), boolean, string, double, dateTime.iso8601, base64, array or struct. A struct keeps
// its members in document order and finds them without regard to letter case (the first match wins).
class XmlRpcValue {
public:
    enum class Type { Invalid, Int, Boolean, String, Double, DateTime, Base64, Array, Struct };
    using Member = QPair<QString, XmlRpcValue>;
    using Array = QVector<XmlRpcValue>;
    using Struct = QVector<Member>;

    XmlRpcValue() = default;
    XmlRpcValue(int value);
    XmlRpcValue(bool value);
    XmlRpcValue(const QString& value);
    XmlRpcValue(const char* value);
    XmlRpcValue(double value);
    // A dateTime.iso8601 value; XML-RPC date-times carry no time zone and are taken as local time.
    XmlRpcValue(const QDateTime& value);
    // A dateTime.iso8601 value given by its local date and time of day, which must name a moment that exists
    // (datetime::isPlainLocalDay says so for a whole day). Nothing asks the time zone until toDateTime().
    static XmlRpcValue localDateTime(const QDate& date, const QTime& time);
    static XmlRpcValue base64(const QByteArray& bytes);
    static XmlRpcValue array(const Array& items = {});
    static XmlRpcValue structure(const Struct& members = {});

    Type type() const { return m_type; }
    bool isValid() const { return m_type != Type::Invalid; }
    static const char* typeName(Type type);

    // Typed access; each throws XmlRpcTypeError when the value has another type.
    int toInt() const;
    bool toBool() const;
    QString toString() const;
    double toDouble() const;
    QDateTime toDateTime() const;
    // A date-time's local date and time of day; without a time-zone lookup for a value made by localDateTime().
    void toLocalParts(QDate* date, QTime* time) const;
    QByteArray toBase64() const;
    const Array& toArray() const;
    const Struct& toStruct() const;

    // Arrays and structs are built in place.
    void append(const XmlRpcValue& item);
    void insert(const QString& name, const XmlRpcValue& value);

    // Struct member by name, letter case ignored; nullptr when absent or when this is not a struct.
    const XmlRpcValue* member(const QString& name) const;
    // Member that must be there: throws XmlRpcTypeError naming it when absent.
    const XmlRpcValue& required(const QString& name) const;

    bool operator==(const XmlRpcValue& other) const;
    bool operator!=(const XmlRpcValue& other) const { return !(*this == other); }

private:
    void expect(Type type) const;

    Type m_type = Type::Invalid;
    int m_int = 0;
    double m_double = 0;
    QString m_string;
    QDateTime m_dateTime; // for a value made by localDateTime(): the local date and time, held as UTC
    bool m_localParts = false;
    QByteArray m_bytes;
    std::shared_ptr<Array> m_array;
    std::shared_ptr<Struct> m_struct;
};

class XmlRpcTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
