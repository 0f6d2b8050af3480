// The seam over the suite's synchronisation engine: an engine run is the
// engine's environment (InitQuenSyncEnv, GetSyncEng ... UninitQuenSyncEnv)
// over the folders the server's key names (DataPath, TempPath, AppPath).
// The pair steps wait for the engine's synchronisation and transfer
// operations; until the engine has them they fail with a description.
#include "suite_engine.h"

#include "mfc/cstring.h"
#include "qssync/engine.h"
#include "qsutil/lasterror.h"
#include "store.h"

namespace quensync {
namespace {

EngineStatus NotAvailable(const char* what) {
    return {win::E_NOTIMPL, std::string("The synchronisation engine of this installation cannot ") + what + "."};
}

class Suite final : public Engine {
public:
    EngineStatus Begin(int mode) override {
        const std::string data = store::RootText("DataPath");
        if (data.empty()) return {win::E_FAIL, "The sync server has no data folder (DataPath)."};
        const std::string temp = store::RootText("TempPath"), app = store::RootText("AppPath");
        RRETURNCODE rc = InitQuenSyncEnv(static_cast<RTRANSFERMODE>(mode), nullptr, app.empty() ? nullptr : app.c_str(),
                                         data.c_str(), temp.empty() ? nullptr : temp.c_str(), 0, nullptr, nullptr);
        CRSyncEngine* engine = nullptr;
        if (rc == RRET_SUCCESS) rc = GetSyncEng(engine);
        if (rc != RRET_SUCCESS) {
            CString text;
            GetLastQuenErrorString(text);
            UninitQuenSyncEnv(0);
            return {win::E_FAIL, text.IsEmpty() ? std::string("The synchronisation engine does not start.")
                                                : std::string(text.GetString())};
        }
        begun_ = true;
        return {};
    }
    EngineStatus End(bool save) override {
        if (begun_) UninitQuenSyncEnv(save ? 1 : 0);
        begun_ = false;
        return {};
    }
    EngineStatus Prepare(const Pair&, const Actions&, int*) override { return NotAvailable("compare applications yet"); }
    EngineStatus Apply(const Pair&, int*) override { return NotAvailable("synchronise applications yet"); }
    EngineStatus Finish(const Pair&) override { return NotAvailable("finish a synchronisation yet"); }
    EngineStatus Transfer(const Pair&, int, int*) override { return NotAvailable("transfer applications yet"); }
    EngineStatus EndTransfer(const Pair&, int) override { return NotAvailable("finish a transfer yet"); }
    std::vector<std::string> List(const Pair&, Listing) override { return {}; }
    EngineStatus MachineId(int, const std::string&, std::string*) override {
        return NotAvailable("read the hand-held's machine id yet");
    }

private:
    bool begun_ = false;
};

}  // namespace

Engine& SuiteEngine() {
    static Suite engine;
    return engine;
}

}  // namespace quensync
