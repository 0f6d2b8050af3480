// The link library's trace lines, all at level 5.
#pragma once

#include <utility>

#include "qsutil/log.h"

namespace stethix {

template <class... Args>
void Trace(const char* format, Args... args) {
    if (!g_bEnableLog) return;
    if (PFNQSLOG log = g_pfnLog.load()) log(5, format, args...);
}

}  // namespace stethix
