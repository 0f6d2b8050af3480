/*
 * Carries the parts of a mail between Simple MAPI messages and the text, dates and files the
 * translators use, and readies the options that decide which mails and files pass. Recipient text
 * is split into classed addresses and put into a message; dates become OLE day numbers for the age
 * limit. Attachments travel two ways: AttachmentList copies a message's files to temporary ones
 * and lists them as text, and TakeAttachments reads such a list and puts the files into a folder
 * for a message. What goes into a message is allocated through CMapi, so that
 * CMapi::FreeMapiBuffer can free it.
 */
#include "mailclient/mailrecord.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "mailclient/mapi.h"
#include "mfc/oledatetime.h"
#include "plat/clock.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "qsutil/attachment.h"
#include "qsutil/fields.h"
#include "qsutil/settings.h"
#include "win/codepage.h"
#include "win/errors.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/handle.h"

namespace mailclient {

// Cuts at each ; or , and trims blanks and tabs; pieces with nothing left are dropped, so " a; ,b"
// gives "a" and "b".
std::vector<std::string> SplitRecipients(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(";,", start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        const size_t b = piece.find_first_not_of(" \t");
        const size_t e = piece.find_last_not_of(" \t");
        if (b != std::string::npos) pieces.push_back(piece.substr(b, e - b + 1));
        start = end + 1;
    }
    return pieces;
}

// 1, 2 and 3 are Simple MAPI's classes for To, Cc and Bcc; the list keeps that order.
std::vector<std::pair<win::ULONG, std::string>> SplitRecipientLists(const std::string& to, const std::string& cc,
                                                                    const std::string& bcc) {
    std::vector<std::pair<win::ULONG, std::string>> recipients;
    for (auto [cls, text] : {std::pair{1u, &to}, std::pair{2u, &cc}, std::pair{3u, &bcc}})
        for (const std::string& piece : SplitRecipients(*text)) recipients.emplace_back(cls, piece);
    return recipients;
}

// The message must hold no recipients yet, as an old array would be overwritten, not freed. An
// empty list is a success that leaves the message untouched.
bool SetRecipients(MapiMessage& m, const std::vector<std::pair<win::ULONG, std::string>>& recipients,
                   bool withNames) {
    if (recipients.empty()) return true;
    m.lpRecips = static_cast<MapiRecipDesc*>(CMapi::AllocArray(recipients.size(), sizeof(MapiRecipDesc)));
    if (!m.lpRecips) return false;
    m.nRecipCount = static_cast<win::ULONG>(recipients.size());
    for (size_t i = 0; i < recipients.size(); ++i) {
        m.lpRecips[i].ulRecipClass = recipients[i].first;
        m.lpRecips[i].lpszAddress = CMapi::AllocText(recipients[i].second.c_str());
        if (withNames) m.lpRecips[i].lpszName = CMapi::AllocText(recipients[i].second.c_str());
    }
    return true;
}

// Reads "2001/2/3 4:05" as year, month, day, hour and minute. All five must be there and form a
// real date, or date keeps its earlier value.
bool ReadMapiDate(const char* text, double& date) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    COleDateTime when;
    if (!text || std::sscanf(text, "%d/%d/%d %d:%d", &year, &month, &day, &hour, &minute) != 5 ||
        when.SetDateTime(year, month, day, hour, minute, 0) != 0)
        return false;
    date = when.m_dt;
    return true;
}

double NowOle() {
    std::tm local{};
    plat::LocalTime(plat::UnixTime(), local);
    return COleDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec)
        .m_dt;
}

// A size exactly at the limit passes: with 32 KB, 32768 bytes do and 32769 do not. A mail without
// a usable date is not held back by the date limit.
bool PassesMailOptions(const CMailAppInfo& options, long size, double date) {
    if (options.m_bSizeLimit && size > options.m_nSizeKB * 1024L) return false;
    // The mail's day without its time is compared with now less m_nDays: at 100.5 with 7 days the
    // limit is 93.5, so day 93 fails and day 94 passes.
    if (options.m_bDateLimit && date != QS_NO_DATE && std::isfinite(date) &&
        std::floor(date) < NowOle() - options.m_nDays)
        return false;
    return true;
}

// Gets the settings ready once per object, from the file selection names or, when it names none,
// from defaults stored in a new file, whose name selection then returns. With change set the
// dialog runs on each call, and RRET_UNCHANGED tells that it was not confirmed.
RRETURNCODE LoadProfileSettings(CMailAppInfo& settings, const CRTlvDaskFieldArray& table, CMailTransUtil& util,
                                CString& selection, int change, const std::function<RRETURNCODE()>& dialog,
                                win::UINT settingsMessage) {
    auto matches = [&] {
        const CRTlvDaskFieldArray& loaded = settings.m_Fields;
        if (table.GetSize() != loaded.GetSize()) return false;
        for (int i = 0; i < table.GetSize(); ++i)
            if (table[i].m_csId != loaded[i].m_csId || table[i].m_Type != loaded[i].m_Type) return false;
        return true;
    };
    // Only a file made by this call is removed when the dialog is cancelled; m_bLoaded goes back
    // too, so the next call starts over.
    bool created = false;
    if (!settings.m_bLoaded) {
        if (!selection.IsEmpty()) {
            if (!settings.Load(selection) || !matches()) {
                win::MessageBox(nullptr, "Unable to read the config file.  Loading default settings.", nullptr,
                                win::MB_OK);
                // The defaults replace the settings in memory alone; the file stays as it is
                // unless a confirmed dialog saves over it.
                settings.ResetOptions();
                settings.m_Fields = table;
            }
        } else {
            settings.ResetOptions();
            settings.m_Fields = table;
            selection = util.GetFreeAppInfoFileName();
            if (selection.IsEmpty() || !settings.Save(selection)) {
                Trace(1, "Unable to store AppInfo to file\n");
                util.AddError(settingsMessage);
                return RRET_FAILURE;
            }
            created = true;
        }
        settings.m_bLoaded = true;
    }
    if (change) {
        if (dialog() != RRET_SUCCESS) {
            if (created) {
                win::DeleteFile(selection);
                settings.m_bLoaded = false;
            }
            return RRET_UNCHANGED;
        }
        // What the user confirmed is kept at once: nothing else stores it.
        if (!settings.Save(selection)) {
            Trace(1, "Unable to store AppInfo to file\n");
            util.AddError(settingsMessage);
            return RRET_FAILURE;
        }
    }
    return RRET_SUCCESS;
}

// Returns 0, or the caller's message id for the step that failed. On a failure list stays empty,
// while copies names the temporary files made so far, for DeleteAttachmentCopies.
win::UINT AttachmentList(const MapiMessage& message, const CMailAppInfo& options, CString& list,
                         win::UINT openMessage, win::UINT sizeMessage, std::vector<std::string>& copies) {
    list.Empty();
    if (!options.m_bAttach || !message.lpFiles) return 0;
    CRAttachmentInfoArray entries;
    CString temp;
    GetQuenTempPath(temp);
    for (win::ULONG i = 0; i < message.nFileCount; ++i) {
        const MapiFileDesc& f = message.lpFiles[i];
        if (!f.lpszPathName || (f.flFlags & 3)) continue;
        win::HANDLE file = win::CreateFile(f.lpszPathName, win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                           win::OPEN_EXISTING, 0, nullptr);
        if (file == win::INVALID_HANDLE_VALUE) return openMessage;
        const win::DWORD size = win::GetFileSize(file, nullptr);
        win::CloseHandle(file);
        if (size == win::INVALID_FILE_SIZE) return sizeMessage;
        // Too large a file is left out without an error: with 5 KB, 5121 bytes are skipped and
        // 5120 are taken.
        if (options.m_bAttachLimit && size > static_cast<win::DWORD>(options.m_nAttachKB) * 1024) continue;
        char copy[win::MAX_PATH] = {};
        // With 0 as its number GetTempFileName creates the file, which holds the name; CopyFile
        // must therefore be allowed to overwrite.
        const bool made = win::GetTempFileName(temp, "Svn", 0, copy) != 0;
        // Noted before the copy, so that a file whose copy fails is cleaned up as well.
        if (made) copies.emplace_back(copy);
        if (!made || !win::CopyFile(f.lpszPathName, copy, win::FALSE)) {
            Trace(1, "GetAttr: Unable to Copy the file From(%s) To(%s)", f.lpszPathName, copy);
            return openMessage;
        }
        CRAttachmentInfo info;
        info.m_nNumber = 1;
        info.m_bDelete = 1;
        const std::string path = f.lpszPathName;
        // Without a backslash find_last_of gives npos, and npos + 1 is 0: the whole path is the
        // name.
        const std::string name = f.lpszFileName ? f.lpszFileName : path.substr(path.find_last_of('\\') + 1);
        info.m_strFirstName = name.c_str();
        info.m_strSecondName = name.c_str();
        info.m_strPath = copy;
        entries.Add(info);
    }
    AttachmentInfoToStr(entries, list);
    return 0;
}

namespace {

// The longest name, in bytes of its host form, that the host's file
// systems take.
constexpr size_t kHostNameMax = 255;
// Numbers stop well before they could wrap.
constexpr uint64_t kNumberMax = uint64_t{1} << 40;

}  // namespace

// Puts the number between stem and extension: "report.txt" with 2 gives "report2.txt", and with 0
// it gets no digits. The stem alone is shortened for the host's limit; extension and digits are
// kept.
std::string NumberedName(const std::string& name, uint64_t number) {
    // The extension runs from the last "." on; a name without one is all stem.
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    std::string stem = name.substr(0, dot == std::string::npos ? name.size() : dot);
    const std::string digits = number ? std::to_string(number) : std::string();
    // Whole character units of the stem.
    std::vector<size_t> ends;
    for (size_t at = 0; at < stem.size();) {
        const size_t n = plat::CharUnitLength(std::string_view(stem).substr(at));
        at += n ? n : 1;
        ends.push_back(std::min(at, stem.size()));
    }
    // The stem gives way, character by character from its end, until the
    // name fits.
    while (!ends.empty() && plat::AcpToUtf8(stem + digits + extension).size() > kHostNameMax) {
        ends.pop_back();
        stem.resize(ends.empty() ? 0 : ends.back());
    }
    return stem + digits + extension;
}

namespace {

// Makes a new file for name in folder: under the name itself while it is
// free, else under the name numbered (NumberedName), the lowest number
// above those taken one after another. Free numbers are found by doubling
// and halving, so a name taken any number of times costs a few looks.
// destination gets the path made; false when no new file can be made.
bool ReserveNewFile(const CString& folder, const std::string& name, std::string& destination) {
    auto path = [&](uint64_t n, std::string& out) {
        return plat::JoinOutsideName(folder.GetString(), NumberedName(name, n), out);
    };
    auto taken = [&](uint64_t n) {
        std::string p;
        // A path that cannot be built counts as free; the next try then fails on it and ends the
        // search.
        return path(n, p) && win::GetFileAttributes(p.c_str()) != win::INVALID_FILE_ATTRIBUTES;
    };
    uint64_t n = 0;
    // A name someone else makes between the look and the making is looked
    // past again, a bounded number of times.
    for (int tries = 0; tries < 64; ++tries) {
        std::string candidate;
        if (!path(n, candidate)) return false;
        // CREATE_NEW looks and creates in one step, so an existing file is not opened or emptied.
        win::HANDLE file =
            win::CreateFile(candidate.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW, 0, nullptr);
        if (file != win::INVALID_HANDLE_VALUE) {
            win::CloseHandle(file);
            destination = candidate;
            return true;
        }
        if (win::GetLastError() != win::ERROR_FILE_EXISTS && win::GetLastError() != win::ERROR_ACCESS_DENIED)
            return false;
        // From here low is taken and high is to become free. With 0 to 5 taken, high goes 1, 2, 4,
        // 8; halving between 4 and 8 then tries 6 (free) and 5 (taken) and settles on 6.
        uint64_t low = n, high = n ? n * 2 : 1;
        while (taken(high)) {
            if (high >= kNumberMax) return false;
            low = high;
            high *= 2;
        }
        while (high - low > 1) {
            const uint64_t middle = low + (high - low) / 2;
            (taken(middle) ? low : high) = middle;
        }
        n = high;
    }
    return false;
}

}  // namespace

bool OwnTempFolder(const char* name, CString& folder) {
    CString temp;
    if (GetQuenTempPath(temp) != RRET_SUCCESS || temp.IsEmpty()) return false;
    std::string path;
    if (!plat::JoinOutsideName(temp.GetString(), name, path)) return false;
    if (win::GetFileAttributes(path.c_str()) == win::INVALID_FILE_ATTRIBUTES &&
        !win::CreateDirectory(path.c_str(), nullptr))
        return false;
    folder = path.c_str();
    return true;
}

// An entry that fails turns the result false but does not stop the others, so message may hold
// files even then. An empty list is a success with nothing to do.
bool TakeAttachments(const char* list, const CString& folder, MapiMessage& message) {
    CRAttachmentInfoArray entries;
    if (!list || !*list) return true;
    if (StrToAttachmentInfo(list, entries) != RRET_SUCCESS) return false;
    bool ok = true;
    std::vector<MapiFileDesc> files;
    CString temp;
    GetQuenTempPath(temp);
    std::string tempHost = plat::HostPath(temp.GetString());
    // The closing slash keeps a neighbour whose name only starts alike from matching: "/t/ab/x"
    // does not begin with "/t/a/".
    if (!tempHost.empty() && tempHost.back() != '/') tempHost += '/';
    for (int i = 0; i < entries.GetSize(); ++i) {
        const CRAttachmentInfo& a = entries[i];
        if (a.m_strPath.IsEmpty()) continue;
        // The device names the file: it goes into the folder under its own
        // name and nowhere else.
        std::string destination;
        if (!plat::IsPlainName(a.m_strSecondName.GetString())) {
            Trace(1, "Unable to Copy the file");
            ok = false;
            continue;
        }
        const bool reserved = ReserveNewFile(folder, a.m_strSecondName.GetString(), destination);
        // The reserved file is empty and gets overwritten; after a failed copy it is removed
        // again.
        if (!reserved || !win::CopyFile(a.m_strPath, destination.c_str(), win::FALSE)) {
            Trace(1, "Unable to Copy the file");
            if (reserved) win::DeleteFile(destination.c_str());
            ok = false;
            continue;
        }
        MapiFileDesc file{};
        // The two low bits are clear, so AttachmentList's flFlags & 3 test does not skip the
        // entry.
        file.flFlags = 0xFFFFFFFC;
        file.lpszPathName = CMapi::AllocText(destination.c_str());
        file.lpszFileName = CMapi::AllocText(a.m_strFirstName);
        files.push_back(file);
        // The data file goes when asked, and only from the suite's own
        // temporary folder.
        if (a.m_bDelete) {
            const std::string data = plat::HostPath(a.m_strPath.GetString());
            if (tempHost.size() > 1 && data.size() > tempHost.size() && data.compare(0, tempHost.size(), tempHost) == 0)
                win::DeleteFile(a.m_strPath);
        }
    }
    if (files.empty()) return ok;
    auto* array = static_cast<MapiFileDesc*>(CMapi::AllocArray(files.size(), sizeof(MapiFileDesc)));
    if (!array) {
        // The texts belong to no message yet, so they are freed here.
        for (MapiFileDesc& f : files) {
            std::free(f.lpszPathName);
            std::free(f.lpszFileName);
        }
        return false;
    }
    std::copy(files.begin(), files.end(), array);
    message.lpFiles = array;
    message.nFileCount = static_cast<win::ULONG>(files.size());
    return ok;
}

// Files already gone are passed over, and the emptied list makes a second call do nothing.
void DeleteAttachmentCopies(std::vector<std::string>& copies) {
    for (const std::string& path : copies) {
        Trace(5, "          - %s\n", path.c_str());
        if (win::GetFileAttributes(path.c_str()) != win::INVALID_FILE_ATTRIBUTES) win::DeleteFile(path.c_str());
    }
    copies.clear();
}

}  // namespace mailclient
