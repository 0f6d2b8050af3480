/*
 * Loads the address book library, opens a book and keeps one current entry, whose properties are
 * copied into m_Props. LoadWab must come before OpenAddressBook, and an open book before the calls
 * that walk, open, create or delete entries. m_EntryId links them: the walk, SetEntryIdText and
 * SaveEntry set it, and OpenCurrentEntry and DeleteEntry act on it. Text is read from m_Props but
 * written straight to the entry, so a changed value shows up in GetStringProp only after SaveEntry
 * has reloaded the properties.
 */
#include "wab.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "mailclient/transutil.h"
#include "qsutil/registry.h"
#include "win/files.h"
#include "win/module.h"
#include "win/time.h"

using namespace wab;

namespace {

bool Exists(const char* path) { return path && *path && win::GetFileAttributes(path) != win::INVALID_FILE_ATTRIBUTES; }

// A tag list of the interfaces' form.
class TagList {
public:
    // Lays the list out as the count followed by the tags, so a single tag gives the two words 1
    // and tag. The pointer from get() is good only while the TagList lives.
    TagList(std::initializer_list<ULONG> tags) : m_tags(tags.size() + 1) {
        m_tags[0] = static_cast<ULONG>(tags.size());
        std::copy(tags.begin(), tags.end(), m_tags.begin() + 1);
    }
    const SPropTagArray* get() const { return reinterpret_cast<const SPropTagArray*>(m_tags.data()); }

private:
    std::vector<ULONG> m_tags;
};

}  // namespace

CWABAccess::~CWABAccess() { FreeWab(); }

int CWABAccess::LoadWab() {
    if (m_hLib) return 1;
    CString path;
    if (ReadStrFromRegistry("Software\\Microsoft\\WAB\\DLLPath", nullptr, path, win::MAX_PATH,
                            win::HKEY_LOCAL_MACHINE) != RRET_SUCCESS ||
        path.IsEmpty())
        path = "WAB32.DLL";
    m_hLib = win::LoadLibrary(path);
    if (!m_hLib) return 0;
    m_pfnOpen = reinterpret_cast<LPWABOPEN>(win::GetProcAddress(m_hLib, "WABOpen"));
    return 1;
}

// The book is closed first because the interfaces' code lives in the library: a Release after
// FreeLibrary would call into unloaded code. Clearing m_pfnOpen makes OpenAddressBook fail until
// LoadWab runs again.
void CWABAccess::FreeWab() {
    CloseAddressBook();
    if (m_hLib) win::FreeLibrary(m_hLib);
    m_hLib = nullptr;
    m_pfnOpen = nullptr;
}

// The second key is read only when the first cannot be. If the first names a file that does not
// exist, the result is false without a look at the second, and m_csFile keeps its old value.
bool CWABAccess::GetDefaultWabFile(CString& file) {
    file.Empty();
    if (ReadStrFromRegistry("Software\\Microsoft\\WAB\\WAB4\\Wab File Name", nullptr, file, win::MAX_PATH,
                            win::HKEY_CURRENT_USER) != RRET_SUCCESS &&
        ReadStrFromRegistry("Software\\Microsoft\\WAB\\Wab File Name", nullptr, file, win::MAX_PATH,
                            win::HKEY_CURRENT_USER) != RRET_SUCCESS)
        return false;
    if (!Exists(file)) {
        file.Empty();
        return false;
    }
    m_csFile = file;
    return true;
}

// Closes the present book before opening, so the old interfaces are released and not overwritten.
// The file name is kept even when opening fails, which is why IsOpen tests m_bOpen as well as the
// name.
win::HRESULT CWABAccess::OpenAddressBook(const char* file) {
    if (!m_pfnOpen) return win::E_FAIL;
    CloseAddressBook();
    if (file && *file) m_csFile = file;
    WAB_PARAM param{sizeof(WAB_PARAM), nullptr, const_cast<char*>(m_csFile.GetString()), 0};
    const win::HRESULT hr = m_pfnOpen(&m_pBook, &m_pWab, &param, 0);
    if (hr == win::S_OK) {
        m_bOpen = true;
    } else {
        m_pBook = nullptr;
        m_pWab = nullptr;
    }
    return hr;
}

// Compares the path as text without regard to case, so another spelling of the same path, such as
// a short name, counts as a different file.
bool CWABAccess::IsOpen(const char* file) const { return m_bOpen && file && m_csFile.CompareNoCase(file) == 0; }

// Leaves m_EntryId alone: OpenCurrentEntry calls this first and then opens the entry by that id.
void CWABAccess::ReleaseEntry() {
    if (m_pEntry) m_pEntry->Release();
    m_pEntry = nullptr;
    m_Props.clear();
}

void CWABAccess::ReleaseTable() {
    if (m_pTable) m_pTable->Release();
    m_pTable = nullptr;
}

// Releases what came from the book before the book and the WAB object themselves. It may be called
// again or with nothing open, since each pointer is tested and then cleared. m_csFile stays, so
// OpenAddressBook with an empty text reopens the same file.
void CWABAccess::CloseAddressBook() {
    ReleaseEntry();
    ReleaseTable();
    if (m_pContainer) m_pContainer->Release();
    if (m_pBook) m_pBook->Release();
    if (m_pWab) m_pWab->Release();
    m_pContainer = nullptr;
    m_pBook = nullptr;
    m_pWab = nullptr;
    m_bOpen = false;
    m_EntryId.clear();
}

// Opens the book's personal address book container once and keeps it until CloseAddressBook; later
// calls return at once.
win::HRESULT CWABAccess::OpenContainer() {
    if (m_pContainer) return win::S_OK;
    if (!m_pBook || !m_pWab) return win::E_FAIL;
    ULONG cb = 0;
    BYTE* pab = nullptr;
    win::HRESULT hr = m_pBook->GetPAB(&cb, &pab);
    if (hr != win::S_OK) return hr;
    ULONG type = 0;
    win::IUnknown* unknown = nullptr;
    hr = m_pBook->OpenEntry(cb, pab, nullptr, 0, &type, &unknown);
    // Freed before the result is tested, so the id's buffer is released on both paths.
    m_pWab->FreeBuffer(pab);
    if (hr != win::S_OK) return hr;
    // The type must be checked before the cast below, which does no check of its own. The
    // container then takes over the reference held by unknown.
    if (type != MAPI_ABCONT) {
        unknown->Release();
        return win::E_FAIL;
    }
    m_pContainer = static_cast<IABContainer*>(unknown);
    return win::S_OK;
}

win::HRESULT CWABAccess::OpenContents() {
    m_bEnd = false;
    ReleaseTable();
    if (win::HRESULT hr = OpenContainer()) return hr;
    win::HRESULT hr = m_pContainer->GetContentsTable(0, &m_pTable);
    // A book without a contents table counts as an empty one: the call succeeds and AtEnd is true.
    if (hr == MAPI_E_NOT_FOUND) {
        m_bEnd = true;
        return win::S_OK;
    }
    if (hr != win::S_OK) return hr;
    const TagList columns{PR_DISPLAY_NAME, PR_ENTRYID, PR_OBJECT_TYPE};
    if ((hr = m_pTable->SetColumns(columns.get(), 0)) != win::S_OK) return hr;
    if ((hr = m_pTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr)) != win::S_OK) return hr;
    return ReadNextMailUser();
}

// Reads one row at a time until a mail user with an id turns up, then opens it for reading. The
// end is reported as S_OK with m_bEnd set, so a caller must test AtEnd and not only the result. If
// opening an entry fails, the table has already moved on, and the next call continues with the row
// after it.
win::HRESULT CWABAccess::ReadNextMailUser() {
    if (!m_pTable) {
        m_bEnd = true;
        return win::S_OK;
    }
    for (;;) {
        SRowSet* rows = nullptr;
        const win::HRESULT hr = m_pTable->QueryRows(1, 0, &rows);
        if (hr != win::S_OK) return hr;
        if (!rows || rows->cRows == 0) {
            if (rows) m_pWab->FreeBuffer(rows);
            m_bEnd = true;
            return win::S_OK;
        }
        const SRow& row = rows->aRow[0];
        std::string id;
        bool user = false;
        for (ULONG i = 0; i < row.cValues; ++i) {
            const SPropValue& v = row.lpProps[i];
            if (v.ulPropTag == PR_OBJECT_TYPE) user = v.Value.l == static_cast<LONG>(MAPI_MAILUSER);
            if (v.ulPropTag == PR_ENTRYID && v.Value.bin.lpb)
                id.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
        }
        // A row's properties are a separate allocation from the row set, so both are freed. The id
        // was copied into a string beforehand for that reason.
        m_pWab->FreeBuffer(row.lpProps);
        m_pWab->FreeBuffer(rows);
        if (user && !id.empty()) {
            m_EntryId = id;
            return OpenCurrentEntry(false);
        }
    }
}

// Drops the current entry first, so after a failed open there is neither an entry nor old
// properties to read by mistake. Distribution lists are accepted here although the walk skips
// them, because GoToEntry can be given the id of one.
win::HRESULT CWABAccess::OpenCurrentEntry(bool modify) {
    ReleaseEntry();
    if (!m_pBook || m_EntryId.empty()) return win::E_FAIL;
    ULONG type = 0;
    win::IUnknown* unknown = nullptr;
    win::HRESULT hr = m_pBook->OpenEntry(static_cast<ULONG>(m_EntryId.size()),
                                         reinterpret_cast<const BYTE*>(m_EntryId.data()), nullptr,
                                         modify ? MAPI_MODIFY : 0, &type, &unknown);
    if (hr != win::S_OK) return hr;
    if (type != MAPI_MAILUSER && type != MAPI_DISTLIST) {
        unknown->Release();
        return win::E_FAIL;
    }
    m_pEntry = static_cast<IMailUser*>(unknown);
    return LoadProps();
}

win::HRESULT CWABAccess::LoadProps() {
    m_Props.clear();
    if (!m_pEntry) return win::E_FAIL;
    ULONG n = 0;
    SPropValue* props = nullptr;
    const win::HRESULT hr = m_pEntry->GetProps(nullptr, 0, &n, &props);
    // The warning means that some properties could not be read; the others are still delivered,
    // and the failed ones carry an error type that the switch passes over.
    if (hr != win::S_OK && hr != MAPI_W_ERRORS_RETURNED) return hr;
    for (ULONG i = 0; props && i < n; ++i) {
        const SPropValue& v = props[i];
        switch (PropType(v.ulPropTag)) {
        case PT_STRING8: m_Props[v.ulPropTag] = v.Value.lpszA ? v.Value.lpszA : ""; break;
        case PT_BINARY:
            if (v.Value.bin.lpb)
                m_Props[v.ulPropTag].assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
            break;
        // Stored as eight bytes, low word first, the layout GetModTime copies back.
        case PT_SYSTIME: {
            char bytes[8];
            std::memcpy(bytes, &v.Value.ft.dwLowDateTime, 4);
            std::memcpy(bytes + 4, &v.Value.ft.dwHighDateTime, 4);
            m_Props[v.ulPropTag].assign(bytes, 8);
            break;
        }
        default: break;
        }
    }
    if (props) m_pWab->FreeBuffer(props);
    return win::S_OK;
}

CString CWABAccess::EntryIdText(const std::string& bytes) {
    CString text;
    for (unsigned char b : bytes) {
        char pair[4];
        // Pads with a blank, not a zero: 0x0A becomes " A" and 0x1F becomes "1F". Each byte gives
        // two characters, which EntryIdBytes relies on when it steps through the text in pairs.
        std::snprintf(pair, sizeof pair, "%2X", b);
        text += pair;
    }
    return text;
}

bool CWABAccess::EntryIdBytes(const char* text, std::string& bytes) {
    const size_t n = text ? std::strlen(text) : 0;
    if (n == 0 || n % 2) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    bytes.clear();
    for (size_t i = 0; i < n; i += 2) {
        // A blank is allowed only as the first of a pair, so " A" and "0A" both give 10 while "A "
        // is refused.
        const int high = text[i] == ' ' ? 0 : digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// Takes the id from the loaded properties and not from m_EntryId, which holds the template's id
// after NewEntry; an entry just created therefore has no id text yet.
bool CWABAccess::GetEntryIdText(CString& text) const {
    auto it = m_Props.find(PR_ENTRYID);
    if (it == m_Props.end()) return false;
    text = EntryIdText(it->second);
    return true;
}

// Only records the id and opens nothing; EditEntry or DeleteEntry can then act on it. Parsing into
// a local string keeps the old id when the text is refused.
bool CWABAccess::SetEntryIdText(const char* text) {
    std::string bytes;
    if (!EntryIdBytes(text, bytes)) return false;
    m_EntryId = bytes;
    return true;
}

win::HRESULT CWABAccess::GoToEntry(const char* text) {
    if (!SetEntryIdText(text)) return win::E_FAIL;
    return OpenCurrentEntry(false);
}

int CWABAccess::GetStringProp(win::ULONG tag, std::optional<std::string>& value) const {
    value.reset();
    if (PropType(tag) != PT_STRING8) return 0;
    auto it = m_Props.find(tag);
    if (it != m_Props.end()) value = it->second;
    return 1;
}

int CWABAccess::SetStringProp(win::ULONG tag, const char* text) {
    if (!m_pEntry || PropType(tag) != PT_STRING8) return 0;
    // An existing entry loses the old value first, so an empty text can return right after this
    // with the property gone.
    if (!m_bNew) {
        const TagList gone{tag};
        m_pEntry->DeleteProps(gone.get(), nullptr);
    }
    if (!text || !*text) return 1;
    SPropValue v{tag, 0, {}};
    v.Value.lpszA = const_cast<char*>(text);
    return m_pEntry->SetProps(1, &v, nullptr) == win::S_OK ? 1 : 0;
}

bool CWABAccess::GetModTime(CString& text) const {
    auto it = m_Props.find(PR_LAST_MODIFICATION_TIME);
    if (it == m_Props.end() || it->second.size() != 8) return false;
    win::FILETIME ft{};
    std::memcpy(&ft.dwLowDateTime, it->second.data(), 4);
    std::memcpy(&ft.dwHighDateTime, it->second.data() + 4, 4);
    win::SYSTEMTIME st{};
    if (!win::FileTimeToSystemTime(&ft, &st)) return false;
    // The time to the 100-nanosecond tick the book keeps: an entry edited in
    // the same second as the stamp the engine stored must still differ.
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // A second has 10,000,000 ticks, so the remainder is the fraction: half a second prints as
    // .5000000. The zero padding keeps the stamp's width fixed.
    text.Format("%04u/%02u/%02u %02u:%02u:%02u.%07u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                static_cast<unsigned>(ticks % 10000000u));
    return true;
}

// Opens the entry again even if it is already current, because the walk and GoToEntry open it
// without MAPI_MODIFY.
win::HRESULT CWABAccess::EditEntry() {
    m_bNew = false;
    ReleaseEntry();
    if (m_EntryId.empty()) return win::E_FAIL;
    return OpenCurrentEntry(true);
}

// Creates the entry from the container's default mail user template, whose id is read first.
// Nothing is stored in the book until SaveEntry.
win::HRESULT CWABAccess::NewEntry() {
    m_bNew = true;
    if (win::HRESULT hr = OpenContainer()) return hr;
    const TagList templates{PR_DEF_CREATE_MAILUSER};
    ULONG n = 0;
    SPropValue* props = nullptr;
    win::HRESULT hr = m_pContainer->GetProps(templates.get(), 0, &n, &props);
    if (hr != win::S_OK || n != 1 || props[0].ulPropTag != PR_DEF_CREATE_MAILUSER) {
        if (props) m_pWab->FreeBuffer(props);
        return hr == win::S_OK ? win::E_FAIL : hr;
    }
    // Copied out because the buffer is freed before CreateEntry needs the id.
    const std::string templateId(reinterpret_cast<const char*>(props[0].Value.bin.lpb), props[0].Value.bin.cb);
    m_pWab->FreeBuffer(props);
    ReleaseEntry();
    hr = m_pContainer->CreateEntry(static_cast<ULONG>(templateId.size()),
                                   reinterpret_cast<const BYTE*>(templateId.data()), 0, &m_pEntry);
    if (hr != win::S_OK) m_pEntry = nullptr;
    m_EntryId = templateId;
    return hr;
}

win::HRESULT CWABAccess::SaveEntry() {
    if (!m_pEntry) return win::E_FAIL;
    if (win::HRESULT hr = m_pEntry->SaveChanges(0)) return hr;
    m_bNew = false;
    const win::HRESULT hr = LoadProps();
    // The id read back from the saved entry replaces the template's id that NewEntry left in
    // m_EntryId, so a following EditEntry or DeleteEntry means this entry.
    auto it = m_Props.find(PR_ENTRYID);
    if (it != m_Props.end()) m_EntryId = it->second;
    return hr;
}

// Works from m_EntryId alone, so the entry need not be open.
win::HRESULT CWABAccess::DeleteEntry() {
    if (win::HRESULT hr = OpenContainer()) return hr;
    if (m_EntryId.empty()) return win::E_FAIL;
    SBinary id{static_cast<ULONG>(m_EntryId.size()), reinterpret_cast<BYTE*>(m_EntryId.data())};
    ENTRYLIST list{1, &id};
    const win::HRESULT hr = m_pContainer->DeleteEntries(&list, 0);
    ReleaseEntry();
    // The list holds a single id, so a warning about partial success means that this one entry was
    // not deleted; it is turned into an error for the caller.
    return hr == MAPI_W_ERRORS_RETURNED ? MAPI_E_NOT_FOUND : hr;
}
