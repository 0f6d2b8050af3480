/*
 * Serves the translator's exported entry points through one shared CTlvDaskTransUtil object, which
 * holds the folders, the language texts, the queued messages and the device link. InitTranslatorEx
 * fills the object and hands it out as the context. CheckVorlenConnection starts the link, asks or
 * waits for a connection and unlocks the device; GetMachineInfo calls it before it reads the
 * device's id. Failures become queued texts, which are taken out oldest first. UninitTranslator
 * shuts the link down but leaves the object alive, while RemoveTranslator deletes state, log and
 * configuration files from the translator's folder.
 */
#include "qstdask/util.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "plat/clock.h"
#include "plat/ui.h"
#include "qsutil/log.h"
#include "qsutil/messages.h"
#include "trace.h"
#include "win/codepage.h"
#include "win/files.h"
#include "win/process.h"
#include "win/window.h"

using qstdask::Trace;

namespace {

constexpr const char* kStem = "qslDask";
constexpr const char* kAutoDetectWindow = "AutoDetect for qstDask";
constexpr const char* kManagerWindow = "Sorvana 98 main window";
constexpr win::UINT kOpenSettings = win::WM_USER + 15;
// The window before another in the z-order.
constexpr win::UINT kGwHwndPrev = 3;
// "Cannot connect to the device", in the device's own code page.
constexpr const char* kCannotConnect =
    "\xB3\xDE\xAB\xDA\xDD\x82\xC6\x90\xDA\x91\xB1\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1";

// Copies at most size - 1 bytes, pads with zeros and ends the buffer with
// a zero; a buffer of no size is left alone.
void CopyOut(char* buffer, int size, const char* text) {
    if (!buffer || size <= 0) return;
    // strncpy adds no zero when the text fills the space, so the last byte is set separately. With
    // a size of 4, "Dask" arrives as "Das".
    std::strncpy(buffer, text ? text : "", static_cast<size_t>(size - 1));
    buffer[size - 1] = '\0';
}

// Deletes the files of a folder that match a pattern.
void DeleteMatching(const CString& folder, const char* pattern) {
    CString search = folder;
    // The search text doubles as the prefix of the paths deleted below, so it must end in a
    // separator.
    if (!search.IsEmpty() && search.Right(1) != "\\" && search.Right(1) != "/") search += "\\";
    win::WIN32_FIND_DATA data{};
    win::HANDLE find = win::FindFirstFile(search + pattern, &data);
    if (find == win::INVALID_HANDLE_VALUE) return;
    // FindFirstFile has already delivered the first match, so the test for the next one comes at
    // the end. The continue for a folder jumps to that test and does not skip it.
    do {
        if (data.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) continue;
        win::DeleteFile(search + data.cFileName);
    } while (win::FindNextFile(find, &data));
    win::FindClose(find);
}

bool FileExists(const char* path) {
    const win::DWORD a = win::GetFileAttributes(path);
    // A folder of that name does not count as a file.
    return a != win::INVALID_FILE_ATTRIBUTES && !(a & win::FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

CTlvDaskTransUtil::CTlvDaskTransUtil() { Trace(5, "$$$$$ CTlvDaskTransUtil Constructed!! $$$$$\n"); }

CTlvDaskTransUtil::~CTlvDaskTransUtil() { Trace(5, "$$$$$ CTlvDaskTransUtil Destructed!! $$$$$\n"); }

CTlvDaskTransUtil& CTlvDaskTransUtil::Instance() {
    // Built at the first call and kept until the library or process ends, so settings and queued
    // messages outlast UninitTranslator.
    static CTlvDaskTransUtil util;
    return util;
}

void CTlvDaskTransUtil::SetTranslatorFolder(const char* folder) {
    // A null folder keeps the one set before.
    if (folder) m_csTransFolder = folder;
}

// Stores what the host passes and loads the language texts. Null settings, or null texts within
// them, leave earlier values in place, but a null path within a given environment empties the
// stored folder. Returns false only when no language bundle could be loaded.
bool CTlvDaskTransUtil::Init(const tagRENVSETTINGS* environment, const tagRTRANSSETTINGS* settings,
                             const char* languageId) {
    if (settings) {
        SetTranslatorFolder(settings->pszFolder);
        if (settings->pszSecondPath) m_csTransKey = settings->pszSecondPath;
        if (settings->pszLanguageId) m_csDefaultLanguage = settings->pszLanguageId;
        for (int i = 0; i < 9; ++i) m_Callbacks[i] = settings->words[i];
    }
    if (languageId) m_csLanguage = languageId;
    if (environment) {
        m_csAppFolder = environment->appPath ? environment->appPath : "";
        m_csDataFolder = environment->dataPath ? environment->dataPath : "";
    }
    // The translator's own folder comes first, the application's folder only when the former is
    // empty. If the bundle is not found there, a second attempt is made without a folder.
    const CString folder = m_csTransFolder.IsEmpty() ? m_csAppFolder : m_csTransFolder;
    if (m_Language.Load(kStem, folder, m_csLanguage, m_csDefaultLanguage, false)) return true;
    if (m_Language.Load(kStem, "", m_csLanguage, m_csDefaultLanguage, false)) return true;
    Trace(1, "ERROR: Language bundle load failed Base=%s, Path=%s, LangId=%s\n", kStem,
          static_cast<const char*>(folder), static_cast<const char*>(m_csLanguage));
    return false;
}

// A missing text is logged and comes back empty, so callers that need words must test for that, as
// GetMachineInfo does.
CString CTlvDaskTransUtil::GetString(win::UINT id) const {
    CString text;
    if (!m_Language.LoadString(id, text))
        Trace(1, "WARNING: String for ID %ld not found.(CTlvDaskTransUtil::GetString)", static_cast<long>(id));
    return text;
}

// Returns 0 when a text was taken and 1 when the queue is empty, in which case text stays
// untouched. Messages come out in the order they were added.
int CTlvDaskTransUtil::PopErrorMessage(CString& text) {
    if (m_Errors.empty()) return 1;
    text = m_Errors.front();
    m_Errors.pop_front();
    return 0;
}

int CTlvDaskTransUtil::PopWarningMessage(CString& text) {
    if (m_Warnings.empty()) return 1;
    text = m_Warnings.front();
    m_Warnings.pop_front();
    return 0;
}

// Turns an error number into a queued message for the user. Several numbers share one text, since
// the user can do the same about them; the exact number survives only in the default branch.
void CTlvDaskTransUtil::AddVorlenRecAppError(win::DWORD error) {
    win::UINT id = 0;
    switch (error) {
    case 0x2000: case 0x2002: case 0x2004: case 0x2005: case 0x2008: case 0x2011: case 0x2016:
    case TLV_LINK_BUSY: case TLV_NOT_CONNECTED:
        id = tlvmsg::NOT_CONNECTED;
        break;
    case 0x2001: case 0x2006: case 10003: case 10004: case TLV_LINK_CANCELLED: case TLV_CONVERSION_FAILED:
    case TLV_ALLOCATION_FAILED:
        id = tlvmsg::LINK_MEMORY;
        break;
    case 0x2007: case 0x2012: case TLV_LINK_PASSWORD: id = tlvmsg::PASSWORD; break;
    case 0x2013: case TLV_USER_ABORT: case TLV_LINK_ABORTED: id = tlvmsg::CANCELLED; break;
    case 0x2014: case TLV_EXPLORER_RUNS: id = tlvmsg::EXPLORER; break;
    case 0x2015: case TLV_LINK_FAILED: id = tlvmsg::LINK_FAILED; break;
    case TLV_STATE_FILE_FAILED: case TLV_REGISTRY_FAILED: id = tlvmsg::DATABASE_ERROR; break;
    case TLV_HEAP_FAILED: id = tlvmsg::LINK_MEMORY; break;
    case TLV_PORT_FAILED: id = tlvmsg::PORT; break;
    default: {
        // Every failure leaves a message: a number without one of its own
        // is a link failure, with the number.
        Trace(1, "CTlvDaskTransUtil::AddVorlenRecAppError(UINT unID)  called with unknown error code %d",
              static_cast<int>(error));
        CString text = GetString(tlvmsg::LINK_FAILED), number;
        // The number is added in decimal, so 0x2003 arriving here ends the text with " (8195)".
        // The finished text is queued directly, and the return skips AddError, which takes only
        // the id of a text.
        number.Format(" (%lu)", static_cast<unsigned long>(error));
        AddErrorText(text + number);
        return;
    }
    }
    AddError(id);
}

// Only starts the link and logs the outcome; the caller must turn a returned error into a message.
win::DWORD CTlvDaskTransUtil::StartAndInitializeCommunication() {
    Trace(5, "--- Enter --- CTlvDaskTransUtil::StartAndInitializeCommunication\n");
    const win::DWORD rc = m_Link.Initialize();
    if (rc) {
        Trace(1, "\t--- Exit Error --- CTlvDaskTransUtil::StartAndInitializeCommunication\n");
        return rc;
    }
    Trace(5, "\t--- Exit --- CTlvDaskTransUtil::StartAndInitializeCommunication\n");
    return 0;
}

// Returns 0 once the device is unlocked, otherwise 2. After a failed unlock the link is shut down,
// so that the next CheckVorlenConnection starts it afresh. Only a failing shutdown queues a
// message here.
win::DWORD CTlvDaskTransUtil::Unlock() {
    if (m_Link.UnlockTerm() == 0) return 0;
    Trace(5, "\t\t.....Password Is Not Correct!!!\n");
    if (win::DWORD rc = m_Link.Uninitialize())
        AddVorlenRecAppError(rc);
    else
        Trace(5, "\t--- Exit PassError --- CTlvDaskTransUtil::CheckVorlenConnection\n");
    return 2;
}

// Brings the link to a connected and unlocked device and returns 0, or 2 on failure. There are
// three ways: the device is already connected; no status display is active, so the user is asked
// by a message box; or a display is active, and the method waits there for the connection. Each
// way that succeeds ends in Unlock.
RRETURNCODE CTlvDaskTransUtil::CheckVorlenConnection() {
    Trace(5, "--- Enter --- CTlvDaskTransUtil::CheckVorlenConnection\n");
    if (!m_Link.IsInitialized()) {
        if (win::DWORD rc = StartAndInitializeCommunication()) {
            Trace(1, "\t--- Exit Error --- CTlvDaskTransUtil::CheckVorlenConnection %x\n", static_cast<unsigned>(rc));
            AddVorlenRecAppError(rc);
            return static_cast<RRETURNCODE>(2);
        }
    }
    // IsConnected returns 0 for a connected device and an error number otherwise.
    if (m_Link.IsConnected() == 0) {
        Trace(5, "\t\t.....Already Done VorlenConnection\n");
        return static_cast<RRETURNCODE>(Unlock());
    }
    const PFNTLVSTATUSACTIVE active = StatusActiveProc();
    // A missing callback counts the same as a display that is not active.
    if (!active || active() == 0) {
        const int answer = DisplayMessage(GetString(tlvmsg::CONNECT_DEVICE), GetString(tlvmsg::PRODUCT), nullptr,
                                          win::MB_OKCANCEL);
        if (answer != win::IDOK) {
            AddError(tlvmsg::CANCELLED);
            return static_cast<RRETURNCODE>(2);
        }
        // After OK there is a single look and no waiting, so the device must be connected by the
        // time the user answers.
        if (m_Link.IsConnected() != 0) {
            AddError(tlvmsg::NOT_CONNECTED);
            return static_cast<RRETURNCODE>(2);
        }
        // The operation that asked runs next: unlock the device now.
        return static_cast<RRETURNCODE>(Unlock());
    }
    const PFNTLVUPDATESTATUS status = UpdateStatusProc();
    const PFNTLVABORTED aborted = AbortedProc();
    // Without a way for the user to cancel there is no waiting; with one,
    // the wait ends at its deadline, or at once when the port is closed.
    if (!aborted) {
        Trace(1, "\t--- Exit Error --- CTlvDaskTransUtil::CheckVorlenConnection not connected, no wait\n");
        AddError(tlvmsg::NOT_CONNECTED);
        return static_cast<RRETURNCODE>(2);
    }
    // Shows the waiting text; the call after the loop clears it again, whether the wait succeeded
    // or not.
    if (status) status(nullptr, nullptr, GetString(tlvmsg::WAITING), nullptr);
    Trace(5, "\t\t.....Start Waiting For VorlenConnection\n");
    const std::shared_ptr<plat::Clock> clock = plat::GetClock();
    const uint64_t deadline = clock->Tick() + kConnectionWaitMs;
    bool failed = false;
    // Between two looks the wait ends at once when the link's status
    // changes (the wait thread connected, the port closed); a clock that
    // stands still while the thread waits (a test's) is moved on by
    // sleeping on it instead.
    bool clockRuns = true;
    while (m_Link.IsConnected() == TLV_NOT_CONNECTED) {
        // Cancelling is tested first, so a user who cancels just as the time runs out gets the
        // message for cancelling.
        if (aborted() != 0) {
            Trace(1, "\t\t.....Now Cancelled\n");
            AddError(tlvmsg::CANCELLED);
            failed = true;
            break;
        }
        if (!(m_Link.Session().GetStatusWord() & CVorlenLinkSession::PORT_OPEN) || clock->Tick() >= deadline) {
            // When the time is up and the port is closed as well, the log names the time.
            Trace(1, "\t\t.....No connection: %s\n", clock->Tick() >= deadline ? "time is up" : "the port is closed");
            AddError(tlvmsg::NOT_CONNECTED);
            failed = true;
            break;
        }
        if (clockRuns) {
            const uint64_t before = clock->Tick();
            // CONNECTED is masked out of the state already seen, so that a connection made since
            // the loop's test counts as a change and is not slept through.
            const win::DWORD seen = m_Link.Session().GetStatusWord() & ~CVorlenLinkSession::CONNECTED;
            if (m_Link.Session().WaitForStatusChange(seen, 10)) continue;
            // Reached only when the wait ended without a change. If the clock shows the same tick
            // as before, it does not run by itself; from then on the loop sleeps on it, which lets
            // the deadline come.
            clockRuns = clock->Tick() != before;
        }
        if (!clockRuns) clock->Sleep(10);
    }
    Trace(5, "\t\t.....End Waiting For VorlenConnection\n");
    if (status) status(nullptr, nullptr, "", nullptr);
    if (failed) {
        Trace(5, "\t--- Exit Cancel --- CTlvDaskTransUtil::CheckVorlenConnection\n");
        return static_cast<RRETURNCODE>(2);
    }
    return static_cast<RRETURNCODE>(Unlock());
}

int CTlvDaskTransUtil::IsValidDate(const COleDateTime& date) {
    if (date.GetStatus() != COleDateTime::valid) return 0;
    // The value for no date counts as valid and is tested before the range.
    if (date.m_dt == QS_NO_DATE) return 1;
    // Both bounds are midnight at the start of the day: 31 December 2099 at 0:00 passes, a later
    // time on that day does not.
    return date >= COleDateTime(1901, 1, 1, 0, 0, 0) && date <= COleDateTime(2099, 12, 31, 0, 0, 0) ? 1 : 0;
}

int CTlvDaskTransUtil::GetCfgFileName(CString& name, int n) const {
    // The number is written as at least four hexadecimal digits: 26 gives TlvDaskAppInfo001A.cfg.
    name.Format("%s\\TlvDaskAppInfo%.4X.cfg", static_cast<const char*>(m_csTransFolder), n);
    return 1;
}

int CTlvDaskTransUtil::DeleteCfgFiles() const {
    for (int n = 1; n < 65535; ++n) {
        CString name;
        GetCfgFileName(name, n);
        // The files are taken as numbered without gaps from 1, so the first missing number ends
        // the search: of 1, 2 and 4, the last stays.
        if (!FileExists(name)) break;
        win::DeleteFile(name);
    }
    return 0;
}

// ---- Exports

QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslatorEx(tagRENVSETTINGS* environment, tagRTRANSSETTINGS* settings,
                                                 const char* languageId, tagRTRANSINFO* info, void** context,
                                                 char* /*errorText*/, int /*errorTextSize*/) {
    Trace(5, "*** Enter *** qstTlvDask : InitTranslatorEx\n");
    CTlvDaskTransUtil& util = CTlvDaskTransUtil::Instance();
    if (info) info->dwInfo = 0;
    // The context is the shared object and must not be deleted by the caller. It is set before
    // Init, so the caller has it even when Init fails.
    if (context) *context = &util;
    if (!util.Init(environment, settings, languageId)) return static_cast<RRETURNCODE>(2);
    Trace(5, "\t*** Exit *** qstTlvDask : InitTranslatorEx\n");
    return static_cast<RRETURNCODE>(0);
}

QS_TRANSLATOR_ENTRY RRETURNCODE UninitTranslator(void** /*context*/) {
    Trace(5, "*** Enter *** qstTlvDask : UninitTranslator\n");
    CTlvDaskTransUtil& util = CTlvDaskTransUtil::Instance();
    // While logging is enabled, the temporary files are kept.
    if (!IsLogEnabled()) {
        char temp[win::MAX_PATH + 1] = {};
        // GetTempPath returns 0 on failure. Without a path, the patterns would be applied to a
        // folder nobody chose.
        if (win::GetTempPath(sizeof temp, temp) > 0 && temp[0]) {
            for (const char* pattern : {"QST*.tmp", "QST*.jpg", "QST*.bmp"}) DeleteMatching(temp, pattern);
        }
    }
    // Comes after the clean-up, so a link that fails to shut down does not keep the temporary
    // files from being deleted. Its message stays queued in the shared object.
    if (win::DWORD rc = util.Link().Uninitialize()) {
        util.AddVorlenRecAppError(rc);
        return static_cast<RRETURNCODE>(2);
    }
    Trace(5, "\t*** Exit *** qstTlvDask : UninitTranslator\n");
    return static_cast<RRETURNCODE>(0);
}

QS_TRANSLATOR_ENTRY RRETURNCODE RemoveTranslator(tagRENVSETTINGS& /*environment*/, tagRTRANSSETTINGS& settings,
                                                 char* /*text*/, int /*size*/) {
    Trace(5, "*** Enter *** qstTlvDask : RemoveTranslator\n");
    CTlvDaskTransUtil& util = CTlvDaskTransUtil::Instance();
    // Taken from the settings passed here, so that the removal also works when InitTranslatorEx
    // was not called before.
    util.SetTranslatorFolder(settings.pszFolder);
    // SendMessage returns only after the window has handled the close request, so this comes
    // before its files are deleted.
    if (win::HWND w = win::FindWindow(kAutoDetectWindow, nullptr)) win::SendMessage(w, win::WM_CLOSE, 0, 0);
    // Without a folder the names below would name files at the root.
    const CString folder = util.TranslatorFolder();
    if (folder.IsEmpty()) return static_cast<RRETURNCODE>(0);
    // This pattern also covers the files of copies, whose names end in "w.vst".
    DeleteMatching(folder, "*.vst");
    win::DeleteFile(folder + "\\kse3.log");
    util.DeleteCfgFiles();
    return static_cast<RRETURNCODE>(0);
}

QS_TRANSLATOR_ENTRY RRETURNCODE TranslatorSettings() {
    Trace(5, "*** Enter *** qstTlvDask : TranslatorSettings\n");
    // A running program is asked to open its settings by a message carrying the owner window, or
    // null without a manager window; a second one is not started.
    if (win::HWND w = win::FindWindow(kAutoDetectWindow, nullptr)) {
        win::HWND manager = win::FindWindow(kManagerWindow, nullptr);
        win::HWND owner = manager ? win::GetWindow(manager, kGwHwndPrev) : nullptr;
        win::SendMessage(w, kOpenSettings, reinterpret_cast<win::WPARAM>(owner), 0);
        return static_cast<RRETURNCODE>(0);
    }
    // The program is started only from the translator's own folder, never
    // from whatever the current folder is.
    const CString folder = CTlvDaskTransUtil::Instance().TranslatorFolder();
    if (folder.IsEmpty()) return static_cast<RRETURNCODE>(2);
    CString program;
    program.Format("%s\\%s", static_cast<const char*>(folder), "qsDaskAD.exe");
    if (!FileExists(program)) return static_cast<RRETURNCODE>(2);
    win::ShellExecute(nullptr, "open", program, "Settings", folder, win::SW_SHOWNORMAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return static_cast<RRETURNCODE>(0);
}

QS_TRANSLATOR_ENTRY RRETURNCODE EnumerateAppInfo() { return static_cast<RRETURNCODE>(7); }

QS_TRANSLATOR_ENTRY int Diagnose() { return 1; }

QS_TRANSLATOR_ENTRY void CheckSyncCondition(int condition) {
    Trace(5, "\t*** Enter *** qstTlvDask : CheckSyncCondition  nCondition:%d \n", condition);
    Trace(5, "\t*** Exit *** qstTlvDask : CheckSyncCondition\n");
}

QS_TRANSLATOR_ENTRY RRETURNCODE GetMachineInfo(void* /*reserved*/, char* machineId, char* modelName,
                                               int machineIdSize, int modelNameSize, char* errorText,
                                               int errorTextSize) {
    Trace(5, "*** Enter *** qstTlvDask : GetMachineInfo\n");
    CTlvDaskTransUtil& util = CTlvDaskTransUtil::Instance();
    // Success returns from within this block. A failed connection or a failed reading of the id
    // goes on to the error text below.
    if (util.CheckVorlenConnection() == 0) {
        CString id;
        const win::DWORD rc = util.Link().GetTermMacId(id);
        if (rc == 0) {
            // Always gives 16 characters: "AB12" becomes "AB12000000000000", an empty id becomes
            // "0000000000000001", and a longer one is cut. The buffer needs 17 bytes to take it
            // whole.
            id = (id + "0000000000000001").Left(16);
            CopyOut(machineId, machineIdSize, id);
            CString model = util.GetString(tlvmsg::PRODUCT);
            if (model.IsEmpty()) model = "Dask";
            CopyOut(modelName, modelNameSize, model);
            return static_cast<RRETURNCODE>(0);
        }
        util.AddVorlenRecAppError(rc);
    }
    // Without a queued text, the language module's own words; the built-in
    // Japanese text only where the installation reads it.
    CString text;
    // Takes the oldest queued text out of the queue, so the same failure is not reported again by
    // the next call.
    if (util.PopErrorMessage(text) != 0) {
        text = util.GetString(tlvmsg::NOT_CONNECTED);
        // Code page 932 is the Japanese one, in which the bytes of kCannotConnect are encoded;
        // elsewhere they would show as wrong characters.
        if (text.IsEmpty()) text = win::GetACP() == 932 ? kCannotConnect : "Cannot connect to the Vorlen.";
    }
    CopyOut(errorText, errorTextSize, text);
    return static_cast<RRETURNCODE>(2);
}

QS_TRANSLATOR_ENTRY RRETURNCODE GetTranslatorObject(uint32_t appType, const char* appName, CRTranslator** object) {
    Trace(5, "*** Enter *** qstTlvDask : GetTranslatorObject: AppType(IN)%d AppName(IN)%s\n", static_cast<int>(appType),
          appName ? appName : "");
    CRTranslator* created = CreateTlvDaskTranslator(appType);
    // Fails for an unknown type, for lack of memory or without a place for the result. In the last
    // case the new object is deleted here, since nobody else could; deleting null does nothing. On
    // success the object passes to the caller, and on failure *object is not written.
    if (!created || !object) {
        delete created;
        return static_cast<RRETURNCODE>(2);
    }
    *object = created;
    return static_cast<RRETURNCODE>(0);
}
