// The seam over the suite's synchronisation engine. An engine run is the
// engine's environment (InitQuenSyncEnv, GetSyncEng ... UninitQuenSyncEnv)
// over the folders the server's key names (DataPath, TempPath, AppPath)
// and its trace file (EngineLog, when set);
// per pair the server's steps are the engine's calls in their order:
//
//   Prepare   settings of both applications, locations, filters, the full
//             synchronisation flag, GetSyncStatus, then the profile's
//             conflict choices written into the pair's Conflict rows
//   Apply     SyncConvert (refusals become Error rows: results to show)
//   Finish    SyncUpdate and the pair's settings kept for the next run
//   Transfer  TransferConvert; EndTransfer: TransferUpdate
//
// A record an application refuses only at its write becomes an Error row
// in the update: WriteResults gives the rows no listing of the run gave.
//
// Between Prepare and Apply the user's decisions go into the pair's
// Conflict and DelConfirm rows. Outside a run, an environment of its own
// serves one step: the pair's field mapping read or changed through the
// engine's CRMapping (kept with SaveMapping), or a translator's settings
// dialog run on an object of the translator's library loaded for it.
//
// The anchor (hand-held) application is the engine's source. Every engine
// call runs on the process's worker thread (worker.h) while the calling
// thread waits serving its queues, so that the client's windows answer
// during a long step; which thread may wait for which is the GUI thread's
// rule, written at the top of platform/wx/wx_backend.cpp. The engine's
// tables are read through engine_rows.h. Through
// a run the utility library's transfer status dialog shows the engine's
// progress and takes the user's Cancel: it is the run's one progress
// window.
//
// A synchronisation also keeps the pair's record book (record_book.h):
// Prepare notes what the records read in the run hold, Finish notes what
// every record written holds (the engine's copy as written: a record's
// counterpart, or the version a conflict's choice kept) and drops the
// records that are gone, so that a deletion to confirm can name a record
// no run reads any more by what it holds. A one-way transfer notes what it
// wrote under an id the book knows, and forgets the records it replaced.
#include "suite_engine.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "engine_rows.h"
#include "mfc/cstring.h"
#include "qssync/engine.h"
#include "qssync/mapping.h"
#include "qstrandb/trandb.h"
#include "record_book.h"
#include "qsutil/lasterror.h"
#include "qsutil/status.h"
#include "quensync/interfaces.h"
#include "store.h"
#include "win/files.h"
#include "win/module.h"
#include "win/window.h"
#include "worker.h"

namespace quensync {
namespace {

std::string LastErrorText(const char* fallback) {
    CString text;
    GetLastQuenErrorString(text);
    return text.IsEmpty() ? std::string(fallback) : std::string(text.GetString());
}

EngineStatus Failed(const char* fallback) { return {win::E_FAIL, LastErrorText(fallback)}; }

std::string AppName(int appId) {
    store::Application app;
    if (store::FindApplication(appId, nullptr, &app) && !app.name.empty()) return app.name;
    return "application " + std::to_string(appId);
}

// A translator object without a settings dialog.
constexpr win::HRESULT kNoSettings = win::E_NOTIMPL;

// The signature of a device translator's machine information export.
using MachineInfoProc = RRETURNCODE (*)(void*, char*, char*, int, int, char*, int);

class Suite final : public Engine {
public:
    EngineStatus Begin(int mode) override {
        if (EngineStatus status = Start(mode, true); !status.Ok()) return status;
        begun_ = true;
        // The run's progress and its Cancel: the utility library's transfer
        // status dialog, which the engine and the translators report to.
        // A run without it still runs. From its first moment it plays the
        // client's animation of the transfer (the dialog's own files know
        // no synchronisation); the status lines follow at its first refresh.
        static const char* const kTitles[] = {"", "Synchronising", "Importing", "Exporting"};
        StartStatusDlg(kTitles[mode >= 1 && mode <= 3 ? mode : 1], win::TRUE, win::FALSE, nullptr, nullptr, nullptr);
        if (IsStatusDialogActive()) {
            const RAVIDIRECTION direction =
                mode == 2 ? RAVI_RIGHT_TO_LEFT : mode == 3 ? RAVI_LEFT_TO_RIGHT : RAVI_BIDIRECTIONAL;
            if (!animation_.empty() && win::GetFileAttributes(animation_.c_str()) != win::INVALID_FILE_ATTRIBUTES) {
                const char* file = animation_.c_str();
                SetAVIFiles(direction == RAVI_LEFT_TO_RIGHT ? file : nullptr,
                            direction == RAVI_RIGHT_TO_LEFT ? file : nullptr,
                            direction == RAVI_BIDIRECTIONAL ? file : nullptr);
            }
            SetAVIDirection(direction);
            SetAVIMode(RAVI_PLAY);
        }
        return {};
    }

    void SetProgressAnimation(const std::string& file) override { animation_ = file; }

    bool ShowsProgress() const override { return begun_ && IsStatusDialogActive() != 0; }

    EngineStatus End(bool save) override {
        if (begun_) worker_->Run([&] { UninitQuenSyncEnv(save ? 1 : 0); });
        EndStatusDlg();
        engine_ = nullptr;
        begun_ = false;
        seen_.clear();
        listed_.clear();
        return {};
    }

    EngineStatus Prepare(const Pair& pair, const Actions& actions, int* flags) override {
        return OnWorker([&]() -> EngineStatus {
            *flags = 0;
            if (EngineStatus s = SetUp(pair, pair.anchorAppId, pair.partnerAppId, 0); !s.Ok()) return s;
            if (pair.fullSync && engine_->ForceFullSync(pair.anchorAppId, pair.partnerAppId))
                return Failed("The pair cannot be marked for a full synchronisation.");
            int conflicts = 0, deletes = 0;
            if (engine_->GetSyncStatus(pair.anchorAppId, pair.partnerAppId, conflicts, deletes))
                return Failed("The applications cannot be compared.");
            if (EngineStatus s = WriteConflictChoices(pair, actions); !s.Ok()) return s;
            NoteReadRecords(pair);
            if (conflicts) *flags |= kStepConflicts;
            if (deletes) *flags |= kStepDeletions;
            return {};
        });
    }

    EngineStatus Apply(const Pair& pair, int* flags) override {
        return OnWorker([&]() -> EngineStatus {
            *flags = 0;
            int errors = 0;
            if (engine_->SyncConvert(pair.anchorAppId, pair.partnerAppId, errors))
                return Failed("The records cannot be converted.");
            if (errors) *flags |= kStepResults;
            return {};
        });
    }

    EngineStatus Finish(const Pair& pair) override {
        return OnWorker([&]() -> EngineStatus {
            if (engine_->SyncUpdate(pair.anchorAppId, pair.partnerAppId))
                return Failed("The records cannot be written.");
            if (engine_->SaveSettings(pair.anchorAppId, pair.partnerAppId, 1))
                return Failed("The pair's settings cannot be kept.");
            // A book that cannot be kept only tells less in a later run.
            KeepRecordBook(pair);
            return {};
        });
    }

    EngineStatus Transfer(const Pair& pair, int direction, int* flags) override {
        return OnWorker([&]() -> EngineStatus {
            *flags = 0;
            const auto [src, dst] = Ends(pair, direction);
            if (EngineStatus s = SetUp(pair, src, dst, pair.overwriteMode == 2 ? unsigned{RUPDATE_REPLACE_ALL} : 0u); !s.Ok())
                return s;
            int errors = 0;
            if (engine_->TransferConvert(src, dst, errors)) return Failed("The records cannot be converted.");
            if (errors) *flags |= kStepResults;
            return {};
        });
    }

    EngineStatus EndTransfer(const Pair& pair, int direction) override {
        return OnWorker([&]() -> EngineStatus {
            const auto [src, dst] = Ends(pair, direction);
            const bool replaced = pair.overwriteMode == 2;
            if (engine_->TransferUpdate(src, dst)) {
                // What was written before the failure is not known.
                if (replaced) ForgetInBook(pair, dst);
                return Failed("The records cannot be written.");
            }
            NoteTransferred(pair, src, dst, replaced);
            if (engine_->SaveSettings(src, dst, 0)) return Failed("The pair's settings cannot be kept.");
            return {};
        });
    }

    std::vector<std::string> List(const Pair& pair, Listing what) override {
        std::vector<std::string> lines;
        if (!begun_) return lines;
        // Conflicts and deletions are decisions (Decisions); only the
        // results are lines.
        if (what == Listing::Results) worker_->Run([&] { ListErrors(pair, lines); });
        listed_[{pair.anchorAppId, pair.partnerAppId}].insert(lines.begin(), lines.end());
        return lines;
    }

    // The pair's rows of errors and warnings hold the run's results: the
    // update adds a row for each record an application refused at its
    // write, after those the conversion listed.
    std::vector<std::string> WriteResults(const Pair& pair) override {
        std::vector<std::string> rows, lines;
        if (!begun_) return lines;
        worker_->Run([&] { ListErrors(pair, rows); });
        std::set<std::string>& listed = listed_[{pair.anchorAppId, pair.partnerAppId}];
        for (std::string& row : rows)
            if (listed.insert(row).second) lines.push_back(std::move(row));
        return lines;
    }

    EngineStatus LoadMapping(const Pair& pair, int mode, FieldMapping* out) override {
        return OutsideRun(mode, [&]() -> EngineStatus {
            CRMapping* mapping = nullptr;
            if (EngineStatus s = OpenMapping(pair, &mapping); !s.Ok()) return s;
            ReadMapping(*mapping, out);
            // The default links, read from the working copy, which this
            // step discards.
            if (mapping->LoadDefaultMapping() == RRET_SUCCESS) ReadLinks(*mapping, &out->defaults);
            return {};
        });
    }

    EngineStatus StoreMapping(const Pair& pair, int mode, const FieldMapping& before,
                              const FieldMapping& after) override {
        auto ids = [](const FieldMapping& m) {
            std::set<std::pair<std::string, std::string>> out;
            for (const auto& [a, b] : m.links)
                if (a >= 0 && b >= 0 && static_cast<size_t>(a) < m.a.size() && static_cast<size_t>(b) < m.b.size())
                    out.emplace(m.a[static_cast<size_t>(a)].id, m.b[static_cast<size_t>(b)].id);
            return out;
        };
        const auto was = ids(before), is = ids(after);
        return OutsideRun(mode, [&]() -> EngineStatus {
            CRMapping* mapping = nullptr;
            if (EngineStatus s = OpenMapping(pair, &mapping); !s.Ok()) return s;
            // Links that go first, so that their fields are free for the new ones.
            for (const auto& [a, b] : was)
                if (!is.count({a, b}) && mapping->IsLinkExists(a.c_str(), b.c_str()) == 1 &&
                    mapping->RemoveLink(a.c_str(), b.c_str()))
                    return Failed("A link of the field mapping cannot be removed.");
            for (const auto& [a, b] : is) {
                if (was.count({a, b}) || mapping->IsLinkExists(a.c_str(), b.c_str()) == 1) continue;
                CString reason;
                if (mapping->IsLinkValid(a.c_str(), b.c_str(), reason) != 1)
                    return {win::E_FAIL, reason.IsEmpty() ? std::string("The fields cannot be linked.")
                                                          : std::string(reason.GetString())};
                if (mapping->CreateLink(a.c_str(), b.c_str())) return Failed("A link of the field mapping cannot be made.");
            }
            if (mapping->SaveMapping()) return Failed("The field mapping cannot be kept.");
            engine_->SetCancelStatus(0);
            return {};
        });
    }

    // The translator's own object, made as the engine makes it, loads the
    // settings the engine's pair names (its selection), shows its dialog
    // and keeps what the user chose. A selection the translator makes anew
    // goes into the pair's row, so that the engine's runs read the same
    // settings.
    EngineStatus TranslatorSettings(const std::string& module, int appId, int linkedAppId, const std::string& appKey,
                                    int appType, bool anchorSide) override {
        return OutsideRun(1, [&]() -> EngineStatus {
            CString selection, subSelection;
            CRAppTupleDB* tuples = nullptr;
            if (GetAppTupleDB(tuples) || !tuples) return Failed("The applications' pairs cannot be read.");
            // The row is stored as (anchor, partner) or the other way round.
            bool found = false, appIsSrc = anchorSide;
            for (const bool src : {anchorSide, !anchorSide}) {
                if (found) break;
                if (tuples->SetIndex("SrcAppId_DstAppId") == RRET_SUCCESS &&
                    tuples->Seek(2, src ? appId : linkedAppId, src ? linkedAppId : appId) == RRET_SUCCESS) {
                    found = true;
                    appIsSrc = src;
                }
            }
            if (found) {
                if (appIsSrc ? tuples->GetSrcSyncSelection(selection) : tuples->GetDstSyncSelection(selection))
                    return Failed("The application's selection cannot be read.");
                if (selection.IsEmpty()) (appIsSrc ? tuples->GetSrcSelection(selection) : tuples->GetDstSelection(selection));
                appIsSrc ? tuples->GetSrcSyncSubSelection(subSelection) : tuples->GetDstSyncSubSelection(subSelection);
            }
            const CString chosenBefore = selection;

            win::HMODULE library = win::LoadLibrary(module.c_str());
            if (!library) return {win::E_FAIL, "The translator library \"" + module + "\" cannot be loaded."};
            EngineStatus status = WithObject(library, module, appKey, appType, [&](CRRecTranslator& object,
                                                                                   void* context) -> EngineStatus {
                CString displayName = selection;
                RRETURNCODE rc = object.GetAppInfo(0, static_cast<uint32_t>(appType), RACCESSMODE{}, RUPDATEMODE{},
                                                   selection, subSelection, displayName, context);
                if (rc == RRET_FAILURE) return TranslatorError(object, "The translator's settings cannot be read.");
                rc = object.ShowSettingsDialog();
                if (rc == RRET_NOT_SUPPORTED) return {kNoSettings, ""};
                if (rc == RRET_UNCHANGED) return {win::S_FALSE, ""};
                if (rc != RRET_SUCCESS) return TranslatorError(object, "The translator's settings cannot be shown.");
                tagRAPPINFO info{static_cast<uint32_t>(appType), const_cast<char*>(selection.GetString()),
                                 const_cast<char*>(subSelection.GetString())};
                rc = object.SaveSettings(0, reinterpret_cast<uintptr_t>(&info), 0);
                if (rc != RRET_SUCCESS && rc != RRET_NOT_SUPPORTED)
                    return TranslatorError(object, "The translator's settings cannot be kept.");
                return {};
            });
            win::FreeLibrary(library);
            if (!status.Ok() || selection == chosenBefore) return status;
            // The settings the translator made for the application from now on.
            if (!found) {
                const int src = anchorSide ? appId : linkedAppId, dst = anchorSide ? linkedAppId : appId;
                if (tuples->AddAppTuple(src, dst) || tuples->SetIndex("SrcAppId_DstAppId") ||
                    tuples->Seek(2, src, dst))
                    return Failed("The application's settings cannot be kept for its pair.");
                appIsSrc = anchorSide;
            }
            const char* text = selection.GetString();
            if (tuples->Edit() ||
                (appIsSrc ? tuples->SetSrcSelection(text) || tuples->SetSrcSyncSelection(text)
                          : tuples->SetDstSelection(text) || tuples->SetDstSyncSelection(text)) ||
                tuples->Update())
                return Failed("The application's settings cannot be kept for its pair.");
            return status;
        });
    }

    std::vector<Decision> Decisions(const Pair& pair, Listing what) override {
        std::vector<Decision> out;
        if (!begun_ || what == Listing::Results) return out;
        // The progress window says what the run waits for.
        UpdateStatusInfo(what == Listing::Conflicts ? "Waiting for the conflicts to be decided"
                                                    : "Waiting for the deletions to be confirmed",
                         "", "", nullptr);
        worker_->Run([&] {
            if (what == Listing::Conflicts) {
                WalkConflicts(pair, [&](CRConflictDB&, Decision& d) {
                    out.push_back(d);
                    return true;
                });
            } else {
                WalkDeletions(pair, [&](CRDelConfirmDB&, Decision& d) {
                    out.push_back(d);
                    return true;
                });
            }
            // The walks are done before the engine reads its records.
            FieldMapping mapping;
            const bool mapped = PairMapping(pair, &mapping);
            const RecordBook& book = Book(pair);
            for (Decision& d : out) {
                const bool anchor = d.appId == pair.anchorAppId;
                if (what == Listing::Deletions) {
                    // The record has not changed on its side: the engine
                    // did not read it, the book tells what it held.
                    d.summary = Summary(d.appId, d.otherAppId, d.recordId, 0, mapping, anchor);
                    if (d.summary.empty()) d.summary = book.Find(d.appId, d.recordId);
                    continue;
                }
                d.summary = Summary(d.appId, d.otherAppId, d.recordId, d.status, mapping, anchor);
                d.otherSummary = Summary(d.otherAppId, d.appId, d.otherRecordId, d.otherStatus, mapping, !anchor);
                if (d.summary.empty()) d.summary = book.Find(d.appId, d.recordId);
                if (d.otherSummary.empty()) d.otherSummary = book.Find(d.otherAppId, d.otherRecordId);
                if (mapped && anchor) d.differences = Differences(d, mapping);
            }
        });
        return out;
    }

    EngineStatus Decide(const Pair& pair, Listing what, const std::vector<Decision>& decisions) override {
        return OnWorker([&]() -> EngineStatus {
            // A chosen action per record; a row keeps its action unless the
            // choice differs.
            // A record is known by its application and id (a conflict's
            // by both records).
            std::map<std::tuple<int, std::string, std::string>, unsigned> wanted;
            for (const Decision& d : decisions) wanted[{d.appId, d.recordId, d.otherRecordId}] = d.action;
            bool written = true;
            auto change = [&](auto& table, const Decision& d) {
                auto it = wanted.find({d.appId, d.recordId, d.otherRecordId});
                if (it == wanted.end() || it->second == d.action) return true;
                if (table.Edit() || table.SetAction(it->second) || table.Update()) written = false;
                return written;
            };
            if (what == Listing::Conflicts) {
                if (!WalkConflicts(pair, change)) return Failed("The conflicts cannot be read.");
            } else if (what == Listing::Deletions) {
                if (!WalkDeletions(pair, change)) return Failed("The deletions cannot be read.");
            }
            if (!written) return Failed("A choice cannot be written.");
            return {};
        });
    }

    // The device translator's library answers for the hand-held; the
    // library is the one the catalogue names for the translator.
    EngineStatus MachineId(int, const std::string& translatorName, std::string* id) override {
        const std::string module = store::TranslatorText(translatorName, "Module");
        if (module.empty())
            return {win::E_FAIL, "The translator \"" + translatorName + "\" names no library in the catalogue."};
        win::HMODULE library = win::LoadLibrary(module.c_str());
        if (!library) return {win::E_FAIL, "The translator library \"" + module + "\" cannot be loaded."};
        auto proc = reinterpret_cast<MachineInfoProc>(win::GetProcAddress(library, "GetMachineInfo"));
        EngineStatus status;
        if (!proc) {
            status = {win::E_FAIL, "The translator \"" + translatorName + "\" gives no machine id."};
        } else {
            char machine[64] = {}, model[64] = {}, error[512] = {};
            RRETURNCODE rc = RRET_FAILURE;
            TheWorker().Run([&] { rc = proc(nullptr, machine, model, sizeof machine, sizeof model, error, sizeof error); });
            if (rc == RRET_SUCCESS) {
                *id = machine;
            } else {
                status = {win::E_FAIL, error[0] ? std::string(error) : "The hand-held's machine id cannot be read."};
            }
        }
        win::FreeLibrary(library);
        return status;
    }

private:
    EngineStatus OnWorker(const std::function<EngineStatus()>& step) {
        if (!begun_ || !engine_) return {win::E_UNEXPECTED, "The synchronisation engine is not running."};
        EngineStatus status;
        worker_->Run([&] {
            ClearLastQuenError();
            status = step();
        });
        return status;
    }

    // An engine of its own for one step outside a run (the environment
    // begun and ended around it, without the run's status dialog).
    EngineStatus OutsideRun(int mode, const std::function<EngineStatus()>& step) {
        if (begun_) return {win::E_UNEXPECTED, "This cannot be done while a synchronisation is under way."};
        if (EngineStatus status = Start(mode, false); !status.Ok()) return status;
        EngineStatus status;
        worker_->Run([&] {
            ClearLastQuenError();
            status = step();
            UninitQuenSyncEnv(0);
            engine_ = nullptr;
        });
        return status;
    }

    // Starts the engine's environment for a mode on the worker, over the
    // server's folders, with the engine's trace file when withLog ("EngineLog"
    // names it; none when empty). A failed start ends the environment again.
    EngineStatus Start(int mode, bool withLog) {
        const std::string data = store::RootText("DataPath");
        if (data.empty()) return {win::E_FAIL, "The sync server has no data folder (DataPath)."};
        const std::string temp = store::RootText("TempPath"), app = store::RootText("AppPath");
        const std::string log = withLog ? store::RootText("EngineLog") : std::string();
        worker_ = &TheWorker();
        EngineStatus status;
        worker_->Run([&] {
            ClearLastQuenError();
            RRETURNCODE rc = InitQuenSyncEnv(static_cast<RTRANSFERMODE>(mode), nullptr,
                                             app.empty() ? nullptr : app.c_str(), data.c_str(),
                                             temp.empty() ? nullptr : temp.c_str(), log.empty() ? 0 : 1,
                                             log.empty() ? nullptr : log.c_str(), nullptr);
            if (rc == RRET_SUCCESS) rc = GetSyncEng(engine_);
            if (rc != RRET_SUCCESS || !engine_) {
                status = Failed("The synchronisation engine does not start.");
                UninitQuenSyncEnv(0);
                engine_ = nullptr;
            }
        });
        return status;
    }

    // The pair's mapping, with both applications set up as a run has them.
    EngineStatus OpenMapping(const Pair& pair, CRMapping** mapping) {
        if (EngineStatus s = SetUp(pair, pair.anchorAppId, pair.partnerAppId, 0); !s.Ok()) return s;
        if (engine_->GetMapping(pair.anchorAppId, pair.partnerAppId, *mapping) || !*mapping)
            return Failed("The field mapping cannot be opened.");
        return {};
    }

    // Runs use with a record object of the application from a library of
    // the translator's own, started as the engine starts it; the object and
    // the library's start are undone afterwards.
    static EngineStatus WithObject(win::HMODULE library, const std::string& module, const std::string& appKey,
                                   int appType,
                                   const std::function<EngineStatus(CRRecTranslator&, void*)>& use) {
        auto init = reinterpret_cast<PFNINITTRANSLATOR>(win::GetProcAddress(library, "InitTranslator"));
        auto get = reinterpret_cast<PFNGETTRANSLATOROBJECT>(win::GetProcAddress(library, "GetTranslatorObject"));
        auto uninit = reinterpret_cast<PFNUNINITTRANSLATOR>(win::GetProcAddress(library, "UninitTranslator"));
        if (!init || !get) return {win::E_FAIL, "The library \"" + module + "\" is no translator."};
        std::string app = store::RootText("AppPath"), data = store::RootText("DataPath"),
                    temp = store::RootText("TempPath");
        tagRENVSETTINGS env{app.empty() ? nullptr : app.data(), data.data(), temp.empty() ? nullptr : temp.data()};
        tagRTRANSINFO info{};
        void* context = nullptr;
        if (init(&env, &info, &context) != RRET_SUCCESS)
            return {win::E_FAIL, "The translator library \"" + module + "\" does not start."};
        EngineStatus status;
        CRTranslator* object = nullptr;
        uint32_t properties = RTRANS_DEFAULT_PROPERTIES;
        if (get(static_cast<uint32_t>(appType), appKey.c_str(), &object) != RRET_SUCCESS || !object) {
            status = {win::E_FAIL, "The translator has no object for the application \"" + appKey + "\"."};
        } else if (object->GetAppProperties(properties) == RRET_FAILURE || !IsRecordApplication(properties)) {
            status = {kNoSettings, ""};
        } else {
            status = use(*static_cast<CRRecTranslator*>(object), context);
        }
        delete object;
        if (uninit) uninit(&context);
        return status;
    }

    // The translator's first error text, or the fallback.
    static EngineStatus TranslatorError(CRTranslator& object, const char* fallback) {
        CString text;
        if (object.GetFirstErrorMessage(text) == RRET_SUCCESS && !text.IsEmpty()) return {win::E_FAIL, text.GetString()};
        return {win::E_FAIL, fallback};
    }

    // Source and destination of a one-way run: 0 imports from the hand-held.
    static std::pair<int, int> Ends(const Pair& pair, int direction) {
        return direction == 0 ? std::pair{pair.anchorAppId, pair.partnerAppId}
                              : std::pair{pair.partnerAppId, pair.anchorAppId};
    }

    // Both applications' settings, their locations and filters, before the
    // engine reads either of them.
    EngineStatus SetUp(const Pair& pair, int src, int dst, unsigned dstUpdateMode) {
        if (engine_->SetMiscAppInfo(src, 0, RACCESSMODE{}, RUPDATEMODE{}) ||
            engine_->SetMiscAppInfo(dst, 0, RACCESSMODE{}, static_cast<RUPDATEMODE>(dstUpdateMode)))
            return Failed("The applications' settings cannot be set.");
        for (const auto& [appId, linked, location] :
             {std::tuple{pair.anchorAppId, pair.partnerAppId, Location(pair.anchorAppId, pair.anchorLocation)},
              std::tuple{pair.partnerAppId, pair.anchorAppId, Location(pair.partnerAppId, pair.partnerLocation)}}) {
            if (location.empty()) continue;
            CString display(location.c_str());
            if (engine_->DoChangeProcessing(appId, linked, 0, 1, display, nullptr))
                return Failed(("The location of " + AppName(appId) + " cannot be used.").c_str());
        }
        if (EngineStatus s = SetFilters(pair.anchorAppId, pair.partnerAppId, pair.anchorFilters); !s.Ok()) return s;
        return SetFilters(pair.partnerAppId, pair.anchorAppId, pair.partnerFilters);
    }

    static std::string Location(int appId, const std::string& chosen) {
        if (!chosen.empty()) return chosen;
        store::Application app;
        return store::FindApplication(appId, nullptr, &app) ? app.defaultLocation : std::string();
    }

    EngineStatus SetFilters(int appId, int linked, const Filters& filters) {
        if (engine_->ResetDateFilters(appId, linked) || engine_->ResetTextFilters(appId, linked) ||
            engine_->ResetBoolFilters(appId, linked))
            return Failed("The filters cannot be reset.");
        for (const DateFilter& f : filters.date) {
            tagRDATEFILTER d{const_cast<char*>(f.fieldId.c_str()), f.from, f.to, f.number};
            if (engine_->SetDateFilter(appId, linked, d)) return Failed("A date filter cannot be set.");
        }
        for (const TextFilter& f : filters.text) {
            tagRTEXTFILTER t{const_cast<char*>(f.fieldId.c_str()), const_cast<char*>(f.text.c_str()), f.number};
            if (engine_->SetTextFilter(appId, linked, t)) return Failed("A text filter cannot be set.");
        }
        for (const BoolFilter& f : filters.boolean) {
            tagRBOOLFILTER b{const_cast<char*>(f.fieldId.c_str()), f.number};
            if (engine_->SetBoolFilter(appId, linked, b)) return Failed("A boolean filter cannot be set.");
        }
        return {};
    }

    // The profile's choice for each kind of conflict of the pair. The
    // anchor is the source: "hand-held modified, PC deleted" is a record
    // modified at the source and deleted at the destination.
    EngineStatus WriteConflictChoices(const Pair& pair, const Actions& actions) {
        CRConflictDB* table = nullptr;
        if (GetConflictDB(table) || !table) return Failed("The conflicts cannot be read.");
        for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
            int src = 0, dst = 0;
            RRECORDSTATUS srcStatus{}, dstStatus{};
            uint32_t possible = 0;
            if (table->GetSrcAppId(src) || table->GetDstAppId(dst) || table->GetSrcRecStatus(srcStatus) ||
                table->GetDstRecStatus(dstStatus) || table->GetPossibleActions(possible))
                return Failed("A conflict cannot be read.");
            if (src != pair.anchorAppId || dst != pair.partnerAppId) continue;
            int choice = actions.bothModified;
            if (dstStatus == RRS_DELETED) choice = actions.handheldModifiedPcDeleted;
            if (srcStatus == RRS_DELETED) choice = actions.handheldDeletedPcModified;
            if ((possible & static_cast<uint32_t>(choice)) == 0) continue;  // the engine's own choice stays
            if (table->Edit() || table->SetAction(static_cast<uint32_t>(choice)) || table->Update())
                return Failed("A conflict's choice cannot be written.");
        }
        return {};
    }

    // The engine's copy of a record read in the run; none for a deleted
    // one or one the run did not read.
    CRTranRec* ReadRecord(int appId, int linkedAppId, const std::string& id, int status) {
        CRTranRec* record = nullptr;
        if (status == RRS_DELETED || id.empty() ||
            engine_->EQLREC(appId, linkedAppId, id.c_str(), record, static_cast<RRECORDSTATUS>(status)))
            return nullptr;
        return record;
    }

    // The first two texts of the engine's copy of a record, to tell the
    // user which record it is: of its mapped text fields in the mapping's
    // order (the anchor's side or the partner's), else of its text fields.
    std::string Summary(int appId, int linkedAppId, const std::string& id, int status, const FieldMapping& mapping,
                        bool anchorSide) {
        CRTranRec* record = ReadRecord(appId, linkedAppId, id, status);
        return record ? SummaryOf(*record, mapping, anchorSide) : std::string();
    }

    // The side is the record's own: the anchor's (or the partner's)
    // fields, unless the record holds none of them but the other side's,
    // as the mapping of a one-way transfer from the partner names them.
    static std::string SummaryOf(CRTranRec& record, const FieldMapping& mapping, bool anchorSide) {
        std::set<std::string> held;
        std::vector<std::string> textFields;  // in the record's order
        const tagRFIELDINFO* field = nullptr;
        for (RRETURNCODE rc = record.GetFirstFieldInfo(field); rc == RRET_SUCCESS && field;
             rc = record.GetNextFieldInfo(field)) {
            if (!field->pszFieldId) continue;
            held.insert(field->pszFieldId);
            if (field->type == RFT_STRING) textFields.emplace_back(field->pszFieldId);
        }
        auto linkedTexts = [&](bool sideA) {
            std::vector<std::string> ids;
            const std::vector<MappingField>& fields = sideA ? mapping.a : mapping.b;
            for (size_t i = 0; i < fields.size(); ++i) {
                const bool linked = std::any_of(mapping.links.begin(), mapping.links.end(), [&](const auto& l) {
                    return static_cast<size_t>(sideA ? l.first : l.second) == i;
                });
                if (linked && fields[i].type == RFT_STRING && held.count(fields[i].id)) ids.push_back(fields[i].id);
            }
            return ids;
        };
        std::vector<std::string> ids = linkedTexts(anchorSide);
        if (ids.empty()) ids = linkedTexts(!anchorSide);
        if (ids.empty()) ids = textFields;
        std::string out;
        int texts = 0;
        for (const std::string& field : ids) {
            const std::string text = FieldText(record, field);
            if (text.empty()) continue;
            out += (out.empty() ? "" : ", ") + text;
            if (++texts == 2) break;
        }
        return out;
    }

    // The mapped fields whose values differ between a conflict's records.
    std::vector<FieldDifference> Differences(const Decision& d, const FieldMapping& mapping) {
        std::vector<FieldDifference> out;
        const CRTranRec* mine = ReadRecord(d.appId, d.otherAppId, d.recordId, d.status);
        const CRTranRec* theirs = ReadRecord(d.otherAppId, d.appId, d.otherRecordId, d.otherStatus);
        if (!mine || !theirs) return out;
        std::vector<std::pair<int, int>> links = mapping.links;
        std::stable_sort(links.begin(), links.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& [a, b] : links) {
            if (a < 0 || b < 0 || static_cast<size_t>(a) >= mapping.a.size() || static_cast<size_t>(b) >= mapping.b.size())
                continue;
            const MappingField& fa = mapping.a[static_cast<size_t>(a)];
            const MappingField& fb = mapping.b[static_cast<size_t>(b)];
            std::string value = FieldText(*mine, fa.id), other = FieldText(*theirs, fb.id);
            if (value == other) continue;
            out.push_back({fa.name == fb.name ? fa.name : fa.name + " / " + fb.name, std::move(value), std::move(other)});
        }
        return out;
    }

    // The pair's mapping as it stands in the run; false when it cannot be
    // read without disturbing the run (an application whose fields change
    // would be loaded again).
    bool PairMapping(const Pair& pair, FieldMapping* out) {
        for (const auto& [app, linked] : {std::pair{pair.anchorAppId, pair.partnerAppId},
                                          std::pair{pair.partnerAppId, pair.anchorAppId}}) {
            uint32_t properties = 0;
            if (engine_->GetAppProperties(app, linked, properties) || (properties & RTRANS_DYNAMIC_FIELDS)) return false;
        }
        CRMapping* mapping = nullptr;
        if (engine_->GetMapping(pair.anchorAppId, pair.partnerAppId, mapping) || !mapping) return false;
        ReadMapping(*mapping, out);
        return true;
    }

    // ---- The record book of a synchronised pair

    struct Seen {
        RecordBook book;
        std::map<std::pair<int, std::string>, std::string> read;  // this run's texts
    };

    RecordBook& Book(const Pair& pair) {
        auto it = seen_.find({pair.anchorAppId, pair.partnerAppId});
        if (it == seen_.end())
            it = seen_.emplace(std::pair{pair.anchorAppId, pair.partnerAppId},
                               Seen{RecordBook(store::RootText("DataPath"), pair.anchorAppId, pair.partnerAppId), {}})
                     .first;
        return it->second.book;
    }

    // What the records the run read (new or changed on their side) hold.
    void NoteReadRecords(const Pair& pair) {
        RecordBook& book = Book(pair);
        Seen& seen = seen_[{pair.anchorAppId, pair.partnerAppId}];
        FieldMapping mapping;
        PairMapping(pair, &mapping);
        WalkSyncStatus(pair, [&](const std::string& src, int srcStatus, const std::string& dst, int dstStatus) {
            for (const auto& [app, linked, id, status, anchor] :
                 {std::tuple{pair.anchorAppId, pair.partnerAppId, src, srcStatus, true},
                  std::tuple{pair.partnerAppId, pair.anchorAppId, dst, dstStatus, false}}) {
                if (status != RRS_NEW && status != RRS_MODIFIED) continue;
                const std::string text = Summary(app, linked, id, status, mapping, anchor);
                if (text.empty()) continue;
                seen.read[{app, id}] = text;
                book.Put(app, id, text);
            }
        });
    }

    // The engine's copy of a record the update wrote (its write set: a
    // counterpart's change carried, or the version a conflict's choice
    // kept), as it went to the application; none for a record the update
    // did not write or deleted.
    CRTranRec* WrittenRecord(int appId, int linkedAppId, const std::string& id) {
        CRTranRec* record = nullptr;
        RRECORDSTATUS status{};
        if (id.empty() || engine_->EQLREC(appId, linkedAppId, id.c_str(), record, RRS_NOT_CHANGED) || !record ||
            record->GetRecordStatus(status) || status == RRS_DELETED)
            return nullptr;
        return record;
    }

    // After the update: a record the update wrote holds what was written
    // (else, when only its counterpart was read, what that one held);
    // records no row holds any more are gone.
    void KeepRecordBook(const Pair& pair) {
        auto it = seen_.find({pair.anchorAppId, pair.partnerAppId});
        if (it == seen_.end()) return;
        Seen& seen = it->second;
        FieldMapping mapping;
        PairMapping(pair, &mapping);
        std::set<std::pair<int, std::string>> present;
        WalkSyncStatus(pair, [&](const std::string& src, int, const std::string& dst, int) {
            present.emplace(pair.anchorAppId, src);
            present.emplace(pair.partnerAppId, dst);
            const auto mine = seen.read.find({pair.anchorAppId, src}), theirs = seen.read.find({pair.partnerAppId, dst});
            if (CRTranRec* written = WrittenRecord(pair.anchorAppId, pair.partnerAppId, src))
                seen.book.Put(pair.anchorAppId, src, SummaryOf(*written, mapping, true));
            else if (theirs != seen.read.end() && mine == seen.read.end())
                seen.book.Put(pair.anchorAppId, src, theirs->second);
            if (CRTranRec* written = WrittenRecord(pair.partnerAppId, pair.anchorAppId, dst))
                seen.book.Put(pair.partnerAppId, dst, SummaryOf(*written, mapping, false));
            else if (mine != seen.read.end() && theirs == seen.read.end())
                seen.book.Put(pair.partnerAppId, dst, mine->second);
        });
        seen.book.KeepOnly([&](int app, const std::string& id) { return present.count({app, id}) != 0; });
        seen.book.Save();
        seen_.erase(it);
    }

    // After a one-way transfer into dst: a record it wrote under an id the
    // book knows, or a row of the pair names, holds what was written; with
    // the destination's records replaced, the others it held are gone.
    void NoteTransferred(const Pair& pair, int src, int dst, bool replaced) {
        RecordBook& book = Book(pair);
        FieldMapping mapping;
        PairMapping(pair, &mapping);
        const bool anchor = dst == pair.anchorAppId;
        std::set<std::string> ids;
        for (const std::string& id : book.Ids(dst)) ids.insert(id);
        WalkSyncStatus(pair, [&](const std::string& a, int, const std::string& b, int) { ids.insert(anchor ? a : b); });
        // A record the transfer left out keeps its source's id in the
        // engine's copy: such a copy is no record of dst.
        CRErrorDB* errors = nullptr;
        if (GetErrorDB(errors) || !errors || errors->SetIndex("AppId_ErrorRecId")) errors = nullptr;
        for (const std::string& id : ids) {
            CRTranRec* record = nullptr;
            uint32_t action = 0;
            const bool written = !id.empty() && engine_->EQLREC(dst, src, id.c_str(), record, RRS_NEW) == RRET_SUCCESS &&
                                 record && !(errors && errors->Seek(2, dst, id.c_str()) == RRET_SUCCESS &&
                                             errors->GetAction(action) == RRET_SUCCESS && action == 2);
            if (written)
                book.Put(dst, id, SummaryOf(*record, mapping, anchor));
            else if (replaced)
                book.Put(dst, id, "");
        }
        book.Save();
        seen_.erase({pair.anchorAppId, pair.partnerAppId});
    }

    // Forgets what the book says of the records of an application.
    void ForgetInBook(const Pair& pair, int appId) {
        RecordBook& book = Book(pair);
        book.KeepOnly([&](int app, const std::string&) { return app != appId; });
        book.Save();
        seen_.erase({pair.anchorAppId, pair.partnerAppId});
    }

    void ListErrors(const Pair& pair, std::vector<std::string>& lines) {
        CRErrorDB* table = nullptr;
        if (GetErrorDB(table) || !table) return;
        for (RRETURNCODE rc = table->MoveFirst(); rc == RRET_SUCCESS; rc = table->MoveNext()) {
            int app = 0, isError = 0;
            CString id, text;
            table->GetAppId(app);
            if (app != pair.anchorAppId && app != pair.partnerAppId) continue;
            table->IsError(isError);
            table->GetErrorRecordId(id);
            table->GetErrorString(text);
            lines.push_back(AppName(app) + " " + id.GetString() + (isError ? " error: " : " warning: ") +
                            text.GetString());
        }
    }

    Worker* worker_ = nullptr;
    CRSyncEngine* engine_ = nullptr;
    bool begun_ = false;
    std::string animation_;  // the progress window's, from the client
    // The record books of the run's pairs, by (anchor, partner).
    std::map<std::pair<int, int>, Seen> seen_;
    // The result lines the run listed, by (anchor, partner).
    std::map<std::pair<int, int>, std::set<std::string>> listed_;
};

}  // namespace

Engine& SuiteEngine() {
    static Suite engine;
    return engine;
}

}  // namespace quensync
