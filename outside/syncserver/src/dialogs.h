// The server's own dialogs where the user decides: the conflicts and
// deletions of a run, record by record, and the field mapping of a pair.
// Each works on the caller's copy and changes it only when the user
// presses OK.
#pragma once

#include <string>
#include <vector>

#include "quensync/engine.h"
#include "win/types.h"

namespace quensync {

// Dialog ids, for scripts and records.
constexpr int kConflictsDialog = 2001, kDeletionsDialog = 2002, kResultsDialog = 2003, kMappingDialog = 2004;
// Their controls: the list of records (or fields), the choice for the
// selected row, its label, and the line above the list.
constexpr int kRows = 100, kChoice = 101, kChoiceLabel = 102, kIntro = 103;
// The mapping editor's button that brings back the default mapping.
constexpr int kDefaults = 104;

// A record to decide on, with the names of the applications it names.
struct DecisionRow {
    Decision decision;
    std::string appName, otherAppName;
};

// What a choice does, in the user's words: a conflict's action between the
// anchor (appName) and the partner (otherAppName), or a deletion's.
std::string ActionText(Listing what, unsigned action, const std::string& appName, const std::string& otherAppName);

// Shows the records with their actions and lets the user choose another of
// each record's possible actions. IDOK with the rows' actions as chosen;
// IDCANCEL (or -1 when nothing could be shown) with the rows unchanged.
int RunDecisions(win::HWND owner, Listing what, std::vector<DecisionRow>& rows);

// Shows the fields of the anchor application (aName) with the partner's
// fields linked to each and lets the user link each to another field of
// the partner, or to none, or take the default links again. IDOK with the
// mapping as changed; IDCANCEL with it unchanged.
int RunMappingEditor(win::HWND owner, const std::string& aName, const std::string& bName, FieldMapping& mapping);

}  // namespace quensync
