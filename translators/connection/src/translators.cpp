#include "qstdask/util.h"

CRTranslator* CreateTlvDaskTranslator(uint32_t /*appType*/) { return nullptr; }
