// The narrow seam between the sync server and the synchronisation engine
// it drives. The server keeps contracts, filters and settings itself and
// calls the engine only to run the pairs of one transfer: Begin (the
// engine's environment for a transfer mode), then per pair the steps,
// then End. The server library uses the suite's engine unless a host hands
// it another one through its export "QuenSyncUseEngine" (a scripted engine
// in tests).
#pragma once

#include <string>
#include <vector>

#include "win/com.h"

namespace quensync {

// What an engine step gives back: S_OK, or a failure whose description
// the server passes to its client.
struct EngineStatus {
    win::HRESULT hr = win::S_OK;
    std::string description;
    bool Ok() const { return win::SUCCEEDED(hr); }
};

struct DateFilter {
    std::string fieldId;
    double from = 0, to = 0;  // automation dates
    int number = 0;
};
struct TextFilter {
    std::string fieldId, text;
    int number = 0;
};
struct BoolFilter {
    std::string fieldId;
    int number = 0;
};
// The filters set on one application of a contract.
struct Filters {
    std::vector<DateFilter> date;
    std::vector<TextFilter> text;
    std::vector<BoolFilter> boolean;
    bool Empty() const { return date.empty() && text.empty() && boolean.empty(); }
};

// The default conflict actions of a synchronisation.
struct Actions {
    int bothModified = 2;
    int handheldModifiedPcDeleted = 8;
    int handheldDeletedPcModified = 4;
};

// One contract as the engine runs it: the anchor is the hand-held side.
struct Pair {
    int contractId = 0;
    int anchorAppId = 0, partnerAppId = 0;
    int anchorTranslatorId = 0, partnerTranslatorId = 0;
    std::string anchorLocation, partnerLocation;
    std::string mappingFile;
    Filters anchorFilters, partnerFilters;
    bool fullSync = false;
    int overwriteMode = 1;  // 2: a one-way transfer replaces the destination's records
};

enum class Listing { Conflicts, Deletions, Results };

class Engine {
public:
    virtual ~Engine() = default;
    // One engine run per transfer: mode 1 synchronise, 2 import, 3 export.
    virtual EngineStatus Begin(int mode) = 0;
    // save: the run finished, keep what the engine keeps between runs.
    virtual EngineStatus End(bool save) = 0;
    // Two-way: flags 2 conflicts, 4 deletions.
    virtual EngineStatus Prepare(const Pair& pair, const Actions& actions, int* flags) = 0;
    // Flag 1: results to show.
    virtual EngineStatus Apply(const Pair& pair, int* flags) = 0;
    virtual EngineStatus Finish(const Pair& pair) = 0;
    // One-way: direction 0 import (hand-held to PC), 1 export; flag 1 results.
    virtual EngineStatus Transfer(const Pair& pair, int direction, int* flags) = 0;
    virtual EngineStatus EndTransfer(const Pair& pair, int direction) = 0;
    // The lines the server's step dialogs show for a pair.
    virtual std::vector<std::string> List(const Pair& pair, Listing what) = 0;
    // The connected hand-held's machine id, through a device translator.
    virtual EngineStatus MachineId(int translatorId, const std::string& translatorName, std::string* id) = 0;
};

// The export of the server library: the engine every server object of the
// process uses from now on (not owned; it must outlive them), or null for
// the suite's engine.
using UseEngineProc = void (*)(Engine* engine);
constexpr const char* kUseEngineExport = "QuenSyncUseEngine";

}  // namespace quensync
