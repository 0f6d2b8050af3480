/*
 * Drives the CMapi client against a Simple MAPI test store whose mails, failures and buffer counts
 * are set and read through simplemapi. Before each test the fixture resets the store and marks
 * MAPI as installed in the registry; afterwards it logs off, unloads and expects no live buffer.
 * Each client loads the library and logs on before it walks, searches, saves or deletes mail. The
 * plain flavour comes first, then a derived fixture runs an Eudora client over the same store.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mailclient/mapi.h"
#include "plat/paths.h"
#include "simplemapi_store.h"
#include "win/files.h"
#include "win/module.h"
#include "win/registry.h"

namespace {

// The length counts the terminating zero, so "1" is written as two bytes. With "0" here LoadMapi
// fails with MAPI_NOT_INSTALLED.
void SetMapiInstalled(const char* value) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKey(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows Messaging Subsystem", &key), 0);
    win::RegSetValueEx(key, "MAPI", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value),
                       static_cast<win::DWORD>(std::strlen(value) + 1));
    win::RegCloseKey(key);
}

bool Exists(const std::string& path) { return win::GetFileAttributes(path.c_str()) != win::INVALID_FILE_ATTRIBUTES; }

// GetTempFileName called with 0 picks an unused name and creates the file. The unnamed stream
// closes at the end of its statement, so the content is written before the path is returned.
std::string TempFileWith(const std::string& content) {
    char folder[win::MAX_PATH] = {}, path[win::MAX_PATH] = {};
    win::GetTempPath(sizeof folder, folder);
    win::GetTempFileName(folder, "tst", 0, path);
    std::ofstream(plat::HostPath(path), std::ios::binary) << content;
    return path;
}

// Leaves the id empty, so the store numbers the mails in the order they are added; the tests count
// on "1", "2" and so on.
simplemapi::Mail MailNamed(const std::string& subject) {
    simplemapi::Mail m;
    m.subject = subject;
    m.body = "body of " + subject;
    m.dateReceived = "2026/12/01 09:30";
    m.flags = MAPI_UNREAD;
    m.originator = {0, "Sender", "SMTP:sender@example.com"};
    return m;
}

class MapiTest : public ::testing::Test {
protected:
    void SetUp() override {
        simplemapi::Reset();
        SetMapiInstalled("1");
    }
    // Closes only the fixture's own mapi. A test with another client must log it off and free it
    // itself, or its current message could still be counted below.
    void TearDown() override {
        mapi.LogOff();
        mapi.FreeMapi();
        EXPECT_EQ(simplemapi::LiveBuffers(), 0);
    }
    void Open() {
        ASSERT_EQ(mapi.LoadMapi(), 1);
        ASSERT_EQ(mapi.LogOn(), 1);
    }
    // The text is copied before it is released. Fields 1, 5, 6, 8 and 11 are not passed to
    // FreeText; the other texts are the caller's to give back.
    std::string Field(int number) {
        void* v = nullptr;
        EXPECT_EQ(mapi.GetMessageField(number, &v), 1);
        std::string s = v ? static_cast<const char*>(v) : "<null>";
        if (v && number != 1 && number != 5 && number != 6 && number != 8 && number != 11) CMapi::FreeText(v);
        return s;
    }
    CMapi mapi;
};

TEST_F(MapiTest, LoadingAndLogon) {
    SetMapiInstalled("0");
    EXPECT_EQ(mapi.LoadMapi(), 0);
    EXPECT_EQ(mapi.LastResult(), CMapi::MAPI_NOT_INSTALLED);
    SetMapiInstalled("1");

    CMapi missing("NoSuchMapi.DLL");
    EXPECT_EQ(missing.LoadMapi(), 0);
    EXPECT_EQ(missing.LastResult(), CMapi::MAPI_NOT_LOADABLE);

    CMapi other("qsUtil.DLL");  // loads, but has no Simple MAPI entry points
    EXPECT_EQ(other.LoadMapi(), 0);
    other.FreeMapi();

    // The injected failure covers one call, so the second LogOn succeeds with nothing else
    // changed.
    simplemapi::InjectResult("MAPILogon", MAPI_E_LOGIN_FAILURE, 1);
    ASSERT_EQ(mapi.LoadMapi(), 1);
    EXPECT_EQ(mapi.LogOn(), 0);
    EXPECT_EQ(mapi.LastResult(), MAPI_E_LOGIN_FAILURE);
    EXPECT_EQ(mapi.LogOn(), 1);
    EXPECT_EQ(mapi.LogOn(), 0);  // a session is open already
    EXPECT_EQ(simplemapi::OpenSessions(), 1);
    mapi.LogOff();
    EXPECT_EQ(simplemapi::OpenSessions(), 0);
    EXPECT_EQ(mapi.LogOn(), 1);
}

TEST_F(MapiTest, WalkReadsWithoutMarkingRead) {
    Open();
    EXPECT_EQ(mapi.MoveFirst(), 0);  // empty store

    simplemapi::Mail withFile = MailNamed("one");
    withFile.attachments = {{"a.txt", "attached"}};
    simplemapi::AddMail(withFile);
    simplemapi::AddMail(MailNamed("two"));

    ASSERT_EQ(mapi.MoveFirst(), 1);
    EXPECT_STREQ(mapi.MessageId(), "1");
    MapiMessage* m = nullptr;
    ASSERT_EQ(mapi.GetCurrentMessage(&m), 1);
    ASSERT_EQ(m->nFileCount, 1u);
    std::string attachment = m->lpFiles[0].lpszPathName;
    EXPECT_TRUE(Exists(attachment));

    ASSERT_EQ(mapi.MoveNext(), 1);
    EXPECT_STREQ(mapi.MessageId(), "2");
    EXPECT_FALSE(Exists(attachment));  // the previous message's files go with it
    // One buffer, for the current message; 2 would mean the first message was not released.
    EXPECT_EQ(simplemapi::LiveBuffers(), 1);
    EXPECT_EQ(mapi.MoveNext(), 0);
    EXPECT_EQ(mapi.MoveNext(), 0);
    for (const auto& mail : simplemapi::Mails()) EXPECT_EQ(mail.flags, MAPI_UNREAD);

    // A failed search gives -1 and a null message gives -2; after that nothing is current, so
    // GetCurrentMessage returns 0.
    simplemapi::InjectResult("MAPIFindNext", MAPI_E_FAILURE, 1);
    EXPECT_EQ(mapi.MoveFirst(), -1);
    simplemapi::InjectNullMessage(1);
    EXPECT_EQ(mapi.MoveFirst(), -2);
    EXPECT_EQ(mapi.GetCurrentMessage(&m), 0);
}

TEST_F(MapiTest, GoToEmailContinuesAndRetriesFromTheStart) {
    Open();
    for (const char* s : {"a", "b", "c", "d"}) simplemapi::AddMail(MailNamed(s));
    // Each search asks for the first mail, then goes on from where the last
    // one stopped; only a search that runs off the end starts again.
    struct Visit {
        const char* id;
        int result;
        int finds;
    };
    // "3" takes five calls: mail 1, nothing after mail 4 where the search for "4" stopped, then 1,
    // 2 and 3 from the start. Finding "1" with the first call did not move that position. "99"
    // takes eight: mail 1, mail 4, the end, then 1 to 4 and the end again.
    const Visit visits[] = {{"2", 1, 2}, {"4", 1, 3}, {"1", 1, 1}, {"3", 1, 5}, {"99", -1, 8}, {"2", 1, 4}};
    for (const auto& [id, result, finds] : visits) {
        const int before = simplemapi::Calls("MAPIFindNext");
        EXPECT_EQ(mapi.GoToEmail(id), result) << id;
        EXPECT_EQ(simplemapi::Calls("MAPIFindNext") - before, finds) << id;
        if (result == 1) {
            EXPECT_STREQ(mapi.MessageId(), id);
        }
    }
    EXPECT_EQ(Field(5), "b");

    ASSERT_EQ(mapi.DeleteMail("3"), 1);
    EXPECT_EQ(simplemapi::Mails().size(), 3u);
    EXPECT_EQ(mapi.DeleteMail("3"), -1);

    simplemapi::Reset();
    EXPECT_EQ(mapi.GoToEmail("1"), -1);
}

TEST_F(MapiTest, DeletionsByIdInARow) {
    Open();
    for (const char* s : {"a", "b", "c", "d", "e"}) simplemapi::AddMail(MailNamed(s));
    for (const char* id : {"2", "4", "5"}) EXPECT_EQ(mapi.DeleteMail(id), 1) << id;
    std::vector<std::string> left;
    for (const auto& m : simplemapi::Mails()) left.push_back(m.subject);
    EXPECT_EQ(left, (std::vector<std::string>{"a", "c"}));

    // A mail deleted by another client under the search position: the next
    // search starts again from the first mail.
    simplemapi::AddMail(MailNamed("f"));
    ASSERT_EQ(mapi.GoToEmail("3"), 1);
    // A second client with its own session removes the mail the first one stopped at. Ids are not
    // used again: "f" was the sixth mail added, so it is "6" although only two others were left.
    CMapi other;
    ASSERT_EQ(other.LoadMapi(), 1);
    ASSERT_EQ(other.LogOn(), 1);
    ASSERT_EQ(other.DeleteMail("3"), 1);
    other.LogOff();
    other.FreeMapi();
    EXPECT_EQ(mapi.GoToEmail("6"), 1);
    EXPECT_EQ(Field(5), "f");
}

TEST_F(MapiTest, SavingTheMessageSimpleMapiHandedOut) {
    Open();
    simplemapi::AddMail(MailNamed("kept"));
    ASSERT_EQ(mapi.MoveFirst(), 1);
    MapiMessage* m = nullptr;
    ASSERT_EQ(mapi.GetCurrentMessage(&m), 1);
    // 0x20001 saves the mail as read, with flags 0. It was added unread, so the 0 found in the
    // store shows that the new state was written.
    m->flFlags = 0x20001;
    ASSERT_EQ(mapi.UpdateMail(m), 1);
    EXPECT_EQ(simplemapi::Mails().at(0).flags, 0u);
    // Still Simple MAPI's: its owner frees it, not the caller.
    EXPECT_EQ(mapi.FreeMapiBuffer(m), 0);
    EXPECT_EQ(simplemapi::LiveBuffers(), 1);
    // Moving to the mail again releases the old buffer and takes a new one, so the count stays at
    // 1.
    ASSERT_EQ(mapi.MoveFirst(), 1);
    EXPECT_EQ(simplemapi::LiveBuffers(), 1);
}

TEST_F(MapiTest, OneLibraryReferenceAndBoundedIds) {
    // Loading twice must leave nothing behind that FreeMapi does not give back. With the test's
    // own reference taken below, one FreeLibrary succeeds after FreeMapi and the next must fail.
    ASSERT_EQ(mapi.LoadMapi(), 1);
    ASSERT_EQ(mapi.LoadMapi(), 1);
    win::HMODULE library = win::GetModuleHandle("MAPI32.DLL");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(win::LoadLibrary("MAPI32.DLL"), library);
    mapi.FreeMapi();
    EXPECT_TRUE(win::FreeLibrary(library));  // the test's own reference
    EXPECT_FALSE(win::FreeLibrary(library));  // and none is left over

    // The longest id that fits is read whole; a longer one fills the buffer
    // to its last byte and is refused.
    Open();
    // The terminating zero takes one byte of the id buffer, so an id one shorter than its size is
    // the longest that fits.
    simplemapi::SetIdWidth(MAPI_MESSAGE_ID_SIZE - 1);
    simplemapi::AddMail(MailNamed("long"));
    ASSERT_EQ(mapi.MoveFirst(), 1);
    EXPECT_EQ(std::strlen(mapi.MessageId()), MAPI_MESSAGE_ID_SIZE - 1);
    simplemapi::Reset();
    mapi.LogOff();
    ASSERT_EQ(mapi.LogOn(), 1);
    simplemapi::SetIdWidth(MAPI_MESSAGE_ID_SIZE);
    simplemapi::AddMail(MailNamed("too long"));
    EXPECT_EQ(mapi.MoveFirst(), -1);
    // strnlen stops at the buffer's size, so a missing terminator fails the check instead of
    // causing a read past the end.
    EXPECT_LT(strnlen(mapi.MessageId(), MAPI_MESSAGE_ID_SIZE), MAPI_MESSAGE_ID_SIZE);
}

TEST_F(MapiTest, MessageFields) {
    Open();
    simplemapi::Mail mail = MailNamed("subject");
    mail.body = "\xB0\xA1";  // EUC, read as Shift-JIS
    mail.flags = 0;
    // Class 1 recipients are joined in order with ";" in field 2 and class 2 goes to field 3, with
    // any "SMTP:" dropped.
    mail.recipients = {{1, "A", "SMTP:a@x"}, {2, "C", "c@x"}, {1, "B", "b@x"}};
    simplemapi::AddMail(mail);
    ASSERT_EQ(mapi.MoveFirst(), 1);

    // Field 7 is the body after conversion, B0 A1 becoming 88 9F, and field 9 is its length.
    // Numbers outside the fields, such as 0 and 12, give null.
    const std::pair<int, std::string> fields[] = {
        {1, "sender@example.com"}, {2, "a@x;b@x"}, {3, "c@x"}, {4, "<null>"},       {5, "subject"},
        {6, "2026/12/01 09:30"},   {7, "\x88\x9F"}, {9, "2"},  {10, "0"}, {11, "1"}, {0, "<null>"},
        {12, "<null>"},
    };
    for (const auto& [number, value] : fields) EXPECT_EQ(Field(number), value) << number;

    void* v = nullptr;
    // The field number may also be given as text. Field 8 is the message itself, so it is compared
    // as a pointer and not read through Field.
    mapi.GetMessageField("8", &v);
    MapiMessage* current = nullptr;
    mapi.GetCurrentMessage(&current);
    EXPECT_EQ(v, current);
    // Simple MAPI's own message is never released by the client's caller.
    EXPECT_EQ(mapi.FreeMapiBuffer(current), 0);
}

// The status goes into flFlags before UpdateMail; flags is what flFlags must hold afterwards and,
// for a saved mail, what the store keeps.
struct UpdateCase {
    win::ULONG status;
    bool saved;
    bool sent;
    win::ULONG flags;
};

TEST_F(MapiTest, UpdateMailSavesOrSends) {
    Open();
    // 0x00001 saves as unread, 0x20001 saves as read, 0x00002 sends, and 0x00004 does neither and
    // comes back marked MAPI_SENT.
    const UpdateCase cases[] = {
        {0x00001, true, false, MAPI_UNREAD},
        {0x20001, true, false, 0},
        {0x00002, false, true, 0},
        {0x00004, false, false, MAPI_SENT},
    };
    for (const auto& c : cases) {
        simplemapi::Reset();
        mapi.LogOff();
        ASSERT_EQ(mapi.LogOn(), 1);
        MapiMessage* m = nullptr;
        ASSERT_EQ(mapi.AllocMapiBuffer(&m), 1);
        m->lpszSubject = CMapi::AllocText("new");
        m->flFlags = c.status;
        m->nFileCount = 1;
        m->lpFiles = static_cast<MapiFileDesc*>(CMapi::AllocArray(1, sizeof(MapiFileDesc)));
        std::string file = TempFileWith("data");
        m->lpFiles[0].lpszPathName = CMapi::AllocText(file.c_str());
        m->lpFiles[0].lpszFileName = CMapi::AllocText("data.bin");

        // With the id emptied first, the checks can tell the cases apart: a save fills in the new
        // mail's id, a send leaves it empty.
        mapi.ClearMessageId();
        ASSERT_EQ(mapi.UpdateMail(m), 1) << c.status;
        EXPECT_EQ(m->flFlags, c.flags) << c.status;
        // The attached file goes in all four cases, even when nothing is saved or sent. A saved
        // mail still has "data" below because the store took the content before that.
        EXPECT_FALSE(Exists(file)) << c.status;
        auto mails = simplemapi::Mails();
        auto outbox = simplemapi::Outbox();
        ASSERT_EQ(mails.size(), c.saved ? 1u : 0u) << c.status;
        ASSERT_EQ(outbox.size(), c.sent ? 1u : 0u) << c.status;
        if (c.saved) {
            EXPECT_STREQ(mapi.MessageId(), mails[0].id.c_str());
            EXPECT_EQ(mails[0].flags, c.flags);
            ASSERT_EQ(mails[0].attachments.size(), 1u);
            EXPECT_EQ(mails[0].attachments[0].content, "data");
        }
        if (c.sent) {
            EXPECT_STREQ(mapi.MessageId(), "");
            EXPECT_EQ(outbox[0].subject, "new");
        }

        MapiMessage* current = nullptr;
        // UpdateMail makes the message current but leaves it the caller's, so the release below
        // succeeds and must also clear the client's pointer to it.
        ASSERT_EQ(mapi.GetCurrentMessage(&current), 1);
        EXPECT_EQ(current, m);
        EXPECT_EQ(mapi.FreeMapiBuffer(m), 1);
        EXPECT_EQ(mapi.GetCurrentMessage(&current), 0);  // released by its owner, forgotten here
    }

    MapiMessage* m = nullptr;
    ASSERT_EQ(mapi.AllocMapiBuffer(&m), 1);
    m->flFlags = 1;
    // After a failed save the message is still the caller's to release, hence the 1; a null
    // pointer is refused with 0.
    simplemapi::InjectResult("MAPISaveMail", MAPI_E_FAILURE, 1);
    EXPECT_EQ(mapi.UpdateMail(m), -1);
    EXPECT_EQ(mapi.LastResult(), MAPI_E_FAILURE);
    EXPECT_EQ(mapi.FreeMapiBuffer(m), 1);
    EXPECT_EQ(mapi.FreeMapiBuffer(nullptr), 0);
}

}  // namespace

namespace {

// The Eudora flavour of the same client, over the same store.
class EudoraMapiTest : public MapiTest {
protected:
    // The base SetUp has to run first: it resets the store and would drop the mail added here.
    void SetUp() override {
        MapiTest::SetUp();
        simplemapi::Mail m = MailNamed("eudora");
        m.originator = {0, "Ann Smith <ann@example.com>", "ann@example.com"};
        m.recipients = {{1, "", "SMTP:one@example.com"}, {1, "", "two@example.com"}, {2, "", "cc@example.com"}};
        m.body = "line\nnext";
        id = simplemapi::AddMail(m);
    }
    CMapi eudora{"MAPI32.DLL", MapiFlavour::Eudora};
    std::string id;
};

TEST_F(EudoraMapiTest, RetriesWhileTheLibraryIsBusy) {
    ASSERT_EQ(eudora.LoadMapi(), 1);
    ASSERT_EQ(eudora.LogOn(), 1);
    // Nine failures are followed by a tenth try that succeeds; ten use up the tries and give -1.
    // In the plain flavour a single failure is enough for MoveFirst to give -1.
    simplemapi::InjectResult("MAPIFindNext", MAPI_E_FAILURE, 9);
    EXPECT_EQ(eudora.MoveFirst(), 1);
    simplemapi::InjectResult("MAPIReadMail", MAPI_E_FAILURE, 9);
    EXPECT_EQ(eudora.ReadEnvelope(), 1);
    simplemapi::InjectResult("MAPIReadMail", MAPI_E_FAILURE, 10);
    EXPECT_EQ(eudora.ReadEnvelope(), -1);
    EXPECT_EQ(eudora.LastResult(), MAPI_E_FAILURE);
    simplemapi::InjectResult("MAPIFindNext", MAPI_E_FAILURE, 10);
    EXPECT_EQ(eudora.MoveFirst(), -1);
    eudora.LogOff();
    eudora.FreeMapi();
}

TEST_F(EudoraMapiTest, FieldsAndUpdatesOfTheEudoraFlavour) {
    ASSERT_EQ(eudora.LoadMapi(), 1);
    ASSERT_EQ(eudora.LogOn(), 1);
    ASSERT_EQ(eudora.MoveFirst(), 1);
    auto field = [&](int n) {
        void* v = nullptr;
        eudora.GetMessageField(n, &v);
        std::string text = v ? static_cast<const char*>(v) : "<null>";
        if (n == 2 || n == 3 || n == 4 || n == 7 || n == 9 || n == 10) CMapi::FreeText(v);
        return text;
    };
    EXPECT_EQ(field(1), "ann@example.com");
    // This flavour joins addresses with "; " where the plain one uses ";".
    EXPECT_EQ(field(2), "one@example.com; two@example.com");
    EXPECT_EQ(field(7), "line\nnext");  // as the program gives it
    // The length of the body: 4 + 1 + 4, with the line break counted as one character.
    EXPECT_EQ(field(9), "9");

    // A received mail goes to no Simple MAPI call and becomes current with
    // its files kept; an outgoing one is sent and its files go.
    MapiMessage* received = nullptr;
    ASSERT_EQ(eudora.AllocMapiBuffer(&received), 1);
    received->flFlags = 0x20001;
    const std::string kept = TempFileWith("keep");
    received->lpFiles = static_cast<MapiFileDesc*>(CMapi::AllocArray(1, sizeof(MapiFileDesc)));
    received->nFileCount = 1;
    received->lpFiles[0].lpszPathName = CMapi::AllocText(kept.c_str());
    const size_t before = simplemapi::Mails().size();
    EXPECT_EQ(eudora.UpdateMail(received), 1);
    EXPECT_EQ(simplemapi::Mails().size(), before);
    EXPECT_EQ(eudora.GetMessageFlags(), 0);
    EXPECT_TRUE(Exists(kept));
    // Passing false releases the message but keeps its attached file, so the test deletes that
    // file itself.
    EXPECT_EQ(eudora.FreeMapiBuffer(received, false), 1);
    EXPECT_TRUE(Exists(kept));
    win::DeleteFile(kept.c_str());

    MapiMessage* outgoing = nullptr;
    ASSERT_EQ(eudora.AllocMapiBuffer(&outgoing), 1);
    outgoing->flFlags = 2;
    const std::string gone = TempFileWith("send");
    outgoing->lpFiles = static_cast<MapiFileDesc*>(CMapi::AllocArray(1, sizeof(MapiFileDesc)));
    outgoing->nFileCount = 1;
    outgoing->lpFiles[0].lpszPathName = CMapi::AllocText(gone.c_str());
    EXPECT_EQ(eudora.UpdateMail(outgoing), 1);
    EXPECT_EQ(simplemapi::Outbox().size(), 1u);
    EXPECT_FALSE(Exists(gone));
    EXPECT_EQ(eudora.FreeMapiBuffer(outgoing), 1);
    eudora.LogOff();
    eudora.FreeMapi();
}

}  // namespace
