/*
 * Describes the record layouts of the applications as pairs of constant tables, one for the
 * device's rows and one for the PC's, bundled into a VFieldTables for each application. The two
 * sides refer to each other by position: the last number of a PC row is its device row, and the
 * braces at the end of a device row list its PC rows. Inserting or moving a row therefore means
 * renumbering the partner table as well. The functions at the end build maps from tag to row
 * position for lookups by name.
 */
#include "vtrans/fields.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

// Lets the PC tables give field types as plain numbers although the member is an enumeration.
constexpr RFIELDTYPE T(int type) { return static_cast<RFIELDTYPE>(type); }

// ---- Address book.
constexpr tagVFIELDDEF kContactsDevice[] = {
    {"ATTR", 1, 9, 0, 0, 0, 1, {2, 0, 0, 0}},
    {"MDTM", 2, 6, 1, 1, 0, 1, {1, 0, 0, 0}},
    {"CTGR", 3, 0x4004, 2, 2, 0, 0, {0, 0, 0, 0}},
    {"LKIF", 4, 0x4004, 3, 3, 0, 0, {0, 0, 0, 0}},
    {"NAME", 5, 2, 4, 4, 23, 2, {3, 4, 0, 0}},
    {"NAPR", 22, 2, 5, -1, 23, -1, {0, 0, 0, 0}},
    {"TEL2", 23, 3, 6, 5, 16, 1, {6, 0, 0, 0}},
    {"TEL1", 24, 3, 7, 6, 16, 1, {5, 0, 0, 0}},
    {"PGR1", 25, 3, 8, 7, 16, 1, {7, 0, 0, 0}},
    {"CPS1", 26, 3, 9, 8, 16, 1, {8, 0, 0, 0}},
    {"FAX2", 27, 3, 10, 9, 16, 1, {9, 0, 0, 0}},
    {"FAX1", 28, 3, 11, 10, 16, 1, {10, 0, 0, 0}},
    {"ZIPC", 8, 1, 12, 11, 23, 1, {11, 0, 0, 0}},
    {"ADR1", 9, 1, 13, 12, 23, 1, {12, 0, 0, 0}},
    {"MAL1", 10, 4, 14, 13, 16, 1, {13, 0, 0, 0}},
    {"OFCE", 11, 2, 15, 14, 23, 2, {14, 15, 0, 0}},
    {"OYPR", 29, 2, 16, -1, 23, -1, {0, 0, 0, 0}},
    {"ZIP2", 12, 1, 17, 15, 23, 1, {16, 0, 0, 0}},
    {"ADR2", 13, 1, 18, 16, 23, 1, {17, 0, 0, 0}},
    {"SCTN", 14, 1, 19, 17, 23, 1, {18, 0, 0, 0}},
    {"PSTN", 15, 1, 20, 18, 23, 1, {19, 0, 0, 0}},
    {"BRTH", 16, 5, 21, 19, 0, 1, {20, 0, 0, 0}},
    {"RMRK", 17, 1, 22, 20, 23, 1, {21, 0, 0, 0}},
    {"CHK1", 18, 8, 23, 21, 0, 0, {0, 0, 0, 0}},
    {"CHK2", 19, 8, 24, 22, 0, 0, {0, 0, 0, 0}},
    {"CHK3", 20, 8, 25, 23, 0, 0, {0, 0, 0, 0}},
    {"CHK4", 21, 8, 26, 24, 0, 0, {0, 0, 0, 0}},
};
// The two readings, NYOM and OYOM, point at device rows 4 and 15, the rows of NAME and OFCE, whose
// lists name both PC rows: 3 and 4, 14 and 15. The device rows NAPR and OYPR are folded into these
// and list nothing themselves. TIP has -1 because no device row belongs to it.
constexpr tagPCFIELDDEF kContactsPC[] = {
    {"TIP", 0, 0, T(4), 0, 0, -1},
    {"LMTM", 2, 0, T(4), 0, 0, 1},
    {"SCRT", 1, 20736, T(3), 1, 0, 0},
    {"NAME", 5, 20757, T(4), 304, 1, 4},
    {"NYOM", 22, 20758, T(4), 307, 2, 4},
    {"TELH", 23, 20759, T(4), 333, 3, 7},
    {"TELW", 24, 20768, T(4), 319, 4, 6},
    {"TELP", 25, 20761, T(4), 338, 5, 8},
    {"TELC", 26, 20762, T(4), 339, 6, 9},
    {"FAXW", 27, 20769, T(4), 321, 7, 10},
    {"FAXH", 28, 20760, T(4), 335, 8, 11},
    {"ZIPC", 8, 20763, T(4), 330, 9, 12},
    {"ADR1", 9, 20764, T(4), 332, 10, 13},
    {"EMAL", 10, 20765, T(4), 337, 11, 14},
    {"OFCE", 11, 20766, T(4), 309, 12, 15},
    {"OYOM", 29, 20767, T(4), 310, 13, 15},
    {"ZIP2", 12, 20770, T(4), 316, 14, 17},
    {"ADR2", 13, 20771, T(4), 318, 15, 18},
    {"SCTN", 14, 20772, T(4), 311, 16, 19},
    {"PSTN", 15, 20773, T(4), 308, 17, 20},
    {"BRTH", 16, 20774, T(5), 1000, 18, 21},
    {"RMRK", 17, 20775, T(4), 20, 19, 22},
};

// ---- Ink notes. The device tag of the creation date ends with a blank.
constexpr tagVFIELDDEF kInkDevice[] = {
    {"S_CONFIDENTIAL1", 1, 9, 0, 0, 0, 1, {0, 0, 0, 0}},
    {"S_START_DATETIME", 2, 6, 1, 1, 0, 1, {1, 0, 0, 0}},
    {"S_NOTE_CATEGORIES", 3, 0x4004, 2, 2, 0, 1, {2, 0, 0, 0}},
    {"S_CREATION_DATETIME ", 63, 6, 3, 3, 0, 1, {3, 0, 0, 0}},
    {"S_PAGE_NOTE", 62, 10, 4, 4, 0, 1, {4, 0, 0, 0}},
};
// The creation tag has no trailing blank here, unlike its device tag, so a tag taken from one side
// may not be found in the other side's map.
constexpr tagPCFIELDDEF kInkPC[] = {
    {"S_CONFIDENTIAL1", 1, 0, T(3), 0, 0, 0},
    {"S_START_DATETIME", 2, 0, T(4), 0, 0, 1},
    {"S_NOTE_CATEGORIES", 3, 0, T(1), 0, 0, 2},
    {"S_CREATION_DATETIME", 63, 0, T(4), 0, 0, 3},
    {"S_PAGE_NOTE", 62, 0, T(4), 0, 1, 4},
};

// ---- Report pads.
constexpr tagVFIELDDEF kPadDevice[] = {
    {"S_CONFIDENTIAL1", 1, 9, 0, 0, 0, 0, {0, 0, 0, 0}},
    {"S_START_DATETIME", 2, 6, 1, 1, 0, 1, {0, 0, 0, 0}},
    {"S_NOTE_CATEGORIES", 3, 0x4004, 2, 2, 0, 0, {0, 0, 0, 0}},
    {"S_CREATION_DATETIME ", 58, 6, 3, 3, 0, 1, {1, 0, 0, 0}},
    {"S_PAGE_TITLE", 59, 1, 4, 4, 0, 0, {0, 0, 0, 0}},
    {"S_PAGE_NOTE", 35, 1, 5, 5, 7, 1, {2, 0, 0, 0}},
};
// Just three of the six device rows have a PC row. PC row 2, the page note, for example, points at
// device row 5, and that row lists PC row 2 in return.
constexpr tagPCFIELDDEF kPadPC[] = {
    {"S_START_DATETIME", 2, 0, T(4), 0, 0, 1},
    {"S_CREATION_DATETIME", 58, 0, T(4), 0, 0, 3},
    {"S_PAGE_NOTE", 35, 0, T(4), 0, 1, 5},
};

// ---- Schedules. "TIME" names the PC rows of the folded "TIM2" after its own.
constexpr tagVFIELDDEF kScheduleDevice[] = {
    {"SCRT", 1, 9, 0, 0, 0, 1, {2, 0, 0, 0}},
    {"LMTM", 2, 6, 1, 1, 0, 1, {1, 0, 0, 0}},
    {"CTGR", 3, 0x4004, 2, 2, 0, 0, {0, 0, 0, 0}},
    {"LKIF", 4, 0x4004, 3, 3, 0, 0, {0, 0, 0, 0}},
    {"TIME", 50, 7, 4, 4, 0, 2, {3, 4, 5, 6}},
    {"TIM2", 51, 7, 5, -1, 0, -1, {0, 0, 0, 0}},
    {"MEMO", 35, 1, 6, 5, 23, 1, {7, 0, 0, 0}},
    {"ALON", 43, 9, 7, 6, 0, 1, {8, 0, 0, 0}},
    {"ALRM", 49, 6, 8, 7, 0, 2, {9, 10, 0, 0}},
    {"CNTC", 48, 8, 9, 8, 0, 0, {0, 0, 0, 0}},
};
// One device span feeds several PC rows: STDT, STTI, ENDT and ENTI are rows 3 to 6 and all point
// at device row 4, TIME, which lists 3, 4, 5 and 6. The alarm's date and time share device row 8
// in the same way.
constexpr tagPCFIELDDEF kSchedulePC[] = {
    {"TIP", 0, 0, T(4), 0, 0, -1},
    {"LMTM", 2, 0, T(4), 0, 0, 1},
    {"SCRT", 1, 20736, T(3), 1, 0, 0},
    {"STDT", 30, 20737, T(5), 8, 1, 4},
    {"STTI", 40, 20738, T(6), 9, 2, 4},
    {"ENDT", 31, 20739, T(5), 11, 3, 4},
    {"ENTI", 42, 20740, T(6), 12, 4, 4},
    {"MEMO", 35, 20744, T(4), 20, 5, 6},
    {"ALON", 43, 20743, T(3), 3, 6, 7},
    {"ALDT", 44, 20741, T(5), 5, 7, 8},
    {"ALTI", 45, 20742, T(6), 6, 8, 8},
};

// The extended schedule: the normal schedule's first seven rows, its memo
// without the text treatment; the same PC rows without the alarm, which
// the extended schedule does not keep on the device.
const std::array<tagVFIELDDEF, 7> kScheduleExDevice = [] {
    std::array<tagVFIELDDEF, 7> rows{};
    // Copying keeps these rows in step with the normal schedule when one of them is edited.
    // Inserting a row before MEMO would break the fixed position used next.
    std::copy_n(kScheduleDevice, rows.size(), rows.begin());
    // Row 6 is MEMO.
    rows[6].dwFlags = VFLD_COUNTS_SIZE;
    return rows;
}();
const std::array<tagPCFIELDDEF, 11> kScheduleExPC = [] {
    std::array<tagPCFIELDDEF, 11> rows{};
    std::copy_n(kSchedulePC, rows.size(), rows.begin());
    // Rows 8 to 10 are ALON, ALDT and ALTI. They point at device rows 7 and 8, which lie past the
    // end of the seven rows kept above, so the reference must be cleared.
    for (size_t alarm = 8; alarm < rows.size(); ++alarm) rows[alarm].nDeviceRow = -1;
    return rows;
}();

// The link library's names of the schedule fields: each date and time
// part of a time span or an alarm on its own.
constexpr VLinkName kScheduleLink[] = {
    {"S_CONFIDENTIAL1", 0, 0}, {"S_START_DATETIME", 1, 0}, {"S_START_DATE", 4, 1}, {"S_START_TIME", 4, 2},
    {"S_END_DATE", 5, 1},      {"S_END_TIME", 5, 2},       {"S_DESCRIPTION4", 6, 0}, {"S_ALARM", 7, 0},
    {"S_ALARM_DATE", 8, 1},    {"S_ALARM_TIME", 8, 2},
};
// The extended schedule has no alarm.
constexpr int kScheduleExLinkCount = 7;

// The row counts come from the array types and so follow the tables when rows are added. Just
// pointers are stored, so the arrays must live as long as the result; those passed below have
// static lifetime.
template <size_t D, size_t P>
constexpr VFieldTables Tables(const tagVFIELDDEF (&device)[D], const tagPCFIELDDEF (&pc)[P],
                              const VLinkName* link = nullptr, int linkCount = 0) {
    return {device, static_cast<int>(D), pc, static_cast<int>(P), link, linkCount};
}
// The same for the std::array tables of the extended schedule. It is not constexpr because those
// arrays are filled by code rather than written as constants.
template <size_t D, size_t P>
VFieldTables Tables(const std::array<tagVFIELDDEF, D>& device, const std::array<tagPCFIELDDEF, P>& pc,
                    const VLinkName* link, int linkCount) {
    return {device.data(), static_cast<int>(D), pc.data(), static_cast<int>(P), link, linkCount};
}

}  // namespace

namespace vtables {
const VFieldTables kContacts = Tables(kContactsDevice, kContactsPC);
const VFieldTables kInkNote = Tables(kInkDevice, kInkPC);
const VFieldTables kReportPad = Tables(kPadDevice, kPadPC);
// std::size takes in all ten link names, the alarm's three included.
const VFieldTables kSchedule =
    Tables(kScheduleDevice, kSchedulePC, kScheduleLink, static_cast<int>(std::size(kScheduleLink)));
// The first seven link names end with S_DESCRIPTION4, just before the alarm names, so alarm names
// must stay at the end of that list. The rows are filled during static initialisation and should
// not be read by another source file's static initialisers.
const VFieldTables kScheduleEx = Tables(kScheduleExDevice, kScheduleExPC, kScheduleLink, kScheduleExLinkCount);
}  // namespace vtables

// Gives each tag its row position. A tag used twice would keep the later position. The creation
// tags of ink notes and pads must be looked up with their trailing blank.
VTagMap MakeDeviceTagMap(const VFieldTables& tables) {
    VTagMap map;
    for (int i = 0; i < tables.deviceCount; ++i) map[tables.device[i].szTag] = i;
    return map;
}

// PC tags also serve as lookup keys: the contact checks search for NAME, NYOM, OYOM and BRTH, and
// skip a check whose tag is not found, so renaming a tag here has to be matched there.
VTagMap MakePCFieldMap(const VFieldTables& tables) {
    VTagMap map;
    for (int i = 0; i < tables.pcCount; ++i) map[tables.pc[i].szTag] = i;
    return map;
}
