/*
 * Keeps a mailbox file of mail texts and a binary summary of fixed-size entries in step.
 * ReadSummary creates missing files, checks each counted entry through ParseSummary and returns
 * two maps between message ids and index ids. AppendMail picks the next number, lets
 * FormatMailDate and MailText build the text, and writes text, entry and header in that order.
 * UpdateMailStatus patches read states in place. The three share m_Seen, a picture of the summary
 * that saves AppendMail from rereading all entries, so code that changes the summary must end in
 * Remember or Forget. SetPaths has to come before any of them.
 */
#include "mailbox.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <sys/stat.h>

#include "mailclient/mailrecord.h"
#include "mailclient/transutil.h"
#include "mailclient/winfile.h"
#include "mfc/oledatetime.h"
#include "plat/clock.h"
#include "plat/paths.h"
#include "plat/ui.h"
#include "win/errors.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/handle.h"

namespace eudora {
namespace {

// Stores the lowest byte first, whatever the byte order of the machine: 0x0A7C in 4 bytes becomes
// 7C 0A 00 00. The string must already reach past at + bytes, since nothing grows here.
void Put(std::string& out, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reverse of Put for at most 4 bytes. The cast to unsigned char matters: a byte such as 0xFF would
// otherwise be sign-extended where char is signed and set all the higher bits. The caller checks
// the length of the string first.
uint32_t Get(const std::string& in, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

// Copies at most room - 1 bytes. The entry was filled with zeros beforehand, so a zero byte is
// left behind the text even when it is cut: a room of 32 holds 31 bytes of text.
void PutText(std::string& out, size_t at, const std::string& text, size_t room) {
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(&out[at], text.data(), n);
}

// Header values go on one line: line breaks become blanks.
std::string OneLine(const char* text) {
    // A null pointer counts as an empty text. Each break character is replaced singly, so CR LF
    // becomes two blanks. Left in, a break in a subject would start a further header line in the
    // mail text.
    std::string out = text ? text : "";
    std::replace(out.begin(), out.end(), '\r', ' ');
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// Fixed English names, indexed by tm_wday and tm_mon, so the dates do not depend on the process
// locale as strftime names would.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

using mailclient::File;

// Bytes not set here stay zero. The two fields the rest of the code reads back are the last number
// at 72 and the count at 102, both 16 bits wide.
std::string TocHeader(uint16_t lastNumber, uint16_t count) {
    std::string h(kTocHeaderSize, '\0');
    Put(h, 0, 0x00910030, 4);
    Put(h, 4, 0x00000A7C, 4);
    h[8] = 'I';
    h[9] = 'n';
    Put(h, 44, 0x00500000, 4);
    Put(h, 48, 0x02350050, 4);
    Put(h, 52, 0xFFFF019F, 4);
    for (int i = 56; i < 68; ++i) h[i] = '\xFF';
    Put(h, 68, 0x0002FFFF, 4);
    Put(h, 72, lastNumber, 2);
    Put(h, 84, 0x0000008C, 4);
    Put(h, 102, count, 2);
    return h;
}

// The offsets here are a contract with the readers: ParseSummary takes offset, length and number
// from 0, 4 and 192, and UpdateMailStatus overwrites the read state at 12 in a stored entry. A
// field moved here must move there too.
std::string TocEntry::Bytes() const {
    std::string e(kTocEntrySize, '\0');
    Put(e, 0, offset, 4);
    Put(e, 4, length, 4);
    Put(e, 8, time, 4);
    Put(e, 12, readState, 2);
    e[14] = attachments ? '\x00' : '\xBE';
    e[15] = attachments ? '\x80' : '\x01';
    Put(e, 16, 3, 2);
    PutText(e, 18, date, 32);
    PutText(e, 50, originator, 64);
    PutText(e, 114, subject, 64);
    for (int i = 178; i < 186; ++i) e[i] = '\xFF';
    Put(e, 192, msgId, 4);
    Put(e, 196, 0x00010000, 4);
    Put(e, 200, 0xFE5C0000, 4);
    Put(e, 206, 0x00010000, 4);
    return e;
}

// Eight digits with leading zeros give each number one spelling, which the maps need as they
// compare ids as text: 26 becomes "0x0000001A". That is 10 characters and a zero byte, within the
// 16 bytes of the buffer.
std::string IndexId(uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", number);
    return text;
}

// The %X conversion accepts the "0x" in front. A result of 0 can also stand for a real number 0,
// so it does not prove that the text was unreadable.
uint32_t NumberOfIndexId(const char* indexId) {
    unsigned int number = 0;
    return indexId && std::sscanf(indexId, "%X", &number) == 1 ? number : 0;
}

// The search stops at the first "To: " so that an id quoted further down, for example in the body,
// is not taken for the mail's own. Any header ending in those characters, such as "Reply-To: ",
// also ends the search.
bool MessageIdOfMail(const std::string& text, std::string& id) {
    const size_t to = text.find("To: ");
    if (to == std::string::npos) return false;
    const std::string head = text.substr(0, to);
    size_t at = head.find("Message-ID: <");
    if (at == std::string::npos) at = head.find("Message-Id: <");
    if (at == std::string::npos) return false;
    // Both spellings are 13 characters long, so one step passes either. If no '>' follows, the id
    // runs to the end of the searched part.
    at += 13;
    const size_t end = head.find('>', at);
    id = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return true;
}

// The result is reset first and filled entry by entry, so after a false return it may hold the
// entries before the bad one and must not be used.
bool ParseSummary(const std::string& toc, uint64_t mailboxSize,
                  const std::function<bool(uint32_t, uint32_t, std::string&)>& readMail, Summary& out,
                  std::string& problem) {
    out = Summary{};
    if (toc.size() < kTocHeaderSize) {
        problem = "the header is short";
        return false;
    }
    const uint32_t count = Get(toc, 102, 2);
    // Computed in 64 bits and compared with "greater than": a summary longer than its count needs
    // is accepted, and the surplus is not looked at.
    if (kTocHeaderSize + static_cast<uint64_t>(count) * kTocEntrySize > toc.size()) {
        problem = "the count runs past the end";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kTocHeaderSize + static_cast<size_t>(i) * kTocEntrySize;
        const uint32_t offset = Get(toc, at, 4);
        const uint32_t length = Get(toc, at + 4, 4);
        const uint32_t number = Get(toc, at + 192, 4);
        // The sum is widened before adding. In 32 bits an offset of 0xFFFFFFFF and a length of 1
        // would wrap to 0 and pass the check.
        if (static_cast<uint64_t>(offset) + length > mailboxSize) {
            problem = "a mail lies past the end of the mailbox";
            return false;
        }
        std::string text;
        if (!readMail(offset, length, text)) {
            problem = "a mail cannot be read";
            return false;
        }
        const std::string indexId = IndexId(number);
        std::string messageId;
        // A mail without a message id, or whose id cannot be found, is
        // known by its index id.
        if (!MessageIdOfMail(text, messageId)) messageId = indexId;
        // When two mails carry the same message id, this map keeps the later one, while the map by
        // index id below still holds both if their numbers differ.
        out.indexIdByMsgId[messageId] = indexId;
        out.msgIdByIndexId[indexId] = messageId;
        mailclient::Trace(5, "CREudoraMail::Open - IndexID = %s\n", indexId.c_str());
        // New mails take numbers after the largest one, wherever it stands.
        out.lastNumber = std::max(out.lastNumber, number);
        out.largestEntry = std::max(out.largestEntry, number);
    }
    if (count > 0) {
        // The count is a lower bound for the last number. Three mails numbered 2, 9 and 4 give 9;
        // three mails all numbered 0 give 3. largestEntry keeps the plain maximum of the entries,
        // because Remember needs that value and not the raised one.
        out.lastNumber = std::max(out.lastNumber, count);
        out.empty = false;
    }
    return true;
}

// Works from one set of local calendar fields: read as UTC they give the weekday, and their
// distance from the real moment gives the zone offset. The three texts and the returned value are
// then built from these.
uint32_t FormatMailDate(const char* dateText, const char* languageId, std::string& dateLine, std::string& separator,
                        std::string& summaryDate) {
    const double ole = dateText ? std::strtod(dateText, nullptr) : 0.0;
    COleDateTime date(ole);
    // A date no calendar holds is dated now, as a mail without a date is.
    if (!std::isfinite(ole) || date.GetYear() < 0) date = mailclient::NowOle();
    std::tm local{};
    local.tm_year = date.GetYear() - 1900;
    local.tm_mon = date.GetMonth() - 1;
    local.tm_mday = date.GetDay();
    local.tm_hour = date.GetHour();
    local.tm_min = date.GetMinute();
    local.tm_sec = date.GetSecond();
    // The weekday from the calendar alone.
    std::tm fields = local;
    // timegm may normalise the structure it is given, so it works on a copy and the local fields
    // stay as they were read.
    const std::time_t asUtc = timegm(&fields);
    std::tm calendar{};
    gmtime_r(&asUtc, &calendar);
    // The zone in force at that moment decides the offset.
    std::tm probe = local;
    probe.tm_isdst = -1;
    const std::time_t t = static_cast<std::time_t>(plat::MakeLocalTime(probe));
    // The same fields read as UTC, less the real moment, are the seconds east of UTC. For 12:00 in
    // a zone two hours ahead, t is 10:00 UTC and d is 7200, which prints as "+0200".
    const long d = static_cast<long>(asUtc - t);

    char text[128];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kWeekdays[calendar.tm_wday],
                  kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
    separator = text;
    char zone[16];
    // Zero has a branch of its own because the sign test in the other branch would print "-0000".
    if (d == 0) {
        std::snprintf(zone, sizeof zone, "+0000");
    } else {
        // A zone's offset stays well below 100 hours.
        const int minutes = static_cast<int>(std::labs(d) / 60 % (100 * 60));
        // An offset of -12600 seconds is 210 minutes and prints as "-0330". The sign comes from d,
        // as the minutes were made positive before.
        std::snprintf(zone, sizeof zone, "%c%02d%02d", d > 0 ? '+' : '-', minutes / 60, minutes % 60);
    }
    std::snprintf(text, sizeof text, "Date: %s, %d %s %d %02d:%02d:%02d %s", kWeekdays[calendar.tm_wday],
                  local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, zone);
    dateLine = text;

    std::tm utc{};
    plat::UtcTime(t, utc);
    if (languageId && std::strcmp(languageId, "JP") == 0) {
        std::snprintf(text, sizeof text, "%2d:%2d:%2d %d/%d/%d %s", utc.tm_hour, utc.tm_min, utc.tm_sec,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_year + 1900, zone);
    } else {
        int hour = utc.tm_hour;
        const char* half = "AM";
        if (hour > 12) {
            hour -= 12;
            half = "PM";
        }
        std::snprintf(text, sizeof text, "%2d:%2d %s %d/%d/%d %s", hour, utc.tm_min, half, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_year + 1900, zone);
    }
    summaryDate = text;
    // The %2d conversions pad with a blank, and positions 0 and 3 are the first digits of hour and
    // minute in both forms: " 9: 5 AM" becomes "09:05 AM".
    if (summaryDate.size() > 0 && summaryDate[0] == ' ') summaryDate[0] = '0';
    if (summaryDate.size() > 3 && summaryDate[3] == ' ') summaryDate[3] = '0';
    // The summary keeps the UTC fields read as local time, in 32 bits.
    std::tm utcAsLocal = utc;
    utcAsLocal.tm_isdst = -1;
    const int64_t t2 = plat::MakeLocalTime(utcAsLocal);
    // The clamp keeps a moment before 1970 from turning into a huge unsigned number: it becomes 0,
    // and one beyond 32 bits becomes 0xFFFFFFFF.
    return static_cast<uint32_t>(std::clamp<int64_t>(t2, 0, 0xFFFFFFFF));
}

// The order of the lines matters to the reader: MessageIdOfMail looks only before the first "To:
// ", so the Message-ID line has to stay ahead of the recipients.
std::string MailText(const MapiMessage& m, const std::string& messageId, const MailTexts& texts,
                     const std::string& dateLine, const std::string& separator) {
    std::string out = texts.from + " ???@??? " + separator + "\r\n";
    out += "Message-ID: <" + OneLine(messageId.c_str()) + ">\r\n";
    out += dateLine + "\r\n";
    const char* labels[] = {"To: ", "Cc: ", "Bcc: "};
    // The label follows the position in the array: the first recipient gets "To: ", the second
    // "Cc: ", and the third and later ones "Bcc: ". A null array is treated as no recipients,
    // whatever the count says.
    for (win::ULONG i = 0; m.lpRecips && i < m.nRecipCount; ++i)
        out += std::string(labels[std::min<win::ULONG>(i, 2)]) + OneLine(m.lpRecips[i].lpszAddress) + "\r\n";
    out += texts.from + ": " + OneLine(m.lpOriginator ? m.lpOriginator->lpszAddress : nullptr) + "\r\n";
    out += "Subject: " + OneLine(m.lpszSubject) + "\r\n";
    out += "\r\n";
    // The body goes in with its own line breaks, unlike the header values, which pass through
    // OneLine.
    out += m.lpszNoteText ? m.lpszNoteText : "";
    // The attachment lines follow the body; without them the body line ends.
    if (m.lpFiles && m.nFileCount) {
        for (win::ULONG i = 0; i < m.nFileCount; ++i)
            out += "\r\n\r\n" + texts.attachment + " \"" +
                   OneLine(m.lpFiles[i].lpszPathName ? m.lpFiles[i].lpszPathName : "") + "\"";
    }
    out += "\r\n";
    return out;
}

void CEudoraMailbox::Error(unsigned id, const char* path) {
    if (m_pUtil) m_pUtil->AddError(id, path);
}

// What was remembered belongs to the old summary, so it is dropped; the next append reads the
// entries of the new file.
void CEudoraMailbox::SetPaths(const char* folder, const char* stem) {
    CString base = folder ? folder : "";
    base += '\\';
    base += stem ? stem : "";
    m_csMailbox = base + ".mbx";
    m_csSummary = base + ".toc";
    Forget();
}

// Device and inode tell a file that was replaced from one that was edited, and the change time can
// show a rewrite even if the modification time was set back. On failure the argument is left
// untouched.
bool CEudoraMailbox::Stamp(Seen& seen) const {
    struct stat st {};
    if (::stat(plat::HostPath(m_csSummary.GetString()).c_str(), &st) != 0) return false;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = static_cast<uint64_t>(st.st_size);
    seen.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    seen.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return true;
}

// Call it after the summary is closed, so that size and times are those of the finished file. If
// the file cannot be examined, known becomes false and the next append reads all entries.
void CEudoraMailbox::Remember(const std::string& header, const std::string& lastEntry, uint32_t largest) {
    m_Seen.known = Stamp(m_Seen);
    m_Seen.header = header;
    m_Seen.lastEntry = lastEntry;
    m_Seen.largest = largest;
}

// CREATE_NEW fails if the file turned up after the check, so existing content is not overwritten.
// An empty mailbox and a header counting 0 mails already form a valid pair.
RRETURNCODE CEudoraMailbox::CreateMailboxFiles() {
    if (win::GetFileAttributes(m_csMailbox) == win::INVALID_FILE_ATTRIBUTES) {
        File mbx(m_csMailbox, win::GENERIC_WRITE, 0, win::CREATE_NEW);
        if (!mbx.ok()) {
            mailclient::Trace(1, "Failed to Create Inbox file = %s\n", m_csMailbox.GetString());
            return RRET_FAILURE;
        }
    }
    if (win::GetFileAttributes(m_csSummary) == win::INVALID_FILE_ATTRIBUTES) {
        File toc(m_csSummary, win::GENERIC_WRITE, 0, win::CREATE_NEW);
        if (!toc.ok() || !toc.Write(TocHeader())) {
            mailclient::Trace(1, "Failed to Create Toc file = %s\n", m_csSummary.GetString());
            return RRET_FAILURE;
        }
    }
    return RRET_SUCCESS;
}

RRETURNCODE CEudoraMailbox::ReadSummary(Summary& out) {
    // The result is not needed here: if a file is still missing, opening it below fails and
    // reports the error.
    CreateMailboxFiles();
    File mbx(m_csMailbox, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!mbx.ok()) {
        mailclient::Trace(1, "Unable to Open a file [%s] in CREudoraMail::WriteNewMails()\n", m_csMailbox.GetString());
        Error(kMsgCannotOpen, m_csMailbox);
        return RRET_FAILURE;
    }
    File toc(m_csSummary, win::GENERIC_READ, 0, win::OPEN_EXISTING);
    if (!toc.ok()) {
        mailclient::Trace(1, "Unable to Open a file [%s] in CREudoraMail::Open()\n", m_csSummary.GetString());
        Error(kMsgCannotOpen, m_csSummary);
        return RRET_FAILURE;
    }
    std::string bytes;
    const uint64_t tocSize = toc.Size();
    // The limit is a full summary plus one entry: 104 + 65536 * 218 = 14286952 bytes. Anything
    // longer is not loaded; the empty string then makes ParseSummary refuse it for its short
    // header.
    if (tocSize > kTocHeaderSize + static_cast<uint64_t>(kMaxMails) * kTocEntrySize + kTocEntrySize)
        bytes.clear();
    else
        toc.Read(bytes, static_cast<size_t>(tocSize));
    std::string problem;
    const bool ok = ParseSummary(
        bytes, mbx.Size(),
        [&](uint32_t offset, uint32_t length, std::string& text) { return mbx.Seek(offset) && mbx.Read(text, length); },
        out, problem);
    if (!ok) {
        Forget();
        mailclient::Trace(1, "Summary [%s] refused: %s\n", m_csSummary.GetString(), problem.c_str());
        Error(kMsgDamaged, m_csSummary);
        return RRET_FAILURE;
    }
    // ParseSummary has accepted the bytes, so all counted entries lie inside them and the last one
    // can be cut out without a further check.
    const size_t count = Get(bytes, 102, 2);
    const std::string lastEntry =
        count ? bytes.substr(kTocHeaderSize + (count - 1) * kTocEntrySize, kTocEntrySize) : std::string();
    mbx.Close();
    toc.Close();
    Remember(bytes.substr(0, kTocHeaderSize), lastEntry, out.largestEntry);
    return RRET_SUCCESS;
}

// All checks, and the building of the mail text, come before the first write, so a refusal up to
// there leaves both files untouched. number is set only on success.
RRETURNCODE CEudoraMailbox::AppendMail(const MapiMessage& m, const std::string& messageId, bool read,
                                       uint32_t floor, const MailTexts& texts, uint32_t& number) {
    plat::ui::WaitCursor wait;
    File mbx(m_csMailbox, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!mbx.ok()) {
        mailclient::Trace(1, "Unable to Open a file [%s] in CREudoraMail::WriteNewMails()\n", m_csMailbox.GetString());
        Error(kMsgCannotOpen, m_csMailbox);
        return RRET_FAILURE;
    }
    File toc(m_csSummary, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!toc.ok()) {
        mailclient::Trace(1, "Unable to Open a file [%s] in CREudoraMail::WriteNewMails()\n", m_csSummary.GetString());
        Error(kMsgCannotOpen, m_csSummary);
        return RRET_FAILURE;
    }
    const uint64_t tocSize = toc.Size();
    const uint64_t mbxSize = mbx.Size();
    std::string header;
    if (!toc.Seek(0) || !toc.Read(header, kTocHeaderSize)) {
        mailclient::Trace(1, "Summary [%s] refused: the header is short\n", m_csSummary.GetString());
        Error(kMsgDamaged, m_csSummary);
        return RRET_FAILURE;
    }
    const uint32_t count = Get(header, 102, 2);
    // With 65535 mails the new count would be 65536, which the 16-bit field would store as 0.
    if (count >= kMaxMails) {
        mailclient::Trace(1, "Mailbox [%s] holds %d mails; no more fit\n", m_csMailbox.GetString(),
                          static_cast<int>(count));
        Error(kMsgFull, m_csMailbox);
        return RRET_FAILURE;
    }
    const uint64_t entriesEnd = kTocHeaderSize + static_cast<uint64_t>(count) * kTocEntrySize;
    if (entriesEnd > tocSize) {
        mailclient::Trace(1, "Summary [%s] refused: the count runs past the end\n", m_csSummary.GetString());
        Error(kMsgDamaged, m_csSummary);
        return RRET_FAILURE;
    }
    // The number follows every number the files know now, also those of
    // mails the mail program added since the summary was read. The entries
    // are read again only when the summary is not as this object left it.
    std::string lastEntry;
    if (count && (!toc.Seek(entriesEnd - kTocEntrySize) || !toc.Read(lastEntry, kTocEntrySize))) {
        Error(kMsgDamaged, m_csSummary);
        return RRET_FAILURE;
    }
    Seen now;
    // The remembered maximum is used only if every test agrees. Comparing with tocSize as well
    // ties the file examined by path to the one opened here.
    const bool unchanged = m_Seen.known && Stamp(now) && now.device == m_Seen.device &&
                           now.inode == m_Seen.inode && now.size == m_Seen.size && now.size == tocSize &&
                           now.modified == m_Seen.modified && now.changed == m_Seen.changed &&
                           header == m_Seen.header && lastEntry == m_Seen.lastEntry;
    uint32_t largest = 0;
    if (unchanged) {
        largest = m_Seen.largest;
    } else {
        std::string entries;
        if (!toc.Seek(kTocHeaderSize) || !toc.Read(entries, static_cast<size_t>(entriesEnd - kTocHeaderSize))) {
            Error(kMsgDamaged, m_csSummary);
            return RRET_FAILURE;
        }
        for (size_t at = 0; at < entries.size(); at += kTocEntrySize) largest = std::max(largest, Get(entries, at + 192, 4));
    }
    // Count 3, header number 7, largest entry 5 and floor 0 give 7, so the new mail gets 8. The 1
    // in the list makes 2 the first number in an empty mailbox.
    const uint32_t last = std::max({floor, count, Get(header, 72, 2), 1u, largest});
    // One more would wrap to 0, so the mailbox counts as full.
    if (last == 0xFFFFFFFF) {
        Error(kMsgFull, m_csMailbox);
        return RRET_FAILURE;
    }
    const uint32_t assigned = last + 1;
    const std::string indexId = IndexId(assigned);

    TocEntry entry;
    std::string dateLine, separator, summaryDate;
    entry.time = FormatMailDate(m.lpszDateReceived, texts.languageId.c_str(), dateLine, separator, summaryDate);
    const std::string text = MailText(m, messageId.empty() ? indexId : messageId, texts, dateLine, separator);
    // Offsets and lengths are stored in 32 bits, so the end of the new mail has to fit as well.
    // Checked here, the narrowing casts below lose nothing.
    if (mbxSize + text.size() > 0xFFFFFFFFull) {
        Error(kMsgFull, m_csMailbox);
        return RRET_FAILURE;
    }
    entry.offset = static_cast<uint32_t>(mbxSize);
    entry.length = static_cast<uint32_t>(text.size());
    entry.readState = read ? 1 : 0;
    entry.attachments = m.nFileCount != 0;
    entry.date = summaryDate;
    entry.originator = OneLine(m.lpOriginator ? m.lpOriginator->lpszAddress : nullptr);
    entry.subject = OneLine(m.lpszSubject);
    entry.msgId = assigned;
    Put(header, 102, count + 1, 2);
    // The header holds just the low 16 bits: 0x10002 is kept as 0x0002. Larger numbers are
    // therefore found again through the entries or floor, not through this field.
    Put(header, 72, assigned & 0xFFFF, 2);

    auto fail = [&](const CString& path) {
        Forget();
        // Both files go back to what they counted.
        mbx.Truncate(mbxSize);
        toc.Truncate(entriesEnd);
        mailclient::Trace(1, "Unable to write [%s] in CREudoraMail::WriteNewMails()\n", path.GetString());
        Error(kMsgCannotOpen, path);
        return RRET_FAILURE;
    };
    // The mail, then its entry where the counted ones end (what lies behind
    // them is no entry and goes), then the header that counts it.
    if (!mbx.Seek(mbxSize) || !mbx.Write(text)) return fail(m_csMailbox);
    if (!toc.Seek(entriesEnd) || !toc.Write(entry.Bytes()) ||
        (tocSize > entriesEnd + kTocEntrySize && !toc.Truncate(entriesEnd + kTocEntrySize)))
        return fail(m_csSummary);
    if (!toc.Seek(0) || !toc.Write(header)) return fail(m_csSummary);
    number = assigned;
    mbx.Close();
    toc.Close();
    // The new entry is now the last counted one, and header is the version just written, so a
    // following append can recognise the file as its own work.
    Remember(header, entry.Bytes(), std::max(largest, assigned));
    return RRET_SUCCESS;
}

// Ids that match no counted entry are passed over without an error. If a write fails halfway, the
// entries patched before it keep their new state.
RRETURNCODE CEudoraMailbox::UpdateMailStatus(const std::map<std::string, std::string>& statusById) {
    mailclient::Trace(5, "- Enter - CREudoraMail::UpdateMailStatus MailStatus Count = %d\n",
                      static_cast<int>(statusById.size()));
    if (statusById.empty()) return RRET_SUCCESS;
    plat::ui::WaitCursor wait;
    File toc(m_csSummary, win::GENERIC_READ | win::GENERIC_WRITE, win::FILE_SHARE_READ, win::OPEN_EXISTING);
    if (!toc.ok()) {
        mailclient::Trace(1, "Unable to Open a file [%s] in CREudoraMail::WriteNewMails()\n", m_csSummary.GetString());
        Error(kMsgCannotOpen, m_csSummary);
        return RRET_FAILURE;
    }
    // Keyed by number, as the entries store numbers and not id texts. The status is read as
    // decimal: "131072" is 0x20000 and means read, while "1" means unread.
    std::map<uint32_t, bool> wanted;
    for (const auto& [indexId, status] : statusById)
        wanted[NumberOfIndexId(indexId.c_str())] = (std::strtoul(status.c_str(), nullptr, 10) & 0x20000) != 0;
    std::string bytes;
    const uint64_t size = toc.Size();
    if (size > kTocHeaderSize + static_cast<uint64_t>(kMaxMails + 1) * kTocEntrySize || !toc.Seek(0) ||
        !toc.Read(bytes, static_cast<size_t>(size)) || bytes.size() < kTocHeaderSize) {
        Error(kMsgDamaged, m_csSummary);
        return RRET_FAILURE;
    }
    // The counted entries only, and whole ones: what lies behind them is
    // no entry.
    const size_t count = Get(bytes, 102, 2);
    // A summary shorter than its count is still processed as far as it goes; the loop condition
    // leaves out a partial entry at the end.
    const size_t end = std::min(bytes.size(), kTocHeaderSize + count * kTocEntrySize);
    uint32_t largest = 0;
    for (size_t at = kTocHeaderSize; at + kTocEntrySize <= end; at += kTocEntrySize) {
        largest = std::max(largest, Get(bytes, at + 192, 4));
        auto found = wanted.find(Get(bytes, at + 192, 4));
        if (found == wanted.end()) continue;
        std::string state(2, '\0');
        Put(state, 0, found->second ? 1 : 0, 2);
        if (!toc.Seek(at + 12) || !toc.Write(state)) {
            Forget();
            Error(kMsgCannotOpen, m_csSummary);
            return RRET_FAILURE;
        }
        // The copy in memory must follow the file: its last entry goes to Remember below, and a
        // stale read state there would make the next append reread everything.
        bytes.replace(at + 12, 2, state);
    }
    toc.Close();
    // The entries were all read: the next append need not read them.
    if (kTocHeaderSize + count * kTocEntrySize <= bytes.size())
        Remember(bytes.substr(0, kTocHeaderSize),
                 count ? bytes.substr(kTocHeaderSize + (count - 1) * kTocEntrySize, kTocEntrySize) : std::string(),
                 largest);
    else
        Forget();
    return RRET_SUCCESS;
}

}  // namespace eudora
