/*
 * Chooses the translator class for an application type number and hands the new object to the
 * caller, who then owns it.
 */
#include "vtrans/factory.h"

#include <new>

#include "qsutil/lasterror.h"
#include "vtrans/filetranslator.h"
#include "vtrans/rectranslator.h"

// The object reference is assigned only on success, so a caller must test the return code before
// using it.
RRETURNCODE CreateVTranslator(uint32_t appType, const char* appName, CRTranslator*& object) {
    try {
        switch (appType) {
        case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13: case 14: case 22: case 26:
            object = new CVFileTranslator(appType, appName);
            return RRET_SUCCESS;
        case 1: case 3: case 4: case 20: case 21:
            object = new CVRecTranslator(appType, appName);
            return RRET_SUCCESS;
        case 2:
            object = new CVRecSpTranslator(appType, appName);
            return RRET_SUCCESS;
        default:
            // An unlisted type, such as 12, fails without setting an error number.
            return RRET_FAILURE;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory is a failure, never a success without an object.
        SetLastQuenError(0x3450);
        return RRET_FAILURE;
    }
}
