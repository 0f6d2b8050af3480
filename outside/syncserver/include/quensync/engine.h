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

// One record the user decides on in the conflicts or deletions dialog, as
// the engine's tables hold it. A conflict names both records (the anchor's
// first) and offers the actions of `possible` (bits: 1 carry neither, 2
// keep both, 4 the partner's record to the anchor as a new one, 8 the
// anchor's record to the partner as a new one, 16 delete it on the anchor,
// 32 delete it on the partner, 64 the partner's version wins, 128 the
// anchor's version wins). A deletion names the application that is to lose
// the record; its action is 1 to carry the deletion, 0 to keep the record.
// A field whose values differ between the two records of a conflict:
// the field as the anchor names it (with the partner's name after a " / "
// when that differs) and each record's value as text.
struct FieldDifference {
    std::string field, value, otherValue;
    bool operator==(const FieldDifference&) const = default;
};

struct Decision {
    int appId = 0, otherAppId = 0;
    std::string recordId, otherRecordId;
    // What the records hold, in short (their first mapped texts); empty
    // when not known. A deletion's record is told as it read when the
    // server last saw it.
    std::string summary, otherSummary;
    // Conflicts: the mapped fields whose values differ, in the anchor's order.
    std::vector<FieldDifference> differences;
    int status = 0, otherStatus = 0;  // conflicts: 1 unchanged, 2 new, 3 modified, 4 deleted
    unsigned possible = 0;
    unsigned action = 0;
};

// A pair's field mapping as an editor shows it: the fields of the anchor
// (A) and of the partner (B) in display order, and the links between them
// as (index in A, index in B).
struct MappingField {
    std::string id, name;
    int type = 0;  // 4 text
};
struct FieldMapping {
    std::vector<MappingField> a, b;
    std::vector<std::pair<int, int>> links;
    // The links of the pair's default mapping (what it had when first seen).
    std::vector<std::pair<int, int>> defaults;
};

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
    // The lines the results dialog shows for a pair (Listing::Results;
    // conflicts and deletions are Decisions).
    virtual std::vector<std::string> List(const Pair& pair, Listing what) = 0;
    // After Finish or EndTransfer (also a failed one): the result lines
    // the pair's writes added (a record the application refused at its
    // write), in the results' form, each once and none that a listing of
    // the run gave already.
    virtual std::vector<std::string> WriteResults(const Pair& pair) {
        (void)pair;
        return {};
    }
    // The connected hand-held's machine id, through a device translator.
    virtual EngineStatus MachineId(int translatorId, const std::string& translatorName, std::string* id) = 0;

    // The records of a pair the user decides on (Conflicts or Deletions),
    // between Prepare and Apply, and the choices written back into them;
    // Decide changes only the actions of the records it names.
    virtual std::vector<Decision> Decisions(const Pair& pair, Listing what) {
        (void)pair, (void)what;
        return {};
    }
    virtual EngineStatus Decide(const Pair& pair, Listing what, const std::vector<Decision>& decisions) {
        (void)pair, (void)what, (void)decisions;
        return {};
    }

    // Before Begin: the animation the run's progress window shows from its
    // first moment (a file; empty for the engine's own).
    virtual void SetProgressAnimation(const std::string& file) { (void)file; }
    // True from a Begin that showed a progress window of the engine's own
    // (its status lines and Cancel): that window then stands for the run.
    virtual bool ShowsProgress() const { return false; }

    // The pair's field mapping outside a run (mode as for Begin), and a
    // changed one kept for the runs that follow: Store makes the links of
    // `before` that `after` lacks go and adds those `after` has anew.
    virtual EngineStatus LoadMapping(const Pair& pair, int mode, FieldMapping* mapping) {
        (void)pair, (void)mode, (void)mapping;
        return {win::E_FAIL, "The engine keeps no field mapping."};
    }
    virtual EngineStatus StoreMapping(const Pair& pair, int mode, const FieldMapping& before,
                                      const FieldMapping& after) {
        (void)pair, (void)mode, (void)before, (void)after;
        return {win::E_FAIL, "The engine keeps no field mapping."};
    }

    // Runs the settings dialog of a translator's application (appKey and
    // appType as the engine's application table has them) of the pair
    // whose other side is linkedAppId. Result S_OK when the user changed
    // the settings and they were kept, S_FALSE when the user cancelled,
    // E_NOTIMPL when the translator has no settings dialog for it.
    virtual EngineStatus TranslatorSettings(const std::string& module, int appId, int linkedAppId,
                                            const std::string& appKey, int appType, bool anchorSide) {
        (void)module, (void)appId, (void)linkedAppId, (void)appKey, (void)appType, (void)anchorSide;
        return {win::E_FAIL, "The engine cannot show a translator's settings."};
    }
};

// The export of the server library: the engine every server object of the
// process uses from now on (not owned; it must outlive them), or null for
// the suite's engine.
using UseEngineProc = void (*)(Engine* engine);
constexpr const char* kUseEngineExport = "QuenSyncUseEngine";

}  // namespace quensync
