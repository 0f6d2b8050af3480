// Format-filter libraries: plug-ins that convert an application's file data
// and file names between the device's form and the PC's. The transfer
// information of an application names its filter (a library in the link
// library's data folder); the file transfer loads it for one conversion
// and frees it again.
//
// A filter exports the five entry points below, unmangled, by these names.
// Outputs start as null and 0; a filter that converts sets the data to a
// block it allocated with malloc (the link library releases it with free)
// and assigns the converted name to the CString it is given. Filters are
// built with the suite's compiler and link the suite's platform library,
// whose CString they share.
#pragma once

#include "mfc/cstring.h"
#include "stethix/records.h"
#include "win/types.h"

// The entry points' names.
constexpr const char* FF_INIT = "FF_Init";
constexpr const char* FF_TO_PC_FORMAT = "FF_ToPcFormat";
constexpr const char* FF_TO_TERM_FORMAT = "FF_ToTermFormat";
constexpr const char* FF_TO_PC_NAME_CHG = "FF_ToPcNameChg";
constexpr const char* FF_UNINIT = "FF_Uninit";

extern "C" {
// 0: convert; 1: nothing to convert; another value: an error that the
// transfer ends with.
using PFN_FF_Init = int (*)(APPLINO application, const char* name);
// The conversions' results are not looked at.
using PFN_FF_ToPcFormat = int (*)(APPLINO application, const char* name, const void* data, win::DWORD size,
                                  void** outData, win::DWORD* outSize);
using PFN_FF_ToTermFormat = int (*)(APPLINO application, const char* name, CString* newName, const void* data,
                                    win::DWORD size, void** outData, win::DWORD* outSize);
using PFN_FF_ToPcNameChg = int (*)(APPLINO application, const char* name, CString* newName);
using PFN_FF_Uninit = int (*)();
}
