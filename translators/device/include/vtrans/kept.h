// The PC's own values of the fields a write gave the device otherwise than
// the PC holds them: a birthday the device cannot keep (left out), a start
// time, alarm or flag the schedule's rules repaired. While the device still
// holds what it was written, the record reads with the PC's value, so that
// an edit of another field on the device never changes or removes the
// PC's value; once the device holds another value of the field, that value
// is the record's and the note goes.
//
// The notes of one device database (its id as the link calls it, the
// card's with 0x80) are kept in "<data>\VTRANS\KEPT<id, two hexadecimal
// digits>.TXT" under the process's data folder (the engine's), so that
// they last from one run to the next. The file is text, one change a line
// after the header line "VTRANS KEPT 2" ("VTRANS KEPT 1" files, of notes
// alone, read too), the later line of a note holding:
//     <record id> TAB <field tag> TAB <written> TAB <type> TAB <value>
//     <record id> TAB <field tag>      the record's note of the field goes
//     <record id>                      the record's notes go
// <written> is the field as the device reads it (KeptText), <type> the
// number of the PC value's field type and <value> its number (an OLE date,
// or 0 and 1 for a flag) in the shortest form that reads back exactly. A
// line of another form is skipped. A change is a line added to the file,
// so that a write of many records costs each one line; the file is
// written anew, its notes alone, when it holds many lines more than notes,
// or ends in a line cut short, and when every note goes. Without a data
// folder the notes last as long as their owner.
#pragma once

#include <map>
#include <set>
#include <string>

#include "qsutil/fields.h"
#include "win/types.h"

class CVKeptValues {
public:
    struct Note {
        std::string written;   // the field as the device was written, as it reads
        RFIELDTYPE type = RFT_DATE;   // the PC's value
        double value = 0;
        bool operator==(const Note&) const = default;
    };
    using Notes = std::map<std::string, Note>;   // by field tag

    // Reads the notes of the database from its file (none when there is no
    // file or no data folder).
    void Load(win::DWORD linkDbId);
    bool Loaded() const { return m_bLoaded; }
    // The notes are to be read again (another process may have changed the
    // file meanwhile); notes without a file stay.
    void Unload();
    // The notes of a record (its id as the device gives it); null: none.
    const Notes* Of(const std::string& recordId) const;
    // Each change is written to the file at once; false when the file
    // could not be written (the notes stay in memory all the same).
    bool Set(const std::string& recordId, const std::string& field, const Note& note);
    bool Forget(const std::string& recordId, const std::string& field);
    bool ForgetRecord(const std::string& recordId);
    bool ForgetAll();
    // The notes of records the device no longer holds go.
    bool KeepOnly(const std::set<std::string>& recordIds);
    bool Empty() const { return m_notes.empty(); }

    // The file of a database's notes; empty without a data folder.
    static std::string FileOf(win::DWORD linkDbId);

private:
    // The notes written anew, whole.
    bool Save();
    // One change added to the file (the file written anew when there is
    // none yet, or it holds many lines more than notes).
    bool Add(const std::string& line);
    void Recount();

    std::map<std::string, Notes> m_notes;   // by record id
    std::string m_path;
    bool m_bLoaded = false;
    bool m_bOnDisk = false;   // the file holds the notes, as its lines say them
    size_t m_nLines = 0;      // the lines of changes the file holds
    size_t m_nNotes = 0;      // the notes of every record
};
