// The copy a column scan in added order keeps of what it read.
//
// Invariant: every write through a connection calls Table::Written with
// its row before the write is made (and an added row right after, with its
// new rowid), and every failed or undone write calls Table::Undone: a copy
// never serves a row as it was before a write of this process. A copy is
// used only while no other connection committed since it was made (SQLite's
// data version), and a copy in use by a scan is dropped only once that scan
// is over.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "values.h"

using qsdb::ColumnKind;
using qsdb::Value;

// What one column scan in added order read (CRDataBase::Scan with
// bAddedOrder), kept with the connection so that the next scan of the same
// shape reads the rows again only where they were written since: every
// write through the connection notes its row, and the next scan reads those
// rows alone. Commits of other connections, a rollback or a failed write,
// and more noted rows than a quarter of the copy drop it; the next scan
// reads the table and makes it anew.
struct CRDBScanCopy {
    std::string sql;                    // the scan's statement
    std::vector<Value> keys;            // and what it is bound with
    std::vector<unsigned char> kinds;   // the chosen columns' kinds
    int64_t dataVersion = 0;            // other connections' commits when made
    bool complete = false;              // every row of the scan is in it
    // A scan reads or makes the copy: it is dropped (`dropped`) only once
    // that scan is over, and another scan meanwhile reads the table.
    bool busy = false, dropped = false;
    // The rows in rowid order; a row no longer in the scan stays as a gap
    // until the copy is packed.
    struct Entry {
        int64_t rowid;
        uint32_t at;     // where its columns begin in `bytes`
        bool gone;
    };
    std::vector<Entry> rows;
    // Each row's columns: a number as 8 bytes, a text as its 4-byte length,
    // its bytes and a zero byte (texts read as the column reads them).
    std::string bytes;
    size_t gaps = 0, stale = 0;         // rows gone, bytes no row uses
    std::vector<int64_t> written;       // rows written since the copy was brought up to date

    size_t Bytes() const {
        return sizeof *this + rows.capacity() * sizeof(Entry) + bytes.capacity() + written.capacity() * sizeof(int64_t);
    }
    // Whether the copy is worth keeping after one more written row.
    bool Note(int64_t rowid) {
        if (written.empty() || written.back() != rowid) written.push_back(rowid);
        return written.size() <= std::max<size_t>(256, rows.size() / 4);
    }
    // Adds the row a statement stands on (rowid, then the columns), or
    // replaces the row of the same rowid.
    void Put(sqlite3_stmt* statement) {
        const int64_t rowid = sqlite3_column_int64(statement, 0);
        const auto at = static_cast<uint32_t>(bytes.size());
        for (size_t i = 0; i < kinds.size(); ++i) {
            const int place = static_cast<int>(i) + 1;
            if (static_cast<ColumnKind>(kinds[i]) == ColumnKind::Text) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, place));
                const auto length = static_cast<uint32_t>(sqlite3_column_bytes(statement, place));
                bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
                if (text) bytes.append(text, length);
                else bytes.append(length, '\0');
                bytes.push_back('\0');
            } else {
                const int64_t number = sqlite3_column_int64(statement, place);
                bytes.append(reinterpret_cast<const char*>(&number), sizeof number);
            }
        }
        if (rows.empty() || rows.back().rowid < rowid) {
            rows.push_back({rowid, at, false});
            return;
        }
        auto found = Find(rowid);
        if (found != rows.end() && found->rowid == rowid) {
            if (found->gone) --gaps;
            else stale += Size(*found);
            *found = {rowid, at, false};
        } else {
            rows.insert(found, {rowid, at, false});
        }
    }
    // The row of a rowid is no longer in the scan.
    void Remove(int64_t rowid) {
        auto found = Find(rowid);
        if (found == rows.end() || found->rowid != rowid || found->gone) return;
        found->gone = true;
        ++gaps;
        stale += Size(*found);
    }
    // Drops the gaps and the bytes no row uses once they are most of it.
    void Pack() {
        if (stale * 2 <= bytes.size() && gaps * 2 <= rows.size()) return;
        std::string packed;
        packed.reserve(bytes.size() - stale);
        std::vector<Entry> kept;
        kept.reserve(rows.size() - gaps);
        for (const Entry& entry : rows) {
            if (entry.gone) continue;
            kept.push_back({entry.rowid, static_cast<uint32_t>(packed.size()), false});
            packed.append(bytes, entry.at, Size(entry));
        }
        rows.swap(kept);
        bytes.swap(packed);
        gaps = stale = 0;
    }
    // Where a place's column begins, from where the row's columns begin.
    const char* Column(uint32_t at, int place) const {
        const char* p = bytes.data() + at;
        for (int i = 0; i < place; ++i) p += ColumnSize(p, kinds[i]);
        return p;
    }

private:
    std::vector<Entry>::iterator Find(int64_t rowid) {
        return std::lower_bound(rows.begin(), rows.end(), rowid,
                                [](const Entry& entry, int64_t wanted) { return entry.rowid < wanted; });
    }
    static size_t ColumnSize(const char* p, unsigned char kind) {
        if (static_cast<ColumnKind>(kind) != ColumnKind::Text) return sizeof(int64_t);
        uint32_t length = 0;
        std::memcpy(&length, p, sizeof length);
        return sizeof length + length + 1;
    }
    size_t Size(const Entry& entry) const {
        return static_cast<size_t>(Column(entry.at, static_cast<int>(kinds.size())) - (bytes.data() + entry.at));
    }
};
