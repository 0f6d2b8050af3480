/*
 * Stores the RecCntFlag value in the registry, tracing what reads back, and lends a check function
 * the caller's field reader.
 */
#include "mailclient/transbase.h"

#include "qsutil/registry.h"

namespace mailclient {
namespace {

constexpr char kFlagKey[] = "SOFTWARE\\Quen Software\\Pelk\\3.0\\Tolva";

thread_local FieldReadProc t_reader = nullptr;

RRETURNCODE ReadThroughEngine(void*, const char* fieldId, const tagRFIELD*& value, RFIELDTYPE& type, int& bFound) {
    return t_reader ? t_reader(fieldId, value, type, bFound) : RRET_FAILURE;
}

}  // namespace

void SetRecCntFlag(win::DWORD value) {
    const RRETURNCODE rc = StoreDWordInRegistry(kFlagKey, "RecCntFlag", value, win::HKEY_LOCAL_MACHINE);
    win::DWORD read = 0;
    ReadDWordFromRegistry(kFlagKey, "RecCntFlag", read, win::HKEY_LOCAL_MACHINE);
    Trace(5, "=== Reg === SetBoxFileOpenFlagRegistry result = %d reg = %d", rc, static_cast<int>(read));
}

RRETURNCODE ValidateThroughEngine(FieldReadProc readField,
                                  const std::function<RRETURNCODE(pfnGetFieldDataExt, void*)>& check) {
    // The reader reaches the callback through a variable of the thread, so check must call back on
    // this same thread; on another, ReadThroughEngine would not find it. Restoring the former
    // value lets validations nest.
    FieldReadProc saved = t_reader;
    t_reader = readField;
    const RRETURNCODE rc = check(&ReadThroughEngine, nullptr);
    t_reader = saved;
    return rc;
}

}  // namespace mailclient
