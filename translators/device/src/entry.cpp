// The translator library's entry points.
#include "qssync/translator.h"
#include "qsutil/log.h"
#include "vtrans/factory.h"
#include "vtrans/linkerror.h"
#include "vtrans/proxy.h"
#include "vtrans/tempcopies.h"

#include "trace.h"

CP4PelkProxy& TheLinkProxy() {
    // Made when the library is loaded (after the timer map, which is made
    // on first use) and destroyed when it is unloaded.
    static CP4PelkProxy proxy;
    return proxy;
}

namespace {
// Constructs the proxy at load.
const bool kProxyMade = (TheLinkProxy(), true);
}  // namespace

QS_TRANSLATOR_ENTRY RRETURNCODE InitTranslator(tagRENVSETTINGS*, tagRTRANSINFO* info, void** context) {
    VTRACE(1, "InitTranslator:: VTransDll InitTranslator.\n");
    if (info) info->dwInfo = 0;
    CP4PelkProxy& proxy = TheLinkProxy();
    if (context) *context = &proxy;
    // Copies of device files that a run ended without removing (a killed
    // process) go before this run makes its own.
    CVTempCopies::SweepLeftovers();
    const short result = proxy.Start();
    if (result == 0) return RRET_SUCCESS;
    // The link is ended first: its own settings reads must not replace the
    // failure's text.
    proxy.End();
    SetLinkErrorText(result);
    return RRET_FAILURE;
}

QS_TRANSLATOR_ENTRY RRETURNCODE UninitTranslator(void**) {
    VTRACE(1, "UnInitTranslator:: VTransDll InitTranslator.\n");
    TheLinkProxy().End();
    return RRET_SUCCESS;
}

QS_TRANSLATOR_ENTRY RRETURNCODE GetTranslatorObject(uint32_t appType, const char* appName, CRTranslator** object) {
    CRTranslator* made = nullptr;
    if (CreateVTranslator(appType, appName, made) != RRET_SUCCESS) return RRET_FAILURE;
    if (object) *object = made;
    return RRET_SUCCESS;
}
