// The table layer: tables of typed columns with named indexes, kept in a
// pair of files "<name>.dat" (the rows and their indexes) and "<name>.idx"
// (the table's layout). Both files must be present to open a table; a pair
// copied with plain file calls after PrepareCopy is a whole table.
//
// Every write (Update, Delete) is committed when the call returns, unless
// a write group is open (CRDBWriteGroup): then the writes are committed
// together at the group's end or at a commit point (CommitWrites). What is
// committed survives the process being killed at any later moment.
//
// A table's cursors are used by one thread at a time.
//
// A CRDataBase object is one cursor: it has its own index, search keys and
// current row. Several cursors may stand on one table (Open on another
// table, or a copy of an open object); moving one never moves another. A
// cursor reads its row whole when it reaches it; GetField serves that
// copy, read again after any write of this process to the table (a change
// another process makes shows when the cursor moves).
//
// Rows come in index order: ascending by every column of the index (texts
// compared byte by byte, numbers by value), rows with equal columns in the
// order they were added. Without an index, rows come in the order they were
// added.
//
// Results: 0 success; 5 no (more) rows, or a search that matched nothing;
// 2 failure, with one of the numbers below in the last error; 7 "not
// supported" (SetUnSupportedOperationErr).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "mfc/cstring.h"
#include "qsutil/fields.h"
#include "qsutil/result.h"

// Error numbers of the table layer.
constexpr win::UINT QERR_DB_NOT_INITIALISED = 0x3A80;   // InitDBMS was not called
constexpr win::UINT QERR_DB_NOT_OPEN = 0x3A81;          // the cursor is not open
constexpr win::UINT QERR_DB_ALREADY_OPEN = 0x3A82;      // open or create on an open cursor
constexpr win::UINT QERR_DB_FILE_MISSING = 0x3A83;      // ".dat" or ".idx" missing
constexpr win::UINT QERR_DB_BAD_FILES = 0x3A84;         // garbled files, or not one pair
constexpr win::UINT QERR_DB_STORAGE = 0x3A85;           // the storage failed (disk, lock, damage)
constexpr win::UINT QERR_DB_SCHEMA = 0x3A86;            // a layout that cannot be created
constexpr win::UINT QERR_DB_INDEX = 0x3A87;             // unknown index, or no index set
constexpr win::UINT QERR_DB_KEY = 0x3A88;               // wrong count or type of search keys
constexpr win::UINT QERR_DB_FIELD = 0x3A89;             // unknown column, or of another type
constexpr win::UINT QERR_DB_NO_CURRENT_ROW = 0x3A8A;
constexpr win::UINT QERR_DB_NOT_EDITING = 0x3A8B;       // SetField or Update without AddNew or Edit
constexpr win::UINT QERR_DB_NOT_SUPPORTED = 0x3A8C;
constexpr win::UINT QERR_DB_CURSORS_OPEN = 0x3A8D;      // CloseDBMS while cursors are open

// The layout of a new table: columns and indexes.
class CRDBSchema {
public:
    // A column. Types: integer (1; also the form of unsigned 32-bit
    // values), byte (3), double (2) and the date types (5 to 8, kept as
    // doubles), text (4). Width -1 is the type's own; a text width is kept
    // in the layout but not enforced.
    RRETURNCODE AddField(const char* name, RFIELDTYPE type, int width = -1);

    // An index over columns named in `keys`, joined by "+" ("AppId+RecId").
    RRETURNCODE AddIndex(const char* name, const char* keys);

    struct Field {
        std::string name;
        RFIELDTYPE type;
        int width;
    };
    struct Index {
        std::string name;
        std::string keys;
    };
    const std::vector<Field>& Fields() const { return m_fields; }
    const std::vector<Index>& Indexes() const { return m_indexes; }

private:
    std::vector<Field> m_fields;
    std::vector<Index> m_indexes;
};

// One search key: a whole number or a text, matched against the index
// column in its place. Numbers are compared as the 32-bit values the
// columns hold (an unsigned 32-bit key matches the value stored through the
// int form).
class CRDBKey {
public:
    CRDBKey() = default;
    template <class T>
        requires(std::is_integral_v<T> || std::is_enum_v<T>)
    CRDBKey(T value) : m_kind(Number), m_number(static_cast<int32_t>(static_cast<int64_t>(value))) {}
    CRDBKey(const char* text) : m_kind(Text), m_text(text ? text : "") {}
    CRDBKey(const CString& text) : m_kind(Text), m_text(text.GetString(), text.GetLength()) {}

    enum Kind { None, Number, Text };
    Kind GetKind() const { return m_kind; }
    int32_t GetNumber() const { return m_number; }
    const std::string& GetText() const { return m_text; }

private:
    Kind m_kind = None;
    int32_t m_number = 0;
    std::string m_text;
};

struct CRDBScanCopy;

// One row of a column scan (CRDataBase::Scan with columns): the chosen
// columns by their place in the scan's list. A text stays valid until the
// scan moves on.
class CRDBScanRow {
public:
    int64_t GetRowId() const;
    // An integer or byte column (the value as GetField gives it).
    int GetInt(int place) const;
    std::string_view GetText(int place) const;

private:
    friend class CRDataBase;
    CRDBScanRow(void* statement, const std::vector<unsigned char>& kinds) : m_statement(statement), m_kinds(kinds) {}
    CRDBScanRow(const CRDBScanCopy& copy, int64_t rowid, uint32_t at);
    void* m_statement;
    const std::vector<unsigned char>& m_kinds;
    // A row of a scan's copy kept in memory instead of a statement.
    const CRDBScanCopy* m_copy = nullptr;
    int64_t m_rowid = 0;
    uint32_t m_at = 0;
};

class CRDataBase {
public:
    CRDataBase();
    // A copy of an open cursor is another cursor on the same table, on the
    // same index and row; a copy of a closed one is closed.
    CRDataBase(const CRDataBase& other);
    CRDataBase& operator=(const CRDataBase& other);
    virtual ~CRDataBase();

    // A table without a layout cannot be made: "not supported".
    virtual RRETURNCODE Create(const char* path, unsigned mode);
    // Makes the pair of files for the ".dat" path (the ".idx" beside it),
    // replacing a pair that exists, and opens this cursor on the new empty
    // table.
    virtual RRETURNCODE Create(const char* path, CRDBSchema& schema, unsigned mode);
    // Another cursor on the table that `other` has open.
    virtual RRETURNCODE Open(CRDataBase& other);
    // Opens the table whose ".dat" file the path names.
    virtual RRETURNCODE Open(const char* path, unsigned mode);
    // Closing a cursor that is not open does nothing and succeeds.
    virtual RRETURNCODE Close();
    // Not supported.
    virtual RRETURNCODE CreateIndex(const char* name, const char* keys);
    // The index that orders the rows and that Seek searches. The current
    // row stays current.
    virtual RRETURNCODE SetIndex(const char* name);
    virtual RRETURNCODE MoveFirst();
    virtual RRETURNCODE MoveLast();
    virtual RRETURNCODE MoveNext();
    virtual RRETURNCODE MovePrev();
    // Seek with the text as the one key.
    virtual RRETURNCODE Seek(const char* text);
    // The first row, in index order, whose first nKeys index columns equal
    // the keys; 5 when there is none.
    virtual RRETURNCODE Seek(int nKeys, const CRDBKey& key1, const CRDBKey& key2 = CRDBKey(),
                             const CRDBKey& key3 = CRDBKey(), const CRDBKey& key4 = CRDBKey());
    // The next row that matches the keys of the last Seek; 5 when there is
    // none.
    virtual RRETURNCODE SeekNext();
    // Reads every row whose first nKeys index columns equal the keys (with
    // nKeys 0, every row), in index order, in one pass: `each` runs with each row current, reads
    // its columns with GetField, and returns false to stop. It writes
    // nothing and does not move this cursor. Afterwards the cursor stands
    // after the last row, with no search to continue. 0, or 2.
    RRETURNCODE Scan(int nKeys, const CRDBKey& key1, const CRDBKey& key2, const std::function<bool()>& each);
    // The same pass reading only the named columns (integer, byte or
    // text), handed to `each` without making any row the current one: the
    // cost of a row is the storage's step and nothing more. A column that
    // is unknown or a double: 2. With bAddedOrder the rows come in the
    // order they were added instead, which spares a look-up per row.
    RRETURNCODE Scan(int nKeys, const CRDBKey& key1, const CRDBKey& key2, std::initializer_list<const char*> columns,
                     const std::function<bool(const CRDBScanRow&)>& each, bool bAddedOrder = false);

    // Non-zero when the cursor stands after the last row (before the first).
    virtual int IsEof();
    virtual int IsBof();
    // Starts a new row; SetField fills it and Update adds it, after which it
    // is the current row. Columns never set hold 0 or an empty text.
    virtual RRETURNCODE AddNew();
    // Deletes the current row. The cursor keeps its place: MoveNext and
    // SeekNext reach the row that followed, MovePrev the one before.
    virtual RRETURNCODE Delete();
    // Not supported.
    virtual RRETURNCODE CheckFilterInitStatus();

    // Before the first table is opened, and after the last is closed (2
    // while a cursor is still open). The connections kept for the next
    // opening of a table stay after CloseDBMS: they hold no table in use,
    // so another process's copy over their tables goes ahead (CopyTable),
    // and a later opening takes them while their files are those they were
    // kept with.
    static RRETURNCODE InitDBMS();
    static RRETURNCODE CloseDBMS();

    // Starts changing the current row (or, right after AddNew, keeps
    // filling the new one); Update stores the change.
    RRETURNCODE Edit();
    RRETURNCODE Update();

    // Columns of the current row (or of the row being filled) by name.
    // A column of another type, an unknown column, or no current row: 2.
    RRETURNCODE GetField(const char* name, int& value);
    RRETURNCODE GetField(const char* name, uint32_t& value);   // through the int form
    RRETURNCODE GetField(const char* name, unsigned char& value);
    RRETURNCODE GetField(const char* name, double& value);
    RRETURNCODE GetField(const char* name, CString& value);
    RRETURNCODE SetField(const char* name, int value);
    RRETURNCODE SetField(const char* name, uint32_t value);    // through the int form
    RRETURNCODE SetField(const char* name, unsigned char value);
    RRETURNCODE SetField(const char* name, double value);
    RRETURNCODE SetField(const char* name, const char* value);  // null stores an empty text

    // All rows of the table.
    RRETURNCODE GetRecordCount(int& count);

    // Grows with every row added, changed or deleted through the cursor's
    // connection (which every cursor on the same table opened from another
    // shares), and with every write undone; 0 when the cursor is not open.
    // While it stays the same, what a caller read is still what this
    // process's connection holds.
    uint64_t GetWriteCount() const;

    // Records "not supported" in the last error and returns 7.
    RRETURNCODE SetUnSupportedOperationErr();

    // The ".dat" path the table was opened with, as it was given; empty
    // when the cursor is not open.
    CString GetFilePath() const;

    // Readies a table's two files to be copied over another table's with
    // plain file calls: every commit still in the source's log (also one a
    // killed process left) is moved into its data file, and a change a
    // process died in the middle of is undone; the journal and log files
    // beside the target are removed, since they belong to the files about
    // to be replaced. Neither table may be open in a write group. 0, or 2
    // when the source cannot be made whole, or when another connection (a
    // cursor of this process, or another process, or a connection another
    // process keeps) holds the target open: then the target's files are
    // left as they are.
    static RRETURNCODE PrepareCopy(const char* sourcePath, const char* targetPath);

    // Whether copying a whole source table (after PrepareCopy made it
    // whole) over the target would change nothing: both ".dat" files and
    // both ".idx" files hold the same bytes, and the target has no journal
    // and no log holding commits. A copy can then be left out, and the
    // target's files stay as they are.
    static bool HoldsSameTable(const char* sourcePath, const char* targetPath);

    // Copies a closed (or idle) table over another: the source readied by
    // PrepareCopy, the copy left out when the target already holds the same
    // table, else the target's journal and log removed and both files
    // copied, under SQLite's exclusive lock of the target so that no one
    // opens it meanwhile. A target of the same layout that connections kept
    // by other processes hold open takes the copy through SQLite instead,
    // as one write transaction of its own. False when a step fails, and
    // (with the target untouched) when the target is in use: a cursor on it
    // in this process or another.
    static bool CopyTable(const char* sourcePath, const char* targetPath);

    // A commit point inside a write group: every table's writes so far are
    // committed now, in the order the tables joined the group, and what
    // waits for them runs. 0 outside a group; 2 when a table could not
    // commit: its writes since the last commit point are undone, and so
    // are those of every table that joined after it.
    static RRETURNCODE CommitWrites();

    // Runs the action once the writes made so far are committed: at once
    // outside a write group, else after the group's next successful
    // commit (never, when that commit fails). For what must not happen
    // before the rows that stop naming it are stored, such as deleting a
    // file.
    static void AfterCommit(std::function<void()> action);

    // The companion file of a ".dat" path: its extension replaced by
    // ".idx".
    static CString IndexFilePath(const char* path);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// A write group: from its making to its end, the reads and writes of this
// thread on each table share one transaction, committed at the end (or at
// CRDataBase::CommitWrites). Groups nest; the outermost end commits. A
// process killed inside a group loses the writes since the last commit,
// so a caller commits before anything outside the tables depends on them
// (a translator's write, a file deleted or copied).
class CRDBWriteGroup {
public:
    CRDBWriteGroup();
    ~CRDBWriteGroup();
    CRDBWriteGroup(const CRDBWriteGroup&) = delete;
    CRDBWriteGroup& operator=(const CRDBWriteGroup&) = delete;

    // Ends the group now: 0, or 2 when a table could not commit (then, as
    // at CommitWrites, neither it nor any later table is committed).
    RRETURNCODE End();

private:
    bool m_ended = false;
};
