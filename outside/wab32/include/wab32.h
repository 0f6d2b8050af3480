// The address book library "WAB32.DLL" as the mail-client translators use
// it: WABOpen hands out the address book and the object that allocates
// what the book hands back. The book has one container, the personal
// address book, holding mail users and distribution lists with their
// properties, each under an entry id. Objects are counted references over
// the suite's COM model.
//
// This stand-in keeps a book in a text file of its own at the path given to
// WABOpen (one line per entry and property); the mail program's own file
// format is not reproduced.
#pragma once

#include "win/com.h"
#include "win/types.h"

namespace wab {

using win::BYTE;
using win::HRESULT;
using win::LONG;
using win::ULONG;

constexpr ULONG PT_LONG = 0x0003;
constexpr ULONG PT_ERROR = 0x000A;
constexpr ULONG PT_STRING8 = 0x001E;
constexpr ULONG PT_SYSTIME = 0x0040;
constexpr ULONG PT_BINARY = 0x0102;
constexpr ULONG PropType(ULONG tag) { return tag & 0xFFFF; }
constexpr ULONG PropId(ULONG tag) { return tag >> 16; }
constexpr ULONG ChangePropType(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }

constexpr ULONG PR_ENTRYID = 0x0FFF0102;
constexpr ULONG PR_OBJECT_TYPE = 0x0FFE0003;
constexpr ULONG PR_DISPLAY_NAME = 0x3001001E;
constexpr ULONG PR_LAST_MODIFICATION_TIME = 0x30080040;
constexpr ULONG PR_DEF_CREATE_DL = 0x36110102;
constexpr ULONG PR_DEF_CREATE_MAILUSER = 0x36120102;

constexpr ULONG MAPI_ABCONT = 4;
constexpr ULONG MAPI_MAILUSER = 6;
constexpr ULONG MAPI_DISTLIST = 8;

constexpr ULONG MAPI_MODIFY = 0x00000001;
constexpr LONG BOOKMARK_BEGINNING = 0;

constexpr HRESULT MAPI_E_NOT_FOUND = static_cast<HRESULT>(0x8004010F);
constexpr HRESULT MAPI_E_NO_ACCESS = static_cast<HRESULT>(0x80070005);
constexpr HRESULT MAPI_E_INVALID_ENTRYID = static_cast<HRESULT>(0x80040107);
constexpr HRESULT MAPI_E_DISK_ERROR = static_cast<HRESULT>(0x80040116);
constexpr HRESULT MAPI_W_ERRORS_RETURNED = 0x00040380;

struct SBinary {
    ULONG cb;
    BYTE* lpb;
};

union PropValueUnion {
    LONG l;
    char* lpszA;
    SBinary bin;
    win::FILETIME ft;
    HRESULT err;
};

struct SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    PropValueUnion Value;
};

// cValues tags follow in aulPropTag (declared with room for one).
struct SPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[1];
};

struct SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    SPropValue* lpProps;  // a buffer of its own
};

// cRows rows follow in aRow (declared with room for one).
struct SRowSet {
    ULONG cRows;
    SRow aRow[1];
};

struct SBinaryArray {
    ULONG cValues;
    SBinary* lpbin;
};
using ENTRYLIST = SBinaryArray;

struct WAB_PARAM {
    ULONG cbSize;
    win::HWND hwnd;
    char* szFileName;
    ULONG ulFlags;
};

// Allocates every buffer the book hands out. A buffer from AllocateMore
// goes with the one it is linked to; FreeBuffer of that one frees both.
struct IWABObject : win::IUnknown {
    static constexpr win::IID kIid{0x61A01C31, 0x0001, 0x11D0, {0x9E, 0x1F, 0x00, 0xAA, 0x00, 0xBB, 0x00, 0x01}};
    virtual HRESULT AllocateBuffer(ULONG size, void** buffer) = 0;
    virtual HRESULT AllocateMore(ULONG size, void* link, void** buffer) = 0;
    virtual ULONG FreeBuffer(void* buffer) = 0;

protected:
    ~IWABObject() = default;
};

// Properties of an entry or of the container. GetProps with null tags
// gives all; with tags, a missing one comes as PT_ERROR with
// MAPI_E_NOT_FOUND and the result MAPI_W_ERRORS_RETURNED. The value array
// is one buffer (FreeBuffer).
struct IMAPIProp : win::IUnknown {
    virtual HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** props) = 0;
    virtual HRESULT SetProps(ULONG count, const SPropValue* props, void** problems) = 0;
    virtual HRESULT DeleteProps(const SPropTagArray* tags, void** problems) = 0;
    virtual HRESULT SaveChanges(ULONG flags) = 0;

protected:
    ~IMAPIProp() = default;
};

// A mail user or a distribution list. SaveChanges gives a new entry its
// entry id, stamps the modification time and writes the book; the object
// stays readable.
struct IMailUser : IMAPIProp {
    static constexpr win::IID kIid{0x61A01C31, 0x0002, 0x11D0, {0x9E, 0x1F, 0x00, 0xAA, 0x00, 0xBB, 0x00, 0x02}};

protected:
    ~IMailUser() = default;
};

// A snapshot of the container's entries, read row by row.
struct IMAPITable : win::IUnknown {
    static constexpr win::IID kIid{0x61A01C31, 0x0003, 0x11D0, {0x9E, 0x1F, 0x00, 0xAA, 0x00, 0xBB, 0x00, 0x03}};
    virtual HRESULT SetColumns(const SPropTagArray* columns, ULONG flags) = 0;
    virtual HRESULT SeekRow(LONG bookmark, LONG rows, LONG* sought) = 0;
    // Up to count rows from the cursor; 0 rows at the end. The row set is
    // one buffer, each row's values another.
    virtual HRESULT QueryRows(LONG count, ULONG flags, SRowSet** rows) = 0;

protected:
    ~IMAPITable() = default;
};

struct IABContainer : IMAPIProp {
    static constexpr win::IID kIid{0x61A01C31, 0x0004, 0x11D0, {0x9E, 0x1F, 0x00, 0xAA, 0x00, 0xBB, 0x00, 0x04}};
    virtual HRESULT GetContentsTable(ULONG flags, IMAPITable** table) = 0;
    // A new, unsaved entry from a template id (PR_DEF_CREATE_MAILUSER or
    // PR_DEF_CREATE_DL of the container).
    virtual HRESULT CreateEntry(ULONG cbTemplate, const BYTE* templateId, ULONG flags, IMailUser** entry) = 0;
    virtual HRESULT DeleteEntries(const ENTRYLIST* entries, ULONG flags) = 0;

protected:
    ~IABContainer() = default;
};

struct IAddrBook : win::IUnknown {
    static constexpr win::IID kIid{0x61A01C31, 0x0005, 0x11D0, {0x9E, 0x1F, 0x00, 0xAA, 0x00, 0xBB, 0x00, 0x05}};
    // The entry id of the personal address book (a buffer: FreeBuffer).
    virtual HRESULT GetPAB(ULONG* cb, BYTE** entryId) = 0;
    // The container (type MAPI_ABCONT, an IABContainer) or an entry (an
    // IMailUser of type MAPI_MAILUSER or MAPI_DISTLIST).
    virtual HRESULT OpenEntry(ULONG cb, const BYTE* entryId, const win::IID* iid, ULONG flags, ULONG* objectType,
                              win::IUnknown** object) = 0;

protected:
    ~IAddrBook() = default;
};

using LPWABOPEN = HRESULT (*)(IAddrBook** book, IWABObject** wab, WAB_PARAM* param, win::DWORD reserved);

}  // namespace wab

extern "C" win::HRESULT WABOpen(wab::IAddrBook** book, wab::IWABObject** wab, wab::WAB_PARAM* param,
                                win::DWORD reserved);
