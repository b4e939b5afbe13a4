#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

class IQuerySource;

// The privileged users' access codes and the local password checks of the login dialog. Passwords live here in
// memory only: nothing of them is logged, and everything is overwritten when the object is cleared or freed.

// One loaded code; Pswd is the text the operator types.
struct TPINPswd {
    int Owner = 0;
    QString Pswd;
    QString OwnerName;
    int Config = 0;
    int Status = 0;
};

// Bit of pMark.Config: the stored code is a running sum.
constexpr int CodeConfigRunningSum = 0x40;
// Bit of pMark.Status: the code admits its owner at the station's login.
constexpr int CodeStatusLoginAllowed = 0x200;
// A stored code longer than this is cut before decoding.
constexpr int MaxStoredCodeBytes = 255;

// The identifiers of type 1 whose owner is one of the privileged statuses 1 to 4.
extern const char* const CodeQuerySql[3];
// The three lines above joined by line feeds, as the query source takes them.
QString CodeQueryText();

// Turns a stored code into the bytes the operator types. Escapes: 0xFE followed by 1..5 stands for 0x00, 0xFE,
// blank, backslash or line feed; 0xFE before any other byte is dropped and that byte read normally. The first
// unescaped byte is a filler (plain form) or the starting value of a running sum (Config bit 0x40), whose code
// bytes are the differences of neighbours mod 256. One unescaped byte or none gives an empty code.
QByteArray DecodeCode(const QByteArray& stored, int config);

// Overwrites the characters or bytes, then empties the value.
void WipeSecret(QString& text);
void WipeSecret(QByteArray& bytes);

class TLoginCodes {
public:
    TLoginCodes() = default;
    TLoginCodes(const TLoginCodes&) = delete;
    TLoginCodes& operator=(const TLoginCodes&) = delete;
    ~TLoginCodes() { Clear(); }

    // Runs the code query and replaces Codes with its rows, in their order. False (Codes unchanged) when the
    // query failed or a row could not be read.
    bool Load(IQuerySource& source);
    // Start-up check: the first code whose text equals typed (letter case counts) decides; it is accepted when
    // that code carries bit 0x200 of Status, and the text then becomes LastPassword. Empty codes never match.
    bool CheckStartup(const QString& typed);
    // Exit check: typed equals the password last accepted by CheckStartup. Nothing matches before that.
    bool CheckExit(const QString& typed) const;

    const QVector<TPINPswd>& Codes() const { return m_codes; }
    bool HasLastPassword() const { return !m_lastPassword.isEmpty(); }
    // Wipes Codes and LastPassword.
    void Clear();

private:
    void wipeCodes();

    QVector<TPINPswd> m_codes;
    QString m_lastPassword;
};

// The wait for the central link: one Tick per timer step. The bar counts up to Steps; a connection fills it.
class TLoginWait {
public:
    enum class TStep { Counting, Connected, GaveUp };
    explicit TLoginWait(int steps = 100) : m_steps(steps > 0 ? steps : 1) {}
    TStep Tick(bool connected);
    int Position() const { return m_position; }
    int Steps() const { return m_steps; }

private:
    int m_steps;
    int m_position = 0;
};

// The waiting timer's step and the number of steps before the station gives up on the link.
struct TLoginTiming {
    int IntervalMs = 500;
    int Steps = 100;
};
