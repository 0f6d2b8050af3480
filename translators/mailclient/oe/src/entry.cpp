// The entry points of qstOE.
#include <algorithm>
#include <cstring>
#include <new>

#include "contact.h"
#include "library.h"
#include "mail.h"
#include "qssync/types.h"
#include "win/files.h"

namespace {

// Both init entry points end up here. The library object goes out through context before anything
// can fail, so the caller holds it even after RRET_FAILURE. The checks for the mail program and
// the address book library queue their message in that object, where InitTranslatorEx finds it.
RRETURNCODE Init(tagRENVSETTINGS* environment, const char* dataFolder, const char* language, tagRTRANSINFO* info,
                 void** context, const char* alternative = nullptr) {
    mailclient::Trace(5, "Enter - qstOE : InitTranslator\n");
    COETransUtil& util = OEUtil();
    if (context) *context = &util;
    if (!util.BeginInit(environment, dataFolder, language, info, alternative)) return RRET_FAILURE;
    CString program;
    if (!util.FindOEProgram(program)) {
        mailclient::Trace(1, "Outlook Express doesn't installed in your machine");
        util.AddError(COETransUtil::kMsgNotInstalled);
        return RRET_FAILURE;
    }
    if (!util.m_Wab.LoadWab()) {
        mailclient::Trace(1, "Uable to Load WAB32.DLL, in InitTranslator\n");
        util.AddError(COETransUtil::kMsgWabLoad);
        return RRET_FAILURE;
    }
    CString file;
    util.m_Wab.GetDefaultWabFile(file);
    return RRET_SUCCESS;
}

}  // namespace

QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslator(tagRENVSETTINGS* environment, tagRTRANSINFO* info, void** context) {
    return Init(environment, nullptr, nullptr, info, context);
}

QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslatorEx(tagRENVSETTINGS* environment, tagRTRANSSETTINGS* settings,
                                                 const char* languageId, tagRTRANSINFO* info, void** context,
                                                 char* errorText, int errorTextSize) {
    const RRETURNCODE rc = Init(environment, settings ? settings->pszFolder : nullptr, languageId, info, context,
             settings ? settings->pszLanguageId : nullptr);
    // The error text is written on failure only; after a success the caller's buffer is left as it
    // was. Null settings are accepted and pass on a null folder and a null alternative language.
    if (rc != RRET_SUCCESS) OEUtil().CopyFirstError(errorText, errorTextSize);
    return rc;
}

// Type 1 gives the address book translator, 20 the mail translator and any other number the plain
// base. The object comes from new and no pointer to it is kept here, while the library object it
// works on is shared by them all.
QS_TRANSLATOR_ENTRY RRETURNCODE GetTranslatorObject(uint32_t appType, const char*, CRTranslator** object) {
    if (!object) return RRET_SUCCESS;
    COETransUtil* util = &OEUtil();
    switch (appType) {
    case 1: *object = new (std::nothrow) CROETransContact(util); break;
    case 20: *object = new (std::nothrow) CROETransMail(util); break;
    default: *object = new (std::nothrow) CROETransBase(util); break;
    }
    if (!*object) {
        mailclient::Trace(1, "qstOE : GetTranslatorObject - Low memory. Unable to allocate required memory\n");
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY RRETURNCODE UninitTranslator(void**) {
    COETransUtil& util = OEUtil();
    // The session is ended before the MAPI library is released, as in the destructor. The account
    // values are put back here as well, which matters when no Close or Send did it; without a
    // Login.dat that step does nothing.
    util.m_Mapi.LogOff();
    util.m_Mapi.FreeMapi();
    util.RestoreLoginInfo(true);
    util.m_Wab.CloseAddressBook();
    util.FreeLanguage();
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY RRETURNCODE RemoveTranslator(tagRENVSETTINGS& environment, tagRTRANSSETTINGS& settings, char*,
                                                 int) {
    COETransUtil& util = OEUtil();
    // LoginFile and RecordIdFile build their paths from the data folder, so the environment and
    // folder are handed over before any of these files is looked for.
    util.SetEnvironment(&environment, settings.pszFolder);
    // The account gets its own values back before its saved copy goes.
    util.RestoreLoginInfo(true);
    util.DeleteAppInfoFiles();
    win::DeleteFile(util.RecordIdFile());
    util.DeleteSyncedLists();
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY int SelfDiagnose(const tagRTRANSSETTINGS*, char*, int) { return 1; }
