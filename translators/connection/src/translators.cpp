#include "qstdask/devicetrans.h"

CRTranslator* CreateTlvDaskTranslator(uint32_t appType) {
    switch (appType) {
    case 1: return new CRTlvDaskTransContact;
    case 2: return new CRTlvDaskTransCal;
    case 3: return new CRTlvDaskTransTask;
    case 20: return new CRTlvDaskTransMail;
    default: return nullptr;
    }
}
