// How every shared operation of the suite reports its outcome: an
// RRETURNCODE, and on failure one error number recorded in the process-wide
// last error (qsutil/lasterror.h).
#pragma once

#include <cstdint>

#include "win/types.h"

// Callers test for non-zero before they look at the value. The utility
// library itself returns only success, nothing done, failure and unchanged.
enum RRETURNCODE : uint32_t {
    RRET_SUCCESS = 0,
    RRET_NOTHING_DONE = 1,     // bad or missing argument, or nothing applies; no error recorded
    RRET_FAILURE = 2,          // an error number has been recorded in the last error
    RRET_RECORD_WARNING = 3,   // engine and translators
    RRET_UNCHANGED = 4,        // unchanged, or cancelled by the user
    RRET_END_OF_RECORDS = 5,   // engine and translators
    RRET_NOT_SUPPORTED = 7,    // translators
};

// Error numbers. Numbers of 0x1000 and above that are not listed here are
// ids of the common string table used directly as error numbers.
constexpr win::UINT QERR_USER_ABORT = 0x3001;

// General errors.
constexpr win::UINT QERR_UNKNOWN = 0x3401;
constexpr win::UINT QERR_INVALID_ERROR_CODE = 0x3403;   // no text for the number
constexpr win::UINT QERR_INVALID_POINTER = 0x3405;      // freeing what was not allocated here
constexpr win::UINT QERR_INVALID_INTEGER = 0x3406;      // in a list of numbers
constexpr win::UINT QERR_INVALID_STRING_ID = 0x3408;    // a string id does not load
constexpr win::UINT QERR_TEXT_CONVERSION = 0x3409;      // ANSI <-> Unicode

// Resources and operating system.
constexpr win::UINT QERR_LOW_MEMORY = 0x3450;
constexpr win::UINT QERR_WINDOWS_VERSION = 0x3451;
constexpr win::UINT QERR_RESTART_FAILED = 0x3452;
constexpr win::UINT QERR_BUFFER_TOO_SHORT = 0x3453;
constexpr win::UINT QERR_CREATE_PROCESS = 0x3454;
constexpr win::UINT QERR_UNKNOWN_OS = 0x3455;
constexpr win::UINT QERR_INVALID_ITEM_ID_LIST = 0x3456;
constexpr win::UINT QERR_DESKTOP_ICON = 0x3457;
constexpr win::UINT QERR_INVALID_CLASS_ID = 0x3458;
constexpr win::UINT QERR_UNIQUE_ID = 0x3459;

// Locale information.
constexpr win::UINT QERR_LOCALE_QUERY = 0x34A0;
constexpr win::UINT QERR_INVALID_LANGUAGE_ID = 0x34A1;
constexpr win::UINT QERR_SHORT_DATE_FORMAT = 0x34A2;
constexpr win::UINT QERR_LONG_DATE_FORMAT = 0x34A3;
constexpr win::UINT QERR_TIME_FORMAT = 0x34A4;

// Paths and compressed files.
constexpr win::UINT QERR_PATH_NOT_FOUND = 0x3500;
constexpr win::UINT QERR_PATH_ACCESS_DENIED = 0x3501;
constexpr win::UINT QERR_COMPRESSED_OPEN = 0x3502;
constexpr win::UINT QERR_EXPANDED_CREATE = 0x3503;
constexpr win::UINT QERR_EXPAND = 0x3504;

// Registry.
constexpr win::UINT QERR_REG_OPEN = 0x3550;
constexpr win::UINT QERR_REG_READ = 0x3551;
constexpr win::UINT QERR_REG_WRITE = 0x3552;
constexpr win::UINT QERR_REG_CREATE = 0x3553;
constexpr win::UINT QERR_REG_DELETE = 0x3554;

// Trace log.
constexpr win::UINT QERR_LOG_NOT_ENABLED = 0x3600;
constexpr win::UINT QERR_LOG_CREATE = 0x3601;
constexpr win::UINT QERR_LOG_CLOSE = 0x3602;
constexpr win::UINT QERR_LOG_WRITE = 0x3603;

// Field values.
constexpr win::UINT QERR_FIELD_TYPE = 0x3653;

// Transfer status dialog.
constexpr win::UINT QERR_STATUS_NOT_RUNNING = 0x36A0;
constexpr win::UINT QERR_STATUS_CREATE = 0x36A1;
constexpr win::UINT QERR_STATUS_CONFIG = 0x36A2;
constexpr win::UINT QERR_ANIMATION_OPEN = 0x36A3;
constexpr win::UINT QERR_NO_ANIMATION = 0x36A4;
constexpr win::UINT QERR_SELECTION_INDEX = 0x36A5;
constexpr win::UINT QERR_STATUS_ADD = 0x36A6;
constexpr win::UINT QERR_NO_ANIMATION_FILE = 0x36A7;

// Value and text conversions.
constexpr win::UINT QERR_INVALID_STRUCT_ID = 0x3700;
constexpr win::UINT QERR_NOT_INTEGER = 0x3701;
constexpr win::UINT QERR_NOT_NUMBER = 0x3702;
constexpr win::UINT QERR_NOT_BOOLEAN = 0x3703;
constexpr win::UINT QERR_DATE_FLAGS = 0x3704;
constexpr win::UINT QERR_NOT_DATE = 0x3705;
constexpr win::UINT QERR_INVALID_DATE = 0x3706;
constexpr win::UINT QERR_ATTACHMENT_TEXT = 0x3707;

// The custom text of the last error is the message.
constexpr win::UINT QERR_CUSTOM_TEXT = 0xA000;
