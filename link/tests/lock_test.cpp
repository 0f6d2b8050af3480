// The system-wide link lock around the link object's operations.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "ntethix_test/line.h"
#include "plat/kernel.h"
#include "qs_test/test_main.h"
#include "stethix/stethix.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/sync.h"

using devsim::Fault;
using devsim::JournalEntry;
using Action = devsim::Fault::Action;
using win::DWORD;
using namespace std::chrono_literals;

namespace {

// Waits on the device of "COM8", which does not answer until released: the
// operation holds the lock meanwhile.
QS_TEST_CHILD(holder) {
    CStethixApp link;
    if (link.S_TXCOpenPort("COM8", 0) != 1) return 2;
    _tagTXCCONNECTINFO info{};
    const int result = link.S_TXCWaitConnection(win::INFINITE, &info);
    link.S_TXCClosePort();
    return result == 1 ? 0 : 3;
}

constexpr int kRounds = 10;

// One operation of several exchanges: the check that the device holds the
// database, then a deletion request per record.
bool DeleteThree(CStethixApp& link) {
    DWORD ids[] = {101, 102, 103};
    return link.S_TXCDeleteRecordDataEx(dbid::kContacts, ids, 3) == 1;
}

// Runs the operation again and again on the device of "COM8".
QS_TEST_CHILD(deleter) {
    CStethixApp link;
    _tagTXCCONNECTINFO info{};
    if (link.S_TXCOpenPort("COM8", 0) != 1 || link.S_TXCWaitConnection(3000, &info) != 1) return 2;
    for (int i = 0; i < kRounds; ++i) {
        if (!DeleteThree(link)) return 3;
    }
    link.S_TXCClosePort();
    return 0;
}

// A device that does not answer the connection request until released.
void Silence(devsim::Simulator& sim) {
    Fault silent("RAY", Action::Hold);
    silent.times = 1000000;
    sim.Inject(silent);
}

template <class T>
bool Blocked(std::future<T>& f) {
    return f.wait_for(300ms) == std::future_status::timeout;
}

template <class T>
bool Ends(std::future<T>& f) {
    return f.wait_for(20s) == std::future_status::ready;
}

class Lock : public ::testing::Test {
protected:
    void SetUp() override { ntethix::test::UseShortTimeouts(); }
    void TearDown() override { plat::SetNamedObjectFailure(0); }

    ntethix::test::Lines lines;
    _tagTXCCONNECTINFO info{};
};

TEST_F(Lock, ThreadsWaitForTheHolderWhileStatusAndBreakPass) {
    devsim::Simulator* sim = lines.Add(8);
    ASSERT_NE(sim, nullptr);
    Silence(*sim);
    CStethixApp holder, other;
    ASSERT_EQ(holder.S_TXCOpenPort("COM8", 0), 1);

    auto held = std::async(std::launch::async, [&] {
        const int result = holder.S_TXCWaitConnection(win::INFINITE, &info);
        return std::make_pair(result, holder.S_TXCGetLastError());
    });
    ASSERT_TRUE(sim->WaitFor(JournalEntry::Type::Request, "RAY"));
    _tagTXCCONF conf{};
    auto waiting = std::async(std::launch::async, [&] { return other.S_TXCGetConfig(&conf); });
    EXPECT_TRUE(Blocked(waiting));

    auto status = std::async(std::launch::async, [&] { return other.S_TXCGetStatus(); });
    ASSERT_TRUE(Ends(status));
    EXPECT_EQ(status.get(), NTXC_STATUS_PORT_OPEN);
    auto cancel = std::async(std::launch::async, [&] { return other.S_TXCBreak(); });
    ASSERT_TRUE(Ends(cancel));
    EXPECT_EQ(cancel.get(), 1);

    // The break ends the held operation with its code; the lock is free.
    ASSERT_TRUE(Ends(held));
    EXPECT_EQ(held.get(), std::make_pair(0, linkerr::kAborted));
    ASSERT_TRUE(Ends(waiting));
    EXPECT_EQ(waiting.get(), 1);

    // The thread that holds the lock may take it again.
    const win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, STETHIX_LINK_MUTEX);
    ASSERT_EQ(win::WaitForSingleObject(mutex, 0), win::WAIT_OBJECT_0);
    EXPECT_EQ(other.S_TXCGetConfig(&conf), 1);
    win::ReleaseMutex(mutex);
    win::CloseHandle(mutex);
    EXPECT_EQ(holder.S_TXCClosePort(), 1);
}

// Another process holds the lock in an operation: this process's locked
// operations wait for it, and reach their device only after it has ended
// (or its holder has died); status and break pass meanwhile.
TEST_F(Lock, ProcessesTakeTurns) {
    for (bool holderDies : {false, true}) {
        SCOPED_TRACE(holderDies);
        ntethix::test::Lines both;
        devsim::Simulator* theirs = both.Add(8);
        devsim::Simulator* ours = both.Add(9);
        ASSERT_TRUE(theirs && ours);
        Silence(*theirs);
        CStethixApp link;
        const pid_t pid = qs::test::SpawnChild("holder");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(theirs->WaitFor(JournalEntry::Type::Request, "RAY"));

        auto session = std::async(std::launch::async, [&] {
            return link.S_TXCOpenPort("COM9", 0) == 1 && link.S_TXCWaitConnection(3000, &info) == 1;
        });
        EXPECT_TRUE(Blocked(session));
        auto status = std::async(std::launch::async, [&] { return link.S_TXCGetStatus(); });
        ASSERT_TRUE(Ends(status));
        EXPECT_EQ(status.get(), 0u);
        auto cancel = std::async(std::launch::async, [&] { return link.S_TXCBreak(); });
        ASSERT_TRUE(Ends(cancel));
        EXPECT_TRUE(ours->Requests().empty());

        if (holderDies) {
            kill(pid, SIGKILL);
            EXPECT_EQ(qs::test::WaitChild(pid, 20000), 128 + SIGKILL);
        } else {
            theirs->ClearFaults();
            theirs->Release();
            EXPECT_EQ(qs::test::WaitChild(pid, 20000), 0);
        }
        ASSERT_TRUE(Ends(session));
        EXPECT_TRUE(session.get());
        EXPECT_EQ(link.S_TXCGetStatus(), NTXC_STATUS_PORT_OPEN | NTXC_STATUS_CONNECTED);
        EXPECT_EQ(link.S_TXCClosePort(), 1);
    }
}

// Two processes run operations of several exchanges at the same time, each
// on its own device: one log of the deletions the devices see shows every
// operation whole.
TEST_F(Lock, ExchangesOfTwoProcessesNeverInterleave) {
    std::mutex mutex;
    std::vector<int> log;
    auto record = [&](int line) {
        return [&, line](devsim::Device&, const devsim::Request&) {
            std::lock_guard<std::mutex> hold(mutex);
            log.push_back(line);
            return devsim::Confirm();
        };
    };
    ntethix::test::Lines both;
    devsim::Simulator* theirs = both.Add(8);
    devsim::Simulator* ours = both.Add(9);
    ASSERT_TRUE(theirs && ours);
    theirs->Configure([&](devsim::Device& d) { d.SetHandler("RDD", record(8)); });
    ours->Configure([&](devsim::Device& d) { d.SetHandler("RDD", record(9)); });
    // The other process's exchanges take their time.
    Fault slow("RDD", Action::Delay);
    slow.delayMs = 20;
    slow.times = 1000000;
    theirs->Inject(slow);

    CStethixApp link;
    ASSERT_EQ(link.S_TXCOpenPort("COM9", 0), 1);
    ASSERT_EQ(link.S_TXCWaitConnection(3000, &info), 1);
    const pid_t pid = qs::test::SpawnChild("deleter");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(theirs->WaitFor(JournalEntry::Type::Request, "RDD"));
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(DeleteThree(link)) << std::hex << link.S_TXCGetLastError();
    EXPECT_EQ(qs::test::WaitChild(pid, 60000), 0);
    EXPECT_EQ(link.S_TXCClosePort(), 1);

    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(log.size(), 6u * kRounds);
    for (size_t i = 0; i < log.size(); i += 3) {
        EXPECT_TRUE(log[i] == log[i + 1] && log[i] == log[i + 2]) << "operation at " << i;
    }
}

TEST_F(Lock, ALockThatCannotBeCreatedFailsWithACode) {
    CStethixApp link;
    plat::SetNamedObjectFailure(win::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(link.S_TXCGetVersion(), 0u);
    EXPECT_EQ(link.S_TXCOpenPort("COM9", 0), 0);
    EXPECT_EQ(link.S_TXCGetStatus(), 0u);
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kGeneral);
    EXPECT_EQ(link.S_TXCGetLastError(), 0u);
    plat::SetNamedObjectFailure(0);
    EXPECT_EQ(link.S_TXCGetVersion(), 0x01000002u);
    EXPECT_EQ(link.S_TXCGetLastError(), 0u);
}

}  // namespace
