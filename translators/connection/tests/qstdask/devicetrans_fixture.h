// What the parts of the device translators' test share: a translator
// object of the library started against the simulated device, field
// values as the engine hands them, and one record written and read back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "fixture.h"
#include "mfc/oledatetime.h"
#include "qstdask/devicetrans.h"

namespace devicetrans_test {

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
inline TypedValueLite Text(const char* text) { return {RFT_STRING, {}, text}; }
inline TypedValueLite DateOn(int y, int m, int d) { return {RFT_DATE, {.date = COleDateTime(y, m, d, 0, 0, 0).m_dt}, {}}; }
inline TypedValueLite Number(int v) { return {RFT_INTEGER, {.lVal = v}, {}}; }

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

}  // namespace devicetrans_test
