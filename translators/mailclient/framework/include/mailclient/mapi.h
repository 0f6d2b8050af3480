// The mail-client translators' client of Simple MAPI: one library, one
// session, a walk over the mail program's store in received order, reading
// without marking read, saving, sending and deleting, and the fields of the
// current message as texts.
//
// Two flavours serve the two mail programs. The standard one converts
// bodies to Shift-JIS, saves received mails through Simple MAPI and joins
// recipients with ";". The Eudora one tries a find or a read again while
// the library answers 2 (up to ten times), hands bodies over as they are,
// takes the sender from between "<" and ">" of the originator's name,
// joins recipients with "; " and hands only outgoing mails to the library
// (received mails go into the mailbox files by the translator itself).
#pragma once

#include <cstring>
#include <string>

#include "simplemapi.h"
#include "win/types.h"

enum class MapiFlavour { Standard, Eudora };

class CMapi {
public:
    // Values of the last result that do not come from Simple MAPI.
    static constexpr win::ULONG MAPI_NOT_INSTALLED = 1000;
    static constexpr win::ULONG MAPI_NOT_LOADABLE = 1001;

    // libraryName: the Simple MAPI library to load ("MAPI32.DLL").
    explicit CMapi(const char* libraryName = "MAPI32.DLL", MapiFlavour flavour = MapiFlavour::Standard);
    virtual ~CMapi();
    CMapi(const CMapi&) = delete;
    CMapi& operator=(const CMapi&) = delete;

    // 1 when the system says Simple MAPI is installed.
    static int IsMapiInstalled();

    // 1 with the library loaded and its twelve entry points bound; else 0
    // (last result 1000 or 1001 when not installed or not loadable).
    int LoadMapi();
    // The library "EUMAPI32.DLL" of the mail program's folder.
    int LoadMapi(const char* folder);
    // 1 for a new session; 0 when one is open already or logon fails.
    int LogOn();
    void LogOff();
    void FreeMapi();
    bool LoggedOn() const { return m_hSession != 0; }

    // The walk: 1 with the message read, 0 at the end, -1 on failure, -2
    // when the store gives no message.
    int MoveFirst();
    int MoveNext();
    int ReadEnvelope();
    // 1 when the message with this id was found and read, else -1.
    int GoToEmail(const char* id);
    void ClearMessageId() { m_szMessageId[0] = 0; }
    // Makes id the current id (a new mail's id given by its translator).
    void SetMessageId(const char* id) {
        std::strncpy(m_szMessageId, id ? id : "", sizeof m_szMessageId - 1);
        m_szMessageId[sizeof m_szMessageId - 1] = 0;
    }
    // Lets go of the current message: one that Simple MAPI owns is freed
    // with the temporary files of its attachments.
    void ReleaseCurrentMessage() { ReleaseCurrent(); }
    // Deletes the message with this id (or the current one for null).
    int DeleteMail(const char* id = nullptr);
    // Saves or sends a message whose flags carry the device's status word;
    // 1 on success, else -1. The message becomes the current one without
    // passing to the client: its owner still frees it with FreeMapiBuffer.
    int UpdateMail(MapiMessage* message);

    int GetCurrentMessage(MapiMessage** message) const;
    // The flags of the current message: 1 when set, 0 without one; the
    // flags, or -1 without one.
    int SetMessageFlags(win::ULONG flags);
    long GetMessageFlags() const;
    // The raw value of field 1 to 11 (From, To, Cc, Bcc, Subject, Date, Body,
    // Attachment, Size, MailStatus, MessageId); always 1. To, Cc, Bcc, Body,
    // Size and MailStatus are new texts, released with FreeText; the others
    // point into the message or the client. Other numbers give null.
    int GetMessageField(int number, void** value);
    int GetMessageField(const char* number, void** value);
    static void FreeText(void* text);

    // Records that translators build: a zeroed message record whose texts
    // and arrays come from AllocText and AllocArray.
    int AllocMapiBuffer(MapiMessage** message);
    static char* AllocText(const char* text);
    static void* AllocArray(size_t count, size_t size);
    // Releases a translator-built record with everything it owns, deleting
    // the files its attachments name. A message that Simple MAPI owns is
    // never released here (0). The client forgets a record released here.
    // With deleteFiles false the files stay (they belong to a mailbox now).
    int FreeMapiBuffer(MapiMessage* message, bool deleteFiles = true);
    static void DeleteAttachments(const MapiMessage* message);

    // Converts a body to Shift-JIS into the client's converted body; the
    // number of bytes converted, 0 for a copy.
    int KConv(const char* text);
    const std::string& ConvertedBody() const { return m_body; }

    win::ULONG LastResult() const { return m_ulResult; }
    MapiFlavour Flavour() const { return m_flavour; }
    // Where a later GoToEmail starts looking: the walk keeps the id it
    // stood on before it moved, until a search from the start clears it.
    bool SeekFlag() const { return m_bSeek; }
    void RememberSeek() {
        if (!m_bSeek) std::memcpy(m_szSeekId, m_szMessageId, sizeof m_szSeekId);
    }
    void SetSeekFlag() { m_bSeek = true; }
    const char* MessageId() const { return m_szMessageId; }

private:
    void ReleaseCurrent();
    bool FindNext(const char* seed);
    std::string JoinRecipients(win::ULONG recipClass) const;

    bool IsEudora() const { return m_flavour == MapiFlavour::Eudora; }

    // The entry points, bound once for the library by each client.
    struct Entries {
        LPMAPILOGON logon;
        LPMAPILOGOFF logoff;
        LPMAPISENDMAIL sendMail;
        LPMAPISENDDOCUMENTS sendDocuments;
        LPMAPIFINDNEXT findNext;
        LPMAPIREADMAIL readMail;
        LPMAPISAVEMAIL saveMail;
        LPMAPIDELETEMAIL deleteMail;
        LPMAPIFREEBUFFER freeBuffer;
        LPMAPIADDRESS address;
        LPMAPIDETAILS details;
        LPMAPIRESOLVENAME resolveName;
    };

    MapiFlavour m_flavour;
    Entries m_mapi{};
    win::ULONG m_ulResult = 0;
    char m_szMessageId[520] = {};
    std::string m_library;
    win::HMODULE m_hLib = nullptr;
    LHANDLE m_hSession = 0;
    MapiMessage* m_pMessage = nullptr;
    bool m_bMapiOwned = false;
    std::string m_body;
    std::string m_from;
    bool m_bSeek = false;
    char m_szSeekId[520] = {};
};
