// What the parts of the record applications' test share: dates, the
// strings of the suite, and the engine's record for the field-read
// callback (one record for the whole test program).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mfc/oledatetime.h"
#include "qssync/translator.h"
#include "qsutil/messages.h"
#include "vtrans/application.h"

namespace vtrans_records {

inline double Day(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    COleDateTime t;
    t.SetDateTime(y, m, d, hh, mm, ss);
    return t;
}

inline std::string Text(win::UINT id) {
    CString text;
    LoadQuenString(id, text);
    return text.GetString();
}

// The engine's record for the field-read callback.
inline std::map<std::string, std::pair<RFIELDTYPE, tagRFIELD>> g_record;
inline std::vector<std::string> g_texts;   // keeps the record's texts alive

inline RRETURNCODE ReadRecordField(const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& found) {
    auto it = g_record.find(fieldId);
    found = it != g_record.end();
    if (found) {
        type = it->second.first;
        value = &it->second.second;
    }
    return RRET_SUCCESS;
}

inline void Put(const char* id, RFIELDTYPE type, double date) {
    tagRFIELD v{};
    v.date = date;
    g_record[id] = {type, v};
}
inline void PutText(const char* id, const std::string& text) {
    g_texts.push_back(text);
    tagRFIELD v{};
    v.pszVal = g_texts.back().data();
    g_record[id] = {RFT_STRING, v};
}
inline void PutFlag(const char* id, bool on) {
    tagRFIELD v{};
    v.lVal = on ? 1 : 0;
    g_record[id] = {RFT_BOOL, v};
}

inline double DateValue(CVApplication& app, const char* id) {
    RFIELDTYPE type{};
    tagRFIELD value{};
    app.GetPCFieldData(id, type, value);
    return value.date;
}

inline std::string TextValue(CVApplication& app, const char* id) {
    RFIELDTYPE type{};
    tagRFIELD value{};
    if (app.GetField(id, type, value) != 0 || type != RFT_STRING) return "<none>";
    std::string text = value.pszVal ? value.pszVal : "";
    FreeQuenString(value.pszVal);
    return text;
}

}  // namespace vtrans_records
