// A link object connected to the built-in simulated device on "COM9".
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ntethix_test/line.h"
#include "stethix/stethix.h"
#include "win/heap.h"
#include "win/registry.h"

namespace stethix::test {

// Sets the link library's data folder in the registry; null removes it.
inline void SetDataFolder(const char* folder) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, STETHIX_REGISTRY_KEY, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
              0);
    if (folder) {
        win::RegSetValueEx(key, STETHIX_DATA_FOLDER_VALUE, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(folder),
                           static_cast<win::DWORD>(std::strlen(folder) + 1));
    } else {
        win::RegDeleteValue(key, STETHIX_DATA_FOLDER_VALUE);
    }
    win::RegCloseKey(key);
}

class Connected : public ::testing::Test {
protected:
    void SetUp() override {
        ntethix::test::UseShortTimeouts();
        sim = lines.Add(9);
        ASSERT_NE(sim, nullptr);
        ASSERT_EQ(link.S_TXCOpenPort("COM9: flow=2", 0), 1);
        _tagTXCCONNECTINFO info{};
        ASSERT_EQ(link.S_TXCWaitConnection(3000, &info), 1) << std::hex << link.S_TXCGetLastError();
        heap = win::HeapCreate(0, 1, 0);
        sim->ClearJournal();
    }
    void TearDown() override {
        link.S_TXCClosePort();
        win::HeapDestroy(heap);
    }

    // The codes of the requests sent since the journal was last cleared;
    // the journal is cleared.
    std::vector<std::string> Sent() {
        std::vector<std::string> codes;
        for (const devsim::JournalEntry& e : sim->Requests()) codes.push_back(e.code);
        sim->ClearJournal();
        return codes;
    }

    // Runs fn on the device and returns what it returns.
    template <typename Fn>
    auto OnDevice(Fn fn) {
        decltype(fn(std::declval<devsim::Device&>())) result{};
        sim->Configure([&](devsim::Device& d) { result = fn(d); });
        return result;
    }

    ntethix::test::Lines lines;
    devsim::Simulator* sim = nullptr;
    CStethixApp link;
    win::HANDLE heap = nullptr;
};

}  // namespace stethix::test
