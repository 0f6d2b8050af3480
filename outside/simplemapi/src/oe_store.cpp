/*
 * Keeps the store's mails in two files under the store root: a text file with the complete mails
 * and a binary index with the read state and date of each. Both paths come from a registry value
 * looked up at every call; without it loading returns false, while saving reports success and
 * writes nothing, so the mails live in memory alone. The mails must be loaded before the index is
 * read, because the index only updates mails already in the list, matched by id. Dates are local
 * text in the mails and UTC in the index, so they are converted in both directions.
 */
#include "oe_store.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <fstream>
#include <iterator>

#include "plat/paths.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/time.h"

namespace simplemapi {
namespace {

constexpr size_t kHeader = 80;
constexpr size_t kRecord = 256;

// Reads a text value of the current user's registry. A missing key or value, another type and a
// text too long for the buffer all give an empty string, so callers have one case to test.
// REG_EXPAND_SZ comes back with its variables not yet replaced.
std::string ReadValue(const char* keyName, const char* valueName) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, keyName, 0, win::KEY_READ, &key) != 0) return "";
    char value[1024] = {};
    // Leaves the last zero of the buffer untouched, so the value is terminated even when it was
    // stored without a final zero.
    win::DWORD size = sizeof value - 1;
    win::DWORD type = 0;
    const win::LONG rc =
        win::RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<win::BYTE*>(value), &size);
    win::RegCloseKey(key);
    if (rc != 0 || (type != win::REG_SZ && type != win::REG_EXPAND_SZ)) return "";
    return value;
}

// Little-endian, built from the highest byte down. The caller must make sure that at + 4 lies
// within b.
uint32_t Get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// The counterpart of Get32: 256 is written as 00 01 00 00. It overwrites bytes in place, so b must
// already be long enough.
void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// UtcOf parses this same layout, so the two must change together. Seconds are dropped.
std::string DateText(const win::SYSTEMTIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u/%02u/%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return text;
}

// The local date text as a FILETIME in UTC; zero for no date.
win::FILETIME UtcOf(const std::string& text) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0;
    win::FILETIME local{}, utc{};
    // Fewer than five numbers, as in an empty text, means no date and returns the zero FILETIME.
    if (std::sscanf(text.c_str(), "%u/%u/%u %u:%u", &y, &mo, &d, &h, &mi) != 5) return utc;
    win::SYSTEMTIME st{};
    st.wYear = static_cast<win::WORD>(y);
    st.wMonth = static_cast<win::WORD>(mo);
    st.wDay = static_cast<win::WORD>(d);
    st.wHour = static_cast<win::WORD>(h);
    st.wMinute = static_cast<win::WORD>(mi);
    // A date that does not exist, such as month 13, fails the first conversion and leaves utc at
    // zero as well.
    if (win::SystemTimeToFileTime(&st, &local)) win::LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

std::string LocalTextOf(const win::FILETIME& utc) {
    win::FILETIME local{};
    win::SYSTEMTIME st{};
    if (!win::FileTimeToLocalFileTime(&utc, &local) || !win::FileTimeToSystemTime(&local, &st)) return "";
    return DateText(st);
}

}  // namespace

// The bytes depend on the given mails and the local time zone only. Bytes not set explicitly stay
// zero.
std::string IndexBytes(const std::vector<Mail>& mails) {
    std::string bytes(kHeader, '\0');
    bytes.replace(0, 4, "JMF\x09", 4);
    for (const Mail& m : mails) {
        std::string r(kRecord, '\0');
        Put32(r, 0, (m.flags & MAPI_UNREAD) ? 0x12 : 0x10);
        // An id must be decimal, as std::stoul throws on other text. Leading zeros vanish here:
        // "000012" is stored as 12.
        Put32(r, 8, static_cast<uint32_t>(std::stoul(m.id.empty() ? "0" : m.id)));
        // The record states its own length, by which ReadIndexInto steps to the next one.
        Put32(r, 16, kRecord);
        const win::FILETIME date = UtcOf(m.dateReceived);
        // Each date takes 8 bytes, low half first, so the second ends at 202 + 8 = 210; that is
        // the shortest record ReadIndexInto accepts.
        for (size_t at : {size_t{194}, size_t{202}}) {
            Put32(r, at, date.dwLowDateTime);
            Put32(r, at + 4, date.dwHighDateTime);
        }
        bytes += r;
    }
    return bytes;
}

namespace oe {

std::string IndexPath() {
    std::string root = ReadValue("Software\\Microsoft\\Outlook Express", "Store Root");
    if (root.empty()) return "";
    char expanded[1024] = {};
    const win::DWORD n = win::ExpandEnvironmentStrings(root.c_str(), expanded, sizeof expanded);
    // The returned length includes the final zero; one larger than the buffer means that the text
    // did not fit, and a cut path must not be used.
    if (n == 0 || n > sizeof expanded) return "";
    root = expanded;
    // A root may be stored with or without its last backslash: "C:\Mail\" and "C:\Mail" both lead
    // to "C:\Mail\Mail\Inbox.idx".
    if (!root.empty() && root.back() == '\\') root.pop_back();
    return root + "\\Mail\\Inbox.idx";
}

// Walks the records and updates the mails with the same id; records without such a mail are passed
// over, and mails without a record keep what they have.
void ReadIndexInto(std::vector<Mail>& mails) {
    const std::string path = IndexPath();
    if (path.empty()) return;
    std::ifstream in(plat::HostPath(path.c_str()), std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program reads what it can; a record that does not fit ends it.
    for (size_t at = kHeader; at + 210 <= b.size();) {
        const uint32_t length = Get32(b, at + 16);
        // A length below 210 would put the dates outside the record, and a length of 0 would keep
        // the loop in place for ever. Comparing with b.size() - at avoids a sum that could
        // overflow.
        if (length < 210 || length > b.size() - at) break;
        const std::string id = std::to_string(Get32(b, at + 8));
        for (Mail& m : mails) {
            if (m.id != id) continue;
            const uint8_t status = static_cast<uint8_t>(b[at]);
            // Changes the unread bit alone; a status other than 0x12 counts as read.
            m.flags = status == 0x12 ? (m.flags | MAPI_UNREAD) : (m.flags & ~MAPI_UNREAD);
            const win::FILETIME date{Get32(b, at + 194), Get32(b, at + 198)};
            // A zero date means that none was recorded, so the mail keeps the text it was saved
            // with.
            if (date.dwLowDateTime || date.dwHighDateTime) m.dateReceived = LocalTextOf(date);
        }
        at += length;
    }
}

bool WriteIndex(const std::vector<Mail>& mails) {
    const std::string path = IndexPath();
    if (path.empty()) return true;
    const std::string folder = path.substr(0, path.rfind('\\'));
    // Creates the "Mail" level only, so the root itself must exist. The result is not checked
    // because the folder is usually there already; if it is missing, opening the file below fails.
    win::CreateDirectory(folder.c_str(), nullptr);
    std::ofstream out(plat::HostPath(path.c_str()), std::ios::binary | std::ios::trunc);
    out << IndexBytes(mails);
    return static_cast<bool>(out);
}

namespace {

// Swaps the 4 characters of ".idx" for ".qsm", so both files sit side by side. It stays empty
// without a store root.
std::string MailsPath() {
    const std::string index = IndexPath();
    return index.empty() ? index : index.substr(0, index.size() - 4) + ".qsm";
}

// Texts may hold spaces and line breaks, which would split the words of a line, so they are
// written as hex: "Hi" becomes "=4869" and an empty text "=".
std::string HexOf(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "=";  // never an empty word
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool FromHex(const std::string& word, std::string& bytes) {
    // The "=" plus two digits per byte always makes an odd length, so an even one is damaged.
    if (word.empty() || word[0] != '=' || word.size() % 2 == 0) return false;
    bytes.clear();
    for (size_t i = 1; i < word.size(); i += 2) {
        // Accepts upper-case digits only, as HexOf writes them.
        auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
        const int hi = digit(word[i]), lo = digit(word[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

// One line per mail: id, flags, subject, body, date, the originator's class,
// name and address, the count of recipients and of attachments, then the
// recipients (class, name, address) and the attachments (name, content),
// texts in hex behind "=".
bool SaveMails(const std::vector<Mail>& mails, unsigned long nextId) {
    const std::string path = MailsPath();
    if (path.empty()) return true;
    std::ofstream out(plat::HostPath(path.c_str()), std::ios::binary | std::ios::trunc);
    out << "QSMAILS 1 " << nextId << "\n";
    for (const Mail& m : mails) {
        out << HexOf(m.id) << ' ' << m.flags << ' ' << HexOf(m.subject) << ' ' << HexOf(m.body) << ' '
            << HexOf(m.dateReceived) << ' ' << m.originator.recipClass << ' ' << HexOf(m.originator.name) << ' '
            << HexOf(m.originator.address) << ' ' << m.recipients.size() << ' ' << m.attachments.size();
        for (const Recipient& r : m.recipients)
            out << ' ' << r.recipClass << ' ' << HexOf(r.name) << ' ' << HexOf(r.address);
        for (const Attachment& a : m.attachments) out << ' ' << HexOf(a.fileName) << ' ' << HexOf(a.content);
        out << "\n";
    }
    // The flush pushes buffered bytes out first, so that a write error shows in the result.
    return static_cast<bool>(out.flush());
}

// All or nothing: the file is parsed into a local list, and the caller's mails and next id change
// only once every line has been accepted. A false therefore leaves the caller's data as it was.
bool LoadMails(std::vector<Mail>& mails, unsigned long& nextId) {
    const std::string path = MailsPath();
    if (path.empty()) return false;
    std::ifstream in(plat::HostPath(path.c_str()), std::ios::binary);
    std::string magic;
    int version = 0;
    unsigned long next = 0;
    if (!(in >> magic >> version >> next) || magic != "QSMAILS" || version != 1) return false;
    std::vector<Mail> loaded;
    std::set<std::string> ids;
    std::string word;
    auto text = [&](std::string& out) { return static_cast<bool>(in >> word) && FromHex(word, out); };
    while (in >> word) {
        Mail m;
        size_t recipients = 0, attachments = 0;
        // The fields must be read in the order SaveMails writes them. The limit of 10000 stops a
        // damaged count from making the resize calls below ask for huge amounts of memory.
        if (!FromHex(word, m.id) || !(in >> m.flags) || !text(m.subject) || !text(m.body) || !text(m.dateReceived) ||
            !(in >> m.originator.recipClass) || !text(m.originator.name) || !text(m.originator.address) ||
            !(in >> recipients >> attachments) || recipients > 10000 || attachments > 10000)
            return false;
        m.recipients.resize(recipients);
        for (Recipient& r : m.recipients)
            if (!(in >> r.recipClass) || !text(r.name) || !text(r.address)) return false;
        m.attachments.resize(attachments);
        for (Attachment& a : m.attachments)
            if (!text(a.fileName) || !text(a.content)) return false;
        // Ids are unique and below the next one: the walk must move on.
        char* end = nullptr;
        const unsigned long number = std::strtoul(m.id.c_str(), &end, 10);
        // *end is not zero when something follows the digits, as in "12x". An id at or above next
        // is refused since NewId could hand it out a second time.
        if (m.id.empty() || *end || number >= next || !ids.insert(m.id).second) return false;
        loaded.push_back(std::move(m));
    }
    mails = std::move(loaded);
    nextId = next;
    return true;
}

// Removes the two files and leaves the folder.
void RemoveStoreFiles() {
    const std::string index = IndexPath();
    if (index.empty()) return;
    win::DeleteFile(index.c_str());
    win::DeleteFile(MailsPath().c_str());
}

void ApplyProgramDefaults(Mail& mail) {
    win::SYSTEMTIME now{};
    win::GetLocalTime(&now);
    // Replaces all flags the client passed, not just the unread bit.
    mail.flags = MAPI_UNREAD;
    mail.dateReceived = DateText(now);
}

// Takes two steps: the first value names the default account, and that name is the subkey holding
// the address. It is empty when either is missing.
std::string AccountAddress() {
    const char* manager = "Software\\Microsoft\\Internet Account Manager";
    const std::string account = ReadValue(manager, "Default Mail Account");
    if (account.empty()) return "";
    return ReadValue((std::string(manager) + "\\Accounts\\" + account).c_str(), "SMTP Email Address");
}

}  // namespace oe
}  // namespace simplemapi
