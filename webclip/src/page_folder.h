// Page folders: the folder a page is downloaded into (named after the
// page's host, in the temporary folder), the checks of what the download
// left there, its removal, and publishing it to the pocket store (a
// registry value named with its path, then the pocket store's event, or
// its folder view when the pocket store does not listen).
#pragma once

#include "mfc/cstring.h"

namespace clip {

constexpr const char* kPocketEvent = "QUEN_WEBADDON_DROP_FOR_VPOCKET";
constexpr const char* kPocketViewCommand = "explorer.exe ::{DC949600-3905-11d1-9015-00C0F010229D}";
constexpr int kMaxHost = 259;

// Device application 10 (the page library) is selected.
bool IsInternetLibrarySelected();
// The scheme (before the first ':', after cutting at '#') is "http" in any case.
bool IsHttpAddress(const CString& address);
// The host of "scheme://host/...": after cutting at '#', without any user
// name and password (up to the last '@'), the port kept; empty when there
// is none or it has more than kMaxHost characters.
CString HostOfAddress(const CString& address);
// . \ / : * ? " < > | become '_'.
void SanitizeFolderName(CString& name);
// Makes <tempFolder>\<host>, else <host>1 .. <host>998 (only while the
// name exists already); only its owner may enter it.
bool MakePageFolder(const CString& tempFolder, const CString& address, CString& folder);
// Deletes the files of the folder (not its sub-folders), then the folder.
bool RemovePageFolder(const CString& folder);
bool HasIndexPage(const CString& folder);
bool IndexListsErrors(const CString& folder);
// Hands the folder over: the InternetFolders value, IsEmpty = 0, then the
// event (or the folder view when nobody created the event).
void PublishPageFolder(const CString& folder);

}  // namespace clip
