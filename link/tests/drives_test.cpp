// Drives and files through the link object, against the simulated device.
#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"
#include "qs_test/test_main.h"

using devsim::Fault;
using Action = devsim::Fault::Action;
using win::DWORD;

namespace {

using Drives = stethix::test::Connected;

TEST_F(Drives, DriveList) {
    struct Case {
        const char* answer;  // null: the device's own
        bool card;
        DWORD capacity;
        std::vector<DRIVENO> drives;  // the caller's four entries afterwards
    };
    // With the card in, the device lists drives 0 and 1, without it only 0. In the replaced answer
    // "F0:" and "F10:" give 0 and 10, while "card", "Fx:" and "F2" give nothing, the last for want
    // of a colon.
    const Case cases[] = {
        {nullptr, true, 4, {0, 1, 99, 99}},
        {nullptr, true, 1, {0, 99, 99, 99}},
        {nullptr, false, 4, {0, 99, 99, 99}},
        // Names without a number before their colon give no drive.
        {"F0:|F10:|card|Fx:|F2", true, 4, {0, 10, 99, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "device");
        // Set for every case, so that none depends on the card state left by the one before.
        sim->Configure([&](devsim::Device& d) { d.hardware().cardInserted = c.card; });
        if (c.answer) {
            Fault f("RDV", Action::Replace);
            f.answerCode = "ADV";
            f.answerData = devsim::Writer().ZeroText(c.answer).Take();
            sim->Inject(f);
        }
        // 99 marks an entry the call did not touch. All four are compared, so with a capacity of 1
        // a write past the first would show.
        DRIVENO drives[4] = {99, 99, 99, 99};
        EXPECT_EQ(link.S_TXCGetDriveList(drives, c.capacity), 1);
        EXPECT_EQ(std::vector<DRIVENO>(drives, drives + 4), c.drives);
    }
}

TEST_F(Drives, DriveInfoByNumber) {
    _tagTXCDRIVEINFO info{sizeof info, 0, 0};
    ASSERT_EQ(link.S_TXCGetDriveInfo(1, &info), 1) << std::hex << link.S_TXCGetLastError();
    EXPECT_EQ(info.dwSize, 12u);
    // 8 << 20 is 8388608, that is 8 MB.
    EXPECT_EQ(info.dwFirst, 8u << 20);
    // Drive 2 is asked for by the name "F2:".
    sim->ClearJournal();
    // The call fails, yet one request went out: the number is not refused on the PC, the device
    // itself answers for a drive it lacks.
    EXPECT_EQ(link.S_TXCGetDriveInfo(2, &info), 0);
    const auto requests = sim->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, "RDF");
    // The name goes out with its terminating zero.
    EXPECT_EQ(requests[0].data, (std::vector<uint8_t>{'F', '2', ':', 0}));
    EXPECT_NE(link.S_TXCGetLastError(), 0u);
}

TEST_F(Drives, Files) {
    const char data[] = "hello, device";
    // sizeof counts the terminating zero, so 14 bytes are stored, and the size and content checks
    // below expect all 14.
    ASSERT_EQ(link.NTXCPutFile("F0:NOTE.TXT", 0x20, data, sizeof data), 1) << std::hex << link.NTXCGetLastError();

    // The plain list names files with their drive, the other without.
    for (bool bare : {false, true}) {
        SCOPED_TRACE(bare);
        _tagTXCFILEINFO* files = nullptr;
        DWORD count = 0;
        const int listed = bare ? link.NTXCGetFileListEx("F0:NOTE*.*", heap, &files, &count)
                                : link.NTXCGetFileList("F0:NOTE*.*", heap, &files, &count);
        ASSERT_EQ(listed, 1);
        ASSERT_EQ(count, 1u);
        EXPECT_STREQ(files[0].szName, bare ? "NOTE.TXT" : "F0:NOTE.TXT");
        EXPECT_EQ(files[0].dwFileSize, sizeof data);
        // The two listings are separate requests to the device, not one answer trimmed on the PC.
        EXPECT_EQ(sim->Requests().back().code, bare ? "RIF" : "RFI");
    }

    win::BYTE* got = nullptr;
    DWORD size = 0;
    ASSERT_EQ(link.NTXCGetFile("F0:NOTE.TXT", heap, &got, &size), 1);
    ASSERT_EQ(size, sizeof data);
    EXPECT_EQ(std::memcmp(got, data, size), 0);

    // The file was stored with attribute 0x20, so reading back 0x21 proves that the change reached
    // the device.
    ASSERT_EQ(link.S_TXCSetFileAttribute("F0:NOTE.TXT", "20240102030405", 0x21), 1);
    _tagTXCFILEINFO* files = nullptr;
    DWORD count = 0;
    ASSERT_EQ(link.NTXCGetFileList("F0:NOTE.TXT", heap, &files, &count), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(files[0].szDate, "20240102030405");
    EXPECT_EQ(files[0].bAttribute, 0x21);

    EXPECT_EQ(link.S_TXCDeleteFile("F0:NOTE.TXT"), 1);
    // The second deletion shows that the first removed the file, and that a missing file is
    // reported as not found.
    EXPECT_EQ(link.S_TXCDeleteFile("F0:NOTE.TXT"), 0);
    EXPECT_EQ(link.S_TXCGetLastError(), linkerr::kNotFound);
}

}  // namespace
