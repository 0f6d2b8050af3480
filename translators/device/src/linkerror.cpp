/*
 * Turns link failures into application error numbers and leaves a matching message as the last
 * error. MapLinkError looks up a raw link code in kLinkErrors, while SetLinkErrorText looks up an
 * application failure number in kTable. MapFailedLinkCall joins the two: it tries the code first
 * and falls back to the general communication failure. Ranges include both ends and do not overlap
 * within a table.
 */
#include "vtrans/linkerror.h"

#include "mfc/cstring.h"
#include "qsutil/lasterror.h"
#include "qsutil/messages.h"

namespace {

// Error hands the string number itself to SetLastQuenErrorString; Plain loads the string first and
// hands over its text.
enum class Load { Error, Plain };

struct Entry {
    int32_t first, last;
    win::UINT string;
    Load load;
};

// Failure numbers, in ranges, and their strings.
constexpr Entry kTable[] = {
    {1, 2, 26938, Load::Plain},        {3, 3, 26906, Load::Error},        {4, 24, 26938, Load::Plain},
    {25, 25, 26932, Load::Error},      {26, 30, 26938, Load::Plain},      {31, 31, 12289, Load::Error},
    {32, 33, 26938, Load::Plain},      {34, 34, 26918, Load::Error},      {35, 35, 26919, Load::Error},
    {36, 36, 26920, Load::Error},      {37, 37, 26921, Load::Error},      {38, 38, 26922, Load::Error},
    {39, 39, 26930, Load::Error},      {40, 45, 26938, Load::Plain},      {101, 101, 26924, Load::Error},
    {8192, 8192, 26907, Load::Error},  {8193, 8193, 26908, Load::Error},  {8194, 8194, 26907, Load::Error},
    {8195, 8195, 26912, Load::Error},  {8196, 8196, 26913, Load::Error},  {8197, 8197, 26907, Load::Error},
    {8198, 8198, 26909, Load::Error},  {8199, 8199, 26911, Load::Error},  {8200, 8200, 26914, Load::Error},
    {8208, 8208, 26938, Load::Plain},  {8209, 8209, 26915, Load::Error},  {8210, 8210, 26910, Load::Error},
    {8211, 8211, 12289, Load::Error},  {8212, 8212, 26916, Load::Error},  {8213, 8213, 26906, Load::Error},
    {8214, 8215, 26938, Load::Plain},  {8216, 8216, 26924, Load::Error},  {8226, 8226, 32536, Load::Error},
    {8227, 8227, 32537, Load::Error},  {8228, 8228, 32538, Load::Error},  {8229, 8229, 32539, Load::Error},
    {8230, 8230, 32540, Load::Error},  {8231, 8231, 32541, Load::Error},  {8232, 8232, 32542, Load::Error},
    {8233, 8233, 32543, Load::Error},  {8234, 8234, 32544, Load::Error},  {8235, 8235, 32545, Load::Error},
    {8236, 8236, 32546, Load::Error},  {8237, 8237, 32548, Load::Error},
};
// This entry is not searched; it is the starting choice in SetLinkErrorText. Failure 46, which
// lies in no range, gets string 26939.
constexpr Entry kUnknown = {0, 0, 26939, Load::Plain};

struct ErrorRow {
    win::DWORD first, last;
    int result;
    win::UINT text;   // 0: none
};

// Link error codes to application error numbers.
constexpr ErrorRow kLinkErrors[] = {
    {0x10000001, 0x10000001, 8211, 12289}, {0x1000001D, 0x1000001D, 8211, 12289},
    {0x10000004, 0x10000004, 8228, 32538}, {0x10000006, 0x10000006, 8232, 32542},
    {0x10000015, 0x10000015, 8232, 32542}, {0x10000009, 0x10000009, 8236, 32546},
    {0x1000000B, 0x1000000B, 8231, 32541}, {0x10000012, 0x10000013, 8235, 32545},
    {0x10000014, 0x10000014, 8237, 32548}, {0x10000000, 0x10000000, 8234, 32544},
    {0x10000002, 0x10000003, 8234, 32544}, {0x10000005, 0x10000005, 8234, 32544},
    {0x10000007, 0x10000008, 8234, 32544}, {0x1000000A, 0x1000000A, 8234, 32544},
    {0x1000000C, 0x10000011, 8234, 32544}, {0x10000016, 0x1000001C, 8234, 32544},
    {0x1000001E, 0x10000024, 8234, 32544}, {0x10000026, 0x1000002C, 8234, 32544},
    {0xFFFFFFFF, 0xFFFFFFFF, 8234, 32544},
};


}  // namespace

void SetLinkErrorText(int32_t failure) {
    const Entry* entry = &kUnknown;
    // The search runs on after a match, so if two ranges overlapped the later one would win.
    for (const Entry& e : kTable)
        if (failure >= e.first && failure <= e.last) entry = &e;
    if (entry->load == Load::Error) {
        SetLastQuenErrorString(entry->string);
    } else {
        CString text;
        LoadQuenString(entry->string, text);
        SetLastQuenErrorString(text.GetString());
    }
}

int MapLinkError(win::DWORD code) {
    if (code == 0) return 0;
    // Code 0x10000012 falls in the range ending at 0x10000013 and gives 8235 with string 32545,
    // the string kTable also holds for 8235. Changing one table means changing the other to keep
    // them in step.
    for (const ErrorRow& row : kLinkErrors) {
        if (code >= row.first && code <= row.last) {
            SetLastQuenErrorString(row.text);
            return row.result;
        }
    }
    // A code in no row, such as 0x10000025, gives 2 and leaves the last error text untouched.
    return 2;
}

int MapFailedLinkCall(win::DWORD code) {
    const int result = MapLinkError(code);
    // The call is known to have failed, so neither 0 (no code) nor 2 (unlisted code) is passed on.
    // MapLinkError set no text for these, so it is set here.
    if (result != 0 && result != 2) return result;
    SetLinkErrorText(VTRANS_ERR_COMMUNICATION);
    return VTRANS_ERR_COMMUNICATION;
}
