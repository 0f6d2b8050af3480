// The values of a table's columns as the storage binds and reads them, and
// the order the indexes give them. A number column reads back as the
// 32-bit value (int) or the byte it holds, whatever SQLite stored; texts are
// bytes, compared byte by byte.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "layout.h"

namespace qsdb {

inline std::string Quote(const std::string& name) { return "\"" + name + "\""; }

using Value = std::variant<int64_t, double, std::string>;

inline Value DefaultValue(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Real: return 0.0;
    case ColumnKind::Text: return std::string();
    default: return int64_t{0};
    }
}

inline Value ReadColumn(sqlite3_stmt* statement, int position, ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Int: return int64_t{static_cast<int32_t>(sqlite3_column_int64(statement, position))};
    case ColumnKind::Byte: return int64_t{static_cast<uint8_t>(sqlite3_column_int64(statement, position))};
    case ColumnKind::Real: return sqlite3_column_double(statement, position);
    case ColumnKind::Text: {
        const unsigned char* text = sqlite3_column_text(statement, position);
        int length = sqlite3_column_bytes(statement, position);
        return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)) : std::string();
    }
    }
    return int64_t{0};
}

inline int Bind(sqlite3_stmt* statement, int position, const Value& value) {
    if (const int64_t* number = std::get_if<int64_t>(&value)) return sqlite3_bind_int64(statement, position, *number);
    if (const double* real = std::get_if<double>(&value)) return sqlite3_bind_double(statement, position, *real);
    const std::string& text = std::get<std::string>(value);
    return sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

inline std::string ColumnList(const Layout& layout, const std::vector<int>& columns) {
    std::string list;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) list += ", ";
        list += Quote(layout.columns[columns[i]].name);
    }
    return list;
}

// Orders two values of one column as the index does: numbers by value,
// texts byte by byte. Negative, 0 or positive.
inline int CompareValues(const Value& a, const Value& b) {
    if (const int64_t* x = std::get_if<int64_t>(&a)) {
        const int64_t y = std::get<int64_t>(b);
        return *x < y ? -1 : *x > y ? 1 : 0;
    }
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return *x < y ? -1 : *x > y ? 1 : 0;
    }
    return std::get<std::string>(a).compare(std::get<std::string>(b));
}

}  // namespace qsdb
