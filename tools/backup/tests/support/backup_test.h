// What the backup program's tests share: the settings a run needs, and an
// engine whose device is a scripted one in memory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plat/paths.h"
#include "plat/ui.h"
#include "qs_test/test_main.h"
#include "qsutil/settings.h"
#include "stethix/records.h"
#include "vbackrest/engine.h"
#include "win/heap.h"
#include "win/registry.h"
#include "win/window.h"

namespace vbackrest_test {

using qs::test::Eventually;

inline std::string Key(const char* sub = nullptr) {
    return std::string(kSuiteKey) + (sub ? std::string("\\") + sub : "");
}

inline void SetSetting(const char* sub, const char* value, const std::string& text) {
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, Key(sub).c_str(), &h), win::ERROR_SUCCESS);
    win::RegSetValueEx(h, value, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                       static_cast<win::DWORD>(text.size() + 1));
    win::RegCloseKey(h);
}

inline void ClearSetting(const char* sub, const char* value) {
    win::HKEY h = nullptr;
    if (win::RegOpenKey(win::HKEY_LOCAL_MACHINE, Key(sub).c_str(), &h) != win::ERROR_SUCCESS) return;
    win::RegDeleteValue(h, value);
    win::RegCloseKey(h);
}

// The application folder holds the status dialog's animations and the
// string libraries: the build's program folder does. A run clears it at
// its end, as the program does.
inline void UseAppPath() {
    SetSetting(nullptr, "AppPath", qs::test::BinDir());
    ASSERT_EQ(SetAppPath(qs::test::BinDir().c_str()), RRET_SUCCESS);
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    for (int c; (c = std::fgetc(f)) != EOF;) data.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return data;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// The status dialog while it runs (headless or real), or null.
inline plat::ui::Dialog* StatusDialog(const std::string& title) {
    return plat::ui::Dialog::FromHandle(win::FindWindow("#32770", title.c_str()));
}


struct DeviceFile {
    uint8_t attribute = 0x20;
    std::vector<uint8_t> data;
    bool operator==(const DeviceFile&) const = default;
};
// Device paths ("F0:NAME") in the order the device lists them.
using DeviceFiles = std::map<std::string, DeviceFile>;

// An engine whose link reaches a device in memory. Every operation can be
// made to fail with a link error; hooks run before file reads and writes.
class ScriptedEngine : public CBackupRestoreEngine {
public:
    ScriptedEngine() { SetPause([](win::DWORD) {}); }

    DeviceFiles files;
    std::string drives = "F0:|F1:";
    win::DWORD linkVersion = 2;
    std::string password;             // the device's; empty: not locked
    bool connects = true;             // the device answers the connection wait
    bool connectedAtOpen = false;     // someone else has connected it
    bool dropsAtUnlock = false;       // the device is gone once the wait has seen it
    std::map<std::string, win::DWORD> failures;  // operation name -> link error
    std::function<void(const std::string& path)> beforeGet, beforePut;

    // What the device was asked.
    int opened = 0, puts = 0, gets = 0;
    std::atomic<int> waits{0};
    std::vector<std::string> putPaths;

    int NTXCOpenPort(const char* port, int) override {
        if (Fails("OpenPort")) return 0;
        portText = port;
        ++opened;
        status = NTXC_STATUS_PORT_OPEN | (connectedAtOpen ? NTXC_STATUS_CONNECTED : 0);
        return Ok();
    }
    int NTXCClosePort() override {
        status = 0;
        return Ok();
    }
    int NTXCWaitConnection(win::DWORD ms, _tagTXCCONNECTINFO*) override {
        ++waits;
        if (!connects) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<win::DWORD>(ms, 20)));
            return Fail(linkerr::kTimeout);
        }
        status |= NTXC_STATUS_CONNECTED;
        return Ok();
    }
    int NTXCCloseConnection(int, const char*) override {
        status &= ~NTXC_STATUS_CONNECTED;
        return Ok();
    }
    win::DWORD NTXCGetStatus() override {
        // Gone right after the wait saw it. The status is read once: the
        // wait thread may connect between two reads of it.
        win::DWORD now = status.load();
        if (dropsAtUnlock && (now & NTXC_STATUS_CONNECTED) && ++connectedReads > 1) {
            status &= ~NTXC_STATUS_CONNECTED;
            now &= ~NTXC_STATUS_CONNECTED;
        }
        return now;
    }
    win::DWORD NTXCGetLastError() override { return error; }
    win::DWORD NTXCGetErrorCode() override { return 0; }
    int NTXCUnlockTerm(const char* text, win::DWORD length) override {
        if (Fails("UnlockTerm")) return 0;
        if (!(status & NTXC_STATUS_CONNECTED)) return Fail(linkerr::kNotConnected);
        unlockedWith.assign(text, length);
        return unlockedWith == password ? Ok() : Fail(linkerr::kWrongPassword);
    }
    int NTXCGetSystemInfo(_tagTXCSYSINFO* info) override {
        if (Fails("GetSystemInfo")) return 0;
        info->dwLinkVersion = linkVersion;
        return Ok();
    }
    int NTXCGetDriveList(char* buffer, win::DWORD size) override {
        if (Fails("GetDriveList")) return 0;
        std::memset(buffer, 0, size);
        std::memcpy(buffer, drives.data(), std::min<size_t>(drives.size(), size - 1));
        return Ok();
    }
    int NTXCGetFileList(const char* pattern, win::HANDLE heap, _tagTXCFILEINFO** out, win::DWORD* count) override {
        if (Fails("GetFileList")) return 0;
        std::vector<std::pair<const std::string, DeviceFile>*> found;
        for (auto& entry : files) {
            if (entry.first.compare(0, 3, pattern, 3) == 0) found.push_back(&entry);
        }
        auto* list = static_cast<_tagTXCFILEINFO*>(
            win::HeapAlloc(heap, win::HEAP_ZERO_MEMORY, sizeof(_tagTXCFILEINFO) * (found.size() + 1)));
        for (size_t i = 0; i < found.size(); ++i) {
            list[i].dwSize = sizeof(_tagTXCFILEINFO);
            std::strncpy(list[i].szName, found[i]->first.c_str(), sizeof list[i].szName - 1);
            list[i].dwFileSize = static_cast<win::DWORD>(found[i]->second.data.size());
            list[i].bAttribute = found[i]->second.attribute;
        }
        *out = list;
        *count = static_cast<win::DWORD>(found.size());
        return Ok();
    }
    int NTXCGetFile(const char* path, win::HANDLE heap, win::BYTE** data, win::DWORD* size) override {
        ++gets;
        if (beforeGet) beforeGet(path);
        if (Fails("GetFile")) return 0;
        auto it = files.find(path);
        if (it == files.end() || (it->second.attribute & 0x10)) return Fail(linkerr::kNotFound);
        *size = static_cast<win::DWORD>(it->second.data.size());
        *data = static_cast<win::BYTE*>(win::HeapAlloc(heap, 0, *size + 1));
        if (*size) std::memcpy(*data, it->second.data.data(), *size);
        return Ok();
    }
    int NTXCPutFile(const char* path, win::BYTE attribute, const void* data, win::DWORD size) override {
        ++puts;
        if (beforePut) beforePut(path);
        if (Fails("PutFile")) return 0;
        putPaths.push_back(path);
        const auto* bytes = static_cast<const uint8_t*>(data);
        files[path] = DeviceFile{attribute, std::vector<uint8_t>(bytes, bytes + size)};
        return Ok();
    }

    std::string portText, unlockedWith;

private:
    bool Fails(const char* op) {
        auto it = failures.find(op);
        if (it == failures.end()) return false;
        Fail(it->second);
        return true;
    }
    int Ok() {
        error = 0;
        return 1;
    }
    int Fail(win::DWORD code) {
        error = code;
        return 0;
    }

    std::atomic<win::DWORD> status{0};
    std::atomic<int> connectedReads{0};
    // The link error is the calling thread's, as the link class keeps it.
    static inline thread_local win::DWORD error = 0;
};

}  // namespace vbackrest_test
