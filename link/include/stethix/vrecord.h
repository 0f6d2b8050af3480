// Records of a device database in two forms: the device form, one slot per
// device field holding the device's own bytes, and the PC form, one slot
// per PC field (flags and numbers as 32-bit values, dates and times as
// 8-byte OLE dates, texts zero-terminated). Three tables of the database
// drive the conversion: the device field list, the conversion table of the
// database, and the PC field list built from the two.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "ntethix/ntethix.h"
#include "stethix/records.h"
#include "win/types.h"

// The device's 5-byte packed date and time, and its empty value.
using VorlenDate = std::array<win::BYTE, 5>;
constexpr VorlenDate VORLEN_DATE_EMPTY = {0x3F, 0xFF, 0x07, 0xFF, 0x0F};
// The years a packed date holds as they are (its byte of years since 1900;
// 255 is none, and 0 reads as 2000). A PC date of another year is written
// as the empty date (CnvFieldToVorlen).
constexpr int VORLEN_FIRST_YEAR = 1901, VORLEN_LAST_YEAR = 2154;

// The PC side's "no date".
constexpr double PC_NO_DATE = 1.7e308;

class CVRecord : public CNTETHIXApp {
public:
    CVRecord() = default;
    ~CVRecord() override;

    // Loads the device field list, the conversion table and the PC field
    // list of the database (nothing when they are loaded already). A
    // failure leaves the loaded tables and the current database as they
    // were.
    STXRETCODE LoadDBTables(win::DWORD dbId);
    // The loaded device field list, loading the database's tables when
    // none are loaded.
    STXRETCODE GetpDBInfo(win::DWORD dbId, _tagTXCDBINFO** out);
    // The PC field list: the header is copied into *out, the entries go
    // into the caller's heap. 2 when dbId is not the loaded database.
    STXRETCODE GetPCDBInfo(win::DWORD dbId, win::HANDLE heap, _tagS_TXCDBINFO* out);

    // PC form to device form, by the write rule of stethix/fieldrule.h. The
    // device record's slots and data belong to the converter until
    // FreeVorlenRecord. A PC record with id 0 (new) gives unfilled device
    // slots length 0 (empty); another id (a change) gives them length
    // TXCFIELD_NOT_GIVEN, so that the device keeps those fields. `held`, the
    // record as the device holds it (device form, one slot per device
    // field) or null when it is not known, lets a change keep the parts of
    // a shared field it does not give, leave unwritten what reads the same,
    // and keep the form of a text's line breaks.
    STXRETCODE CnvFieldToVorlen(win::DWORD dbId, _tagTXCDBREC* device, _tagTXCDBREC* pc,
                                const _tagTXCDBREC* held = nullptr);
    void FreeVorlenRecord(_tagTXCDBREC* device);
    // Deletes the PC files that the last converted record's attachment
    // lists asked to delete once read; call it when that record is on the
    // device (a new conversion forgets them).
    void CommitDeletes();
    // The same files, handed over to a caller that writes later.
    std::vector<std::string> TakeDeletes();
    // Device form to PC form; slots and data in the caller's heap. Text
    // values count their terminating zero in their length.
    STXRETCODE CnvFieldToPC(win::DWORD dbId, _tagTXCDBREC* pc, win::HANDLE heap, _tagTXCDBREC* device);

    win::DWORD CurrentDbId() const { return m_dwDbId; }

    // "yyyymmddhhmmss" of a date and a time (PC_NO_DATE for none): the
    // date alone gives 8 digits, the time alone is put on 2000-01-01,
    // neither gives an empty text.
    static std::string FormatDateText(double date, double time);
    // Packs a date text of 8 or 14 digits; 8 digits leave the time empty.
    // Years up to 1900 are kept as 1901 and years after 2154 as 2154.
    static VorlenDate PackVorlenDate(const std::string& text);
    // "yyyymmddhhmmss"; fields without a value give zeros.
    static std::string UnpackVorlenDate(const VorlenDate& date);

private:
    void ReleaseTables();
    // The PC values of one conversion entry, one per sub-entry, read from
    // the device value of its field; in the caller's heap. False when out
    // of memory.
    bool EntryToPC(const _tagS_TXCFCNVERTINFO& entry, const _tagTXCDBFIELD& source, win::HANDLE heap,
                   _tagTXCDBFIELD values[4]) const;
    // Whether the value a write gives a device field reads on the PC as
    // the one the device holds (stethix/fieldrule.h); work values go into
    // the heap.
    bool ReadsTheSame(const _tagS_TXCFCNVERTINFO& entry, const _tagTXCDBFIELD& held, const _tagTXCDBFIELD& written,
                      win::HANDLE heap) const;
    int FindDeviceField(const char* tag) const;
    int FindPCField(const char* name) const;

    _tagTXCDBINFO* m_pDBInfo = nullptr;
    _tagS_TXCDBINFO* m_pPCDBInfo = nullptr;
    _tagS_TXCFCNVERTINFO* m_pCnvInfo = nullptr;
    win::DWORD m_dwCnvCount = 0;
    win::DWORD m_dwDbId = 0;
    std::vector<std::string> m_PendingDeletes;
};

// Cuts device text into parts: the first "," or CR that no "\" escapes
// ends a part.
class CVFieldTokenizer {
public:
    // token: the text before the separator, escapes removed; *rest points
    // after the separator (null and 0 when the text had none).
    static void GetToken(const char* text, int length, CString& token, const char** rest, int* restLength);
    // Drops each escaping "\" and keeps the character after it.
    static void RemoveEscapes(CString& text);
};
