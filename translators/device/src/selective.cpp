// The device application's selective read: only the fields the engine asks
// for, of the records it names, into the cache. Invariant: a cached record
// says which device rows the read fetched (the fetched-rows field); the
// other rows are read from the device when asked for.
#include "vtrans/application.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsutil/status.h"
#include "vtrans/linkerror.h"
#include "vtrans/listparser.h"
#include "win/heap.h"

#include "apptext.h"
#include "trace.h"

namespace {

// Field numbers that may fill each position of a record-list line.
std::vector<int> Positions(win::DWORD dbId) {
    // The index is the position in the line and the value is the field number that may fill it; 0
    // marks a position that is never filled. Other databases get no positions, so no field values
    // are picked for them.
    switch (dbId) {
    case dbid::kReportPad: return {0, 1, 0, 3, 0};
    case dbid::kInkNote: return {0, 1, 0, 3};
    default: return {};
    }
}

}  // namespace

// Handles one record at a time: fetch from the device, build a record-list line, parse it and
// store the result in the cache. The first failure ends the read, and records stored before it
// stay in the cache.
int CVApplication::ReadSelectiveFieldsAndRecordsToDB(const char* recordIds, const char* fields, int) {
    VTRACE(5, "%s::ReadSelectiveFieldsAndRecordsToDB\n", TraceName());
    std::vector<long> ids;
    for (const std::string& token : vapp::Split(recordIds, "()")) ids.push_back(std::atoi(token.c_str()));
    const int drive = CheckDrive();
    if (drive != 0) return drive;
    // The requested field numbers, in order.
    std::vector<int> requested;
    {
        const char* open = fields ? std::strchr(fields, '(') : nullptr;
        const char* close = open ? std::strchr(open, ')') : nullptr;
        // Only the first parenthesised group counts: "(1 3)" asks for fields 1 and 3. Null or text
        // without a closed group asks for none.
        if (open && close)
            for (const std::string& token : vapp::Split(std::string(open + 1, close).c_str(), " "))
                requested.push_back(std::atoi(token.c_str()));
    }
    // Since it never matches, next cannot move beyond this entry, and requested[next] stays valid
    // after the last real match.
    requested.push_back(-1);   // matches no position
    const std::vector<int> positions = Positions(m_dwDbId);
    for (size_t n = 0; n < ids.size(); ++n) {
        // Each record gets its own heap for the data the proxy returns. It must live until the
        // fields have been read, and is destroyed on the failure path as well.
        win::HANDLE heap = win::HeapCreate(0, 1, 0);
        if (!heap) {
            SetLinkErrorText(VTRANS_ERR_LOW_MEMORY);
            return VTRANS_ERR_LOW_MEMORY;
        }
        _tagTXCDBREC record{vapp::kRecordSize, 0, static_cast<win::DWORD>(ids[n]), nullptr};
        _tagTXCDBREC* records[1] = {&record};
        win::DWORD converted = 0;
        if (!m_pProxy->S_TXCGetRecordData(LinkDbId(), records, 1, heap, &converted) || converted != 1) {
            win::HeapDestroy(heap);
            return LinkFailure();
        }
        tagRPROGRESSINFO progress{static_cast<int>(ids.size()), static_cast<int>(n + 1)};
        UpdateStatusInfo(nullptr, nullptr, nullptr, &progress);

        CStringArray lineValues;
        lineValues.SetSize(static_cast<int>(positions.size()));
        std::string fetched;
        size_t next = 0;
        for (size_t p = 0; p < positions.size(); ++p) {
            // Both lists are walked forward once, so the requested numbers must follow the order
            // of the positions. With "(3 1)" only 3 is found, because position 1 has passed by the
            // time 1 is awaited.
            if (positions[p] != 0 && positions[p] == requested[next]) {
                // The position is noted even when the field holds no usable date, as the row has
                // been fetched all the same.
                fetched += std::to_string(p) + " ";
                const win::DWORD field = static_cast<win::DWORD>(positions[p]);
                if (field < record.dwFieldCount) {
                    const _tagTXCDBFIELD& slot = record.pFields[field];
                    if (slot.dwLength != 0 && slot.dwLength != 0xFFFFFFFF && slot.dwLength >= sizeof(double) &&
                        slot.pData) {
                        double date = 0;
                        std::memcpy(&date, slot.pData, sizeof(date));
                        // The value becomes a 14-digit stamp: 45000.375 gives 20230315090000.
                        lineValues[static_cast<int>(p)] = COleDateTime(date).Format("%Y%m%d%H%M%S");
                    }
                }
                ++next;
            }
        }
        const CString line = MakeRecordListLine(std::to_string(ids[n]).c_str(), lineValues);
        CVListParser parser;
        parser.SetInput(line.GetString(), static_cast<size_t>(line.GetLength()));
        CString name;
        int count = 0;
        while (parser.ParseNamedLine(name, m_DeviceValues, count) == 0) {
            VTRACE(1, "%s::ReadSelectiveFieldsAndRecordsToDB Number of Fields %d \n TipID %s\n", TraceName(), count,
                   name.GetString());
            // One value more or less than the device rows is accepted, and SetSize then trims or
            // fills up the list: with 10 rows, 9 to 11 values pass. Other counts are skipped
            // without failing the read.
            const bool fits = count >= m_nDeviceRows - 1 && count <= m_nDeviceRows + 1;
            m_DeviceValues.SetSize(m_nDeviceRows);
            CRTranRec* stored = nullptr;
            // The record is looked up again after the update because the fetched positions belong
            // on the cached record; if the update fails, no mark is set.
            if (fits && UpdateLocalAppDB(name.GetString(), m_DeviceValues) == 0 &&
                m_pCache->GoToRecord(name.GetString(), stored) == RRET_SUCCESS)
                stored->SetField(vapp::kFetchedField, fetched.c_str());
        }
        // Parsing may leave the shared list at another length, so its normal size is restored for
        // the next use.
        m_DeviceValues.SetSize(m_nDeviceRows);
        win::HeapDestroy(heap);
    }
    return 0;
}
