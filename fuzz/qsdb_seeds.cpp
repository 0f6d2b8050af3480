// Writes the seeds of the table layout target with the table layer's own
// writer: qsdb-seeds <fuzz/corpus>. Layouts of tables shaped as the
// engine's are (every column type, text widths, one- and two-column
// indexes), built from schemas as a caller declares them.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "layout.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "qsdb_layout";
    std::filesystem::create_directories(folder);
    struct Field {
        const char* name;
        RFIELDTYPE type;
        int width;
    };
    struct Table {
        const char* name;
        std::vector<Field> fields;
        std::vector<std::pair<const char*, const char*>> indexes;
    };
    const Table tables[] = {
        {"status",
         {{"AppId", RFT_INTEGER, -1}, {"RecId", RFT_STRING, 64}, {"ModDtTime", static_cast<RFIELDTYPE>(7), -1},
          {"Flag", RFT_BOOL, -1}, {"Hash", RFT_DOUBLE, -1}},
         {{"ByRecord", "AppId+RecId"}, {"ByTime", "ModDtTime"}}},
        {"dates",
         {{"A", static_cast<RFIELDTYPE>(5), -1}, {"B", static_cast<RFIELDTYPE>(6), -1},
          {"C", static_cast<RFIELDTYPE>(8), -1}, {"Note", RFT_STRING, 255}},
         {}},
        {"texts", {{"Name", RFT_STRING, 1}, {"Value", RFT_STRING, 4000}}, {{"Name", "Name"}, {"Both", "Name+Value"}}},
    };
    for (const Table& t : tables) {
        CRDBSchema schema;
        for (const Field& f : t.fields) schema.AddField(f.name, f.type, f.width);
        for (const auto& [name, keys] : t.indexes) schema.AddIndex(name, keys);
        qsdb::Layout layout;
        std::string why;
        if (!qsdb::BuildLayout(schema, layout, why)) return 1;
        layout.stamp = "0123456789abcdef0123456789abcdef";  // the same seeds every time
        std::ofstream(folder / t.name, std::ios::binary) << qsdb::WriteLayout(layout);
    }
    return 0;
}
