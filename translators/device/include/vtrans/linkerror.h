// Failure numbers of the device data translator as the process-wide last
// error text of the utility library (error number 40960).
#pragma once

#include <cstdint>

#include "win/types.h"

// The failure number's text of the common string table becomes the custom
// last error text, placeholders and all.
void SetLinkErrorText(int32_t failure);

// A link error code as an application error number, with the text of that
// number recorded as the last error text: 0 for 0, 2 (nothing recorded)
// for a code without a meaning of its own.
int MapLinkError(win::DWORD code);

// The same for a link call that failed: a code that reads 0 or has no
// meaning of its own is a communication error (8234, with its text).
int MapFailedLinkCall(win::DWORD code);

// Failure numbers the translator produces itself.
constexpr int32_t VTRANS_ERR_USER_ABORT = 8211;
constexpr int32_t VTRANS_ERR_CARD = 8216;
constexpr int32_t VTRANS_ERR_LOW_MEMORY = 8228;
constexpr int32_t VTRANS_ERR_NO_CARD = 8231;
constexpr int32_t VTRANS_ERR_PASSWORD = 8232;
constexpr int32_t VTRANS_ERR_COMMUNICATION = 8234;
constexpr int32_t VTRANS_ERR_PORT_IN_USE = 8235;
constexpr int32_t VTRANS_ERR_DEVICE_FULL = 8236;
constexpr int32_t VTRANS_ERR_NO_APPLICATION = 8237;
