#include <new>

#include "qstdask/devicetrans.h"

CRTranslator* CreateTlvDaskTranslator(uint32_t appType) {
    // Construction allocates: running out of memory gives no object, and
    // no exception leaves the library.
    try {
        switch (appType) {
        case 1: return new CRTlvDaskTransContact;
        case 2: return new CRTlvDaskTransCal;
        case 3: return new CRTlvDaskTransTask;
        case 20: return new CRTlvDaskTransMail;
        default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
