// A table's layout: its columns and indexes, and the stamp that ties a
// ".dat" file to its ".idx" companion. The ".idx" file holds the layout as
// text; the ".dat" file holds the same text, so that a pair is recognised.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qsdb/database.h"

namespace qsdb {

enum class ColumnKind { Int, Byte, Real, Text };

struct Column {
    std::string name;
    RFIELDTYPE type;
    int width;
    ColumnKind kind;
};

struct IndexDef {
    std::string name;
    std::vector<int> columns;   // positions in Layout::columns
};

struct Layout {
    std::string stamp;          // 32 lower-case hexadecimal digits
    std::vector<Column> columns;
    std::vector<IndexDef> indexes;

    int FindColumn(std::string_view name) const;        // -1 when unknown
    const IndexDef* FindIndex(std::string_view name) const;
};

// Limits of a layout.
constexpr size_t kMaxColumns = 255;
constexpr size_t kMaxIndexColumns = 8;
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxLayoutText = 64 * 1024;

// The layout of a new table, with a fresh stamp; false and the reason when
// the schema cannot be made.
bool BuildLayout(const CRDBSchema& schema, Layout& layout, std::string& why);

// The text form, as stored in both files.
std::string WriteLayout(const Layout& layout);

// Reads the text form; anything but exactly what WriteLayout writes is
// refused.
bool ReadLayout(std::string_view text, Layout& layout, std::string& why);

}  // namespace qsdb
