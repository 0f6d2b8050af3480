#include "qstdask/devicetrans.h"

CRTranslator* CreateTlvDaskTranslator(uint32_t appType) {
    switch (appType) {
    case 1: return new CRTlvDaskTransContact;
    default: return nullptr;
    }
}
