// An Eudora nickname file held in memory: its entries ("alias" lines with
// the addresses of a nickname and an optional "note" line with tagged
// fields and free text) in nickname order, read and changed field by field,
// each with a modification stamp, and written back as a whole.
//
// Lines the reader does not take as an entry (group lines, a second entry
// of a nickname already read, lines without a nickname) and entries that
// were not changed are written back byte for byte where they stood; new
// entries go in nickname order among them. The file is written beside and
// renamed over the old one, so a failed write leaves it as it was.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "qsutil/result.h"

class CMailTransUtil;

class CEudoraAB {
public:
    // Files longer than this many lines are refused.
    static constexpr size_t kMaxLines = 65535;
    // The nickname field takes this many characters.
    static constexpr int kNicknameChars = 27;
    // Message ids of the language module used here.
    static constexpr unsigned kMsgCannotOpen = 1;     // "%s": cannot open or create
    static constexpr unsigned kMsgReadFailed = 13;
    static constexpr unsigned kMsgNoName = 84;        // "%s": no nickname can be formed
    static constexpr unsigned kMsgNicknamesTaken = 85;  // "%s": every numbered form is taken
    static constexpr unsigned kMsgTooManyLines = 86;  // "%s": the file is too long

    explicit CEudoraAB(CMailTransUtil* util = nullptr);
    virtual ~CEudoraAB();
    CEudoraAB(const CEudoraAB&) = delete;
    CEudoraAB& operator=(const CEudoraAB&) = delete;

    // Reads the file unless it is the one loaded already. 2 when it cannot
    // be read or is refused (with a message queued).
    RRETURNCODE Open(const char* path);
    // Takes the bytes of a nickname file; 2 for one with too many lines.
    RRETURNCODE LoadRecords(const std::string& bytes);
    void ClearRecords();
    // Writes the file; 2 with message 1 when it cannot be written.
    RRETURNCODE SaveRecords();
    // The bytes SaveRecords writes.
    std::string Serialize() const;

    RRETURNCODE FindRecord(const char* nickname);
    RRETURNCODE RemoveRecord(const char* nickname = nullptr);
    RRETURNCODE MoveFirst();
    RRETURNCODE MoveNext();
    int IsEnd() const;

    // Fields: 1 nickname, 2 name, 3 postal address, 4 telephone, 5 fax,
    // 6 first e-mail address, 7 note; line breaks as the byte 0x03.
    RRETURNCODE GetField(int number, CString& text) const;
    RRETURNCODE SetField(const char* number, const char* value);
    RRETURNCODE NewRecord();
    RRETURNCODE EditRecord();
    // Puts the current entry under its nickname. 2 (message queued) when no
    // nickname can be formed or every numbered form of it is taken.
    RRETURNCODE CommitRecord();
    RRETURNCODE GetModifiedInfo(CString& stamp) const;

    const CString& CurrentNickname() const { return m_csCurrent; }
    const CString& FilePath() const { return m_csPath; }
    size_t Count() const { return m_entries.size(); }

    // Text conversion of SetField: line breaks to 0x03, "<" and ">" to
    // blanks; with firstLine only the first line. False for an empty value.
    static bool ConvertFieldText(const char* value, bool firstLine, std::string& out);

private:
    struct Line {
        std::string text;
        std::string eol;  // "\r\n", "\n" or "" (the file's last line)
        bool generated = false;
    };
    struct Entry {
        std::string key;  // the nickname the map holds it under
        std::string nickname, name, address, phone, fax, note;
        std::vector<std::string> emails;
        std::vector<Line> raw;  // the lines it was read from
        bool dirty = false;
        bool inFile = false;    // read from the file (has a place among the lines)
        bool live = false;      // in the map
    };
    // In file order: an entry, or lines kept as they are.
    struct Segment {
        Entry* entry = nullptr;
        std::vector<Line> lines;
    };

    void Error(unsigned id, const char* argument);
    void Select(std::map<std::string, Entry*>::iterator at);
    static void AppendEntryLines(const Entry& entry, std::vector<Line>& out);

    CMailTransUtil* m_pUtil;
    int m_nMode = 0;  // 1 after NewRecord
    CString m_csPath;
    std::vector<std::unique_ptr<Entry>> m_owned;
    std::vector<Segment> m_segments;
    std::map<std::string, Entry*> m_entries;
    std::map<std::string, Entry*>::iterator m_pos;
    Entry* m_pCur = nullptr;
    CString m_csCurrent;
};
