// The device translators of the library against the simulated device:
// one test program in three parts, this file (the address book),
// devicetrans_schedule.cpp (the to-do list and the schedule) and
// devicetrans_mail.cpp (the mail).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "devicetrans_fixture.h"
#include "fixture.h"
#include "plat/paths.h"
#include "qsutil/attachment.h"
#include "stethix/stethix.h"
#include "win/files.h"
#include "plat/ui.h"
#include "devsim/device.h"
#include "devsim/store.h"
#include "qstdask/devicetrans.h"

namespace {

using namespace devicetrans_test;

// The fields the engine writes come back as they went; none is reported
// written and lost.
TEST_F(Contacts, EveryFieldComesBack) {
    const std::map<std::string, TypedValueLite> fields = {
        {"S_NAME", Text("Round Trip")},          {"S_HOME_PHONE2", Text("555-0102")},
        {"S_BUSINESS_PHONE2", Text("555-0202")}, {"S_OTHER_EMAIL", Text("other@example.org")},
        {"S_HOME_PHONE", Text("555-0101")}};
    std::map<std::string, std::string> back = RoundTrip(*t, context, fields);
    back.erase("id");
    std::map<std::string, std::string> expected;
    for (const auto& [id, value] : fields) expected[id] = value.text;
    EXPECT_EQ(back, expected);

    // The third address alone stays the third.
    t->Close(0);
    const std::map<std::string, TypedValueLite> alone = {{"S_NAME", Text("Other Only")},
                                                         {"S_OTHER_EMAIL", Text("third@example.org")},
                                                         {"S_HOME_EMAIL", Text("")},
                                                         {"S_BUSINESS_EMAIL", Text("")}};
    back = RoundTrip(*t, context, alone);
    EXPECT_EQ(back["S_OTHER_EMAIL"], "third@example.org");
    EXPECT_EQ(back["S_HOME_EMAIL"], "");
    EXPECT_EQ(back["S_BUSINESS_EMAIL"], "");
}

// A change that gives one of the three e-mail addresses (a PC application
// that keeps fewer) writes that one and keeps the other two the device
// holds in the same field; so does a change that gives none.
TEST_F(Contacts, AChangeOfOneAddressKeepsTheOthers) {
    const char* kAddresses[] = {"S_BUSINESS_EMAIL", "S_HOME_EMAIL", "S_OTHER_EMAIL"};
    std::map<std::string, TypedValueLite> fields = {{"S_NAME", Text("Three Mails")},
                                                    {"S_BUSINESS_EMAIL", Text("work@example.org")},
                                                    {"S_HOME_EMAIL", Text("home@example.org")},
                                                    {"S_OTHER_EMAIL", Text("other@example.org")}};
    const std::string id = RoundTrip(*t, context, fields)["id"];
    ASSERT_FALSE(id.empty());
    t->Close(0);
    std::vector<const char*> given(std::begin(kAddresses), std::end(kAddresses));
    given.push_back(nullptr);
    for (const char* address : given) {
        SCOPED_TRACE(address ? address : "no address");
        ASSERT_EQ(Open(3), 0);
        ASSERT_EQ(t->EditRecord(id.c_str()), 0);
        std::map<std::string, std::string> change = {{"S_NAME", std::string("Changed for ") + (address ? address : "none")}};
        if (address) change[address] = std::string("new.") + fields[address].text;
        for (auto& [field, text] : change) {
            tagRFIELD v{};
            v.pszVal = text.data();
            EXPECT_EQ(t->SetField(field.c_str(), RFT_STRING, &v), 0) << field;
        }
        CString written = id.c_str(), info;
        EXPECT_EQ(t->UpdateRecord(written, info), 0);
        Registrations reg;
        EXPECT_EQ(t->BatchUpdate(&reg), 0);
        ASSERT_EQ(t->GoToRecord(id.c_str()), 0);
        for (const char* field : kAddresses) {
            if (change.count(field)) fields[field].text = change[field];
            RFIELDTYPE type = RFT_STRING;
            tagRFIELD v{};
            ASSERT_EQ(t->GetField(field, type, v), 0) << field;
            EXPECT_STREQ(v.pszVal, fields[field].text.c_str()) << field;
            FreeQuenString(v.pszVal);
        }
        t->Close(0);
    }
}

// A contact's photo crosses as a file the link library writes into its
// data folder; when it cannot, the contact crosses without it and the user
// is told, once per opening.
TEST_F(Contacts, APhotoCrossesOrTheUserIsTold) {
    const std::string bytes = "\xFF\xD8\xFF\xE0 face \xFF\xD9";
    std::ofstream(folder + "/face.jpg", std::ios::binary) << bytes;
    const std::string photo = std::string(CTlvDaskTransUtil::Instance().TranslatorFolder()) + "\\face.jpg";
    const std::string info = std::string("1\x05") + "0\x05" "face.jpg\x05" "face.jpg\x05" + photo;
    const std::map<std::string, TypedValueLite> contact = {{"S_NAME", Text("Face")}, {"S_ATTACHMENT2", Text(info.c_str())}};
    const auto boxes = [] {
        std::vector<std::string> texts;
        for (const plat::ui::CallRecord& c : plat::ui::Calls())
            if (c.kind == plat::ui::CallKind::MessageBox) texts.push_back(c.text);
        return texts;
    };
    const std::string data = qs::test::MakeTempDir("linkdata");
    qstdask::test::CreateKey(STETHIX_REGISTRY_KEY);
    ASSERT_EQ(WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, plat::WindowsPath(data).c_str()), 0);
    plat::ui::ClearCalls();
    std::map<std::string, std::string> back = RoundTrip(*t, context, contact);
    CRAttachmentInfoArray files;
    ASSERT_EQ(StrToAttachmentInfo(back["S_ATTACHMENT2"].c_str(), files), 0);
    ASSERT_EQ(files.GetSize(), 1);
    FILE* file = win::OpenCrtFile(files[0].m_strPath, "rb");
    ASSERT_NE(file, nullptr);
    std::string read(64, '\0');
    read.resize(std::fread(read.data(), 1, read.size(), file));
    std::fclose(file);
    EXPECT_EQ(read, bytes);
    EXPECT_TRUE(boxes().empty());
    t->Close(0);

    // The link library's data folder gone: told once, whatever the number
    // of photos read.
    ASSERT_EQ(WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, ""), 0);
    back = RoundTrip(*t, context, contact);
    EXPECT_EQ(back["S_ATTACHMENT2"], "");
    ASSERT_EQ(t->GoToRecord(back["id"].c_str()), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{"#593 Photos not carried ()."});
    CString warning;
    ASSERT_EQ(t->GetFirstWarningMessage(warning), 0);
    EXPECT_EQ(warning, "#593 Photos not carried ().");
    // A contact without a photo says nothing.
    t->Close(0);
    plat::ui::ClearCalls();
    back = RoundTrip(*t, context, {{"S_NAME", Text("No face")}});
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Contacts, FieldTableAndOpening) {
    ASSERT_EQ(Open(1), 0);
    int count = 0;
    ASSERT_EQ(t->GetFieldCount(count), 0);
    EXPECT_EQ(count, 25);
    CString id, name;
    RFIELDTYPE type{};
    uint32_t flags = 0;
    unsigned short order = 0;
    ASSERT_EQ(t->GetFirstFieldInfo(id, name, type, flags, order), 0);
    EXPECT_EQ(id, "S_NAME");
    EXPECT_EQ(flags, 0xE0000130u);
    EXPECT_EQ(t->GetRecordCount(count), 0);
    EXPECT_EQ(count, 0) << "mode 1 opens no database";
}

TEST_F(Contacts, NamelessContactsGetTheDefaultName) {
    ASSERT_EQ(Open(3), 0);
    ASSERT_EQ(t->AddNewRecord(""), 0);
    CString id, info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    ASSERT_EQ(reg.updated.size(), 1u);
    ASSERT_EQ(t->GoToRecord(reg.updated[0].second.c_str()), 0);
    // The device holds the default name; read back, it is no name again,
    // so that a device edit of another field never writes it to the PC.
    const std::string held = OnDevice([](devsim::Device& d) {
        devsim::Database data;
        d.ReadDatabase(7, data);
        const devsim::Schema& schema = *devsim::FindSchema(7);
        for (size_t i = 0; i < schema.fields.size(); ++i)
            if (schema.fields[i].tag == "NAME" && !data.records.empty())
                return std::string(data.records.back().fields[i].begin(), data.records.back().fields[i].end());
        return std::string();
    });
    EXPECT_EQ(held, "<No Name>");
    RFIELDTYPE text = RFT_STRING;
    tagRFIELD v{};
    ASSERT_EQ(t->GetField("S_NAME", text, v), 0);
    EXPECT_STREQ(v.pszVal, "");
    FreeQuenString(v.pszVal);
}

// The engine's field reader over a map of texts.
RRETURNCODE ReadFromMap(void* param, const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& mapped) {
    static thread_local tagRFIELD v{};
    auto* fields = static_cast<std::map<std::string, std::string>*>(param);
    const auto it = fields->find(fieldId);
    mapped = it != fields->end();
    if (mapped) {
        v.pszVal = it->second.data();
        value = &v;
        type = RFT_STRING;
    }
    return RRET_SUCCESS;
}

TEST_F(Contacts, TheCountedTextsHaveALimit) {
    ASSERT_EQ(Open(1), 0);
    struct Case {
        size_t name, note, yomi;
        RRETURNCODE result;
    } cases[] = {{1000, 198, 0, RRET_SUCCESS}, {1000, 199, 0, RRET_RECORD_WARNING}, {1000, 198, 500, RRET_SUCCESS}};
    for (const Case& c : cases) {
        std::map<std::string, std::string> fields = {{"S_NAME", std::string(c.name, 'n')},
                                                     {"S_NOTE1", std::string(c.note, 'x')},
                                                     {"S_YOMI_NAME", std::string(c.yomi, 'y')}};
        int ok = 5;
        EXPECT_EQ(t->IsOkToSetRecord("1", &ReadFromMap, &fields, ok), c.result) << c.note;
        EXPECT_EQ(ok, c.result == RRET_SUCCESS ? 1 : 0);
    }
    CString warning;
    EXPECT_EQ(t->GetFirstWarningMessage(warning), 0);
}

TEST_F(Contacts, TheDeviceContract) {
    ASSERT_EQ(Open(1), 0);
    EXPECT_EQ(t->CheckVorlenContract(1), 0) << "no contract yet: may be added";
    EXPECT_EQ(t->CheckVorlenContract(0), 1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"#524"});

    ASSERT_EQ(Open(3), 0) << "a full synchronisation puts the database under contract";
    EXPECT_EQ(t->CheckVorlenContract(0), 0);
    win::DWORD state = 0;
    ASSERT_EQ(ReadRegDword(TLV_TOLVA_KEY, "SyncStateContact", &state), 0);
    EXPECT_EQ(state, 1u);

    ASSERT_EQ(t->DeleteAllContracts(), 0);
    ASSERT_EQ(ReadRegDword(TLV_TOLVA_KEY, "SyncStateContact", &state), 0);
    EXPECT_EQ(state, 1u) << "removing all contracts leaves the state";
    EXPECT_EQ(t->CheckVorlenContract(0), 1);

    ASSERT_EQ(Open(3), 0);
    ASSERT_EQ(t->DeleteContract("x"), 0);
    ASSERT_EQ(ReadRegDword(TLV_TOLVA_KEY, "SyncStateContact", &state), 0);
    EXPECT_EQ(state, 0u);

    // Another PC in the device's contract.
    ASSERT_EQ(Open(3), 0);
    ASSERT_EQ(CTlvDaskTransUtil::Instance().Link().WriteSyncMacId("00000000000000ee"), 0u);
    Errors();
    EXPECT_EQ(t->CheckVorlenContract(1), 1);
    EXPECT_EQ(Errors(), std::vector<std::string>{"#525"});
}

// The engine's callback object of a synchronisation, as far as opening
// needs it; it notes the asks for a full synchronisation.
class SyncParam : public CRTransParam {
public:
    SyncParam(void* context, bool canForce) : context_(context), canForce_(canForce) {}
    RRETURNCODE GetTransferMode(RTRANSFERMODE& mode) override {
        mode = static_cast<RTRANSFERMODE>(1);
        return RRET_SUCCESS;
    }
    RRETURNCODE GetTranslatorContext(void*& context) override {
        context = context_;
        return RRET_SUCCESS;
    }
    RRETURNCODE ForceFullSync() override {
        ++forced;
        return canForce_ ? RRET_SUCCESS : RRET_NOT_SUPPORTED;
    }
    int forced = 0;

private:
    void* context_;
    bool canForce_;
};

// A damaged sync-state file fails a normal synchronisation with a message
// that names the PC's file and what rebuilds it, and the user may
// synchronise in full at once: the engine is asked to, and the file is
// rebuilt as a full synchronisation rebuilds it.
TEST_F(Contacts, ADamagedStateFileIsNamedAndRebuiltInFull) {
    ASSERT_EQ(Open(3), 0);
    int records = 0;
    ASSERT_EQ(t->GetRecordCount(records), 0);
    ASSERT_GT(records, 0);
    t->Close(3);
    const std::string file = folder + "/7.vst";
    const std::string windowsName = std::string(CTlvDaskTransUtil::Instance().TranslatorFolder()) + "\\7.vst";
    // Its count promises more ids than it holds.
    const auto damage = [&] {
        std::ofstream(file, std::ios::binary | std::ios::trunc).write("\0\0\0\0\0\0\0\0\xFF\xFF\0\0", 12);
    };
    struct Case {
        const char* name;
        int answer;
        bool canForce;
        RRETURNCODE result;
    } cases[] = {
        {"the user declines", win::IDNO, true, RRET_FAILURE},
        {"the engine cannot be asked", win::IDYES, false, RRET_FAILURE},
        {"the user synchronises in full", win::IDYES, true, RRET_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        damage();
        plat::ui::ClearCalls();
        plat::ui::script::AnswerMessageBox(c.answer);
        SyncParam param(context, c.canForce);
        EXPECT_EQ(t->Open(4, nullptr, -1, &param), c.result);
        const auto calls = plat::ui::Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, "#590 The state file " + windowsName + " cannot be read.\n\n#591 Full synchronisation of Contacts?");
        EXPECT_EQ(param.forced, c.answer == win::IDYES ? 1 : 0);
        CString text;
        if (c.result != RRET_SUCCESS) {
            ASSERT_EQ(t->GetFirstErrorMessage(text), 0);
            EXPECT_EQ(text, ("#590 The state file " + windowsName + " cannot be read.").c_str());
            EXPECT_EQ(t->GetNextErrorMessage(text), 1) << "the device is not blamed";
        } else {
            EXPECT_EQ(t->GetFirstErrorMessage(text), 1);
            // Every record is listed as at a full synchronisation, and the
            // rebuilt file serves the next normal one.
            int listed = 0;
            for (RRETURNCODE rc = t->GetFirstNewId("x", text); rc == 0; rc = t->GetNextNewId("x", text)) ++listed;
            EXPECT_EQ(listed, records);
            CString ref;
            ASSERT_EQ(t->UpdateSyncInfo(ref), 0);
            t->Close(4);
            plat::ui::ClearCalls();
            EXPECT_EQ(Open(4), 0);
            EXPECT_TRUE(plat::ui::Calls().empty());
        }
        t->Close(4);
    }
    // Without an engine to ask (opened without its callback object) the
    // message stands alone, and a full synchronisation mends the file.
    damage();
    plat::ui::script::AnswerMessageBox(win::IDYES);
    EXPECT_EQ(Open(4), RRET_FAILURE);
    EXPECT_EQ(Errors(), std::vector<std::string>{"#590"});
    ASSERT_EQ(Open(3), 0);
    t->Close(3);
    EXPECT_EQ(Open(4), 0);
}

}  // namespace
