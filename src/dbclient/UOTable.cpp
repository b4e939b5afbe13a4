/*
 * Runs a table's SQL query over a client command and stores the answer. It also holds the helpers
 * that build the request and the master/detail links that re-run a detail's query. InnerSQLProcess
 * encodes the SQL and parameters with BuildRequestBody and sends them under the command's query
 * lock. It then waits for packets that link threads queue through AcceptAnswer into
 * m_received/m_broken, guarded by m_answerLock. A columns packet defines the field layout and the
 * decoder's slots, and row packets, taken in sequence order, are fed to m_decoder, which adds
 * records to this table as its sink. The shared m_alive flag lets every frame that ran a hook or
 * callback notice that the table was deleted meanwhile.
 */
#include "dbclient/UOTable.h"

#include "dbclient/UOPacket.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// A variable value is a little-endian 4-byte length followed by the bytes, the same layout the row
// decoder reads for variable columns; the size is cut to 32 bits.
void putVariable(std::string& out, const std::string& bytes) {
    AppendLe(out, static_cast<uint32_t>(bytes.size()), 4);
    out += bytes;
}

// Every byte of 0x80 or above counts as a name character, so letters of a single-byte code page
// outside ASCII can appear in parameter names.
bool isNameChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Prefix of the errors raised while a request is built.
const char* const kProcess = "TOTable.InnerSQLProcess: ";

} // namespace

// ---------------------------------------------------------------- parameters

bool GuidTextToBytes(const std::string& text, uint8_t out[16]) {
    // Accepts only the 38-character braced form; the trailing %c must read the closing brace,
    // making 12 conversions. The first three groups are stored least significant byte first and
    // the last eight bytes in text order.
    unsigned d1, d2, d3, b[8];
    char tail = 0;
    if (text.size() != 38 ||
        std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5], &b[6], &b[7], &tail) != 12 ||
        tail != '}')
        return false;
    // Example: d1 = 0x00112233 gives out[0..3] = 33 22 11 00.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(d1 >> (8 * i));
    out[4] = static_cast<uint8_t>(d2);
    out[5] = static_cast<uint8_t>(d2 >> 8);
    out[6] = static_cast<uint8_t>(d3);
    out[7] = static_cast<uint8_t>(d3 >> 8);
    for (int i = 0; i < 8; ++i)
        out[8 + i] = static_cast<uint8_t>(b[i]);
    return true;
}

// Returns the names after single colons, in order and with repeats, skipping quoted text and "::"
// pairs. Example: "select a::int from t where id = :id and s = ':x'" gives only {"id"}.
std::vector<std::string> ScanSqlParams(const std::string& sql) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        // A quote skips to the next identical quote; an unterminated one ends the scan, so no
        // parameter after it is found.
        if (c == '\'' || c == '"') {
            const size_t close = sql.find(c, i + 1);
            i = close == std::string::npos ? sql.size() : close + 1;
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            // The pair is skipped together so the second colon is not taken as the start of a
            // name.
            i += 2;
        } else if (c == ':' && i + 1 < sql.size() && isNameChar(static_cast<unsigned char>(sql[i + 1]))) {
            size_t end = i + 1;
            while (end < sql.size() && isNameChar(static_cast<unsigned char>(sql[end])))
                ++end;
            // Repeated names are kept, so Add gives each its own parameter.
            names.push_back(sql.substr(i + 1, end - i - 1));
            i = end;
        } else {
            ++i;
        }
    }
    return names;
}

// The first parameter whose name matches case-insensitively under SameText1251, or nullptr.
TParam* TParams::FindParam(const std::string& name) {
    for (TParam& p : m_items) {
        if (SameText1251(p.Name, name))
            return &p;
    }
    return nullptr;
}

// Like FindParam, but a missing name raises EDatabaseError.
TParam& TParams::ParamByName(const std::string& name) {
    TParam* p = FindParam(name);
    if (!p)
        throw EDatabaseError("Parameter '" + name + "' not found");
    return *p;
}

// Names are not checked for duplicates; FindParam then returns the first of equal names.
TParam& TParams::Add(const std::string& name) {
    m_items.emplace_back();
    m_items.back().Name = name;
    return m_items.back();
}

// ---------------------------------------------------------------- data source

TODataSource::~TODataSource() {
    *m_alive = nullptr;
    // Details keep no pointer to this source once it is destroyed.
    for (TOTable* detail : m_details)
        detail->m_dataSource = nullptr;
}

// Each handler wraps the dataset's previous one and calls it first. It reaches this source only
// through a weak handle to m_alive, so after the destructor clears that the handlers still run the
// previous chain but skip the notification.
void TODataSource::Attach() {
    if (!m_dataSet)
        return;
    const std::weak_ptr<TODataSource*> alive = m_alive;
    // Builds a handler from the previous handler and the member to call.
    auto chain = [alive](TDataSet::TNotifyEvent previous, void (TODataSource::*notify)()) {
        return [alive, previous, notify](TDataSet& ds) {
            if (previous)
                previous(ds);
            // Both the handle and the pointer in it must be live: the destructor clears the
            // pointer, and the handle lapses when the last owner goes.
            if (auto source = alive.lock(); source && *source)
                ((*source)->*notify)();
        };
    };
    m_dataSet->AfterOpen = chain(m_dataSet->AfterOpen, &TODataSource::ActiveChanged);
    m_dataSet->AfterClose = chain(m_dataSet->AfterClose, &TODataSource::ActiveChanged);
    m_dataSet->AfterScroll = chain(m_dataSet->AfterScroll, &TODataSource::RecordChanged);
}

// Iterates over a copy because a detail's refresh may change m_details while the loop runs;
// inactive details are left closed.
void TODataSource::ActiveChanged() {
    const std::vector<TOTable*> details = m_details;
    for (TOTable* detail : details) {
        if (detail->Active())
            detail->RefreshDetail();
    }
}

// Moving to another master record re-runs the active details just as opening or closing does.
void TODataSource::RecordChanged() {
    ActiveChanged();
}

// ---------------------------------------------------------------- table

TOTable::TOTable() = default;

TOTable::~TOTable() {
    *m_alive = false;
    if (m_runningToken != 0) {
        // Deleted by the wait hook of its own query: the request ends here, so no link thread delivers into this
        // object any more, and the waiting frame is woken to find the table gone.
        m_decoder.DiscardPartialRow();
        // The command pointer is kept before endRequest so the waiting frame can still be woken.
        TODBCommand* command = m_command;
        endRequest();
        if (command)
            command->WakeIfWaiting();
    }
    // A destructor must not throw, so a failing Close goes to the application's exception handler.
    try {
        Close();
    } catch (...) {
        ApplicationHandleException();
    }
    // Leaves the master's detail list so ActiveChanged never reaches a destroyed table.
    if (m_dataSource) {
        auto& details = m_dataSource->m_details;
        details.erase(std::remove(details.begin(), details.end(), this), details.end());
    }
    // Unregisters from the command's users.
    SetODBCommand(nullptr);
}

// The command's user list is kept in step with m_command, so a removed command can report itself
// through Notification.
void TOTable::SetODBCommand(TODBCommand* command) {
    if (command == m_command)
        return;
    if (m_command)
        m_command->RemoveUser(this);
    m_command = command;
    if (m_command)
        m_command->AddUser(this);
}

// Clearing the pointer is what the query loop in InnerSQLProcess checks after each wait to stop
// using a deleted command.
void TOTable::Notification(TODBCommand* removed) {
    if (removed == m_command)
        m_command = nullptr;
}

// The table is closed even when the text is unchanged. New text rebuilds the parameter list from
// scratch, so earlier values and types are lost.
void TOTable::SetSQL(const std::vector<std::string>& lines) {
    Close();
    if (lines == m_sql)
        return;
    m_sql = lines;
    m_params.Clear();
    for (const std::string& name : ScanSqlParams(SQLText()))
        m_params.Add(name);
}

// Splits on line feeds and drops one trailing carriage return per line. Empty inner lines are
// kept, but text ending in a line feed adds no empty last line. Example: "a\r\nb\n" gives
// {"a","b"}; "" gives {}.
void TOTable::SetSQLText(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (end < text.size() || !line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    SetSQL(lines);
}

// Every line, the last included, ends in CR LF; this text is both scanned for parameters and sent.
std::string TOTable::SQLText() const {
    std::string text;
    for (const std::string& line : m_sql)
        text += line + "\r\n";
    return text;
}

// Walks the chain of masters and refuses a link that would make this table its own master. The
// walk continues only through TOTable masters, since other datasets expose no source.
void TOTable::SetDataSource(TODataSource* source) {
    if (source == m_dataSource)
        return;
    for (TDataSet* ds = source ? source->DataSet() : nullptr; ds;) {
        if (ds == this)
            throw EDatabaseError("Circular datalinks are not allowed");
        auto* table = dynamic_cast<TOTable*>(ds);
        ds = table && table->m_dataSource ? table->m_dataSource->DataSet() : nullptr;
    }
    if (m_dataSource) {
        auto& details = m_dataSource->m_details;
        details.erase(std::remove(details.begin(), details.end(), this), details.end());
    }
    m_dataSource = source;
    if (source)
        source->m_details.push_back(this);
}

// Only unbound parameters take the value of the master field of the same name; a type already set
// is kept.
void TOTable::SetParamsFromMaster() {
    TDataSet* master = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (!master || !master->Active())
        return;
    for (int i = 0; i < m_params.Count(); ++i) {
        TParam& param = m_params.Items(i);
        if (param.Bound)
            continue;
        if (TField* field = master->FindField(param.Name)) {
            if (param.DataType == ftUnknown)
                param.DataType = field->DataType();
            param.Value = field->Value();
        }
    }
}

// Re-runs the query so the detail reflects the master's current record; it does nothing unless
// both are open.
void TOTable::RefreshDetail() {
    TDataSet* master = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (!Active() || !master || !master->Active())
        return;
    Close();
    Open();
}

// PrepareOpen and InternalOpen raise EAbort when the query produced no result set; here that
// leaves the table closed instead of failing.
void TOTable::SetActive(bool value) {
    if (!value) {
        TDataSet::SetActive(false);
        return;
    }
    try {
        TDataSet::SetActive(true);
    } catch (const EAbort&) {
        // No result set: the table stays closed.
    }
}

// The before-exec handler runs first and can open the table, in which case nothing is executed.
void TOTable::ExecSQL() {
    if (OnBeforeExecSQL)
        OnBeforeExecSQL(*this);
    if (Active())
        return;
    // With RepairSQL the statement runs here with the exec command. A result it brings back is
    // opened from the store, and m_prefilled makes the open skip a second query.
    if (RepairSQL) {
        bool loaded;
        try {
            loaded = InnerSQLProcess(query::CmdExecRepair);
        } catch (const EAbort&) {
            return; // the table was deleted while its statement waited: touch nothing
        }
        if (loaded) {
            m_prefilled = true;
            try {
                SetActive(true);
            } catch (...) {
                m_prefilled = false; // an opening that failed before taking the result must not keep it
                ClearMemFieldDefs();
                throw;
            }
            // Cleared again in case the open did not go through InternalOpen, which is what
            // normally consumes the flag.
            m_prefilled = false;
        }
    } else {
        SetActive(true);
    }
}

// Runs the query unless a result is already stored. On failure field definitions are cleared only
// if the table still exists, because a table deleted while waiting must not be touched.
void TOTable::PrepareOpen() {
    if (m_prefilled)
        return;
    const std::shared_ptr<bool> alive = m_alive;
    try {
        if (!InnerSQLProcess(RepairSQL ? query::CmdOpenRepair : query::CmdOpen))
            throw EAbort();
    } catch (...) {
        if (*alive)
            ClearMemFieldDefs();
        throw;
    }
    m_prefilled = true;
}

// The flag is consumed before anything can throw, so a later open queries again.
void TOTable::InternalOpen() {
    const bool prefilled = m_prefilled;
    m_prefilled = false;
    if (!prefilled && !InnerSQLProcess(RepairSQL ? query::CmdOpenRepair : query::CmdOpen))
        throw EAbort();
    TOMemTable::InternalOpen();
    CheckValidFields();
}

// Body: 4-byte SQL length, the SQL, then per parameter a type byte and its value. A null is the
// type code plus 128 with no value. Example: an integer parameter of 5 adds its type byte and then
// 05 00 00 00.
std::string TOTable::BuildRequestBody() {
    const std::string sql = SQLText();
    std::string body;
    body.reserve(sql.size() + 4 + 16 * static_cast<size_t>(m_params.Count()));
    AppendLe(body, static_cast<uint32_t>(sql.size()), 4);
    body += sql;
    for (int i = 0; i < m_params.Count(); ++i) {
        const TParam& p = m_params.Items(i);
        const int type = p.DataType;
        // Unsupported types are refused before anything of the parameter is written.
        switch (type) {
        case ftString:
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftBoolean:
        case ftFloat:
        case ftCurrency:
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftBytes:
        case ftAutoInc:
        case ftBlob:
        case ftMemo:
        case ftGraphic:
        case ftLargeint:
        case ftGuid:
            break;
        default:
            throw EDatabaseError(kProcess + W1251("Неподдерживаемый тип параметра ") + FieldTypeName(type));
        }
        if (p.IsNull()) {
            body.push_back(static_cast<char>(type + 128));
            continue;
        }
        std::string value;
        switch (type) {
        case ftString:
        case ftBlob:
        case ftMemo:
        case ftGraphic:
            putVariable(value, p.Value.AsString());
            break;
        case ftSmallint:
        case ftWord:
            // Two low bytes of the value, least significant first.
            AppendLe(value, static_cast<uint64_t>(p.Value.AsInt64()), 2);
            break;
        case ftBoolean:
            // A boolean is sent as 2 bytes holding 1 or 0.
            AppendLe(value, p.Value.AsBoolean() ? 1 : 0, 2);
            break;
        case ftInteger:
        case ftAutoInc:
            AppendLe(value, static_cast<uint64_t>(p.Value.AsInt64()), 4);
            break;
        case ftLargeint:
            AppendLe(value, static_cast<uint64_t>(p.Value.AsInt64()), 8);
            break;
        case ftFloat:
        case ftCurrency:
            AppendDouble(value, p.Value.AsDouble());
            break;
        case ftDate:
            // Dates go as a 4-byte day number, times as 4-byte milliseconds, date-times as a
            // double of milliseconds.
            AppendLe(value, static_cast<uint32_t>(DateTimeToDayNumber(p.Value.AsDateTime())), 4);
            break;
        case ftTime:
            AppendLe(value, static_cast<uint32_t>(DateTimeToTimeMs(p.Value.AsDateTime())), 4);
            break;
        case ftDateTime:
            AppendDouble(value, DateTimeToMSecs(p.Value.AsDateTime()));
            break;
        // Each array element contributes its low byte; nested arrays and non-array values are
        // refused.
        case ftBytes: {
            if (!p.Value.IsArray())
                throw EDatabaseError(std::string(kProcess) + "Bad Variant type of SQL parametr");
            std::string bytes;
            for (const TVariant& item : p.Value.Items()) {
                if (item.IsArray())
                    throw EDatabaseError(std::string(kProcess) + "Bad dimension VarArray type of SQL parametr");
                bytes.push_back(static_cast<char>(item.AsInt64() & 0xFF));
            }
            putVariable(value, bytes);
            break;
        }
        // Non-empty text must be a braced GUID and goes as 16 bytes in GuidTextToBytes order;
        // empty text sends the zero-filled buffer.
        case ftGuid: {
            const std::string text = p.Value.AsString();
            uint8_t guid[16] = {};
            if (!text.empty() && !GuidTextToBytes(text, guid))
                throw EDatabaseError("'" + text + "' is not a valid GUID value");
            value.assign(reinterpret_cast<const char*>(guid), 16);
            break;
        }
        default:
            break;
        }
        body.push_back(static_cast<char>(type));
        body += value;
    }
    return body;
}

// A link thread delivers here; a null packet marks the link broken. The waiting opener is then
// woken to look at the queue.
void TOTable::AcceptAnswer(std::unique_ptr<TOPacket> packet) {
    queueAnswer(std::move(packet));
    if (m_command)
        m_command->WakeIfWaiting();
}

// The only writer of the queue and the broken flag besides discardAnswers; the opener reads both
// under the same lock.
void TOTable::queueAnswer(std::unique_ptr<TOPacket> packet) {
    std::lock_guard<std::mutex> guard(m_answerLock);
    if (packet)
        m_received.push_back(std::move(packet));
    else
        m_broken = true;
}

// Does nothing once no request runs, so the destructor, Finish and the loop can all call it.
void TOTable::endRequest() {
    if (m_runningToken == 0)
        return;
    if (m_command) {
        // The token goes first, so that nothing of this request is handed over once the table is cleared.
        m_command->EndRequest(m_runningToken);
        m_command->SetTable(nullptr);
    }
    m_runningToken = 0;
}

// Takes the columns packet first, then row packets strictly by sequence 1, 2, ...; a row packet
// that arrives early waits in the queue. When none is due, any other kind of packet (done, error,
// ...) is taken so it can end the query. Example: with expected 1 and a queue of rows #2 and an
// error, the error is returned.
std::unique_ptr<TOPacket> TOTable::takeAnswer(int& expected, bool& broken) {
    std::lock_guard<std::mutex> guard(m_answerLock);
    auto pick = m_received.end();
    for (auto it = m_received.begin(); it != m_received.end(); ++it) {
        const uint32_t cmd = (*it)->Command();
        if ((expected == 0 && cmd == query::CmdColumns) ||
            (expected > 0 && cmd == query::CmdRows && (*it)->Sequence() == expected)) {
            pick = it;
            ++expected;
            break;
        }
    }
    if (pick == m_received.end()) {
        pick = std::find_if(m_received.begin(), m_received.end(),
                            [](const auto& p) { return p->Command() != query::CmdRows; });
    }
    // The broken flag is read under the same lock, so an empty answer with broken set means
    // nothing more will come.
    broken = m_broken;
    if (pick == m_received.end()) {
        // A packet arriving from now on sets the command's wake-up, which the wait that follows sees.
        return nullptr;
    }
    auto packet = std::move(*pick);
    m_received.erase(pick);
    return packet;
}

// Drops packets of an ended request and forgets a broken link before the next one.
void TOTable::discardAnswers() {
    std::lock_guard<std::mutex> guard(m_answerLock);
    m_received.clear();
    m_broken = false;
}

// Columns packet: 4-byte count, then per column a type byte, a 4-byte size, a one-byte name length
// and the name. need checks the remaining bytes before each read, so a short body raises
// EDatabaseError instead of reading past the end.
void TOTable::defineColumns(const TOPacket& packet) {
    const uint8_t* p = packet.Body();
    const uint8_t* end = p + packet.BodySize();
    const std::string malformed = "TOTable.SetActive(" + Name + "): " + W1251("неверный список полей в ответе");
    auto need = [&](size_t n) {
        if (static_cast<size_t>(end - p) < n)
            throw EDatabaseError(malformed);
    };
    need(4);
    const auto count = static_cast<int32_t>(readLe32(p));
    p += 4;
    if (count < 0)
        throw EDatabaseError(malformed);
    // The decoder is emptied first so it holds no partial row or slot offsets into the store being
    // cleared.
    m_decoder.Reset({}, this);
    ClearMemFieldDefs();
    FieldDefs.clear();
    std::vector<TRowColumn> columns;
    for (int32_t i = 0; i < count; ++i) {
        need(6);
        const int type = p[0];
        const auto size = static_cast<int32_t>(readLe32(p + 1));
        const size_t nameLength = p[5];
        p += 6;
        need(nameLength);
        const std::string name(reinterpret_cast<const char*>(p), nameLength);
        p += nameLength;
        // A slot size of 0 marks a type the store cannot hold.
        if (FieldSlotSize(type) == 0)
            throw EDatabaseError("TOTable.SetActive: " + W1251("Неподдерживаемый тип поля ") + FieldTypeName(type));
        FieldDefs.push_back({name, static_cast<TFieldType>(type), size, false});
        AddMemFieldDef(name, type, size, false, 0);
        // With RepairFSL a persistent string field takes the size the server reports.
        if (RepairFSL && type == ftString) {
            for (int f = 0; f < FieldCount(); ++f) {
                if (Fields(f)->FieldName == name) {
                    Fields(f)->SetSize(size);
                    break;
                }
            }
        }
        // Offset 0 is a placeholder set below once the store has laid out the slots. Blob and
        // graphic values get blocks of their own when BytesTakenOut is set.
        columns.push_back({type, 0, RowWireSize(type), BytesTakenOut && (type == ftBlob || type == ftGraphic)});
    }
    // Calculated fields are added after the data columns, so the first definitions stay in column
    // order.
    for (int f = 0; f < FieldCount(); ++f) {
        TField* field = Fields(f);
        if (field->FieldKind == fkCalculated)
            AddMemFieldDef(field->FieldName, field->DataType(), field->Size(), field->Required, 1);
    }
    CalcFieldOffset();
    // Assumes MemFieldDefs()[i] is the i-th data column, which holds because those were added
    // first.
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i].Offset = MemFieldDefs()[i].Offset;
    m_decoder.Reset(std::move(columns), this);
}

// Returns true once the final row packet has stored the result. It returns false when the client
// is inactive, the send fails, the server answers done, the link is lost, the deadline passes or
// the command is deleted. Error answers raise EDatabaseError, and a table deleted while waiting
// raises EAbort.
bool TOTable::InnerSQLProcess(uint32_t command) {
    m_linkLost = false;
    m_timedOut = false;
    if (!m_command || !m_command->OClient() || !m_command->OClient()->Active())
        return false;
    if (m_dataSource)
        SetParamsFromMaster();
    const std::string body = BuildRequestBody();

    // Held through a handle: the hook may delete the command while the query waits.
    const std::shared_ptr<std::recursive_mutex> queryLockHandle = m_command->QueryLockHandle();
    std::lock_guard<std::recursive_mutex> queryLock(*queryLockHandle);
    // A command carries one table's query at a time.
    if (m_command->Table())
        throw EDatabaseError(kProcess + W1251("команда уже выполняет другой запрос"));
    // The token first: from here on no packet of an earlier request reaches this table, so what is cleared next
    // stays clear.
    const uint32_t token = m_command->BeginRequest();
    // Cleared only after the token changes, so no answer of an earlier request can refill the
    // queue.
    discardAnswers();
    ClearMemFieldDefs();
    FieldDefs.clear();
    m_decoder.Reset({}, this);
    m_runningToken = token;
    m_command->SetTable(this);
    const std::shared_ptr<bool> alive = m_alive;
    // Whatever way the query ends: the row being filled goes, the request ends, late answers go. A table deleted
    // while it waited was cleaned up by its destructor.
    struct Finish {
        TOTable& table;
        const std::shared_ptr<bool>& alive;
        // Runs on every return and throw after this point.
        ~Finish() {
            if (!*alive)
                return;
            table.m_decoder.DiscardPartialRow();
            table.endRequest();
            table.discardAnswers();
        }
    } finish{*this, alive};

    // A copy: the hook may delete the table or the command, and with them the member it lives in.
    const TWaitHook hook = WaitHook ? WaitHook : m_command->WaitHook();
    // A command that fails to send leaves no trace but the Finish cleanup.
    if (!m_command->SendRequest(token, command, static_cast<int>(body.size()), body.data()))
        return false; // the client went inactive: as with an inactive client, quietly nothing

    // 0 while the columns packet is awaited; after that, the sequence of the next row packet.
    int expected = 0;
    // The hook also runs between packets that have already arrived: a long answer streams in without a pause, and
    // decoding it would otherwise keep the opener's thread from the hook for the whole answer.
    auto lastHook = std::chrono::steady_clock::now();
    TWaitHook timedHook;
    if (hook) {
        // Running the hook inside the wait also resets the clock, so the loop does not call it
        // again at once.
        timedHook = [&hook, &lastHook] {
            lastHook = std::chrono::steady_clock::now();
            hook();
        };
    }
    bool commandGone = false;
    while (!commandGone) {
        if (hook) {
            const auto now = std::chrono::steady_clock::now();
            // Between already-queued packets the hook still runs at least every
            // WaitHookIntervalMs.
            if (now - lastHook >= std::chrono::milliseconds(TOCommand::WaitHookIntervalMs)) {
                lastHook = now;
                hook();
                if (!*alive)
                    throw EAbort(); // as below: the table is gone
                if (!m_command)
                    break; // as below: the command was deleted
            }
        }
        bool broken = false;
        auto answer = takeAnswer(expected, broken);
        if (!answer) {
            // The link is broken and nothing usable is left in the queue.
            if (broken)
                break;
            const TOCommand::TWaitResult waited = m_command->WaitForAnswer(timedHook);
            if (!*alive)
                throw EAbort(); // the table is gone: nothing of it may be touched on the way out
            if (!m_command)
                break; // the command was deleted: no answer can reach this table any more
            if (waited == TOCommand::TWaitResult::TimedOut) {
                m_timedOut = true;
                m_command->SetTimedOut();
                break;
            }
            continue;
        }
        switch (answer->Command()) {
        case query::CmdColumns:
            defineColumns(*answer);
            break;
        case query::CmdRows: {
            // The count before feeding lets OnRowsStored fire only when records were added or on
            // the final packet.
            const int before = StoredRecordCount();
            m_decoder.Feed(answer->Body(), static_cast<size_t>(answer->BodySize()));
            const bool final = answer->LastFlag() == packet::LastFlagFinal;
            // A row cut short by the end of the stream is stored as far as it was filled.
            if (final)
                m_decoder.FinishPartialRow();
            if (OnRowsStored && (final || StoredRecordCount() != before)) {
                const auto rowsStored = OnRowsStored; // a copy: it may process events that change the member
                rowsStored(*this, final);
                if (!*alive)
                    throw EAbort(); // as after the hook: the table is gone
                if (!m_command) {
                    commandGone = true; // as after the hook: the command was deleted
                    break;
                }
            }
            // The stored result stays; Finish ends the request and drops any late packets.
            if (final)
                return true;
            break;
        }
        case query::CmdDone:
            m_decoder.DiscardPartialRow(); // before the store, which holds its memory
            ClearMemFieldDefs();
            FieldDefs.clear();
            return false;
        case query::CmdError: {
            std::string text;
            // Error text is a 4-byte length and the bytes, clipped to what the body holds; a
            // shorter body gives empty text.
            if (answer->BodySize() >= 4) {
                const auto length = static_cast<size_t>(readLe32(answer->Body()));
                text.assign(reinterpret_cast<const char*>(answer->Body()) + 4,
                            std::min(length, static_cast<size_t>(answer->BodySize() - 4)));
            }
            throw EDatabaseError(text);
        }
        case query::CmdNoConnection:
            throw EDatabaseError(W1251("Ошибка при получении соединения с базой данных"));
        // Packets of other kinds are dropped and the wait goes on.
        default:
            break;
        }
    }
    // The link was lost (or the deadline passed): nothing of this query remains.
    m_linkLost = !m_timedOut;
    m_decoder.DiscardPartialRow();
    ClearMemFieldDefs();
    FieldDefs.clear();
    return false;
}

// Each declared field must match a result column by name, case-insensitively, with a compatible
// type, the same size when a size is set, and the same required flag. The first mismatch closes
// the table and raises EDatabaseError.
void TOTable::CheckValidFields() {
    for (int i = 0; i < FieldCount(); ++i) {
        TField* field = Fields(i);
        const TMemFieldDef* column = nullptr;
        for (const TMemFieldDef& def : MemFieldDefs()) {
            if (SameText1251(def.Name, field->FieldName)) {
                column = &def;
                break;
            }
        }
        std::string error;
        if (!column)
            error = W1251("Задано лишнее поле: ") + field->Name;
        else if (!FieldTypesCompatible(field->DataType(), column->DataType))
            error = W1251("Несовпадение типа у заданного и табличного полей ") + column->Name;
        else if (field->Size() != 0 && field->Size() != column->Size)
            error = W1251("Несовпадение размера у заданного и табличного полей ") + column->Name;
        else if (field->Required != column->Required)
            error = W1251("Несовпадение признака обязательности у заданного и табличного полей ") + column->Name;
        if (!error.empty()) {
            Close();
            throw EDatabaseError("TOTable.CheckValidFields (" + Name + "): " + error);
        }
    }
}
