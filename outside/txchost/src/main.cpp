// txchost: drives the link command library as an outside host does: opens
// a port, waits for the device, runs one named operation and prints its
// result.
//
//   txchost [--port NAME] [--wait MS] [--unlock] OPERATION [ARGUMENTS...]
//
// NAME is what the packet driver opens ("COM4", "unix:/path", a tty);
// default "COM4". --wait bounds the wait for the device (default 10000
// ms). --unlock reads the device password from the first line of standard
// input. OPERATION is "summary" (system information, drives, applications,
// databases with their record counts, files) or an operation's name
// without its "TXC" (GetFileList F0:*.*, GetRecordData 7 1, ...; "help"
// lists them; "Records DB" prints a database's records, one a line).
// Exit status: 0 done, 1 the operation failed (its link
// error on standard error), 2 bad arguments.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "txcmnd/txcmnd.h"
#include "win/heap.h"

using win::BOOL;
using win::BYTE;
using win::DWORD;

namespace {

// The one link handle that main and the operations share. It is set after the arguments have been
// checked and before the watchdog thread starts, and closed only after that thread has been
// joined, so both threads can read it without a lock. The operations take no port of their own and
// may run only between the opening and the closing.
HTXCPORT gPort = nullptr;

// A private heap for what one operation returns.
struct Heap {
    // A maximum size of 0 makes the heap growable, so a long list or a large file is not held to a
    // size fixed here.
    win::HANDLE h = win::HeapCreate(0, 0, 0);
    // Destroying the heap frees every block in it at once, so the operations free nothing singly.
    // Pointers into the returned lists die here too: print or copy what they hold before the Heap
    // leaves its scope.
    ~Heap() { win::HeapDestroy(h); }
};

// The result is always false, so that a caller can write "return Fail(...)" or "call ||
// Fail(...)", where the message appears only if the call failed. It asks the port for its last
// error, so call it straight after the failing call, before other link calls are made.
bool Fail(const char* what) {
    std::fprintf(stderr, "txchost: %s failed: link error 0x%08X\n", what, TXCGetLastError(gPort));
    return false;
}

// Turns fourteen digits into a readable time: "20240305143000" becomes "2024-03-05 14:30:00". Text
// of another length, the empty one included, comes back unchanged, which also keeps substr from
// starting past the end.
std::string Date(const char* digits) {
    std::string d(digits);
    if (d.size() != 14) return d;
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(8, 2) + ":" +
           d.substr(10, 2) + ":" + d.substr(12, 2);
}

// The letters come in the fixed order D, A, H, S, R, so 0x21 gives "AR". Bits without a letter are
// passed over, and "-" stands for a byte that yields none.
std::string Attributes(BYTE a) {
    std::string s;
    if (a & 0x10) s += 'D';
    if (a & 0x20) s += 'A';
    if (a & 0x02) s += 'H';
    if (a & 0x04) s += 'S';
    if (a & 0x01) s += 'R';
    return s.empty() ? "-" : s;
}

// Works by length and not by a terminator, so zero bytes inside the data are shown and do not end
// it. The bytes 41 0A 00 give "A\x0A\x00", which also keeps a value with line breaks on one line.
std::string Printable(const BYTE* data, DWORD length) {
    std::string s;
    for (DWORD i = 0; i < length; ++i) {
        const BYTE c = data[i];
        // The backslash is escaped as "\x5C", so a backslash in the result always begins an
        // escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            s += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            s += b;
        }
    }
    return s;
}

// Base 0 lets the user write decimal, hexadecimal or octal: "135" and "0x87" are the same number,
// while "010" is 8. Text that does not start with a number gives 0.
DWORD Number(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 0)); }

// Bit 0x80 tells the drive and not the kind of database, so it is masked off first: 0x87 and 7 are
// both "contacts".
const char* DatabaseName(DWORD id) {
    switch (id & 0x7F) {
        case 1: return "schedule";
        case 2: return "extended schedule";
        case 6: return "to-do";
        case 7: return "contacts";
        case 8: return "report pad";
        case 11: return "ink note";
        case 15: return "outgoing mail";
        case 16: return "incoming mail";
        default: return "database";
    }
}

// Both list calls fill the same kind of array in the heap, so only the call differs with `bare`. A
// pattern that matches nothing prints no line and still counts as success.
bool Files(const char* pattern, bool bare) {
    Heap heap;
    _tagTXCFILEINFO* entries = nullptr;
    DWORD count = 0;
    const BOOL ok = bare ? TXCGetFileListEx(gPort, pattern, heap.h, &entries, &count)
                         : TXCGetFileList(gPort, pattern, heap.h, &entries, &count);
    if (!ok) return Fail("GetFileList");
    for (DWORD i = 0; i < count; ++i) {
        std::printf("  %-24s %9u  %s  %s\n", entries[i].szName, entries[i].dwFileSize, Date(entries[i].szDate).c_str(),
                    Attributes(entries[i].bAttribute).c_str());
    }
    return true;
}

// Asks for one part after another and gives up at the first failure, so the parts already printed
// stay on standard output although the operation fails.
bool Summary() {
    _tagTXCSYSINFO sys{};
    if (!TXCGetSystemInfo(gPort, &sys)) return Fail("GetSystemInfo");
    // Fourteen digits and the terminator.
    char clock[15] = {};
    if (!TXCGetDate(gPort, clock, sizeof clock)) return Fail("GetDate");
    _tagTXCBATTERYINFO battery{};
    if (!TXCGetBatteryInfo(gPort, &battery)) return Fail("GetBatteryInfo");
    std::printf("Device: %s, link version %u\n", sys.szIdent, sys.dwLinkVersion);
    std::printf("Clock: %s\n", Date(clock).c_str());
    std::printf("Battery: %u%%%s\n", battery.wLevel, battery.wExternalPower ? ", on external power" : "");

    char drives[64] = {};
    if (!TXCGetDriveList(gPort, drives, sizeof drives)) return Fail("GetDriveList");
    std::printf("Drives:\n");
    std::vector<std::string> names;
    // strtok cuts the buffer up in place, so each name is copied out: "F0:|F1:" gives "F0:" and
    // "F1:". The copies are used twice, for the drive details here and for the file lists at the
    // end.
    for (char* d = std::strtok(drives, "|"); d; d = std::strtok(nullptr, "|")) names.emplace_back(d);
    for (const std::string& d : names) {
        _tagTXCDRIVEINFO info{};
        if (!TXCGetDriveInfo(gPort, d.c_str(), &info)) return Fail("GetDriveInfo");
        std::printf("  %s  %u bytes, %u free\n", d.c_str(), info.dwFirst, info.dwSecond);
    }

    // Shared by the application list and by the record lists and field tables of the databases
    // below; it grows through the loop and is released once, on return.
    Heap heap;
    _tagTXCFILEACCINFO* apps = nullptr;
    DWORD appCount = 0;
    if (!TXCGetFileAccInfo(gPort, heap.h, &apps, &appCount)) return Fail("GetFileAccInfo");
    std::printf("Applications (file access):\n");
    for (DWORD i = 0; i < appCount; ++i) std::printf("  %-4s %s\n", apps[i].szCode, apps[i].szName);

    const DWORD known[] = {1, 2, 6, 7, 8, 11, 15, 16};
    std::vector<DWORD> ids;
    // Each known id is tried on both drives, first plain for F0: and then with 0x80 added for F1:,
    // so contacts are asked for as 7 and as 0x87. The eight ids make sixteen candidates.
    for (DWORD card : {0u, 0x80u}) {
        for (DWORD id : known) ids.push_back(id | card);
    }
    // Runs parallel to ids: formats[i] answers for ids[i], so both must keep the same length and
    // order.
    std::vector<DWORD> formats(ids.size());
    if (!TXCGetDBFormat(gPort, ids.data(), static_cast<DWORD>(ids.size()), formats.data())) return Fail("GetDBFormat");
    std::printf("Databases:\n");
    for (size_t i = 0; i < ids.size(); ++i) {
        // A candidate whose format is zero is left out, and neither its record list nor its field
        // table is asked for.
        if (!formats[i]) continue;
        DWORD* list = nullptr;
        DWORD count = 0;
        _tagTXCDBINFO info{};
        if (!TXCGetRecordList(gPort, ids[i], heap.h, &list, &count)) return Fail("GetRecordList");
        if (!TXCGetDBInfo(gPort, ids[i], heap.h, &info)) return Fail("GetDBInfo");
        // The id is taken apart again for display: 0x87 prints as 7, "F1:" and "contacts".
        std::printf("  %3u  %-4s %-18s %3u records, %2u fields\n", ids[i] & 0x7F, ids[i] & 0x80 ? "F1:" : "F0:",
                    DatabaseName(ids[i]), count, info.dwFieldCount);
    }

    std::printf("Files:\n");
    for (const std::string& d : names) {
        if (!Files((d + "*.*").c_str(), false)) return false;
    }
    return true;
}

// The record brings only values; their tags and names come from the database's field table,
// matched by position. That is why both calls must succeed before anything is printed.
bool RecordData(DWORD db, DWORD id) {
    Heap heap;
    _tagTXCDBINFO info{};
    // Only the record's id is known here. The field count and the field pointer are read after
    // TXCGetRecordData has succeeded, and the fields live in the heap.
    _tagTXCDBREC record{16, 0, id, nullptr};
    if (!TXCGetDBInfo(gPort, db, heap.h, &info)) return Fail("GetDBInfo");
    if (!TXCGetRecordData(gPort, db, &record, heap.h)) return Fail("GetRecordData");
    for (DWORD f = 0; f < record.dwFieldCount; ++f) {
        const _tagTXCDBFIELD& field = record.pFields[f];
        // The tag is taken as exactly four characters, without looking for a terminator. A field
        // beyond the end of the table is still printed, with "?" for its tag and no name.
        const std::string tag = f < info.dwFieldCount ? std::string(info.pFields[f].achTag, 4) : "?";
        std::printf("  %s %-20s %s\n", tag.c_str(), f < info.dwFieldCount ? info.pFields[f].szName : "",
                    field.pData ? Printable(field.pData, field.dwLength).c_str() : "");
    }
    return true;
}

// Every record of a database on one line each: its id, then "TAG=value"
// for each field that holds something (dates as "YYYY-MM-DD hh:mm", or
// "YYYY-MM-DD" without a time of day,
// texts as Printable gives them), fields separated by "|". The
// modification stamps and attribute bytes are left out.
bool Records(DWORD db) {
    // One heap serves the whole run, so the data of every record stays in memory until the last
    // line is printed.
    Heap heap;
    _tagTXCDBINFO info{};
    DWORD* ids = nullptr;
    DWORD count = 0;
    if (!TXCGetDBInfo(gPort, db, heap.h, &info)) return Fail("GetDBInfo");
    if (!TXCGetRecordList(gPort, db, heap.h, &ids, &count)) return Fail("GetRecordList");
    for (DWORD i = 0; i < count; ++i) {
        _tagTXCDBREC record{16, 0, ids[i], nullptr};
        if (!TXCGetRecordData(gPort, db, &record, heap.h)) return Fail("GetRecordData");
        std::string line = std::to_string(ids[i]);
        // Stops at the shorter of record and table, because a value without a table entry has
        // neither a tag nor a type to format it by.
        for (DWORD f = 0; f < record.dwFieldCount && f < info.dwFieldCount; ++f) {
            const _tagTXCDBFIELD& field = record.pFields[f];
            const std::string tag(info.pFields[f].achTag, 4);
            if (!field.pData || field.dwLength == 0 || tag == "ATTR" || tag == "MDTM" || tag == "LMTM") continue;
            const DWORD type = info.pFields[f].dwType;
            std::string value;
            // Only a five-byte value is unpacked as a date; a value of these types with another
            // length falls through to Printable.
            if (type >= 5 && type <= 7 && field.dwLength == 5) {
                const BYTE* d = field.pData;
                // The year is a twelve-bit count from 1900, followed downwards by four bits of
                // month and five of day; d[0] is not used. The bytes d[1] to d[4] = 9E 2B C3 07
                // give year 1900 + 0x07C = 2024, month 3 and day 0x2B >> 3 = 5.
                const int year = 1900 + ((d[4] << 4) | (d[3] >> 4)), month = d[3] & 0x0F, day = d[2] >> 3;
                // The hour straddles two bytes: with d[2] = 2B and d[1] = 9E it is (3 << 2) | 2 =
                // 14, and the minute is 0x1E = 30.
                const int hour = ((d[2] & 7) << 2) | (d[1] >> 6), minute = d[1] & 0x3F;
                char b[32];
                // Five bits can hold up to 31, so the values 24 to 31 are free to mark a date
                // alone.
                if (hour > 23)  // no time of day
                    std::snprintf(b, sizeof b, "%04d-%02d-%02d", year, month, day);
                else
                    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
                value = b;
            } else if (type == 9 && field.dwLength == 1) {
                // A zero in such a one-byte field counts as empty, and the whole "TAG=" part is
                // dropped; other values print in decimal.
                if (field.pData[0] == 0) continue;
                value = std::to_string(field.pData[0]);
            } else {
                value = Printable(field.pData, field.dwLength);
            }
            // The separator goes before each field, so a record with nothing to show prints as its
            // bare id.
            line += "|" + tag + "=" + value;
        }
        std::printf("%s\n", line.c_str());
    }
    return true;
}

// Returns true so that several lists can be chained with &&. An empty list prints its title alone.
bool IdList(const char* title, const DWORD* ids, DWORD count) {
    std::printf("%s:", title);
    for (DWORD i = 0; i < count; ++i) std::printf(" %u", ids[i]);
    std::printf("\n");
    return true;
}

struct Operation {
    // The exact number of arguments. main compares it before calling run, which is why the
    // functions below index their arguments without checking.
    size_t arguments;
    const char* usage;
    // Returns whether the operation succeeded; a failure has already been reported on standard
    // error by then.
    std::function<bool(const std::vector<std::string>&)> run;
};

// The table is built on the first call and lives until the program ends, so main can keep an
// iterator into it while the operation runs. The map sorts by name with capitals first, so "help"
// lists "summary" last.
const std::map<std::string, Operation>& Operations() {
    using Args = const std::vector<std::string>&;
    static const std::map<std::string, Operation> ops = {
        {"summary", {0, "", [](Args) { return Summary(); }}},
        {"GetSystemInfo", {0, "", [](Args) {
             _tagTXCSYSINFO s{};
             if (!TXCGetSystemInfo(gPort, &s)) return Fail("GetSystemInfo");
             std::printf("%s\nvalues %u %u %u\nlink version %u\nvalues %u %u %u\n", s.szIdent, s.dwValue1, s.dwValue2,
                         s.dwValue3, s.dwLinkVersion, s.dwValue5, s.dwValue6, s.dwValue7);
             return true;
         }}},
        {"GetDate", {0, "", [](Args) {
             char d[15] = {};
             if (!TXCGetDate(gPort, d, sizeof d)) return Fail("GetDate");
             // Printed as plain digits and not through Date, in the form that SetDate takes.
             std::printf("%s\n", d);
             return true;
         }}},
        {"SetDate", {1, "YYYYMMDDhhmmss", [](Args a) { return TXCSetDate(gPort, a[0].c_str()) || Fail("SetDate"); }}},
        {"GetDriveList", {0, "", [](Args) {
             char d[64] = {};
             if (!TXCGetDriveList(gPort, d, sizeof d)) return Fail("GetDriveList");
             std::printf("%s\n", d);
             return true;
         }}},
        {"GetDriveInfo", {1, "DRIVE", [](Args a) {
             _tagTXCDRIVEINFO i{};
             if (!TXCGetDriveInfo(gPort, a[0].c_str(), &i)) return Fail("GetDriveInfo");
             std::printf("%u|%u\n", i.dwFirst, i.dwSecond);
             return true;
         }}},
        {"GetBatteryInfo", {0, "", [](Args) {
             _tagTXCBATTERYINFO b{};
             if (!TXCGetBatteryInfo(gPort, &b)) return Fail("GetBatteryInfo");
             std::printf("%u %u\n", b.wLevel, b.wExternalPower);
             return true;
         }}},
        {"GetApplicationInfo", {1, "NAME", [](Args a) {
             _tagTXCAPPINFO i{};
             if (!TXCGetApplicationInfo(gPort, a[0].c_str(), &i)) return Fail("GetApplicationInfo");
             std::printf("%s\n", i.szInfo);
             return true;
         }}},
        {"ExtractApplication", {1, "NAME", [](Args a) { return TXCExtractApplication(gPort, a[0].c_str()) || Fail("ExtractApplication"); }}},
        {"DeleteApplication", {1, "NAME", [](Args a) { return TXCDeleteApplication(gPort, a[0].c_str()) || Fail("DeleteApplication"); }}},
        {"GetFileList", {1, "PATTERN", [](Args a) { return Files(a[0].c_str(), false); }}},
        {"GetFileListEx", {1, "PATTERN", [](Args a) { return Files(a[0].c_str(), true); }}},
        {"GetFile", {2, "NAME PCFILE", [](Args a) {
             Heap heap;
             BYTE* data = nullptr;
             DWORD size = 0;
             if (!TXCGetFile(gPort, a[0].c_str(), heap.h, &data, &size)) return Fail("GetFile");
             // Opened only once the whole file has arrived, so a failed transfer leaves an
             // existing PC file as it was.
             FILE* f = std::fopen(a[1].c_str(), "wb");
             // An empty file passes as well: fwrite then returns 0, which equals the size.
             const bool ok = f && std::fwrite(data, 1, size, f) == size;
             if (f) std::fclose(f);
             if (!ok) std::fprintf(stderr, "txchost: cannot write %s\n", a[1].c_str());
             return ok;
         }}},
        {"PutFile", {2, "PCFILE NAME", [](Args a) {
             // The source comes first here, as it does in GetFile, so the PC file is a[0] and the
             // device's name a[1].
             FILE* f = std::fopen(a[0].c_str(), "rb");
             if (!f) {
                 std::fprintf(stderr, "txchost: cannot read %s\n", a[0].c_str());
                 return false;
             }
             std::vector<BYTE> data;
             // c is an int so that a byte of 0xFF can be told from EOF; with a char the reading
             // could stop in the middle of a binary file.
             for (int c; (c = std::fgetc(f)) != EOF;) data.push_back(static_cast<BYTE>(c));
             std::fclose(f);
             return TXCPutFile(gPort, a[1].c_str(), 0x20, data.data(), static_cast<DWORD>(data.size())) || Fail("PutFile");
         }}},
        {"DeleteFile", {1, "NAME", [](Args a) { return TXCDeleteFile(gPort, a[0].c_str()) || Fail("DeleteFile"); }}},
        {"RenameFile", {2, "OLD NEW", [](Args a) { return TXCRenameFile(gPort, a[0].c_str(), a[1].c_str()) || Fail("RenameFile"); }}},
        {"CopyFile", {2, "FROM TO", [](Args a) { return TXCCopyFile(gPort, a[0].c_str(), a[1].c_str()) || Fail("CopyFile"); }}},
        {"MakeDirectory", {1, "NAME", [](Args a) { return TXCMakeDirectory(gPort, a[0].c_str()) || Fail("MakeDirectory"); }}},
        {"RemoveDirectory", {1, "NAME", [](Args a) { return TXCRemoveDirectory(gPort, a[0].c_str()) || Fail("RemoveDirectory"); }}},
        {"GetFileAccInfo", {0, "", [](Args) {
             Heap heap;
             _tagTXCFILEACCINFO* e = nullptr;
             DWORD n = 0;
             if (!TXCGetFileAccInfo(gPort, heap.h, &e, &n)) return Fail("GetFileAccInfo");
             for (DWORD i = 0; i < n; ++i) std::printf("%s %s\n", e[i].szCode, e[i].szName);
             return true;
         }}},
        {"BackUpAllData", {1, "PCFILE", [](Args a) { return TXCBackUpAllData(gPort, a[0].c_str()) || Fail("BackUpAllData"); }}},
        {"RestoreAllData", {1, "PCFILE", [](Args a) { return TXCRestoreAllData(gPort, a[0].c_str()) || Fail("RestoreAllData"); }}},
        {"GetRecordList", {1, "DB", [](Args a) {
             Heap heap;
             DWORD* ids = nullptr;
             DWORD n = 0;
             if (!TXCGetRecordList(gPort, Number(a[0]), heap.h, &ids, &n)) return Fail("GetRecordList");
             return IdList("records", ids, n);
         }}},
        {"GetRecordData", {2, "DB ID", [](Args a) { return RecordData(Number(a[0]), Number(a[1])); }}},
        {"Records", {1, "DB", [](Args a) { return Records(Number(a[0])); }}},
        {"DeleteRecordData", {2, "DB ID", [](Args a) { return TXCDeleteRecordData(gPort, Number(a[0]), Number(a[1])) || Fail("DeleteRecordData"); }}},
        {"GetDBInfo", {1, "DB", [](Args a) {
             Heap heap;
             _tagTXCDBINFO i{};
             if (!TXCGetDBInfo(gPort, Number(a[0]), heap.h, &i)) return Fail("GetDBInfo");
             for (DWORD f = 0; f < i.dwFieldCount; ++f) {
                 // The precision of 4 keeps printf from reading past a tag that has no terminator.
                 std::printf("%.4s %2u %s\n", i.pFields[f].achTag, i.pFields[f].dwType, i.pFields[f].szName);
             }
             return true;
         }}},
        {"GetAllSyncRecordList", {1, "DB", [](Args a) {
             Heap heap;
             DWORD *n = nullptr, *m = nullptr, *d = nullptr;
             DWORD nc = 0, mc = 0, dc = 0;
             if (!TXCGetAllSyncRecordList(gPort, Number(a[0]), heap.h, &n, &nc, &m, &mc, &d, &dc)) {
                 return Fail("GetAllSyncRecordList");
             }
             // Three lines, one for each list, including those that are empty.
             return IdList("new", n, nc) && IdList("modified", m, mc) && IdList("deleted", d, dc);
         }}},
        {"CleanUpAllSyncState", {1, "DB", [](Args a) { return TXCCleanUpAllSyncState(gPort, Number(a[0])) || Fail("CleanUpAllSyncState"); }}},
        {"GetSyncTime", {0, "", [](Args) {
             char d[15] = {};
             if (!TXCGetSyncTime(gPort, d, sizeof d)) return Fail("GetSyncTime");
             std::printf("%s\n", d);
             return true;
         }}},
        {"SetSyncTime", {1, "YYYYMMDDhhmmss", [](Args a) { return TXCSetSyncTime(gPort, a[0].c_str()) || Fail("SetSyncTime"); }}},
        {"GetSyncContractInfo", {1, "DB", [](Args a) {
             BYTE device[8], target[8], name[32], mode = 0;
             const DWORD db = Number(a[0]);
             if (!TXCGetSyncContractInfo(gPort, &db, 1, device, 8, target, 8, name, 32, &mode)) {
                 return Fail("GetSyncContractInfo");
             }
             // The fields are shown at their full length, 8, 8 and 32 bytes, so zero bytes in them
             // appear as "\x00".
             std::printf("device %s\ntarget %s\nname %s\nmode %u\n", Printable(device, 8).c_str(),
                         Printable(target, 8).c_str(), Printable(name, 32).c_str(), mode);
             return true;
         }}},
    };
    return ops;
}

// Returns the exit status for bad arguments, so main can end with "return Usage()".
int Usage() {
    std::fprintf(stderr, "usage: txchost [--port NAME] [--wait MS] [--unlock] OPERATION [ARGUMENTS...]\n");
    return 2;
}

}  // namespace

// The arguments and the password are settled before the port is opened, so a mistake in them never
// reaches the device. After that the order is fixed: connect under the watchdog, unlock if asked,
// run, close the connection, close the port.
int main(int argc, char** argv) {
    std::string portName = "COM4";
    DWORD waitMs = 10000;
    bool unlock = false;
    int i = 1;
    // Options end at the first argument without a leading "-", which is the operation. What
    // follows it is passed on untouched, even if it starts with "-".
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last fails this test and ends in the usage
        // message.
        if (a == "--port" && i + 1 < argc) {
            portName = argv[++i];
        } else if (a == "--wait" && i + 1 < argc) {
            waitMs = Number(argv[++i]);
        } else if (a == "--unlock") {
            unlock = true;
        } else {
            return Usage();
        }
    }
    if (i >= argc) return Usage();
    const std::string name = argv[i];
    const std::vector<std::string> args(argv + i + 1, argv + argc);
    // Answered before a port is opened, so it works without a device. It is not in the table and
    // has to be caught ahead of the lookup.
    if (name == "help") {
        for (const auto& [op, o] : Operations()) std::printf("%s %s\n", op.c_str(), o.usage);
        return 0;
    }
    auto it = Operations().find(name);
    if (it == Operations().end() || args.size() != it->second.arguments) return Usage();
    std::string password;
    // Input that ends without a line is refused, while an empty line is taken as an empty
    // password. getline removes the line end, so it does not become part of the password.
    if (unlock && !std::getline(std::cin, password)) return Usage();

    gPort = TXCOpenPort(portName.c_str());
    if (!gPort) {
        // There is no handle to ask yet, so the error is fetched with a null port.
        std::fprintf(stderr, "txchost: cannot open %s: link error 0x%08X\n", portName.c_str(), TXCGetLastError(nullptr));
        return 1;
    }
    // The wait asks the device again and again; a watchdog ends it.
    std::mutex m;
    std::condition_variable cv;
    bool waited = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        // wait_for gives false only when the time has run out and `waited` is still false. The
        // condition also covers a wait that ended before this thread got here, and wake-ups
        // without cause. The lock is held during TXCBreak, so main cannot get past its own lock
        // until the break has returned.
        if (!cv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return waited; })) TXCBreak(gPort);
    });
    _tagTXCCONNECTINFO info{};
    const BOOL connected = TXCWaitConnection(gPort, 1000, &info);
    {
        // Changed under the mutex, so the change cannot slip in between the watchdog's test of
        // `waited` and its going to sleep, where the notice would be lost.
        std::lock_guard<std::mutex> lock(m);
        waited = true;
    }
    cv.notify_all();
    // The thread uses m, cv, waited and the port, so it must be finished before the port is closed
    // or main returns. The notice above wakes it at once; otherwise a quick connection would still
    // cost the full waiting time.
    watchdog.join();
    bool ok = connected || Fail("WaitConnection");
    // Handed over with its length. Unlocking comes before the operation, and if it fails the
    // operation is not run.
    if (ok && unlock) ok = TXCUnlockTerm(gPort, password.data(), static_cast<DWORD>(password.size())) || Fail("UnlockTerm");
    if (ok) ok = it->second.run(args);
    // Depends on `connected` and not on `ok`, so the connection is also closed after a failed
    // unlock or operation. The port below is closed in either case.
    if (connected) TXCCloseConnection(gPort, 0, "");
    TXCClosePort(gPort);
    return ok ? 0 : 1;
}
