// The engine's calls of the PC organiser's translator: opening and
// closing, the cursor over the records a reading listed, their fields and
// messages, and the writes. A write changes the file and its kept copy
// together, and notes the file as written, so that the scan cache keeps it
// only once it is read back holding what was written (translator.h).
#include "translator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "plat/paths.h"
#include "values.h"

namespace organiser {

// Each byte is mixed in by xor and then a multiply that wraps at 64 bits, so the order of the
// bytes counts as well as their values. Reading them as unsigned keeps a byte above 0x7F from
// being sign-extended over the upper bits. The text is 16 hex digits, a dash and the length in
// hex: 26 bytes end in "-1a".
std::string Digest(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llx-%zx", static_cast<unsigned long long>(h), bytes.size());
    return text;
}

// The stamp comes from the open descriptor before the first read, so a write that lands during the
// reading cannot pass as covered by it. When the file does not open, `out` is left alone; when a
// read fails later, it may hold part of the file, so the result must be checked first.
bool ReadFile(const fs::path& path, std::string* out, FileStamp* stamp) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    FileStamp own;
    bool ok = StampOf(fd, stamp ? stamp : &own);
    out->clear();
    // The size is only a hint to reserve memory; the loop reads until the end, so a file that grew
    // meanwhile is still read on.
    if (ok) out->reserve(static_cast<size_t>((stamp ? stamp : &own)->size));
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        // A read broken off by a signal takes neither branch and the loop simply tries again; any
        // other error ends it.
        if (n < 0 && errno != EINTR) ok = false;
        if (n > 0) out->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

// The suffix goes onto the whole name, "Anna.vcf" becoming "Anna.vcf.part", so the temporary file
// lies in the same folder as its target and a rename never has to cross file systems.
bool WriteFile(const fs::path& path, const std::string& bytes) {
    fs::path temp = path;
    temp += ".part";
    return WriteBeside(path, temp, bytes);
}

std::string IdOf(const std::string& file, size_t ordinal, const std::string& key) {
    // A key that already starts with "#" gets no second one: in "Work.ics" a later record with the
    // key "abc" becomes "Work.ics#abc", and one with the key "#3" becomes "Work.ics#3". An empty
    // key is harmless here, since key[0] of an empty string is the null character.
    const std::string id = ordinal == 0 ? file : file + (key[0] == '#' ? "" : "#") + key;
    std::string acp = plat::Utf8ToAcp(id);
    // Converting there and back tells whether the code page holds the whole id; the slower walk by
    // character runs only when it does not.
    if (plat::AcpToUtf8(acp) == id) return acp;
    // A character the code page lacks is written out, so that names that
    // differ only in such characters stay two records.
    acp.clear();
    for (size_t i = 0; i < id.size();) {
        const auto c = static_cast<unsigned char>(id[i]);
        // The lead byte gives the length of the UTF-8 sequence. U+0418 is D0 98: 0xD0 lies below
        // 0xE0, so two bytes are taken as one unit. This counts on `id` being well-formed UTF-8.
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::string unit = id.substr(i, n);
        i += n;
        const std::string held = plat::Utf8ToAcp(unit);
        if (plat::AcpToUtf8(held) == unit) {
            acp += held;
            continue;
        }
        char code[16];
        // Four digits are the least, not the most: U+0418 gives "{U+0418}" and U+1F600 gives
        // "{U+1F600}".
        std::snprintf(code, sizeof code, "{U+%04X}", static_cast<unsigned>(detail::CodePoints(unit)[0]));
        acp += code;
    }
    return acp;
}

RRETURNCODE OrganiserTranslator::GetAppProperties(uint32_t& flags) {
    flags = RTRANS_RECORD_APP;
    return RRET_SUCCESS;
}

RRETURNCODE OrganiserTranslator::GetAppInfo(int, uint32_t, RACCESSMODE, RUPDATEMODE, CString& selection, CString&,
                       CString& displayName, void*) {
    if (selection.IsEmpty()) return Fail("No folder is chosen for the organiser's " + Kind() + ".");
    displayName = selection;
    return RRET_SUCCESS;
}

// The mode is noted before the call is passed on, so that a reading started by it already sees it.
// Without a `param` the mode stays RTM_NONE, which counts as a synchronisation, not as a one-way
// copy.
RRETURNCODE OrganiserTranslator::Open(int mode, tagRAPPINFO* appInfo, int maxRecords, CRTransParam* param) {
    RTRANSFERMODE transfer = RTM_NONE;
    if (param) param->GetTransferMode(transfer);
    oneWay_ = transfer == RTM_IMPORT || transfer == RTM_EXPORT;
    return CRTransForwarders<CRRecTranslator>::Open(mode, appInfo, maxRecords, param);
}

// Everything left from an earlier opening goes first: its messages, its list of known names, its
// records. EndKnown comes before `folder_` changes, so the old list is closed while the old folder
// is still set.
RRETURNCODE OrganiserTranslator::Open(int mode, RACCESSMODE, RUPDATEMODE, int, tagRAPPINFO* appInfo, int, PFNUPDATESTATUSINFO,
                 PFNSETAVIMODE, PFNISTRANFERABORTED, void*) {
    mode_ = mode;
    errors_.clear();
    warnings_.clear();
    EndKnown();
    ClearRecords();
    if (!appInfo || !appInfo->Selection || !*appInfo->Selection)
        return Fail("No folder is chosen for the organiser's " + Kind() + ".");
    folderText_ = appInfo->Selection;
    folder_ = fs::path(plat::HostPath(folderText_));
    // Set before Scan, so that files replaced from here on go to the trash of this folder and not
    // of the one opened before.
    trash_.SetFolder(folder_ / kStateFolder / kTrashFolder);
    // The field definitions depend on the application type alone, so listing them needs no reading
    // of the folder.
    if (mode == ROPEN_FIELD_LIST) return RRET_SUCCESS;
    return Scan();
}

// The order matters: KeepWritten may save the cache, which puts the old cache file in the trash,
// so the trash is emptied after it. A record begun but not updated is dropped unwritten.
RRETURNCODE OrganiserTranslator::Close(int mode) {
    pending_.reset();
    EndKnown();
    KeepWritten();
    trash_.Empty();
    // Closing a mere field listing keeps the filters, so that they still hold for the reading that
    // follows it.
    if (mode != ROPEN_FIELD_LIST) ReleaseFilters();
    oneWay_ = false;
    return RRET_SUCCESS;
}

// The filters handed over are held here until ReleaseFilters frees them, as are those of the two
// calls below.
RRETURNCODE OrganiserTranslator::SetDateFilter(tagRDATEFILTER* filters, int count) {
    return TakeHandedFilters(dateFilters_, dateCount_, filters, count);
}

RRETURNCODE OrganiserTranslator::SetTextFilter(tagRTEXTFILTER* filters, int count) {
    return TakeHandedFilters(textFilters_, textCount_, filters, count);
}

RRETURNCODE OrganiserTranslator::SetBoolFilter(tagRBOOLFILTER* filters, int count) {
    return TakeHandedFilters(boolFilters_, boolCount_, filters, count);
}

RRETURNCODE OrganiserTranslator::GetFirstFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                              unsigned short& order) {
    field_ = 0;
    return GetNextFieldInfo(id, name, type, flags, order);
}

// `field_` is the cursor that GetFirstFieldInfo sets back to 0. It is advanced before `order` is
// taken from it, so orders count from 1: the first field gets 1, the second 2.
RRETURNCODE OrganiserTranslator::GetNextFieldInfo(CString& id, CString& name, RFIELDTYPE& type, uint32_t& flags,
                             unsigned short& order) {
    const auto& fields = FieldsOf(type_);
    if (field_ >= fields.size()) return RRET_NOTHING_DONE;
    const FieldDef& f = fields[field_++];
    id = f.id;
    name = f.name;
    type = f.type;
    flags = 0;
    order = static_cast<unsigned short>(field_);
    return RRET_SUCCESS;
}

RRETURNCODE OrganiserTranslator::GetRecordCount(int& count) {
    count = static_cast<int>(order_.size());
    return RRET_SUCCESS;
}

RRETURNCODE OrganiserTranslator::MoveFirst() {
    at_ = 0;
    return at_ < order_.size() ? RRET_SUCCESS : RRET_END_OF_RECORDS;
}

// The cursor stops one past the last record; further calls stay there and keep answering
// RRET_END_OF_RECORDS.
RRETURNCODE OrganiserTranslator::MoveNext() {
    if (at_ < order_.size()) ++at_;
    return at_ < order_.size() ? RRET_SUCCESS : RRET_END_OF_RECORDS;
}

// The index is built on the first jump and kept while it holds, so a run of many jumps does not
// search the list each time. An id that is not listed leaves the cursor where it was.
RRETURNCODE OrganiserTranslator::GoToRecord(const char* recordId) {
    if (!positionsValid_) {
        positions_.clear();
        positions_.reserve(order_.size());
        // The keys are views of the id strings inside `entries_`, not copies, so the index must be
        // dropped whenever a record is erased.
        for (size_t i = 0; i < order_.size(); ++i) positions_.emplace(order_[i]->first, i);
        positionsValid_ = true;
    }
    auto it = positions_.find(recordId ? recordId : "");
    if (it == positions_.end()) return RRET_END_OF_RECORDS;
    at_ = it->second;
    return RRET_SUCCESS;
}

RRETURNCODE OrganiserTranslator::GetRecordID(CString& id) {
    if (at_ >= order_.size()) return RRET_END_OF_RECORDS;
    id = order_[at_]->first.c_str();
    return RRET_SUCCESS;
}

RRETURNCODE OrganiserTranslator::GetModifiedInfo(CString& stamp) {
    if (at_ >= order_.size()) return RRET_END_OF_RECORDS;
    stamp = order_[at_]->second.stamp.c_str();
    return RRET_SUCCESS;
}

RRETURNCODE OrganiserTranslator::GetField(const char* fieldId, RFIELDTYPE& type, tagRFIELD& value) {
    value = tagRFIELD{};
    if (at_ >= order_.size()) return RRET_END_OF_RECORDS;
    const Entry& entry = order_[at_]->second;
    // The fields of one record are usually asked for one after another, so its values are unpacked
    // once and recognised by the entry's address. Code that changes or frees an entry must
    // therefore reset `fieldsOf_`, or old values would be served from here.
    if (fieldsOf_ != &entry) {
        fields_ = &entry.values.Peek(&fieldScratch_);
        fieldsOf_ = &entry;
    }
    const Values& values = *fields_;
    auto it = values.find(fieldId ? fieldId : "");
    // The value was zeroed on entry, so a caller gets no stale pointer or number along with this
    // failure.
    if (it == values.end()) return Fail(std::string("The organiser has no field \"") + (fieldId ? fieldId : "") + "\".");
    type = it->second.type;
    switch (type) {
    case RFT_STRING: return AllocQuenString(value.pszVal, it->second.text.c_str());
    case RFT_DATE:
    case RFT_TIME: value.date = it->second.date; return RRET_SUCCESS;
    default: value.lVal = it->second.number; return RRET_SUCCESS;
    }
}

// The record starts with an empty value for the type's fields, because SetField only fills fields
// it finds and never adds one. A record begun earlier and not updated is replaced.
RRETURNCODE OrganiserTranslator::AddNewRecord(const char*) {
    pending_ = Pending{};
    pending_->values = EmptyValues(type_);
    pending_->isNew = true;
    return RRET_SUCCESS;
}

// The pending copy starts from the values the record has now, so a field the engine does not set
// keeps its value. Nothing changes in `entries_` until UpdateRecord.
RRETURNCODE OrganiserTranslator::EditRecord(const char* recordId) {
    auto it = entries_.find(recordId ? recordId : "");
    if (it == entries_.end()) return Fail(std::string("The organiser has no record \"") + (recordId ? recordId : "") + "\".");
    if (!it->second.readable) return Refuse(it->second);
    pending_ = Pending{};
    pending_->id = it->first;
    pending_->values = it->second.values.Get();
    return RRET_SUCCESS;
}

namespace {

// A value the engine gives a field; none empties it.
void Assign(Value& v, RFIELDTYPE type, const tagRFIELD* value) {
    if (!value) {
        v = Value::Empty(v.type);
        return;
    }
    // The field's own type decides which member is filled, not the type the engine names. A text
    // field given anything but a string, or a string with a null pointer, becomes empty.
    switch (v.type) {
    case RFT_STRING: v.text = type == RFT_STRING && value->pszVal ? value->pszVal : ""; break;
    case RFT_DATE:
    case RFT_TIME: v.date = value->date; break;
    default: v.number = value->lVal; break;
    }
}

}  // namespace

// Works only between AddNewRecord or EditRecord and the UpdateRecord that ends it, and touches
// nothing but the pending copy.
RRETURNCODE OrganiserTranslator::SetField(const char* fieldId, RFIELDTYPE type, const tagRFIELD* value) {
    if (!pending_) return Fail("No record is being written.");
    auto it = pending_->values.find(fieldId ? fieldId : "");
    if (it == pending_->values.end()) return Fail(std::string("The organiser has no field \"") + (fieldId ? fieldId : "") + "\".");
    Assign(it->second, type, value);
    return RRET_SUCCESS;
}

RRETURNCODE OrganiserTranslator::UpdateRecord(CString& recordId, CString& modifiedInfo) {
    if (!pending_) return Fail("No record is being written.");
    // Taken out before anything can fail, so that each way out of here leaves no pending record;
    // the engine has to begin again with AddNewRecord or EditRecord.
    Pending p = std::move(*pending_);
    pending_.reset();
    // A record a calendar file cannot hold is not written; the file stays
    // as it was (the record check told it).
    if (const std::string why = NotWritable(type_, p.values); !why.empty()) {
        errors_.push_front(Unwritable(p.values, why));
        return RRET_RECORD_WARNING;
    }
    std::string existing;
    Entry entry;
    if (p.isNew) {
        // A new record has a file to itself: `existing` and the key stay empty and the ordinal 0,
        // so its id is the file's name alone.
        entry.file = FreeName(NameOf(type_, p.values));
    } else {
        entry = entries_.at(p.id);
        // The file is read again now, not taken from the reading at opening, so the record is
        // written into the text as it stands, beside whatever else the file holds.
        if (!ReadFile(folder_ / entry.file, &existing)) return NotWritten(entry.file, "opened", errno);
    }
    std::vector<std::string> unclear;
    const std::string text =
        WriteRecord(type_, existing, entry.key, p.values, fs::path(entry.file).stem().string(), &unclear);
    if (text.empty()) return Fail("The file \"" + Shown(entry.file) + "\" no longer holds the record.");
    // Both versions kept, as for a conflict: the file keeps its text, and
    // the other side's version of the record goes into a file of its own,
    // which the next run carries across as a record of its own.
    if (!unclear.empty() && !p.isNew) {
        // The copy is written before the file itself is touched, so a failure here leaves the
        // original as it was. It is not entered in `entries_`, which is why it only shows up as a
        // record at the next opening.
        const std::string name = FreeName(NameOf(type_, p.values));
        const std::string copy = WriteRecord(type_, "", "", p.values, fs::path(name).stem().string());
        if (copy.empty()) return Fail("The file \"" + Shown(name) + "\" cannot be written.");
        if (!WriteFile(folder_ / name, copy)) return NotWritten(name, "written", errno);
    }
    std::error_code ec;
    // The trash and the kept copies both lie under this folder, so it has to exist before the
    // first Replace. The error is not looked at here.
    fs::create_directories(folder_ / kStateFolder, ec);
    if (!Replace(folder_ / entry.file, text, !p.isNew)) return NotWritten(entry.file, "written", errno);
    const bool copied = CopyLater(entry.file, text, !p.isNew);
    std::vector<FileRecord> records;
    std::string why;
    // The text just written is parsed as a reading would parse it, so that key, stamp and values
    // are those the next opening finds. A stamp worked out in another way would make the engine
    // see a change at the next run.
    const bool read = ReadRecords(type_, text, &records, &why);
    const Written* kept = NoteWritten(entry.file, text, read && copied ? &records : nullptr);
    if (read && entry.ordinal < records.size()) {
        const FileRecord& r = records[entry.ordinal];
        entry.key = r.key;
        // Held packed as kept for the cache, when it is.
        if (!r.problem.empty()) entry.values = p.values;
        else if (kept && entry.ordinal < kept->records.size()) entry.values = LazyValues::Packed(kept->records[entry.ordinal].values);
        else entry.values = r.values;
        // The same digest of a digest that NoteWritten puts in the cache; the two must stay alike.
        entry.stamp = Digest(r.digest);
    } else {
        entry.values = p.values;
        entry.stamp = Digest(text);
    }
    entry.readable = true;
    // An edited record keeps the id the engine knows it by, even when its key came out different
    // after the write.
    const std::string id = p.isNew ? IdOf(entry.file, 0, entry.key) : p.id;
    // The entry is overwritten in place below and keeps its address, so GetField would otherwise
    // take the old unpacked values for the new ones.
    fieldsOf_ = nullptr;
    if (auto [slot, fresh] = entries_.try_emplace(id); fresh) {
        // Pointers to the elements of an unordered_map survive a rehash, so `order_` can hold
        // them. Adding at the end moves no other record, so the index is extended and not rebuilt.
        order_.push_back(&*slot);
        if (positionsValid_) positions_.emplace(slot->first, order_.size() - 1);
    }
    // Only a name not yet known is noted, so repeated edits do not write it again; a one-way copy
    // leaves the list alone.
    if (!oneWay_ && known_.insert(id).second) NoteKnown(id);
    entries_[id] = entry;
    recordId = id.c_str();
    // A file that kept its own text for a field holds another version of
    // the record than the other side: the next run carries it across.
    modifiedInfo = (unclear.empty() ? entry.stamp : entry.stamp + "+kept").c_str();
    return RRET_SUCCESS;
}

RRETURNCODE OrganiserTranslator::DeleteRecord(const char* recordId) {
    auto it = entries_.find(recordId ? recordId : "");
    if (it == entries_.end()) return RRET_SUCCESS;  // gone already
    if (!it->second.readable) return Refuse(it->second);
    // A queued copy that ran after the removal would bring the file back in the state folder, so
    // the queue is drained first.
    WritesDone();  // its copy as last written
    // A copy, because the entry is erased further down while its file and ordinal are still needed
    // for Rekey.
    const Entry gone = it->second;
    // Without records this only forgets the file, so a file that stays with its other records is
    // read anew at the next opening.
    NoteWritten(gone.file, {}, nullptr);
    std::string text, left;
    bool others = false;
    if (ReadFile(folder_ / gone.file, &text)) left = RemoveRecord(type_, text, gone.key, &others);
    // The file goes as a whole only when no other record is left in it; otherwise it is rewritten
    // without this one, and its kept copy with it.
    if (others && !left.empty()) {
        if (!Replace(folder_ / gone.file, left, true)) return NotWritten(gone.file, "written", errno);
        Replace(folder_ / kStateFolder / gone.file, left, true);
    } else {
        if (!Remove(folder_ / gone.file)) return NotWritten(gone.file, "deleted", errno);
        Remove(folder_ / kStateFolder / gone.file);
    }
    // Must come before EraseRecord, which frees the element this pointer leads to.
    order_.erase(std::remove(order_.begin(), order_.end(), &*it), order_.end());
    EraseRecord(it);
    // The list is one shorter now; a cursor past its end is drawn back to the end.
    at_ = std::min(at_, order_.size());
    if (others) Rekey(gone.file, gone.ordinal, left);
    return RRET_SUCCESS;
}

// `fields_` may stay as it is: GetField reads it only after matching `fieldsOf_`, which is null
// from here on.
void OrganiserTranslator::ClearRecords() {
    entries_.clear();
    order_.clear();
    positions_.clear();
    positionsValid_ = false;
    fieldsOf_ = nullptr;
}

// Leaves `order_` alone, so the caller must take the record out of it first. The index goes before
// the entry, as it holds a view of the id being freed.
void OrganiserTranslator::EraseRecord(std::unordered_map<std::string, Entry>::iterator it) {
    positions_.clear();
    positionsValid_ = false;
    fieldsOf_ = nullptr;
    entries_.erase(it);
}

RRETURNCODE OrganiserTranslator::DeleteAllRecords() {
    RRETURNCODE result = RRET_SUCCESS;
    std::vector<std::string> ids;
    // The ids are copied first, because each DeleteRecord changes `order_` and frees the entry
    // behind it.
    for (const Listed* listed : order_) ids.push_back(listed->first);
    for (const std::string& id : ids) {
        // One record that cannot be deleted does not stop the rest; the code of the last failure
        // is returned.
        if (RRETURNCODE rc = DeleteRecord(id.c_str())) result = rc;
    }
    return result;
}

// A rehearsal of the write: it fetches the values through `readField` and leaves messages, but
// changes neither a file nor an entry. `bFatal` stays 0 on each path, so a refusal concerns this
// record alone.
RRETURNCODE OrganiserTranslator::ValidateRecord(const char* recordId, FieldReadProc readField, int& bFatal) {
    bFatal = 0;
    if (!readField) return RRET_SUCCESS;
    // An event or a to-do that a calendar file cannot hold is refused, and
    // named every run until it is mended.
    if (type_ != kContacts) {
        // Starts from empty values, so a field the reader does not give is judged as empty. The
        // second check below starts from the record's present values instead.
        Values values = EmptyValues(type_);
        for (auto& [id, v] : values) {
            const tagRFIELD* value = nullptr;
            RFIELDTYPE type = v.type;
            int found = 0;
            if (readField(id.c_str(), value, type, found) == RRET_SUCCESS && found && value) Assign(v, type, value);
        }
        const std::string why = NotWritable(type_, values);
        if (!why.empty()) {
            errors_.push_back(Unwritable(values, why));
            return RRET_FAILURE;
        }
    }
    // A change to a record of the folder whose texts the other side holds
    // with stand-ins, where what it kept of them cannot be told: the user
    // is told now that both versions will be kept.
    auto it = entries_.find(recordId ? recordId : "");
    std::string existing;
    if (it == entries_.end() || !it->second.readable || !ReadFile(folder_ / it->second.file, &existing))
        return RRET_SUCCESS;
    Values want = it->second.values.Get();
    for (const FieldDef& f : FieldsOf(type_)) {
        const tagRFIELD* value = nullptr;
        RFIELDTYPE type{};
        int found = 0;
        if (readField(f.id, value, type, found) == RRET_SUCCESS && found && value) Assign(want[f.id], type, value);
    }
    std::vector<std::string> unclear;
    // Called only for the fields it reports as unclear; the text it returns is thrown away.
    WriteRecord(type_, existing, it->second.key, want, {}, &unclear);
    if (unclear.empty()) return RRET_SUCCESS;
    std::string fields;
    for (const FieldDef& f : FieldsOf(type_))
        if (std::find(unclear.begin(), unclear.end(), f.id) != unclear.end())
            fields += (fields.empty() ? "\"" : ", \"") + std::string(f.name) + "\"";
    warnings_.push_back("The record \"" + it->first + "\" was changed on the other side in " + fields +
                        " among characters that side cannot hold, and which of them it kept cannot be told: the "
                        "file keeps its own text, and the other side's version is kept beside it as a record of "
                        "its own.");
    return RRET_RECORD_WARNING;
}

std::string OrganiserTranslator::Unwritable(const Values& values, const std::string& why) const {
    auto it = values.find("Summary");
    const std::string summary = it == values.end() ? std::string() : it->second.text;
    return std::string(type_ == kSchedule ? "The event" : "The to-do") + " \"" + summary + "\" cannot be written: " +
           why + ", which a calendar file cannot hold. It stays as it is; mend it, then synchronise again.";
}

// Runs at Close and again from the destructor, so a second call with nothing handed in between
// must do no harm.
void OrganiserTranslator::ReleaseFilters() {
    FreeHandedFilters(dateFilters_, dateCount_);
    FreeHandedFilters(textFilters_, textCount_);
    FreeHandedFilters(boolFilters_, boolCount_);
}

RRETURNCODE OrganiserTranslator::Fail(const std::string& text) {
    errors_.push_front(text);
    Trace("PC organiser: %s\n", text.c_str());
    return RRET_FAILURE;
}

RRETURNCODE OrganiserTranslator::Refuse(const Entry& e) {
    errors_.push_front("The file \"" + Shown(e.file) + "\" cannot be read (" + e.problem +
                       "); it is left as it is. Mend or remove it, then synchronise again.");
    return RRET_RECORD_WARNING;
}

// `error` is the errno the caller saw; 0 is told as "reason unknown". The answer is a record
// warning and not a failure, since the trouble is with one file.
RRETURNCODE OrganiserTranslator::NotWritten(const std::string& file, const char* what, int error) {
    errors_.push_front("The file \"" + Shown(file) + "\" cannot be " + what + " (" +
                       (error ? std::strerror(error) : "reason unknown") +
                       "). The record is left as it is on both sides; the next synchronisation tries again.");
    Trace("PC organiser: %s\n", errors_.front().c_str());
    return RRET_RECORD_WARNING;
}

// The calls for the first and for the next message both end here, and a message is removed as it
// is told: asking for the first again goes on with the queue and does not start over.
RRETURNCODE OrganiserTranslator::Pop(std::deque<std::string>& queue, CString& text) {
    if (queue.empty()) return RRET_NOTHING_DONE;
    text = queue.front().c_str();
    queue.pop_front();
    return RRET_SUCCESS;
}

// The ids in `entries_` stay as they are, only place and key move. With places 0, 1 and 2 and the
// record at 1 removed, the one at 2 becomes 1 and takes the key now found there. When the text
// does not read, nothing is moved.
void OrganiserTranslator::Rekey(const std::string& file, size_t removed, const std::string& text) {
    std::vector<FileRecord> records;
    std::string why;
    if (!ReadRecords(type_, text, &records, &why)) return;
    for (auto& [id, e] : entries_) {
        if (e.file != file || e.ordinal < removed) continue;
        --e.ordinal;
        if (e.ordinal < records.size()) e.key = records[e.ordinal].key;
    }
}

// Counts up from 2 until a name is free: "Anna.vcf", "Anna (2).vcf", "Anna (3).vcf". The entries
// are asked as well as the disk, and by id, so a name whose id is already taken is passed over
// even if no such file exists.
std::string OrganiserTranslator::FreeName(const std::string& stem) const {
    const std::string ext = std::string(".") + ExtensionOf(type_);
    std::string name = stem + ext;
    for (int n = 2; fs::exists(folder_ / name) || entries_.count(IdOf(name, 0, {})); ++n)
        name = stem + " (" + std::to_string(n) + ")" + ext;
    return name;
}

const OrganiserTranslator::Written* OrganiserTranslator::NoteWritten(const std::string& name, const std::string& text,
                                                                     const std::vector<FileRecord>* records) {
    // Forgotten before anything is decided, so each early return below leaves the file to be read
    // again at the next opening.
    cache_.Forget(name);
    written_.erase(name);
    if (!records) return nullptr;
    Written w;
    w.text = text;
    for (size_t k = 0; k < records->size(); ++k) {
        const FileRecord& r = (*records)[k];
        // All or nothing: one record with a problem keeps the whole file out of the cache.
        if (!r.problem.empty()) return nullptr;
        w.records.push_back({r.key, Digest(r.digest), PackValues(r.values), IdOf(name, k, r.key)});
    }
    // The name was erased above, so this always inserts. The pointer holds until the same file is
    // noted again or `written_` is cleared, since a map does not move its elements.
    return &written_.emplace(name, std::move(w)).first->second;
}

void OrganiserTranslator::KeepWritten() {
    if (written_.empty()) return;
    const fs::path state = folder_ / kStateFolder;
    FileSystemTime clock;
    // The file system's clock is read before the files are, for the cache to weigh their stamps
    // against. Without it no file is read back and they are all forgotten, which only costs a
    // fresh reading.
    const bool timed = FileSystemNow(state / kClockProbe, &clock);
    // Read back a share each by a few threads when there are many.
    std::vector<std::pair<const std::string*, Written*>> files;
    for (auto& [name, w] : written_) files.emplace_back(&name, &w);
    std::vector<FileStamp> stamps(files.size());
    // Chars and not bools: a vector of bool packs several into one byte, and threads setting
    // neighbouring ones would overwrite each other.
    std::vector<char> same(files.size(), 0);
    if (timed)
        Shared(files.size(), 512, [&](size_t from, size_t to) {
            std::string text;
            for (size_t i = from; i < to; ++i)
                same[i] = ReadFile(folder_ / *files[i].first, &text, &stamps[i]) && text == files[i].second->text;
        });
    // The cache is changed only here, after the threads are done, so it needs no lock.
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = *files[i].first;
        if (same[i]) {
            ScannedFile file;
            file.stamp = stamps[i];
            file.records = std::move(files[i].second->records);
            cache_.Keep(name, std::move(file), clock, &files[i].second->text);
        } else {
            cache_.Forget(name);
        }
    }
    written_.clear();
    SaveCache();
}

bool OrganiserTranslator::Replace(const fs::path& file, const std::string& bytes, bool existed) {
    // The old file goes to the trash's care before the new one is renamed over it; whether that
    // worked does not stop the write.
    if (existed) trash_.Hold(file);
    return WriteFile(file, bytes);
}

// A file that is already gone counts as removed, because fs::remove reports no error for it.
bool OrganiserTranslator::Remove(const fs::path& file) {
    if (trash_.Take(file)) return true;
    std::error_code ec;
    fs::remove(file, ec);
    return !ec;
}

bool OrganiserTranslator::CopyLater(const std::string& name, const std::string& text, bool existed) {
    // Name and text are captured by value, since the job may run after the caller's strings are
    // gone. `folder_` is read only when the job runs, so it must not change while copies are
    // queued.
    writes_.Add([this, name, text, existed] {
        if (Replace(folder_ / kStateFolder / name, text, existed)) return;
        // The job runs beside the caller, and this list is what it reports back through, hence the
        // lock.
        std::lock_guard<std::mutex> hold(failedLock_);
        copiesFailed_.push_back(name);
    });
    return true;
}

void OrganiserTranslator::WritesDone() {
    // Once the queue is empty no job can add to `copiesFailed_`, so it is read below without the
    // lock.
    writes_.Wait();
    for (const std::string& name : copiesFailed_) {
        cache_.Forget(name);
        written_.erase(name);
    }
    copiesFailed_.clear();
}

void OrganiserTranslator::SaveCache() {
    const fs::path file = folder_ / kStateFolder / CacheName();
    // Held only when the cache has changed, as only then is there a new one to take the old file's
    // place.
    if (cache_.Changed()) trash_.Hold(file);
    cache_.Save(file, identity_);
}

}  // namespace organiser

QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslator(tagRENVSETTINGS*, tagRTRANSINFO* info, void** context) {
    if (info) info->dwInfo = 0;
    if (context) *context = nullptr;
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY RRETURNCODE GetTranslatorObject(uint32_t appType, const char*, CRTranslator** object) {
    if (!object) return RRET_FAILURE;
    *object = nullptr;
    // An application type without fields is one this library does not serve.
    if (organiser::FieldsOf(appType).empty()) return RRET_FAILURE;
    try {
        *object = new organiser::OrganiserTranslator(appType);
    } catch (const std::bad_alloc&) {
        // Running out of memory is told as a return code, so the exception does not cross into the
        // engine; `*object` is still null then.
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

// Nothing to undo: InitTranslator hands out a null context.
QS_TRANSLATOR_ENTRY RRETURNCODE UninitTranslator(void**) { return RRET_SUCCESS; }
