/*
 * Loads a nickname file into entries, lets callers find, step through, edit, add and remove them,
 * and writes the file back with untouched lines unchanged. LoadRecords fills m_segments in file
 * order and m_entries in nickname order, both pointing to entries that m_owned keeps alive.
 * Navigation sets the current entry, SetField changes it directly, and CommitRecord checks its
 * nickname and files it under its key. Removal only marks an entry as no longer live. Nothing
 * reaches the disk until SaveRecords, which needs an earlier successful Open for its path.
 */
#include "nickfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mailclient/transutil.h"
#include "qsutil/attachment.h"
#include "win/filehandles.h"
#include "win/files.h"
#include "win/handle.h"

namespace {

// The C library's strtok over a line: leading delimiters are skipped, a
// token ends at the next delimiter, which is consumed.
class Tokenizer {
public:
    // Keeps a reference and not a copy, so the string must outlive the tokenizer; a temporary must
    // not be passed.
    explicit Tokenizer(const std::string& text) : m_text(text) {}
    // The delimiters may change from call to call. For alias "Bob S" a@b the set of blank and
    // quote yields alias, then the quote alone yields Bob S, and Rest returns what follows the
    // closing quote.
    bool Next(const char* delimiters, std::string& token) {
        size_t start = m_text.find_first_not_of(delimiters, m_pos);
        if (start == std::string::npos) {
            m_pos = m_text.size();
            return false;
        }
        size_t end = m_text.find_first_of(delimiters, start);
        if (end == std::string::npos) end = m_text.size();
        token = m_text.substr(start, end - start);
        // Limited to the text size because Rest passes the position to substr, which throws for a
        // start beyond the end.
        m_pos = std::min(end + 1, m_text.size());
        return true;
    }
    std::string Rest() const { return m_text.substr(m_pos); }

private:
    const std::string& m_text;
    size_t m_pos = 0;
};

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    // Position 6 is right behind a five-letter keyword and its blank, as in "alias ". A quote
    // there makes the nickname run to the next quote, so it may contain blanks.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// These are the lead-byte ranges of Shift-JIS.
bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The first `count` characters, a double-byte character counting once.
std::string FirstChars(const std::string& s, int count) {
    // Counts characters but cuts by bytes, so a double-byte character is never split. A lead byte
    // with nothing behind it counts as one single character.
    size_t i = 0;
    for (int n = 0; n < count && i < s.size(); ++n)
        i += (IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
    return s.substr(0, i);
}

// A blank is what ends an unquoted nickname for LoadRecords, so only nicknames with one need the
// quotes.
std::string Quoted(const std::string& nickname) {
    return nickname.find(' ') == std::string::npos ? nickname : "\"" + nickname + "\"";
}

}  // namespace

// m_pos starts at the end of the empty map, since IsEnd and MoveNext compare it with that end and
// an iterator of no map must not be compared.
CEudoraAB::CEudoraAB(CMailTransUtil* util) : m_pUtil(util) { m_pos = m_entries.end(); }

CEudoraAB::~CEudoraAB() = default;

void CEudoraAB::Error(unsigned id, const char* argument) {
    if (m_pUtil) m_pUtil->AddError(id, argument);
}

RRETURNCODE CEudoraAB::Open(const char* path) {
    if (!path) return RRET_FAILURE;
    // Opening the same path again does not read the file again, so changes not yet saved stay in
    // memory.
    if (!m_csPath.IsEmpty() && m_csPath == path) return RRET_SUCCESS;
    // Binary mode keeps the CR characters, which LoadRecords needs in order to give each line back
    // the line end it had.
    FILE* file = win::OpenCrtFile(path, "rb");
    if (!file) {
        mailclient::Trace(1, "Eudora File [%s] Could not opend in CREudora4::OpenEudoraFile\n", path);
        return RRET_FAILURE;
    }
    std::string bytes;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        mailclient::Trace(1, "Error While Reading Records in CEudoraAB::GetRecord\n");
        Error(kMsgReadFailed, path);
        return RRET_FAILURE;
    }
    // This is an upper bound: "a\nb\n" counts as 3 although it loads as 2 lines. Read errors and
    // too many lines return before LoadRecords, so the records and path loaded earlier survive
    // them.
    const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    if (lines > kMaxLines) {
        mailclient::Trace(1, "Eudora File [%s] has %d lines; refused\n", path, static_cast<int>(lines));
        Error(kMsgTooManyLines, path);
        return RRET_FAILURE;
    }
    RRETURNCODE rc = LoadRecords(bytes);
    if (rc == RRET_SUCCESS) m_csPath = path;
    return rc;
}

// m_pos and m_pCur would point into freed memory once the containers are emptied, so they are
// reset together with them.
void CEudoraAB::ClearRecords() {
    m_entries.clear();
    m_segments.clear();
    m_owned.clear();
    m_pos = m_entries.end();
    m_pCur = nullptr;
    m_csCurrent.Empty();
}

RRETURNCODE CEudoraAB::LoadRecords(const std::string& bytes) {
    ClearRecords();
    std::vector<Line> lines;
    for (size_t at = 0; at < bytes.size();) {
        size_t lf = bytes.find('\n', at);
        Line line;
        if (lf == std::string::npos) {
            line.text = bytes.substr(at);
            at = bytes.size();
        } else {
            line.text = bytes.substr(at, lf - at);
            line.eol = "\n";
            at = lf + 1;
        }
        // A CR is moved into the line end only when an LF followed it. A last line without LF
        // keeps its CR as text and has an empty line end, so it can be written back as it was.
        if (!line.eol.empty() && !line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.eol = "\r\n";
        }
        lines.push_back(std::move(line));
        if (lines.size() > kMaxLines) return RRET_FAILURE;
    }

    // Lines that form no entry are gathered in segments without one. Neighbouring lines share a
    // segment, which keeps their place between the entries.
    auto keep = [this](const Line& line) {
        if (m_segments.empty() || m_segments.back().entry) m_segments.push_back({});
        m_segments.back().lines.push_back(line);
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        // Everything from a CR on is past the line's end for the reader.
        const std::string text = lines[i].text.substr(0, lines[i].text.find('\r'));
        Tokenizer tokens(text);
        std::string keyword, nickname;
        const bool quoted = text.size() > 6 && text[6] == '"';
        // The keyword itself is not compared with "alias": any line with a keyword and a nickname
        // becomes an entry. Lines with less, and those whose nickname starts with "group" in any
        // case, go through unchanged.
        if (!tokens.Next(" \"", keyword) || !tokens.Next(quoted ? "\"" : " ", nickname) ||
            StartsWithNoCase(nickname, "group")) {
            keep(lines[i]);
            continue;
        }
        auto entry = std::make_unique<Entry>();
        // nickname can be changed by SetField, while key stays the name under which the map holds
        // the entry until CommitRecord brings the two together.
        entry->nickname = entry->key = nickname;
        entry->inFile = true;
        entry->raw.push_back(lines[i]);
        std::string piece;
        const std::string rest = tokens.Rest();
        // Pieces between commas are trimmed and empty ones dropped: " a@x, ,b@y" gives two
        // addresses. The "<=" lets an empty rest pass once without adding anything, and comma + 1
        // then ends the loop.
        for (size_t start = 0; start <= rest.size();) {
            size_t comma = rest.find(',', start);
            if (comma == std::string::npos) comma = rest.size();
            piece = Trim(rest.substr(start, comma - start));
            if (!piece.empty()) entry->emails.push_back(piece);
            start = comma + 1;
        }
        // A note belongs to the entry directly before it; the nickname in it is not checked for
        // that. Its line is consumed here, so the outer loop does not see it as an entry of its
        // own.
        if (i + 1 < lines.size() && StartsWith(lines[i + 1].text, "note")) {
            ++i;
            entry->raw.push_back(lines[i]);
            const std::string note = lines[i].text;
            Tokenizer noteTokens(note);
            std::string word, first, token;
            std::vector<std::string> following;
            noteTokens.Next(" \"", word);
            const bool hasFirst = noteTokens.Next("<>\r\n", first);
            while (noteTokens.Next("<>\r\n", token)) following.push_back(token);
            // Without tags the note is what follows the nickname. In "note Bob likes tea" the 3
            // letters and a blank are skipped; a quoted nickname takes two more characters for its
            // quotes, hence + 1 and + 3.
            if (hasFirst && following.empty()) {
                const std::string& nick = entry->nickname;
                if (StartsWith(first, nick.c_str()))
                    entry->note = first.size() > nick.size() + 1 ? first.substr(nick.size() + 1) : "";
                else if (first.size() > 1 && first.compare(1, nick.size(), nick) == 0)
                    entry->note = first.size() > nick.size() + 3 ? first.substr(nick.size() + 3) : "";
            }
            // The brackets split the line into pieces: <fax:12><name:Bob Smith>hello gives fax
            // "12", name "Bob Smith" and note "hello". A tag with nothing behind it leaves its
            // field empty or as an earlier piece set it, and of several untagged pieces the last
            // one stays.
            for (const std::string& t : following) {
                struct Tag {
                    const char* prefix;
                    std::string Entry::*field;
                } tags[] = {{"name:", &Entry::name},
                            {"address:", &Entry::address},
                            {"phone:", &Entry::phone},
                            {"fax:", &Entry::fax}};
                bool tagged = false;
                for (const Tag& tag : tags) {
                    if (!StartsWith(t, tag.prefix)) continue;
                    tagged = true;
                    if (t.size() > std::strlen(tag.prefix)) (*entry).*tag.field = t.substr(std::strlen(tag.prefix));
                    break;
                }
                if (!tagged) entry->note = t;
            }
        }
        // The first entry of a nickname wins the place in the map. The new Entry object is
        // discarded at the end of this pass, and only its lines live on.
        if (m_entries.count(entry->key)) {
            // A second entry of a nickname: kept as it stands.
            for (const Line& line : entry->raw) keep(line);
            continue;
        }
        entry->live = true;
        // The raw pointer has to be taken before the move below. Moving the unique_ptr does not
        // move the Entry, so the pointers in the map and the segment stay valid.
        m_entries[entry->key] = entry.get();
        m_segments.push_back({entry.get(), {}});
        m_owned.push_back(std::move(entry));
    }
    m_pos = m_entries.end();
    return RRET_SUCCESS;
}

void CEudoraAB::AppendEntryLines(const Entry& e, std::vector<Line>& out) {
    // An entry nobody changed is written from its own lines, so odd spacing or line ends in the
    // file are not altered by saving another entry.
    if (!e.dirty && !e.raw.empty()) {
        out.insert(out.end(), e.raw.begin(), e.raw.end());
        return;
    }
    // Uses key and not nickname, so an edit that was never committed does not change the name in
    // the file.
    std::string alias = "alias " + Quoted(e.key) + " ";
    for (size_t i = 0; i < e.emails.size(); ++i) alias += (i ? "," : "") + e.emails[i];
    out.push_back({alias, "\r\n", true});
    // An entry with only addresses gets no note line. Serialize recognises such an entry by its
    // single line.
    if (e.fax.empty() && e.address.empty() && e.phone.empty() && e.name.empty() && e.note.empty()) return;
    std::string note = "note " + Quoted(e.key) + " ";
    if (!e.fax.empty()) note += "<fax:" + e.fax + ">";
    if (!e.address.empty()) note += "<address:" + e.address + ">";
    if (!e.phone.empty()) note += "<phone:" + e.phone + ">";
    if (!e.name.empty()) note += "<name:" + e.name + ">";
    // The free text goes last and without a tag, because LoadRecords takes an untagged piece after
    // the brackets as the note. Without any tags it follows the nickname and is found by skipping
    // that.
    note += e.note;
    out.push_back({note, "\r\n", true});
}

std::string CEudoraAB::Serialize() const {
    // Entries not in the file yet, in nickname order, go before the first
    // entry of the file that sorts after them.
    std::vector<const Entry*> fresh;
    // The map is sorted by nickname, so fresh comes out sorted as well and one index is enough to
    // merge it into the file order.
    for (const auto& [key, entry] : m_entries)
        if (!entry->inFile) fresh.push_back(entry);
    size_t next = 0;
    std::vector<Line> lines;
    // The reader takes a "note" line as the note of the entry before it when
    // that entry has none: a line that started an entry of its own in the
    // file gets an empty line in front when it would come to stand there.
    bool openAlias = false;
    auto append = [&](const std::vector<Line>& more, bool aliasOnly) {
        if (more.empty()) return;
        if (openAlias && StartsWith(more.front().text, "note")) lines.push_back({"", "\r\n", true});
        lines.insert(lines.end(), more.begin(), more.end());
        openAlias = aliasOnly;
    };
    auto appendEntry = [&](const Entry& entry) {
        std::vector<Line> entryLines;
        AppendEntryLines(entry, entryLines);
        append(entryLines, entryLines.size() == 1);
    };
    // With Ann and Zoe in the file, a new Bob is written just before Zoe, and a new name after Zoe
    // goes to the end. The comparison is by bytes, so capitals sort before small letters. Entries
    // from the file keep their place even when renamed.
    for (const Segment& segment : m_segments) {
        if (!segment.entry) {
            append(segment.lines, false);
            continue;
        }
        // Removed entries are left out here, and the lines around them stay.
        if (!segment.entry->live) continue;
        while (next < fresh.size() && fresh[next]->key < segment.entry->key) appendEntry(*fresh[next++]);
        appendEntry(*segment.entry);
    }
    while (next < fresh.size()) appendEntry(*fresh[next++]);

    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        out += lines[i].text;
        // A written line ends the file without a line end; the file's own
        // last line keeps what it had.
        if (i + 1 < lines.size())
            out += lines[i].eol.empty() ? "\r\n" : lines[i].eol;
        else if (!lines[i].generated)
            out += lines[i].eol;
    }
    return out;
}

// Writes a second file beside the first and then replaces it, so a failed write leaves the old
// nickname file in place. The entries are not altered by saving, so a second save without edits
// writes the same bytes.
RRETURNCODE CEudoraAB::SaveRecords() {
    const std::string bytes = Serialize();
    const CString temp = m_csPath + ".new";
    win::HANDLE file = win::CreateFile(temp, win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0, nullptr);
    bool ok = file != win::INVALID_HANDLE_VALUE;
    if (ok) {
        win::DWORD written = 0;
        ok = win::WriteFile(file, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr) != 0;
        win::CloseHandle(file);
        ok = ok && win::MoveFileEx(temp, m_csPath, win::MOVEFILE_REPLACE_EXISTING);
    }
    if (!ok) {
        win::DeleteFile(temp);
        mailclient::Trace(1, "Eudora File [%s] Could not opend in CREudora4::OpenEudoraFile\n", m_csPath.GetString());
        Error(kMsgCannotOpen, m_csPath);
        return RRET_FAILURE;
    }
    // Eudora builds its table of contents of the file again.
    char drive[win::_MAX_DRIVE], dir[win::_MAX_DIR], name[win::_MAX_FNAME];
    char toc[win::_MAX_PATH];
    win::_splitpath(m_csPath, drive, dir, name, nullptr);
    win::_makepath(toc, drive, dir, name, "TOC");
    // Done only after the new file is in place. If the deletion fails, the save still counts as
    // successful.
    if (win::GetFileAttributes(toc) != win::INVALID_FILE_ATTRIBUTES) win::DeleteFile(toc);
    return RRET_SUCCESS;
}

// Moves the map position, the current entry and its name together. Code that sets just one of them
// has to keep in mind that the others stay.
void CEudoraAB::Select(std::map<std::string, Entry*>::iterator at) {
    m_pos = at;
    m_pCur = at == m_entries.end() ? nullptr : at->second;
    m_csCurrent = m_pCur ? m_pCur->key.c_str() : "";
}

// A miss clears the name and puts the position at the end, but m_pCur keeps its old value.
// RemoveRecord therefore tests the name as well.
RRETURNCODE CEudoraAB::FindRecord(const char* nickname) {
    m_csCurrent.Empty();
    auto found = nickname ? m_entries.find(nickname) : m_entries.end();
    if (found == m_entries.end()) {
        m_pos = m_entries.end();
        return RRET_NOTHING_DONE;
    }
    Select(found);
    return RRET_SUCCESS;
}

RRETURNCODE CEudoraAB::RemoveRecord(const char* nickname) {
    // A null nickname means the current entry. A name that does not exist is a failure, while
    // having nothing selected counts as success.
    if (nickname && FindRecord(nickname) != RRET_SUCCESS) return RRET_FAILURE;
    if (!m_pCur || m_csCurrent.IsEmpty()) return RRET_SUCCESS;
    // A new entry that was not committed has an empty key and is not in the map, so removing it
    // changes nothing.
    auto at = m_entries.find(m_pCur->key);
    if (at == m_entries.end()) return RRET_SUCCESS;
    // The segment still points to the entry, so the object stays in m_owned and is only marked;
    // Serialize then skips it.
    at->second->live = false;
    m_pos = m_entries.erase(at);
    m_pCur = nullptr;
    m_csCurrent.Empty();
    return RRET_SUCCESS;
}

RRETURNCODE CEudoraAB::MoveFirst() {
    if (m_entries.empty()) {
        m_pos = m_entries.end();
        return RRET_END_OF_RECORDS;
    }
    Select(m_entries.begin());
    return RRET_SUCCESS;
}

RRETURNCODE CEudoraAB::MoveNext() {
    if (m_pos == m_entries.end()) return RRET_END_OF_RECORDS;
    auto next = std::next(m_pos);
    // At the last record the position moves to the end and IsEnd becomes 1, while the fields of
    // that last record stay readable through m_pCur.
    if (next == m_entries.end()) {
        m_pos = next;
        return RRET_END_OF_RECORDS;
    }
    Select(next);
    return RRET_SUCCESS;
}

int CEudoraAB::IsEnd() const { return m_pos == m_entries.end() ? 1 : 0; }

// The numbers are the same as in SetField. With no current entry, an unknown number or no address,
// the caller's text stays as it was. Number 6 gives the first address only.
RRETURNCODE CEudoraAB::GetField(int number, CString& text) const {
    if (!m_pCur) return RRET_SUCCESS;
    switch (number) {
    case 1: text = m_pCur->nickname.c_str(); break;
    case 2: text = m_pCur->name.c_str(); break;
    case 3: text = m_pCur->address.c_str(); break;
    case 4: text = m_pCur->phone.c_str(); break;
    case 5: text = m_pCur->fax.c_str(); break;
    case 6:
        if (!m_pCur->emails.empty()) text = m_pCur->emails.front().c_str();
        break;
    case 7: text = m_pCur->note.c_str(); break;
    default: break;
    }
    return RRET_SUCCESS;
}

// Returns false for a null or empty value and leaves out untouched; the callers use that to tell
// "no value" from a text.
bool CEudoraAB::ConvertFieldText(const char* value, bool firstLine, std::string& out) {
    if (!value || !*value) return false;
    std::string text = value;
    if (firstLine) {
        size_t cut = text.find('\n');
        if (cut == std::string::npos) cut = text.find('\r');
        // The break character itself is kept, so it is converted below as well: "Ann\r\nBob" is
        // cut to "Ann\r\n" and comes out as "Ann" and one \x03.
        if (cut != std::string::npos) text.resize(cut + 1);
    }
    out.clear();
    // A break inside a value would end the line in the file, and a bracket would read as a tag, so
    // both are replaced. Two break characters in a row, such as CR LF, give one \x03.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += '\x03';
            if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
        } else if (c == '<' || c == '>') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return true;
}

// Writes straight into the current entry, without a copy to go back to. An empty value clears the
// nickname, so that CommitRecord derives one, and blanks the first address; the other fields keep
// what they had.
RRETURNCODE CEudoraAB::SetField(const char* number, const char* value) {
    if (!m_pCur || !number) return RRET_SUCCESS;
    std::string text;
    switch (std::atoi(number)) {
    case 1:
        if (ConvertFieldText(value, true, text)) {
            // A double quote would end the quoted nickname early.
            std::replace(text.begin(), text.end(), '"', '\'');
            m_pCur->nickname = FirstChars(text, kNicknameChars);
        } else {
            m_pCur->nickname.clear();
        }
        break;
    case 2:
        if (ConvertFieldText(value, true, text)) m_pCur->name = text;
        break;
    case 3:
        if (ConvertFieldText(value, false, text)) m_pCur->address = text;
        break;
    case 4:
        if (ConvertFieldText(value, true, text)) m_pCur->phone = text;
        break;
    case 5:
        if (ConvertFieldText(value, true, text)) m_pCur->fax = text;
        break;
    case 6:
        // The result is not tested because text simply stays empty for an empty value. Only the
        // first address is replaced, and any further ones are kept.
        ConvertFieldText(value, true, text);
        if (!m_pCur->emails.empty())
            m_pCur->emails.front() = text;
        else if (!text.empty())
            m_pCur->emails.push_back(text);
        break;
    case 7:
        if (ConvertFieldText(value, false, text)) m_pCur->note = text;
        break;
    default: return RRET_SUCCESS;
    }
    m_pCur->dirty = true;
    return RRET_SUCCESS;
}

// The entry is owned from now on but is in neither the map nor a segment, so without CommitRecord
// it is not found and not written.
RRETURNCODE CEudoraAB::NewRecord() {
    m_owned.push_back(std::make_unique<Entry>());
    m_pCur = m_owned.back().get();
    m_pCur->dirty = true;
    m_nMode = 1;
    return RRET_SUCCESS;
}

RRETURNCODE CEudoraAB::EditRecord() {
    m_nMode = 0;
    return RRET_SUCCESS;
}

RRETURNCODE CEudoraAB::CommitRecord() {
    if (!m_pCur) return RRET_FAILURE;
    Entry& e = *m_pCur;
    if (e.nickname.empty()) {
        std::string name = e.name;
        // Without a nickname the name supplies one. "Smith, Ann" becomes "Smith  Ann", with a
        // second blank where the comma was.
        std::replace(name.begin(), name.end(), ',', ' ');
        std::replace(name.begin(), name.end(), '"', '\'');
        e.nickname = FirstChars(Trim(name), kNicknameChars);
    }
    if (e.nickname.empty()) {
        Error(kMsgNoName, "");
        return RRET_FAILURE;
    }
    // What is written must read back as the same nickname: no quote, no
    // tag bracket, no zero byte, and no "group" at the start (the reader
    // passes such lines over).
    for (char& c : e.nickname) {
        if (c == '"') c = '\'';
        if (c == '<' || c == '>' || c == '\0') c = ' ';
    }
    // "Groupies" becomes "_Groupies"; the test ignores case just as the reader does.
    if (StartsWithNoCase(e.nickname, "group")) e.nickname.insert(0, "_");
    const bool isNew = m_nMode == 1 || !e.live;
    // A nickname that another entry holds gets the first free number; the
    // other entry is never replaced, and this one is never dropped.
    auto taken = [&](const std::string& nick) {
        auto at = m_entries.find(nick);
        return at != m_entries.end() && at->second != &e;
    };
    // If "Ann" is held by another entry, "Ann1" is tried, then "Ann2", up to 998. An entry does
    // not count as taking its own name, so committing it unchanged adds no number.
    if (taken(e.nickname)) {
        std::string numbered;
        int n = 1;
        for (; n <= 998; ++n) {
            numbered = e.nickname + std::to_string(n);
            if (!taken(numbered)) break;
        }
        if (n > 998) {
            Error(kMsgNicknamesTaken, e.nickname.c_str());
            // An existing entry gets its filed name back, so that nickname and key agree again
            // after the failure.
            if (!isNew) e.nickname = e.key;
            return RRET_FAILURE;
        }
        e.nickname = numbered;
    }
    // The old key has to go first, or a renamed entry would be in the map twice and be met twice
    // when stepping through.
    if (!isNew && e.key != e.nickname) m_entries.erase(e.key);
    e.key = e.nickname;
    e.live = true;
    e.dirty = true;
    Select(m_entries.insert_or_assign(e.key, &e).first);
    return RRET_SUCCESS;
}

// Condenses the fields into a checksum text, so a change can be noticed by comparing stamps. An
// entry with nothing in it leaves the caller's stamp as it was.
RRETURNCODE CEudoraAB::GetModifiedInfo(CString& stamp) const {
    if (!m_pCur) return RRET_SUCCESS;
    const Entry& e = *m_pCur;
    bool anyEmail = false;
    for (const std::string& address : e.emails) anyEmail = anyEmail || !address.empty();
    if (e.name.empty() && e.address.empty() && e.phone.empty() && e.fax.empty() && e.note.empty() &&
        e.nickname.empty() && !anyEmail)
        return RRET_SUCCESS;
    std::string text = e.name + e.address + e.phone + e.fax + e.note;
    // The nickname enters only by the low byte of its length, not by its letters.
    text += static_cast<char>(static_cast<unsigned char>(e.nickname.size()));
    for (const std::string& address : e.emails) text += address;
    win::UINT sum = 0;
    ComputeCheckSum(reinterpret_cast<win::BYTE*>(text.data()), static_cast<int>(text.size()), sum, 1);
    // Printed as a signed number, so a sum above 0x7FFFFFFF appears with a minus sign. Stored
    // stamps are compared with this form, so the format has to stay.
    stamp.Format("%d", static_cast<int>(sum));
    return RRET_SUCCESS;
}
