#pragma once

// TOTable: the result table of a central database query. It sends its SQL text with its parameters through a
// TODBCommand, receives the column list and the row stream (in Sequence order, whatever order the packets arrive
// in), decodes the rows into the in-memory store as they arrive, and opens as an ordinary TOMemTable.
//
// Opening (SetActive(true), Open) runs the query; a query that ends without a result set (answer 135, a lost link,
// an inactive client) leaves the table closed without an exception. Errors of the server (-1, -3), of parameters,
// of unsupported column types and of CheckValidFields raise EDatabaseError and leave the table closed.
// Note: SetActive/Open/Close of TOTable hide those of TDataSet; called through a TDataSet reference, a quiet failure
// surfaces as EAbort.
//
// Threads: the opener's thread builds, sends and decodes; link threads only queue packets (through the command,
// which drops those of other requests) under AnswerLock. The opener blocks until the last answer packet, the loss
// of the link that carried the request, or the command's deadline (TOCommand::AnswerTimeoutMs, counted from the
// last packet of the answer); a wait hook (TOCommand::SetWaitHook or the table's own WaitHook, which wins) is called
// every few tens of milliseconds while it waits.
// Deletion while waiting: the hook may delete the table or its command (a nested event of the owner). The query
// runs before the dataset's state changes, and the waiting frame notices the deletion and leaves without touching
// the deleted object: the opening ends quietly (a deleted command counts as a lost link).

#include "dbclient/UOCommand.h"
#include "dbclient/UOMemTable.h"
#include "dbclient/UORowStream.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Query answer codes.
namespace query {
constexpr uint32_t CmdOpen = 5;
constexpr uint32_t CmdOpenRepair = 29;
constexpr uint32_t CmdExecRepair = 30;
constexpr uint32_t CmdColumns = 133;
constexpr uint32_t CmdRows = 134;
constexpr uint32_t CmdDone = 135;
constexpr uint32_t CmdError = 0xFFFFFFFFu;
constexpr uint32_t CmdNoConnection = 0xFFFFFFFDu;
} // namespace query

// One parameter of a query, named by a :name marker of the SQL text.
class TParam {
public:
    std::string Name;
    TFieldType DataType = ftUnknown;
    TVariant Value;     // unassigned or Null: sent as null
    bool Bound = false; // set by the user; a master dataset fills only unbound parameters

    bool IsNull() const { return Value.IsEmptyOrNull(); }
    void Clear() { Value = TVariant::Null(); }
    // Set the type (when unknown) and the value, and mark the parameter bound.
    void SetAsString(const std::string& v) { assign(ftString, TVariant(v)); }
    void SetAsInteger(int32_t v) { assign(ftInteger, TVariant(static_cast<int>(v))); }
    void SetAsLargeint(int64_t v) { assign(ftLargeint, TVariant(v)); }
    void SetAsFloat(double v) { assign(ftFloat, TVariant(v)); }
    void SetAsBoolean(bool v) { assign(ftBoolean, TVariant(v)); }
    void SetAsDateTime(TDateTime v) { assign(ftDateTime, TVariant::FromDate(v)); }
    void SetValue(TFieldType type, const TVariant& v) {
        DataType = type;
        Value = v;
        Bound = true;
    }

private:
    void assign(TFieldType type, const TVariant& v) {
        if (DataType == ftUnknown)
            DataType = type;
        Value = v;
        Bound = true;
    }
};

class TParams {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    TParam& Items(int index) { return m_items.at(static_cast<size_t>(index)); }
    const TParam& Items(int index) const { return m_items.at(static_cast<size_t>(index)); }
    // Case-insensitive; nullptr when absent. ParamByName raises "Parameter 'X' not found".
    TParam* FindParam(const std::string& name);
    TParam& ParamByName(const std::string& name);
    void Clear() { m_items.clear(); }
    TParam& Add(const std::string& name);

private:
    std::deque<TParam> m_items;
};

// The :name markers of an SQL text in order of appearance. Quoted literals ('...', "...") and "::" are skipped.
std::vector<std::string> ScanSqlParams(const std::string& sql);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" into the in-memory GUID layout (three little-endian numbers, then 8
// bytes); false when the text is no GUID.
bool GuidTextToBytes(const std::string& text, uint8_t out[16]);

class TOTable;

// A master data source for a detail table: the dataset whose fields give the detail's parameter values. The
// owner of the master dataset reports its changes with ActiveChanged and RecordChanged (Attach installs them on
// the dataset's AfterOpen, AfterClose and AfterScroll, chaining the handlers already set).
class TODataSource {
public:
    TODataSource() = default;
    ~TODataSource();
    TODataSource(const TODataSource&) = delete;
    TODataSource& operator=(const TODataSource&) = delete;

    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* dataSet) { m_dataSet = dataSet; }
    // Hooks the dataset's AfterOpen, AfterClose and AfterScroll (keeping the handlers already set) so that the
    // detail tables follow the master. Call once, after the master's own handlers are set.
    void Attach();
    void ActiveChanged();
    void RecordChanged();

private:
    friend class TOTable;
    std::vector<TOTable*> m_details;
    TDataSet* m_dataSet = nullptr;
    // Cleared on destruction; the handlers Attach installed test it.
    std::shared_ptr<TODataSource*> m_alive = std::make_shared<TODataSource*>(this);
};

class TOTable : public TOMemTable, private TRowSink {
public:
    TOTable();
    ~TOTable() override;

    TODBCommand* ODBCommand() const { return m_command; }
    void SetODBCommand(TODBCommand* command);
    // The command component is going away: forget it.
    void Notification(TODBCommand* removed);

    // The query text as lines. Setting it closes the table; the lines are replaced (and Params rebuilt) only when
    // the text differs.
    const std::vector<std::string>& SQL() const { return m_sql; }
    void SetSQL(const std::vector<std::string>& lines);
    void SetSQLText(const std::string& text);
    // The lines joined, each followed by CR LF: the text that is sent.
    std::string SQLText() const;
    TParams& Params() { return m_params; }
    TParam& ParamByName(const std::string& name) { return m_params.ParamByName(name); }

    bool RepairFSL = true;
    bool RepairSQL = false;
    TNotifyEvent OnBeforeExecSQL;
    // Called while a query waits for answers, every few tens of milliseconds; overrides the command's hook.
    TWaitHook WaitHook;
    // Called on the opener's thread while an opening's answer comes in, whenever rows have been added to the store
    // (StoredRecordCount, read with the Stored* operations), and once more with final True when the last row is in,
    // before the table opens. The rows of a query that then fails go with the store (OnStoreReleasing). It may
    // process events as the wait hook does; what it throws ends the opening as an error of the query does.
    std::function<void(TOTable&, bool final)> OnRowsStored;
    // Set by a reader of OnRowsStored that takes the blob and graphic values out of the rows as they come
    // (TakeStoredValue) and frees them soon after: those values then get blocks of their own instead of the store's
    // arena, so the memory freed for the first serves the next ones. A table kept whole keeps them in the arena,
    // which costs less. Read when the column list arrives.
    bool BytesTakenOut = false;

    TODataSource* DataSource() const { return m_dataSource; }
    // Raises "Circular datalinks are not allowed" when the source would close a loop of links.
    void SetDataSource(TODataSource* source);

    // Opens (runs the query) or closes. A query without a result set leaves the table closed, quietly.
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    virtual void ExecSQL();

    // Whether the last query ended because the link was lost (as against no result set or a closed client).
    bool LinkLost() const { return m_linkLost; }
    // Whether the last query ended because its deadline passed without an answer packet.
    bool TimedOut() const { return m_timedOut; }

    // Link thread: queues an answer packet (nullptr marks the link lost) and wakes the opener. The command
    // delivers the packets of the running request itself; this takes whatever it is given.
    void AcceptAnswer(std::unique_ptr<TOPacket> packet);
    // Checks every field against the column descriptions; on the first mismatch closes the table and raises.
    void CheckValidFields();
    // Master/detail: the master's fields into the unbound parameters; reopens when the master moved.
    void SetParamsFromMaster();
    void RefreshDetail();

    // The request body for the current SQL text and parameters (public for its tests).
    std::string BuildRequestBody();

protected:
    void PrepareOpen() override;
    void InternalOpen() override;
    // Runs one query; true when a result set was loaded into the store (the table is not yet open).
    bool InnerSQLProcess(uint32_t command);

private:
    friend class TODataSource;
    friend class TODBCommand;
    // Link thread, under the command's answer lock: queues the packet, or marks the request lost on nullptr.
    void queueAnswer(std::unique_ptr<TOPacket> packet);
    // Ends the running request on the command (drops its late packets, withdraws what was not sent).
    void endRequest();
    uint8_t* NewRecord() override { return AllocStoredRecord(); }
    void AddRecord(uint8_t* record) override { AppendStoredRecord(record); }
    void DropRecord(uint8_t* record) override { DiscardStoredRecord(record); }
    TRecordArena* ValueArena() override { return &StoreArena(); }
    size_t ArenaRecordSize() override { return StoredRecordSize(); }
    void defineColumns(const TOPacket& packet);
    std::unique_ptr<TOPacket> takeAnswer(int& expected, bool& broken);
    void discardAnswers();

    TODBCommand* m_command = nullptr;
    std::vector<std::string> m_sql;
    TParams m_params;
    TODataSource* m_dataSource = nullptr;
    bool m_linkLost = false;
    bool m_timedOut = false;
    uint32_t m_runningToken = 0; // the token of the query under way, 0 when none
    // Cleared by the destructor; the frame of a running query keeps a copy to learn that its wait hook deleted the
    // table.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_prefilled = false; // ExecSQL loaded a result; the next opening takes it as is
    TRowStreamDecoder m_decoder;

    std::mutex m_answerLock; // guards m_received and m_broken
    std::deque<std::unique_ptr<TOPacket>> m_received;
    bool m_broken = false;
};
