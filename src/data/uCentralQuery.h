#pragma once

#include "dbclient/UOCommand.h"
#include "dbclient/UOTable.h"

// One central query: a result table with a command of its own on the data module's client. The table is closed
// and both leave the client before they are freed.
class TCentralQuery {
public:
    // client may be nullptr (the query then does not open).
    explicit TCentralQuery(TOClient* client);
    ~TCentralQuery();
    TCentralQuery(const TCentralQuery&) = delete;
    TCentralQuery& operator=(const TCentralQuery&) = delete;

    TOTable& Table() { return m_table; }

private:
    TODBCommand m_command; // declared first: freed after the table that uses it
    TOTable m_table;
};
