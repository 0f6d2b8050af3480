// The connection translator's trace lines: level 5, failures at level 1.
#pragma once

#include "qsutil/log.h"

namespace qstdask {

template <class... Args>
void Trace(int level, const char* format, Args... args) {
    if (!g_bEnableLog) return;
    if (PFNQSLOG log = g_pfnLog.load()) log(level, format, args...);
}

}  // namespace qstdask
