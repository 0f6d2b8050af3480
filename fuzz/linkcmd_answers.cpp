// Fuzz target: the answer readers of the command library. The first byte
// picks the reader, the rest is the answer data. The caller's arrays are
// exactly as large as the caller says, so a reader that writes past them
// is caught.
#include <cstdint>
#include <vector>

#include "../linkcmd/src/catalogue.h"
#include "win/heap.h"

using namespace txcmnd;

// Runs one answer reader per input: the leading byte selects it by its remainder modulo 20, and
// that byte's top three bits set the array size or the lists asked for. Nothing here checks what a
// reader yields, so an input fails only when the reader itself misbehaves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t which = data[0];
    // Copying exactly the remaining bytes ends the answer at the end of its own block, so a read
    // past it can be noticed.
    const std::vector<uint8_t> answer(data + 1, data + size);
    Reader r(answer.data(), answer.size());
    // No case frees what a reader hands back; HeapDestroy after the switch releases it.
    win::HANDLE heap = win::HeapCreate(0, 0, 64u << 20);
    // The result is 1 to 8, so no array is empty. Byte 43 gives 43 % 20 = 3 and 1 + 1 = 2: a drive
    // list with room for two.
    const DWORD count = 1 + (which >> 5);
    switch (which % 20) {
        case 0: { _tagTXCCONNECTINFO i; ReadConnectInfo(r, &i); break; }
        case 1: { _tagTXCSYSINFO i; ReadSystemInfo(r, &i); break; }
        case 2: { std::vector<char> d(15); ReadDate(r, d.data()); break; }
        case 3: { std::vector<char> b(count); ReadDriveList(r, b.data(), count); break; }
        case 4: { _tagTXCDRIVEINFO i; ReadDriveInfo(r, &i); break; }
        case 5: { _tagTXCBATTERYINFO i; ReadBatteryInfo(r, &i); break; }
        case 6: { _tagTXCAPPINFO i; ReadApplicationInfo(r, &i); break; }
        case 7:
        case 8: { _tagTXCFILEINFO* e = nullptr; DWORD n = 0; ReadFileList(r, heap, &e, &n, which % 20 == 8); break; }
        case 9: { BYTE* d = nullptr; DWORD n = 0; ReadFileData(r, heap, &d, &n); break; }
        case 10: { DWORD h = 0; ReadFileHandle(r, &h); break; }
        case 11: { std::vector<uint8_t> b(count); DWORD n = 0; ReadFileChunk(r, b.data(), count, &n); break; }
        case 12: { _tagTXCFILEACCINFO* e = nullptr; DWORD n = 0; ReadFileAccInfo(r, heap, &e, &n); break; }
        case 13: { DWORD* ids = nullptr; DWORD n = 0; ReadRecordList(r, heap, &ids, &n); break; }
        case 14: {
            std::vector<_tagTXCDBREC> recs(count);
            DWORD n = 0;
            ReadRecordData(r, heap, recs.data(), count, &n);
            break;
        }
        case 15: { std::vector<_tagTXCDBREC> recs(count); DWORD n = 0; ReadPutResult(r, recs.data(), count, &n); break; }
        case 16: { _tagTXCDBINFO i{}; ReadDBInfo(r, heap, &i); break; }
        case 17: { std::vector<DWORD> f(count); ReadDBFormat(r, f.data(), count); break; }
        case 18: {
            DWORD* lists[3] = {};
            DWORD counts[3] = {};
            SyncLists out;
            for (int k = 0; k < 3; ++k) {
                // Here the bits behind count act as a mask: byte 18 asks for all three lists, 38
                // has bit 5 set and leaves out list 0, 238 leaves out all.
                if (which & (1 << (5 + k))) continue;   // some lists not wanted
                out.ids[k] = &lists[k];
                out.counts[k] = &counts[k];
            }
            ReadSyncLists(r, heap, out);
            break;
        }
        case 19: {
            std::vector<BYTE> id1(8), id2(8), name(32), modes(count);
            ReadContract(r, id1.data(), id2.data(), name.data(), modes.data(), count);
            break;
        }
    }
    win::HeapDestroy(heap);
    return 0;
}
