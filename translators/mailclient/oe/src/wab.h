// The library's access to the address book: the address book library, the
// book file, the walk over its mail users and the entry being read or
// written.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "mfc/cstring.h"
#include "wab32.h"
#include "win/types.h"

class CWABAccess {
public:
    CWABAccess() = default;
    virtual ~CWABAccess();
    CWABAccess(const CWABAccess&) = delete;
    CWABAccess& operator=(const CWABAccess&) = delete;

    // The library named by HKLM "Software\Microsoft\WAB\DLLPath", else
    // "WAB32.DLL"; 1 when it loads.
    int LoadWab();
    void FreeWab();
    // The file named in HKCU "Software\Microsoft\WAB\WAB4\Wab File Name",
    // else "Software\Microsoft\WAB\Wab File Name": true when it exists (it
    // becomes the book's file), else false with file emptied.
    bool GetDefaultWabFile(CString& file);
    const CString& FileName() const { return m_csFile; }
    void SetFileName(const CString& file) { m_csFile = file; }

    // Opens the book in file (the book's own file for an empty text).
    win::HRESULT OpenAddressBook(const char* file);
    bool IsOpen(const char* file) const;
    void CloseAddressBook();

    // The walk over the mail users (distribution lists are passed over).
    win::HRESULT OpenContents();
    win::HRESULT ReadNextMailUser();
    bool AtEnd() const { return m_bEnd; }

    // The entry id of the current entry: each byte "%2X" (a blank before a
    // single digit). Setting refuses a text of odd length or one that is
    // not hexadecimal (a blank counts as 0).
    bool GetEntryIdText(CString& text) const;
    bool SetEntryIdText(const char* text);
    static CString EntryIdText(const std::string& bytes);
    static bool EntryIdBytes(const char* text, std::string& bytes);
    win::HRESULT GoToEntry(const char* text);

    // 0 for a tag that is no text property; else 1 with the text, or none
    // when the entry lacks it.
    int GetStringProp(win::ULONG tag, std::optional<std::string>& value) const;
    // An empty text removes the property. 1 on success.
    int SetStringProp(win::ULONG tag, const char* text);
    // The last modification time in one fixed form "YYYY/MM/DD HH:MM:SS"
    // (UTC), whatever the user's locale; false without one.
    bool GetModTime(CString& text) const;

    win::HRESULT EditEntry();
    win::HRESULT NewEntry();
    win::HRESULT SaveEntry();
    win::HRESULT DeleteEntry();

private:
    win::HRESULT OpenContainer();
    win::HRESULT OpenCurrentEntry(bool modify);
    win::HRESULT LoadProps();
    void ReleaseEntry();
    void ReleaseTable();

    win::HMODULE m_hLib = nullptr;
    wab::LPWABOPEN m_pfnOpen = nullptr;
    wab::IAddrBook* m_pBook = nullptr;
    wab::IWABObject* m_pWab = nullptr;
    wab::IABContainer* m_pContainer = nullptr;
    wab::IMAPITable* m_pTable = nullptr;
    wab::IMailUser* m_pEntry = nullptr;
    std::map<win::ULONG, std::string> m_Props;  // texts, and the id and time as bytes
    std::string m_EntryId;
    bool m_bEnd = false;
    bool m_bNew = false;
    bool m_bOpen = false;
    CString m_csFile;
};
