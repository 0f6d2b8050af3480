// Eudora's mailbox ("<stem>.mbx", the mail texts one after another) and its
// summary ("<stem>.toc", a 104-byte header and one 218-byte entry per
// mail): reading the mail numbers and message ids, appending new mails,
// and writing read states.
//
// Counts, offsets and lengths read from the files are checked against the
// files before use; a summary that does not fit its files is refused whole
// and neither file is changed. Only the entries the header counts are
// mails: bytes behind them (what a broken append leaves) are no entries.
// Appending is all or nothing: a failure cuts the mailbox back to its old
// length and the summary to its counted entries, and leaves the header as
// it was; the header goes last, so that an append broken off anywhere
// leaves a summary that reads whole.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "qsutil/result.h"
#include "simplemapi.h"

class CMailTransUtil;

namespace eudora {

constexpr size_t kTocHeaderSize = 104;
constexpr size_t kTocEntrySize = 218;
// The summary counts its mails in 16 bits.
constexpr uint32_t kMaxMails = 0xFFFF;

// A fresh summary header with the last mail number and the count.
std::string TocHeader(uint16_t lastNumber = 0, uint16_t count = 0);

struct TocEntry {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t time = 0;
    uint16_t readState = 1;
    bool attachments = false;
    std::string date, originator, subject;  // cut to 31, 63, 63 bytes
    uint32_t msgId = 0;

    std::string Bytes() const;  // 218 bytes
};

// "0x%08X" and back (0 for a text that is not a number).
std::string IndexId(uint32_t number);
uint32_t NumberOfIndexId(const char* indexId);

// What the summary tells the translator.
struct Summary {
    std::map<std::string, std::string> indexIdByMsgId;
    std::map<std::string, std::string> msgIdByIndexId;
    uint32_t lastNumber = 1;
    bool empty = true;
    uint32_t largestEntry = 0;  // the largest number of an entry; 0 without entries
};

// Reads a summary from its bytes; readMail gives the mail text at an
// offset (offset + length already checked against mailboxSize). False with
// a reason for a summary that does not fit.
bool ParseSummary(const std::string& toc, uint64_t mailboxSize,
                  const std::function<bool(uint32_t offset, uint32_t length, std::string& text)>& readMail,
                  Summary& out, std::string& problem);
// The message id of a mail text: after "Message-ID: <" or "Message-Id: <"
// before the first "To: "; false when the text has no "To: " or no id.
bool MessageIdOfMail(const std::string& text, std::string& id);

// The dates of a mail from its "%f" OLE date text, in the zone in force at
// that date: the Date line, the separator date, the summary date (JP form
// for the language "JP"); returns the summary's time value.
uint32_t FormatMailDate(const char* dateText, const char* languageId, std::string& dateLine, std::string& separator,
                        std::string& summaryDate);

// The texts a mail text needs from the language module.
struct MailTexts {
    std::string from = "From";          // message 41
    std::string attachment;             // message 77
    std::string languageId;
};

// The text of a new mail as it goes into the mailbox, and its entry.
std::string MailText(const MapiMessage& message, const std::string& messageId, const MailTexts& texts,
                     const std::string& dateLine, const std::string& separator);

class CEudoraMailbox {
public:
    // Message ids of the language module besides those of the library.
    static constexpr unsigned kMsgCannotOpen = 1;
    static constexpr unsigned kMsgMemory = 20;
    static constexpr unsigned kMsgFull = 87;
    static constexpr unsigned kMsgDamaged = 88;

    explicit CEudoraMailbox(CMailTransUtil* util = nullptr) : m_pUtil(util) {}

    // "<folder>\<stem>.mbx" and ".toc".
    void SetPaths(const char* folder, const char* stem);
    const CString& MailboxPath() const { return m_csMailbox; }
    const CString& SummaryPath() const { return m_csSummary; }

    // Creates whichever file is missing; existing files stay as they are.
    RRETURNCODE CreateMailboxFiles();
    RRETURNCODE ReadSummary(Summary& out);
    // Appends one mail with its entry behind the counted entries. Its
    // number comes from the files as they are now: the one after the
    // largest of every counted entry's number, the count, the header's
    // last number and floor; number gets it, and the header keeps it as
    // the last number. Its Message-ID line carries messageId, or its index
    // id when that is empty; read gives its read state.
    RRETURNCODE AppendMail(const MapiMessage& mail, const std::string& messageId, bool read, uint32_t floor,
                           const MailTexts& texts, uint32_t& number);
    // Index id to status word text: counted entries of those numbers get
    // read state 1 when the status has 0x20000, else 0.
    RRETURNCODE UpdateMailStatus(const std::map<std::string, std::string>& statusById);

private:
    // What this object last saw of the summary file, so that an append
    // after its own reading or appending does not read every entry again:
    // the file's identity, size and times, its header and its last counted
    // entry, and the largest number of its counted entries. Any of them
    // changed (the mail program filed, removed or rewrote mails) and the
    // entries are read again.
    struct Seen {
        bool known = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0, changed = 0;  // nanoseconds
        std::string header, lastEntry;
        uint32_t largest = 0;
    };
    bool Stamp(Seen& seen) const;
    void Remember(const std::string& header, const std::string& lastEntry, uint32_t largest);
    void Forget() { m_Seen.known = false; }

    void Error(unsigned id, const char* path);

    CMailTransUtil* m_pUtil;
    CString m_csMailbox;
    CString m_csSummary;
    Seen m_Seen;
};

}  // namespace eudora
