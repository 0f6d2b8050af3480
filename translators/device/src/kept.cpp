// The PC's own values a write left off the device (vtrans/kept.h): the
// notes of one database and their file. Invariant: the file always holds
// either the notes as they were before a change or as they are after it
// (written beside and copied over whole).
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

constexpr char kHeader[] = "VTRANS KEPT 1";
constexpr char kFolder[] = "VTRANS";
// Lines longer than this are no note; a file of more notes than this is
// read no further.
constexpr size_t kLineMax = 256;
constexpr size_t kNotesMax = 100000;

bool AllOf(const std::string& text, size_t most, int (*accepts)(int)) {
    if (text.size() > most) return false;
    for (char c : text)
        if (!accepts(static_cast<unsigned char>(c))) return false;
    return true;
}
int IsDigit(int c) { return std::isdigit(c); }
int IsTagCharacter(int c) { return std::isalnum(c) || c == '_'; }

// One line of the file as a note; false for a line of another form.
bool ParseLine(const std::string& line, std::string& id, std::string& tag, CVKeptValues::Note& note) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        parts.push_back(line.substr(from, tab - from));
    parts.push_back(line.substr(from));
    if (parts.size() != 5) return false;
    id = parts[0];
    tag = parts[1];
    note.written = parts[2];
    if (id.empty() || !AllOf(id, 10, IsDigit) || tag.empty() || !AllOf(tag, 31, IsTagCharacter) ||
        !AllOf(note.written, 14, IsDigit))
        return false;
    char* end = nullptr;
    const long type = std::strtol(parts[3].c_str(), &end, 10);
    if (parts[3].empty() || *end ||
        (type != RFT_BOOL && type != RFT_DATE && type != RFT_TIME && type != RFT_DATETIME))
        return false;
    note.type = static_cast<RFIELDTYPE>(type);
    note.value = std::strtod(parts[4].c_str(), &end);
    return !parts[4].empty() && !*end && std::isfinite(note.value);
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
    m_bLoaded = true;
    m_path = FileOf(linkDbId);
    if (m_path.empty()) return;
    FILE* f = win::OpenCrtFile(m_path.c_str(), "rb");
    if (!f) return;
    char buffer[kLineMax + 2];
    bool header = true;
    size_t count = 0;
    while (count < kNotesMax && std::fgets(buffer, sizeof buffer, f)) {
        std::string line = buffer;
        const bool whole = !line.empty() && line.back() == '\n';
        if (!whole && !std::feof(f)) {
            // A line too long is no note: the rest of it is passed over.
            if (header) break;
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {}
            continue;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (header) {
            header = false;
            if (line != kHeader) {
                VTRACE(1, "CVKeptValues::Load %s is of another form; its notes are not read\n", m_path.c_str());
                break;
            }
            continue;
        }
        std::string id, tag;
        Note note;
        if (!ParseLine(line, id, tag, note)) {
            VTRACE(1, "CVKeptValues::Load %s: a line of another form is passed over\n", m_path.c_str());
            continue;
        }
        m_notes[id][tag] = note;
        ++count;
    }
    std::fclose(f);
}

const CVKeptValues::Notes* CVKeptValues::Of(const std::string& recordId) const {
    auto found = m_notes.find(recordId);
    return found == m_notes.end() ? nullptr : &found->second;
}

bool CVKeptValues::Set(const std::string& recordId, const std::string& field, const Note& note) {
    Note& held = m_notes[recordId][field];
    if (held == note) return true;
    held = note;
    return Save();
}

bool CVKeptValues::Forget(const std::string& recordId, const std::string& field) {
    auto record = m_notes.find(recordId);
    if (record == m_notes.end() || record->second.erase(field) == 0) return true;
    if (record->second.empty()) m_notes.erase(record);
    return Save();
}

bool CVKeptValues::ForgetRecord(const std::string& recordId) { return m_notes.erase(recordId) == 0 || Save(); }

bool CVKeptValues::ForgetAll() {
    if (m_notes.empty()) return true;
    m_notes.clear();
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
    return !changed || Save();
}

bool CVKeptValues::Save() {
    if (m_path.empty()) return true;
    const std::string folder = m_path.substr(0, m_path.rfind('\\'));
    win::CreateDirectory(folder.c_str(), nullptr);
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
    for (const auto& [id, notes] : m_notes)
        for (const auto& [tag, note] : notes)
            ok = ok && std::fprintf(f, "%s\t%s\t%s\t%d\t%.17g\r\n", id.c_str(), tag.c_str(), note.written.c_str(),
                                    static_cast<int>(note.type), note.value) > 0;
    ok = std::fclose(f) == 0 && ok && win::CopyFile(temp.c_str(), m_path.c_str(), win::FALSE);
    win::DeleteFile(temp.c_str());
    if (!ok) VTRACE(1, "CVKeptValues::Save %s cannot be written\n", m_path.c_str());
    return ok;
}
