// File-name helpers and the user's special folders.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "qsutil/settings.h"
#include "qsutil/text.h"
#include "win/files.h"
#include "win/shell_folders.h"

namespace {

using qsutil::Trace;

// The pieces keep their separators, so joining them needs none added: "C:\docs\a.b.txt" splits
// into "C:", "\docs\", "a.b" and ".txt".
struct Parts {
    std::string drive, dir, name, ext;
};

Parts Split(const char* path) {
    char drive[win::_MAX_DRIVE + 1] = {}, dir[win::_MAX_DIR + 1] = {}, name[win::_MAX_FNAME + 1] = {},
         ext[win::_MAX_EXT + 1] = {};
    // A null path counts as an empty one and gives four empty pieces.
    win::_splitpath(path ? path : "", drive, dir, name, ext);
    return {drive, dir, name, ext};
}

// The string forms' sizes (characters besides the terminating zero).
constexpr int kPathSize = win::MAX_PATH;
constexpr int kDriveSize = 10;

// A result that must fit whole into size bytes with its zero: written, or
// refused.
RRETURNCODE Whole(const char* function, const std::string& result, char* buffer, int size) {
    // The terminating zero needs a byte too: a result of 3 characters fits size 4 but not size 3.
    // On refusal the buffer is left untouched.
    if (!buffer || size <= 0 || result.size() >= static_cast<size_t>(size)) {
        Trace("%s : Insufficient buffer length to hold the result\n", function);
        return qsutil::Fail(QERR_BUFFER_TOO_SHORT);
    }
    std::memcpy(buffer, result.c_str(), result.size() + 1);
    return RRET_SUCCESS;
}

// A result cut to size bytes with its zero; refused when the buffer has no
// room even for the zero.
RRETURNCODE Cut(const char* function, const std::string& result, char* buffer, int size) {
    if (qsutil::CopyCut(result, buffer, size)) return RRET_SUCCESS;
    Trace("%s : Insufficient buffer length to hold the result\n", function);
    return qsutil::Fail(QERR_BUFFER_TOO_SHORT);
}

// A string form through its buffer form.
using BufferForm = RRETURNCODE (*)(const char* path, char* buffer, int size);
// The parameter's type picks the buffer overload when a caller passes a name such as GetDirname.
// size counts characters without the zero, hence the extra byte.
RRETURNCODE IntoString(BufferForm form, const char* path, CString& out, int size) {
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    // Any nonzero code counts as failure here, and out then keeps its old value.
    if (RRETURNCODE rc = form(path, buffer.data(), size + 1)) return rc;
    out = buffer.c_str();
    return RRET_SUCCESS;
}

std::string SpecialFolder(int csidl) {
    char path[win::MAX_PATH + 1] = {};
    // The last argument asks Windows to create the folder if it does not exist. Failure gives an
    // empty string.
    return win::SHGetSpecialFolderPath(nullptr, path, csidl, win::TRUE) ? std::string(path) : std::string();
}

RRETURNCODE SpecialInto(int csidl, char* buffer, int size) {
    // A folder that cannot be found is not an error here: the caller gets an empty text and
    // success, so it has to check for emptiness.
    return Cut("SpecialFolder", SpecialFolder(csidl), buffer, size);
}

RRETURNCODE SpecialInto(int csidl, CString& folder) {
    folder = SpecialFolder(csidl).c_str();
    return RRET_SUCCESS;
}

}  // namespace

RRETURNCODE GetDrivename(const char* path, char* buffer, int size) {
    return Cut("GetDrivename", Split(path).drive, buffer, size);
}

RRETURNCODE GetDrivename(const char* path, CString& out) {
    return IntoString(GetDrivename, path, out, kDriveSize);
}

RRETURNCODE GetDirname(const char* path, char* buffer, int size) {
    const Parts p = Split(path);
    // Directory and file names are refused when too long, not cut, because a shortened path would
    // name something else.
    return Whole("GetDirname", p.drive + p.dir, buffer, size);
}

RRETURNCODE GetDirname(const char* path, CString& out) {
    return IntoString(GetDirname, path, out, kPathSize);
}

RRETURNCODE GetFilename(const char* path, char* buffer, int size) {
    const Parts p = Split(path);
    return Whole("GetFilename", p.name + p.ext, buffer, size);
}

RRETURNCODE GetFilename(const char* path, CString& out) {
    return IntoString(GetFilename, path, out, kPathSize);
}

RRETURNCODE GetBaseFilename(const char* path, char* buffer, int size) {
    return Cut("GetBaseFilename", Split(path).name, buffer, size);
}

RRETURNCODE GetBaseFilename(const char* path, CString& out) {
    return IntoString(GetBaseFilename, path, out, kPathSize);
}

RRETURNCODE GetExtname(const char* path, char* buffer, int size) {
    return Cut("GetExtname", Split(path).ext, buffer, size);
}

RRETURNCODE GetExtname(const char* path, CString& out) {
    return IntoString(GetExtname, path, out, kPathSize);
}

RRETURNCODE RemoveFileExt(const char* path, char* buffer, int size) {
    const Parts p = Split(path);
    // Only the last extension goes: "a.b.txt" becomes "a.b".
    return Whole("RemoveFileExt", p.drive + p.dir + p.name, buffer, size);
}

RRETURNCODE RemoveFileExt(const char* path, CString& out) {
    return IntoString(RemoveFileExt, path, out, kPathSize - 1);  // 260 bytes with the zero
}

RRETURNCODE GetDirANDFilename(const char* path, char* folder, int folderSize, char* file, int fileSize) {
    const Parts p = Split(path);
    const std::string dirPart = p.drive + p.dir, filePart = p.name + p.ext;
    // Both results are checked before either is written, so a refusal leaves both buffers as they
    // were.
    if (!folder || !file || folderSize <= 0 || fileSize <= 0 || dirPart.size() >= static_cast<size_t>(folderSize) ||
        filePart.size() >= static_cast<size_t>(fileSize)) {
        Trace("GetDirANDFilename : Insufficient buffer length to hold the result\n");
        return qsutil::Fail(QERR_BUFFER_TOO_SHORT);
    }
    std::memcpy(folder, dirPart.c_str(), dirPart.size() + 1);
    std::memcpy(file, filePart.c_str(), filePart.size() + 1);
    return RRET_SUCCESS;
}

RRETURNCODE GetDirANDFilename(const char* path, CString& folder, CString& file) {
    char dir[kPathSize + 1], name[kPathSize + 1];
    // The strings are set only after success, so neither changes when one part is too long.
    if (RRETURNCODE rc = GetDirANDFilename(path, dir, sizeof dir, name, sizeof name)) return rc;
    folder = dir;
    file = name;
    return RRET_SUCCESS;
}

RRETURNCODE JoinDirANDFilename(const char* folder, const char* file, char* buffer, int size) {
    CString joined;
    if (RRETURNCODE rc = JoinDirANDFilename(folder, file, joined)) return rc;
    // The joined path is built in full and then cut to the buffer, so a success code does not
    // promise the whole path.
    return Cut("JoinDirANDFilename", joined.GetString(), buffer, size);
}

RRETURNCODE JoinDirANDFilename(const char* folder, const char* file, CString& out) {
    // A null folder means the user's documents folder, while an empty one stays empty.
    std::string joined = folder ? std::string(folder) : SpecialFolder(win::CSIDL_PERSONAL);
    // The last character, not the last byte: in 932 a second byte may be 0x5C.
    const std::vector<std::string_view> units = qsutil::CharUnits(joined);
    // An empty folder gets no backslash, so "" and "a.txt" give the relative "a.txt"; "C:\data"
    // and "a.txt" give "C:\data\a.txt".
    if (!units.empty() && units.back() != "\\") joined += '\\';
    joined += file ? file : "";
    out = joined.c_str();
    return RRET_SUCCESS;
}

RRETURNCODE GetPersonalFolder(char* buffer, int size) { return SpecialInto(win::CSIDL_PERSONAL, buffer, size); }
RRETURNCODE GetPersonalFolder(CString& folder) { return SpecialInto(win::CSIDL_PERSONAL, folder); }
// The desktop's real directory on disk, not the shell's virtual desktop, so files can be stored in
// it.
RRETURNCODE GetDesktopFolder(char* buffer, int size) { return SpecialInto(win::CSIDL_DESKTOPDIRECTORY, buffer, size); }
RRETURNCODE GetDesktopFolder(CString& folder) { return SpecialInto(win::CSIDL_DESKTOPDIRECTORY, folder); }

// The set holds the characters Windows forbids in file names, and line ends. Backslash and colon
// are among them, so pass a bare name: a full path would lose its separators.
RRETURNCODE ImmunizeFilename(CString& name) { return FindOneOfAndReplace(name, "\\/:*?\"<>|\n\r", "_", -1); }

// Shortens a path for display; the result no longer leads to the file. A null path gives an empty
// text.
RRETURNCODE FormatFilename(const char* path, int limit, CString& out) {
    out.Empty();
    if (!path) return RRET_SUCCESS;
    out = path;
    // A limit of -1 shortens regardless of length. For "C:\docs\work\a.txt", 18 characters long,
    // limit 18 returns it unchanged and limit 17 gives "C:\..\a.txt".
    if (limit != -1 && out.GetLength() <= limit) return RRET_SUCCESS;
    CString drive, name;
    GetDrivename(path, drive);
    // Without a drive letter, as in relative or network paths, the full path is returned even when
    // it exceeds the limit.
    if (drive.IsEmpty()) return RRET_SUCCESS;
    GetFilename(path, name);
    // The limit is not applied to this form, so a long file name can still exceed it.
    out.Format("%s\\..\\%s", drive.GetString(), name.GetString());
    return RRET_SUCCESS;
}
