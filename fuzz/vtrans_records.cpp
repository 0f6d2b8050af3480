// Fuzz target: the device data translator's record-list tokenizer and its
// field conversions on arbitrary device bytes. The first byte picks the
// road, the second (where one is needed) the device row:
//   0  record-list lines and plain lists
//   1  an address-book field in the device's form, to the PC and back
//   2  an address-book field as cached text
//   3  the device's date forms
//   4  a schedule field in the link's form (the third byte: its part)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vtrans/contacts.h"
#include "vtrans/listparser.h"
#include "vtrans/schedule.h"
#include "vtrans/vdate.h"

namespace {

class Contacts : public CVContacts {
public:
    using CVApplication::FreeHeaps;
    void SetPart(int part) { m_nFieldPart = part; }
};

class Schedule : public CVSchedule1 {
public:
    void SetPart(int part) { m_nFieldPart = part; }
};

void Tokenize(const std::string& line) {
    CVListParser parser;
    parser.SetInput(line.data(), line.size());
    CString name;
    CStringArray values;
    int count = -1;
    for (int i = 0; i < 64 && parser.ParseNamedLine(name, values, count) == 0; ++i) {
        if (count != values.GetSize()) std::abort();
        if (static_cast<size_t>(name.GetLength()) > VLIST_MAX_NAME) std::abort();
    }
    parser.SetInput(line.data(), line.size());
    values.RemoveAll();
    if (parser.ParseList(values, count) == 0 && !line.empty() && count != values.GetSize()) std::abort();
}

// Every PC value the application holds, read as the engine reads them, and
// written back into the device's form.
void RoundTrip(CVApplication& app, Contacts* contacts) {
    const VFieldTables& tables = app.Tables();
    for (int i = 0; i < tables.pcCount; ++i) {
        RFIELDTYPE type{};
        tagRFIELD value{};
        app.GetPCFieldData(tables.pc[i].szTag, type, value);
        if (type == RFT_STRING) FreeQuenString(value.pszVal);
    }
    if (!contacts) return;
    for (int r = 0; r < tables.deviceCount; ++r) {
        const tagRTYPEDFIELD* values[4] = {};
        for (int k = 0; k < 4; ++k) {
            const int index = tables.device[r].anPCIndex[k];
            values[k] = index > 0 ? app.PCValue(index) : nullptr;
        }
        CString work;
        _tagTXCDBFIELD slot{};
        contacts->ConvertPCToVField(tables.device[r].nFieldId, r, values[0], values[1], values[2], values[3], work,
                                    slot, nullptr);
        if (slot.dwLength != 0 && slot.dwLength != 0xFFFFFFFF && !slot.pData) std::abort();
    }
    contacts->FreeHeaps();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int mode = data[0] % 5;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mode == 0) {
        Tokenize(rest);
        return 0;
    }
    if (mode == 3) {
        const std::string text(rest.c_str());
        win::BYTE packed[5] = {};
        if (PackVorlenDate(text.c_str(), packed)) {
            CString back;
            UnpackVorlenDate(packed, back);
            if (back.GetLength() < 8 || back.GetLength() > 14) std::abort();
        }
        VorlenDateToDate(text.c_str(), 0);
        VorlenDateToDate(text.c_str(), 1);
        VorlenStampToDate(text.c_str());
        if (rest.size() >= 5) {
            CString unpacked;
            UnpackVorlenDate(reinterpret_cast<const win::BYTE*>(rest.data()), unpacked);
        }
        return 0;
    }
    if (rest.empty()) return 0;
    const std::vector<uint8_t> bytes(rest.begin() + 1, rest.end());
    if (mode == 4) {
        if (bytes.empty()) return 0;
        Schedule app;
        const tagVFIELDDEF& row = app.Tables().device[static_cast<uint8_t>(rest[0]) % app.Tables().deviceCount];
        app.SetPart(bytes[0] % 3);
        const std::vector<uint8_t> field(bytes.begin() + 1, bytes.end());
        _tagTXCDBFIELD slot{12, static_cast<win::DWORD>(field.size()),
                            field.empty() ? nullptr : const_cast<win::BYTE*>(field.data())};
        app.ConvertVToPCField1(row.nFieldId, row.nType, row.dwFlags, slot);
        RoundTrip(app, nullptr);
        return 0;
    }
    Contacts app;
    const tagVFIELDDEF& row = app.Tables().device[static_cast<uint8_t>(rest[0]) % app.Tables().deviceCount];
    if (mode == 1) {
        // The slot holds exactly the device's bytes: nothing after them.
        _tagTXCDBFIELD slot{12, static_cast<win::DWORD>(bytes.size()),
                            bytes.empty() ? nullptr : const_cast<win::BYTE*>(bytes.data())};
        app.ConvertVToPCField1(row.nFieldId, row.nType, row.dwFlags, slot);
    } else {
        const std::string text(bytes.begin(), bytes.end());
        app.ConvertVToPCField(row.nFieldId, row.nType, row.dwFlags, text.c_str());
        CString out;
        CVRecApplication::ConvertFieldCodes(text.c_str(), out, row.dwFlags | 0x1E);
        CVRecApplication::SplitEmailFields(text.c_str(), out);
    }
    RoundTrip(app, &app);
    return 0;
}
