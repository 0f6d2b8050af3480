// The simulated handheld: it takes one request (a three-letter code and a
// payload) and gives one answer (a three-letter code and data). The
// requests it knows are held in a table of handlers; a request without a
// handler is answered "DER" (not supported), as by a device of another
// generation. What it stores is in devsim/store.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "devsim/bytes.h"
#include "devsim/store.h"

namespace devsim {

struct Request {
    std::string code;
    std::vector<uint8_t> payload;
};

struct Answer {
    std::string code;
    std::vector<uint8_t> data;
};

// Device error numbers carried by an "ANG" answer.
namespace deverr {
constexpr uint8_t kNotConnected = 10;
constexpr uint8_t kWrongPassword = 128;
constexpr uint8_t kBadParameter = 133;
constexpr uint8_t kLocked = 135;
constexpr uint8_t kAbsent = 144;      // database or application
constexpr uint8_t kStorage = 160;
constexpr uint8_t kNoCard = 162;
constexpr uint8_t kNotFound = 165;
constexpr uint8_t kExists = 166;
constexpr uint8_t kFull = 224;
}  // namespace deverr

// Request payloads are read with Cursor, answer data built with Writer
// (devsim/bytes.h).

Answer Confirm();                      // "AEX"
Answer Refuse(uint8_t number);         // "ANG" with the number
Answer NotSupported();                 // "DER"

// What the device says about itself when a session opens ("AAY").
struct SessionSettings {
    uint16_t packetSize = 1024;                            // announced in "AAY"
    std::vector<std::array<uint8_t, 4>> blocks{{1, 0, 0, 0}, {2, 0, 0, 0}};
    int generation = 2;                                    // 1: no "RVP" (and no bare-name list)
    bool strict = false;                                   // refuse requests outside a session (ANG 10)
};

// Requests a locked device still answers: the session, unlocking, the line
// speed, the system information and the battery. Every other request is
// refused with kLocked until "RRL" gives the password.
//
// Writes from the PC set no change flags on records; the record edits
// below are the device's own (its owner typing on it) and do.
class Device {
public:
    using Handler = std::function<Answer(Device&, const Request&)>;

    // The built-in device of the second generation.
    Device();

    Answer Handle(const Request& request);

    SessionSettings& session() { return session_; }
    const SessionSettings& session() const { return session_; }
    bool InSession() const { return inSession_; }
    bool Locked() const { return locked_; }

    // Adds or replaces the handler of a request code.
    void SetHandler(const std::string& code, Handler handler);

    // ---- What the device stores ----

    // Becomes the built-in device of the generation (1 or 2).
    void MakeDefault(int generation);
    // Direct access, for set-up and checks; the non-const forms count as a
    // change of the stored state.
    Hardware& hardware();
    const Hardware& hardware() const { return hardware_; }
    Content& content();
    const Content& content() const { return content_; }
    // The backup image of the content ("RBK" answers it).
    std::vector<uint8_t> Image() const { return EncodeImage(content_); }
    // The state folder: false or Damaged leave the device as it was.
    bool SaveState(const std::string& folder) const;
    LoadResult LoadState(const std::string& folder);
    // Whether the stored state changed since the last call.
    bool TakeChanged();
    // The files put, changed or removed since the last call (what the state
    // folder must write again); false when any file may have changed (a
    // restore, a new device, direct access to the content).
    bool TakeTouchedFiles(std::vector<TouchedFile>& out);

    // The device clock as 14 digits: the PC's local time plus the
    // device's offset.
    std::string Now() const;

    // A database as the device holds it: 0 or a device error number.
    uint8_t ReadDatabase(uint8_t id, Database& out) const;
    // Edits on the device itself; they set change flags. A new record has
    // its schema's fields, empty unless given by tag.
    uint8_t AddRecord(uint8_t db, const std::map<std::string, std::vector<uint8_t>>& fields, uint32_t* id = nullptr);
    uint8_t EditRecord(uint8_t db, uint32_t id, const std::string& tag, const std::vector<uint8_t>& value);
    uint8_t RemoveRecord(uint8_t db, uint32_t id);
    // Sets the password that locks the device at every session (kept as a
    // salted hash); empty removes it.
    bool SetPassword(std::string_view password);

private:
    struct OpenFile {
        int drive = 0;
        std::string name;
        uint8_t mode = 0;
        uint32_t position = 0;
    };

    Answer Open(const Request& request);
    Answer Confirm(const Request& request);
    Answer Quit(const Request& request);

    // Device information.
    Answer SetBaudRate(const Request& request);
    Answer Unlock(const Request& request);
    Answer GetDate(const Request& request);
    Answer SetDate(const Request& request);
    Answer SystemInfo(const Request& request);
    Answer DriveList(const Request& request);
    Answer DriveInfo(const Request& request);
    Answer Battery(const Request& request);
    Answer Application(const Request& request);
    // Files.
    Answer FileList(const Request& request);
    Answer SetAttribute(const Request& request);
    Answer GetFile(const Request& request);
    Answer PutFile(const Request& request);
    Answer RenameOrCopy(const Request& request);
    Answer DeleteFile(const Request& request);
    Answer MakeFolder(const Request& request);
    Answer RemoveFolder(const Request& request);
    Answer OpenHandle(const Request& request);
    Answer CloseHandle(const Request& request);
    Answer ReadHandle(const Request& request);
    Answer WriteHandle(const Request& request);
    Answer SeekHandle(const Request& request);
    Answer FileAccessInfo(const Request& request);
    Answer BackUp(const Request& request);
    Answer Restore(const Request& request);
    // Databases.
    Answer RecordList(const Request& request);
    Answer GetRecords(const Request& request);
    Answer PutRecords(const Request& request);
    Answer DeleteRecords(const Request& request);
    Answer DBInfo(const Request& request);
    Answer DBFormat(const Request& request);
    // Synchronisation state.
    Answer SyncList(const Request& request);
    Answer CleanUp(const Request& request);
    Answer GetSyncTime(const Request& request);
    Answer SetSyncTime(const Request& request);
    Answer ContractInfo(const Request& request);
    Answer SetContract(const Request& request);
    Answer SetSyncMode(const Request& request);

    // A path the request names, on a drive that is there: 0 or an error.
    uint8_t Locate(const std::string& text, DevicePath& path, bool pattern = false) const;
    // The path of a request that names one path and nothing more: 0, or
    // the device error.
    uint8_t NamedPath(const Request& request, DevicePath& path) const;
    File* FindFile(const DevicePath& path);
    uint8_t CheckRoom(int drive, uint64_t more, uint64_t less = 0) const;
    uint8_t WriteFile(int drive, const std::string& key, uint8_t attribute, std::vector<uint8_t> data);
    // The database as decoded from its box file, kept until that file
    // changes: 0 or a device error number.
    uint8_t FindDatabase(uint8_t id, const Database*& db, const Schema*& schema) const;
    // A copy of it, to change and store.
    uint8_t LoadDatabase(uint8_t id, Database& out, const Schema*& schema) const;
    uint8_t StoreDatabase(Database db, const Schema& schema);

    SessionSettings session_;
    bool inSession_ = false;
    bool locked_ = false;
    std::map<std::string, Handler> handlers_;

    Hardware hardware_;
    Content content_;
    bool changed_ = false;
    std::vector<TouchedFile> touched_;
    bool touchedAll_ = true;
    // Bytes of file data on each drive; -1: to be counted again. Kept up
    // to date by the writes here, forgotten whenever any file may change.
    mutable int64_t used_[kDrives] = {-1, -1};
    uint64_t Used(int drive) const {
        if (used_[drive] < 0) used_[drive] = static_cast<int64_t>(UsedBytes(content_.drives[drive]));
        return static_cast<uint64_t>(used_[drive]);
    }
    void Resized(int drive, uint64_t was, uint64_t now) {
        if (used_[drive] >= 0) used_[drive] += static_cast<int64_t>(now) - static_cast<int64_t>(was);
    }
    // The databases decoded from their box files, by id (0x80 for the
    // card's), so that a request reads a box once, not at every request. An
    // entry goes whenever its file may have changed (Touch, ForgetFiles);
    // StoreDatabase puts back what it wrote.
    mutable std::map<uint8_t, Database> decoded_;
    void ForgetDecoded(int drive, const std::string& key);
    void ForgetFiles() {
        decoded_.clear();
        touchedAll_ = true;
        touched_.clear();
        used_[0] = used_[1] = -1;
    }
    void Touch(int drive, const std::string& key) {
        ForgetDecoded(drive, key);
        if (touchedAll_) return;
        if (touched_.size() >= 100000) {   // nobody takes them: stop listing
            touched_.clear();
            touchedAll_ = true;
            return;
        }
        touched_.push_back({drive, key});
    }
    std::map<uint32_t, OpenFile> handles_;
    uint32_t nextHandle_ = 0x100;
};

}  // namespace devsim
