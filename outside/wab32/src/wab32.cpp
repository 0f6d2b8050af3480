// Address book stand-in: a personal address book in a text file of its own.
//
// File: the line "QSWAB 1", then per entry the line "entry <id> <type>"
// (id in 8 hex digits, type in decimal), one line "<tag> <value>" per
// property (tag in 8 hex digits, the value's bytes in hex: a text without
// its zero, a long or a time little-endian, a binary as it is), and "end".
#include "wab32.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "wab32_store.h"
#include "win/time.h"

namespace wab {
namespace {

using Props = std::map<ULONG, std::string>;  // tag to the value's bytes

// The id is the key in Book::entries and is not repeated here. Entry id and object type are added
// to a copy of the properties when they are read.
struct Entry {
    ULONG type = MAPI_MAILUSER;
    Props props;
};

// Read as a number, these ids are 0xFFFFFF01, 0xFFFFFF06 and 0xFFFFFF08. Load refuses entry ids
// from 0xFFFFFF00 up, so no entry read from a file can be mistaken for the container or a
// template.
constexpr BYTE kPabId[4] = {0xFF, 0xFF, 0xFF, 0x01};
constexpr BYTE kUserTemplate[4] = {0xFF, 0xFF, 0xFF, MAPI_MAILUSER};
constexpr BYTE kListTemplate[4] = {0xFF, 0xFF, 0xFF, MAPI_DISTLIST};

// Atomic because objects come and go without a common lock.
std::atomic<int> g_objects{0};
std::atomic<int> g_opens{0};

struct Failures {
    struct Armed {
        HRESULT code = win::S_OK;
        int count = 0;
        int skip = 0;  // calls that still succeed first
    };
    std::mutex lock;
    std::map<std::string, Armed> byCall;
};
Failures& TheFailures() {
    static Failures f;
    return f;
}
// Uses up one step of the failure armed for this call and returns its code, or S_OK when there is
// none. Armed with count 2 and skip 1, the first call passes, the next two fail, and later ones
// pass again. S_OK is zero, so callers can test the result directly.
HRESULT Injected(const char* call) {
    Failures& f = TheFailures();
    std::lock_guard g(f.lock);
    auto it = f.byCall.find(call);
    if (it == f.byCall.end() || it->second.count <= 0) return win::S_OK;
    if (it->second.skip > 0) {
        --it->second.skip;
        return win::S_OK;
    }
    --it->second.count;
    return it->second.code;
}

// Buffers: each base buffer with the ones linked to it.
struct Buffers {
    std::mutex lock;
    // Only base buffers are keys. A linked buffer is found through its base alone, so it can
    // neither be freed by itself nor have others linked to it.
    std::map<void*, std::vector<void*>> linked;
};
Buffers& TheBuffers() {
    static Buffers b;
    return b;
}
// Makes a base buffer. Size 0 still takes one byte, so that null means only that memory ran out.
// Callers rely on the zeroed memory, for instance for the end of a text.
void* Allocate(ULONG size) {
    void* p = std::calloc(1, size ? size : 1);
    if (!p) return nullptr;
    Buffers& b = TheBuffers();
    std::lock_guard g(b.lock);
    b.linked[p];
    return p;
}
// Returns null when link is not a live base buffer. The lock is held from the lookup to the push,
// so the base cannot be freed in between.
void* AllocateLinked(ULONG size, void* link) {
    Buffers& b = TheBuffers();
    std::lock_guard g(b.lock);
    auto it = b.linked.find(link);
    if (it == b.linked.end()) return nullptr;
    void* p = std::calloc(1, size ? size : 1);
    if (p) it->second.push_back(p);
    return p;
}
// Frees a base with everything linked to it. A pointer that is not a live base is left untouched
// and reported as false.
bool Free(void* p) {
    Buffers& b = TheBuffers();
    std::lock_guard g(b.lock);
    auto it = b.linked.find(p);
    if (it == b.linked.end()) return false;
    for (void* q : it->second) std::free(q);
    std::free(p);
    b.linked.erase(it);
    return true;
}

// High byte first, whatever the machine's byte order: id 0x12C becomes 00 00 01 2C. IdOf is the
// inverse, and the fixed ids above have the same layout.
std::string IdBytes(uint32_t id) {
    return {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
            static_cast<char>(id)};
}

bool IdOf(ULONG cb, const BYTE* bytes, uint32_t& id) {
    if (cb != 4 || !bytes) return false;
    id = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    return true;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte such as 0xE9 held in a signed char would give a negative
    // index.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The inverse of Hex, taking lower-case digits as well. An empty text gives an empty value; an odd
// length or a character that is no hex digit fails.
bool Unhex(const std::string& text, std::string& out) {
    if (text.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long v = std::strtol(pair.c_str(), &end, 16);
        // strtol alone would accept a leading sign or blank, as in "+5", so both characters are
        // checked too.
        if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        out += static_cast<char>(v);
    }
    return true;
}

// The value's bytes as a property value; texts and binaries are copied
// into buffers linked to `link`.
bool ToValue(ULONG tag, const std::string& bytes, void* link, SPropValue& v) {
    v.ulPropTag = tag;
    v.dwAlignPad = 0;
    // The size checks matter because the bytes may come from a file: a long that is not 4 bytes,
    // or a time that is not 8, is refused, and GiveProps then reports the property as not found.
    switch (PropType(tag)) {
    case PT_LONG:
        if (bytes.size() != 4) return false;
        std::memcpy(&v.Value.l, bytes.data(), 4);
        return true;
    case PT_SYSTIME:
        if (bytes.size() != 8) return false;
        // The low half comes first, as FromValue and Now store it.
        std::memcpy(&v.Value.ft.dwLowDateTime, bytes.data(), 4);
        std::memcpy(&v.Value.ft.dwHighDateTime, bytes.data() + 4, 4);
        return true;
    case PT_STRING8: {
        // The extra byte stays zero from the allocation and ends the text.
        auto* text = static_cast<char*>(AllocateLinked(static_cast<ULONG>(bytes.size() + 1), link));
        if (!text) return false;
        std::memcpy(text, bytes.data(), bytes.size());
        v.Value.lpszA = text;
        return true;
    }
    case PT_BINARY: {
        // An empty binary still gets a pointer, since the allocator never takes less than one
        // byte.
        auto* data = static_cast<BYTE*>(AllocateLinked(static_cast<ULONG>(bytes.size()), link));
        if (!data) return false;
        std::memcpy(data, bytes.data(), bytes.size());
        v.Value.bin = {static_cast<ULONG>(bytes.size()), data};
        return true;
    }
    default: return false;
    }
}

// The inverse of ToValue: the type in the tag decides which member of the union is read, so tag
// and value must match. A null text is stored as an empty one. A binary with a length but no data
// is refused, as are other types.
bool FromValue(const SPropValue& v, std::string& bytes) {
    switch (PropType(v.ulPropTag)) {
    case PT_LONG: bytes.assign(reinterpret_cast<const char*>(&v.Value.l), 4); return true;
    case PT_SYSTIME:
        bytes.assign(reinterpret_cast<const char*>(&v.Value.ft.dwLowDateTime), 4);
        bytes.append(reinterpret_cast<const char*>(&v.Value.ft.dwHighDateTime), 4);
        return true;
    case PT_STRING8: bytes = v.Value.lpszA ? v.Value.lpszA : ""; return true;
    case PT_BINARY:
        if (v.Value.bin.cb && !v.Value.bin.lpb) return false;
        bytes.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
        return true;
    default: return false;
    }
}

// The current UTC time as the 8 bytes of a PT_SYSTIME value, ready to be put among an entry's
// properties.
std::string Now() {
    win::SYSTEMTIME st{};
    win::GetSystemTime(&st);
    win::FILETIME ft{};
    win::SystemTimeToFileTime(&st, &ft);
    std::string bytes(reinterpret_cast<const char*>(&ft.dwLowDateTime), 4);
    bytes.append(reinterpret_cast<const char*>(&ft.dwHighDateTime), 4);
    return bytes;
}

// One opened book file.
struct Book {
    // Guards entries and next. Save does not take it: its callers already hold it. Load runs
    // before the book is shared and needs none.
    std::mutex lock;
    std::string path;  // Windows form
    // Sorted by id, which fixes the order of entries in the file and of rows in a table.
    std::map<uint32_t, Entry> entries;
    // The id for the next new entry. It starts at 1 because 0 marks an entry not yet saved.
    uint32_t next = 1;

    // Reads line by line, with current pointing at the entry whose properties are being read, or
    // null between entries. False means the text is malformed, which WABOpen reports as a disk
    // error.
    bool Load() {
        std::ifstream in(plat::HostPath(path));
        if (!in) return true;  // a new book
        std::string line;
        if (!std::getline(in, line) || line != "QSWAB 1") return false;
        Entry* current = nullptr;
        uint32_t currentId = 0;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            if (line.rfind("entry ", 0) == 0) {
                unsigned id = 0, type = 0;
                // Id 0 would look like an unsaved entry, ids from 0xFFFFFF00 up are kept for the
                // container and the templates, and a duplicate would merge two entries.
                if (std::sscanf(line.c_str(), "entry %8x %u", &id, &type) != 2 || id == 0 || id >= 0xFFFFFF00u ||
                    entries.count(id))
                    return false;
                // The pointer stays good while more entries are added, since a map does not move
                // its elements.
                current = &entries[id];
                current->type = type;
                currentId = id;
                // Keeps next above every id read: after ids 1 and 7 it is 8.
                if (id >= next) next = id + 1;
            } else if (line == "end") {
                current = nullptr;
            } else {
                unsigned tag = 0;
                char hex[2] = {};
                const size_t blank = line.find(' ');
                // The tag must fill exactly the first 8 characters, so the value starts at 9:
                // "3001001E 416E6E" is tag 0x3001001E with the bytes of "Ann". A property outside
                // an entry is refused.
                if (!current || blank != 8 || std::sscanf(line.c_str(), "%8x%1c", &tag, hex) != 2) return false;
                std::string bytes;
                if (!Unhex(line.substr(9), bytes)) return false;
                current->props[tag] = bytes;
            }
        }
        (void)currentId;
        // A file that stops before the "end" of its last entry is refused, so a truncated book is
        // not taken for a whole one.
        return current == nullptr;
    }

    // Builds the whole text in memory, writes it to a ".new" file beside the book and renames that
    // over it, so a failed write leaves the old book as it was.
    bool Save() const {
        std::ostringstream out;
        out << "QSWAB 1\n";
        for (const auto& [id, e] : entries) {
            char head[40];
            std::snprintf(head, sizeof head, "entry %08X %u\n", id, static_cast<unsigned>(e.type));
            out << head;
            for (const auto& [tag, bytes] : e.props) {
                char t[12];
                std::snprintf(t, sizeof t, "%08X ", static_cast<unsigned>(tag));
                out << t << Hex(bytes) << '\n';
            }
            out << "end\n";
        }
        const std::filesystem::path host = plat::HostPath(path);
        const std::filesystem::path temp = host.string() + ".new";
        std::error_code ec;
        // The error is not looked at here: without the directory the file below cannot be opened,
        // and the flush check catches that.
        std::filesystem::create_directories(host.parent_path(), ec);
        {
            std::ofstream file(temp, std::ios::binary | std::ios::trunc);
            file << out.str();
            // The flush brings out write errors before the rename; the end of this block closes
            // the file first.
            if (!file.flush()) return false;
        }
        std::filesystem::rename(temp, host, ec);
        return !ec;
    }
};

// GetProps over a set of properties: all, or the tags asked for.
HRESULT GiveProps(const Props& props, const SPropTagArray* tags, ULONG* count, SPropValue** out) {
    if (!count || !out) return win::E_INVALIDARG;
    *out = nullptr;
    *count = 0;
    std::vector<ULONG> wanted;
    if (tags) {
        wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    } else {
        for (const auto& [tag, bytes] : props) wanted.push_back(tag);
    }
    // This base buffer holds the array; texts and binaries are linked to it, so one FreeBuffer
    // releases the whole result.
    auto* values = static_cast<SPropValue*>(Allocate(static_cast<ULONG>(sizeof(SPropValue) * (wanted.size() + 1))));
    if (!values) return win::E_OUTOFMEMORY;
    bool missing = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        auto it = props.find(wanted[i]);
        // An absent property still takes its place in the array, with the id kept and the type
        // changed: 0x3001001E becomes 0x3001000A. Callers can therefore go by position, but must
        // check the type before they read a value.
        if (it == props.end() || !ToValue(wanted[i], it->second, values, values[i])) {
            values[i].ulPropTag = ChangePropType(wanted[i], PT_ERROR);
            values[i].Value.err = MAPI_E_NOT_FOUND;
            missing = true;
        }
    }
    *out = values;
    *count = static_cast<ULONG>(wanted.size());
    return missing ? MAPI_W_ERRORS_RETURNED : win::S_OK;
}

// Sits between the COM base and every class handed out, so that LiveObjects shows references a
// caller forgot to release.
template <class... Is>
class Counted : public plat::ComObject<Is...> {
protected:
    Counted() { ++g_objects; }
    ~Counted() override { --g_objects; }
};

// Works on its own copy of the properties: edits reach the book only through SaveChanges. The
// shared pointer keeps the book alive even after the address book object is released. An id of 0
// means the entry has never been saved.
class MailUser final : public Counted<IMailUser> {
public:
    MailUser(std::shared_ptr<Book> book, uint32_t id, ULONG type, Props props, bool writable)
        : book_(std::move(book)), id_(id), type_(type), props_(std::move(props)), writable_(writable) {}

    HRESULT GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** props) override {
        Props all = props_;
        // A new entry has no entry id before its first save; asked for by tag, it comes as an
        // error value.
        if (id_) all[PR_ENTRYID] = IdBytes(id_);
        all[PR_OBJECT_TYPE] = std::string(reinterpret_cast<const char*>(&type_), 4);
        return GiveProps(all, tags, count, props);
    }
    HRESULT SetProps(ULONG count, const SPropValue* props, void** problems) override {
        if (problems) *problems = nullptr;
        if (!writable_) return MAPI_E_NO_ACCESS;
        if (count && !props) return win::E_INVALIDARG;
        for (ULONG i = 0; i < count; ++i) {
            const ULONG tag = props[i].ulPropTag;
            if (tag == PR_ENTRYID || tag == PR_OBJECT_TYPE) continue;  // the book's own
            std::string bytes;
            // Stops at the first value it cannot store; those before it stay set.
            if (!FromValue(props[i], bytes)) return win::E_INVALIDARG;
            props_[tag] = bytes;
        }
        return win::S_OK;
    }
    HRESULT DeleteProps(const SPropTagArray* tags, void** problems) override {
        if (problems) *problems = nullptr;
        if (!writable_) return MAPI_E_NO_ACCESS;
        if (!tags) return win::E_INVALIDARG;
        // The whole tag must match, type included. Erasing a property that is not there is no
        // error.
        for (ULONG i = 0; i < tags->cValues; ++i) props_.erase(tags->aulPropTag[i]);
        return win::S_OK;
    }
    HRESULT SaveChanges(ULONG) override {
        if (!writable_) return MAPI_E_NO_ACCESS;
        // Comes before any change, so after an injected failure the object and the book are as
        // they were and the save can be tried again.
        if (HRESULT hr = Injected("SaveChanges")) return hr;
        std::lock_guard g(book_->lock);
        if (id_ && !book_->entries.count(id_)) return MAPI_E_NOT_FOUND;  // deleted meanwhile
        props_[PR_LAST_MODIFICATION_TIME] = Now();
        const uint32_t id = id_ ? id_ : book_->next;
        // Kept to undo the change when the file cannot be written, so that memory and file go on
        // agreeing.
        const auto before = book_->entries;
        // Replaces the whole entry and merges nothing: of two objects open on one entry, the last
        // to save wins.
        book_->entries[id] = Entry{type_, props_};
        if (!book_->Save()) {
            book_->entries = before;
            return MAPI_E_DISK_ERROR;
        }
        // The id is taken only once the file is written, so a failed first save uses up no number
        // and the object still counts as new.
        if (!id_) {
            id_ = id;
            ++book_->next;
        }
        return win::S_OK;
    }

private:
    std::shared_ptr<Book> book_;
    uint32_t id_;
    ULONG type_;
    Props props_;
    bool writable_;
};

// Holds a copy of the entries from when it was made, so it reads without the book's lock, and
// later saves or deletions do not show in it.
class Table final : public Counted<IMAPITable> {
public:
    explicit Table(std::map<uint32_t, Entry> rows) : rows_(std::move(rows)) {}

    HRESULT SetColumns(const SPropTagArray* columns, ULONG) override {
        if (!columns) return win::E_INVALIDARG;
        // The order given here is the order of the values in each row.
        columns_.assign(columns->aulPropTag, columns->aulPropTag + columns->cValues);
        return win::S_OK;
    }
    HRESULT SeekRow(LONG bookmark, LONG rows, LONG* sought) override {
        if (bookmark != BOOKMARK_BEGINNING || rows < 0) return win::E_INVALIDARG;
        cursor_ = rows_.begin();
        LONG moved = 0;
        while (moved < rows && cursor_ != rows_.end()) ++cursor_, ++moved;
        // Tells how far it really got: asked for 5 rows in a table of 3, it gives 3.
        if (sought) *sought = moved;
        return win::S_OK;
    }
    HRESULT QueryRows(LONG count, ULONG, SRowSet** out) override {
        if (!out || count < 0) return win::E_INVALIDARG;
        if (!started_) {
            cursor_ = rows_.begin();
            started_ = true;
        }
        std::vector<std::pair<uint32_t, const Entry*>> picked;
        // Stops early at the last entry. With none left, the set has cRows 0, which tells the
        // caller that the table is read through.
        while (static_cast<LONG>(picked.size()) < count && cursor_ != rows_.end()) {
            picked.emplace_back(cursor_->first, &cursor_->second);
            ++cursor_;
        }
        // SRowSet already has room for one row, so there is one to spare, and an empty set is
        // still a whole structure.
        auto* set = static_cast<SRowSet*>(Allocate(static_cast<ULONG>(sizeof(SRowSet) + sizeof(SRow) * picked.size())));
        if (!set) return win::E_OUTOFMEMORY;
        set->cRows = static_cast<ULONG>(picked.size());
        for (size_t i = 0; i < picked.size(); ++i) {
            Props all = picked[i].second->props;
            all[PR_ENTRYID] = IdBytes(picked[i].first);
            all[PR_OBJECT_TYPE] = std::string(reinterpret_cast<const char*>(&picked[i].second->type), 4);
            SPropTagArray* tags = nullptr;
            // SPropTagArray is declared with room for one tag, so it is built in an array of
            // ULONGs: the count, then the tags. The three default columns take four elements.
            std::vector<ULONG> storage(columns_.size() + 1);
            tags = reinterpret_cast<SPropTagArray*>(storage.data());
            tags->cValues = static_cast<ULONG>(columns_.size());
            std::copy(columns_.begin(), columns_.end(), tags->aulPropTag);
            ULONG n = 0;
            // A column the entry lacks comes as an error value in its place. Each lpProps is a
            // base buffer of its own, so the caller frees every row's values and then the set.
            GiveProps(all, tags, &n, &set->aRow[i].lpProps);
            set->aRow[i].cValues = n;
        }
        *out = set;
        return win::S_OK;
    }

private:
    std::map<uint32_t, Entry> rows_;
    std::map<uint32_t, Entry>::const_iterator cursor_;
    bool started_ = false;
    std::vector<ULONG> columns_{PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE};
};

// The personal address book as an object. Its properties are made up anew at each GetProps and
// cannot be changed; only the entries live in the book.
class Container final : public Counted<IABContainer> {
public:
    explicit Container(std::shared_ptr<Book> book) : book_(std::move(book)) {}

    HRESULT GetProps(const SPropTagArray* tags, ULONG, ULONG* count, SPropValue** props) override {
        Props all;
        all[PR_ENTRYID] = std::string(reinterpret_cast<const char*>(kPabId), 4);
        const ULONG type = MAPI_ABCONT;
        all[PR_OBJECT_TYPE] = std::string(reinterpret_cast<const char*>(&type), 4);
        all[PR_DEF_CREATE_MAILUSER] = std::string(reinterpret_cast<const char*>(kUserTemplate), 4);
        all[PR_DEF_CREATE_DL] = std::string(reinterpret_cast<const char*>(kListTemplate), 4);
        all[PR_DISPLAY_NAME] = "Personal Address Book";
        return GiveProps(all, tags, count, props);
    }
    HRESULT SetProps(ULONG, const SPropValue*, void**) override { return MAPI_E_NO_ACCESS; }
    HRESULT DeleteProps(const SPropTagArray*, void**) override { return MAPI_E_NO_ACCESS; }
    HRESULT SaveChanges(ULONG) override { return win::S_OK; }

    HRESULT GetContentsTable(ULONG, IMAPITable** table) override {
        if (!table) return win::E_INVALIDARG;
        // Held while the entries are copied into the table.
        std::lock_guard g(book_->lock);
        *table = new Table(book_->entries);
        return win::S_OK;
    }
    // The template id alone decides between mail user and distribution list. The new object is
    // writable and has id 0; the book knows nothing of it until its SaveChanges.
    HRESULT CreateEntry(ULONG cb, const BYTE* templateId, ULONG, IMailUser** entry) override {
        if (!entry || cb != 4 || !templateId) return MAPI_E_INVALID_ENTRYID;
        *entry = nullptr;
        ULONG type = 0;
        if (std::memcmp(templateId, kUserTemplate, 4) == 0)
            type = MAPI_MAILUSER;
        else if (std::memcmp(templateId, kListTemplate, 4) == 0)
            type = MAPI_DISTLIST;
        else
            return MAPI_E_INVALID_ENTRYID;
        *entry = new MailUser(book_, 0, type, {}, true);
        return win::S_OK;
    }
    HRESULT DeleteEntries(const ENTRYLIST* entries, ULONG) override {
        if (!entries || (entries->cValues && !entries->lpbin)) return win::E_INVALIDARG;
        std::lock_guard g(book_->lock);
        const auto before = book_->entries;
        bool missing = false;
        for (ULONG i = 0; i < entries->cValues; ++i) {
            uint32_t id = 0;
            // An id that is malformed or not in the book does not stop the others: with only entry
            // 1 in the book, deleting 1 and 9 removes 1 and returns the warning.
            if (!IdOf(entries->lpbin[i].cb, entries->lpbin[i].lpb, id) || !book_->entries.erase(id)) missing = true;
        }
        if (!book_->Save()) {
            book_->entries = before;
            return MAPI_E_DISK_ERROR;
        }
        return missing ? MAPI_W_ERRORS_RETURNED : win::S_OK;
    }

private:
    std::shared_ptr<Book> book_;
};

class AddrBook final : public Counted<IAddrBook> {
public:
    explicit AddrBook(std::shared_ptr<Book> book) : book_(std::move(book)) {}

    // The id is a base buffer that the caller frees with FreeBuffer.
    HRESULT GetPAB(ULONG* cb, BYTE** entryId) override {
        if (!cb || !entryId) return win::E_INVALIDARG;
        *entryId = static_cast<BYTE*>(Allocate(4));
        if (!*entryId) return win::E_OUTOFMEMORY;
        std::memcpy(*entryId, kPabId, 4);
        *cb = 4;
        return win::S_OK;
    }
    HRESULT OpenEntry(ULONG cb, const BYTE* entryId, const win::IID*, ULONG flags, ULONG* objectType,
                      win::IUnknown** object) override {
        if (!object || !objectType) return win::E_INVALIDARG;
        *object = nullptr;
        // Tested before the entries, because IdOf would accept these four bytes as an ordinary
        // number and the search would find nothing.
        if (cb == 4 && entryId && std::memcmp(entryId, kPabId, 4) == 0) {
            *objectType = MAPI_ABCONT;
            *object = static_cast<IABContainer*>(new Container(book_));
            return win::S_OK;
        }
        uint32_t id = 0;
        if (!IdOf(cb, entryId, id)) return MAPI_E_INVALID_ENTRYID;
        // Covers both the search and the copying of the properties into the new object. Without
        // MAPI_MODIFY that object refuses to set, delete or save.
        std::lock_guard g(book_->lock);
        auto it = book_->entries.find(id);
        if (it == book_->entries.end()) return MAPI_E_NOT_FOUND;
        *objectType = it->second.type;
        *object = static_cast<IMailUser*>(
            new MailUser(book_, id, it->second.type, it->second.props, (flags & MAPI_MODIFY) != 0));
        return win::S_OK;
    }

private:
    std::shared_ptr<Book> book_;
};

// Holds no state: the buffers are kept for the whole library, so they outlive this object, and
// another one can free them.
class WabObject final : public Counted<IWABObject> {
public:
    HRESULT AllocateBuffer(ULONG size, void** buffer) override {
        if (!buffer) return win::E_INVALIDARG;
        *buffer = Allocate(size);
        return *buffer ? win::S_OK : win::E_OUTOFMEMORY;
    }
    HRESULT AllocateMore(ULONG size, void* link, void** buffer) override {
        if (!buffer) return win::E_INVALIDARG;
        *buffer = AllocateLinked(size, link);
        return *buffer ? win::S_OK : win::E_INVALIDARG;
    }
    // Null is accepted and does nothing; a pointer that is not a live base buffer gives an error.
    ULONG FreeBuffer(void* buffer) override { return buffer && !Free(buffer) ? static_cast<ULONG>(win::E_INVALIDARG) : 0; }
};

}  // namespace

void InjectFailure(const std::string& call, HRESULT code, int count, int skip) {
    Failures& f = TheFailures();
    std::lock_guard g(f.lock);
    // Replaces what was armed for the same call before; counts do not add up.
    f.byCall[call] = {code, count, skip};
}

void ResetFailures() {
    Failures& f = TheFailures();
    std::lock_guard g(f.lock);
    f.byCall.clear();
}

int LiveObjects() { return g_objects.load(); }

int LiveBuffers() {
    Buffers& b = TheBuffers();
    std::lock_guard g(b.lock);
    // Counts base buffers only: a GetProps result with ten texts is one.
    return static_cast<int>(b.linked.size());
}

int OpenCalls() { return g_opens.load(); }

}  // namespace wab

extern "C" win::HRESULT WABOpen(wab::IAddrBook** book, wab::IWABObject** object, wab::WAB_PARAM* param,
                                win::DWORD) {
    // Counted before any check, so OpenCalls includes the calls that fail.
    ++wab::g_opens;
    if (!book || !object) return win::E_INVALIDARG;
    *book = nullptr;
    *object = nullptr;
    // The outputs are already null here, so a failed open leaves no stale pointer with the caller.
    if (win::HRESULT hr = wab::Injected("WABOpen")) return hr;
    if (!param || !param->cbSize || !param->szFileName || !*param->szFileName)
        return win::E_INVALIDARG;
    // Each open reads a book of its own, shared by the objects that come from it. Another open of
    // the same path sees only what had been saved to the file by then.
    auto data = std::make_shared<wab::Book>();
    data->path = param->szFileName;
    if (!data->Load()) return wab::MAPI_E_DISK_ERROR;
    *book = new wab::AddrBook(data);
    *object = new wab::WabObject();
    return win::S_OK;
}
