// Simple MAPI: the records, flags, result codes and entry points of the
// mail program's messaging interface, as its clients call it.
#pragma once

#include "win/types.h"

extern "C" {

using LHANDLE = win::ULONG_PTR;
using FLAGS = win::ULONG;

// One person of a message, its sender or a recipient. Clients and library share this memory
// layout, and MAPIReadMail fills the record by position (0, class, name, address, 0, null), so
// moving a field would silently change what the values mean.
struct MapiRecipDesc {
    win::ULONG ulReserved;
    win::ULONG ulRecipClass;  // MAPI_ORIG, MAPI_TO, MAPI_CC, MAPI_BCC
    win::LPSTR lpszName;
    win::LPSTR lpszAddress;
    // MAPIReadMail gives no entry id: the size is 0 and lpEntryID is null.
    win::ULONG ulEIDSize;
    win::LPVOID lpEntryID;
};

// An attachment, handed over as a file instead of as bytes. When sending or saving, the client
// names a file to be read; when reading, MAPIReadMail names a temporary file it has just written.
struct MapiFileDesc {
    win::ULONG ulReserved;
    win::ULONG flFlags;
    // MAPIReadMail sets all bits here (-1 as ULONG), which in Simple MAPI means that no place in
    // the note text is given.
    win::ULONG nPosition;
    // After MAPIReadMail this is an empty string, not null, when the temporary file could not be
    // written.
    win::LPSTR lpszPathName;
    win::LPSTR lpszFileName;
    win::LPVOID lpFileType;
};

// A whole mail. On reading, its pointers refer to storage the library owns, and they hold until
// MAPIFreeBuffer is called with this record's address.
struct MapiMessage {
    win::ULONG ulReserved;
    win::LPSTR lpszSubject;
    win::LPSTR lpszNoteText;
    win::LPSTR lpszMessageType;
    win::LPSTR lpszDateReceived;  // "YYYY/MM/DD HH:MM"
    win::LPSTR lpszConversationID;
    FLAGS flFlags;
    MapiRecipDesc* lpOriginator;
    // The count is trusted only when lpRecips is set: MailOf takes a null lpRecips as no
    // recipients, whatever the count says. The files follow the same rule.
    win::ULONG nRecipCount;
    MapiRecipDesc* lpRecips;
    win::ULONG nFileCount;
    MapiFileDesc* lpFiles;
};

}  // extern "C"

// The classes double as an index: AppendSent picks the header label by this number, so the values
// and its label table must stay in step.
constexpr win::ULONG MAPI_ORIG = 0;
constexpr win::ULONG MAPI_TO = 1;
constexpr win::ULONG MAPI_CC = 2;
constexpr win::ULONG MAPI_BCC = 3;

// Message flags.
constexpr FLAGS MAPI_UNREAD = 0x00000001;
constexpr FLAGS MAPI_RECEIPT_REQUESTED = 0x00000002;
constexpr FLAGS MAPI_SENT = 0x00000004;

// Call flags.
constexpr FLAGS MAPI_LOGON_UI = 0x00000001;
// Call flags are a set apart from the message flags, though the values overlap: 1 is MAPI_UNREAD
// in flFlags but MAPI_LOGON_UI in a call.
constexpr FLAGS MAPI_NEW_SESSION = 0x00000002;
// Without this flag MAPIReadMail clears MAPI_UNREAD on the mail it returns.
constexpr FLAGS MAPI_PEEK = 0x00000080;
constexpr FLAGS MAPI_GUARANTEE_FIFO = 0x00000100;
constexpr FLAGS MAPI_LONG_MSGID = 0x00004000;

// Result codes.
constexpr win::ULONG SUCCESS_SUCCESS = 0;
constexpr win::ULONG MAPI_USER_ABORT = 1;
constexpr win::ULONG MAPI_E_FAILURE = 2;
constexpr win::ULONG MAPI_E_LOGIN_FAILURE = 3;
constexpr win::ULONG MAPI_E_INSUFFICIENT_MEMORY = 5;
// The normal end of a MAPIFindNext walk, and also the answer for an empty store when no seed is
// given.
constexpr win::ULONG MAPI_E_NO_MESSAGES = 16;
constexpr win::ULONG MAPI_E_INVALID_MESSAGE = 17;
constexpr win::ULONG MAPI_E_INVALID_SESSION = 19;
constexpr win::ULONG MAPI_E_NOT_SUPPORTED = 26;

// Message ids are written into buffers of at least this many bytes.
constexpr size_t MAPI_MESSAGE_ID_SIZE = 513;

using LPMAPILOGON = win::ULONG (*)(win::ULONG_PTR uiParam, win::LPSTR profileName, win::LPSTR password, FLAGS flags,
                                   win::ULONG reserved, LHANDLE* session);
using LPMAPILOGOFF = win::ULONG (*)(LHANDLE session, win::ULONG_PTR uiParam, FLAGS flags, win::ULONG reserved);
using LPMAPISENDMAIL = win::ULONG (*)(LHANDLE session, win::ULONG_PTR uiParam, MapiMessage* message, FLAGS flags,
                                      win::ULONG reserved);
using LPMAPISENDDOCUMENTS = win::ULONG (*)(win::ULONG_PTR uiParam, win::LPSTR delimiter, win::LPSTR filePaths,
                                           win::LPSTR fileNames, win::ULONG reserved);
using LPMAPIFINDNEXT = win::ULONG (*)(LHANDLE session, win::ULONG_PTR uiParam, win::LPSTR messageType,
                                      win::LPSTR seedMessageId, FLAGS flags, win::ULONG reserved,
                                      win::LPSTR messageId);
using LPMAPIREADMAIL = win::ULONG (*)(LHANDLE session, win::ULONG_PTR uiParam, win::LPSTR messageId, FLAGS flags,
                                      win::ULONG reserved, MapiMessage** message);
using LPMAPISAVEMAIL = win::ULONG (*)(LHANDLE session, win::ULONG_PTR uiParam, MapiMessage* message, FLAGS flags,
                                      win::ULONG reserved, win::LPSTR messageId);
using LPMAPIDELETEMAIL = win::ULONG (*)(LHANDLE session, win::ULONG_PTR uiParam, win::LPSTR messageId, FLAGS flags,
                                        win::ULONG reserved);
using LPMAPIFREEBUFFER = win::ULONG (*)(win::LPVOID memory);
using LPMAPIADDRESS = win::ULONG (*)(LHANDLE session, win::ULONG_PTR uiParam, win::LPSTR caption,
                                     win::ULONG editFields, win::LPSTR labels, win::ULONG recipCount,
                                     MapiRecipDesc* recips, FLAGS flags, win::ULONG reserved,
                                     win::ULONG* newRecipCount, MapiRecipDesc** newRecips);
using LPMAPIDETAILS = win::ULONG (*)(LHANDLE session, win::ULONG_PTR uiParam, MapiRecipDesc* recip, FLAGS flags,
                                     win::ULONG reserved);
using LPMAPIRESOLVENAME = win::ULONG (*)(LHANDLE session, win::ULONG_PTR uiParam, win::LPSTR name, FLAGS flags,
                                         win::ULONG reserved, MapiRecipDesc** recip);
