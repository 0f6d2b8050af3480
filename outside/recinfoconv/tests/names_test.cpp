// The link's field names of every device database, read through the link
// object from the simulated device, against the tables of the two
// translators that look them up: the device data translator matches its
// report-pad and ink-note rows by name and position, the connection
// translator knows every name of its databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mfc/oledatetime.h"
#include "ntethix_test/line.h"
#include "qs_test/test_main.h"
#include "qstdask/record.h"
#include "stethix/stethix.h"
#include "vtrans/fields.h"
#include "win/heap.h"

using win::DWORD;

namespace {

class LinkNames : public ::testing::Test {
protected:
    void SetUp() override {
        ntethix::test::UseShortTimeouts();
        ASSERT_NE(lines.Add(9), nullptr);
        ASSERT_EQ(link.S_TXCOpenPort("COM9: flow=2", 0), 1);
        _tagTXCCONNECTINFO info{};
        ASSERT_EQ(link.S_TXCWaitConnection(3000, &info), 1) << std::hex << link.S_TXCGetLastError();
        heap = win::HeapCreate(0, 1, 0);
    }
    void TearDown() override {
        link.S_TXCClosePort();
        win::HeapDestroy(heap);
    }

    struct Field {
        std::string name;
        DWORD type;
    };
    std::vector<Field> Names(DWORD db) {
        _tagS_TXCDBINFO info{S_TXCDBINFO_SIZE, 0, 0, nullptr};
        EXPECT_EQ(link.S_TXCGetDBInfo(db, heap, &info), 1) << db << ": " << std::hex << link.S_TXCGetLastError();
        std::vector<Field> names;
        for (DWORD i = 0; i < info.dwFieldCount; ++i)
            names.push_back({std::string(info.pFields[i].szName, strnlen(info.pFields[i].szName, 32)),
                             info.pFields[i].dwType});
        return names;
    }

    ntethix::test::Lines lines;
    CStethixApp link;
    win::HANDLE heap = nullptr;
};

TEST_F(LinkNames, PagesCarryTheDeviceTranslatorsRowsInOrder) {
    const struct {
        DWORD db;
        const VFieldTables& tables;
    } cases[] = {{8, vtables::kReportPad}, {11, vtables::kInkNote}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        const std::vector<Field> names = Names(c.db);
        std::vector<std::string> rows;
        for (int i = 0; i < c.tables.deviceCount; ++i) rows.push_back(c.tables.device[i].szTag);
        std::vector<std::string> got;
        for (const Field& f : names) got.push_back(f.name);
        EXPECT_EQ(got, rows);
    }
}

// Every name the connection translator reads and writes is carried by the
// link; names it does not know (the stamps, the alarm) it passes over.
TEST_F(LinkNames, ConnectionTranslatorsNamesAreCarried) {
    for (DWORD db : {1u, 2u}) {
        SCOPED_TRACE(db);
        std::vector<std::string> carried;
        for (const Field& f : Names(db)) carried.push_back(f.name);
        for (const std::string& name : CVorlenRecord::LinkFieldNames(db))
            EXPECT_NE(std::find(carried.begin(), carried.end(), name), carried.end()) << name;
    }
}

// A report pad read in PC form: the creation time is a date under the
// name the device translator matches, the page title stays text.
TEST_F(LinkNames, ReportPadCreationTimeArrives) {
    const std::vector<Field> names = Names(8);
    int created = -1, title = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].name == "S_CREATION_DATETIME ") created = static_cast<int>(i);
        if (names[i].name == "S_PAGE_TITLE") title = static_cast<int>(i);
    }
    ASSERT_GE(created, 0);
    ASSERT_GE(title, 0);

    DWORD* ids = nullptr;
    DWORD count = 0;
    ASSERT_EQ(link.S_TXCGetRecordList(8, heap, &ids, &count), 1);
    ASSERT_GE(count, 1u);
    _tagTXCDBREC record{TXCDBREC_SIZE, 0, ids[0], nullptr};
    _tagTXCDBREC* records[] = {&record};
    DWORD converted = 0;
    ASSERT_EQ(link.S_TXCGetRecordData(8, records, 1, heap, &converted), 1) << std::hex << link.S_TXCGetLastError();
    ASSERT_EQ(record.dwFieldCount, names.size());

    const _tagTXCDBFIELD& stamp = record.pFields[created];
    ASSERT_EQ(stamp.dwLength, sizeof(double));
    double date = 0;
    std::memcpy(&date, stamp.pData, sizeof date);
    EXPECT_STREQ(COleDateTime(date).Format("%Y%m%d%H%M%S").GetString(), "20240420203000");
    const _tagTXCDBFIELD& text = record.pFields[title];
    ASSERT_NE(text.pData, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(text.pData), "Shopping");
}

}  // namespace
