// The device's files and folders, open device files and the whole-device
// image, end to end against the simulated device.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "fixture.h"
#include "plat/file_faults.h"
#include "plat/paths.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/files.h"

using namespace txcmnd;
using namespace txcmnd::test;
using devsim::Fault;
using Action = devsim::Fault::Action;

namespace {

// Runs the file, folder, open-file and whole-device image calls against the simulated device. The
// helpers turn the library's lists, file contents and PC files into vectors that can be compared
// in one line, and the journal shows the bytes of each request. Files made early in a test are
// renamed, copied, listed and deleted by later steps, so the steps cannot be reordered freely.
// Reading the journal also empties it, which a test must do before it can claim that a call sent
// nothing.
class Files : public Connected {
protected:
    // Reduces either list call to its names; bare selects the Ex call, whose names come without
    // drive and folder. A failure is recorded as a test failure and gives an empty list.
    std::vector<std::string> List(const char* pattern, bool bare = false) {
        _tagTXCFILEINFO* entries = nullptr;
        win::DWORD count = 99;
        const win::BOOL ok = bare ? TXCGetFileListEx(port, pattern, heap, &entries, &count)
                                  : TXCGetFileList(port, pattern, heap, &entries, &count);
        EXPECT_TRUE(ok) << std::hex << Error();
        std::vector<std::string> names;
        // The entries are read only after a success; on a failure the pointer may still be null
        // while count is still 99.
        for (win::DWORD i = 0; ok && i < count; ++i) names.emplace_back(entries[i].szName);
        return names;
    }
    std::vector<uint8_t> Fetch(const char* name) {
        win::BYTE* data = nullptr;
        win::DWORD size = 0;
        EXPECT_TRUE(TXCGetFile(port, name, heap, &data, &size)) << std::hex << Error();
        // A null pointer gives an empty vector, so an empty file and a failed call look alike to
        // the caller. The expectation above is what tells them apart.
        return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
    }
    // Asks for a temporary directory on each call, so a test keeps the returned path and uses it
    // for writing and for reading back.
    std::string PcFile(const std::string& name) { return qs::test::MakeTempDir("pc") + "/" + name; }
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
    // empty vector, not as an error.
    static std::vector<uint8_t> ReadPc(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
};

// The order counts too, since the vectors are compared element by element.
const std::vector<std::string> kTexts = {"F0:EMPTY.TXT", "F0:KQWMMEMC.TXT", "F0:README.TXT"};

}  // namespace

TEST_P(Files, Lists) {
    _tagTXCFILEINFO* entries = nullptr;
    win::DWORD count = 0;
    ASSERT_TRUE(TXCGetFileList(port, "F0:*.TXT", heap, &entries, &count));
    ExpectSent("RFI", Text("F0:*.TXT"));
    ASSERT_EQ(count, 3u);
    // dwSize is the size of the record itself; the size of the file is in dwFileSize.
    EXPECT_EQ(entries[2].dwSize, 92u);
    EXPECT_STREQ(entries[2].szName, "F0:README.TXT");
    EXPECT_EQ(entries[2].dwFileSize, 28u);
    EXPECT_STREQ(entries[2].szDate, "20240101120000");
    EXPECT_EQ(entries[2].bAttribute, 0x20);
    EXPECT_EQ(List("F0:*.TXT"), kTexts);

    // Nothing matches: success, count 0 and an empty array.
    entries = nullptr;
    ASSERT_TRUE(TXCGetFileList(port, "F0:*.XYZ", heap, &entries, &count));
    EXPECT_EQ(count, 0u);
    // The pointer was set to null before the call, so the call itself must have stored this one.
    EXPECT_NE(entries, nullptr);

    EXPECT_EQ(List("F0:*.TXT", true), (std::vector<std::string>{"EMPTY.TXT", "KQWMMEMC.TXT", "README.TXT"}));
    ExpectSent("RIF", Text("F0:*.TXT"));

    // A device without the bare-name list: the plain list, names cut.
    sim->Inject(Fault("RIF", Action::NotSupported));
    EXPECT_EQ(List("F1:*.*", true), (std::vector<std::string>{"ADDRESS1.BOX", "KQWMMEMC.TXT", "PHOTO.JPG", "REPORT.BOX"}));
    const auto sent = Sent();
    // The unknown RIF and then RFI with the same pattern. The second answer carries full names,
    // and the library takes the drive off them: "F1:PHOTO.JPG" becomes "PHOTO.JPG".
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::pair<std::string, std::vector<uint8_t>>{"RIF", Text("F1:*.*")}));
    EXPECT_EQ(sent[1], (std::pair<std::string, std::vector<uint8_t>>{"RFI", Text("F1:*.*")}));
    // A refusal is not a missing request: no second try. ANG 1 reads as
    // "not supported" too, but only "DER" says the request is unknown.
    for (uint8_t number : {165, 1}) {
        sim->Inject(Fault("RIF", Action::Refuse, number));
        EXPECT_FALSE(TXCGetFileListEx(port, "F0:*.*", heap, &entries, &count));
        // Reading the journal empties it, so the request of the round before is not counted and
        // one means that RFI was not tried.
        EXPECT_EQ(Sent().size(), 1u);
    }
    // A folder that is not there.
    EXPECT_FALSE(TXCGetFileList(port, "F0:NOPE\\*.*", heap, &entries, &count));
    EXPECT_EQ(Error(), 0x10000027u);
}

TEST_P(Files, WholeFiles) {
    std::vector<uint8_t> binary(256);
    // Each byte value occurs once, from 255 down to 0, so data that is cut at a zero or altered on
    // the line would show.
    for (int i = 0; i < 256; ++i) binary[static_cast<size_t>(i)] = static_cast<uint8_t>(255 - i);
    ASSERT_TRUE(TXCPutFile(port, "F0:BIN.DAT", 0x22, binary.data(), 256));
    // After the name come the attribute 0x22, the size 256 as four bytes with the lowest first (00
    // 01 00 00), and then the data.
    std::vector<uint8_t> expected = Join({Text("F0:BIN.DAT"), {0x22, 0, 1, 0, 0}, binary});
    ExpectSent("RPT", expected);
    // The lower-case name finds the file, and the request below keeps the caller's spelling, so
    // the device matches without regard to case.
    EXPECT_EQ(Fetch("F0:bin.dat"), binary);
    ExpectSent("RGE", Text("F0:bin.dat"));
    // A null pointer is accepted together with size 0 and makes an empty file.
    ASSERT_TRUE(TXCPutFile(port, "F1:ZERO.DAT", 0x20, nullptr, 0));
    EXPECT_TRUE(Fetch("F1:ZERO.DAT").empty());

    ASSERT_TRUE(TXCSetFileAttribute(port, "F0:BIN.DAT", "20230405060708", 0x21));
    // The attribute goes out ahead of the date, although the call takes them the other way round.
    ExpectSent("RAT", Join({Text("F0:BIN.DAT"), {0x21}, Ascii("20230405060708")}));
    _tagTXCFILEINFO* entries = nullptr;
    win::DWORD count = 0;
    ASSERT_TRUE(TXCGetFileList(port, "F0:BIN.*", heap, &entries, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].bAttribute, 0x21);
    EXPECT_STREQ(entries[0].szDate, "20230405060708");
    // Empties the journal; the list request above would otherwise break the check that nothing was
    // sent.
    Sent();
    // Thirteen digits: the date's length is checked before anything goes out.
    EXPECT_FALSE(TXCSetFileAttribute(port, "F0:BIN.DAT", "2023040506070", 0x21));
    EXPECT_EQ(Error(), err::kBadParameter);
    ExpectNothingSent();

    ASSERT_TRUE(TXCRenameFile(port, "F0:BIN.DAT", "F0:B2.DAT"));
    ExpectSent("RNM", Join({Text("F0:BIN.DAT"), Text("F0:B2.DAT")}));
    ASSERT_TRUE(TXCCopyFile(port, "F0:B2.DAT", "F1:B3.DAT"));
    ExpectSent("RCP", Join({Text("F0:B2.DAT"), Text("F1:B3.DAT")}));
    EXPECT_EQ(Fetch("F1:B3.DAT"), binary);
    ASSERT_TRUE(TXCDeleteFile(port, "F0:B2.DAT"));
    ExpectSent("RRM", Text("F0:B2.DAT"));

    struct Refused {
        const char* what;
        std::function<win::BOOL()> call;
        win::DWORD error;
    };
    win::BYTE* data = nullptr;
    win::DWORD size = 0;
    // These cases rely on the steps above: F0:B2.DAT has been deleted and F1:B3.DAT exists. A
    // missing file gives 0x10000027 and a target that exists 0x10000028, while a malformed name
    // gives kBadParameter whether it has a wildcard, climbs out of its folder or lacks a drive.
    const Refused refused[] = {
        {"get missing", [&] { return TXCGetFile(port, "F0:B2.DAT", heap, &data, &size); }, 0x10000027},
        {"delete missing", [&] { return TXCDeleteFile(port, "F0:B2.DAT"); }, 0x10000027},
        {"rename onto a file", [&] { return TXCRenameFile(port, "F0:README.TXT", "F0:EMPTY.TXT"); }, 0x10000028},
        {"copy onto a file", [&] { return TXCCopyFile(port, "F1:B3.DAT", "F1:PHOTO.JPG"); }, 0x10000028},
        {"attribute of a missing file", [&] { return TXCSetFileAttribute(port, "F0:NO", "20230405060708", 0); }, 0x10000027},
        {"a name with a wildcard", [&] { return TXCPutFile(port, "F0:A*.TXT", 0, "x", 1); }, err::kBadParameter},
        {"a name that climbs", [&] { return TXCPutFile(port, "F0:..\\X", 0, "x", 1); }, err::kBadParameter},
        {"no drive", [&] { return TXCPutFile(port, "README.TXT", 0, "x", 1); }, err::kBadParameter},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(r.call());
        EXPECT_EQ(Error(), r.error);
    }

    // A full drive, and a card that is out.
    std::vector<uint8_t> big(5u << 20);
    // 5 << 20 is 5,242,880 bytes, more than the 4,194,304 that F0: holds even when empty.
    EXPECT_FALSE(TXCPutFile(port, "F0:BIG.DAT", 0, big.data(), static_cast<win::DWORD>(big.size())));
    EXPECT_EQ(Error(), 0x10000009u);
    OnDevice([](devsim::Device& d) { return d.hardware().cardInserted = false; });
    EXPECT_FALSE(TXCPutFile(port, "F1:X.DAT", 0, "x", 1));
    EXPECT_EQ(Error(), 0x1000000Bu);
}

TEST_P(Files, Folders) {
    ASSERT_TRUE(TXCMakeDirectory(port, "F0:NOTES"));
    ExpectSent("RMD", Text("F0:NOTES"));
    ASSERT_TRUE(TXCPutFile(port, "F0:NOTES\\A.TXT", 0x20, "a", 1));
    // The plain list gives the full path and the bare list cuts both the drive and the folder.
    EXPECT_EQ(List("F0:NOTES\\*.*"), std::vector<std::string>{"F0:NOTES\\A.TXT"});
    EXPECT_EQ(List("F0:NOTES\\*.*", true), std::vector<std::string>{"A.TXT"});
    // Names differing only in case are the same name, so this folder already exists.
    EXPECT_FALSE(TXCMakeDirectory(port, "F0:notes"));
    EXPECT_EQ(Error(), 0x10000028u);
    EXPECT_FALSE(TXCRemoveDirectory(port, "F0:NOTES"));
    EXPECT_EQ(Error(), 0x10000026u);   // not empty
    ASSERT_TRUE(TXCRenameFile(port, "F0:NOTES", "F0:OLD"));
    // Renaming the folder took its file along.
    EXPECT_EQ(Fetch("F0:OLD\\A.TXT"), std::vector<uint8_t>{'a'});
    // A folder cannot be moved into itself.
    EXPECT_FALSE(TXCRenameFile(port, "F0:OLD", "F0:OLD\\INNER"));
    EXPECT_EQ(Error(), err::kBadParameter);
    // The new name matches the folder being renamed, which must not be taken for another entry in
    // the way, as it was when README.TXT was renamed onto EMPTY.TXT.
    ASSERT_TRUE(TXCRenameFile(port, "F0:OLD", "F0:Old"));   // only the case changes
    EXPECT_EQ(List("F0:O*"), std::vector<std::string>{"F0:Old"});
    ASSERT_TRUE(TXCDeleteFile(port, "F0:OLD\\A.TXT"));
    Sent();
    // Removal works now that the only file in the folder is gone.
    ASSERT_TRUE(TXCRemoveDirectory(port, "F0:OLD"));
    ExpectSent("RRD", Text("F0:OLD"));
    EXPECT_FALSE(TXCRemoveDirectory(port, "F0:OLD"));
    EXPECT_EQ(Error(), 0x10000027u);
}

TEST_P(Files, OpenDeviceFiles) {
    // Mode 1 creates the file and allows writing. Mode 0, used further down, only reads and fails
    // when the file does not exist. A handle of 0 means failure.
    const win::DWORD h = TXCOpenFile(port, "F0:LOG.TXT", 1);
    ASSERT_NE(h, 0u) << std::hex << Error();
    ExpectSent("ROP", Join({{1}, Text("F0:LOG.TXT")}));
    win::DWORD done = 99;
    ASSERT_TRUE(TXCWriteFile(port, h, "hello world", 11, &done));
    EXPECT_EQ(done, 11u);
    // The handle as it travels, four bytes with the lowest first; each request on the open file
    // starts with it.
    const std::vector<uint8_t> handle = {static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                                         static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 24)};
    ExpectSent("RFW", Join({handle, {11, 0, 0, 0}, Ascii("hello world")}));
    // A write of no bytes is still sent, with length 0, and succeeds with a null buffer.
    ASSERT_TRUE(TXCWriteFile(port, h, nullptr, 0, &done));
    EXPECT_EQ(done, 0u);
    ExpectSent("RFW", Join({handle, {0, 0, 0, 0}}));

    // Origin 2 counts from the end, and -5 goes out as FB FF FF FF. The file has 11 bytes, so
    // reading goes on at offset 6, where "world" starts.
    ASSERT_TRUE(TXCSeekFile(port, h, -5, 2));
    ExpectSent("RFS", Join({handle, {0xFB, 0xFF, 0xFF, 0xFF, 2}}));
    char buffer[100] = {};
    ASSERT_TRUE(TXCReadFile(port, h, buffer, sizeof buffer, &done));
    ExpectSent("RFR", Join({handle, {100, 0, 0, 0}}));
    // The read asked for 100 bytes and only 5 were left; a short read is a success and done tells
    // how much arrived.
    EXPECT_EQ(done, 5u);
    EXPECT_STREQ(buffer, "world");
    // At the end of the file: nothing more, and no failure.
    done = 99;
    ASSERT_TRUE(TXCReadFile(port, h, buffer, sizeof buffer, &done));
    EXPECT_EQ(done, 0u);
    // One byte past the end is refused, so seeking does not extend the file.
    EXPECT_FALSE(TXCSeekFile(port, h, 1, 2));
    EXPECT_EQ(Error(), err::kBadParameter);

    ASSERT_TRUE(TXCCloseFile(port, h));
    ExpectSent("RFC", handle);
    // A closed handle is no longer valid.
    EXPECT_FALSE(TXCReadFile(port, h, buffer, sizeof buffer, &done));
    EXPECT_EQ(Error(), err::kBadParameter);
    EXPECT_EQ(Fetch("F0:LOG.TXT"), Ascii("hello world"));

    // A device that answers more than was asked for: nothing is copied.
    const win::DWORD r = TXCOpenFile(port, "F0:LOG.TXT", 0);
    ASSERT_NE(r, 0u);
    Fault more("RFR", Action::Replace);
    more.answerCode = "AFR";
    // Eight bytes in answer to a read that asked for four.
    more.answerData = Ascii("too long");
    sim->Inject(more);
    // The dashes make it visible that the caller's buffer was left untouched.
    char four[4] = {'-', '-', '-', '-'};
    EXPECT_FALSE(TXCReadFile(port, r, four, sizeof four, &done));
    EXPECT_EQ(Error(), err::kShortAnswer);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(std::string(four, 4), "----");
    EXPECT_FALSE(TXCWriteFile(port, r, "x", 1, &done));   // opened for reading
    EXPECT_EQ(TXCOpenFile(port, "F0:NONE.TXT", 0), 0u);
    EXPECT_EQ(Error(), 0x10000027u);
    Fault zero("ROP", Action::Replace);
    zero.answerCode = "AOP";
    // A handle of 0 in the answer cannot be passed on, since the caller would take it for a
    // failure without a reason. It is reported as an unexpected answer instead.
    zero.answerData = {0, 0, 0, 0};
    sim->Inject(zero);
    EXPECT_EQ(TXCOpenFile(port, "F0:LOG.TXT", 0), 0u);
    EXPECT_EQ(Error(), err::kUnexpectedAnswer);

    // Cleared first, so that an error left by an earlier call cannot be mistaken for the one a
    // null port must produce.
    win::SetLastError(0);
    EXPECT_EQ(TXCOpenFile(nullptr, "F0:LOG.TXT", 0), 0u);
    EXPECT_EQ(TXCGetLastError(nullptr), err::kBadContext);
}

TEST_P(Files, AccessInformation) {
    _tagTXCFILEACCINFO* entries = nullptr;
    win::DWORD count = 0;
    ASSERT_TRUE(TXCGetFileAccInfo(port, heap, &entries, &count));
    ExpectSent("RAI", {});
    ASSERT_EQ(count, 8u);
    EXPECT_EQ(entries[3].dwSize, 324u);
    EXPECT_STREQ(entries[3].szCode, "ADR");
    EXPECT_STREQ(entries[3].szName, "F0:ADDRESS1.BOX");
}

TEST_P(Files, WholeDeviceBackUpAndRestore) {
    // The image taken directly from the simulator is the reference; the backup must put the same
    // bytes into the file.
    const std::vector<uint8_t> before = OnDevice([](devsim::Device& d) { return d.Image(); });
    const std::string path = PcFile("device.img");
    ASSERT_TRUE(TXCBackUpAllData(port, path.c_str())) << std::hex << Error();
    ExpectSent("RBK", {});
    EXPECT_EQ(ReadPc(path), before);

    // The device changes, then comes back whole.
    ASSERT_TRUE(TXCDeleteFile(port, "F0:README.TXT"));
    ASSERT_TRUE(TXCPutFile(port, "F1:NEW.TXT", 0, "new", 3));
    ASSERT_TRUE(TXCDeleteAllRecordData(port, 7));
    ASSERT_TRUE(TXCSetSyncTime(port, "20240506080000"));
    // Guards the test itself: had the changes left the image as it was, a restore that did nothing
    // would pass as well.
    ASSERT_NE(OnDevice([](devsim::Device& d) { return d.Image(); }), before);
    Sent();
    ASSERT_TRUE(TXCRestoreAllData(port, path.c_str())) << std::hex << Error();
    ExpectSent("RRT", before);
    EXPECT_EQ(OnDevice([](devsim::Device& d) { return d.Image(); }), before);

    // A damaged image is refused and changes nothing.
    std::vector<uint8_t> damaged = before;
    // One flipped bit in the middle leaves the length unchanged, so only a check of the contents
    // can notice the damage.
    damaged[damaged.size() / 2] ^= 0x01;
    const std::string bad = PcFile("damaged.img");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the restore opens it.
    std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()),
                                                static_cast<std::streamsize>(damaged.size()));
    // Moves the device away from the saved state, so that a damaged image applied in whole or in
    // part would show against current.
    ASSERT_TRUE(TXCDeleteFile(port, "F0:EMPTY.TXT"));
    const std::vector<uint8_t> current = OnDevice([](devsim::Device& d) { return d.Image(); });
    EXPECT_FALSE(TXCRestoreAllData(port, bad.c_str()));
    EXPECT_EQ(Error(), 0x10000026u);
    EXPECT_EQ(OnDevice([](devsim::Device& d) { return d.Image(); }), current);
}

TEST_P(Files, ImageFileFailures) {
    Sent();
    // A restore from a file that is not there sends nothing.
    EXPECT_FALSE(TXCRestoreAllData(port, "C:\\NOWHERE\\device.img"));
    EXPECT_EQ(Error(), err::kPcFileOpen);
    ExpectNothingSent();
    EXPECT_FALSE(TXCBackUpAllData(port, "C:\\NOWHERE\\device.img"));
    EXPECT_EQ(Error(), err::kPcFileOpen);

    // A device with nothing to give: success, and no file.
    const std::string path = PcFile("empty.img");
    Fault empty("RBK", Action::Replace);
    empty.answerCode = "ABK";
    sim->Inject(empty);
    ASSERT_TRUE(TXCBackUpAllData(port, path.c_str()));
    EXPECT_EQ(win::GetFileAttributes(plat::WindowsPath(path).c_str()), win::INVALID_FILE_ATTRIBUTES);

    // A write that fails keeps the backup the file held before.
    ASSERT_TRUE(TXCBackUpAllData(port, path.c_str()));
    const std::vector<uint8_t> good = ReadPc(path);
    // ReadPc also returns an empty vector for a missing file. Without this check the comparison at
    // the end could hold with no backup at all.
    ASSERT_FALSE(good.empty());
    // Makes the next image differ from the saved one, so a backup that had been overwritten would
    // be noticed.
    ASSERT_TRUE(TXCPutFile(port, "F0:MORE.TXT", 0, "more", 4));
    plat::InjectFileFault(plat::FileOp::Write, win::ERROR_DISK_FULL);
    EXPECT_FALSE(TXCBackUpAllData(port, path.c_str()));
    // Cleared before the file is read back, so that the fault cannot touch later file operations.
    plat::ClearFileFaults();
    EXPECT_EQ(Error(), err::kPcFileWrite);
    EXPECT_EQ(ReadPc(path), good);

    // A read that fails sends nothing.
    Sent();
    // The path still holds a good image, so opening succeeds and it is the read that fails:
    // kPcFileRead and not kPcFileOpen.
    plat::InjectFileFault(plat::FileOp::Read, win::ERROR_READ_FAULT);
    EXPECT_FALSE(TXCRestoreAllData(port, path.c_str()));
    plat::ClearFileFaults();
    EXPECT_EQ(Error(), err::kPcFileRead);
    ExpectNothingSent();
}

TEST_P(Files, RefusalsAndBrokenAnswers) {
    _tagTXCFILEINFO* list = nullptr;
    _tagTXCFILEACCINFO* access = nullptr;
    win::BYTE* data = nullptr;
    win::DWORD count = 0, size = 0;
    char buffer[8];
    const std::string path = PcFile("refused.img");
    // The restore needs a file it can read, or it would stop with kPcFileOpen before any request
    // reached the injected fault. The content does not matter.
    std::ofstream(path, std::ios::binary) << "image";
    struct Op {
        const char* request;
        const char* answer;   // empty: "AEX"
        std::function<win::BOOL()> call;
        bool readsData;       // an empty answer or one byte of data fails
    };
    // Handle 1 is never opened here; the injected fault decides the answer. RFR and RBK bring data
    // back but are marked false, because an answer without data is valid for them: the end of a
    // file for one, a device with nothing to give for the other.
    const Op ops[] = {
        {"RFI", "AFI", [&] { return TXCGetFileList(port, "F0:*.*", heap, &list, &count); }, true},
        {"RIF", "AIF", [&] { return TXCGetFileListEx(port, "F0:*.*", heap, &list, &count); }, true},
        {"RAT", "", [&] { return TXCSetFileAttribute(port, "F0:README.TXT", "20240101000000", 0); }, false},
        {"RGE", "AGE", [&] { return TXCGetFile(port, "F0:README.TXT", heap, &data, &size); }, true},
        {"RPT", "", [&] { return TXCPutFile(port, "F0:X", 0, "x", 1); }, false},
        {"RNM", "", [&] { return TXCRenameFile(port, "F0:README.TXT", "F0:Y"); }, false},
        {"RCP", "", [&] { return TXCCopyFile(port, "F0:README.TXT", "F0:Y"); }, false},
        {"RRM", "", [&] { return TXCDeleteFile(port, "F0:README.TXT"); }, false},
        {"RMD", "", [&] { return TXCMakeDirectory(port, "F0:D"); }, false},
        {"RRD", "", [&] { return TXCRemoveDirectory(port, "F0:D"); }, false},
        {"ROP", "AOP", [&] { return static_cast<win::BOOL>(TXCOpenFile(port, "F0:README.TXT", 0)); }, true},
        {"RFC", "", [&] { return TXCCloseFile(port, 1); }, false},
        {"RFR", "AFR", [&] { return TXCReadFile(port, 1, buffer, sizeof buffer, &size); }, false},
        {"RFW", "", [&] { return TXCWriteFile(port, 1, "x", 1, &size); }, false},
        {"RFS", "", [&] { return TXCSeekFile(port, 1, 0, 0); }, false},
        {"RAI", "AAI", [&] { return TXCGetFileAccInfo(port, heap, &access, &count); }, true},
        {"RBK", "ABK", [&] { return TXCBackUpAllData(port, path.c_str()); }, false},
        {"RRT", "", [&] { return TXCRestoreAllData(port, path.c_str()); }, false},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.request);
        // Refusal number 224 must arrive as 0x10000009, the error a full drive gives above.
        const auto cases = AnswerFaults(op.request, op.answer, {{224, 0x10000009}}, op.readsData ? err::kShortAnswer : 0);
        for (const auto& [fault, error] : cases) {
            sim->Inject(fault);
            if (std::strcmp(op.request, "RIF") == 0 && fault.action == Action::NotSupported) {
                // With only RIF unknown, the call would fall back to RFI and succeed, and the
                // expected error would not appear.
                sim->Inject(Fault("RFI", Action::NotSupported));   // and no plain list either
            }
            EXPECT_FALSE(op.call());
            EXPECT_EQ(Error(), error) << std::hex << Error();
        }
        sim->ClearFaults();
    }
    // A file whose stated size the answer does not carry is refused before
    // anything is allocated for it.
    Fault lying("RGE", Action::Replace);
    lying.answerCode = "AGE";
    // The first four bytes state a size of 0xFFFFFFF0, nearly 4 GiB, but a single byte of data
    // follows.
    lying.answerData = {0xF0, 0xFF, 0xFF, 0xFF, 'x'};
    sim->Inject(lying);
    EXPECT_FALSE(TXCGetFile(port, "F0:README.TXT", heap, &data, &size));
    EXPECT_EQ(Error(), err::kShortAnswer);
    // The stated size reaches the caller even though the call fails, so size means nothing without
    // a success.
    EXPECT_EQ(size, 0xFFFFFFF0u);
}

QS_TRANSPORTS(Files);
