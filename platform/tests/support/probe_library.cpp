// A small library for the module loader's tests: a few plain exports, one
// with a stdcall-decorated name in the callers' texts, and an ordinal table
// whose byte-wise order differs from its letter-case-blind order.
#include "win/module.h"

extern "C" {

QS_EXPORT int ProbeAdd(int a, int b) { return a + b; }  // callers ask for "_ProbeAdd@8"
QS_EXPORT int ProbeAlpha() { return 2; }
QS_EXPORT int ProbeZeta() { return 3; }
QS_EXPORT int Probe_under() { return 4; }
QS_EXPORT int probeLower() { return 5; }
QS_EXPORT int ProbeUnlisted() { return 6; }

}  // extern "C"

QS_EXPORT_ORDINALS("probeLower", "ProbeZeta", "ProbeAdd", "Probe_under", "ProbeAlpha");
