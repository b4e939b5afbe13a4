#include "data/uCentralQuery.h"

TCentralQuery::TCentralQuery(TOClient* client) {
    m_command.SetOClient(client);
    m_table.SetODBCommand(&m_command);
}

TCentralQuery::~TCentralQuery() {
    try {
        m_table.Close();
    } catch (...) {
        // closing an in-memory table has nothing to report
    }
    m_table.SetODBCommand(nullptr);
    m_command.SetOClient(nullptr);
}
