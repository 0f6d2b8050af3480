// Error numbers of the synchronisation engine, recorded in the last error.
#pragma once

#include "win/types.h"

constexpr win::UINT QERR_SYNC_FIELD_NOT_MAPPED = 0x3651;          // a field id the mapping does not know
constexpr win::UINT QERR_SYNC_PARENT_ENTRY = 0x366C;              // a file-tree entry's parent is missing
constexpr win::UINT QERR_SYNC_MAPPING_NOT_OPEN = 0x3801;
constexpr win::UINT QERR_SYNC_LINK_FILE_COPY = 0x3802;            // copying a link table failed
constexpr win::UINT QERR_SYNC_INVALID_APP = 0x3803;               // an application the table lacks
constexpr win::UINT QERR_SYNC_INVALID_FIELD = 0x3804;             // a field the field table lacks
constexpr win::UINT QERR_SYNC_LINK_FILE_MISSING = 0x3805;         // no current link table after generation
constexpr win::UINT QERR_SYNC_DEFAULT_LINK_MISSING = 0x3806;      // the default link table or its index is missing
constexpr win::UINT QERR_SYNC_LOAD_TRANSLATOR = 0x3901;           // a translator library does not load
constexpr win::UINT QERR_SYNC_INIT_TRANSLATOR = 0x3902;           // InitTranslator missing or failed
constexpr win::UINT QERR_SYNC_UNINIT_TRANSLATOR = 0x3903;         // UninitTranslator missing or failed
constexpr win::UINT QERR_SYNC_TRANSLATOR_OBJECT = 0x3904;         // no translator object for an application
constexpr win::UINT QERR_SYNC_DATE_FILTER = 0x3907;           // date filters on a file application
constexpr win::UINT QERR_SYNC_TEXT_FILTER = 0x3908;
constexpr win::UINT QERR_SYNC_BOOL_FILTER = 0x3909;
constexpr win::UINT QERR_SYNC_FILE_SIZE_FILTER = 0x390A;      // file filters on a record application
constexpr win::UINT QERR_SYNC_SUB_TYPE_FILTER = 0x390B;
constexpr win::UINT QERR_SYNC_SPECIAL_PROCESSING = 0x390C;    // not offered by the translator
constexpr win::UINT QERR_SYNC_DYNAMIC_FIELDS = 0x390E;        // field changes not offered by the translator
constexpr win::UINT QERR_SYNC_FILE_NOT_CONVERTED = 0x3910;    // a file update without its conversion
constexpr win::UINT QERR_SYNC_INVALID_MAPPING = 0x3911;
constexpr win::UINT QERR_SYNC_NO_FIELDS = 0x3912;             // an application's field list is empty
constexpr win::UINT QERR_SYNC_NO_SOURCE_FIELDS = 0x3913;
constexpr win::UINT QERR_SYNC_NO_DESTINATION_FIELDS = 0x3914;
constexpr win::UINT QERR_SYNC_INCOMPATIBLE_FIELDS = 0x3915;   // no conversion between the two field types
constexpr win::UINT QERR_SYNC_FIRST_RECORD_INFO_NOT_SET = 0x3916;
constexpr win::UINT QERR_SYNC_ACCESS_MODE_NOT_SET = 0x3917;
constexpr win::UINT QERR_SYNC_UPDATE_MODE_NOT_SET = 0x3918;
constexpr win::UINT QERR_SYNC_MODINFO_FILE = 0x3919;         // a stamp's spill file cannot be opened
constexpr win::UINT QERR_SYNC_MODINFO_FILE_EMPTY = 0x391A;   // a stamp's spill file is empty
constexpr win::UINT QERR_SYNC_ERRSTR_FILE = 0x391B;          // an error text's spill file cannot be opened
constexpr win::UINT QERR_SYNC_ERRSTR_FILE_EMPTY = 0x391C;    // an error text's spill file is empty
constexpr win::UINT QERR_SYNC_INVALID_UPDATED_REC = 0x391D;  // a batch registration without its texts
constexpr win::UINT QERR_SYNC_INVALID_DELETED_REC = 0x391E;  // a deletion registered without an id
