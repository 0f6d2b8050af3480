// Fuzz target: the reader of a table's ".idx" layout text. What it accepts
// must be exactly what the writer writes for that layout, with every index
// column a column of the table.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qsdb::Layout layout;
    std::string why;
    if (!qsdb::ReadLayout(text, layout, why)) return 0;
    if (qsdb::WriteLayout(layout) != text || layout.columns.empty()) std::abort();
    for (const qsdb::IndexDef& index : layout.indexes)
        for (int column : index.columns)
            if (column < 0 || static_cast<size_t>(column) >= layout.columns.size()) std::abort();
    return 0;
}
