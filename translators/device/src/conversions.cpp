// The table of field conversions (conversions.h): one row per device field
// id that either road converts. Invariant: an id appears once.
#include "conversions.h"

#include "vtrans/fields.h"

namespace {

struct KindRow {
    int32_t fieldId;
    VKind kind;
};

// Row order does not matter while each id appears once; a repeated id would be answered by its
// first row and the later one never reached. Several ids may share a kind, as the eight Digits
// rows do.
constexpr KindRow kKinds[] = {
    {vfid::kSecret, VKind::Flag},
    {vfid::kAlarmOn, VKind::Flag},
    {vfid::kStamp, VKind::Stamp},
    {vfid::kInkCreated, VKind::Created},
    {vfid::kPadCreated, VKind::CreatedAsText},
    {vfid::kCategories, VKind::Category},
    {vfid::kMemo, VKind::Text},
    {vfid::kInkPage, VKind::Text},
    {vfid::kHomeAddress, VKind::Text},
    {vfid::kCompany, VKind::Text},
    {vfid::kWorkAddress, VKind::Text},
    {vfid::kDepartment, VKind::Text},
    {vfid::kPosition, VKind::Text},
    {vfid::kName, VKind::CodedText},
    {vfid::kNote, VKind::CodedText},
    {vfid::kEmail, VKind::AddressList},
    {vfid::kHomeZip, VKind::Digits},
    {vfid::kWorkZip, VKind::Digits},
    {vfid::kWorkTel, VKind::Digits},
    {vfid::kHomeTel, VKind::Digits},
    {vfid::kPager, VKind::Digits},
    {vfid::kMobile, VKind::Digits},
    {vfid::kWorkFax, VKind::Digits},
    {vfid::kHomeFax, VKind::Digits},
    {vfid::kNameReading, VKind::Reading},
    {vfid::kCompanyReading, VKind::Reading},
    {vfid::kBirthday, VKind::Day},
    {vfid::kSpan, VKind::Span},
    {vfid::kSpan2, VKind::Span},
    {vfid::kAlarm, VKind::Span},
};

}  // namespace

// Searches the table from the top and compares ids only, so the kind does not depend on the
// application the field belongs to.
VKind KindOfField(int32_t fieldId) {
    for (const KindRow& row : kKinds)
        if (row.fieldId == fieldId) return row.kind;
    // A new device field therefore stays unconverted on both roads until it is given a row above.
    return VKind::Own;
}
