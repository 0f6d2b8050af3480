// The library's exported operations on ports and on the library itself.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "codes.h"
#include "frame.h"
#include "catalogue.h"
#include "txprtcl/txprtcl.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/time.h"

using win::BOOL;
using win::DWORD;

QS_EXPORT_ORDINALS("TXCBackUpAllData", "TXCBreak", "TXCCleanUpAllSyncState", "TXCCleanUpSyncState",
                   "TXCCleanUpSyncStateEx", "TXCCloseConnection", "TXCCloseFile", "TXCClosePort", "TXCCopyFile",
                   "TXCDeleteAllRecordData", "TXCDeleteApplication", "TXCDeleteFile", "TXCDeleteRecordData",
                   "TXCDeleteRecordDataEx", "TXCDriverInformation", "TXCExtractApplication",
                   "TXCGetAllSyncRecordList", "TXCGetApplicationInfo", "TXCGetBatteryInfo", "TXCGetConfig",
                   "TXCGetDBFormat", "TXCGetDBInfo", "TXCGetDate", "TXCGetDeletedSyncRecordList",
                   "TXCGetDriveInfo", "TXCGetDriveList", "TXCGetDriverCount", "TXCGetFile", "TXCGetFileAccInfo",
                   "TXCGetFileList", "TXCGetFileListEx", "TXCGetLastError", "TXCGetModifiedSyncRecordList",
                   "TXCGetNewSyncRecordList", "TXCGetRecordData", "TXCGetRecordDataEx", "TXCGetRecordList",
                   "TXCGetSyncContractInfo", "TXCGetSyncRecordListEx", "TXCGetSyncTime", "TXCGetSystemInfo",
                   "TXCGetVersion", "TXCMakeDirectory", "TXCOpenFile", "TXCOpenPort", "TXCPortConfig",
                   "TXCPutFile", "TXCPutRecordData", "TXCPutRecordDataEx", "TXCReadFile", "TXCRemoveDirectory",
                   "TXCRenameFile", "TXCRestoreAllData", "TXCRevokeSyncContract", "TXCSeekFile",
                   "TXCSetBaudRate", "TXCSetConfig", "TXCSetDBSyncMode", "TXCSetDate", "TXCSetFileAttribute",
                   "TXCSetSyncTargetMacID", "TXCSetSyncTime", "TXCUnlockTerm", "TXCWaitConnection",
                   "TXCWriteFile");

namespace txcmnd {

namespace {

// The contexts that are open. A pointer from a host is looked up here
// before anything is read through it, so a closed or foreign pointer is
// refused, and a context stays alive while an operation holds it even when
// another thread closes it.
struct Registry {
    std::mutex mutex;
    std::map<const TXCPORT*, std::shared_ptr<TXCPORT>> open;
    DWORD nextId = 1;
};

Registry& Contexts() {
    static Registry* registry = new Registry;
    return *registry;
}

std::shared_ptr<TXCPORT> Take(HTXCPORT port) {
    Registry& r = Contexts();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.open.find(port);
    if (it == r.open.end()) return nullptr;
    std::shared_ptr<TXCPORT> c = std::move(it->second);
    r.open.erase(it);
    return c;
}

// Reads the driver's configuration into a host record.
bool GetConfig(TXCPORT& c, _tagTXCCONF& conf) {
    conf = {};
    conf.dwSize = sizeof conf;
    conf.dwDataFormatInfo = c.dataFormat;
    TXPCONFIG rec{};
    if (!TXPGetConfig(c.port, &rec)) {
        c.lastError = DriverFailure(c.port);
        return false;
    }
    conf.dwPacketInterval = rec.dwPacketInterval;
    conf.dwCharTimeout = rec.dwCharTimeout;
    conf.dwPacketTimeout = rec.dwPacketTimeout;
    conf.dwPacketSize = rec.dwPacketSize;
    conf.dwRetryCount = rec.dwRetryCount;
    conf.dwRetryInterval = rec.dwRetryInterval;
    conf.dwDriverValue = rec.dwDriverValue;
    return true;
}

bool SetConfig(TXCPORT& c, const _tagTXCCONF& conf) {
    c.dataFormat = conf.dwDataFormatInfo;
    const TXPCONFIG rec{sizeof(TXPCONFIG), conf.dwPacketInterval, conf.dwCharTimeout, conf.dwPacketTimeout,
                        conf.dwPacketSize,  conf.dwRetryCount,     conf.dwRetryInterval, conf.dwDriverValue,
                        c.id};
    if (!TXPSetConfig(c.port, &rec)) {
        c.lastError = DriverFailure(c.port);
        return false;
    }
    return true;
}

BOOL InvalidContext() {
    win::SetLastError(err::kBadContext);
    return 0;
}

// A failed call of the driver that names no port: its reason becomes the
// thread's last error.
DWORD NoPortFailure(DWORD result) {
    if (result == 0) win::SetLastError(DriverFailure(0));
    return result;
}

bool IsRetried(DWORD driverCode) { return driverCode == txp::kBusy || driverCode == txp::kTimeout; }

}  // namespace

std::shared_ptr<TXCPORT> Acquire(HTXCPORT port) {
    if (!port) return nullptr;
    Registry& r = Contexts();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.open.find(port);
    return it == r.open.end() ? nullptr : it->second;
}

// The connection wait, on a context already held.
static BOOL WaitConnection(TXCPORT& c, DWORD timeoutMs, _tagTXCCONNECTINFO* info) {
    Locked lock(c);
    c.breakRequested = false;
    c.lastError = 0;
    if (!info) {
        c.lastError = err::kBadParameter;
        return 0;
    }
    auto broken = [&] {
        if (!c.breakRequested && !c.closing) return false;
        c.lastError = err::kAborted;
        return true;
    };

    // Reopen the line by name: the device may have been plugged in anew.
    // The line is opened again at once (the driver has let it go when its
    // close returns); a line that does not open is tried again after a
    // pause, five times in all.
    _tagTXCCONF conf{};
    GetConfig(c, conf);
    TXPClosePort(c.port.exchange(0));
    // A break while the line is being reopened stops further attempts but
    // not one under way, so that the context keeps its line when it can.
    DWORD port = 0;
    for (int attempt = 1; attempt <= 5 && port == 0; ++attempt) {
        port = TXPOpenPort(c.name);
        if (port == 0 && attempt < 5) {
            win::Sleep(600);
            if (broken()) return 0;
        }
    }
    if (port == 0) {
        c.lastError = err::kPortInUse;
        return 0;
    }
    c.port = port;
    SetConfig(c, conf);
    if (!TXPSetBaudRate(port, 9600) || !TXPPortInitialize(port)) {
        c.lastError = DriverFailure(port);
        return 0;
    }
    TXPCONFIG rec{};
    if (!TXPGetConfig(port, &rec)) {
        c.lastError = DriverFailure(port);
        return 0;
    }
    const DWORD savedTimeout = rec.dwPacketTimeout;
    rec.dwPacketTimeout = timeoutMs;
    if (!TXPSetConfig(port, &rec)) {
        c.lastError = DriverFailure(port);
        return 0;
    }

    // Ask until the device answers; a busy device or a silent line is asked
    // again, until the device answers or a break ends the wait.
    DWORD e = 0;
    bool connected = false;
    {
        c.lastError = 0;
        const Request request = MakeConnect();
        Answer answer;
        for (;;) {
            if (broken()) break;
            const DWORD driverCode = Exchange(c, request, answer);
            if (driverCode == 0) {
                e = Check(answer, "AAY");
                if (!e) e = answer.Read([&](Reader& r) { return ReadConnectInfo(r, info); });
                connected = e == 0;
                break;
            }
            if (!IsRetried(driverCode)) {
                e = err::FromDriver(driverCode);
                break;
            }
        }
        if (!connected && !e) e = err::kAborted;
    }
    if (connected) {
        // The second step of the handshake; a device that does not know it
        // answers "DER", which is fine.
        if (!RunCommand(c, MakeConfirm, "AEX") && c.lastError != err::kNotSupported) e = c.lastError;
    }
    // The caller's packet time-out comes back on every path; a line on
    // which the device answered takes its packet size, also when the
    // confirmation then failed. A size the driver refuses fails the wait and
    // leaves the size as it was.
    rec.dwPacketTimeout = savedTimeout;
    bool restored = false;
    if (connected) {
        TXPCONFIG sized = rec;
        sized.dwPacketSize = info->dwPacketSize;
        restored = TXPSetConfig(port, &sized) != 0;
        if (!restored && !e) e = DriverFailure(port);
    }
    if (!restored && !TXPSetConfig(port, &rec) && !e) e = DriverFailure(port);
    c.lastError = e;
    return e == 0;
}

}  // namespace txcmnd

using namespace txcmnd;

extern "C" {

HTXCPORT TXCOpenPort(const char* portName) {
    if (!portName || std::strlen(portName) >= sizeof TXCPORT::name) {
        win::SetLastError(err::kBadParameter);
        return nullptr;
    }
    std::shared_ptr<TXCPORT> c;
    try {
        c = std::make_shared<TXCPORT>();
    } catch (const std::bad_alloc&) {
        win::SetLastError(err::kNoMemory);
        return nullptr;
    }
    std::strcpy(c->name, portName);
    {
        Registry& r = Contexts();
        std::lock_guard<std::mutex> lock(r.mutex);
        c->id = r.nextId++;
    }
    const Settings settings = ProcessSettings();
    c->port = TXPOpenPort(portName);
    if (c->port == 0) {
        win::SetLastError(DriverFailure(0));
        return nullptr;
    }
    // The process-wide settings, with the driver's own value as it stands.
    _tagTXCCONF conf{};
    bool ok = GetConfig(*c, conf);
    if (ok) {
        const DWORD driverValue = conf.dwDriverValue;
        conf = settings;
        conf.dwDriverValue = driverValue;
        ok = SetConfig(*c, conf);
    }
    if (!ok) {
        const DWORD reason = c->lastError;
        TXPClosePort(c->port);
        win::SetLastError(reason);
        return nullptr;
    }
    HTXCPORT handle = c.get();
    Registry& r = Contexts();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.open[handle] = std::move(c);
    return handle;
}

BOOL TXCClosePort(HTXCPORT port) {
    // Out of the registry first: from here on no new call reaches it. An
    // exchange already running on another thread (a connection wait on a
    // silent device) holds the context's lock: it is broken, and a wait
    // stops asking again, so that the close gets the lock.
    const std::shared_ptr<TXCPORT> c = Take(port);
    if (!c) return InvalidContext();
    c->closing = true;
    // A break that lands between two exchanges is not kept by the driver:
    // break again until the lock is free.
    while (!win::TryEnterCriticalSection(&c->lock)) {
        if (const DWORD running = c->port) TXPBreakComm(running);
        win::Sleep(20);
    }
    DWORD reason = 0;
    BOOL result = 0;
    {
        result = TXPClosePort(c->port.exchange(0));
        if (!result) c->lastError = DriverFailure(0);
        reason = c->lastError;
        win::LeaveCriticalSection(&c->lock);
    }
    win::SetLastError(reason);
    return result;
}

BOOL TXCGetConfig(HTXCPORT port, _tagTXCCONF* conf) {
    const std::shared_ptr<TXCPORT> c = Acquire(port);
    if (!c) return InvalidContext();
    if (!conf) {
        c->lastError = err::kBadParameter;
        return 0;
    }
    return GetConfig(*c, *conf);
}

BOOL TXCSetConfig(HTXCPORT port, const _tagTXCCONF* conf) {
    const std::shared_ptr<TXCPORT> c = Acquire(port);
    if (!c) return InvalidContext();
    if (!conf) {
        c->lastError = err::kBadParameter;
        return 0;
    }
    return SetConfig(*c, *conf);
}

DWORD TXCGetLastError(HTXCPORT port) {
    if (!port) return win::GetLastError();
    const std::shared_ptr<TXCPORT> c = Acquire(port);
    return c ? c->lastError.load() : err::kInvalid;
}

DWORD TXCGetVersion(void) { return 0x01000002; }

BOOL TXCBreak(HTXCPORT port) {
    const std::shared_ptr<TXCPORT> c = Acquire(port);
    if (!c) return InvalidContext();
    c->breakRequested = true;
    const DWORD handle = c->port;
    const BOOL result = TXPBreakComm(handle);
    if (!result) c->lastError = DriverFailure(handle);
    return result;
}

DWORD TXCGetDriverCount(void) { return NoPortFailure(TXPGetDriverCount()); }

DWORD TXCPortConfig(DWORD a, DWORD b, DWORD c, DWORD d) { return NoPortFailure(TXPPortConfig(a, b, c, d)); }

DWORD TXCDriverInformation(DWORD a, DWORD b, DWORD c) { return NoPortFailure(TXPInformation(a, b, c)); }

BOOL TXCWaitConnection(HTXCPORT port, DWORD timeoutMs, _tagTXCCONNECTINFO* info) {
    const std::shared_ptr<TXCPORT> c = Acquire(port);
    if (!c) return InvalidContext();
    return WaitConnection(*c, timeoutMs, info);
}

}  // extern "C"
