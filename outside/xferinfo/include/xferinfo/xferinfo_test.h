// For tests: the transfer information with items of a test's own. The
// changes hold for the whole process until XferInfoTestReset.
#pragma once

#include "xferinfo/xferinfo.h"

void XferInfoTestSetInfo(win::DWORD application, GETTRANSINFO_INFO item, int value);
void XferInfoTestSetStr(win::DWORD application, GETTRANSINFO_STR item, const char* text);
// Back to the built-in table.
void XferInfoTestReset();
