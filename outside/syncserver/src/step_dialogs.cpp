// The engine object's steps that show a dialog (step_dialogs.h): the
// field mapping editor, the lists of decisions and the transfer results.
// Each reads the engine's rows through the run's pairs and writes back
// only what the user changed, and only on OK.
#include "step_dialogs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs.h"
#include "plat/ui.h"
#include "win/codepage.h"

namespace quensync {
namespace {

// The sides as the client names them (its columns of a profile's
// pairs): the translators' descriptions, else the sides' roles.
Sides SidesOf(int anchorAppId, int partnerAppId) {
    // Each lookup fills its own translator, and a side whose application is not in the catalogue
    // keeps an empty name, which the check below replaces.
    store::Translator anchor, partner;
    Sides sides;
    if (store::FindApplication(anchorAppId, &anchor, nullptr)) sides.anchor = anchor.description;
    if (store::FindApplication(partnerAppId, &partner, nullptr)) sides.partner = partner.description;
    // Both names are replaced together, so the columns never mix a description with a role or
    // carry the same title twice. An anchor with a description beside a partner without one still
    // gives "Hand-held" and "PC".
    if (sides.anchor.empty() || sides.partner.empty() || sides.anchor == sides.partner) sides = {"Hand-held", "PC"};
    return sides;
}

// Falls back to the number, as in "Application 12", when the id is unknown or its name is empty,
// so a row always says which application it means.
std::string AppName(int appId) {
    store::Application app;
    if (store::FindApplication(appId, nullptr, &app) && !app.name.empty()) return app.name;
    return "Application " + std::to_string(appId);
}

}  // namespace

// A contract's pair as it is stored, without the run's settings.
Pair PairOf(const store::ContractData& c) {
    Pair pair;
    pair.contractId = c.id;
    pair.anchorAppId = c.anchorAppId;
    pair.partnerAppId = c.partnerAppId;
    // One variable serves both lookups. FindApplication leaves it alone on a miss, so its id may
    // be taken only after a true result; otherwise the partner could get the anchor's translator
    // id.
    store::Translator t;
    if (store::FindApplication(c.anchorAppId, &t, nullptr)) pair.anchorTranslatorId = t.id;
    if (store::FindApplication(c.partnerAppId, &t, nullptr)) pair.partnerTranslatorId = t.id;
    pair.anchorLocation = c.anchorLocation;
    pair.partnerLocation = c.partnerLocation;
    pair.mappingFile = c.mappingFile;
    return pair;
}

HRESULT MappingEditor(win::HWND owner, LONG contractId, LONG flag) {
    store::ContractData c;
    if (!store::FindContract(contractId, &c)) return Fail(win::E_INVALIDARG, "No such contract.");
    const Pair pair = PairOf(c);
    // The same mode must go to LoadMapping and StoreMapping, since each starts an engine
    // environment of its own for it.
    const int mode = flag == 0 ? 2 : 1;
    FieldMapping before;
    if (const EngineStatus status = TheEngine().LoadMapping(pair, mode, &before); !status.Ok()) return Fail(status);
    // The editor works on a copy. StoreMapping needs the untouched mapping too, because it removes
    // the links found only in before and makes those found only in after.
    FieldMapping after = before;
    if (RunMappingEditor(owner, SidesOf(c.anchorAppId, c.partnerAppId), AppName(c.anchorAppId),
                         AppName(c.partnerAppId), after) != win::IDOK)
        return win::S_FALSE;
    // The links are pairs of positions in the two field lists and are compared in order. The same
    // links in another order therefore go on to StoreMapping, which compares them as sets of field
    // ids.
    if (after.links == before.links) return win::S_OK;
    if (const EngineStatus status = TheEngine().StoreMapping(pair, mode, before, after); !status.Ok())
        return Fail(status);
    return win::S_OK;
}

namespace {

// A list of lines to read. The results only tell: closing their list goes
// on with the run, as OK does; closing a list of choices is a cancel.
// Without windows the results are written out, as the run's messages are.
class LinesList final : public plat::ui::Dialog {
public:
    LinesList(const plat::ui::DialogTemplate& t, bool results) : plat::ui::Dialog(t), results_(results) {}

    int Show(win::HWND owner, const char* caption, const std::vector<std::string>& lines) {
        InsertColumn(kRows, 0, "Entry", 400);
        const char* echo = std::getenv("QS_UI_ECHO");
        // Lines go to stderr only if all three hold: the list shows results, the backend is the
        // headless one and QS_UI_ECHO is not empty.
        const bool written = results_ && plat::ui::BackendName() == "headless" && echo && *echo;
        for (const auto& line : lines) {
            // The index lies far past the end of the list, so each line goes below the ones before
            // it.
            InsertRow(kRows, 1 << 30, line);
            if (written)
                std::fprintf(stderr, "[%s] %s\n", plat::ConsoleText(caption).c_str(), plat::ConsoleText(line).c_str());
        }
        return DoModal(owner);
    }

protected:
    void OnClose() override {
        if (results_)
            OnOK();
        else
            plat::ui::Dialog::OnClose();
    }

private:
    bool results_;
};

// Without Cancel, OK takes the right-hand place at x = 200 and ends at 250, near the list's edge
// at 252. With Cancel there, OK moves left to 140.
plat::ui::DialogTemplate ListTemplate(int dialogId, const char* caption, bool cancel) {
    plat::ui::DialogTemplate t;
    t.id = dialogId;
    t.caption = caption;
    t.cx = 260;
    t.cy = 160;
    t.controls.push_back({plat::ui::ControlKind::ListView, kRows, "", {8, 8, 244, 120}});
    t.controls.push_back({plat::ui::ControlKind::DefaultButton, win::IDOK, "OK", {cancel ? 140 : 200, 136, 50, 14}});
    if (cancel) t.controls.push_back({plat::ui::ControlKind::Button, win::IDCANCEL, "Cancel", {200, 136, 50, 14}});
    return t;
}

}  // namespace

HRESULT StepDialog(const PairStep& step, int dialogId, const char* caption, Listing what, const win::VARIANT& ids, LONG owner,
                   LONG* result) {
    if (!result) return win::E_POINTER;
    std::vector<std::string> lines;
    for (int id : IdsOf(ids)) {
        Pair pair;
        // Anything but S_OK, S_FALSE included, goes straight back to the caller: no dialog is
        // shown and *result is not set, though the steps of earlier contracts have already run.
        if (HRESULT hr = step(id, &pair); hr != win::S_OK) return hr;
        // The suite engine's List also remembers these lines as listed, so that WriteResults later
        // gives only the rows added since.
        for (auto& line : TheEngine().List(pair, what)) lines.push_back(std::move(line));
    }
    LinesList dialog(ListTemplate(dialogId, caption, true), what == Listing::Results);
    // The client passes its window as a LONG, which is widened to pointer size before it becomes a
    // handle.
    const int answer = dialog.Show(reinterpret_cast<win::HWND>(static_cast<uintptr_t>(owner)), caption, lines);
    *result = answer == win::IDOK ? 1 : 0;
    return win::S_OK;
}

void ShowWriteResults(win::HWND owner, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    static const char kCaption[] = "Transfer results";
    LinesList dialog(ListTemplate(kResultsDialog, kCaption, false), true);
    dialog.Show(owner, kCaption, lines);
}

// Gathers the rows of all contracts into one dialog, then splits them up again by pair, because
// Decide takes the choices of one pair at a time.
HRESULT DecisionDialog(const PairStep& step, Listing what, const win::VARIANT& ids, LONG owner, LONG* result) {
    if (!result) return win::E_POINTER;
    std::vector<std::pair<Pair, size_t>> pairs;  // each pair and where its rows begin
    std::vector<DecisionRow> rows;
    for (int id : IdsOf(ids)) {
        Pair pair;
        if (HRESULT hr = step(id, &pair); hr != win::S_OK) return hr;
        // Contracts with 3, 0 and 2 rows begin at 0, 3 and 3. The ranges are then [0,3), [3,3) and
        // [3,5), and the empty one is skipped when writing.
        pairs.emplace_back(pair, rows.size());
        const Sides sides = SidesOf(pair.anchorAppId, pair.partnerAppId);
        for (const Decision& d : TheEngine().Decisions(pair, what)) {
            // A row is told from its own record's side, so the side names swap when the decision
            // belongs to the partner.
            const bool anchor = d.appId == pair.anchorAppId;
            rows.push_back({d, AppName(d.appId), AppName(d.otherAppId), anchor ? sides.anchor : sides.partner,
                            anchor ? sides.partner : sides.anchor});
        }
    }
    // The copy is compared with rows by position after the dialog, so RunDecisions may change
    // actions but must not reorder, add or remove rows.
    const std::vector<DecisionRow> before = rows;
    const int answer = RunDecisions(reinterpret_cast<win::HWND>(static_cast<uintptr_t>(owner)), what, rows);
    *result = answer == win::IDOK ? 1 : 0;
    if (answer != win::IDOK) return win::S_OK;
    for (size_t p = 0; p < pairs.size(); ++p) {
        const size_t end = p + 1 < pairs.size() ? pairs[p + 1].second : rows.size();
        std::vector<Decision> chosen;
        for (size_t i = pairs[p].second; i < end; ++i)
            if (rows[i].decision.action != before[i].decision.action) chosen.push_back(rows[i].decision);
        if (chosen.empty()) continue;
        // A failure ends the loop, and the choices already written for earlier pairs stay in the
        // engine.
        if (const EngineStatus status = TheEngine().Decide(pairs[p].first, what, chosen); !status.Ok())
            return Fail(status);
    }
    return win::S_OK;
}

}  // namespace quensync
