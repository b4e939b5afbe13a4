/*
 * Implements the field and dataset base classes. Each field reads and writes its raw bytes through
 * its dataset's GetFieldData and SetFieldData and converts them to and from TVariant by field
 * type. TDataSet keeps the state (inactive, browse, edit, insert, calc fields, filter), the cursor
 * flags m_bof and m_eof, and the record buffers. It fires Before/After events in a fixed order
 * around each operation and leaves storage to Internal* methods and GetRecord. A process-wide
 * exception handler and a whole-stream read helper sit alongside.
 */
#include "dbclient/UODataSet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dbclient/UTextConversion.h"

namespace {

// Built on first call, as is the handler slot below.
std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}

TApplicationExceptionHandler& handlerSlot() {
    static TApplicationExceptionHandler handler;
    return handler;
}

// A field of a type the library cannot store: it exists so that the dataset can name the type when it refuses it.
class TUnsupportedField : public TField {
public:
    // DataSize 0 gives this field no record bytes. Value and SetValue always throw, naming the
    // type.
    TUnsupportedField(TFieldType type, int size) : TField(type, size) {}
    int DataSize() const override { return 0; }
    TVariant Value() const override { raiseError("Unsupported field type " + FieldTypeName(DataType())); }
    void SetValue(const TVariant&) override { raiseError("Unsupported field type " + FieldTypeName(DataType())); }
};

// memcpy reads from any alignment, in host byte order.
template <typename T> T readNative(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// A variant conversion error becomes an EDatabaseError carrying the field name, e.g. "... (field
// 'PRICE')".
template <typename F> auto converting(const TField& field, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const EVariantError& e) {
        throw EDatabaseError(std::string(e.what()) + " (field '" + field.FieldName + "')");
    }
}

} // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    handlerSlot() = std::move(handler);
}

void ApplicationHandleException() {
    std::string message;
    try {
        // Must run inside a catch block, since the bare throw rethrows the exception being
        // handled. EAbort ends silently.
        throw;
    } catch (const EAbort&) {
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown exception";
    }
    // The handler is copied under the mutex and called outside it, so it may install another
    // handler without deadlock. Without one the message goes to stderr.
    TApplicationExceptionHandler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        handler = handlerSlot();
    }
    if (handler)
        handler(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

std::string TStream::ReadAll() {
    // Reads from the current position to the end. A position past the end gives an empty result,
    // and a short read is trimmed. For example, size 100 at position 40 asks for 60 bytes.
    const int64_t left = Size() - Position();
    std::string bytes(static_cast<size_t>(std::max<int64_t>(left, 0)), '\0');
    const int64_t got = bytes.empty() ? 0 : Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    bytes.resize(static_cast<size_t>(got));
    return bytes;
}

// ---------------------------------------------------------------- fields

TField::TField(TFieldType type, int size) : m_type(type), m_size(size) {}

TField::~TField() = default;

void TField::SetSize(int size) {
    // The size is fixed while the dataset is open.
    if (m_dataSet && m_dataSet->Active())
        raiseError("Cannot perform this operation on an open dataset");
    m_size = size;
}

int TField::DataSize() const {
    return 0;
}

// The dataset name, when set, prefixes the message, as in "Orders: ...".
void TField::raiseError(const std::string& message) const {
    if (m_dataSet && !m_dataSet->Name.empty())
        throw EDatabaseError(m_dataSet->Name + ": " + message);
    throw EDatabaseError(message);
}

void TField::rangeError(const std::string& value, int64_t min, int64_t max) const {
    raiseError("'" + value + "' is not a valid value for field '" + displayName() + "'. The allowed range is " +
               std::to_string(min) + " to " + std::to_string(max));
}

bool TField::GetData(void* buffer) const {
    if (!m_dataSet)
        throw EDatabaseError("Field '" + displayName() + "' has no dataset");
    // A null buffer asks for nothing but the null state, which IsNull relies on: false means null.
    return m_dataSet->GetFieldData(const_cast<TField*>(this), buffer);
}

void TField::SetData(const void* buffer) {
    if (!m_dataSet)
        throw EDatabaseError("Field '" + displayName() + "' has no dataset");
    // Throws unless the dataset is in edit, insert, calc fields or filter state.
    m_dataSet->CheckFieldWritable(this);
    m_dataSet->SetFieldData(this, buffer);
}

bool TField::IsNull() const {
    return !GetData(nullptr);
}

std::string TField::AsString() const {
    return converting(*this, [&] { return Value().AsString(); });
}

int32_t TField::AsInteger() const {
    const TVariant v = Value();
    // Null reads as 0. A value outside 32 bits, such as 3000000000, raises a range error instead
    // of being cut.
    if (v.IsNull())
        return 0;
    const int64_t i = converting(*this, [&] { return v.AsInt64(); });
    if (i < INT32_MIN || i > INT32_MAX)
        rangeError(std::to_string(i), INT32_MIN, INT32_MAX);
    return static_cast<int32_t>(i);
}

double TField::AsFloat() const {
    const TVariant v = Value();
    // Null reads as 0.0 here, as 0 for dates and as false for booleans.
    return v.IsNull() ? 0.0 : converting(*this, [&] { return v.AsDouble(); });
}

TDateTime TField::AsDateTime() const {
    const TVariant v = Value();
    return v.IsNull() ? 0.0 : converting(*this, [&] { return v.AsDateTime(); });
}

bool TField::AsBoolean() const {
    const TVariant v = Value();
    return v.IsNull() ? false : converting(*this, [&] { return v.AsBoolean(); });
}

std::string TStringField::AsString() const {
    const size_t size = static_cast<size_t>(DataSize());
    char small[256];
    std::vector<char> large;
    char* buffer = small;
    // Values up to 256 bytes use the stack buffer. The text stops at the first zero byte, or at
    // DataSize when there is none.
    if (size > sizeof small) {
        large.resize(size);
        buffer = large.data();
    }
    if (!GetData(buffer))
        return std::string();
    return std::string(buffer, strnlen(buffer, size));
}

TVariant TStringField::Value() const {
    if (IsNull())
        return TVariant::Null();
    return TVariant(AsString());
}

void TStringField::SetValue(const TVariant& value) {
    if (value.IsEmptyOrNull()) {
        SetData(nullptr);
        return;
    }
    const std::string text = converting(*this, [&] { return value.AsString(); });
    // The buffer is zero-filled and at most Capacity bytes of text are copied, so longer text is
    // cut and the rest stays zero.
    std::vector<char> buffer(static_cast<size_t>(DataSize()), '\0');
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), static_cast<size_t>(Capacity())));
    SetData(buffer.data());
}

int TIntegerField::DataSize() const {
    // Smallint and Word take 2 bytes, Largeint 8, and every other integer type, such as Integer or
    // AutoInc, 4.
    switch (DataType()) {
    case ftSmallint:
    case ftWord:
        return 2;
    case ftLargeint:
        return 8;
    default:
        return 4;
    }
}

TVariant TIntegerField::Value() const {
    // Eight bytes hold the widest integer type.
    uint8_t buffer[8] = {};
    if (!GetData(buffer))
        return TVariant::Null();
    switch (DataType()) {
    case ftSmallint:
        return TVariant::FromSmallint(readNative<int16_t>(buffer));
    case ftWord:
        return TVariant::FromWord(readNative<uint16_t>(buffer));
    case ftLargeint:
        return TVariant(readNative<int64_t>(buffer));
    default:
        return TVariant(static_cast<int>(readNative<int32_t>(buffer)));
    }
}

void TIntegerField::SetValue(const TVariant& value) {
    if (value.IsEmptyOrNull()) {
        SetData(nullptr);
        return;
    }
    // Conversion goes through int64 and is then range-checked per type. For example, 70000 or -1
    // into an ftWord field fails against the range 0 to 65535.
    const int64_t v = converting(*this, [&] { return value.AsInt64(); });
    uint8_t buffer[8] = {};
    switch (DataType()) {
    case ftSmallint: {
        if (v < INT16_MIN || v > INT16_MAX)
            rangeError(std::to_string(v), INT16_MIN, INT16_MAX);
        const auto n = static_cast<int16_t>(v);
        std::memcpy(buffer, &n, sizeof n);
        break;
    }
    case ftWord: {
        if (v < 0 || v > UINT16_MAX)
            rangeError(std::to_string(v), 0, UINT16_MAX);
        const auto n = static_cast<uint16_t>(v);
        std::memcpy(buffer, &n, sizeof n);
        break;
    }
    case ftLargeint:
        // Largeint needs no check, since every int64 fits.
        std::memcpy(buffer, &v, sizeof v);
        break;
    default: {
        if (v < INT32_MIN || v > INT32_MAX)
            rangeError(std::to_string(v), INT32_MIN, INT32_MAX);
        const auto n = static_cast<int32_t>(v);
        std::memcpy(buffer, &n, sizeof n);
        break;
    }
    }
    SetData(buffer);
}

TVariant TBooleanField::Value() const {
    uint8_t buffer[2] = {};
    if (!GetData(buffer))
        return TVariant::Null();
    // Stored as a 2-byte value: any non-zero reads as true, and writing stores 1 or 0.
    return TVariant(readNative<uint16_t>(buffer) != 0);
}

void TBooleanField::SetValue(const TVariant& value) {
    if (value.IsEmptyOrNull()) {
        SetData(nullptr);
        return;
    }
    const uint16_t n = converting(*this, [&] { return value.AsBoolean(); }) ? 1 : 0;
    SetData(&n);
}

TVariant TFloatField::Value() const {
    uint8_t buffer[8] = {};
    if (!GetData(buffer))
        return TVariant::Null();
    const double d = readNative<double>(buffer);
    // Float and Currency share one 8-byte double; only the variant kind differs.
    return DataType() == ftCurrency ? TVariant::FromCurrency(d) : TVariant(d);
}

void TFloatField::SetValue(const TVariant& value) {
    if (value.IsEmptyOrNull()) {
        SetData(nullptr);
        return;
    }
    const double d = converting(*this, [&] { return value.AsDouble(); });
    SetData(&d);
}

std::string TDateTimeField::AsString() const {
    const TVariant v = Value();
    if (v.IsNull())
        return std::string();
    const auto settings = CurrentLocaleSettings();
    // Date uses the short date format, Time the long time format, and DateTime the full
    // conversion, all from the current locale settings.
    switch (DataType()) {
    case ftDate:
        return FormatDateTimeText(settings->ShortDateFormat, v.AsDateTime(), *settings);
    case ftTime:
        return FormatDateTimeText(settings->LongTimeFormat, v.AsDateTime(), *settings);
    default:
        return DateTimeToText(v.AsDateTime(), *settings);
    }
}

TVariant TDateTimeField::Value() const {
    uint8_t buffer[8] = {};
    if (!GetData(buffer))
        return TVariant::Null();
    // Date and Time are stored as 32-bit integers and DateTime as a double, each converted by its
    // own function.
    switch (DataType()) {
    case ftDate:
        return TVariant::FromDate(DayNumberToDateTime(readNative<int32_t>(buffer)));
    case ftTime:
        return TVariant::FromDate(TimeMsToDateTime(readNative<int32_t>(buffer)));
    default:
        return TVariant::FromDate(MSecsToDateTime(readNative<double>(buffer)));
    }
}

void TDateTimeField::SetValue(const TVariant& value) {
    if (value.IsEmptyOrNull()) {
        SetData(nullptr);
        return;
    }
    const TDateTime d = converting(*this, [&] { return value.AsDateTime(); });
    uint8_t buffer[8] = {};
    switch (DataType()) {
    case ftDate: {
        const int32_t day = DateTimeToDayNumber(d);
        std::memcpy(buffer, &day, sizeof day);
        break;
    }
    case ftTime: {
        const int32_t ms = DateTimeToTimeMs(d);
        std::memcpy(buffer, &ms, sizeof ms);
        break;
    }
    default: {
        const double ms = DateTimeToMSecs(d);
        std::memcpy(buffer, &ms, sizeof ms);
        break;
    }
    }
    SetData(buffer);
}

TVariant TVarBytesField::Value() const {
    std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()), 0);
    if (!GetData(buffer.data()))
        return TVariant::Null();
    // The layout is a 2-byte length, then the bytes. The length is clamped to Size().
    const size_t length = std::min<size_t>(readNative<uint16_t>(buffer.data()), static_cast<size_t>(Size()));
    return TVariant(std::string(reinterpret_cast<const char*>(buffer.data()) + 2, length));
}

void TVarBytesField::SetValue(const TVariant& value) {
    if (value.IsEmptyOrNull()) {
        SetData(nullptr);
        return;
    }
    const std::string bytes = converting(*this, [&] { return value.AsString(); });
    std::vector<uint8_t> buffer(static_cast<size_t>(DataSize()), 0);
    // With Size 10, a 15-byte value stores length 10 and its first 10 bytes.
    const auto length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), static_cast<size_t>(Size())));
    std::memcpy(buffer.data(), &length, sizeof length);
    std::memcpy(buffer.data() + 2, bytes.data(), length);
    SetData(buffer.data());
}

TVariant TBlobField::Value() const {
    if (IsNull())
        return TVariant::Null();
    // The bytes come through the dataset's read stream, and the base dataset throws there.
    auto stream = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return TVariant(stream->ReadAll());
}

void TBlobField::SetValue(const TVariant& value) {
    if (!DataSet())
        throw EDatabaseError("Field '" + displayName() + "' has no dataset");
    DataSet()->CheckFieldWritable(this);
    // A null or empty value still opens the write stream but writes no bytes.
    const std::string bytes = value.IsEmptyOrNull() ? std::string() : value.AsString();
    auto stream = DataSet()->CreateBlobStream(this, bmWrite);
    if (!bytes.empty())
        stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

int64_t TBlobField::BlobSize() const {
    // A null blob reports 0 without opening a stream.
    if (IsNull())
        return 0;
    return DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead)->Size();
}

std::unique_ptr<TField> CreateFieldForType(TFieldType type, int size) {
    switch (type) {
    case ftString:
        return std::make_unique<TStringField>(size);
    case ftGuid:
        return std::make_unique<TGuidField>(size);
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return std::make_unique<TIntegerField>(type);
    case ftBoolean:
        return std::make_unique<TBooleanField>();
    case ftFloat:
    case ftCurrency:
        return std::make_unique<TFloatField>(type);
    case ftDate:
    case ftTime:
    case ftDateTime:
        return std::make_unique<TDateTimeField>(type);
    case ftVarBytes:
        return std::make_unique<TVarBytesField>(size);
    case ftBlob:
    case ftMemo:
    case ftGraphic:
        return std::make_unique<TBlobField>(type);
    // Unknown types still get a field, so the dataset can name the type when it is used.
    default:
        return std::make_unique<TUnsupportedField>(type, size);
    }
}

// ---------------------------------------------------------------- dataset

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() = default;

void TDataSet::raiseError(const std::string& message) const {
    throw EDatabaseError(Name.empty() ? message : Name + ": " + message);
}

void TDataSet::checkActive() const {
    if (!Active())
        raiseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::checkInactive() const {
    if (Active())
        raiseError("Cannot perform this operation on an open dataset");
}

TField* TDataSet::AddField(std::unique_ptr<TField> field) {
    // Only while closed. A field without a Name gets the dataset Name plus FieldName, e.g.
    // "Orders" and "ID" give "OrdersID". The generation bump invalidates the calc-field cache.
    checkInactive();
    field->m_dataSet = this;
    if (field->Name.empty())
        field->Name = Name + field->FieldName;
    m_fields.push_back(std::move(field));
    ++m_fieldsGeneration;
    return m_fields.back().get();
}

TField* TDataSet::CreateField(TFieldType type, const std::string& fieldName, int size, TFieldKind kind, bool required) {
    auto field = CreateFieldForType(type, size);
    field->FieldName = fieldName;
    field->FieldKind = kind;
    field->Required = required;
    return AddField(std::move(field));
}

TField* TDataSet::FindField(const std::string& fieldName) const {
    for (const auto& field : m_fields) {
        // Compared with SameText1251; the first match wins.
        if (SameText1251(field->FieldName, fieldName))
            return field.get();
    }
    return nullptr;
}

TField* TDataSet::FieldByName(const std::string& fieldName) const {
    TField* field = FindField(fieldName);
    if (!field)
        raiseError("Field '" + fieldName + "' not found");
    return field;
}

void TDataSet::CreateDefaultFields() {
    for (const TFieldDef& def : FieldDefs) {
        auto field = CreateFieldForType(def.DataType, def.Size);
        field->FieldName = def.Name;
        field->Required = def.Required;
        // The m_default mark lets DestroyDefaultFields remove exactly these fields, leaving fields
        // added by AddField.
        field->m_default = true;
        field->m_dataSet = this;
        field->Name = Name + def.Name;
        m_fields.push_back(std::move(field));
    }
    ++m_fieldsGeneration;
}

void TDataSet::DestroyDefaultFields() {
    // remove_if keeps the order of the remaining fields. The generation changes only if something
    // was removed.
    const auto end = std::remove_if(m_fields.begin(), m_fields.end(), [](const auto& f) { return f->m_default; });
    if (end != m_fields.end()) {
        m_fields.erase(end, m_fields.end());
        ++m_fieldsGeneration;
    }
}

void TDataSet::InitFieldDefsFromFields() {
    FieldDefs.clear();
    for (const auto& field : m_fields) {
        // Only fkData fields become definitions; fields of other kinds are skipped.
        if (field->FieldKind == fkData)
            FieldDefs.push_back({field->FieldName, field->DataType(), field->Size(), field->Required});
    }
}

void TDataSet::BindFields(bool binding) {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        // Field numbers follow list order starting at 1 when binding, and are 0 when unbinding.
        // BindingIndex resets to -1 either way.
        m_fields[i]->m_fieldNo = binding ? static_cast<int>(i) + 1 : 0;
        m_fields[i]->BindingIndex = -1;
    }
}

bool TDataSet::HasCalcFields() const {
    // Cached: the scan reruns only after the field list has changed.
    if (m_calcFieldsGeneration != m_fieldsGeneration) {
        m_hasCalcFields = std::any_of(m_fields.begin(), m_fields.end(), [](const auto& f) { return f->Calculated(); });
        m_calcFieldsGeneration = m_fieldsGeneration;
    }
    return m_hasCalcFields;
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
    const TDataSetState old = m_state;
    m_state = state;
    return old;
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
    if (!HasCalcFields())
        return;
    // The temporary dsCalcFields state and m_calcBuffer let calculated fields be written into
    // buffer. Both are restored on success and on exception.
    const TDataSetState old = SetTempState(dsCalcFields);
    TRecordBuffer oldCalc = m_calcBuffer;
    m_calcBuffer = buffer;
    try {
        ClearCalcFields(buffer);
        if (OnCalcFields)
            OnCalcFields(*this);
    } catch (...) {
        m_calcBuffer = oldCalc;
        RestoreState(old);
        throw;
    }
    m_calcBuffer = oldCalc;
    RestoreState(old);
}

TRecordBuffer TDataSet::ActiveRecordBuffer() const {
    // The buffer that field data is read from in each state. Browse without a current record gives
    // nullptr.
    switch (m_state) {
    case dsBrowse:
        return m_hasRecord ? m_activeBuffer : nullptr;
    case dsEdit:
    case dsInsert:
        return m_activeBuffer;
    case dsCalcFields:
        return m_calcBuffer;
    case dsFilter:
        return m_tempBuffer;
    default:
        return nullptr;
    }
}

void TDataSet::CheckFieldWritable(const TField* field) const {
    switch (m_state) {
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsFilter:
        (void)field;
        return;
    default:
        raiseError("Dataset not in edit or insert mode");
    }
}

void TDataSet::FieldChanged(TField* field) {
    // Only edit and insert mark the record modified and, with AutoCalcFields, recompute calculated
    // fields after a data-field change. OnChange fires in every state.
    if (m_state == dsEdit || m_state == dsInsert) {
        m_modified = true;
        if (field->FieldKind == fkData && AutoCalcFields)
            GetCalcFields(m_activeBuffer);
    }
    if (field->OnChange)
        field->OnChange(*field);
}

void TDataSet::ClearBuffers() {
    m_hasRecord = false;
}

// Puts the storage cursor back on the active record, or on the insert position, so a relative
// GetRecord starts from it.
void TDataSet::UpdateCursorPos() {
    if (m_hasRecord || m_state == dsInsert)
        InternalSetToRecord(m_activeBuffer);
}

void TDataSet::openCursor() {
    try {
        InternalOpen();
        m_activeBuffer = AllocRecordBuffer();
        m_tempBuffer = AllocRecordBuffer();
    } catch (...) {
        // A failure at any step frees whatever buffers were allocated and calls InternalClose.
        closeCursor();
        throw;
    }
}

void TDataSet::closeCursor() {
    if (m_activeBuffer || m_tempBuffer)
        ClearBuffers();
    if (m_activeBuffer)
        FreeRecordBuffer(m_activeBuffer);
    if (m_tempBuffer)
        FreeRecordBuffer(m_tempBuffer);
    // Works whether or not openCursor completed.
    m_activeBuffer = m_tempBuffer = m_calcBuffer = nullptr;
    m_hasRecord = false;
    m_bof = m_eof = true;
    m_modified = false;
    InternalClose();
}

void TDataSet::SetActive(bool value) {
    if (value == Active())
        return;
    if (value) {
        // The order is BeforeOpen, PrepareOpen, opening the cursor, the first fetch, then
        // AfterOpen. AfterScroll follows only for a non-empty result. A failed fetch returns the
        // dataset to inactive.
        fire(BeforeOpen, *this);
        PrepareOpen();
        openCursor();
        m_state = dsBrowse;
        try {
            InternalFirst();
            const bool got = getNextRecord();
            m_bof = true;
            m_eof = !got;
        } catch (...) {
            m_state = dsInactive;
            closeCursor();
            throw;
        }
        fire(AfterOpen, *this);
        if (!IsEmpty())
            fire(AfterScroll, *this);
    } else {
        fire(BeforeClose, *this);
        m_state = dsInactive;
        closeCursor();
        fire(AfterClose, *this);
    }
}

void TDataSet::SetFiltered(bool value) {
    m_filtered = value;
}

void TDataSet::SetFilter(const std::string& text) {
    m_filterText = text;
}

bool TDataSet::getNextRecord() {
    UpdateCursorPos();
    // At either end GetRecord fails and m_hasRecord keeps its old value.
    if (GetRecord(m_activeBuffer, gmNext, true) != grOK)
        return false;
    m_hasRecord = true;
    return true;
}

bool TDataSet::getPriorRecord() {
    UpdateCursorPos();
    if (GetRecord(m_activeBuffer, gmPrior, true) != grOK)
        return false;
    m_hasRecord = true;
    return true;
}

void TDataSet::First() {
    checkActive();
    CheckBrowseMode();
    fire(BeforeScroll, *this);
    ClearBuffers();
    InternalFirst();
    const bool got = getNextRecord();
    // After First, bof is always set, and eof only when there is no record.
    m_bof = true;
    m_eof = !got;
    fire(AfterScroll, *this);
}

void TDataSet::Last() {
    checkActive();
    CheckBrowseMode();
    fire(BeforeScroll, *this);
    ClearBuffers();
    InternalLast();
    const bool got = getPriorRecord();
    m_eof = true;
    m_bof = !got;
    fire(AfterScroll, *this);
}

void TDataSet::Next() {
    checkActive();
    CheckBrowseMode();
    // At eof nothing happens and no event fires. A failed step keeps the current record and sets
    // eof.
    if (m_eof)
        return;
    fire(BeforeScroll, *this);
    if (getNextRecord())
        m_bof = false;
    else
        m_eof = true;
    fire(AfterScroll, *this);
}

void TDataSet::Prior() {
    checkActive();
    CheckBrowseMode();
    if (m_bof)
        return;
    fire(BeforeScroll, *this);
    if (getPriorRecord())
        m_eof = false;
    else
        m_bof = true;
    fire(AfterScroll, *this);
}

int TDataSet::RecNo() {
    checkActive();
    UpdateCursorPos();
    return GetRecNo();
}

void TDataSet::SetRecNo(int value) {
    checkActive();
    CheckBrowseMode();
    fire(BeforeScroll, *this);
    UpdateCursorPos();
    DoSetRecNo(value);
    Resync();
    fire(AfterScroll, *this);
}

int TDataSet::RecordCount() {
    checkActive();
    return GetRecordCount();
}

void TDataSet::Resync() {
    // Tries the current record, then the next, then the prior. After a delete the cursor lands on
    // the following record, or on the previous one at the end. When there is none, the dataset is
    // empty and both flags are set.
    if (GetRecord(m_activeBuffer, gmCurrent, false) != grOK && GetRecord(m_activeBuffer, gmNext, false) != grOK &&
        GetRecord(m_activeBuffer, gmPrior, false) != grOK) {
        ClearBuffers();
        m_bof = m_eof = true;
        return;
    }
    m_hasRecord = true;
    m_bof = m_eof = false;
}

void TDataSet::Refresh() {
    checkActive();
    CheckBrowseMode();
    UpdateCursorPos();
    InternalRefresh();
    Resync();
}

void TDataSet::checkOperation(void (TDataSet::*operation)(), const TErrorEvent& onError) {
    // Rethrows on daFail, which is also the default when there is no handler, and throws EAbort on
    // daAbort. Any other action from the handler runs the operation again, repositioning the
    // cursor first.
    for (;;) {
        try {
            UpdateCursorPos();
            (this->*operation)();
            return;
        } catch (const EDatabaseError& e) {
            TDataAction action = daFail;
            if (onError)
                onError(*this, e, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw EAbort();
        }
    }
}

void TDataSet::checkRequiredFields() {
    for (const auto& field : m_fields) {
        // Only required data fields are checked. Because Post runs this through checkOperation,
        // OnPostError can intervene.
        if (field->Required && field->FieldKind == fkData && field->IsNull())
            raiseError("Field '" + field->FieldName + "' must have a value");
    }
}

// A new record gets storage defaults and cleared calculated fields, and is flagged as inserted.
void TDataSet::initRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::beginInsertAppend() {
    checkActive();
    CheckBrowseMode();
    fire(BeforeInsert, *this);
    fire(BeforeScroll, *this);
}

void TDataSet::endInsertAppend() {
    m_state = dsInsert;
    m_bof = m_eof = false;
    try {
        // If OnNewRecord throws, the dataset goes back to browse on a stored record and rethrows.
        if (OnNewRecord)
            OnNewRecord(*this);
    } catch (...) {
        UpdateCursorPos();
        m_state = dsBrowse;
        Resync();
        throw;
    }
    // Values set in OnNewRecord do not count as changes, so CheckBrowseMode cancels an untouched
    // insert.
    m_modified = false;
    fire(AfterInsert, *this);
    fire(AfterScroll, *this);
}

void TDataSet::Insert() {
    beginInsertAppend();
    // The current record's bookmark tells the storage where the new record goes. With no current
    // record it is placed at BOF.
    const TBookmark current = GetBookmark();
    UpdateCursorPos();
    initRecord(m_activeBuffer);
    if (current.empty()) {
        SetBookmarkFlag(m_activeBuffer, bfBOF);
    } else {
        SetBookmarkData(m_activeBuffer, current.data());
    }
    // The active buffer now holds the unsaved record, not a stored one.
    m_hasRecord = false;
    InternalInsert();
    endInsertAppend();
}

void TDataSet::Append() {
    beginInsertAppend();
    ClearBuffers();
    initRecord(m_activeBuffer);
    // Append always places the new record at the end.
    SetBookmarkFlag(m_activeBuffer, bfEOF);
    InternalLast();
    InternalInsert();
    endInsertAppend();
}

void TDataSet::Edit() {
    checkActive();
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    // Edit on an empty dataset becomes an Insert.
    if (!m_hasRecord) {
        Insert();
        return;
    }
    fire(BeforeEdit, *this);
    checkOperation(&TDataSet::InternalEdit, OnEditError);
    GetCalcFields(m_activeBuffer);
    m_state = dsEdit;
    m_modified = false;
    fire(AfterEdit, *this);
}

void TDataSet::Post() {
    checkActive();
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    fire(BeforePost, *this);
    // The required-field check and the storage write each go through OnPostError. A failure leaves
    // the dataset in edit or insert.
    checkOperation(&TDataSet::checkRequiredFields, OnPostError);
    checkOperation(&TDataSet::InternalPost, OnPostError);
    m_state = dsBrowse;
    m_modified = false;
    Resync();
    fire(AfterPost, *this);
}

void TDataSet::Cancel() {
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    fire(BeforeCancel, *this);
    UpdateCursorPos();
    // An inserted record was never stored, so only edit needs InternalCancel. Resync then returns
    // to a stored record.
    if (m_state == dsEdit)
        InternalCancel();
    m_state = dsBrowse;
    m_modified = false;
    Resync();
    fire(AfterCancel, *this);
}

void TDataSet::Delete() {
    checkActive();
    if (m_state == dsInsert) {
        // Deleting an unsaved insert discards it.
        Cancel();
        return;
    }
    if (!m_hasRecord)
        raiseError("Cannot perform this operation on an empty dataset");
    fire(BeforeDelete, *this);
    fire(BeforeScroll, *this);
    checkOperation(&TDataSet::InternalDelete, OnDeleteError);
    m_state = dsBrowse;
    m_modified = false;
    Resync();
    fire(AfterDelete, *this);
    fire(AfterScroll, *this);
}

void TDataSet::CheckBrowseMode() {
    checkActive();
    // Leaving edit or insert posts a modified record and cancels an untouched one. Every
    // navigation calls this first.
    if (m_state == dsEdit || m_state == dsInsert) {
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

TBookmark TDataSet::GetBookmark() {
    // An empty bookmark means there is no current record or the dataset has no bookmark size.
    if (!m_hasRecord || m_bookmarkSize <= 0)
        return TBookmark();
    TBookmark bookmark(static_cast<size_t>(m_bookmarkSize));
    GetBookmarkData(m_activeBuffer, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    checkActive();
    if (bookmark.empty())
        return;
    // An empty bookmark is ignored; one of the wrong size raises an error.
    if (static_cast<int>(bookmark.size()) != m_bookmarkSize)
        raiseError("Invalid bookmark");
    CheckBrowseMode();
    fire(BeforeScroll, *this);
    InternalGotoBookmark(bookmark.data());
    Resync();
    fire(AfterScroll, *this);
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    // An empty bookmark sorts first. Otherwise elements compare in order, so {1,2} < {1,3} and {1}
    // < {1,0}.
    if (a.empty() || b.empty())
        return a.empty() ? (b.empty() ? 0 : -1) : 1;
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())   ? -1
           : std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end()) ? 1
                                                                                  : 0;
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
    // Only emptiness is checked, not whether the record still exists.
    return !bookmark.empty();
}

bool TDataSet::Locate(const std::string&, const TVariant&, TLocateOptions) {
    return false;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
    // raiseError throws, so nothing is returned.
    raiseError("Blob streams are not supported by this dataset");
}
