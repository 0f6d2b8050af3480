// The device applications' field tables: one row per field of the device
// database and one per field offered to the engine. The device field id
// selects the conversion rule; the same id names the same kind of field in
// every application.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "qsutil/fields.h"

// Flags word of a device row.
constexpr uint32_t VFLD_COUNTS_SIZE = 0x01;     // counts towards the record size limit
constexpr uint32_t VFLD_ESCAPES = 0x02;         // device escape sequences are decoded
constexpr uint32_t VFLD_CR_TO_CRLF = 0x04;      // with VFLD_ESCAPES: a lone CR becomes CR LF
constexpr uint32_t VFLD_HALF_WIDTH = 0x08;      // full-width characters are made half-width
constexpr uint32_t VFLD_DEVICE_CHARS = 0x10;    // the device's own characters are replaced

// Device type codes.
constexpr int32_t VTYPE_TEXT = 1, VTYPE_READING = 2, VTYPE_PHONE = 3, VTYPE_EMAIL = 4, VTYPE_DATE = 5,
                  VTYPE_DATETIME = 6, VTYPE_SPAN = 7, VTYPE_CHECK = 8, VTYPE_ATTRIBUTE = 9, VTYPE_PAGE = 10,
                  VTYPE_LIST = 0x4004;

// Device field ids.
namespace vfid {
constexpr int32_t kSecret = 1, kStamp = 2, kCategories = 3, kLink = 4, kName = 5, kHomeZip = 8, kHomeAddress = 9,
                  kEmail = 10, kCompany = 11, kWorkZip = 12, kWorkAddress = 13, kDepartment = 14,
                  kPosition = 15, kBirthday = 16, kNote = 17, kCheck1 = 18, kCheck4 = 21, kNameReading = 22,
                  kWorkTel = 23, kHomeTel = 24, kPager = 25, kMobile = 26, kWorkFax = 27, kHomeFax = 28,
                  kCompanyReading = 29, kMemo = 35, kAlarmOn = 43, kScheduleCheck = 48, kAlarm = 49, kSpan = 50,
                  kSpan2 = 51, kPadCreated = 58, kPageTitle = 59, kInkPage = 62, kInkCreated = 63;
}

// A device row.
struct tagVFIELDDEF {
    char szTag[32];
    int32_t nFieldId;
    int32_t nType;
    int32_t nPosition;
    int32_t nColumn;
    uint32_t dwFlags;
    int32_t nPCFieldCount;   // -1: folded into the row before
    int32_t anPCIndex[4];    // 0 or less: none
};

// A PC row.
struct tagPCFIELDDEF {
    char szTag[32];
    int32_t nFieldId;
    uint32_t nStringId;      // display name; 0: the tag
    RFIELDTYPE eType;
    uint32_t dwEngineFlags;  // 0: not offered to the engine
    uint32_t wOrder;
    int32_t nDeviceRow;      // -1: none
};

// A field name of the link library's PC form that is not a device row's
// tag: the device row it belongs to and the part of that row's value it
// carries (0 the whole value, 1 the date, 2 the time).
struct VLinkName {
    const char* name;
    int deviceRow;
    int part;
};

// One application's pair of tables, and the link names of its fields.
struct VFieldTables {
    const tagVFIELDDEF* device;
    int deviceCount;
    const tagPCFIELDDEF* pc;
    int pcCount;
    const VLinkName* linkNames = nullptr;
    int linkNameCount = 0;
};

namespace vtables {
extern const VFieldTables kContacts;        // database 7
extern const VFieldTables kInkNote;         // database 11
extern const VFieldTables kReportPad;       // database 8
extern const VFieldTables kSchedule;        // database 1
extern const VFieldTables kScheduleEx;      // database 2
}  // namespace vtables

// Tag to row index; a tag that occurs twice maps to its last row.
using VTagMap = std::map<std::string, int>;
VTagMap MakeDeviceTagMap(const VFieldTables& tables);
VTagMap MakePCFieldMap(const VFieldTables& tables);
