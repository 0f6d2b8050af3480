#include "qstdask/devicetrans.h"

CRTranslator* CreateTlvDaskTranslator(uint32_t appType) {
    switch (appType) {
    case 1: return new CRTlvDaskTransContact;
    case 3: return new CRTlvDaskTransTask;
    default: return nullptr;
    }
}
