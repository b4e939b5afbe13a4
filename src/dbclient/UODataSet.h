#pragma once

// The dataset base of the central database client: states, one active record buffer plus a temporary buffer,
// field objects bound by name, navigation, editing, bookmarks, calculated fields and the Before/After events. A
// concrete dataset (the in-memory table) supplies the record store through the protected Internal* operations;
// the public operations here keep the cursor, the active buffer and the state consistent around them.
//
// Thread: a dataset and its fields belong to the thread that uses them; nothing here locks.
// Ownership: the dataset owns its fields. Persistent fields (AddField, CreateField) live until the dataset is
// destroyed; default fields are made from FieldDefs on opening and destroyed on closing.
// Errors: EDatabaseError with the texts of the operation; EAbort ends an operation silently.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbclient/UOType.h"

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsCalcFields, dsFilter };
enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TFieldKind { fkData, fkCalculated };
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
enum TDataAction { daFail, daAbort, daRetry };
using TRecordBuffer = uint8_t*;
// A bookmark's bytes (BookmarkSize of them); empty is no bookmark.
using TBookmark = std::vector<uint8_t>;

// The application's exception handler: where exceptions end that a dataset operation catches instead of raising
// (filter evaluation). The station installs one that shows the text; without one the text goes to stderr.
// EAbort never reaches it. Set it once at start, before datasets are used.
using TApplicationExceptionHandler = std::function<void(const std::string& message)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler);
// Call from inside a catch block: hands the exception being handled to the handler.
void ApplicationHandleException();

// A byte stream (the blob streams of datasets).
class TStream {
public:
    enum Origin { soBeginning, soCurrent, soEnd };
    virtual ~TStream() = default;
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, Origin origin) = 0;
    virtual int64_t Size() = 0;
    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    std::string ReadAll();
};

struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
};

class TDataSet;

class TField {
public:
    TField(TFieldType type, int size);
    virtual ~TField();
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    std::string Name; // the component name, used in messages
    std::string FieldName;
    TFieldKind FieldKind = fkData;
    bool Required = false;
    std::function<void(TField&)> OnChange;

    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    void SetSize(int size);
    TDataSet* DataSet() const { return m_dataSet; }
    int FieldNo() const { return m_fieldNo; }
    bool Calculated() const { return FieldKind == fkCalculated; }
    bool IsBlob() const { return IsBlobFieldType(m_type); }
    // Bytes that GetData fills and SetData reads.
    virtual int DataSize() const;
    // The column the dataset bound this field to, or -1; only the dataset writes it.
    int BindingIndex = -1;

    // False when the field is null. buffer may be nullptr to ask for nullness only.
    bool GetData(void* buffer) const;
    // nullptr makes the field null.
    void SetData(const void* buffer);

    bool IsNull() const;
    void Clear() { SetData(nullptr); }
    // Null reads as "", 0, false and 0.0. A value that has no such form raises EDatabaseError.
    virtual std::string AsString() const;
    int32_t AsInteger() const;
    double AsFloat() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    void SetAsString(const std::string& value) { SetValue(TVariant(value)); }
    void SetAsInteger(int32_t value) { SetValue(TVariant(static_cast<int>(value))); }
    void SetAsFloat(double value) { SetValue(TVariant(value)); }
    void SetAsDateTime(TDateTime value) { SetValue(TVariant::FromDate(value)); }
    void SetAsBoolean(bool value) { SetValue(TVariant(value)); }
    // The value in its natural variant type; Null when the field is null.
    virtual TVariant Value() const = 0;
    virtual void SetValue(const TVariant& value) = 0;

protected:
    [[noreturn]] void raiseError(const std::string& message) const;
    [[noreturn]] void rangeError(const std::string& value, int64_t min, int64_t max) const;
    std::string displayName() const { return FieldName.empty() ? Name : FieldName; }

private:
    friend class TDataSet;
    TDataSet* m_dataSet = nullptr;
    TFieldType m_type;
    int m_size;
    int m_fieldNo = 0;
    bool m_default = false;
};

class TStringField : public TField {
public:
    explicit TStringField(int size = 20, TFieldType type = ftString) : TField(type, size) {}
    // Characters the field holds.
    virtual int Capacity() const { return Size(); }
    int DataSize() const override { return Capacity() + 1; }
    std::string AsString() const override;
    TVariant Value() const override;
    void SetValue(const TVariant& value) override;
};

// A GUID held as its text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
class TGuidField : public TStringField {
public:
    explicit TGuidField(int size = 38) : TStringField(size, ftGuid) {}
    int Capacity() const override { return 38; }
};

// Smallint, Word, Integer, AutoInc and Largeint.
class TIntegerField : public TField {
public:
    explicit TIntegerField(TFieldType type = ftInteger) : TField(type, 0) {}
    int DataSize() const override;
    TVariant Value() const override;
    void SetValue(const TVariant& value) override;
};
class TSmallintField : public TIntegerField {
public:
    TSmallintField() : TIntegerField(ftSmallint) {}
};
class TWordField : public TIntegerField {
public:
    TWordField() : TIntegerField(ftWord) {}
};
class TAutoIncField : public TIntegerField {
public:
    TAutoIncField() : TIntegerField(ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
public:
    TLargeintField() : TIntegerField(ftLargeint) {}
};

class TBooleanField : public TField {
public:
    TBooleanField() : TField(ftBoolean, 0) {}
    int DataSize() const override { return 2; }
    TVariant Value() const override;
    void SetValue(const TVariant& value) override;
};

// Float and Currency.
class TFloatField : public TField {
public:
    explicit TFloatField(TFieldType type = ftFloat) : TField(type, 0) {}
    int DataSize() const override { return 8; }
    TVariant Value() const override;
    void SetValue(const TVariant& value) override;
};
class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(ftCurrency) {}
};

// Date (day number), Time (milliseconds) and DateTime (milliseconds of day number and time).
class TDateTimeField : public TField {
public:
    explicit TDateTimeField(TFieldType type = ftDateTime) : TField(type, 0) {}
    int DataSize() const override { return DataType() == ftDateTime ? 8 : 4; }
    std::string AsString() const override;
    TVariant Value() const override;
    void SetValue(const TVariant& value) override;
};
class TDateField : public TDateTimeField {
public:
    TDateField() : TDateTimeField(ftDate) {}
};
class TTimeField : public TDateTimeField {
public:
    TTimeField() : TDateTimeField(ftTime) {}
};

// Up to Size bytes with a 2-byte length prefix; its value is the bytes as a string.
class TVarBytesField : public TField {
public:
    explicit TVarBytesField(int size = 16) : TField(ftVarBytes, size) {}
    int DataSize() const override { return Size() + 2; }
    TVariant Value() const override;
    void SetValue(const TVariant& value) override;
};

// Blob, Memo and Graphic: read and written through the dataset's blob streams.
class TBlobField : public TField {
public:
    explicit TBlobField(TFieldType type = ftBlob) : TField(type, 0) {}
    int DataSize() const override { return 0; }
    TVariant Value() const override;
    void SetValue(const TVariant& value) override;
    int64_t BlobSize() const;
};
class TMemoField : public TBlobField {
public:
    TMemoField() : TBlobField(ftMemo) {}
};
class TGraphicField : public TBlobField {
public:
    TGraphicField() : TBlobField(ftGraphic) {}
};

// A field object for a type code; nullptr for a type no field class holds.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, int size);

class TDataSet {
public:
    using TNotifyEvent = std::function<void(TDataSet&)>;
    using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
    using TErrorEvent = std::function<void(TDataSet&, const EDatabaseError&, TDataAction&)>;

    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    std::string Name;
    // Column definitions from which default fields are made when there are no persistent fields.
    std::vector<TFieldDef> FieldDefs;
    bool AutoCalcFields = true;

    // --- fields
    // Adds a persistent field (the dataset must be closed) and returns it.
    TField* AddField(std::unique_ptr<TField> field);
    TField* CreateField(TFieldType type, const std::string& fieldName, int size = 0, TFieldKind kind = fkData,
                        bool required = false);
    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    TField* Fields(int index) const { return m_fields.at(static_cast<size_t>(index)).get(); }
    // Case-insensitive (Latin and Cyrillic letters); nullptr when absent.
    TField* FindField(const std::string& fieldName) const;
    // As FindField, but raises "Field 'X' not found" (prefixed by the dataset's name and ": ").
    TField* FieldByName(const std::string& fieldName) const;
    // Changes whenever fields are added or destroyed; lets callers cache field pointers.
    uint64_t FieldsGeneration() const { return m_fieldsGeneration; }

    // --- state
    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return m_state; }
    bool Modified() const { return m_modified; }
    bool Filtered() const { return m_filtered; }
    virtual void SetFiltered(bool value);
    const std::string& Filter() const { return m_filterText; }
    virtual void SetFilter(const std::string& text);

    // --- navigation
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    bool IsEmpty() const { return !m_hasRecord && m_state != dsInsert; }
    int RecNo();
    void SetRecNo(int value);
    int RecordCount();
    // Re-reads the current record (or its neighbour when it is gone).
    void Resync();
    // Leaves edit mode, lets the store drop what it cached and re-reads the current record.
    void Refresh();

    // --- editing
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Posts a pending edit or insert (cancels it when nothing was changed).
    void CheckBrowseMode();

    // --- bookmarks
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);
    virtual bool BookmarkValid(const TBookmark& bookmark);

    virtual bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

    // Called by fields: copy a field's value out of / into the active record buffer.
    virtual bool GetFieldData(TField* field, void* buffer) = 0;
    virtual void SetFieldData(TField* field, const void* buffer) = 0;
    // Raises unless the field may be written in the current state.
    void CheckFieldWritable(const TField* field) const;

    // --- events
    TNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit, AfterEdit,
        BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll, AfterScroll,
        OnCalcFields, OnNewRecord;
    TFilterRecordEvent OnFilterRecord;
    TErrorEvent OnPostError, OnEditError, OnDeleteError;

protected:
    // --- the record store's contract
    // Runs when an opening starts, after BeforeOpen and before anything of the dataset changes; a throw here
    // (EAbort for a quiet failure) leaves the dataset closed with nothing to undo. A derived class does here the work
    // that may delete the dataset (a query that processes events while it waits): after it, TDataSet touches no
    // member when it throws.
    virtual void PrepareOpen() {}
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void InternalPost() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    virtual void ClearCalcFields(TRecordBuffer) {}
    virtual int GetRecordCount() = 0;
    virtual int GetRecNo() = 0;
    virtual void DoSetRecNo(int value) = 0;
    // Releases what the buffers hold; the active buffer then holds no record.
    virtual void ClearBuffers();
    // The buffer field access works on: the temporary buffer while filtering, the calculation buffer while
    // calculating, the active buffer otherwise (nullptr when there is no record).
    virtual TRecordBuffer ActiveRecordBuffer() const;
    // After a field's value changed in a buffer.
    virtual void FieldChanged(TField* field);

    void CreateDefaultFields();
    void DestroyDefaultFields();
    // Rebuilds FieldDefs from the data fields.
    void InitFieldDefsFromFields();
    void BindFields(bool binding);
    bool HasCalcFields() const;
    // Computes the calculated fields of buffer (OnCalcFields in the calculation state).
    void GetCalcFields(TRecordBuffer buffer);
    TDataSetState SetTempState(TDataSetState state);
    void RestoreState(TDataSetState state) { m_state = state; }
    // Moves the store's cursor to the active buffer's record.
    void UpdateCursorPos();
    void DataSetChanged() {}

    TRecordBuffer ActiveBuffer() const { return m_activeBuffer; }
    TRecordBuffer TempBuffer() const { return m_tempBuffer; }
    TRecordBuffer CalcBuffer() const { return m_calcBuffer; }
    bool HasRecord() const { return m_hasRecord; }
    void SetBookmarkSize(int size) { m_bookmarkSize = size; }
    void SetFilterText(const std::string& text) { m_filterText = text; }
    void SetFilteredFlag(bool value) { m_filtered = value; }

private:
    void openCursor();
    void closeCursor();
    bool getNextRecord();
    bool getPriorRecord();
    void checkActive() const;
    void checkInactive() const;
    void beginInsertAppend();
    void endInsertAppend();
    void initRecord(TRecordBuffer buffer);
    void checkRequiredFields();
    void checkOperation(void (TDataSet::*operation)(), const TErrorEvent& onError);
    [[noreturn]] void raiseError(const std::string& message) const;
    static void fire(const TNotifyEvent& event, TDataSet& self) {
        if (event)
            event(self);
    }

    std::vector<std::unique_ptr<TField>> m_fields;
    uint64_t m_fieldsGeneration = 0;
    // HasCalcFields, cached per fields generation (a field's kind is set before it is added).
    mutable uint64_t m_calcFieldsGeneration = ~uint64_t{0};
    mutable bool m_hasCalcFields = false;
    TDataSetState m_state = dsInactive;
    TRecordBuffer m_activeBuffer = nullptr;
    TRecordBuffer m_tempBuffer = nullptr;
    TRecordBuffer m_calcBuffer = nullptr;
    bool m_hasRecord = false;
    bool m_bof = true;
    bool m_eof = true;
    bool m_modified = false;
    bool m_filtered = false;
    std::string m_filterText;
    int m_bookmarkSize = 0;
};
