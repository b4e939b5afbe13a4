// mds-query --host H --port N --password P "SQL"
// Logs on to a central database server, runs the SQL text and prints the column names, then each row, as
// tab-separated UTF-8 text (NULL as an empty field, blobs as their byte count, date-times as ISO-8601). Exits with
// 0, or with 1 and the error text on stderr (the server's error message, a lost link, a refused logon); 2 for a
// bad command line.
#include "MdsQuery.h"
#include "MdsText.h"
#include "dbclient/UOTable.h"
#include "dbclient/UZentarTCPConnection.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Prints the reason and the usage line to stderr and returns 2, the exit status for a bad command
// line, so callers can write `return usage(...)`.
int usage(const char* why) {
    std::fprintf(stderr, "mds-query: %s\nusage: mds-query --host H --port N --password P \"SQL\"\n", why);
    return 2;
}

// Reports a run-time failure on stderr; its 1 becomes the exit status, either returned straight
// from main or kept in `status` until the cleanup has run.
int fail(const std::string& text) {
    std::fprintf(stderr, "mds-query: %s\n", text.c_str());
    return 1;
}

// Turns one field of the current row into its output text: empty for NULL, a byte count for binary
// kinds, ISO date and time parts, floats with up to 15 significant digits, and anything else as
// CP1251 text converted to UTF-8.
std::string fieldText(TField* field) {
    if (field->IsNull())
        return std::string();
    switch (field->DataType()) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftVarBytes:
    case ftBytes:
        // ftMemo shares this case but holds text, so only the four binary kinds print their
        // length; a 5-byte blob prints "5".
        if (field->DataType() != ftMemo)
            return std::to_string(field->Value().AsString().size());
        return Cp1251ToUtf8(field->Value().AsString());
    case ftDate:
    case ftTime:
    case ftDateTime: {
        const TDateTime value = field->AsDateTime();
        const std::string text = MdsFormatDateTime(DateTimeToDayNumber(value), DateTimeToTimeMs(value));
        // The formatter gives full date-time text; a date field keeps its first 10 characters (the
        // date part), a time field the text from index 11 on (after the separator), and a
        // date-time all of it.
        if (field->DataType() == ftDate)
            return text.substr(0, 10);
        return field->DataType() == ftTime ? text.substr(11) : text;
    }
    case ftFloat:
    case ftCurrency: {
        char buf[64];
        // %.15g drops trailing zeros and switches to exponent form for large values: 2.5 prints
        // "2.5" and 1e20 prints "1e+20".
        std::snprintf(buf, sizeof buf, "%.15g", field->AsFloat());
        return buf;
    }
    default:
        return Cp1251ToUtf8(field->AsString());
    }
}
} // namespace

int main(int argc, char** argv) {
    std::string host, password, sql;
    // -1 means no --port was given; any parsed value is 1..65535, so a negative port after the
    // loop can only mean the option was absent.
    long port = -1;
    // A separate flag because an empty password is accepted; only a missing --password is an
    // error.
    bool havePassword = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--host" || arg == "--port" || arg == "--password") {
            if (i + 1 >= argc)
                return usage(("missing value after " + arg).c_str());
            const char* value = argv[++i];
            if (arg == "--host") {
                host = value;
            } else if (arg == "--password") {
                password = value;
                havePassword = true;
            } else {
                char* end = nullptr;
                errno = 0;
                port = std::strtol(value, &end, 10);
                // An empty value parses as 0 and fails the range; "80x" leaves *end on 'x'; a
                // value too large for long sets errno.
                if (!end || *end || errno || port < 1 || port > 65535)
                    return usage("bad port");
            }
        } else if (sql.empty()) {
            sql = arg;
        } else {
            return usage("more than one SQL text");
        }
    }
    if (host.empty() || port < 0 || !havePassword || sql.empty())
        return usage("--host, --port, --password and the SQL text are required");

    TZentarTCPClientConnectionFactory factory;
    factory.SetIPAddress(host);
    factory.SetPort(static_cast<uint16_t>(port));
    TNoticeQueue notices;
    std::string lastError;
    TOClient client;
    // The initializer zero-fills the rest of the buffer and gethostname is given one byte less, so
    // the last byte stays zero and a truncated name is still terminated.
    char computer[64] = "localhost";
    gethostname(computer, sizeof computer - 1);
    client.SetClientName(std::string("Nomik\\") + computer);
    client.SetPassWord(Utf8ToCp1251(password));
    client.SetMaxConnecion(1);
    client.SetDispatcher(notices.Dispatcher());
    client.OnError = [&](TOClient&, const std::string& text) { lastError = text; };
    client.SetConnectionFactory(&factory);
    // The logon runs synchronously until the server accepts or refuses; Pump then delivers the
    // notices queued through the dispatcher, so an OnError text is in lastError before Accepted()
    // is checked.
    client.SetAsyncConnect(false);
    client.SetSyncWait(TSyncWait::swAccept);
    client.SetActive(true);
    notices.Pump();
    if (!client.Accepted()) {
        // Server texts arrive in CP1251 and are converted for the UTF-8 message.
        const std::string why = lastError.empty() ? "logon refused" : Cp1251ToUtf8(lastError);
        client.SetActive(false);
        return fail("cannot log on to " + host + ":" + std::to_string(port) + ": " + why);
    }

    TODBCommand command;
    command.SetOClient(&client);
    int status = 0;
    {
        TOTable table;
        table.Name = "mdsQuery";
        table.SetODBCommand(&command);
        table.SetSQLText(Utf8ToCp1251(sql));
        try {
            table.Open();
        } catch (const std::exception& e) {
            status = fail(Cp1251ToUtf8(e.what()));
        }
        // A lost link is reported as a failure even when Open threw nothing.
        if (status == 0 && table.LinkLost()) {
            status = fail("the link to the server was lost");
        } else if (status == 0 && table.Active()) {
            std::string line;
            for (int i = 0; i < table.FieldCount(); ++i)
                line += (i ? "\t" : "") + Cp1251ToUtf8(table.Fields(i)->FieldName);
            std::printf("%s\n", line.c_str());
            // The header line goes out first, then one line per row from First until Eof.
            for (table.First(); !table.Eof(); table.Next()) {
                line.clear();
                for (int i = 0; i < table.FieldCount(); ++i)
                    line += (i ? "\t" : "") + fieldText(table.Fields(i));
                std::printf("%s\n", line.c_str());
            }
        }
    }
    // The command is detached from the client before the client is deactivated.
    command.SetOClient(nullptr);
    client.SetActive(false);
    std::fflush(stdout);
    return status;
}
