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
// The conflicts dialog's list of the selected record's differing fields.
constexpr int kDifferences = 105;

// The two sides of a pair as the client names them: the descriptions of
// the applications' translators ("Hand-held", "PC Organiser"), or, when
// those are missing or read the same, the sides' roles.
struct Sides {
    std::string anchor, partner;
};

// A record to decide on, with the names of the applications it names and
// of their sides (a conflict's record is the anchor's; a deletion's record
// is on the side that is to lose it).
struct DecisionRow {
    Decision decision;
    std::string appName, otherAppName;
    std::string side, otherSide;
};

// What a choice does, in the user's words: a conflict's action between the
// anchor's side and the partner's, or a deletion's on its record's side.
std::string ActionText(Listing what, unsigned action, const std::string& side, const std::string& otherSide);

// Shows the records with their actions and lets the user choose another of
// each record's possible actions. IDOK with the rows' actions as chosen;
// IDCANCEL (or -1 when nothing could be shown) with the rows unchanged.
int RunDecisions(win::HWND owner, Listing what, std::vector<DecisionRow>& rows);

// Shows the fields of the anchor application (aName, on the sides'
// anchor) with the partner's fields linked to each and lets the user link
// each to another field of the partner, or to none, or take the default
// links again. IDOK with the mapping as changed; IDCANCEL with it unchanged.
int RunMappingEditor(win::HWND owner, const Sides& sides, const std::string& aName, const std::string& bName,
                     FieldMapping& mapping);

}  // namespace quensync
