// The entry points of qstEUD.
#include <cstring>
#include <new>

#include "addressbook.h"
#include "library.h"
#include "mail.h"
#include "qssync/types.h"

namespace {

// Both initialising entry points run through here. The context is handed out before any step can
// fail, so a caller holds the library object even after RRET_FAILURE. FindNickNameFile works from
// the program path that FindEudoraProgram delivers, so it comes last.
RRETURNCODE Init(tagRENVSETTINGS* environment, const char* dataFolder, const char* language, tagRTRANSINFO* info,
                 void** context, const char* alternative = nullptr) {
    mailclient::Trace(5, "Enter - qstEudora : InitTranslator\n");
    CEudoraTransUtil& util = EudoraUtil();
    if (context) *context = &util;
    if (!util.BeginInit(environment, dataFolder, language, info, alternative)) return RRET_FAILURE;
    CString program;
    if (!util.FindEudoraProgram(program)) {
        mailclient::Trace(1, "Eudora Pro doesn't installed in your machine");
        util.AddError(CEudoraTransUtil::kMsgNotInstalled);
        return RRET_FAILURE;
    }
    util.FindNickNameFile(program);
    return RRET_SUCCESS;
}

}  // namespace

QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslator(tagRENVSETTINGS* environment, tagRTRANSINFO* info, void** context) {
    return Init(environment, nullptr, nullptr, info, context);
}

QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslatorEx(tagRENVSETTINGS* environment, tagRTRANSSETTINGS* settings,
                                                 const char* languageId, tagRTRANSINFO* info, void** context,
                                                 char* errorText, int errorTextSize) {
    // A null settings pointer is accepted: folder and alternative language are then null too. On
    // failure the first queued error is copied into the caller's buffer; on success that buffer is
    // left untouched.
    const RRETURNCODE rc =
        Init(environment, settings ? settings->pszFolder : nullptr, languageId, info, context,
             settings ? settings->pszLanguageId : nullptr);
    if (rc != RRET_SUCCESS) EudoraUtil().CopyFirstError(errorText, errorTextSize);
    return rc;
}

// Returns success even for a null object pointer or when memory runs out, so the caller has to
// test *object itself. Types other than 1 and 20 get the plain product base.
QS_TRANSLATOR_ENTRY RRETURNCODE GetTranslatorObject(uint32_t appType, const char*, CRTranslator** object) {
    if (!object) return RRET_SUCCESS;
    CEudoraTransUtil* util = &EudoraUtil();
    switch (appType) {
    case 1: *object = new (std::nothrow) CREudora4(util); break;
    case 20: *object = new (std::nothrow) CREudoraMail(util); break;
    default: *object = new (std::nothrow) CREudoraTransBase(util); break;
    }
    if (!*object)
        mailclient::Trace(1, "qstEudora : GetTranslatorObject - Low memory. Unable to allocate required memory\n");
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY RRETURNCODE UninitTranslator(void**) {
    CEudoraTransUtil& util = EudoraUtil();
    // Log off while the MAPI library is still loaded, then let it go. The library object is a
    // static and outlives this call; its destructor repeats both steps.
    util.m_Mapi.LogOff();
    util.m_Mapi.FreeMapi();
    // The connection translator must not stay silenced by this library.
    CREudoraTransBase::SetBoxFileOpenFlagRegistry(0);
    util.FreeLanguage();
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY RRETURNCODE RemoveTranslator(tagRENVSETTINGS& environment, tagRTRANSSETTINGS& settings, char*,
                                                 int) {
    CEudoraTransUtil& util = EudoraUtil();
    // Removal does not pass through Init, so the environment and folder are set here, ahead of the
    // two deletions.
    util.SetEnvironment(&environment, settings.pszFolder);
    util.DeleteAppInfoFiles();
    util.DeleteSyncedLists();
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY int SelfDiagnose(const tagRTRANSSETTINGS*, char*, int) { return 1; }
