// Fuzz target: the connection translator's own files as a damaged disk or
// another program may leave them. The first byte chooses the reader:
//  - even: the per-application settings archive (the field definitions);
//    what loads is stored, loaded and stored again to the same bytes;
//  - odd: the ".vst" sync-state file; what reads is written back with the
//    same header, each id once in the order read (a file without repeated
//    ids as the same bytes), and reads again to those ids and told changes.
// Oracle: no sanitizer report and the round trips above.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "plat/paths.h"
#include "qstdask/fielddef.h"
#include "qstdask/recapp.h"
#include "scratch.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Each id once, in the order of first appearance.
CTlvIdArray Once(const CTlvIdArray& ids) {
    CTlvIdArray once;
    std::set<win::DWORD> seen;
    for (win::DWORD id : ids)
        if (seen.insert(id).second) once.push_back(id);
    return once;
}

std::vector<win::BYTE> Stored(CTlvDaskAppInfo& info) {
    CArchive out;
    info.Serialize(out);
    return out.GetData();
}

void Settings(const uint8_t* data, size_t size) {
    CArchive in(data, size);
    CTlvDaskAppInfo info;
    info.Serialize(in);
    if (in.Failed()) return;
    const std::vector<win::BYTE> first = Stored(info);
    CArchive again(first);
    CTlvDaskAppInfo reread;
    reread.Serialize(again);
    Check(!again.Failed() && again.GetRemaining() == 0);
    Check(Stored(reread) == first);
}

void SyncState(const uint8_t* data, size_t size) {
    const std::string path = ScratchRoot() + "/state.vst";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    CVorlenSyncStateFile state;
    state.SetFileName(plat::WindowsPath(path).c_str());
    if (!state.Read()) return;
    const CTlvIdArray known = Once(state.KnownIds()), wrote = Once(state.WrittenIds());
    const auto told = state.Told();
    const auto pending = state.PendingWrites();
    size_t pendingBytes = pending.empty() ? 0 : 8;
    for (const CVorlenSyncStateFile::Pending& p : pending) pendingBytes += 24 + 4 * p.fields.size() + p.copy.size();
    Check(state.Write());
    std::ifstream in(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    const size_t expected = 12 + 4 * known.size() + (wrote.empty() ? 0 : 8 + 4 * wrote.size()) +
                            (told.empty() ? 0 : 8 + 20 * told.size()) + pendingBytes;
    Check(written.size() == expected && std::memcmp(written.data(), data, 8) == 0);
    if (known.size() == state.KnownIds().size())
        Check(std::memcmp(written.data(), data, 12 + 4 * known.size()) == 0);
    Check(state.Read() && state.KnownIds() == known && state.WrittenIds() == wrote && state.Told() == told &&
          state.PendingWrites() == pending);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        Settings(data + 1, size - 1);
    else
        SyncState(data + 1, size - 1);
    return 0;
}
