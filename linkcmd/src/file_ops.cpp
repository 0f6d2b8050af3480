// The device's files and folders, open device files, and the whole-device
// image kept in a PC file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue.h"
#include "codes.h"
#include "frame.h"
#include "plat/paths.h"
#include "win/files.h"

using namespace txcmnd;
using win::BOOL;
using win::BYTE;
using win::DWORD;
using win::HANDLE;

namespace {

// Writes the image into a new file beside the target and puts it in the
// target's place only once it is whole, so that a failed write never
// spoils a backup the target held before.
DWORD WriteImage(const char* path, const uint8_t* data, size_t size) {
    char drive[win::_MAX_DRIVE], dir[win::_MAX_DIR];
    // The temporary file goes into the target's own folder, because a rename cannot carry a file
    // to another volume. A path of C:\bak\a.img gives the drive "C:" and the folder "\bak\",
    // joined to C:\bak\; a bare a.img gives neither part, so the current folder "." is used.
    win::_splitpath(path, drive, dir, nullptr, nullptr);
    std::string folder(drive);
    folder.append(dir);
    if (folder.empty()) folder.push_back('.');
    char temp[win::MAX_PATH];
    // With 0 as its number, GetTempFileName picks a free name and creates the file at once, so
    // each failure after this point has to delete it.
    if (!win::GetTempFileName(folder.c_str(), "TXC", 0, temp)) return err::kPcFileOpen;
    FILE* f = win::OpenCrtFile(temp, "wb");
    if (!f) {
        win::DeleteFile(temp);
        return err::kPcFileOpen;
    }
    const bool written = std::fwrite(data, 1, size, f) == size;
    // The close is checked as well as the write: buffered bytes may reach the disk only now, so a
    // full disk can show up here first. It also runs after a short write, since the file must be
    // closed before it is renamed or deleted.
    const bool closed = std::fclose(f) == 0;
    DWORD e = written && closed ? 0 : err::kPcFileWrite;
    if (!e && std::rename(plat::HostPath(temp).c_str(), plat::HostPath(path).c_str()) != 0) e = err::kPcFileOpen;
    if (e) win::DeleteFile(temp);
    return e;
}

// Appends the whole PC file to out and gives 0 or a link error. An empty file is a success that
// adds nothing. After an error out may hold the part read so far, so the code must be checked
// before the bytes are used.
DWORD ReadImage(const char* path, std::vector<uint8_t>& out) {
    FILE* f = win::OpenCrtFile(path, "rb");
    if (!f) return err::kPcFileOpen;
    DWORD e = 0;
    try {
        // A file of 150000 bytes arrives in pieces of 65536, 65536 and 18928; the next read gives
        // 0 and ends the loop. That 0 also stands for a read error, which is why ferror is asked
        // afterwards.
        uint8_t chunk[65536];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
        if (std::ferror(f)) e = err::kPcFileRead;
    } catch (const std::bad_alloc&) {
        // Caught here and not left to RunCommand, so that the file is still closed below.
        e = err::kNoMemory;
    }
    std::fclose(f);
    return e;
}

// Serves both list exports. WithContext keeps the context locked across both commands, so no other
// thread's command comes between the refused list and the plain one that replaces it.
BOOL FileList(HTXCPORT port, const char* pattern, HANDLE heap, _tagTXCFILEINFO** entries, DWORD* count,
              bool bareNames) {
    return WithContext(port, [&](TXCPORT& c) -> BOOL {
        // The maker is captured by value because it is a parameter of this lambda and is gone by
        // the time the returned builder runs. The other captures belong to the enclosing call,
        // which outlasts the command.
        auto build = [&](Request (*make)(const char*)) {
            return [&, make] { return heap && entries && count ? make(pattern) : Invalid(); };
        };
        auto reader = [&](bool cut) {
            return Reading([&, cut](Reader& r) { return ReadFileList(r, heap, entries, count, cut); });
        };
        if (!bareNames) return RunCommand(c, build(MakeFileList), "AFI", reader(false));
        // Stays zeroed when the command fails before an answer comes, so a failed exchange does
        // not match "DER" and is returned without a second command.
        char answered[4] = {};
        if (RunCommand(c, build(MakeFileListEx), "AIF", reader(false), answered)) return 1;
        // A device without the bare-name list: the plain list, its names cut.
        if (std::strcmp(answered, "DER") != 0) return 0;
        // RunCommand clears the context's last error when it starts, so the refusal of the first
        // list leaves no trace once this one succeeds.
        return RunCommand(c, build(MakeFileList), "AFI", reader(true));
    });
}

}  // namespace

extern "C" {

BOOL TXCGetFileList(HTXCPORT port, const char* pattern, HANDLE heap, _tagTXCFILEINFO** entries, DWORD* count) {
    return FileList(port, pattern, heap, entries, count, false);
}

BOOL TXCGetFileListEx(HTXCPORT port, const char* pattern, HANDLE heap, _tagTXCFILEINFO** entries, DWORD* count) {
    return FileList(port, pattern, heap, entries, count, true);
}

BOOL TXCSetFileAttribute(HTXCPORT port, const char* name, const char* date, BYTE attribute) {
    return RunCommand(port, [&] { return MakeSetFileAttribute(name, date, attribute); }, "AEX");
}

// The out-pointers are tested in the builder, which runs before the exchange: a null one is
// refused with nothing sent, and the reader can write through them untested.
BOOL TXCGetFile(HTXCPORT port, const char* name, HANDLE heap, BYTE** data, DWORD* size) {
    return RunCommand(port, [&] { return heap && data && size ? MakeGetFile(name) : Invalid(); }, "AGE",
                      Reading([&](Reader& r) { return ReadFileData(r, heap, data, size); }));
}

BOOL TXCPutFile(HTXCPORT port, const char* name, BYTE attribute, const void* data, DWORD size) {
    return RunCommand(port, [&] { return MakePutFile(name, attribute, data, size); }, "AEX");
}

BOOL TXCRenameFile(HTXCPORT port, const char* oldName, const char* newName) {
    return RunCommand(port, [&] { return MakeRenameFile(oldName, newName); }, "AEX");
}

BOOL TXCCopyFile(HTXCPORT port, const char* source, const char* destination) {
    return RunCommand(port, [&] { return MakeCopyFile(source, destination); }, "AEX");
}

BOOL TXCDeleteFile(HTXCPORT port, const char* name) {
    return RunCommand(port, [&] { return MakeDeleteFile(name); }, "AEX");
}

BOOL TXCMakeDirectory(HTXCPORT port, const char* name) {
    return RunCommand(port, [&] { return MakeMakeDirectory(name); }, "AEX");
}

BOOL TXCRemoveDirectory(HTXCPORT port, const char* name) {
    return RunCommand(port, [&] { return MakeRemoveDirectory(name); }, "AEX");
}

DWORD TXCOpenFile(HTXCPORT port, const char* name, BYTE mode) {
    DWORD handle = 0;
    // The handle is trusted only when the whole command succeeds. If the reader reports an error
    // after filling it, the function still returns 0, and the reason is in the context's last
    // error.
    const BOOL ok = RunCommand(port, [&] { return MakeOpenFile(name, mode); }, "AOP", Reading([&](Reader& r) {
                                   const DWORD e = ReadFileHandle(r, &handle);
                                   // 0 never names an open file.
                                   return e ? e : handle == 0 ? err::kUnexpectedAnswer : 0;
                               }));
    return ok ? handle : 0;
}

BOOL TXCCloseFile(HTXCPORT port, DWORD handle) {
    return RunCommand(port, [&] { return MakeCloseFile(handle); }, "AEX");
}

BOOL TXCReadFile(HTXCPORT port, DWORD handle, void* buffer, DWORD length, DWORD* read) {
    // Cleared before the port is even looked up, so every failure leaves a count of 0. The end of
    // the file also gives 0 but returns success, so a reading loop needs both the result and the
    // count to tell them apart.
    if (read) *read = 0;
    // A null buffer passes only with a length of 0.
    return RunCommand(port, [&] { return read && (buffer || length == 0) ? MakeReadFile(handle, length) : Invalid(); },
                      "AFR", [&](Answer& a) -> DWORD {
                          // At the end of the file the device answers without data.
                          if (!a.HasData()) return 0;
                          return a.Read([&](Reader& r) { return ReadFileChunk(r, buffer, length, read); });
                      });
}

BOOL TXCWriteFile(HTXCPORT port, DWORD handle, const void* data, DWORD length, DWORD* written) {
    if (written) *written = 0;
    const BOOL ok =
        RunCommand(port, [&] { return written ? MakeWriteFile(handle, data, length) : Invalid(); }, "AEX");
    // The confirmation is not read for a count, so success is taken to mean the full length: a
    // confirmed write of 512 bytes reports 512, and any failure leaves the 0 set above.
    if (ok) *written = length;
    return ok;
}

BOOL TXCSeekFile(HTXCPORT port, DWORD handle, win::LONG offset, BYTE origin) {
    return RunCommand(port, [&] { return MakeSeekFile(handle, offset, origin); }, "AEX");
}

BOOL TXCGetFileAccInfo(HTXCPORT port, HANDLE heap, _tagTXCFILEACCINFO** entries, DWORD* count) {
    return RunCommand(port, [&] { return heap && entries && count ? MakeFileAccInfo() : Invalid(); }, "AAI",
                      Reading([&](Reader& r) { return ReadFileAccInfo(r, heap, entries, count); }));
}

BOOL TXCBackUpAllData(HTXCPORT port, const char* path) {
    return RunCommand(port, [&] { return path ? MakeBackUp() : Invalid(); }, "ABK", [&](Answer& a) -> DWORD {
        // A device with nothing to give leaves the PC file alone.
        if (!a.HasData()) return 0;
        // The reader is fresh, so the image is all of the answer's data, stored as it came. An
        // error with the PC file is returned through the reader and ends up in the context's last
        // error like a device error.
        return a.Read([&](Reader& r) { return WriteImage(path, r.Here(), r.Remaining()); });
    });
}

BOOL TXCRestoreAllData(HTXCPORT port, const char* path) {
    return RunCommand(port, [&]() -> Request {
        if (!path) return Invalid();
        std::vector<uint8_t> image;
        Request request;
        // The file is read while the request is being built, before anything is sent. A read error
        // travels in the request, and RunCommand then stops without an exchange, so the device is
        // not touched.
        request.error = ReadImage(path, image);
        // The image vector ends with this builder, so the request must hold its own bytes and not
        // point into it.
        return request.error ? request : MakeRestore(image.data(), image.size());
    }, "AEX");
}

}  // extern "C"
