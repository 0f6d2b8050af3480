// The engine's trace lines: written only while logging is enabled; logging
// never fails the operation that logs.
#pragma once

#include "qsutil/log.h"

#define QS_TRACE(level, ...)                                  \
    do {                                                      \
        if (g_bEnableLog) {                                   \
            PFNQSLOG qs_trace_writer = g_pfnLog;              \
            if (qs_trace_writer) qs_trace_writer(level, __VA_ARGS__); \
        }                                                     \
    } while (0)
