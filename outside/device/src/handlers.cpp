// The device's requests: each handler reads its whole payload (anything
// missing or left over is a bad parameter), checks the state, and answers
// or refuses with a device error number. This file holds the requests about
// the device itself and its synchronisation state; filehandlers.cpp those
// about files, recordhandlers.cpp those about databases and records.
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "devsim/device.h"
#include "plat/clock.h"
#include "reply.h"

namespace devsim {

namespace {

using namespace deverr;

}  // namespace

// ---- Device information ----

// "RBS": dword line speed, one the device can run.
Answer Device::SetBaudRate(const Request& request) {
    Cursor c(request.payload);
    const uint32_t bps = c.Dword();
    static const std::set<uint32_t> kSpeeds = {9600, 19200, 38400, 57600, 115200};
    if (!c.Done() || !kSpeeds.count(bps)) return Refuse(kBadParameter);
    return devsim::Confirm();
}

// "RRL": byte length, the password. A device without a password takes any.
Answer Device::Unlock(const Request& request) {
    Cursor c(request.payload);
    const std::vector<uint8_t> password = c.Block(c.Byte());
    if (!c.Done()) return Refuse(kBadParameter);
    if (!content_.passwordHash.empty()) {
        if (sodium_init() < 0 ||
            crypto_pwhash_str_verify(content_.passwordHash.c_str(),
                                     password.empty() ? "" : reinterpret_cast<const char*>(password.data()),
                                     password.size()) != 0) {
            return Refuse(kWrongPassword);
        }
    }
    locked_ = false;
    return devsim::Confirm();
}

Answer Device::GetDate(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    return Data("AGT", Writer().Bytes(Now().data(), 14).Take());
}

// "RST": the date as 14 digits; the device clock keeps running from it.
Answer Device::SetDate(const Request& request) {
    const std::string text(request.payload.begin(), request.payload.end());
    if (!IsValidDate(text)) return Refuse(kBadParameter);
    std::tm tm{};
    tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(text.substr(6, 2));
    tm.tm_hour = std::stoi(text.substr(8, 2));
    tm.tm_min = std::stoi(text.substr(10, 2));
    tm.tm_sec = std::stoi(text.substr(12, 2));
    tm.tm_isdst = -1;
    const int64_t when = plat::MakeLocalTime(tm);
    if (when == -1) return Refuse(kBadParameter);
    hardware_.clockOffset = when - plat::UnixTime();
    changed_ = true;
    return devsim::Confirm();
}

// "RIG": identification text; version word; model byte; card byte; link
// version (the generation); free main memory in KiB; two zero bytes; five
// bytes of the serial number.
Answer Device::SystemInfo(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    const uint64_t used = Used(kMain);
    const uint64_t freeKiB = (hardware_.capacity[kMain] - std::min<uint64_t>(used, hardware_.capacity[kMain])) / 1024;
    Writer w;
    w.Text("VORLEN " + ModelPrefix(session_.generation))
        .Word(session_.generation == 1 ? 0x0150 : 0x0210)
        .Byte(0x01)
        .Byte(hardware_.cardInserted ? 1 : 0)
        .Byte(static_cast<uint8_t>(session_.generation))
        .Word(static_cast<uint16_t>(std::min<uint64_t>(freeKiB, 0xFFFF)))
        .Byte(0)
        .Byte(0)
        .Bytes(hardware_.serial.data(), 5);
    return Data("AIG", w.Take());
}

Answer Device::DriveList(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    return Data("ADV", Writer().ZeroText(hardware_.cardInserted ? "F0:|F1:" : "F0:").Take());
}

// "RDF": the drive name; answers "total|free" in bytes.
Answer Device::DriveInfo(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.ZeroText();
    DevicePath path;
    if (!c.Done() || name.size() != 3) return Refuse(kBadParameter);
    if (const uint8_t e = Locate(name, path)) return Refuse(e);
    const uint64_t total = hardware_.capacity[path.drive];
    const uint64_t used = std::min<uint64_t>(Used(path.drive), total);
    char text[48];
    std::snprintf(text, sizeof text, "%llu|%llu", static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(total - used));
    return Data("ADF", Writer().ZeroText(text).Take());
}

Answer Device::Battery(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    return Data("ABT", Writer().Bytes(hardware_.battery.data(), hardware_.battery.size()).Take());
}

// "RME" unpacks an installed application, "RMR" removes it, "RMI" tells
// "name|version|size|state".
Answer Device::Application(const Request& request) {
    Cursor c(request.payload);
    const std::string name = c.ZeroText();
    if (!c.Done() || name.empty()) return Refuse(kBadParameter);
    auto& apps = content_.applications;
    auto it = std::find_if(apps.begin(), apps.end(),
                           [&](const devsim::Application& a) { return FoldName(a.name) == FoldName(name); });
    if (it == apps.end()) return Refuse(kAbsent);
    if (request.code == "RME") {
        it->extracted = true;
        changed_ = true;
        return devsim::Confirm();
    }
    if (request.code == "RMR") {
        apps.erase(it);
        changed_ = true;
        return devsim::Confirm();
    }
    const std::string info =
        it->name + "|" + it->version + "|" + std::to_string(it->size) + "|" + (it->extracted ? "extracted" : "packed");
    return Data("AMI", Writer().ZeroText(info).Take());
}

// ---- Synchronisation state ----

// "RSY": database, kinds; one list per kind asked for, new (1), modified
// (2), deleted (4).
Answer Device::SyncList(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint8_t kinds = c.Byte();
    if (!c.Done() || (kinds & ~7u)) return Refuse(kBadParameter);
    const Database* db = nullptr;
    const Schema* schema = nullptr;
    if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    Writer w;
    for (const uint8_t kind : {recflag::kNew, recflag::kModified, recflag::kDeleted}) {
        if (!(kinds & kind)) continue;
        std::vector<uint32_t> ids;
        for (const Record& r : db->records) {
            if (r.flags & kind) ids.push_back(r.id);
        }
        w.Byte(kind).Word(static_cast<uint16_t>(std::min<size_t>(ids.size(), 0xFFFF)));
        for (size_t i = 0; i < ids.size() && i < 0xFFFF; ++i) w.Dword(ids[i]);
    }
    return Data("ASY", w.Take());
}

// "RDS": database, kinds, count, ids (count 0: every record). Clears the
// flags of those kinds; kind 4 drops the deleted records' entries.
Answer Device::CleanUp(const Request& request) {
    Cursor c(request.payload);
    const uint8_t id = c.Byte();
    const uint8_t kinds = c.Byte();
    const uint16_t n = c.Word();
    std::vector<uint32_t> ids;
    for (uint16_t i = 0; i < n && c.ok(); ++i) ids.push_back(c.Dword());
    if (!c.Done() || (kinds & ~7u)) return Refuse(kBadParameter);
    Database db;
    const Schema* schema = nullptr;
    if (const uint8_t e = LoadDatabase(id, db, schema)) return Refuse(e);
    for (uint32_t recordId : ids) {
        if (!db.Find(recordId)) return Refuse(kNotFound);
    }
    const std::set<uint32_t> chosen(ids.begin(), ids.end());
    for (Record& r : db.records) {
        if (chosen.empty() || chosen.count(r.id)) r.flags &= static_cast<uint8_t>(~(kinds & 3));
    }
    if (kinds & recflag::kDeleted) {
        std::erase_if(db.records, [&](const Record& r) { return r.Deleted() && (chosen.empty() || chosen.count(r.id)); });
    }
    if (const uint8_t e = StoreDatabase(std::move(db), *schema)) return Refuse(e);
    return devsim::Confirm();
}

Answer Device::GetSyncTime(const Request& request) {
    if (!request.payload.empty()) return Refuse(kBadParameter);
    return Data("ATG", Writer().Bytes(content_.syncTime.data(), 14).Take());
}

Answer Device::SetSyncTime(const Request& request) {
    const std::string text(request.payload.begin(), request.payload.end());
    if (!IsValidDate(text)) return Refuse(kBadParameter);
    content_.syncTime = text;
    changed_ = true;
    return devsim::Confirm();
}

// "RMG": count, database ids; the device id, the partner's id, the
// contract name, and the mode of each database asked for.
Answer Device::ContractInfo(const Request& request) {
    Cursor c(request.payload);
    const std::vector<uint8_t> ids = c.Block(c.Byte());
    if (!c.Done()) return Refuse(kBadParameter);
    const Contract& k = content_.contract;
    Writer w;
    w.Bytes(k.deviceId.data(), 8).Bytes(k.targetId.data(), 8).Bytes(k.name.data(), 32);
    for (uint8_t id : ids) {
        auto it = k.modes.find(id);
        w.Byte(it == k.modes.end() ? 0 : it->second);
    }
    return Data("AMG", w.Take());
}

// "RMS": the partner's 8-byte id and a 32-byte name; all zero revokes the
// contract. A device without an id of its own takes its serial number at
// its first partner.
Answer Device::SetContract(const Request& request) {
    if (request.payload.size() != 40) return Refuse(kBadParameter);
    Contract& k = content_.contract;
    const bool revoke = std::all_of(request.payload.begin(), request.payload.end(), [](uint8_t b) { return b == 0; });
    if (revoke) {
        k.targetId = {};
        k.name = {};
        k.modes.clear();
    } else {
        std::copy_n(request.payload.begin(), 8, k.targetId.begin());
        std::copy_n(request.payload.begin() + 8, 32, k.name.begin());
        if (std::all_of(k.deviceId.begin(), k.deviceId.end(), [](uint8_t b) { return b == 0; })) {
            k.deviceId = hardware_.serial;
        }
    }
    changed_ = true;
    return devsim::Confirm();
}

// "RSS": count, {database id; mode 0 or 1}; each database must be there.
Answer Device::SetSyncMode(const Request& request) {
    Cursor c(request.payload);
    const uint8_t n = c.Byte();
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (uint8_t i = 0; i < n && c.ok(); ++i) {
        const uint8_t id = c.Byte();
        pairs.emplace_back(id, c.Byte());
    }
    if (!c.Done()) return Refuse(kBadParameter);
    for (const auto& [id, mode] : pairs) {
        const Database* db = nullptr;
        const Schema* schema = nullptr;
        if (mode > 1) return Refuse(kBadParameter);
        if (const uint8_t e = FindDatabase(id, db, schema)) return Refuse(e);
    }
    for (const auto& [id, mode] : pairs) {
        if (mode) {
            content_.contract.modes[id] = mode;
        } else {
            content_.contract.modes.erase(id);
        }
    }
    changed_ = true;
    return devsim::Confirm();
}

}  // namespace devsim
