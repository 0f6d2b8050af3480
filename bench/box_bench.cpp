// The box engine reading every field of every item of a box file, timed
// beside a floor measured in the same process: the same file read with one
// fread and its records walked in memory, every field touched.
//
// The index sort is timed beside std::sort of the same names with the
// same collation. The run fails when the floor's names are not in order
// or the index does not hold them in the floor's order.
//
// Building the box item by item through the box engine (a new item copied
// from the box's template, its fields written, committed) is timed beside
// the same box encoded in memory and written with one plain write.
//
// qs-bench-box [count...]   (default 10000)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boxdb/boxformat.h"
#include "boxdb/dtm.h"
#include "boxdb/dtmsearch.h"

namespace fs = std::filesystem;
using namespace boxdb;

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

format::Box MakeBox(size_t count) {
    format::Box box;
    box.appId = {'B', 'N', 'C', 'H'};
    box.definitions = format::StandardDefinitions();
    box.definitions.push_back({1, 0, "NAME", "Name"});
    box.definitions.push_back({1, 0, "NOTE", "Note"});
    box.definitions.push_back({1, 0, "MAIL", "Mail"});
    for (size_t i = 0; i < count; ++i) {
        format::Item item{static_cast<uint16_t>(i + 1), std::vector<std::vector<uint8_t>>(box.definitions.size())};
        item.fields[0] = {0};
        // Names in no order, in mixed case.
        const uint32_t mixed = static_cast<uint32_t>((i + 1) * 2654435761u);
        const std::string name = std::string(1, static_cast<char>((mixed & 1) ? 'A' + mixed % 26 : 'a' + mixed % 26)) +
                                 "ame " + std::to_string(mixed % 100000);
        const std::string note(40 + i % 200, static_cast<char>('a' + i % 26));
        const std::string mail = "person" + std::to_string(i) + "@example.org";
        item.fields[box.definitions.size() - 3].assign(name.begin(), name.end());
        item.fields[box.definitions.size() - 2].assign(note.begin(), note.end());
        item.fields[box.definitions.size() - 1].assign(mail.begin(), mail.end());
        box.items.push_back(std::move(item));
    }
    return box;
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

// The file read with one fread and its records walked as they lie: each
// record a number word, a length and its body; an item's body a format
// word, the length of its table of field sizes (one, two or four bytes
// each) and the fields. Sums each field's length and first byte (the
// "ATTR" field, the first, as the engine gives it: stored XOR 0x40).
uint64_t PlainWalk(const std::string& path) {
    std::vector<uint8_t> file;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        file.resize(static_cast<size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(file.data(), 1, file.size(), f) != file.size()) file.clear();
        std::fclose(f);
    }
    uint64_t sum = 0;
    if (file.size() < 8) return sum;
    const uint8_t* p = file.data();
    const size_t end = file.size() - 2;
    for (size_t r = Get32(p + 4); r + 6 <= end && Get16(p + r) != 0xFFFF;) {
        const uint16_t number = Get16(p + r);
        const uint32_t length = Get32(p + r + 2);
        if (number >= 1 && number <= 0xFEFF && length >= 4) {
            const uint8_t* body = p + r + 6;
            const uint16_t table = Get16(body + 2);
            const uint8_t* data = body + 4 + table;
            for (uint32_t at = 0, field = 0; at < table; ++field) {
                const uint8_t* e = body + 4 + at;
                uint32_t size = e[0];
                at += 1;
                if (e[0] >= 0xC0) {
                    size = (e[0] & 0x3Fu) << 24 | e[1] << 16 | e[2] << 8 | e[3];
                    at += 3;
                } else if (e[0] >= 0x80) {
                    size = (e[0] & 0x3Fu) << 8 | e[1];
                    at += 1;
                }
                if (size) sum += size + (field == 0 && size == 1 ? data[0] ^ 0x40 : data[0]);
                data += size;
            }
        }
        r += 6 + length;
    }
    return sum;
}

// The sort floor: std::sort with the collation (which answers
// cmp::kBefore, kEqual or kAfter, never a signed number).
bool Before(const std::vector<uint8_t>* a, const std::vector<uint8_t>* b) {
    return DtmTextCollate(a->data(), b->data(), static_cast<uint32_t>(a->size()), static_cast<uint32_t>(b->size())) ==
           cmp::kBefore;
}
void SortNames(std::vector<const std::vector<uint8_t>*>& names) { std::sort(names.begin(), names.end(), Before); }
// Whether no name stands after one the collation puts after it.
bool InOrder(const std::vector<const std::vector<uint8_t>*>& names) {
    return std::adjacent_find(names.begin(), names.end(), [](const auto* a, const auto* b) {
               return DtmTextCollate(a->data(), b->data(), static_cast<uint32_t>(a->size()),
                                     static_cast<uint32_t>(b->size())) == cmp::kAfter;
           }) == names.end();
}

struct Row {
    std::string what;
    double seconds, floor, target;
};
std::vector<Row> rows;
bool failed = false;
constexpr int kRounds = 5;

void ReadAll(const std::string& dir, size_t count) {
    const format::Box box = MakeBox(count);
    std::vector<uint8_t> bytes;
    if (!format::Encode(box, &bytes)) {
        std::fprintf(stderr, "box: cannot encode %zu items\n", count);
        failed = true;
        return;
    }
    const std::string name = "F0-B" + std::to_string(count) + ".BOX";
    std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    // Floor: one fread of the whole file, then a plain walk over its
    // records, every field of every item touched. Each figure is the
    // quickest of several rounds: a loaded machine only ever adds time, and
    // a round of the engine lasts long enough to be cut into by others.
    double floor = 1e9, engine = 1e9;
    uint64_t floorSum = 0, sum = 0;
    for (int round = 0; round < 5 * kRounds && !failed; ++round) {
        auto start = Clock::now();
        floorSum = PlainWalk(dir + "/" + name);
        floor = std::min(floor, Seconds(start));

        start = Clock::now();
        sum = 0;
        DtmBox* handle = DtmBoxOpen(name.c_str());
        if (!handle) {
            std::fprintf(stderr, "box: cannot open %s\n", name.c_str());
            failed = true;
            return;
        }
        std::vector<uint8_t> buffer(4096);
        for (const format::Item& item : box.items) {
            for (const format::Definition& def : box.definitions) {
                DtmFieldRef ref{item.number, {}};
                std::memcpy(ref.tag, def.tag.data(), 4);
                uint32_t length = static_cast<uint32_t>(buffer.size());
                const DtmCode rc = DtmItemRead(handle, &ref, buffer.data(), &length);
                if (rc == dtm::kOk) {
                    sum += length + (length ? buffer[0] : 0);
                } else if (rc != dtm::kNotFound) {
                    failed = true;
                }
            }
        }
        DtmBoxClose(handle);
        engine = std::min(engine, Seconds(start));
    }
    if (sum != floorSum) {
        std::fprintf(stderr, "box: the engine read other bytes than the file holds\n");
        failed = true;
    }
    rows.push_back({"read all fields of " + std::to_string(count) + " items", engine, floor, 20});

    // The index sorted by the name field, beside std::sort of the same
    // names with the same collation; each the quickest of several rounds,
    // the index filled afresh (in item order) before each of its sorts.
    const std::string index = "F0-B" + std::to_string(count) + ".TDX";
    const std::string boxName = name.substr(3);
    const uint8_t keys[] = {'N', 'A', 'M', 'E', 0xFE, 0x80};
    if (DtmIdxCreate(index.c_str(), 0) || DtmIdxSetSection(index.c_str(), 1, boxName.data(), static_cast<uint16_t>(boxName.size())) ||
        DtmIdxSetSection(index.c_str(), 2, keys, sizeof keys)) {
        std::fprintf(stderr, "box: cannot make the index\n");
        failed = true;
        return;
    }
    const size_t nameField = box.definitions.size() - 3;
    std::vector<const std::vector<uint8_t>*> unsorted, names;
    for (const format::Item& item : box.items) unsorted.push_back(&item.fields[nameField]);
    double sort = 1e9, floorSort = 1e9;
    for (int round = 0; round < kRounds && !failed; ++round) {
        if (DtmIdxFillAll(index.c_str(), nullptr)) {
            std::fprintf(stderr, "box: cannot fill the index\n");
            failed = true;
            return;
        }
        auto start = Clock::now();
        if (DtmIdxSort(index.c_str(), nullptr) != dtm::kOk) failed = true;
        sort = std::min(sort, Seconds(start));
        names = unsorted;
        start = Clock::now();
        SortNames(names);
        floorSort = std::min(floorSort, Seconds(start));
    }
    // The floor must sort, and the index must hold the names in its order.
    if (!InOrder(names)) {
        std::fprintf(stderr, "box: the floor's names are not in order\n");
        failed = true;
    }
    for (size_t position = 0; position < names.size() && !failed; ++position) {
        uint16_t item = 0;
        if (DtmIdxGetItem(index.c_str(), static_cast<uint16_t>(position + 1), &item) || item < 1 || item > count ||
            box.items[item - 1].fields[nameField] != *names[position]) {
            std::fprintf(stderr, "box: the index's position %zu is not the floor's name\n", position + 1);
            failed = true;
        }
    }
    rows.push_back({"sort the index of " + std::to_string(count) + " items", sort, floorSort, 10});
}


// An empty item record body (format word, size table, "ATTR" stored 0x40)
// for a box of n definitions: the template new items are copied from.
std::vector<uint8_t> Template(size_t n) {
    std::vector<uint8_t> body{2, 0, static_cast<uint8_t>(n), 0};
    body.push_back(1);
    body.insert(body.end(), n - 1, 0);
    body.push_back(0x40);
    return body;
}

void Build(const std::string& dir, size_t count) {
    const format::Box box = MakeBox(count);
    const std::string name = "F0-N" + std::to_string(count) + ".BOX";

    // Floor: the box encoded in memory and written at once.
    auto start = Clock::now();
    {
        std::vector<uint8_t> bytes;
        if (!format::Encode(box, &bytes)) failed = true;
        std::ofstream(dir + "/plain-" + name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const double floor = Seconds(start);

    start = Clock::now();
    const size_t standard = format::StandardDefinitions().size();
    std::vector<DtmDefInput> defs;
    for (size_t i = standard; i < box.definitions.size(); ++i) {
        DtmDefInput in{};
        in.type = box.definitions[i].type;
        std::memcpy(in.tag, box.definitions[i].tag.data(), 4);
        std::strncpy(in.name, box.definitions[i].name.c_str(), sizeof in.name - 1);
        defs.push_back(in);
    }
    int added = 0;
    const std::vector<uint8_t> blank = Template(box.definitions.size());
    if (DtmBoxCreate(name.c_str(), 0x48434E42) ||
        DtmItemDefAdd(name.c_str(), defs.data(), static_cast<uint16_t>(defs.size()), &added) ||
        DtmRawWrite(name.c_str(), 0xFF01, blank.data(), static_cast<uint32_t>(blank.size()))) {
        std::fprintf(stderr, "box: cannot create %s\n", name.c_str());
        failed = true;
        return;
    }
    DtmBox* handle = DtmBoxOpen(name.c_str());
    if (!handle) {
        failed = true;
        return;
    }
    for (const format::Item& item : box.items) {
        uint16_t pending = 0xFF00, target = 0;
        if (DtmItemCopy(handle, 0xFF01, &pending)) failed = true;
        for (size_t f = standard; f < box.definitions.size(); ++f) {
            DtmFieldRef ref{0xFF00, {}};
            std::memcpy(ref.tag, box.definitions[f].tag.data(), 4);
            if (DtmItemWrite(handle, &ref, item.fields[f].data(), static_cast<uint32_t>(item.fields[f].size())))
                failed = true;
        }
        if (DtmItemCopy(handle, 0xFF00, &target)) failed = true;
    }
    DtmBoxClose(handle);
    const double engine = Seconds(start);
    uint32_t bytes = 0;
    uint16_t items = 0;
    if (DtmBoxGetUsage(name.c_str(), &bytes, &items) || items != count) {
        std::fprintf(stderr, "box: the built box holds %u items, not %zu\n", items, count);
        failed = true;
    }
    rows.push_back({"build a box of " + std::to_string(count) + " items", engine, floor, 0});
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
    if (counts.empty()) counts = {10000};
    char dir[] = "/tmp/qs-bench-box-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    DtmSetBasePath((std::string(dir) + "/").c_str());
    for (size_t count : counts) {
        ReadAll(dir, count);
        Build(dir, count);
    }
    std::printf("%-34s %10s %10s %8s %10s\n", "box", "seconds", "floor", "ratio", "target");
    for (const Row& r : rows) {
        const double ratio = r.seconds / r.floor;
        if (r.target > 0) {
            std::printf("%-34s %10.3f %10.4f %8.1f <=%-8.0f %s\n", r.what.c_str(), r.seconds, r.floor, ratio, r.target,
                        ratio <= r.target ? "met" : "NOT MET");
        } else {
            std::printf("%-34s %10.3f %10.4f %8.1f   (none)\n", r.what.c_str(), r.seconds, r.floor, ratio);
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failed ? 1 : 0;
}
