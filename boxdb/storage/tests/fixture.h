// Box files for the engine's tests: made with the format kit, read back
// and checked with it after every change the engine makes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "boxdb/boxformat.h"
#include "boxdb/dtm.h"
#include "qs_test/test_main.h"

namespace boxtest {

using Bytes = std::vector<uint8_t>;
namespace format = boxdb::format;

// A folder of its own as the engine's base path.
inline std::string UseFreshBase() {
    static int n = 0;
    const std::string dir = qs::test::MakeTempDir("box" + std::to_string(++n));
    boxdb::DtmSetBasePath((dir + "/").c_str());
    return dir;
}

inline void WriteFile(const std::string& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& dir, const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Definitions: the standard four and a text "NAME", a date "DATE" and a
// category field "CTGR".
inline std::vector<format::Definition> Definitions() {
    auto defs = format::StandardDefinitions();
    defs.push_back({1, 0, "NAME", "Name"});
    defs.push_back({4, 0, "DATE", "Date"});
    defs.push_back({0x0C, 0, "CTGR", "Categories"});
    return defs;
}

// An item with "ATTR" 0 and a name.
inline format::Item Item(uint16_t number, const std::string& name = {}, uint8_t attr = 0) {
    format::Item item{number, std::vector<Bytes>(7)};
    item.fields[0] = {attr};
    item.fields[4] = Bytes(name.begin(), name.end());
    return item;
}

inline format::Box BoxOf(std::vector<format::Item> items) {
    format::Box box;
    box.appId = {'T', 'E', 'S', 'T'};
    box.definitions = Definitions();
    box.items = std::move(items);
    return box;
}

inline Bytes Encoded(const format::Box& box) {
    Bytes bytes;
    EXPECT_TRUE(format::Encode(box, &bytes));
    return bytes;
}

// The box file checked whole; gives what it holds.
inline format::Box Checked(const std::string& dir, const std::string& name) {
    const Bytes bytes = ReadFile(dir, name);
    format::Box box;
    std::string why;
    EXPECT_TRUE(format::Decode(bytes.data(), bytes.size(), &box, &why)) << name << ": " << why;
    return box;
}

inline boxdb::DtmFieldRef Ref(uint16_t item, const char* tag) {
    boxdb::DtmFieldRef ref{item, {}};
    std::memcpy(ref.tag, tag, 4);
    return ref;
}

// Reads a field whole, as the link library does: size first, then the bytes.
inline boxdb::DtmCode ReadField(boxdb::DtmBox* box, uint16_t item, const char* tag, Bytes* out) {
    const boxdb::DtmFieldRef ref = Ref(item, tag);
    uint32_t length = 0;
    boxdb::DtmCode rc = boxdb::DtmItemRead(box, &ref, nullptr, &length);
    out->clear();
    if (rc == 0) return 0;
    if (rc != boxdb::dtm::kTooSmall) return rc;
    out->resize(length);
    return boxdb::DtmItemRead(box, &ref, out->data(), &length);
}

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace boxtest
