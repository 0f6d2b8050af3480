// The first-synchronisation bulk transfer: a database's box file read whole
// from the device and its records taken from a local copy, or a new box
// file and main index built on the PC from templates and sent whole.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "stethix/stethix.h"
#include "stethix/vrecord.h"

namespace boxdb {
struct DtmBox;
}

// File names of a database's first synchronisation.
struct FirstSyncNames {
    const char* box;
    const char* templateIndex[2];  // generation 0, 1
    const char* templateBox[2];
    std::vector<const char*> staleIndexes;  // deleted on the device before an upload
};
// Null for a database without first-synchronisation support.
const FirstSyncNames* FindFirstSyncNames(win::DWORD dbId);
// "KQWM0100.TDX" (generation 0) or "HOB70100.TDX" (generation 1).
std::string MainIndexName(win::DWORD dbId, int generation);

// Reads the local copies of device box files through the box engine. The
// box handles are process-wide, one per database 0-16; callers hold the
// link lock.
class CVorlenDTM {
public:
    STXRETCODE BoxOpen(win::DWORD dbId);
    STXRETCODE BoxClose(win::DWORD dbId);
    STXRETCODE Close(win::DWORD dbId);
    STXRETCODE GetItemInfo(CNTETHIXApp& link, win::DWORD dbId, _tagTXCDBINFO* out, win::HANDLE heap);
    STXRETCODE GetItemRead(win::DWORD dbId, win::WORD item, const char tag[4], win::BYTE** data, win::DWORD* length,
                           win::HANDLE heap);
    // fields: the database's device field list when the caller has it
    // already (a download reads it once, not once a record); null asks the
    // device.
    STXRETCODE GetRecord(CNTETHIXApp& link, win::DWORD dbId, _tagTXCDBREC* record, win::HANDLE heap,
                         const _tagTXCDBINFO* fields = nullptr);
    // Copies the database's box file from the device into the data folder.
    STXRETCODE GetVorlenFile(CNTETHIXApp& link, win::DWORD dbId);
    // The data folder with a trailing backslash; false when it is not set.
    static bool _GetTmpPath(CString& out);

private:
    STXRETCODE GetVorlenFile(CNTETHIXApp& link, const char* box);
};

// The batch converter of the link object.
class CVRecordBatch : public CTransUtil {
public:
    CVRecordBatch();
    ~CVRecordBatch() override;

    STXRETCODE PrepareDB(win::DWORD dbId);
    // All listed records of the database from the local box copy, in PC
    // form in the caller's heap.
    STXRETCODE RecordBatchToPC(win::DWORD dbId, _tagTXCDBREC** out, win::DWORD* count, win::HANDLE heap);
    // Builds the box and main index from the records and sends both.
    STXRETCODE RecordBatchToVorlen(win::DWORD dbId, _tagTXCDBREC** records, int count);
    // 1 for the older generation (link version 1), 0 for the newer.
    STXRETCODE VorlenAppliChk(win::BYTE* generation);
    // The template that the last upload found missing or unreadable.
    const std::string& MissingFile() const { return m_MissingFile; }
    // The link error of the last upload's failed transfer; 0 for none.
    win::DWORD SendFailure() const { return m_dwSendFailure; }

private:
    win::BYTE m_bGeneration = 0xFF;
    std::string m_MissingFile;
    win::DWORD m_dwSendFailure = 0;
    std::unique_ptr<CVRecord> m_pVRecord;
};

// Writes box and index files directly from template copies.
namespace VorlenRecApp {

constexpr win::WORD kLastItem = 8692;

struct BoxContext;
// Null when the headers cannot be read or the field count is not 1-100.
// Field 0 of each record is one byte; when it is the attribute ("ATTR")
// it is stored XOR 0x40 and gives the index entry its attribute.
BoxContext* OpenBox(FILE* box, FILE* index, int fieldCount, bool attributeFirst = true);
// 0; -1 a failed write, -2 a record the format cannot hold, -3 no item
// number left.
int AddBox(BoxContext* context, const win::DWORD* lengths, win::BYTE* const* data);
// 0, or -1 (the context is kept) when the last writes fail.
int CloseBox(BoxContext* context);
// Frees a context that CloseBox could not close.
void FreeBox(BoxContext* context);

}  // namespace VorlenRecApp
