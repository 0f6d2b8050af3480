/*
 * Keeps text too long for a table column in a file beside the table, and stores a marker and the
 * file's path in the column instead. Reading reverses this, so callers see the full text either
 * way. A path taken from a column is opened or deleted only if its name has the generated form and
 * its folder is the table's own. Files are removed later than the row change that drops them: a
 * write only reports replaced and new files to its caller, and a deletion waits for the commit. A
 * separate sweep removes files that no row names.
 */
#include "spill.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "plat/paths.h"
#include "qssync/errors.h"
#include "qssync/tables.h"
#include "qsutil/lasterror.h"
#include "qsutil/system.h"
#include "trace.h"
#include "win/files.h"

namespace qssync {

// The number is the length at which text moves to a file: 500 bytes stay in the column, 501 do
// not.
const SpillForm kModInfoSpill = {
    501,
    ".Mod",
    QERR_SYNC_MODINFO_FILE,
    QERR_SYNC_MODINFO_FILE_EMPTY,
    "CRSyncStatusDB::SetModInfoInDB - Unable to open modified info file %s for writing\n",
    "CRSyncStatusDB::GetModInfoFromDB - Unable to open modified info file %s for reading\n",
    "CRSyncStatusDB::GetModInfoFromDB - Invalid modified info file %s\n",
};

// Here 1012 bytes still fit in the column. The extension differs from the other form's, so neither
// form reads or removes the other's files.
const SpillForm kErrorStringSpill = {
    1013,
    ".Err",
    QERR_SYNC_ERRSTR_FILE,
    QERR_SYNC_ERRSTR_FILE_EMPTY,
    "CRSyncEngine::SetErrStrInDB - Unable to open error string file %s for writing\n",
    "CRSyncEngine::GetErrStrFromDB - Unable to open error string file %s for reading\n",
    "CRSyncEngine::GetErrStrFromDB - Invalid error string file %s\n",
};

namespace {

bool BeginsWithMarker(const char* text) { return text && std::strncmp(text, kSpillMarker, kSpillMarkerLength) == 0; }

// Accepts both separators, since WriteSpilled joins with a backslash while the table's own path
// may use slashes.
size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// The folder of the table's files, as the table was named.
std::string TableFolder(const CRDataBase& table) {
    std::string path = table.GetFilePath().GetString();
    size_t separator = LastSeparator(path);
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

// "{" + 32 upper-case hexadecimal digits + "}" + the extension.
bool IsSpillName(const std::string& name, const char* extension) {
    // With ".Mod" a name has 38 characters: braces at 0 and 33, digits from 1 to 32, then the
    // extension. The size is tested first, so the fixed positions exist. Lower-case digits are
    // refused.
    const size_t length = std::strlen(extension);
    if (name.size() != 34 + length || name.front() != '{' || name[33] != '}') return false;
    for (size_t i = 1; i < 33; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return name.compare(34, length, extension) == 0;
}

// The file a column value names, when it is one the engine made for this
// table; else false.
bool SpillFileOf(const CRDataBase& table, const char* value, const SpillForm& form, std::string& path) {
    if (!BeginsWithMarker(value)) return false;
    // path is overwritten even when the result is false, so callers may use it only on true.
    path = value + kSpillMarkerLength;
    size_t separator = LastSeparator(path);
    if (separator == std::string::npos || !IsSpillName(path.substr(separator + 1), form.extension)) return false;
    // Both folders are compared in host form. An empty result is refused, or two folders without a
    // host path would count as equal.
    std::string folder = plat::HostPath(path.substr(0, separator));
    return !folder.empty() && folder == plat::HostPath(TableFolder(table));
}

RRETURNCODE FailFile(const char* trace, const std::string& path, win::UINT error) {
    QS_TRACE(1, trace, path.c_str());
    SetLastQuenError(error);
    return RRET_FAILURE;
}

}  // namespace

RRETURNCODE ReadSpilled(CRDataBase& table, const char* column, const SpillForm& form, CString& value) {
    RRETURNCODE rc = table.GetField(column, value);
    if (rc) return rc;
    return ReadSpilledValue(table, form, value);
}

RRETURNCODE ReadSpilledValue(const CRDataBase& table, const SpillForm& form, CString& value) {
    // Text without the marker is the value itself and stays as it is.
    if (!BeginsWithMarker(value)) return RRET_SUCCESS;

    std::string path;
    if (!SpillFileOf(table, value, form, path))
        return FailFile(form.readTrace, value.GetString() + kSpillMarkerLength, form.openError);
    FILE* file = win::OpenCrtFile(path.c_str(), "rb");
    if (!file) return FailFile(form.readTrace, path, form.openError);
    std::string content;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    // The error state must be read before fclose, after which the stream can no longer be used.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return FailFile(form.readTrace, path, form.openError);
    // WriteSpilled makes files only for text that reaches the limit or begins with the marker, so
    // an empty file holds no value it wrote.
    if (content.empty()) return FailFile(form.emptyTrace, path, form.emptyError);
    value = CString(content.data(), static_cast<int>(content.size()));   // up to a zero byte
    return RRET_SUCCESS;
}

// Sets the column but does not store the row; that is left to the caller. Until then the stored
// row still names the old file, and no stored row names the one added to newFiles. Null text is
// written as empty.
RRETURNCODE WriteSpilled(CRDataBase& table, const char* column, const SpillForm& form, const char* text,
                         std::vector<std::string>& staleFiles, std::vector<std::string>& newFiles) {
    if (!text) text = "";
    CString old;
    std::string oldFile;
    // The old file's name must be read before SetField replaces the column. A column that cannot
    // be read counts as having no file.
    bool hadFile = table.GetField(column, old) == RRET_SUCCESS && SpillFileOf(table, old, form, oldFile);

    RRETURNCODE rc;
    std::string newFile;
    // Text that begins with the marker goes to a file even when short, because in the column it
    // would be read back as a file reference.
    if (std::strlen(text) < static_cast<size_t>(form.limit) && !BeginsWithMarker(text)) {
        rc = table.SetField(column, text);
    } else {
        CString unique;
        rc = GenerateUniqueString(unique);
        if (rc) return rc;
        CString path;
        // Each write gets a fresh name, so the old file stays intact. The unique string must be 32
        // upper-case hexadecimal digits in braces, or SpillFileOf would refuse the file on
        // reading.
        path.Format("%s\\%s%s", TableFolder(table).c_str(), unique.GetString(), form.extension);
        newFile = path.GetString();
        FILE* file = win::OpenCrtFile(newFile.c_str(), "wb");
        if (!file) return FailFile(form.writeTrace, newFile, form.openError);
        const size_t length = std::strlen(text);
        bool written = std::fwrite(text, 1, length, file) == length;
        // fclose comes first in the expression so that the file is closed even after a short
        // write. It also flushes buffered data, so its failure counts as a failed write.
        written = std::fclose(file) == 0 && written;
        if (!written) {
            win::DeleteFile(newFile.c_str());
            return FailFile(form.writeTrace, newFile, form.openError);
        }
        // The column names the file only once its content is complete. If the column cannot be
        // set, the file is deleted at once, as nothing refers to it.
        rc = table.SetField(column, (std::string(kSpillMarker) + newFile).c_str());
        if (rc)
            win::DeleteFile(newFile.c_str());
        else
            newFiles.push_back(newFile);
    }
    // The old file goes only once the stored row no longer names it.
    if (!rc && hadFile && oldFile != newFile) staleFiles.push_back(oldFile);
    return rc;
}

// Either column may be null, for a table with only one such column.
RRETURNCODE DeleteWithSpills(CRDataBase& table, const SpillForm& form, const char* column1, const char* column2) {
    std::string files[2];
    const char* columns[2] = {column1, column2};
    // The names are collected before the row is deleted, while its columns can still be read.
    for (int i = 0; i < 2; ++i) {
        CString value;
        std::string file;
        if (columns[i] && table.GetField(columns[i], value) == RRET_SUCCESS && SpillFileOf(table, value, form, file))
            files[i] = file;
    }
    // The qualified call runs the base class deletion directly, without dispatching to a derived
    // class's Delete. If it fails, the files stay, since the row still names them.
    RRETURNCODE rc = table.CRDataBase::Delete();
    if (rc) return rc;
    // In a write group the files go once the deletion is committed.
    for (const std::string& file : files)
        if (!file.empty()) CRDataBase::AfterCommit([file] { win::DeleteFile(file.c_str()); });
    return RRET_SUCCESS;
}

// Must not run while a file from WriteSpilled waits for its row to be stored: no stored row names
// it yet, so it would be removed.
void RemoveUnnamedSpills(CRDataBase& table, const char* index, const SpillForm& form,
                         std::initializer_list<const char*> columns) {
    const std::string folder = plat::HostPath(TableFolder(table));
    std::vector<std::string> files;
    if (DIR* listing = folder.empty() ? nullptr : opendir(folder.c_str())) {
        while (const dirent* entry = readdir(listing))
            if (IsSpillName(entry->d_name, form.extension)) files.push_back(entry->d_name);
        closedir(listing);
    }
    if (files.empty()) return;

    // The names the rows hold, whatever folder they name: a file any row
    // names stays.
    std::set<std::string> named;
    CRDataBase rows;
    // The scan uses a second table object, not the caller's. If it cannot be opened or the index
    // set, nothing is removed.
    if (rows.Open(table) || rows.SetIndex(index)) return;
    const RRETURNCODE rc = rows.Scan(
        0, CRDBKey(), CRDBKey(), columns,
        [&](const CRDBScanRow& row) {
            for (int place = 0; place < static_cast<int>(columns.size()); ++place) {
                const std::string_view value = row.GetText(place);
                if (value.substr(0, kSpillMarkerLength) != kSpillMarker) continue;
                // Only the part after the last separator is kept, as that is what the folder
                // listing gives: a path ending in \{...}.Mod is entered as {...}.Mod.
                const size_t separator = value.find_last_of("\\/");
                named.emplace(value.substr(separator == std::string_view::npos ? kSpillMarkerLength : separator + 1));
            }
            return true;
        },
        true);
    // After a failed scan the set may lack names that rows hold, so no file is removed.
    if (rc) return;
    for (const std::string& name : files)
        if (!named.contains(name)) {
            const std::string path = folder + "/" + name;
            QS_TRACE(4, "Removing %s, named by no row\n", path.c_str());
            unlink(path.c_str());
        }
}

}  // namespace qssync
