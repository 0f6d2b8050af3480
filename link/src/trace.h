// The link library's trace lines, at level 5; failures the user must
// act on at level 1.
#pragma once

#include <utility>

#include "qsutil/log.h"

namespace stethix {

template <class... Args>
void Trace(const char* format, Args... args) {
    if (!g_bEnableLog) return;
    if (PFNQSLOG log = g_pfnLog.load()) log(5, format, args...);
}

// A failure the log keeps at its first level.
template <class... Args>
void TraceError(const char* format, Args... args) {
    if (!g_bEnableLog) return;
    if (PFNQSLOG log = g_pfnLog.load()) log(1, format, args...);
}

}  // namespace stethix
