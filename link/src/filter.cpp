/*
 * Runs one conversion through a filter library that is loaded and freed again within the same
 * call. The three public functions differ in the lambda they hand to RunFilter, which finds the
 * library, binds its entry points and calls init, the conversion and uninit in that order. The
 * lambda carries the caller's arguments, so RunFilter needs no knowledge of them, and no module
 * handle is kept between calls.
 */
#include "filter.h"

#include <string>

#include "plat/paths.h"
#include "stethix/format_filter.h"
#include "stethix/stethix.h"
#include "win/module.h"
#include "xferinfo/xferinfo.h"

using win::DWORD;

namespace stethix {
namespace {

struct Entries {
    PFN_FF_Init init;
    PFN_FF_ToPcFormat toPcFormat;
    PFN_FF_ToTermFormat toTermFormat;
    PFN_FF_ToPcNameChg toPcNameChg;
    PFN_FF_Uninit uninit;
};

// Fn is deduced from the member passed in, so the cast takes its type from Entries and cannot
// drift from it. A missing export leaves fn null.
template <class Fn>
bool Bind(win::HMODULE module, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(win::GetProcAddress(module, name));
    return fn != nullptr;
}

// Loads the application's filter, asks it whether it converts this name
// and, if so, lets convert run the conversion.
template <class Convert>
STXRETCODE RunFilter(APPLINO application, const char* name, Convert convert) {
    CString library;
    if (const int rc = GetTransInfoStr(application, TRANSINFO_FORMAT_FILTER, library)) {
        return static_cast<STXRETCODE>(rc);
    }
    if (library.IsEmpty()) return STX_NOTHING_DONE;

    CString folder;
    CLinkRegistry registry;
    if (!registry.ReadString(STETHIX_REGISTRY_KEY, STETHIX_DATA_FOLDER_VALUE, folder, STETHIX_DATA_FOLDER_MAX,
                             win::HKEY_LOCAL_MACHINE) ||
        folder.IsEmpty()) {
        return STX_NO_DATA_FOLDER;
    }
    // The library is a file of the data folder, never one elsewhere.
    std::string path;
    if (!plat::JoinOutsideName(folder.GetString(), library.GetString(), path)) return STX_MISSING;
    const win::HMODULE module = win::LoadLibrary(path.c_str());
    if (!module) return STX_MISSING;
    Entries fn{};
    // All five are bound before init is called, so a library that lacks one is freed without init
    // having run.
    if (!Bind(module, FF_INIT, fn.init) || !Bind(module, FF_TO_PC_FORMAT, fn.toPcFormat) ||
        !Bind(module, FF_TO_TERM_FORMAT, fn.toTermFormat) || !Bind(module, FF_TO_PC_NAME_CHG, fn.toPcNameChg) ||
        !Bind(module, FF_UNINIT, fn.uninit)) {
        win::FreeLibrary(module);
        return STX_MISSING;
    }
    // 0 means convert and 1 means nothing to convert. Any other answer is returned as the error,
    // and uninit is not called for it.
    const int answer = fn.init(application, name);
    if (answer != 0 && answer != 1) {
        win::FreeLibrary(module);
        return static_cast<STXRETCODE>(answer);
    }
    if (answer == 0) convert(fn);
    fn.uninit();
    win::FreeLibrary(module);
    // A filter with nothing to convert leaves data and names as they are.
    return answer == 0 ? STX_SUCCESS : STX_NOTHING_DONE;
}

void ResetData(void** outData, DWORD* outSize) {
    *outData = nullptr;
    *outSize = 0;
}

}  // namespace

STXRETCODE FilterToPcFormat(APPLINO application, const char* name, const void* data, DWORD size, void** outData,
                            DWORD* outSize) {
    // Cleared first, so every return that skips the conversion leaves null and 0 behind.
    ResetData(outData, outSize);
    return RunFilter(application, name,
                     [&](const Entries& fn) { fn.toPcFormat(application, name, data, size, outData, outSize); });
}

STXRETCODE FilterToTermFormat(APPLINO application, const char* name, CString* newName, const void* data, DWORD size,
                              void** outData, DWORD* outSize) {
    ResetData(outData, outSize);
    return RunFilter(application, name, [&](const Entries& fn) {
        fn.toTermFormat(application, name, newName, data, size, outData, outSize);
    });
}

STXRETCODE FilterToPcNameChg(APPLINO application, const char* name, CString* newName) {
    return RunFilter(application, name,
                     [&](const Entries& fn) { fn.toPcNameChg(application, name, newName); });
}

}  // namespace stethix
