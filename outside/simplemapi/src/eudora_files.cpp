/*
 * Turns Eudora's "In" mailbox into store mails, straight from the files and with no state kept
 * between calls. Reading starts at the summary, whose entries give the offset and length of a
 * mail's text in the mailbox file; that slice is then parsed into headers, body and the
 * attachments its lines name. Deleting rewrites the summary alone, and sending appends text to the
 * out mailbox, so "In.mbx" is not written here. Reading and deleting build the id from the same
 * bytes of an entry, which is how an id from one finds its mail in the other.
 */
#include "eudora_files.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat/paths.h"
#include "simplemapi.h"
#include "win/registry.h"

namespace simplemapi::eudora {
namespace {

// Entry i starts at kHeader + i * kEntry, so the third one (i = 2) is at 104 + 436 = 540.
constexpr size_t kHeader = 104;
constexpr size_t kEntry = 218;
// The opening quote is part of the label, so the path starts right behind it and runs to the next
// quote.
constexpr char kAttachmentLabel[] = "Attachment Converted: \"";
constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Eudora.exe";

// A file that is missing or cannot be opened gives an empty string, which callers see as too short
// or as empty content.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads a little-endian number of up to 4 bytes: 2C 01 gives 0x2C + 0x01 * 256 = 300. The cast to
// unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits. The caller
// must make sure that at + bytes lies within s.
uint32_t Number(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// "Mon, 14 Dec 2026 18:48:27 +0100" as "2026/12/14 18:48".
std::string ReceivedDate(const std::string& date) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int day = 0, year = 0, hour = 0, minute = 0;
    char month[4] = {};
    // The weekday is skipped and not counted, which leaves five conversions. Seconds and zone are
    // not read, so the time stays as the sender wrote it. A date without a weekday fails at the
    // comma and gives an empty text.
    if (std::sscanf(date.c_str(), "%*3s, %d %3s %d %d:%d", &day, month, &year, &hour, &minute) != 5) return "";
    int m = 0;
    while (m < 12 && std::strcmp(months[m], month) != 0) ++m;
    if (m == 12) return "";
    char out[32];
    std::snprintf(out, sizeof out, "%04d/%02d/%02d %02d:%02d", year, m + 1, day, hour, minute);
    return out;
}

// Parses one mail: a separator line, headers up to the first empty line, then the body. Header
// names must match exactly, including case and the space after the colon; other headers are
// ignored.
Mail MailOfText(const std::string& text) {
    Mail mail;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // A last line without a line end has end == text.size(), and end + 2 would then make the
        // substr for the body throw; the limit keeps at within the text.
        at = std::min(end + 2, text.size());
        // at is already past the empty line here, so the body starts exactly there.
        if (line.empty()) break;
        if (first) {
            first = false;
            continue;  // the separator line
        }
        std::string v;
        // On a match it leaves the rest of the line in v, which the chain below uses. Just one
        // name can match a line, so the order of the tests does not matter.
        auto value = [&](const char* name) {
            const size_t n = std::strlen(name);
            if (line.compare(0, n, name) != 0) return false;
            v = line.substr(n);
            return true;
        };
        // The whole header value serves as both name and address; a line listing several people
        // stays one recipient.
        if (value("To: ")) mail.recipients.push_back({1, v, v});
        else if (value("Cc: ")) mail.recipients.push_back({2, v, v});
        else if (value("Bcc: ")) mail.recipients.push_back({3, v, v});
        else if (value("Subject: ")) mail.subject = v;
        else if (value("Date: ")) mail.dateReceived = ReceivedDate(v);
        else if (value("From: ")) {
            // "Ann <ann>" keeps the full text as the name and gives "ann" as the address: open is
            // 4, close is 8, so 3 characters from position 5. Without "<" the address is the whole
            // value, and without a closing ">" it is everything behind "<".
            const size_t open = v.find('<');
            const size_t close = v.find('>', open == std::string::npos ? 0 : open);
            mail.originator = {0, v,
                               open == std::string::npos ? v : v.substr(open + 1, close == std::string::npos
                                                                                        ? std::string::npos
                                                                                        : close - open - 1)};
        }
    }
    // Eudora hands bodies out with bare LF, without the mail's last line end.
    std::string body = text.substr(at);
    if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) body.resize(body.size() - 2);
    // Drops a CR only in front of an LF: "a\r\nb" becomes "a\nb", while a lone CR stays.
    for (size_t i = 0; i < body.size(); ++i)
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        else mail.body += body[i];
    // The attachment lines stay in the body; they are only read here. A path without its closing
    // quote ends the search.
    for (size_t p = mail.body.find(kAttachmentLabel); p != std::string::npos;
         p = mail.body.find(kAttachmentLabel, p + 1)) {
        const size_t start = p + std::strlen(kAttachmentLabel);
        const size_t close = mail.body.find('"', start);
        if (close == std::string::npos) break;
        Attachment a;
        const std::string path = mail.body.substr(start, close - start);
        // Both kinds of slash count, so "C:\Att\a.txt" gives "a.txt"; a path without one is the
        // name itself.
        a.fileName = path.substr(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1);
        // An attachment whose file is gone is still listed, with empty content.
        a.content = Slurp(plat::HostPath(path));
        mail.attachments.push_back(std::move(a));
    }
    return mail;
}

// Asks the loader which file holds this very function, which gives the library's own path and not
// that of the program that loaded it.
std::string LibraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname) return ".";
    return std::filesystem::path(info.dli_fname).parent_path().string();
}

}  // namespace

std::string MailFolder() {
    win::HKEY key = nullptr;
    std::string folder;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kAppPathsKey, 0, win::KEY_READ, &key) == 0) {
        char text[win::MAX_PATH] = {};
        // One byte less than the buffer is offered, so the text stays zero-terminated even when
        // the stored value has no final zero.
        win::DWORD size = sizeof text - 1, type = 0;
        if (win::RegQueryValueEx(key, "path", nullptr, &type, reinterpret_cast<win::BYTE*>(text), &size) == 0 &&
            type == win::REG_SZ)
            folder = plat::HostPath(text);
        win::RegCloseKey(key);
    }
    return folder.empty() ? LibraryFolder() : folder;
}

std::vector<Mail> ReadMailbox(const std::string& folder) {
    std::vector<Mail> mails;
    const std::string toc = Slurp(folder + "/In.toc");
    const std::string mbx = Slurp(folder + "/In.mbx");
    // Besides rejecting a missing summary, this makes sure that the count at bytes 102 and 103 can
    // be read.
    if (toc.size() < kHeader) return mails;
    const uint32_t count = Number(toc, 102, 2);
    // The count is not enough by itself: the loop also stops at the first entry that does not fit
    // the file, so a truncated summary gives the mails it still holds.
    for (uint32_t i = 0; i < count && kHeader + (i + 1) * kEntry <= toc.size(); ++i) {
        const size_t at = kHeader + i * kEntry;
        const uint32_t offset = Number(toc, at, 4), length = Number(toc, at + 4, 4);
        // The sum is taken in 64 bits, as in 32 bits an offset of 0xFFFFFFFF plus a length of 2
        // would wrap to 1 and pass.
        if (static_cast<uint64_t>(offset) + length > mbx.size()) continue;
        Mail mail = MailOfText(mbx.substr(offset, length));
        char id[16];
        // DeleteMail must format the id in just this way, eight upper-case hex digits, because it
        // compares the texts.
        std::snprintf(id, sizeof id, "0x%08X", Number(toc, at + 192, 4));
        mail.id = id;
        // State 1 counts as read and every other value as unread.
        mail.flags = Number(toc, at + 12, 2) == 1 ? 0 : MAPI_UNREAD;
        mails.push_back(std::move(mail));
    }
    return mails;
}

// Cuts the entry out and lowers the count. The mail's text stays in "In.mbx", so the offsets in
// the remaining entries still hold.
bool DeleteMail(const std::string& folder, const std::string& id) {
    std::string toc = Slurp(folder + "/In.toc");
    if (toc.size() < kHeader) return false;
    const uint32_t count = Number(toc, 102, 2);
    for (uint32_t i = 0; i < count && kHeader + (i + 1) * kEntry <= toc.size(); ++i) {
        const size_t at = kHeader + i * kEntry;
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", Number(toc, at + 192, 4));
        if (id != text) continue;
        toc.erase(at, kEntry);
        // The new count goes back low byte first: 300 becomes 299, or 0x012B, stored as 2B 01. It
        // cannot drop below zero, as the loop body runs only with a count of at least 1.
        toc[102] = static_cast<char>((count - 1) & 0xFF);
        toc[103] = static_cast<char>((count - 1) >> 8);
        std::ofstream(folder + "/In.toc", std::ios::binary | std::ios::trunc) << toc;
        return true;
    }
    return false;
}

bool AppendSent(const std::string& folder, const Mail& mail) {
    std::ofstream out(folder + "/Out.mbx", std::ios::binary | std::ios::app);
    out << "From ???@??? \r\n";
    const char* labels[] = {"", "To: ", "Cc: ", "Bcc: "};
    // The mask keeps the index within the four labels whatever class a client passed; class 0
    // writes the address with no label.
    for (const Recipient& r : mail.recipients) out << labels[r.recipClass & 3] << r.address << "\r\n";
    out << "From: " << mail.originator.address << "\r\nSubject: " << mail.subject << "\r\n\r\n"
        << mail.body << "\r\n";
    return static_cast<bool>(out);
}

}  // namespace simplemapi::eudora
