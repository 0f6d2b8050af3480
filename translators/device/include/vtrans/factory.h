// The translator objects of the library by application type.
#pragma once

#include <cstdint>

#include "qssync/translator.h"

// 0 with the new object; 2 (object left alone) for an application type
// the library does not serve, or on low memory.
RRETURNCODE CreateVTranslator(uint32_t appType, const char* appName, CRTranslator*& object);
