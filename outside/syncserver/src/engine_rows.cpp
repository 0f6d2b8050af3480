// The engine's tables as the server reads them (engine_rows.h).
#include "engine_rows.h"

#include <cstdio>

#include "mfc/oledatetime.h"

namespace quensync {

// Asks the record for the type and value together and lets the type choose which member of the
// value is read. A failed read, a null value, a null string and a type with no case all end as
// empty text.
std::string FieldText(const CRTranRec& record, const std::string& fieldId) {
    RFIELDTYPE type{};
    const tagRFIELD* value = nullptr;
    if (record.GetField(fieldId.c_str(), type, value) != RRET_SUCCESS || !value) return {};
    char number[64] = {};
    switch (type) {
    case RFT_STRING: return value->pszVal ? value->pszVal : "";
    case RFT_INTEGER: return std::to_string(value->lVal);
    case RFT_BOOL: return value->bVal ? "Yes" : "No";
    case RFT_DOUBLE:
    case RFT_TIMESPAN: std::snprintf(number, sizeof number, "%g", value->dblVal); return number;
    case RFT_DATE:
    case RFT_TIME:
    case RFT_DATETIME: {
        // Dates at or above kNoDate count as unset, so they must be caught before COleDateTime
        // gets them.
        if (value->date >= kNoDate) return {};
        const COleDateTime when(value->date);
        if (type == RFT_DATE) return when.Format("%x").GetString();
        if (type == RFT_TIME) return when.Format("%X").GetString();
        return when.Format("%x %X").GetString();
    }
    default: return {};  // binary values are not shown
    }
}


void ReadMapping(const CRMapping& mapping, FieldMapping* out) {
    *out = FieldMapping{};
    // Side 1 is the anchor and fills a, side 0 fills b; a side without field info stays empty.
    for (int side : {1, 0}) {
        std::vector<MappingField>& fields = side ? out->a : out->b;
        const tagRFIELDINFO* info = mapping.GetFieldInfo(side);
        for (int i = 0; info && i < mapping.GetFieldCount(side); ++i)
            fields.push_back({info[i].pszFieldId ? info[i].pszFieldId : "",
                              info[i].pszFieldName ? info[i].pszFieldName : "", static_cast<int>(info[i].type)});
    }
    ReadLinks(mapping, &out->links);
}


// Appends without clearing; ReadMapping has already reset its output. Each link packs the anchor
// index in the low 16 bits and the partner index in the high 16: 0x00030002 gives (2, 3).
void ReadLinks(const CRMapping& mapping, std::vector<std::pair<int, int>>* into) {
    const CDWordArray& links = mapping.GetLinks();
    for (int i = 0; i < links.GetSize(); ++i)
        into->emplace_back(static_cast<int>(links[i] & 0xFFFF), static_cast<int>(links[i] >> 16));
}


}  // namespace quensync
