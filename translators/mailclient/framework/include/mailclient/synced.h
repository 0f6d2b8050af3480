// The records of one address book that synchronisations listed or wrote,
// kept in a small file of the translator's data folder: the book's name on
// the first line, then one record id a line. While a record is on the list
// a synchronisation lists it whether or not it passes the engine's filters,
// so that one leaving a filter is never taken for deleted (and its
// counterpart deleted on the other side); a new record outside the filters
// still does not cross. One-way copies and previews neither read nor keep
// the list.
#pragma once

#include <string>
#include <unordered_set>

#include "mfc/cstring.h"

namespace mailclient {

class CSyncedRecords {
public:
    // A synchronisation opens the book whose list is file. changes: the
    // engine asks for the changes since an earlier synchronisation, so a
    // book without a list (synchronised before lists were kept) holds only
    // records it knows.
    void Begin(const CString& file, const CString& book, bool changes);
    // The opening ends; nothing is noted until the next Begin.
    void End();
    bool Active() const { return m_bActive; }
    bool Knows(const std::string& id) const;

    // A walk from the first record, the records it lists, and its end at
    // the last record: the list becomes what the walk listed, so records
    // gone from the book leave it. A walk that stops early changes nothing.
    void WalkBegins();
    void Listed(const std::string& id);
    void WalkEnded();
    // A record the engine wrote; noted at once, since the engine keeps it
    // as synchronised from now on.
    void Written(const std::string& id);

private:
    bool Save();

    CString m_csFile;
    CString m_csBook;
    bool m_bActive = false;
    bool m_bAll = false;      // no list yet, and every record is known
    bool m_bOnFile = false;   // the file holds this book's list
    bool m_bWalking = false;
    std::unordered_set<std::string> m_known;
    std::unordered_set<std::string> m_walked;
};

}  // namespace mailclient
