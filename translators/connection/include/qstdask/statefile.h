// The sync-state file of one device database of a connection translator
// (".vst"): the record ids known to both sides, and what a run notes for
// the next one. Reading a file that is missing or whose known ids are not
// whole fails (the translator tells the user, and a full synchronisation
// rebuilds it); a write goes beside and is copied over whole, so that a
// write that fails leaves the last state as it was.
//
// The file, all words little-endian 32-bit, no padding:
//
//   offset  size   field
//   0       4      header word 1: kept as read (0 in a file this system
//                  creates)
//   4       4      header word 2: likewise
//   8       4      N: the count of known ids
//   12      4 x N  the known record ids (PC form), each once when this
//                  system writes them; a file of an earlier version may
//                  name one twice, and is read as it is
//   then, optionally, tagged sections, each a tag word, a count and its
//   entries, in this order, each written only when it has entries:
//   "WRTN" (kWrittenTag): ids
//          the known ids this translator wrote that no detection of the
//          engine has listed, its rows stored, since (the engine may hold
//          no row for them); only known ids count
//   "TOLD" (kToldTag): per entry the id and the four words of its print
//          changes the engine was told of whose change flags the device
//          did not clear: the print is the record as the engine read it
//   "PEND" (kPendingTag): per entry the four words of a print, the count
//          and positions of the fields written, a byte count and that
//          many bytes
//          new records being written to the device whose new ids have
//          not come back (a process killed meanwhile, an answer lost): the
//          print of the fields written and, for the mail databases, the
//          record as written (as in the copies file below). The next run
//          takes a record the device holds, that this file does not know
//          and the device does not flag as changed, with the same content
//          as the one written, instead of having it written again.
//   "KEPT" (kKeptTag): per entry the id, the device field, then the value
//          written and the PC's value (each an 8-byte little-endian OLE
//          date)
//          dates the device was written otherwise than the PC holds them
//          (a date it cannot keep left out, an end before its start
//          moved to it): while the device still holds the value written,
//          the record reads with the PC's value, so that the PC keeps
//          what the device never held when the record crosses back
//
// A file written by Reset is the 12 bytes 0, 0, 0. A file is read when its
// length holds the known ids; the bytes after them are read while whole
// sections with known tags follow: a section cut short, a count larger
// than the bytes left, or an unknown tag ends the reading, and what
// follows is left out. So a reader that stops after the known ids (an
// earlier version) reads every file as before, and a new kind of note
// takes a new tag, written after the ones above, so that an earlier reader
// keeps what it knows.
//
// No version word: the first 12 bytes are the file every version reads,
// and both header words are kept as read, so neither can carry one (a
// file from elsewhere may hold anything there); a version section would
// make every file longer than 12 + 4 x N bytes for nothing, since the tags
// already say what each part of the file is.
//
// Beside it, "<name>w.vst" keeps of the written ids of the mail databases
// the records as they were written, appended as they are written: per
// entry the id, a byte count and the record (its field count, then per
// field its length and its bytes), so that one the device no longer holds
// can be read by the engine, which may hold no row for it. It is read
// while whole entries follow, a later entry of an id replacing an earlier
// one; only the entries of written ids count, and the file goes once no
// written id is stored (EngineListed, Reset).
#pragma once

#include <array>
#include <map>
#include <vector>

#include "mfc/cstring.h"
#include "qstdask/link.h"

class CVorlenSyncStateFile {
public:
    // What identifies a record's content beyond its id.
    using Print = std::array<win::DWORD, 4>;

    void SetFileName(const CString& name) { m_csFileName = name; }
    const CString& GetFileName() const { return m_csFileName; }
    bool Reset();
    bool Read();
    // False when the file cannot be written whole; the file then stays as
    // it was.
    bool Write();
    void SetChangeLists(const CTlvIdArray& newIds, const CTlvIdArray& modifiedIds, const CTlvIdArray& deletedIds);
    bool GetNewIds(CTlvIdArray& ids) const;
    bool GetModifiedIds(CTlvIdArray& ids) const;
    bool GetDeletedIds(CTlvIdArray& ids) const;
    // Adds an id this translator wrote to the device: known, and not yet
    // listed to the engine.
    bool AddId(win::DWORD id);
    bool RemoveIds(const CTlvIdArray& ids);
    const CTlvIdArray& KnownIds() const { return m_Known; }
    const CTlvIdArray& WrittenIds() const { return m_Written; }
    // The engine's detection has listed every known id, and its rows are
    // stored: none is unlisted. The file is written (false when it cannot
    // be, the copies then kept).
    bool EngineListed();
    // The copies of written records, by id; AddCopies keeps more (of
    // written ids), false when they could not be stored.
    const std::map<win::DWORD, std::vector<win::BYTE>>& Copies() const { return m_Copies; }
    bool AddCopies(std::map<win::DWORD, std::vector<win::BYTE>> copies);
    // The changes the engine was told of while the device keeps their
    // flags, by id.
    std::map<win::DWORD, Print>& Told() { return m_Told; }
    const std::map<win::DWORD, Print>& Told() const { return m_Told; }
    // A new record being written: the print of its content and, for the
    // mail databases, its copy.
    struct Pending {
        Print print{};
        std::vector<win::DWORD> fields;  // the positions of the fields written
        std::vector<win::BYTE> copy;
        bool operator==(const Pending&) const = default;
    };
    std::vector<Pending>& PendingWrites() { return m_Pending; }
    const std::vector<Pending>& PendingWrites() const { return m_Pending; }
    // A date written otherwise than the PC holds it: the value written and
    // the PC's, by device field, by record id. A record's entries go with
    // its id (RemoveIds), and with Reset.
    struct Kept {
        double written = 0, pc = 0;
        bool operator==(const Kept&) const = default;
    };
    using KeptValues = std::map<int, Kept>;
    std::map<win::DWORD, KeptValues>& KeptPcValues() { return m_Kept; }
    const std::map<win::DWORD, KeptValues>& KeptPcValues() const { return m_Kept; }

    static constexpr win::DWORD kWrittenTag = 0x4E545257;  // "WRTN"
    static constexpr win::DWORD kToldTag = 0x444C4F54;     // "TOLD"
    static constexpr win::DWORD kPendingTag = 0x444E4550;  // "PEND"
    static constexpr win::DWORD kKeptTag = 0x5450454B;     // "KEPT"

private:
    CString CopiesFileName() const;
    void ReadCopies();
    void DropCopies();
    std::map<win::DWORD, Print> m_Told;
    std::vector<Pending> m_Pending;
    std::map<win::DWORD, KeptValues> m_Kept;
    std::map<win::DWORD, std::vector<win::BYTE>> m_Copies;
    bool m_bListsSet = false;
    CTlvIdArray m_Known, m_Written;
    win::DWORD m_dwHeader1 = 0, m_dwHeader2 = 0;
    CString m_csFileName;
    CTlvIdArray m_New, m_Modified, m_Deleted;
};
