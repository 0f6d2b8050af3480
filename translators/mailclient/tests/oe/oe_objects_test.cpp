// Translator objects of qstOE as the engine drives them, one call at a
// time: the account's values across runs, attachments from the device,
// entry ids in text, the record id file, the store index at Close, and the
// address book's chosen file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "contact.h"
#include "library.h"
#include "mail.h"
#include "mfc/archive.h"
#include "plat/clock.h"
#include "plat/ui.h"
#include "qsutil/attachment.h"
#include "qsutil/fields.h"
#include "qsutil/settings.h"
#include "simplemapi_store.h"
#include "support/oe_env.h"
#include "support/wab_book.h"
#include "win/module.h"

using namespace eudora_test;
using namespace oe_test;

namespace {

class OEObjects : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestClock(clock_);
        InstallOutlookExpress();
        simplemapi::Reset();
        WriteFile(kIndex, simplemapi::IndexBytes({}));
        std::filesystem::remove(HostFile(kBook));
        { WabBook book(kBook); book.Add({{0x3A06001E, "Ann"}}); }
        data_ = qs::test::MakeTempDir("oedata");
        temp_ = qs::test::MakeTempDir("oetemp");
        SetQuenTempPath(temp_.c_str());
        app_ = qs::test::BinDir();
        tagRENVSETTINGS env{app_.data(), data_.data(), temp_.data()};
        util_.SetEnvironment(&env);
        ASSERT_TRUE(util_.LoadLanguage("EN"));
        ASSERT_EQ(util_.m_Wab.LoadWab(), 1);
        CString file;
        ASSERT_TRUE(util_.m_Wab.GetDefaultWabFile(file));
    }
    void TearDown() override {
        util_.m_Mapi.LogOff();
        util_.m_Mapi.FreeMapi();
        util_.RestoreLoginInfo(true);
        ClearQuenTempPath();
        plat::SetClock(nullptr);
    }
    template <class T>
    RRETURNCODE Info(T& object, int change, CString& selection) {
        CString sub, display;
        return object.GetAppInfo(change, 20, {}, {}, selection, sub, display, &util_);
    }
    template <class T>
    RRETURNCODE OpenAll(T& object) {
        return object.Open(ROPEN_ALL_RECORDS, {}, {}, 0, nullptr, -1, nullptr, nullptr, nullptr, &util_);
    }
    // Writes one received mail from the device through the translator.
    RRETURNCODE WriteMail(CROETransMail& mail, const char* from, const char* subject, const char* attachments = nullptr) {
        EXPECT_EQ(mail.AddNewRecord(nullptr), RRET_SUCCESS);
        tagRFIELD v{};
        v.lVal = 0x20001;
        EXPECT_EQ(mail.SetField("10", RFT_INTEGER, &v), RRET_SUCCESS);
        v.pszVal = const_cast<char*>(from);
        EXPECT_EQ(mail.SetField("1", RFT_STRING, &v), RRET_SUCCESS);
        v.pszVal = const_cast<char*>(subject);
        EXPECT_EQ(mail.SetField("5", RFT_STRING, &v), RRET_SUCCESS);
        if (attachments) {
            v.pszVal = const_cast<char*>(attachments);
            if (RRETURNCODE rc = mail.SetField("8", RFT_STRING, &v)) return rc;
        }
        CString id, stamp;
        return mail.UpdateRecord(id, stamp);
    }
    std::string Address() { return UserText(kAccountKey, "SMTP Email Address"); }
    std::string Name() { return UserText(kAccountKey, "SMTP Display Name"); }
    std::vector<std::string> Errors() {
        std::vector<std::string> texts;
        CString text;
        while (util_.PopError(text) == 0) texts.emplace_back(text.GetString());
        return texts;
    }

    std::shared_ptr<plat::FakeClock> clock_ = std::make_shared<plat::FakeClock>();
    std::string data_, temp_, app_;
    COETransUtil util_;
};

TEST_F(OEObjects, TheAccountGetsItsOwnValuesBackAfterEveryRun) {
    CROETransMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    EXPECT_EQ(Name(), "");  // blanked while mails are stored
    struct stat st{};
    ASSERT_EQ(::stat(HostFile(util_.LoginFile().GetString()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Two runs on one object: each device sender is written into the
    // account, and each Close puts the account's own values back.
    for (const char* sender : {"dev@d.org", "other@d.org"}) {
        ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
        ASSERT_EQ(WriteMail(mail, sender, "hello"), RRET_SUCCESS);
        EXPECT_EQ(Address(), sender);
        ASSERT_EQ(mail.Close(0), RRET_SUCCESS);
        EXPECT_EQ(Address(), "me@x.org");
        EXPECT_EQ(Name(), "Me");
    }
    // A run that ends without Close: the library's end restores it.
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    ASSERT_EQ(WriteMail(mail, "third@d.org", "hello"), RRET_SUCCESS);
    EXPECT_EQ(Address(), "third@d.org");
    util_.RestoreLoginInfo(true);
    EXPECT_EQ(Address(), "me@x.org");
    EXPECT_EQ(Name(), "Me");

    // A sender that is no plain address never reaches the account; the
    // mail is stored all the same.
    for (std::string bad : {std::string("evil@d.org\r\nX-Other: 1"), std::string(300, 'a')}) {
        ASSERT_EQ(WriteMail(mail, bad.c_str(), "odd sender"), RRET_SUCCESS);
        EXPECT_EQ(Address(), "me@x.org");
    }
    ASSERT_EQ(mail.Close(0), RRET_SUCCESS);
    EXPECT_EQ(simplemapi::Mails().size(), 5u);
}

// The saved login file names the key its values go back under: only a key
// of one account of the account manager is written, whatever the file
// says; the file stays for the user to mend.
TEST_F(OEObjects, TheLoginFileWritesOnlyUnderAnAccountsKey) {
    struct Case {
        const char* key;
        bool restored;
    } cases[] = {
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
        {"SOFTWARE\\Microsoft\\Internet Account Manager", false},
        {"SOFTWARE\\Microsoft\\Internet Account Manager\\Accounts", false},
        {"SOFTWARE\\Microsoft\\Internet Account Manager\\Accounts\\00000001\\Deeper", false},
        {"SOFTWARE\\Microsoft\\Internet Account Manager\\Accounts\\..", false},
        {"SOFTWARE\\Microsoft\\Internet Account ManagerX\\Accounts\\00000001", false},
        {"software\\microsoft\\internet account manager\\accounts\\00000001", true},
    };
    for (const Case& c : cases) {
        CArchive ar;
        ar << CString(c.key) << CString("evil@x.org") << CString("Evil");
        const std::vector<win::BYTE>& bytes = ar.GetData();
        WriteFile(util_.LoginFile().GetString(), std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(util_.RestoreLoginInfo(true), c.restored ? 1 : 0) << c.key;
        EXPECT_EQ(UserText(c.key, "SMTP Email Address") == "evil@x.org", c.restored) << c.key;
        EXPECT_EQ(std::filesystem::exists(HostFile(util_.LoginFile().GetString())), !c.restored) << c.key;
        if (c.restored) continue;
        EXPECT_FALSE(util_.SetAccountAddress("dev@d.org")) << c.key;
        EXPECT_NE(UserText(c.key, "SMTP Email Address"), "dev@d.org") << c.key;
        std::filesystem::remove(HostFile(util_.LoginFile().GetString()));
    }
}

TEST_F(OEObjects, DeviceAttachmentsStayInTheTranslatorsOwnFolder) {
    CROETransMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    const std::string inside = temp_ + "\\data.bin";
    const std::string outside = data_ + "\\keep.bin";
    WriteFile(inside, "inside");
    WriteFile(outside, "outside");
    auto list = [](std::vector<std::pair<std::string, std::string>> entries) {
        CRAttachmentInfoArray infos;
        for (const auto& [name, path] : entries) {
            CRAttachmentInfo info;
            info.m_nNumber = 1;
            info.m_bDelete = 1;
            info.m_strFirstName = name.c_str();
            info.m_strSecondName = name.c_str();
            info.m_strPath = path.c_str();
            infos.Add(info);
        }
        CString text;
        AttachmentInfoToStr(infos, text);
        return std::string(text.GetString());
    };
    // Plain names are copied into the translator's folder; the data file
    // goes only from the temporary folder.
    ASSERT_EQ(WriteMail(mail, "dev@d.org", "files", list({{"a.txt", inside}, {"b.txt", outside}}).c_str()),
              RRET_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(HostFile(inside)));
    EXPECT_TRUE(std::filesystem::exists(HostFile(outside)));
    auto stored = simplemapi::Mails();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].attachments.size(), 2u);
    EXPECT_EQ(stored[0].attachments[0].content, "inside");
    // The device's names never meet the suite's own files: an attachment
    // named as the engine's working copy of a table leaves that copy as it
    // is, two of one name are both kept, and nothing stays behind.
    WriteFile(temp_ + "\\FileSys.dat", "the engine's table");
    WriteFile(temp_ + "\\one", "first");
    WriteFile(temp_ + "\\two", "second");
    ASSERT_EQ(WriteMail(mail, "dev@d.org", "names",
                        list({{"FileSys.dat", temp_ + "\\one"}, {"FileSys.dat", temp_ + "\\two"}}).c_str()),
              RRET_SUCCESS);
    EXPECT_EQ(ReadFile(temp_ + "\\FileSys.dat"), "the engine's table");
    stored = simplemapi::Mails();
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_EQ(stored[1].attachments.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(stored[1].attachments[i].fileName, "FileSys.dat") << i;
    EXPECT_EQ(stored[1].attachments[0].content, "first");
    EXPECT_EQ(stored[1].attachments[1].content, "second");
    EXPECT_TRUE(std::filesystem::is_empty(HostFile(temp_ + "\\qstOE")));

    // A name with a folder in it is refused, and the failure is told.
    Errors();
    EXPECT_EQ(WriteMail(mail, "dev@d.org", "escape", list({{"..\\..\\evil.txt", outside}}).c_str()), RRET_FAILURE);
    EXPECT_EQ(Errors(), std::vector<std::string>{"An attachment file could not be opened or copied."});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(HostFile(temp_)).parent_path().parent_path() /
                                         "evil.txt"));
    EXPECT_TRUE(std::filesystem::exists(HostFile(outside)));
    ASSERT_EQ(mail.Close(0), RRET_SUCCESS);
}

// The copies made for the engine go at Close; nothing else of the
// temporary folder does, whatever its name.
TEST_F(OEObjects, OnlyTheTranslatorsOwnCopiesAreDeleted) {
    simplemapi::Mail pc;
    pc.subject = "with a file";
    pc.dateReceived = "2026/12/15 08:00";
    pc.attachments = {{"report.txt", "the report"}};
    simplemapi::AddMail(pc);
    const std::string foreign = temp_ + "\\Svn1234.tmp";
    WriteFile(foreign, "someone else's");

    CROETransMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    plat::ui::script::OnDialog(141, [](plat::ui::Dialog& d) {
        d.Click(1071);  // with attachments
        d.Click(1);
    });
    ASSERT_EQ(Info(mail, 1, selection), RRET_SUCCESS);
    ASSERT_EQ(mail.Settings().m_bAttach, 1u);
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    ASSERT_EQ(mail.MoveFirst(), RRET_SUCCESS);
    RFIELDTYPE type = RFT_STRING;
    tagRFIELD value{};
    ASSERT_EQ(mail.GetField("8", type, value), RRET_SUCCESS);
    CRAttachmentInfoArray list;
    ASSERT_EQ(StrToAttachmentInfo(value.pszVal, list), RRET_SUCCESS);
    FreeQuenString(value.pszVal);
    ASSERT_EQ(list.GetSize(), 1);
    const std::string copy = list[0].m_strPath.GetString();
    EXPECT_EQ(ReadFile(copy), "the report");
    ASSERT_EQ(mail.Close(0), RRET_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(HostFile(copy)));
    EXPECT_EQ(ReadFile(foreign), "someone else's");
}

// The engine's selection names the profile's file whatever the letter
// case; another file, or none, is refused and nothing is written.
TEST_F(OEObjects, SaveSettingsTakesTheProfilesFileInAnyCase) {
    CROETransMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    std::string upper = selection.GetString(), lower = upper, other = upper;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    other.replace(other.rfind("0001"), 4, "0002");
    struct Case {
        char* selection;
        RRETURNCODE rc;
    } cases[] = {{upper.data(), RRET_SUCCESS}, {lower.data(), RRET_SUCCESS}, {other.data(), RRET_FAILURE},
                 {nullptr, RRET_FAILURE}};
    for (const Case& c : cases) {
        std::filesystem::remove(HostFile(selection.GetString()));
        tagRAPPINFO info{20, c.selection, nullptr};
        EXPECT_EQ(mail.SaveSettings(0, reinterpret_cast<uintptr_t>(&info), 0), c.rc)
            << (c.selection ? c.selection : "none");
        EXPECT_EQ(std::filesystem::exists(HostFile(selection.GetString())), c.rc == RRET_SUCCESS)
            << (c.selection ? c.selection : "none");
        EXPECT_FALSE(std::filesystem::exists(HostFile(other))) << (c.selection ? c.selection : "none");
    }
}

// The engine reads the queued texts one after another; past the end, and
// again from the first, it is told there is none.
TEST_F(OEObjects, ErrorTextsAreReadOnce) {
    CROETransMail mail(&util_);
    util_.ClearMessages();
    util_.AddErrorText("first");
    util_.AddErrorText("second");
    CString text;
    EXPECT_EQ(mail.GetFirstErrorMessage(text), RRET_SUCCESS);
    EXPECT_STREQ(text, "first");
    EXPECT_EQ(mail.GetNextErrorMessage(text), RRET_SUCCESS);
    EXPECT_STREQ(text, "second");
    EXPECT_EQ(mail.GetNextErrorMessage(text), RRET_NOTHING_DONE);
    EXPECT_EQ(mail.GetFirstErrorMessage(text), RRET_NOTHING_DONE);
    EXPECT_EQ(mail.GetFirstWarningMessage(text), RRET_NOTHING_DONE);
}

TEST_F(OEObjects, RecordIdsAreKeptAndAnUnknownIdIsRefusedWithoutASearch) {
    simplemapi::Mail pc;
    pc.subject = "pc";
    pc.dateReceived = "2026/12/15 08:00";
    simplemapi::AddMail(pc);
    {
        CROETransMail mail(&util_);
        CString selection;
        ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
        ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
        ASSERT_EQ(WriteMail(mail, "dev@d.org", "new"), RRET_SUCCESS);
        ASSERT_EQ(mail.Close(0), RRET_SUCCESS);
    }
    // "1" and "2" map to themselves: count, then each pair.
    EXPECT_EQ(ReadFile(util_.RecordIdFile().GetString()), std::string("\x02\x00\x01" "1\x01" "1\x01" "2\x01" "2", 10));
    {
        CROETransMail mail(&util_);
        CString selection;
        ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
        ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
        const int finds = simplemapi::Calls("MAPIFindNext");
        EXPECT_EQ(mail.GoToRecord("77"), RRET_FAILURE);
        EXPECT_EQ(simplemapi::Calls("MAPIFindNext"), finds);
        EXPECT_EQ(Errors(), std::vector<std::string>{"There is no record with this id."});
        EXPECT_EQ(mail.GoToRecord("2"), RRET_SUCCESS);
        // Emptied: no file is left to name mails that are gone.
        ASSERT_EQ(mail.DeleteAllRecords(), RRET_SUCCESS);
        ASSERT_EQ(mail.Close(0), RRET_SUCCESS);
    }
    EXPECT_FALSE(std::filesystem::exists(HostFile(util_.RecordIdFile().GetString())));
    EXPECT_TRUE(simplemapi::Mails().empty());
}

TEST_F(OEObjects, AnIndexWithABadRecordLengthIsLeftUntouched) {
    CROETransMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    ASSERT_EQ(WriteMail(mail, "dev@d.org", "new"), RRET_SUCCESS);
    std::string index = ReadFile(kIndex);
    ASSERT_EQ(index.size(), 80u + 256u);
    index[80 + 16] = 20;  // the record claims 20 bytes
    index[80 + 17] = 0;
    WriteFile(kIndex, index);
    Errors();
    ASSERT_EQ(mail.Close(0), RRET_SUCCESS);
    EXPECT_EQ(ReadFile(kIndex), index);
    EXPECT_EQ(Errors(), std::vector<std::string>{"The index C:\\OE Store\\Mail\\Inbox.idx could not be changed."});
}

TEST_F(OEObjects, AVersion5StoreIsNeverTouched) {
    SetUserText("Identities", "Last User ID", "{ID-5}");
    SetUserText("Identities\\{ID-5}\\Software\\Microsoft\\Outlook Express\\5.0", "Store Root", kStoreRoot);
    CROETransMail mail(&util_);
    CString selection;
    ASSERT_EQ(Info(mail, 0, selection), RRET_SUCCESS);
    ASSERT_EQ(OpenAll(mail), RRET_SUCCESS);
    ASSERT_EQ(WriteMail(mail, "dev@d.org", "new"), RRET_SUCCESS);
    const std::string index = ReadFile(kIndex);
    Errors();
    ASSERT_EQ(mail.Close(0), RRET_SUCCESS);
    EXPECT_EQ(ReadFile(kIndex), index);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    win::HKEY h = nullptr;
    ASSERT_EQ(win::RegOpenKeyEx(win::HKEY_CURRENT_USER, "Identities", 0, win::KEY_ALL_ACCESS, &h), 0);
    win::RegDeleteValue(h, "Last User ID");
    win::RegCloseKey(h);
}

TEST_F(OEObjects, EntryIdsInText) {
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {" 0 01AB3", true, std::string("\x00\x00\x1A\xB3", 4)},
        {"FF", true, "\xFF"},
        {"ab", true, "\xAB"},
        {"0", false, ""},
        {"ABC", false, ""},
        {"0G", false, ""},
        {"  ", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string bytes;
        EXPECT_EQ(CWABAccess::EntryIdBytes(c.text.c_str(), bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    EXPECT_STREQ(CWABAccess::EntryIdText(std::string("\x00\x00\x1A\xB3", 4)).GetString(), " 0 01AB3");

    CROETransContact contact(&util_);
    CString selection;
    ASSERT_EQ(Info(contact, 0, selection), RRET_SUCCESS);
    ASSERT_EQ(OpenAll(contact), RRET_SUCCESS);
    Errors();
    EXPECT_EQ(contact.GoToRecord("0G"), RRET_FAILURE);
    EXPECT_EQ(Errors(), std::vector<std::string>{"There is no record with this id."});
    // The stamp has one form whatever the user's locale.
    ASSERT_EQ(contact.MoveFirst(), RRET_SUCCESS);
    CString stamp;
    ASSERT_EQ(contact.GetModifiedInfo(stamp), RRET_SUCCESS);
    EXPECT_TRUE(std::regex_match(stamp.GetString(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{7})")))
        << stamp.GetString();
    EXPECT_EQ(contact.MoveNext(), RRET_END_OF_RECORDS);
}

TEST_F(OEObjects, TheChosenAddressBookIsKeptWhenTheDialogEndsWithOk) {
    const std::string other = "C:\\Books\\other.wab";
    { WabBook book(other); book.Add({{0x3A06001E, "Zed"}}); }
    std::vector<std::string> boxes;
    plat::ui::script::OnMessageBox([&](const plat::ui::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return win::IDOK;
    });
    plat::ui::ClearCalls();
    plat::ui::script::AnswerFileDialog("C:\\Books\\missing.wab");
    plat::ui::script::AnswerFileDialog(other);
    CString selection;
    {
        CROETransContact contact(&util_);
        ASSERT_EQ(Info(contact, 1, selection), RRET_SUCCESS);
        EXPECT_STREQ(contact.Settings().m_csFile.GetString(), other.c_str());
    }
    EXPECT_EQ(boxes, std::vector<std::string>{"The address book C:\\Books\\missing.wab could not be opened."});
    // The dialog stayed open for the second choice.
    int dialogs = 0;
    for (const plat::ui::CallRecord& c : plat::ui::Calls()) dialogs += c.kind == plat::ui::CallKind::FileDialog;
    EXPECT_EQ(dialogs, 1);
    // The next run of the profile reads the chosen book.
    CROETransContact contact(&util_);
    ASSERT_EQ(Info(contact, 0, selection), RRET_SUCCESS);
    EXPECT_STREQ(contact.Settings().m_csFile.GetString(), other.c_str());
    ASSERT_EQ(OpenAll(contact), RRET_SUCCESS);
    ASSERT_EQ(contact.MoveFirst(), RRET_SUCCESS);
    RFIELDTYPE type = RFT_STRING;
    tagRFIELD value{};
    ASSERT_EQ(contact.GetField("973471774", type, value), RRET_SUCCESS);
    EXPECT_STREQ(value.pszVal, "Zed");
    FreeQuenString(value.pszVal);

    // A cancelled dialog on a new profile leaves no settings file.
    plat::ui::script::AnswerFileDialog(std::nullopt);
    CString fresh;
    CROETransContact cancelled(&util_);
    EXPECT_EQ(Info(cancelled, 1, fresh), RRET_UNCHANGED);
    EXPECT_FALSE(std::filesystem::exists(HostFile(fresh.GetString())));
}

// The engine's filters pass over the people they reject: a text filter on
// a text field, the text contained or equal ignoring case; filters that
// name no field, a field of another type, no text or no date filter
// nothing. Rejected people are passed over in one walk, however many.
TEST_F(OEObjects, TheEnginesFiltersPassOverThePeopleTheyReject) {
    {
        WabBook book(kBook);
        book.Add({{0x3A06001E, "Annabel"}});
        book.Add({{0x3A06001E, "Bob"}});
        for (int i = 0; i < 300; ++i) book.Add({{0x3A06001E, "Zed " + std::to_string(i)}});
        book.Add({{0x3A06001E, "Ann"}, {0x3A09001E, "555-1"}});
    }
    CROETransContact contact(&util_);
    CString selection;
    ASSERT_EQ(Info(contact, 0, selection), RRET_SUCCESS);
    ASSERT_EQ(OpenAll(contact), RRET_SUCCESS);
    const auto text = [](const char* field, const char* wanted, int contains) {
        auto* f = new tagRTEXTFILTER[1];
        AllocQuenString(f[0].pszFieldId, field);
        f[0].pszText = nullptr;
        if (wanted) AllocQuenString(f[0].pszText, wanted);
        f[0].nFlag = contains;
        return f;
    };
    const auto names = [&] {
        std::vector<std::string> seen;
        for (RRETURNCODE rc = contact.MoveFirst(); rc == RRET_SUCCESS; rc = contact.MoveNext()) {
            RFIELDTYPE type = RFT_STRING;
            tagRFIELD value{};
            EXPECT_EQ(contact.GetField("973471774", type, value), RRET_SUCCESS);
            seen.emplace_back(value.pszVal ? value.pszVal : "");
            FreeQuenString(value.pszVal);
        }
        return seen.size() > 10 ? std::vector<std::string>{std::to_string(seen.size())} : seen;
    };
    struct Case {
        const char* field;
        const char* wanted;
        int contains;
        std::vector<std::string> seen;
    } cases[] = {
        {"973471774", "nN", 1, {"Ann", "Annabel", "Ann"}},
        {"973471774", "ann", 0, {"Ann", "Ann"}},
        {"973471774", "annab", 0, {}},
        {"973668382", "555", 1, {"Ann"}},
        {"973471774", "", 1, {"304"}},
        {"999", "Ann", 1, {"304"}},
    };
    for (const Case& c : cases) {
        contact.SetTextFilter(text(c.field, c.wanted, c.contains), 1);
        EXPECT_EQ(names(), c.seen) << c.field << " " << c.wanted;
    }
    contact.SetTextFilter(nullptr, 0);
    // Date and bool filters on the book's text fields filter nothing.
    auto* dates = new tagRDATEFILTER[1];
    AllocQuenString(dates[0].pszFieldId, "973471774");
    dates[0].dtFrom = COleDateTime(2030, 1, 1, 0, 0, 0).m_dt;
    dates[0].dtTo = COleDateTime(2031, 1, 1, 0, 0, 0).m_dt;
    dates[0].nFlag = 0;
    contact.SetDateFilter(dates, 1);
    auto* flags = new tagRBOOLFILTER[1];
    AllocQuenString(flags[0].pszFieldId, "973471774");
    flags[0].nValue = 1;
    contact.SetBoolFilter(flags, 1);
    EXPECT_EQ(names(), std::vector<std::string>{"304"});
}

}  // namespace

namespace {

// InitTranslatorEx as the sync server calls it: each failure hands back
// the text that says why, cut to the caller's buffer, and a buffer of no
// size is never written.
TEST(OEEntryPoints, InitTranslatorExSaysWhyItFails) {
    UseTestClock(std::make_shared<plat::FakeClock>());
    InstallOutlookExpress();
    win::HMODULE lib = win::LoadLibrary((qs::test::BinDir() + "/qstOE.dll").c_str());
    ASSERT_NE(lib, nullptr);
    auto initEx = reinterpret_cast<decltype(&InitTranslatorEx)>(win::GetProcAddress(lib, "InitTranslatorEx"));
    auto uninit = reinterpret_cast<decltype(&UninitTranslator)>(win::GetProcAddress(lib, "UninitTranslator"));
    ASSERT_TRUE(initEx && uninit);
    const std::string nowhere = qs::test::MakeTempDir("nolang"), app = qs::test::BinDir();
    const char* const programKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msimn.exe";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const std::string* folder;
        int size;
        RRETURNCODE rc;
        const char* text;
    } cases[] = {
        {"no language module", [] {}, &nowhere, 7, RRET_FAILURE, "Unable"},
        {"no language module, no buffer", [] {}, &nowhere, 0, RRET_FAILURE, "sentinel"},
        {"the mail program missing", [&] { win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, programKey); }, &app, 5,
         RRET_FAILURE, "Outl"},
        {"the address book library missing",
         [] { SetRegistryText("Software\\Microsoft\\WAB\\DLLPath", nullptr, "C:\\Nowhere\\WAB32.DLL"); }, &app, 100,
         RRET_FAILURE, "The address book library could not be loaded."},
        {"everything there",
         [] { win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\WAB\\DLLPath"); }, &app, 100,
         RRET_SUCCESS, nullptr},
    };
    for (const Case& c : cases) {
        InstallOutlookExpress();
        c.arrange();
        tagRENVSETTINGS env{const_cast<char*>(c.folder->c_str()), nullptr, nullptr};
        tagRTRANSINFO info{};
        void* context = nullptr;
        char text[100] = "sentinel";
        EXPECT_EQ(initEx(&env, nullptr, "EN", &info, &context, text, c.size), c.rc) << c.what;
        if (c.text) {
            EXPECT_STREQ(text, c.text) << c.what;
        }
        EXPECT_EQ(uninit(&context), RRET_SUCCESS) << c.what;
    }
    win::FreeLibrary(lib);
    plat::SetClock(nullptr);
}

}  // namespace

namespace {

// UninitTranslator twice: the first gives the account its own values back,
// the second leaves what the user set since as it is.
TEST(OEEntryPoints, ASecondUninitLeavesTheAccountAlone) {
    UseTestClock(std::make_shared<plat::FakeClock>());
    InstallOutlookExpress();
    simplemapi::Reset();
    WriteFile(kIndex, simplemapi::IndexBytes({}));
    win::HMODULE lib = win::LoadLibrary((qs::test::BinDir() + "/qstOE.dll").c_str());
    ASSERT_NE(lib, nullptr);
    auto initEx = reinterpret_cast<decltype(&InitTranslatorEx)>(win::GetProcAddress(lib, "InitTranslatorEx"));
    auto object = reinterpret_cast<decltype(&GetTranslatorObject)>(win::GetProcAddress(lib, "GetTranslatorObject"));
    auto uninit = reinterpret_cast<decltype(&UninitTranslator)>(win::GetProcAddress(lib, "UninitTranslator"));
    ASSERT_TRUE(initEx && object && uninit);
    std::string app = qs::test::BinDir(), data = qs::test::MakeTempDir("oeuninit");
    tagRENVSETTINGS env{app.data(), nullptr, nullptr};
    tagRTRANSSETTINGS settings{};
    settings.pszFolder = data.data();
    tagRTRANSINFO info{};
    void* context = nullptr;
    char text[100] = {};
    ASSERT_EQ(initEx(&env, &settings, "EN", &info, &context, text, sizeof text), RRET_SUCCESS) << text;
    CRTranslator* mail = nullptr;
    ASSERT_EQ(object(20, "Mail", &mail), RRET_SUCCESS);
    CString selection, sub, display;
    ASSERT_EQ(mail->GetAppInfo(0, 20, {}, {}, selection, sub, display, context), RRET_SUCCESS);
    EXPECT_EQ(UserText(kAccountKey, "SMTP Display Name"), "");  // blanked while mails are stored
    delete mail;
    EXPECT_EQ(uninit(&context), RRET_SUCCESS);
    EXPECT_EQ(UserText(kAccountKey, "SMTP Display Name"), "Me");
    SetUserText(kAccountKey, "SMTP Display Name", "Changed since");
    EXPECT_EQ(uninit(&context), RRET_SUCCESS);
    EXPECT_EQ(UserText(kAccountKey, "SMTP Display Name"), "Changed since");
    win::FreeLibrary(lib);
    plat::SetClock(nullptr);
}

// The translator settings' alternative language is the default language:
// a requested language without a module of its own falls back to it, not
// to English.
TEST(OEEntryPoints, TheAlternativeLanguageIsTheDefault) {
    const std::string folder = qs::test::MakeTempDir("langs");
    for (const char* code : {"EN", "JP"})
        std::filesystem::copy_file(qs::test::BinDir() + "/qslOEEN.so", folder + "/qslOE" + code + ".so");
    tagRENVSETTINGS env{const_cast<char*>(folder.c_str()), nullptr, nullptr};
    struct Case {
        const char* requested;
        const char* alternative;
        const char* loaded;
    } cases[] = {{"XX", "JP", "JP"}, {"XX", nullptr, "EN"}, {"EN", "JP", "EN"}, {"JP", "", "JP"}};
    for (const Case& c : cases) {
        COETransUtil util;
        tagRTRANSINFO info{};
        ASSERT_TRUE(util.BeginInit(&env, folder.c_str(), c.requested, &info, c.alternative)) << c.requested;
        EXPECT_STREQ(util.LanguageId().GetString(), c.loaded) << c.requested << " " << (c.alternative ? c.alternative : "");
    }
}

}  // namespace

namespace {

// The field list names a field by the module's text of its name id, and by
// the field's own name where the module has no text for that id.
TEST_F(OEObjects, FieldsAreNamedByTheModuleOrByThemselves) {
    CROETransContact contact(&util_);
    std::vector<std::string> names;
    CString id, name;
    RFIELDTYPE type{};
    uint32_t flags = 0;
    unsigned short order = 0;
    for (RRETURNCODE rc = contact.GetFirstFieldInfo(id, name, type, flags, order); rc == RRET_SUCCESS;
         rc = contact.GetNextFieldInfo(id, name, type, flags, order))
        names.emplace_back(name.GetString());
    ASSERT_EQ(names.size(), 30u);
    EXPECT_EQ(names[0], util_.GetString(44).GetString());  // the module's
    EXPECT_EQ(names[4], "Company");                         // id 48: no text
    EXPECT_EQ(names[29], util_.GetString(75).GetString());
}

}  // namespace
