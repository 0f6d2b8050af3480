// The fuzz target's seeds, made by the record applications' own writers
// (a part of the records test program).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/records.h"
#include "support/vtrans_test.h"
#include "qsutil/messages.h"
#include "vtrans/contacts.h"
#include "vtrans/linkerror.h"
#include "vtrans/listparser.h"
#include "vtrans/rectranslator.h"
#include "vtrans/schedule.h"
#include "vtrans/vdate.h"

namespace {

using namespace vtrans_records;

// The fuzz target's seeds, made by the translator's own writers: record-list
// lines as the selective read builds them, every field as the conversions
// put it on the device, the device's date forms. With QS_WRITE_FUZZ_SEEDS
// naming a folder they are written there (fuzz/corpus/vtrans_records).
class SeedContacts : public CVContacts {
public:
    void SetPart(int part) { m_nFieldPart = part; }
};
// Opens the inherited part number to the test, so that the loop at the end can ask for one device
// field three times, once for each part.
class SeedSchedule : public CVSchedule1 {
public:
    void SetPart(int part) { m_nFieldPart = part; }
};

// Seeds gather in a map first and reach the disk only at the end. A failed ASSERT on the way
// leaves the test before any file is written, while a seed count below 40 is reported but does not
// stop the writing.
TEST(FuzzSeeds, MadeByTheWriters) {
    std::map<std::string, std::string> seeds;
    // The first byte of every seed is its mode: 0 a record-list line, 1 an address-book field, 2
    // the same field for rows with flags, 3 a date, 4 a schedule field. A name used twice keeps
    // only the later seed.
    auto seed = [&](const std::string& name, int mode, const std::string& body) {
        seeds[name] = std::string(1, static_cast<char>(mode)) + body;
    };
    CStringArray pad;
    // Items 0, 2 and 4 stay empty, so the line also covers columns without text.
    pad.SetSize(5);
    pad[1] = "20240420210000";
    pad[3] = "20240420203000";
    seed("line_report_pad", 0, MakeRecordListLine("42", pad).GetString());
    CStringArray mail;
    mail.Add("alice@example.com(h)");
    mail.Add("a!\"b!,c(w)");
    seed("line_mail_list", 0, std::string(MakeRecordListLine("7", mail).GetString()) + "\x01tail");

    // Every address-book field in the device's form.
    SeedContacts contacts;
    contacts.AddNewRecord(nullptr);
    for (int i = 0; i < contacts.Tables().pcCount; ++i) {
        const tagPCFIELDDEF& row = contacts.Tables().pc[i];
        tagRFIELD v{};
        RFIELDTYPE type = row.eType;
        // Mixes quotes, punctuation, a two-byte character, a line break and high bytes. The field
        // value points into this string, which must therefore outlive the SetField call.
        std::string text = std::string(row.szTag) + " \"x\"!, \x82\x60\r\nline\xB6\xDE";
        if (type == RFT_STRING) v.pszVal = text.data();
        if (type == RFT_DATE) v.date = Day(1980, 5, 17);
        if (type == RFT_BOOL) v.bVal = 1;
        contacts.SetField(row.szTag, type, &v);
    }
    for (int r = 0; r < contacts.Tables().deviceCount; ++r) {
        const tagVFIELDDEF& row = contacts.Tables().device[r];
        const tagRTYPEDFIELD* values[4] = {};
        for (int k = 0; k < 4; ++k)
            values[k] = row.anPCIndex[k] > 0 ? contacts.PCValue(row.anPCIndex[k]) : nullptr;
        // A negative count means that the row takes its value from the row before it, through that
        // row's second index. The table's first row must therefore never have one.
        if (row.nPCFieldCount < 0) values[0] = contacts.PCValue(contacts.Tables().device[r - 1].anPCIndex[1]);
        CString work;
        _tagTXCDBFIELD slot{};
        ASSERT_EQ(contacts.ConvertPCToVField(row.nFieldId, r, values[0], values[1], values[2], values[3], work, slot,
                                             nullptr),
                  0);
        // A field without data still makes a seed, of the mode and row bytes alone. Copying the
        // bytes here keeps the seeds independent of the heaps freed below.
        const std::string bytes =
            slot.pData && slot.dwLength != TXCFIELD_NOT_GIVEN ? std::string(reinterpret_cast<char*>(slot.pData), slot.dwLength) : "";
        // The row travels as one byte, so row 3 gives the bytes 1, 3 and then the field; an index
        // above 255 would not fit.
        seed(std::string("contact_") + row.szTag, 1, std::string(1, static_cast<char>(r)) + bytes);
        if (row.dwFlags) seed(std::string("cached_") + row.szTag, 2, std::string(1, static_cast<char>(r)) + bytes);
    }
    contacts.FreeHeaps();

    // Dates: a stamp, a day alone, and their packed forms.
    for (const char* text : {"19991231235959", "20240229", "Z20240506      "}) {
        // First character and length keep the names apart: the three texts become date_text_114,
        // date_text_28 and date_text_Z15.
        seed(std::string("date_text_") + text[0] + std::to_string(std::strlen(text)), 3, text);
        win::BYTE packed[5] = {};
        if (PackVorlenDate(text, packed)) seed(std::string("date_packed_") + std::to_string(std::strlen(text)), 3,
                                               std::string(reinterpret_cast<char*>(packed), 5));
    }

    // Schedule fields in the link's form, part by part.
    SeedSchedule schedule;
    schedule.AddNewRecord(nullptr);
    auto set = [&](const char* tag, RFIELDTYPE type, double date) {
        tagRFIELD v{};
        v.date = date;
        schedule.SetField(tag, type, &v);
    };
    set("STDT", RFT_DATE, Day(2024, 5, 6));
    set("STTI", RFT_TIME, Day(2024, 5, 6, 9, 0));
    set("ENDT", RFT_DATE, Day(2024, 5, 6));
    set("ENTI", RFT_TIME, Day(2024, 5, 6, 10, 0));
    set("ALDT", RFT_DATE, Day(2024, 5, 6));
    set("ALTI", RFT_TIME, Day(2024, 5, 6, 8, 45));
    tagRFIELD on{};
    on.bVal = 1;
    RFIELDTYPE boolType = RFT_BOOL;
    schedule.SetField("ALON", boolType, &on);
    for (int r = 0; r < schedule.Tables().deviceCount; ++r) {
        const tagVFIELDDEF& row = schedule.Tables().device[r];
        int targets[4] = {};
        for (int k = 0; k < 4; ++k) targets[k] = row.anPCIndex[k];
        // Here a negative count borrows two values from the row before, at its indexes 2 and 3.
        if (row.nPCFieldCount < 0) {
            targets[0] = schedule.Tables().device[r - 1].anPCIndex[2];
            targets[1] = schedule.Tables().device[r - 1].anPCIndex[3];
        }
        for (int part = 0; part < 3; ++part) {
            schedule.SetPart(part);
            CString work;
            // The slot starts zeroed for each part, so data from the part before cannot pass for
            // this one's.
            _tagTXCDBFIELD slot{};
            schedule.ConvertPCToVField(row.nFieldId, r, targets[0] > 0 ? schedule.PCValue(targets[0]) : nullptr,
                                       targets[1] > 0 ? schedule.PCValue(targets[1]) : nullptr, nullptr, nullptr,
                                       work, slot, nullptr);
            if (!slot.pData || slot.dwLength == TXCFIELD_NOT_GIVEN) continue;
            // Row 2, part 1 gives the bytes 4, 2, 1 and then the field.
            seed(std::string("schedule_") + row.szTag + std::to_string(part), 4,
                 std::string(1, static_cast<char>(r)) + std::string(1, static_cast<char>(part)) +
                     std::string(reinterpret_cast<char*>(slot.pData), slot.dwLength));
        }
    }
    schedule.FreeHeaps();
    EXPECT_GE(seeds.size(), 40u);

    // The folder must already exist, as fopen does not create it. Binary mode keeps line breaks
    // inside the seeds unchanged.
    if (const char* folder = std::getenv("QS_WRITE_FUZZ_SEEDS")) {
        for (const auto& [name, bytes] : seeds) {
            FILE* file = std::fopen((std::string(folder) + "/" + name).c_str(), "wb");
            ASSERT_NE(file, nullptr) << name;
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
}

}  // namespace
