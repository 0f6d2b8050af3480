// The whole road with the PC side's record filters, as the manager keeps
// them per contract: a text filter on the contacts and a date filter on the
// schedule let only the matching PC records cross; runs under the filters
// delete nothing on either side; a run after the filters are taken away
// carries the rest.
#include <ctime>

#include "road_fixture.h"
#include "win/registry.h"

namespace {

using namespace road_test;

constexpr const char* kContracts = "SOFTWARE\\Quen Software\\Sorvana 98\\Contracts";

void SetText(const std::string& key, const char* name, const std::string& value) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                  &k, nullptr),
              0);
    win::RegSetValueEx(k, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                       static_cast<win::DWORD>(value.size() + 1));
    win::RegCloseKey(k);
}
void SetNumber(const std::string& key, const char* name, win::DWORD value) {
    win::HKEY k = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                  &k, nullptr),
              0);
    win::RegSetValueEx(k, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value), sizeof value);
    win::RegCloseKey(k);
}

std::string Event(const std::string& summary, const std::string& day) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:" + summary +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + day + "T100000\r\nDTEND:" + day + "T110000\r\nSUMMARY:" + summary +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}
std::string Card(const std::string& name, const std::string& phone) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nTEL;TYPE=HOME,VOICE:" + phone + "\r\nEND:VCARD\r\n";
}

// A day from now as yyyymmdd.
std::string Day(int fromToday) {
    std::time_t t = std::time(nullptr) + fromToday * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &tm);
    return text;
}

TEST_F(Road, OnlyRecordsInsideThePcFiltersCrossAndNothingIsDeletedByThem) {
    // A first run makes the profile and brings the hand-held's records to
    // the PC.
    ASSERT_TRUE(Synchronise()) << said;
    auto contacts = DeviceContacts();
    auto schedule = DeviceSchedule();
    ASSERT_EQ(PcContacts(), contacts);
    ASSERT_EQ(PcSchedule(), schedule);

    // New on the PC, inside and outside the filters the user then sets:
    // contract 1 pairs the contacts, full names containing "LIND"; contract
    // 2 the schedule, the weeks around this one. Most records the hand-held
    // brought are outside them now.
    std::ofstream(organiser + "/Contacts/Lena Lindgren.vcf", std::ios::binary) << Card("Lena Lindgren", "01-1111");
    std::ofstream(organiser + "/Contacts/Otto Berg.vcf", std::ios::binary) << Card("Otto Berg", "01-2222");
    std::ofstream(organiser + "/Calendar/Soon.ics", std::ios::binary) << Event("Soon", Day(1));
    std::ofstream(organiser + "/Calendar/Long ago.ics", std::ios::binary) << Event("Long ago", "20010105");
    SetText(std::string(kContracts) + "\\1", "TextFilterId", "FullName");
    SetText(std::string(kContracts) + "\\1", "TextFilterData", "LIND");
    SetText(std::string(kContracts) + "\\2", "DateFilterId", "StartDate");
    SetNumber(std::string(kContracts) + "\\2", "FromWeeks", 2);
    SetNumber(std::string(kContracts) + "\\2", "ToWeeks", 8);
    SetNumber(std::string(kContracts) + "\\2", "RecurringOnly", 0);

    // Only the new records inside the filters cross; nothing is taken for
    // deleted on either side.
    ASSERT_TRUE(Synchronise()) << said;
    contacts.insert("Lena Lindgren|01-1111");
    schedule.insert("Soon");
    EXPECT_EQ(DeviceContacts(), contacts);
    EXPECT_EQ(DeviceSchedule(), schedule);
    const auto pcContacts = PcContacts(), pcSchedule = PcSchedule();
    EXPECT_EQ(pcContacts.size(), contacts.size() + 1);
    EXPECT_EQ(pcContacts.count("Otto Berg|01-2222"), 1u);
    EXPECT_EQ(pcSchedule.size(), schedule.size() + 1);
    EXPECT_EQ(pcSchedule.count("Long ago"), 1u);

    // Again under the filters: nothing moves.
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(DeviceContacts(), contacts);
    EXPECT_EQ(DeviceSchedule(), schedule);
    EXPECT_EQ(PcContacts(), pcContacts);
    EXPECT_EQ(PcSchedule(), pcSchedule);

    // Without the filters the rest crosses, and both sides hold everything.
    win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, (std::string(kContracts) + "\\1").c_str());
    win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, (std::string(kContracts) + "\\2").c_str());
    ASSERT_TRUE(Synchronise()) << said;
    EXPECT_EQ(PcContacts(), pcContacts);
    EXPECT_EQ(PcSchedule(), pcSchedule);
    ExpectInStep();
}

}  // namespace
