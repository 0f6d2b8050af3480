// Long texts kept in files beside their table. The column then holds the
// spill marker and the file's path. Only the engine writes the marker: a
// text that begins with it is always kept in a file, so a column value
// that begins with it names a file the engine made, and only a file of the
// engine's own name form in the table's own folder is ever read or
// deleted.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "mfc/cstring.h"
#include "qsdb/database.h"

namespace qssync {

struct SpillForm {
    int limit;                 // texts of this many bytes or more go to a file
    const char* extension;     // of the files
    win::UINT openError;       // a file cannot be made or read
    win::UINT emptyError;      // a file is empty
    const char* writeTrace;    // level-1 lines, each with the file's path
    const char* readTrace;
    const char* emptyTrace;
};

extern const SpillForm kModInfoSpill;
extern const SpillForm kErrorStringSpill;

// Reads the column of the current row, and the file it names. On failure
// the value holds the column as it stands.
RRETURNCODE ReadSpilled(CRDataBase& table, const char* column, const SpillForm& form, CString& value);
// The same for a value already read from a column of the table: the text
// of the file it names, or the value itself when it names none.
RRETURNCODE ReadSpilledValue(const CRDataBase& table, const SpillForm& form, CString& value);

// Writes the text to the column, or to a new file named in the column
// (added to newFiles). The file the column named before is added to
// staleFiles, for deleting once the row is stored.
RRETURNCODE WriteSpilled(CRDataBase& table, const char* column, const SpillForm& form, const char* text,
                         std::vector<std::string>& staleFiles, std::vector<std::string>& newFiles);

// Deletes the current row (the layer's own Delete) and then the files its
// columns name.
RRETURNCODE DeleteWithSpills(CRDataBase& table, const SpillForm& form, const char* column1,
                             const char* column2 = nullptr);

// Removes the files of the form's name in the table's folder that no row
// names in the columns: those written for a row that was never committed
// (the process was killed first) or for a change that replaced them just
// before. For the one host of the tables, before it writes any row: a file
// a row of another process is about to name would go too. `index` is any
// index of the table.
void RemoveUnnamedSpills(CRDataBase& table, const char* index, const SpillForm& form,
                         std::initializer_list<const char*> columns);

}  // namespace qssync
