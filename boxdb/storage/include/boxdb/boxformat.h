// The box file format in memory: a writer that lays out a whole box as the
// engine lays it out, and a reader that checks every structure of a box
// (header, definitions, record area, directory, overflow pages and table,
// linked-file list, item records) before it hands out the items.
//
// Stateless and independent of the engine's process-wide tables, so that
// any thread may use it; the engine's tests use it as their oracle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace boxdb::format {

struct Definition {
    uint8_t type = 0;
    uint8_t second = 0;
    std::string tag;    // four characters
    std::string name;   // at most 38 bytes
};

struct Link {
    uint8_t pathKind = 1;
    uint8_t fileKind = 27;
    uint8_t flags = 0;
    uint8_t indexType = 0;
    std::string name;
};

// An item: its fields in definition order, as the engine reads them (the
// one-byte "ATTR" field in value form; it is stored XOR 0x40).
struct Item {
    uint16_t number = 0;
    std::vector<std::vector<uint8_t>> fields;
};

struct Box {
    std::array<uint8_t, 4> appId{};
    uint8_t deleteMode = 0xFF;
    uint8_t userByte = 0xFF;
    uint32_t workSize = 0xFFFFFFFF;
    std::vector<Definition> definitions;
    std::vector<Link> links;
    std::vector<Item> items;      // ordinary items, numbers 1 to 0xFEFF
    std::vector<Item> reserved;   // numbers 0xFF01 to 0xFFEF, at most ten
};

// "ATTR", "tPID", "mDTM", "mISC", as the engine's first block holds them.
std::vector<Definition> StandardDefinitions();
// Tag equality: the case of the first character ignored.
bool TagEqual(const std::string& a, const std::string& b);
// The index of the definition with the tag, or -1.
int FindDefinition(const std::vector<Definition>& definitions, const std::string& tag);

// Lays out a box: header, directory page, definitions, the linked-file list,
// reserved items, the items in number order, overflow pages and table, end
// marker. Gives false (and no bytes) for what the format cannot hold.
bool Encode(const Box& box, std::vector<uint8_t>* out);

// Reads and checks a box; false with a reason for anything damaged. Items
// are those the directory points at, in number order.
bool Decode(const uint8_t* data, size_t size, Box* out, std::string* why = nullptr);

// Index files: the 24-byte header, sections and the item list.
struct IndexEntry {
    uint16_t item = 0;
    uint8_t attribute = 0;
    uint8_t flags = 0;
};
struct Index {
    uint8_t kind = 27;
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sections;
    bool hasList = false;
    std::vector<IndexEntry> entries;
};
bool EncodeIndex(const Index& index, std::vector<uint8_t>* out);
bool DecodeIndex(const uint8_t* data, size_t size, Index* out, std::string* why = nullptr);

}  // namespace boxdb::format
