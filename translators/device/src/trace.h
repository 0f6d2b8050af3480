// Trace lines of the library: written only while logging is enabled.
#pragma once

#include "qsutil/log.h"

#define VTRACE(level, ...)                                               \
    do {                                                                 \
        if (g_bEnableLog) {                                              \
            if (PFNQSLOG vtraceLog = g_pfnLog.load()) vtraceLog(level, __VA_ARGS__); \
        }                                                                \
    } while (0)
