// The translator objects of the library by application type.
#pragma once

#include <cstdint>

#include "qssync/translator.h"

// 2 for an application type the library does not serve (object left
// alone); else 0 with the new object, or a null object on low memory.
RRETURNCODE CreateVTranslator(uint32_t appType, const char* appName, CRTranslator*& object);
