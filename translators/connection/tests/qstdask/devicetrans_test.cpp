#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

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

using qstdask::test::Registrations;

// A translator object of the library, by application type.
template <class T, uint32_t kType>
class Translator : public qstdask::test::Library {
protected:
    void SetUp() override {
        Library::SetUp();
        CRTranslator* object = nullptr;
        ASSERT_EQ(GetTranslatorObject(kType, "", &object), 0);
        t.reset(dynamic_cast<T*>(object));
        ASSERT_NE(t, nullptr);
    }
    void TearDown() override {
        t.reset();
        Library::TearDown();
    }
    std::unique_ptr<T> t;
};

struct TypedValueLite {
    RFIELDTYPE type;
    tagRFIELD value;
    std::string text;
};
TypedValueLite Text(const char* text) { return {RFT_STRING, {}, text}; }
TypedValueLite DateOn(int y, int m, int d) { return {RFT_DATE, {.date = COleDateTime(y, m, d, 0, 0, 0).m_dt}, {}}; }
TypedValueLite Number(int v) { return {RFT_INTEGER, {.lVal = v}, {}}; }

class Contacts : public Translator<CRTlvDaskTransContact, 1> {
protected:
    RRETURNCODE Open(int mode) {
        return t->Open(mode, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context);
    }
    std::vector<std::string> Errors() {
        std::vector<std::string> all;
        CString text;
        while (t->GetFirstErrorMessage(text) == 0) all.emplace_back(std::string(static_cast<const char*>(text)).substr(0, 4));
        return all;
    }

};

// Writes one new record of the translator's fields and reads it back from
// the device: what comes back, by field.
template <class T>
std::map<std::string, std::string> RoundTrip(T& t, void* context, const std::map<std::string, TypedValueLite>& fields) {
    std::map<std::string, std::string> back;
    EXPECT_EQ(t.Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    EXPECT_EQ(t.AddNewRecord(""), 0);
    for (const auto& [id, value] : fields) {
        tagRFIELD v = value.value;
        if (value.type == RFT_STRING) v.pszVal = const_cast<char*>(value.text.c_str());
        EXPECT_EQ(t.SetField(id.c_str(), value.type, &v), 0) << id;
    }
    CString written, info;
    EXPECT_EQ(t.UpdateRecord(written, info), 0);
    Registrations reg;
    EXPECT_EQ(t.BatchUpdate(&reg), 0);
    if (reg.updated.size() != 1) return back;
    back["id"] = reg.updated[0].second;
    EXPECT_EQ(t.GoToRecord(reg.updated[0].second.c_str()), 0);
    for (const auto& [id, value] : fields) {
        RFIELDTYPE type = value.type;
        tagRFIELD v{};
        if (t.GetField(id.c_str(), type, v) != 0) continue;
        if (type == RFT_STRING) {
            back[id] = v.pszVal ? v.pszVal : "";
            FreeQuenString(v.pszVal);
        } else if (type == RFT_INTEGER || type == RFT_BOOL) {
            back[id] = std::to_string(v.lVal);
        } else {
            back[id] = v.date == QS_NO_DATE ? "none" : static_cast<const char*>(COleDateTime(v.date).Format("%Y%m%d"));
        }
    }
    return back;
}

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

namespace {

using ToDo = Translator<CRTlvDaskTransTask, 3>;

struct TypedValue {
    RFIELDTYPE type;
    tagRFIELD value;
    std::string text;
};

RRETURNCODE ReadTyped(void* param, const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& mapped) {
    auto* fields = static_cast<std::map<std::string, TypedValue>*>(param);
    const auto it = fields->find(fieldId);
    mapped = it != fields->end();
    if (mapped) {
        if (it->second.type == RFT_STRING) it->second.value.pszVal = it->second.text.data();
        value = &it->second.value;
        type = it->second.type;
    }
    return RRET_SUCCESS;
}

TypedValue Date(double d) { return {RFT_DATE, {.date = d}, {}}; }
TypedValue Flag(int v) { return {RFT_BOOL, {.lVal = v}, {}}; }
TypedValue Memo(size_t n) { return {RFT_STRING, {}, std::string(n, 'm')}; }

TEST_F(ToDo, RecordChecks) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt, y2100 = COleDateTime(2100, 1, 1, 0, 0, 0).m_dt;
    struct Case {
        std::map<std::string, TypedValue> fields;
        RRETURNCODE result;
        std::vector<std::string> warnings;
    } cases[] = {
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION3", Memo(1024)}}, RRET_SUCCESS, {}},
        {{{"S_DESCRIPTION3", Memo(3)}}, RRET_RECORD_WARNING, {"512"}},
        {{{"S_START_DATE", Date(day)}, {"S_COMPLETED", Flag(1)}, {"S_COMPLETION_DATE", Date(y2100)},
          {"S_DESCRIPTION3", Memo(3)}},
         RRET_RECORD_WARNING,
         {"515"}},
        {{{"S_START_DATE", Date(day)}, {"S_COMPLETION_DATE", Date(day)}, {"S_DESCRIPTION3", Memo(3)}},
         RRET_RECORD_WARNING,
         {"516"}},
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION3", Memo(1025)}}, RRET_RECORD_WARNING, {"517"}},
    };
    ASSERT_EQ(t->Open(1, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    for (Case& c : cases) {
        int ok = 5;
        EXPECT_EQ(t->IsOkToSetRecord("1", &ReadTyped, &c.fields, ok), c.result);
        EXPECT_EQ(ok, c.result == RRET_SUCCESS ? 1 : 0);
        std::vector<std::string> warnings;
        CString text;
        while (t->GetFirstWarningMessage(text) == 0) warnings.push_back(std::string(static_cast<const char*>(text)));
        EXPECT_EQ(warnings.size(), c.warnings.size());
    }
}

TEST_F(ToDo, StartAndCompletionDatesComeBack) {
    const std::map<std::string, std::string> back =
        RoundTrip(*t, context,
                  {{"S_DESCRIPTION3", Text("Paint the fence")}, {"S_START_DATE", DateOn(2024, 5, 2)},
                   {"S_END_DATE", DateOn(2024, 5, 9)}, {"S_COMPLETION_DATE", DateOn(2024, 5, 8)},
                   {"S_COMPLETED", {RFT_BOOL, {.lVal = 1}, {}}}});
    EXPECT_EQ(back.at("S_START_DATE"), "20240502");
    EXPECT_EQ(back.at("S_END_DATE"), "20240509");
    EXPECT_EQ(back.at("S_COMPLETION_DATE"), "20240508");
    EXPECT_EQ(back.at("S_COMPLETED"), "1");
}

TEST_F(ToDo, RecordsAreCompletedBeforeTheyAreWritten) {
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    ASSERT_EQ(t->AddNewRecord(""), 0);
    tagRFIELD v{};
    v.lVal = 1;
    ASSERT_EQ(t->SetField("S_COMPLETED", RFT_BOOL, &v), 0);
    v.date = COleDateTime(2100, 1, 1, 0, 0, 0).m_dt;
    ASSERT_EQ(t->SetField("S_COMPLETION_DATE", RFT_DATE, &v), 0);
    CString id, info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    ASSERT_EQ(reg.updated.size(), 1u);
    ASSERT_EQ(t->GoToRecord(reg.updated[0].second.c_str()), 0);
    RFIELDTYPE type = RFT_DATE;
    ASSERT_EQ(t->GetField("S_COMPLETION_DATE", type, v), 0);
    EXPECT_EQ(v.date, QS_NO_DATE);
    type = RFT_BOOL;
    ASSERT_EQ(t->GetField("S_COMPLETED", type, v), 0);
    EXPECT_EQ(v.lVal, 0);
    type = RFT_DATE;
    ASSERT_EQ(t->GetField("S_START_DATE", type, v), 0);
    EXPECT_EQ(v.date, QS_NO_DATE);
    type = RFT_STRING;
    ASSERT_EQ(t->GetField("S_DESCRIPTION3", type, v), 0);
    EXPECT_STREQ(v.pszVal, "") << "the device's \"<No Text>\" reads as no text";
    FreeQuenString(v.pszVal);
    // No date is invented on the device: the start, due and completion
    // dates stay empty, and the to-do is not done.
    const std::string held = OnDevice([](devsim::Device& d) {
        devsim::Database data;
        d.ReadDatabase(6, data);
        const devsim::Schema& schema = *devsim::FindSchema(6);
        std::string out;
        for (size_t i = 0; i < schema.fields.size() && !data.records.empty(); ++i)
            if (schema.fields[i].tag == "STDT" || schema.fields[i].tag == "DUDT" || schema.fields[i].tag == "CPDT" ||
                schema.fields[i].tag == "TITL")
                out += schema.fields[i].tag + "=" +
                       std::string(data.records.back().fields[i].begin(), data.records.back().fields[i].end()) + ";";
        return out;
    });
    EXPECT_EQ(held, "TITL=<No Text>;DUDT=;STDT=;CPDT=;");
}

}  // namespace

namespace {

using Schedule = Translator<CRTlvDaskTransCal, 2>;

TEST(ScheduleRule, DatabaseOfAnEvent) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt, next = day + 1;
    const double y2100 = COleDateTime(2100, 1, 1, 0, 0, 0).m_dt;
    struct Case {
        double start, end;
        win::DWORD db;
        double endAfter;
    } cases[] = {{day, QS_NO_DATE, 1, QS_NO_DATE}, {day, day, 1, day}, {day, next, 2, next},
                 {next, day, 1, next},             {day, y2100, 1, QS_NO_DATE},
                 {QS_NO_DATE, day, 1, QS_NO_DATE}};  // no start: no later end
    for (const Case& c : cases) {
        double end = c.end;
        EXPECT_EQ(CRTlvDaskTransCal::DatabaseOf(c.start, end), c.db);
        EXPECT_EQ(end, c.endAfter);
    }
}

TEST_F(Schedule, EventsGoToTheirDatabaseAndMove) {
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt;
    auto add = [&](double start, double end) {
        EXPECT_EQ(t->AddNewRecord(""), 0);
        tagRFIELD v{};
        v.date = start;
        EXPECT_EQ(t->SetField("S_START_DATE", RFT_DATE, &v), 0);
        v.date = end;
        EXPECT_EQ(t->SetField("S_END_DATE", RFT_DATE, &v), 0);
        CString id, info;
        EXPECT_EQ(t->UpdateRecord(id, info), 0);
    };
    add(day, day);
    add(day, day + 1);
    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    ASSERT_EQ(reg.updated.size(), 2u);
    const win::DWORD oneDay = std::stoul(reg.updated[0].second), twoDays = std::stoul(reg.updated[1].second);
    EXPECT_LT(oneDay, 0x10000000u);
    EXPECT_GE(twoDays, 0x10000000u) << "the extended schedule carries the id offset";

    // Editing the one-day event to span two days moves it.
    ASSERT_EQ(t->EditRecord(reg.updated[0].second.c_str()), 0);
    tagRFIELD v{};
    v.date = day;
    ASSERT_EQ(t->SetField("S_START_DATE", RFT_DATE, &v), 0);
    v.date = day + 2;
    ASSERT_EQ(t->SetField("S_END_DATE", RFT_DATE, &v), 0);
    CString id = reg.updated[0].second.c_str(), info;
    ASSERT_EQ(t->UpdateRecord(id, info), 0);
    ASSERT_EQ(t->GoToRecord(reg.updated[0].second.c_str()), 0) << "kept until the new copy is written";
    Registrations moved;
    ASSERT_EQ(t->BatchUpdate(&moved), 0);
    ASSERT_EQ(moved.updated.size(), 1u);
    EXPECT_GE(std::stoul(moved.updated[0].second), 0x10000000u);
    EXPECT_NE(t->GoToRecord(reg.updated[0].second.c_str()), 0) << "the old copy is gone";
    t->GetFirstErrorMessage(info);
}

// How many live records of the schedule databases hold the description.
int CountOnDevice(devsim::Simulator& sim, const std::string& memo) {
    int count = 0;
    sim.Configure([&](devsim::Device& d) {
        for (uint8_t db : {1, 2}) {
            devsim::Database data;
            ASSERT_EQ(d.ReadDatabase(db, data), 0);
            const devsim::Schema* schema = devsim::FindSchema(db);
            size_t at = 0;
            while (at < schema->fields.size() && schema->fields[at].tag != "MEMO") ++at;
            for (const devsim::Record& r : data.records)
                if (!r.Deleted() && at < r.fields.size() && std::string(r.fields[at].begin(), r.fields[at].end()) == memo)
                    ++count;
        }
    });
    return count;
}

// Writes an event (a new one, or the one with the id) from the day to
// `end` with the description; the result and the id the write gave.
std::pair<RRETURNCODE, std::string> WriteEvent(CRTlvDaskTransCal& t, const char* id, const char* memo, double day,
                                               double end) {
    EXPECT_EQ(id ? t.EditRecord(id) : t.AddNewRecord(""), 0);
    tagRFIELD v{};
    v.date = day;
    EXPECT_EQ(t.SetField("S_START_DATE", RFT_DATE, &v), 0);
    v.date = end;
    EXPECT_EQ(t.SetField("S_END_DATE", RFT_DATE, &v), 0);
    v.pszVal = const_cast<char*>(memo);
    EXPECT_EQ(t.SetField("S_DESCRIPTION4", RFT_STRING, &v), 0);
    CString written = id ? id : "", info;
    const RRETURNCODE rc = t.UpdateRecord(written, info);
    return {rc, std::string(static_cast<const char*>(written))};
}

// Runs in a row: an event is written; a later run moves it to the other
// database and that write fails; the next run writes something else. The
// event is still on the device, once; a run that moves it for good leaves
// it once in its new database.
TEST_F(Schedule, AFailedMoveKeepsTheRecordAcrossRuns) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt;
    auto open = [&](int mode) {
        return t->Open(mode, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context);
    };
    auto write = [&](const char* id, const char* memo, double end) {
        EXPECT_EQ(WriteEvent(*t, id, memo, day, end).first, 0);
    };

    ASSERT_EQ(open(3), 0);
    write(nullptr, "Design review", day);
    Registrations first;
    ASSERT_EQ(t->BatchUpdate(&first), 0);
    ASSERT_EQ(first.updated.size(), 1u);
    const std::string id = first.updated[0].second;
    ASSERT_EQ(t->Close(0), 0);
    ASSERT_EQ(CountOnDevice(*sim, "Design review"), 1);

    // The move's write is refused.
    ASSERT_EQ(open(4), 0);
    write(id.c_str(), "Design review", day + 1);
    sim->Inject(devsim::Fault("RDW", devsim::Fault::Action::Refuse, 1));
    Registrations failed;
    EXPECT_NE(t->BatchUpdate(&failed), 0);
    EXPECT_TRUE(failed.updated.empty());
    ASSERT_EQ(t->Close(0), 0);
    sim->ClearFaults();
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1);

    // A later run that writes something else.
    ASSERT_EQ(open(4), 0);
    write(nullptr, "Lunch", day);
    Registrations later;
    ASSERT_EQ(t->BatchUpdate(&later), 0);
    ASSERT_EQ(t->Close(0), 0);
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1) << "the only copy survives";
    EXPECT_EQ(CountOnDevice(*sim, "Lunch"), 1);

    // The move done for good.
    ASSERT_EQ(open(4), 0);
    write(id.c_str(), "Design review", day + 1);
    Registrations moved;
    ASSERT_EQ(t->BatchUpdate(&moved), 0);
    ASSERT_EQ(moved.updated.size(), 1u);
    EXPECT_GE(std::stoul(moved.updated[0].second), 0x10000000u);
    ASSERT_EQ(t->Close(0), 0);
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1);
}

// One record at a time (one-way transfer): a refused write keeps the old
// copy, and the next successful write does not take it.
TEST_F(Schedule, AFailedSingleMoveKeepsTheRecord) {
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt;
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    t->m_eTransferMode = 2;
    auto write = [&](const char* id, const char* memo, double end) { return WriteEvent(*t, id, memo, day, end); };
    const auto [added, id] = write(nullptr, "Design review", day);
    ASSERT_EQ(added, 0);
    sim->Inject(devsim::Fault("RDW", devsim::Fault::Action::Refuse, 1));
    EXPECT_NE(write(id.c_str(), "Design review", day + 1).first, 0);
    sim->ClearFaults();
    EXPECT_EQ(write(nullptr, "Lunch", day).first, 0);
    EXPECT_EQ(CountOnDevice(*sim, "Design review"), 1);
    EXPECT_EQ(CountOnDevice(*sim, "Lunch"), 1);
}

TEST_F(Schedule, RecordChecks) {
    ASSERT_EQ(t->Open(1, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    const double day = COleDateTime(2020, 5, 1, 0, 0, 0).m_dt, y2100 = COleDateTime(2100, 1, 1, 0, 0, 0).m_dt;
    const TypedValue ten{RFT_TIME, {.date = 10.0 / 24}, {}}, nine{RFT_TIME, {.date = 9.0 / 24}, {}};
    struct Case {
        std::map<std::string, TypedValue> fields;
        RRETURNCODE result;
        size_t warnings;
    } cases[] = {
        {{{"S_DESCRIPTION4", Memo(3)}}, RRET_FAILURE, 0},
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION4", Memo(1024)}}, RRET_SUCCESS, 0},
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION4", Memo(1025)}}, RRET_RECORD_WARNING, 1},
        {{{"S_START_DATE", Date(day)}, {"S_END_DATE", Date(day - 1)}, {"S_DESCRIPTION4", Memo(3)}},
         RRET_RECORD_WARNING, 1},
        {{{"S_START_DATE", Date(day)}, {"S_DESCRIPTION4", Memo(0)}}, RRET_RECORD_WARNING, 1},
        // Times are checked only for an event that ends on its start date.
        {{{"S_START_DATE", Date(day)}, {"S_START_TIME", ten}, {"S_END_TIME", nine}, {"S_DESCRIPTION4", Memo(3)}},
         RRET_RECORD_WARNING, 1},
        {{{"S_START_DATE", Date(day)}, {"S_END_DATE", Date(day + 1)}, {"S_START_TIME", ten}, {"S_END_TIME", nine},
          {"S_DESCRIPTION4", Memo(3)}},
         RRET_SUCCESS, 0},
        {{{"S_START_DATE", Date(day)}, {"S_END_DATE", Date(y2100)}, {"S_START_TIME", ten}, {"S_END_TIME", nine},
          {"S_DESCRIPTION4", Memo(3)}},
         RRET_RECORD_WARNING, 1},
    };
    for (Case& c : cases) {
        int ok = 5;
        EXPECT_EQ(t->IsOkToSetRecord("1", &ReadTyped, &c.fields, ok), c.result);
        EXPECT_EQ(ok, c.result == RRET_SUCCESS ? 1 : 0);
        size_t warnings = 0;
        CString text;
        while (t->GetFirstWarningMessage(text) == 0) ++warnings;
        EXPECT_EQ(warnings, c.warnings) << (&c - cases);
        t->GetFirstErrorMessage(text);
    }
}

// The engine's record for its field-read callback: dates by field id.
std::map<std::string, tagRFIELD> g_engineDates;
RRETURNCODE ReadEngineDate(const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& found) {
    const auto it = g_engineDates.find(fieldId);
    found = it != g_engineDates.end();
    if (found) {
        value = &it->second;
        type = RFT_DATE;
    }
    return RRET_SUCCESS;
}

std::string DayOf(double date) { return static_cast<const char*>(COleDateTime(date).Format("%Y-%m-%d")); }

// The engine's record check of a record holding one date: its result and
// the messages it queued ("" when none), the fatal flag cleared when it
// reports.
struct Checked {
    RRETURNCODE result;
    std::string error, warning;
};
Checked CheckDate(CRTlvDaskTransBase& t, const char* fieldId, double date) {
    g_engineDates = {{fieldId, {.date = date}}};
    int fatal = 1;
    Checked c{t.ValidateRecord("x", &ReadEngineDate, fatal), {}, {}};
    EXPECT_EQ(fatal, c.result == RRET_SUCCESS ? 1 : 0);
    CString text;
    if (t.GetFirstErrorMessage(text) == 0) c.error = text;
    if (t.GetFirstWarningMessage(text) == 0) c.warning = text;
    EXPECT_EQ(t.GetFirstErrorMessage(text), 1);
    EXPECT_EQ(t.GetFirstWarningMessage(text), 1);
    return c;
}

// A date the link library cannot write as it is (outside 1901 to 2154 it
// moves to the nearest year it packs) is told by the engine's record check
// and never reaches the device as another date: an event's start outside
// the dates the translator keeps refuses the event, a birthday is left out.
TEST_F(Schedule, AStartTheDeviceCannotKeepRefusesTheEvent) {
    struct Case {
        TypedValueLite start;
        const char* back;   // as the device gives it back; null: refused
    } cases[] = {{DateOn(1901, 1, 1), "19010101"},
                 {DateOn(2099, 12, 31), "20991231"},
                 {DateOn(1900, 1, 1), nullptr},
                 {DateOn(2155, 1, 1), nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(DayOf(c.start.value.date));
        const Checked checked = CheckDate(*t, "S_START_DATE", c.start.value.date);
        EXPECT_EQ(checked.result, c.back ? RRET_SUCCESS : RRET_FAILURE);
        EXPECT_EQ(checked.error.substr(0, 4), c.back ? "" : "#505");
        if (c.back) {
            EXPECT_EQ(RoundTrip(*t, context, {{"S_START_DATE", c.start}}).at("S_START_DATE"), c.back);
            continue;
        }
        ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
        ASSERT_EQ(t->AddNewRecord(""), 0);
        ASSERT_EQ(t->SetField("S_START_DATE", RFT_DATE, &c.start.value), 0);
        CString id, info, text;
        EXPECT_EQ(t->UpdateRecord(id, info), RRET_FAILURE);
        ASSERT_EQ(t->GetFirstErrorMessage(text), 0);
        EXPECT_EQ(std::string(text).substr(0, 4), "#505");
        Registrations reg;
        ASSERT_EQ(t->BatchUpdate(&reg), 0);
        EXPECT_TRUE(reg.updated.empty());
    }
}

TEST_F(Contacts, ABirthdayTheDeviceCannotKeepIsToldAndLeftOut) {
    struct Case {
        TypedValueLite birthday;
        const char* back;   // as the device gives it back; null: told and left out
    } cases[] = {{DateOn(1901, 1, 1), "19010101"},
                 {DateOn(2154, 12, 31), "21541231"},
                 {DateOn(1900, 5, 5), nullptr},
                 {DateOn(2155, 3, 3), nullptr}};
    for (const Case& c : cases) {
        const std::string day = DayOf(c.birthday.value.date);
        SCOPED_TRACE(day);
        const Checked checked = CheckDate(*t, "S_BIRTHDAY", c.birthday.value.date);
        EXPECT_EQ(checked.result, c.back ? RRET_SUCCESS : RRET_RECORD_WARNING);
        EXPECT_EQ(checked.warning, c.back ? "" : "#592 Birthday " + day + " not kept.");
        const std::map<std::string, std::string> back =
            RoundTrip(*t, context, {{"S_NAME", Text("Born at a limit")}, {"S_BIRTHDAY", c.birthday}});
        EXPECT_EQ(back.at("S_BIRTHDAY"), c.back ? c.back : "none");
        t->Close(0);
    }
}

}  // namespace

namespace {

using Mail = Translator<CRTlvDaskTransMail, 20>;

TEST_F(Mail, MailStatusChoosesTheBox) {
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    for (int status : {1, 0}) {
        ASSERT_EQ(t->AddNewRecord(""), 0);
        tagRFIELD v{};
        v.lVal = status;
        ASSERT_EQ(t->SetField("S_MAILINFO", RFT_INTEGER, &v), 0);
        v.pszVal = const_cast<char*>("Subject");
        ASSERT_EQ(t->SetField("S_SUBJECT", RFT_STRING, &v), 0);
        CString id, info;
        ASSERT_EQ(t->UpdateRecord(id, info), 0);
    }
    Registrations reg;
    ASSERT_EQ(t->BatchUpdate(&reg), 0);
    ASSERT_EQ(reg.updated.size(), 2u);
    std::vector<bool> incoming;
    for (const auto& [batch, id] : reg.updated) incoming.push_back(std::stoul(id) >= 0x10000000u);
    std::sort(incoming.begin(), incoming.end());
    EXPECT_EQ(incoming, (std::vector<bool>{false, true})) << "one outgoing, one incoming with the id offset";

    int handled = 5;
    tagRFIELD v{};
    CRTlvDaskField subject;
    subject.Set("S_SUBJECT", 68, 52, "Subject", RFT_STRING, 0x14, false);
    EXPECT_EQ(t->GetSpecialField(subject, v, handled), 0);
    EXPECT_EQ(handled, 0);
}

// An incoming mail keeps its status word; its mail id is its record id.
TEST_F(Mail, IncomingMailKeepsItsStatusAndId) {
    const std::map<std::string, std::string> back =
        RoundTrip(*t, context,
                  {{"S_MAILINFO", Number(1)}, {"S_SUBJECT", Text("Hello")}, {"S_FROM", Text("ann@example.org")},
                   {"S_MAILID", Text("<1234@example.org>")}});
    ASSERT_TRUE(back.count("id"));
    EXPECT_GE(std::stoul(back.at("id")), 0x10000000u);
    EXPECT_EQ(back.at("S_MAILINFO"), "1");
    EXPECT_EQ(back.at("S_MAILID"), back.at("id"));
    EXPECT_EQ(back.at("S_SUBJECT"), "Hello");
}

TEST_F(Mail, CloseEmptiesOnlyTheLinkLibrarysTemporaryFolder) {
    qstdask::test::CreateKey(STETHIX_REGISTRY_KEY);
    const std::string data = qs::test::MakeTempDir("data");
    ASSERT_EQ(mkdir((data + "/temp").c_str(), 0700), 0);
    std::ofstream(data + "/temp/QST1.tmp") << "x";
    std::ofstream(data + "/keep.txt") << "x";
    ASSERT_EQ(WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, ""), 0);
    EXPECT_EQ(t->Close(3), 0);
    EXPECT_EQ(access((data + "/temp/QST1.tmp").c_str(), F_OK), 0) << "no folder named: nothing deleted";
    ASSERT_EQ(WriteRegString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, data.c_str()), 0);
    EXPECT_EQ(t->Close(3), 0);
    EXPECT_NE(access((data + "/temp/QST1.tmp").c_str(), F_OK), 0);
    EXPECT_EQ(access((data + "/keep.txt").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// A mail the device keeps without its information word reads as what its
// box holds: received in the incoming box, sent in the outgoing box; a
// word the device keeps is handed out as it is.
TEST_F(Mail, AMailWithoutItsInformationWordIsWhatItsBoxHolds) {
    OnDevice([](devsim::Device& d) {
        auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
        d.AddRecord(15, {{"SUBJ", text("Draft")}});
        d.AddRecord(16, {{"SUBJ", text("Arrived")}});
        d.AddRecord(16, {{"SUBJ", text("Read")}, {"MINF", {0x01, 0x00, 0x02, 0x00}}});
        return 0;
    });
    ASSERT_EQ(t->Open(3, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
    std::map<std::string, int32_t> status;
    for (RRETURNCODE rc = t->MoveFirst(); rc == 0; rc = t->MoveNext()) {
        RFIELDTYPE type = RFT_STRING;
        tagRFIELD v{};
        ASSERT_EQ(t->GetField("S_SUBJECT", type, v), 0);
        const std::string subject = v.pszVal ? v.pszVal : "";
        FreeQuenString(v.pszVal);
        type = RFT_INTEGER;
        v = {};
        ASSERT_EQ(t->GetField("S_MAILINFO", type, v), 0);
        status[subject] = v.lVal;
    }
    EXPECT_EQ(status.at("Draft"), 4);
    EXPECT_EQ(status.at("Arrived"), 1);
    EXPECT_EQ(status.at("Read"), 0x20001);
}

}  // namespace

namespace {

// Asked for every record after a run that broke (an empty reference, opened
// for changes), the mail translator lists the mails the engine knows: also
// one the device has deleted since (the device never tells of its mail's
// deletions, so the engine must not take it as deleted and delete it on the
// PC), and not one the mail rules kept from the PC (incoming mail while the
// first mail client is the chosen one). A full synchronisation keeps the
// rule and lists no incoming mail.
TEST_F(Mail, AfterABrokenRunTheKnownMailIsListed) {
    const auto incoming = [&] {
        std::set<std::string> ids;
        OnDevice([&](devsim::Device& d) {
            devsim::Database box;
            d.ReadDatabase(16, box);
            for (const devsim::Record& r : box.records)
                if (!r.Deleted()) ids.insert(std::to_string(r.id + 0x10000000u));
            return 0;
        });
        return ids;
    };
    const auto listed = [&](int mode) {
        std::set<std::string> ids;
        EXPECT_EQ(t->Open(mode, RACCESSMODE{}, RUPDATEMODE{}, 0, nullptr, -1, nullptr, nullptr, nullptr, context), 0);
        CString id;
        for (RRETURNCODE rc = t->GetFirstNewId("", id); rc == 0; rc = t->GetNextNewId("", id))
            if (std::stoul(std::string(id)) >= 0x10000000u) ids.insert(std::string(id));
        CString ref;
        EXPECT_EQ(t->UpdateSyncInfo(ref), 0);
        t->Close(mode);
        return ids;
    };
    // Another mail client: the full synchronisation takes the incoming mail.
    ASSERT_EQ(WriteRegString(TLV_AUTODETECT_KEY, "MailTransrator", "Other"), 0);
    const std::set<std::string> known = incoming();
    ASSERT_GE(known.size(), 2u);
    EXPECT_EQ(listed(3), known);
    // The device deletes one and receives one; the first mail client is
    // chosen now.
    OnDevice([&](devsim::Device& d) {
        d.RemoveRecord(16, static_cast<uint32_t>(std::stoul(*known.begin()) - 0x10000000u));
        d.AddRecord(16, {{"SUBJ", {'N', 'e', 'w'}}});
        return 0;
    });
    ASSERT_EQ(WriteRegString(TLV_AUTODETECT_KEY, "MailTransrator", "QcEud"), 0);
    ASSERT_EQ(incoming().size(), known.size());
    EXPECT_EQ(listed(4), known);
    EXPECT_EQ(listed(3), std::set<std::string>{});
}

}  // namespace
