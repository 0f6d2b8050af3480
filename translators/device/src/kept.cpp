// The PC's own values a write left off the device (vtrans/kept.h): the
// notes of one database and their file. Invariant: the file's lines, read
// in order, give the notes as they were before a change or as they are
// after it (a change is one line added; the file written anew is written
// beside and copied over whole).
#include "vtrans/kept.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qsutil/settings.h"
#include "win/files.h"

#include "trace.h"

namespace {

constexpr char kHeader[] = "VTRANS KEPT 2";
constexpr char kNotesHeader[] = "VTRANS KEPT 1";   // notes alone
constexpr char kFolder[] = "VTRANS";
// Lines longer than this are no note; a file of more lines than this is
// read no further.
constexpr size_t kLineMax = 256;
constexpr size_t kLinesMax = 400000;
// Lines of changes a file may hold beyond twice its notes before it is
// written anew.
constexpr size_t kLinesSpare = 64;

bool AllOf(const std::string& text, size_t most, int (*accepts)(int)) {
    if (text.size() > most) return false;
    for (char c : text)
        if (!accepts(static_cast<unsigned char>(c))) return false;
    return true;
}
int IsDigit(int c) { return std::isdigit(c); }
int IsTagCharacter(int c) { return std::isalnum(c) || c == '_'; }

bool IsId(const std::string& id) { return !id.empty() && AllOf(id, 10, IsDigit); }
bool IsTag(const std::string& tag) { return !tag.empty() && AllOf(tag, 31, IsTagCharacter); }

std::string NoteLine(const std::string& id, const std::string& tag, const CVKeptValues::Note& note) {
    char value[32];
    std::snprintf(value, sizeof value, "%.17g", note.value);
    return id + "\t" + tag + "\t" + note.written + "\t" + std::to_string(static_cast<int>(note.type)) + "\t" + value;
}

// One line of the file: a note (5 parts), the going of a record's note of
// a field (2) or of all its notes (1, tag empty); false for a line of
// another form.
bool ParseLine(const std::string& line, std::string& id, std::string& tag, CVKeptValues::Note& note, size_t& parts) {
    std::vector<std::string> part;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        part.push_back(line.substr(from, tab - from));
    part.push_back(line.substr(from));
    parts = part.size();
    id = part[0];
    tag = parts > 1 ? part[1] : std::string();
    if (!IsId(id) || (parts > 1 && !IsTag(tag))) return false;
    if (parts == 1 || parts == 2) return true;
    if (parts != 5) return false;
    note.written = part[2];
    if (!AllOf(note.written, 14, IsDigit)) return false;
    char* end = nullptr;
    const long type = std::strtol(part[3].c_str(), &end, 10);
    if (part[3].empty() || *end ||
        (type != RFT_BOOL && type != RFT_DATE && type != RFT_TIME && type != RFT_DATETIME))
        return false;
    note.type = static_cast<RFIELDTYPE>(type);
    note.value = std::strtod(part[4].c_str(), &end);
    return !part[4].empty() && !*end && std::isfinite(note.value);
}

}  // namespace

std::string CVKeptValues::FileOf(win::DWORD linkDbId) {
    CString data;
    if (GetDataPath(data) != RRET_SUCCESS || data.IsEmpty()) return {};
    std::string folder = data.GetString();
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    folder += kFolder;
    char name[32];
    std::snprintf(name, sizeof name, "\\KEPT%02X.TXT", static_cast<unsigned>(linkDbId & 0xFF));
    return folder + name;
}

void CVKeptValues::Unload() {
    if (!m_path.empty()) m_bLoaded = false;
}

void CVKeptValues::Load(win::DWORD linkDbId) {
    m_notes.clear();
    m_nNotes = 0;
    m_bLoaded = true;
    m_bOnDisk = false;
    m_nLines = 0;
    m_path = FileOf(linkDbId);
    if (m_path.empty()) return;
    FILE* f = win::OpenCrtFile(m_path.c_str(), "rb");
    if (!f) return;
    char buffer[kLineMax + 2];
    bool header = true, cut = false;
    while (m_nLines < kLinesMax && std::fgets(buffer, sizeof buffer, f)) {
        std::string line = buffer;
        const bool whole = !line.empty() && line.back() == '\n';
        if (!whole && !std::feof(f)) {
            // A line too long is no note: the rest of it is passed over.
            if (header) break;
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
            continue;
        }
        cut = !whole;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (header) {
            header = false;
            if (line != kHeader && line != kNotesHeader) {
                VTRACE(1, "CVKeptValues::Load %s is of another form; its notes are not read\n", m_path.c_str());
                break;
            }
            // A file of notes alone is written anew at its first change.
            m_bOnDisk = line == kHeader;
            continue;
        }
        // A change's line without its end was cut short while it was
        // added: no change (a file of notes alone was written whole).
        if (cut && m_bOnDisk) break;
        ++m_nLines;
        std::string id, tag;
        Note note;
        size_t parts = 0;
        if (!ParseLine(line, id, tag, note, parts)) {
            VTRACE(1, "CVKeptValues::Load %s: a line of another form is passed over\n", m_path.c_str());
            continue;
        }
        if (parts == 5) {
            m_notes[id][tag] = note;
        } else if (parts == 2) {
            auto record = m_notes.find(id);
            if (record != m_notes.end() && record->second.erase(tag) && record->second.empty()) m_notes.erase(record);
        } else {
            m_notes.erase(id);
        }
    }
    std::fclose(f);
    // A line cut short would run into the next one added: the file is
    // written anew, as it is when it holds many lines more than notes.
    if (cut) m_bOnDisk = false;
    Recount();
    if (m_bOnDisk && m_nLines > 2 * m_nNotes + kLinesSpare) Save();
}

void CVKeptValues::Recount() {
    m_nNotes = 0;
    for (const auto& [id, notes] : m_notes) m_nNotes += notes.size();
}

const CVKeptValues::Notes* CVKeptValues::Of(const std::string& recordId) const {
    auto found = m_notes.find(recordId);
    return found == m_notes.end() ? nullptr : &found->second;
}

bool CVKeptValues::Set(const std::string& recordId, const std::string& field, const Note& note) {
    auto [held, fresh] = m_notes[recordId].try_emplace(field, note);
    if (!fresh && held->second == note) return true;
    held->second = note;
    if (fresh) ++m_nNotes;
    return Add(NoteLine(recordId, field, note));
}

bool CVKeptValues::Forget(const std::string& recordId, const std::string& field) {
    auto record = m_notes.find(recordId);
    if (record == m_notes.end() || record->second.erase(field) == 0) return true;
    --m_nNotes;
    if (record->second.empty()) m_notes.erase(record);
    return m_notes.empty() ? Save() : Add(recordId + "\t" + field);
}

bool CVKeptValues::ForgetRecord(const std::string& recordId) {
    auto record = m_notes.find(recordId);
    if (record == m_notes.end()) return true;
    m_nNotes -= record->second.size();
    m_notes.erase(record);
    return m_notes.empty() ? Save() : Add(recordId);
}

bool CVKeptValues::ForgetAll() {
    if (m_notes.empty()) return true;
    m_notes.clear();
    m_nNotes = 0;
    return Save();
}

bool CVKeptValues::KeepOnly(const std::set<std::string>& recordIds) {
    bool changed = false;
    for (auto it = m_notes.begin(); it != m_notes.end();) {
        if (recordIds.count(it->first)) {
            ++it;
            continue;
        }
        it = m_notes.erase(it);
        changed = true;
    }
    if (!changed) return true;
    Recount();
    return Save();
}

bool CVKeptValues::Add(const std::string& line) {
    if (m_path.empty()) return true;
    if (!m_bOnDisk || m_nLines + 1 > 2 * m_nNotes + kLinesSpare) return Save();
    FILE* f = win::OpenCrtFile(m_path.c_str(), "ab");
    bool ok = f && std::fprintf(f, "%s\r\n", line.c_str()) > 0;
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // What the file holds now is not known: written anew at the next
        // change.
        VTRACE(1, "CVKeptValues::Add %s cannot be written\n", m_path.c_str());
        m_bOnDisk = false;
        return false;
    }
    ++m_nLines;
    return true;
}

bool CVKeptValues::Save() {
    if (m_path.empty()) return true;
    const std::string folder = m_path.substr(0, m_path.rfind('\\'));
    win::CreateDirectory(folder.c_str(), nullptr);
    m_bOnDisk = false;
    m_nLines = 0;
    if (m_notes.empty()) {
        win::DeleteFile(m_path.c_str());
        return win::GetFileAttributes(m_path.c_str()) == win::INVALID_FILE_ATTRIBUTES;
    }
    // Written beside and copied over whole: a write that fails leaves the
    // notes as they were.
    const std::string temp = m_path + ".new";
    FILE* f = win::OpenCrtFile(temp.c_str(), "wb");
    if (!f) {
        VTRACE(1, "CVKeptValues::Save %s cannot be written\n", temp.c_str());
        return false;
    }
    bool ok = std::fprintf(f, "%s\r\n", kHeader) > 0;
    size_t lines = 0;
    for (const auto& [id, notes] : m_notes)
        for (const auto& [tag, note] : notes) {
            ok = ok && std::fprintf(f, "%s\r\n", NoteLine(id, tag, note).c_str()) > 0;
            ++lines;
        }
    ok = std::fclose(f) == 0 && ok && win::CopyFile(temp.c_str(), m_path.c_str(), win::FALSE);
    win::DeleteFile(temp.c_str());
    if (!ok) {
        VTRACE(1, "CVKeptValues::Save %s cannot be written\n", m_path.c_str());
        return false;
    }
    m_bOnDisk = true;
    m_nLines = lines;
    return true;
}
