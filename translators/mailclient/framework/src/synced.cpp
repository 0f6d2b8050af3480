/*
 * Keeps, in a text file, the ids of the records that synchronisation has listed or written in one
 * book: the book's name on the first line, then one id a line. Begin loads the file and must come
 * first, since without it Knows answers false and nothing is recorded. A walk, from WalkBegins
 * through Listed to WalkEnded, replaces the whole set, while Written adds single ids.
 */
#include "mailclient/synced.h"

#include "mailclient/transutil.h"
#include "mailclient/winfile.h"
#include "win/files.h"

namespace mailclient {
namespace {

// An id the list can hold: one line.
bool Storable(const std::string& id) { return !id.empty() && id.find_first_of("\r\n") == std::string::npos; }

}  // namespace

void CSyncedRecords::Begin(const CString& file, const CString& book, bool changes) {
    End();
    m_csFile = file;
    m_csBook = book;
    m_bActive = true;
    std::string text;
    {
        File in(file, win::GENERIC_READ, win::FILE_SHARE_READ, win::OPEN_EXISTING);
        if (in.ok() && !in.Read(text, static_cast<size_t>(in.Size()))) text.clear();
    }
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        if (first) {
            // A list of another book (the names share a file name) is none.
            first = false;
            m_bOnFile = book.CompareNoCase(line.c_str()) == 0;
            if (!m_bOnFile) break;
        } else if (!line.empty()) {
            m_known.insert(line);
        }
    }
    // With changes set but no usable list, Knows answers true for any id until a finished walk has
    // supplied a real set.
    m_bAll = !m_bOnFile && changes;
    Trace(5, "Synchronised records of %s: %d listed%s\n", book.GetString(), static_cast<int>(m_known.size()),
          m_bAll ? ", no list: all known" : "");
}

void CSyncedRecords::End() {
    m_bActive = m_bAll = m_bOnFile = m_bWalking = false;
    m_known.clear();
    m_walked.clear();
}

bool CSyncedRecords::Knows(const std::string& id) const {
    return m_bActive && (m_bAll || m_known.count(id) > 0);
}

void CSyncedRecords::WalkBegins() {
    m_walked.clear();
    m_bWalking = m_bActive;
}

void CSyncedRecords::Listed(const std::string& id) {
    if (m_bWalking && Storable(id)) m_walked.insert(id);
}

// The walk has to be complete, as ids it did not list are dropped: known A, B and walked A, C
// leaves A, C. An unchanged set that is already on file is not written again.
void CSyncedRecords::WalkEnded() {
    if (!m_bWalking) return;
    m_bWalking = false;
    const bool same = m_bOnFile && m_walked == m_known;
    m_known.swap(m_walked);
    m_walked.clear();
    m_bAll = false;
    if (!same) Save();
}

void CSyncedRecords::Written(const std::string& id) {
    if (!m_bActive || !Storable(id)) return;
    // Without a list every record is known already; the walk's end
    // writes the first one whole.
    if (m_bAll || !m_known.insert(id).second) return;
    // Only a file known to belong to this book is appended to; otherwise Save creates it with the
    // book's name on top.
    if (!m_bOnFile) {
        Save();
        return;
    }
    File out(m_csFile, win::GENERIC_WRITE, 0, win::OPEN_ALWAYS);
    if (!out.ok() || !out.Seek(out.Size()) || !out.Write(id + "\r\n"))
        Trace(1, "Unable to note the synchronised record in %s\n", m_csFile.GetString());
}

// The whole list, written beside and then put in place.
bool CSyncedRecords::Save() {
    std::string text = std::string(m_csBook.GetString()) + "\r\n";
    for (const std::string& id : m_known) text += id + "\r\n";
    const CString temp = m_csFile + ".new";
    bool ok = false;
    {
        // The inner block ends the life of the File before the move, which needs the new file
        // closed. A failed write leaves the former list in place.
        File out(temp, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS);
        ok = out.ok() && out.Write(text);
    }
    ok = ok && win::MoveFileEx(temp, m_csFile, win::MOVEFILE_REPLACE_EXISTING);
    if (!ok) {
        win::DeleteFile(temp);
        Trace(1, "Unable to store the synchronised records in %s\n", m_csFile.GetString());
    }
    m_bOnFile = ok;
    return ok;
}

}  // namespace mailclient
