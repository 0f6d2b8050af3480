// A translator library serving the in-memory applications of the fake
// store: its entry points. Built several times: FAKE_LIBRARY names the
// build, and FAKE_WITHOUT_INIT, FAKE_WITHOUT_OBJECT and
// FAKE_WITHOUT_UNINIT leave an entry point out.
//
// Invariant: every refusal of an entry point is logged with its result,
// an injected one after setting its error number; UninitTranslator looks
// at what InitTranslator was handed before anything else.
#include "fake_translator.h"

using namespace faketrans;

namespace {

// The entry point's injected outcome, logged with the call.
std::optional<RRETURNCODE> EnterLibrary(const std::string& op) {
    Failure* failure = ThisLibrary().Inject(op);
    if (failure && failure->errorNumber) SetLastQuenError(failure->errorNumber);
    const RRETURNCODE result = failure ? failure->result : RRET_SUCCESS;
    fakestore::LogCall({kLibrary, {}, 0, op, static_cast<int>(result), {}});
    return failure ? std::optional<RRETURNCODE>(result) : std::nullopt;
}

}  // namespace

#ifndef FAKE_WITHOUT_INIT
RRETURNCODE InitTranslator(tagRENVSETTINGS* environment, tagRTRANSINFO* info, void** context) {
    if (auto injected = EnterLibrary("InitTranslator")) return *injected;
    fakestore::Library& library = ThisLibrary();
    library.appPath = environment ? Optional(environment->appPath) : std::nullopt;
    library.dataPath = environment ? Optional(environment->dataPath) : std::nullopt;
    library.tempPath = environment ? Optional(environment->tempPath) : std::nullopt;
    library.environment = environment;
    info->dwInfo = library.infoWord;
    *context = &library;
    return RRET_SUCCESS;
}
#endif

#ifndef FAKE_WITHOUT_OBJECT
RRETURNCODE GetTranslatorObject(uint32_t appType, const char* appName, CRTranslator** object) {
    const std::string name = appName ? appName : "";
    if (!fakestore::HasStore(name)) {
        fakestore::LogCall({kLibrary, name, 0, "GetTranslatorObject", RRET_FAILURE, "no such store"});
        return RRET_FAILURE;
    }
    Store& store = fakestore::GetStore(name);
    const auto make = [&] {
        if (IsRecordApplication(store.properties))
            *object = NewRecTranslator(name);
        else
            *object = NewFileTranslator(name);
    };
    if (Failure* failure = store.Inject("GetTranslatorObject")) {
        if (failure->errorNumber) SetLastQuenError(failure->errorNumber);
        if (store.objectOnRefusal) make();
        fakestore::LogCall({kLibrary, name, 0, "GetTranslatorObject", static_cast<int>(failure->result), "refused"});
        return failure->result;
    }
    if (store.appType && store.appType != appType) {
        fakestore::LogCall({kLibrary, name, 0, "GetTranslatorObject", RRET_FAILURE, "wrong type"});
        return RRET_FAILURE;
    }
    make();
    return RRET_SUCCESS;
}
#endif

#ifndef FAKE_WITHOUT_UNINIT
RRETURNCODE UninitTranslator(void** context) {
    fakestore::Library& library = ThisLibrary();
    // Reading the environment here catches an engine that freed it early.
    const tagRENVSETTINGS* environment = library.environment;
    library.environmentKept =
        environment && Optional(environment->appPath) == library.appPath &&
        Optional(environment->dataPath) == library.dataPath && Optional(environment->tempPath) == library.tempPath;
    library.contextKept = context && *context == &library;
    library.environment = nullptr;
    if (auto injected = EnterLibrary("UninitTranslator")) return *injected;
    if (context) *context = nullptr;
    return RRET_SUCCESS;
}
#endif
