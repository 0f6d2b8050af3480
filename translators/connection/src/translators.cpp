#include "qstdask/devicetrans.h"

CRTranslator* CreateTlvDaskTranslator(uint32_t appType) {
    switch (appType) {
    case 1: return new CRTlvDaskTransContact;
    case 2: return new CRTlvDaskTransCal;
    case 3: return new CRTlvDaskTransTask;
    default: return nullptr;
    }
}
