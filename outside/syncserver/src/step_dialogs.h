// The engine object's steps that show a dialog to the user: the field
// mapping editor of a contract, and in a run the conflicts and deletions
// to decide on and the transfer results (before the writes and after them). Invariant: what the user did not
// change (or left with Cancel) is not written back to the engine.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "com_object.h"
#include "store.h"
#include "win/types.h"

namespace quensync {

// A contract's pair in the run under way (the engine object's step: the
// run begun, the contract added, the client's filters and modes set).
using PairStep = std::function<HRESULT(int contractId, Pair* pair)>;

// A contract's pair as it is stored, without the run's settings.
Pair PairOf(const store::ContractData& c);

// The field mapping editor for a contract: what the user keeps on OK
// is the engine's mapping of the pair from then on. flag 0: an import.
HRESULT MappingEditor(win::HWND owner, LONG contractId, LONG flag);

// A list of the contracts' lines to read (the transfer results); *result
// 1 on OK, else 0.
HRESULT StepDialog(const PairStep& step, int dialogId, const char* caption, Listing what, const win::VARIANT& ids,
                   LONG owner, LONG* result);

// The result lines a run's writes added, to read after them (nothing to
// cancel any more: only OK); nothing is shown when there are none.
void ShowWriteResults(win::HWND owner, const std::vector<std::string>& lines);

// The records of the contracts to decide on, each with its action,
// written back into the engine's rows when the user presses OK.
HRESULT DecisionDialog(const PairStep& step, Listing what, const win::VARIANT& ids, LONG owner, LONG* result);

}  // namespace quensync
