// The connection translator's host. The engine loads a translator library
// and binds exactly InitTranslator, GetTranslatorObject and
// UninitTranslator; the connection translator qstDask exports
// InitTranslatorEx instead and expects to be started by the outside sync
// server with the server's settings record. This library is what the
// engine loads for it: InitTranslator loads "qstDask.dll" and starts it
// with InitTranslatorEx as the server would, the other entries are handed
// through, and UninitTranslator ends and unloads it again.
//
// The settings record it builds (valid until UninitTranslator):
//   folder       the translator's folder: the "Folder" text of its key
//                "SOFTWARE\Quen Software\QuenSync\Translators\TlvDask",
//                else the engine's data folder; its language module and
//                state files live there
//   second path  that key
//   language     "EN"; the language asked for is the product's
//                "Language" text when set
//   words 4-6    status dialog showing (the server shows its progress
//                window through a run, so the translator waits for the
//                device instead of asking), cancel, status lines
//
// A device that does not answer within the wait ("ConnectWait" seconds of
// the same key, 60 by default) counts as a cancel, so that a run never
// waits for ever.
//
// It also hands GetMachineInfo through for the sync server, starting the
// translator for that one call when no engine run has started it.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "qssync/translator.h"
#include "qsutil/status.h"
#include "win/module.h"
#include "win/registry.h"

namespace {

constexpr const char* kTranslatorKey = "SOFTWARE\\Quen Software\\QuenSync\\Translators\\TlvDask";
constexpr const char* kProductKey = "SOFTWARE\\Quen Software\\Sorvana 98";
constexpr int kDefaultWaitSeconds = 60;

using InitExProc = RRETURNCODE (*)(tagRENVSETTINGS*, tagRTRANSSETTINGS*, const char*, tagRTRANSINFO*, void**, char*,
                                   int);
using MachineInfoProc = RRETURNCODE (*)(void*, char*, char*, int, int, char*, int);

std::string RegText(const char* key, const char* name) {
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_READ, &k) != 0) return {};
    char buffer[1024] = {};
    win::DWORD size = sizeof buffer - 1, type = 0;
    std::string text;
    if (win::RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<win::BYTE*>(buffer), &size) == 0 &&
        type == win::REG_SZ)
        text.assign(buffer, strnlen(buffer, sizeof buffer));
    win::RegCloseKey(k);
    return text;
}

int RegNumber(const char* key, const char* name, int fallback) {
    win::HKEY k = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, key, 0, win::KEY_READ, &k) != 0) return fallback;
    win::DWORD value = 0, size = sizeof value, type = 0;
    const bool ok = win::RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size) == 0 &&
                    type == win::REG_DWORD;
    win::RegCloseKey(k);
    return ok ? static_cast<int>(value) : fallback;
}

// The wait for the device: the translator polls the cancel procedure
// every few milliseconds while it waits; a pause of a second or more
// between polls starts a new wait.
std::atomic<int64_t> g_waitStart{0}, g_lastPoll{0};
std::atomic<int> g_waitLimitMs{kDefaultWaitSeconds * 1000};

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int StatusShowing() { return 1; }

int Cancelled() {
    if (IsTranferAborted()) return 1;
    const int64_t now = NowMs();
    if (now - g_lastPoll.exchange(now) > 1000) g_waitStart = now;
    return now - g_waitStart.load() > g_waitLimitMs.load() ? 1 : 0;
}

RRETURNCODE StatusLines(const char* a, const char* b, const char* c, tagRPROGRESSINFO* progress) {
    return UpdateStatusInfo(a, b, c, progress);
}

// The started translator and what its settings point to.
struct Host {
    std::mutex mutex;
    win::HMODULE library = nullptr;
    int starts = 0;  // InitTranslator calls and machine id calls holding it
    std::string folder, key = kTranslatorKey, defaultLanguage = "EN", language;
    tagRTRANSSETTINGS settings{};
    PFNGETTRANSLATOROBJECT getObject = nullptr;
    PFNUNINITTRANSLATOR uninit = nullptr;
};

Host& TheHost() {
    static Host host;
    return host;
}

// Loads and starts the translator (once per process while it is held).
RRETURNCODE Start(Host& h, tagRENVSETTINGS* environment, tagRTRANSINFO* info, void** context, std::string* error) {
    if (h.starts > 0) {
        ++h.starts;
        if (info) info->dwInfo = 0;
        return RRET_SUCCESS;
    }
    h.library = win::LoadLibrary("qstDask.dll");
    if (!h.library) {
        *error = "The connection translator (qstDask) cannot be loaded.";
        return RRET_FAILURE;
    }
    auto initEx = reinterpret_cast<InitExProc>(win::GetProcAddress(h.library, "InitTranslatorEx"));
    h.getObject = reinterpret_cast<PFNGETTRANSLATOROBJECT>(win::GetProcAddress(h.library, "GetTranslatorObject"));
    h.uninit = reinterpret_cast<PFNUNINITTRANSLATOR>(win::GetProcAddress(h.library, "UninitTranslator"));
    if (!initEx || !h.getObject || !h.uninit) {
        win::FreeLibrary(h.library);
        h.library = nullptr;
        *error = "The connection translator lacks its entry points.";
        return RRET_FAILURE;
    }
    h.folder = RegText(kTranslatorKey, "Folder");
    if (h.folder.empty() && environment && environment->dataPath) h.folder = environment->dataPath;
    h.language = RegText(kProductKey, "Language");
    if (h.language.empty()) h.language = h.defaultLanguage;
    g_waitLimitMs = RegNumber(kTranslatorKey, "ConnectWait", kDefaultWaitSeconds) * 1000;
    h.settings = {};
    h.settings.pszFolder = h.folder.data();
    h.settings.pszSecondPath = h.key.data();
    h.settings.pszLanguageId = h.defaultLanguage.data();
    h.settings.words[0] = reinterpret_cast<uintptr_t>(&StatusShowing);
    h.settings.words[1] = reinterpret_cast<uintptr_t>(&Cancelled);
    h.settings.words[2] = reinterpret_cast<uintptr_t>(&StatusLines);
    char text[512] = {};
    void* word = nullptr;
    const RRETURNCODE rc =
        initEx(environment, &h.settings, h.language.c_str(), info, context ? context : &word, text, sizeof text);
    if (rc != RRET_SUCCESS) {
        h.uninit(context ? context : &word);
        win::FreeLibrary(h.library);
        h.library = nullptr;
        *error = text[0] ? text
                         : "The connection translator does not start: its language module (qslDask) is not in \"" +
                               h.folder + "\".";
        return RRET_FAILURE;
    }
    h.starts = 1;
    return RRET_SUCCESS;
}

RRETURNCODE Stop(Host& h, void** context) {
    if (h.starts == 0) return RRET_SUCCESS;
    if (--h.starts > 0) return RRET_SUCCESS;
    void* word = nullptr;
    const RRETURNCODE rc = h.uninit(context ? context : &word);
    win::FreeLibrary(h.library);
    h.library = nullptr;
    h.getObject = nullptr;
    h.uninit = nullptr;
    return rc;
}

void CopyOut(char* buffer, int size, const std::string& text) {
    if (!buffer || size <= 0) return;
    std::strncpy(buffer, text.c_str(), static_cast<size_t>(size - 1));
    buffer[size - 1] = '\0';
}

}  // namespace

QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslator(tagRENVSETTINGS* environment, tagRTRANSINFO* info, void** context) {
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    std::string error;
    return Start(h, environment, info, context, &error);
}

QS_TRANSLATOR_ENTRY RRETURNCODE GetTranslatorObject(uint32_t appType, const char* appName, CRTranslator** object) {
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.getObject) return RRET_FAILURE;
    return h.getObject(appType, appName, object);
}

QS_TRANSLATOR_ENTRY RRETURNCODE UninitTranslator(void** context) {
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    return Stop(h, context);
}

QS_TRANSLATOR_ENTRY RRETURNCODE GetMachineInfo(void* reserved, char* machineId, char* modelName, int machineIdSize,
                                               int modelNameSize, char* errorText, int errorTextSize) {
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    std::string error;
    const std::string data = RegText("SOFTWARE\\Quen Software\\Quensync", "DataPath");
    tagRENVSETTINGS environment{nullptr, const_cast<char*>(data.c_str()), nullptr};
    if (Start(h, &environment, nullptr, nullptr, &error) != RRET_SUCCESS) {
        CopyOut(errorText, errorTextSize, error);
        return RRET_FAILURE;
    }
    auto proc = reinterpret_cast<MachineInfoProc>(win::GetProcAddress(h.library, "GetMachineInfo"));
    const RRETURNCODE rc = proc ? proc(reserved, machineId, modelName, machineIdSize, modelNameSize, errorText,
                                       errorTextSize)
                                : RRET_FAILURE;
    if (!proc) CopyOut(errorText, errorTextSize, "The connection translator gives no machine id.");
    Stop(h, nullptr);
    return rc;
}
