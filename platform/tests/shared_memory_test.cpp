/*
 * Covers named shared memory, both between two processes and within one. A child creates and fills
 * a mapping while the parent opens it by name, and two events keep them in step: one says the
 * bytes are written, the other that the reader has finished. The remaining tests pin down that a
 * mapping keeps its first size, lives as long as a handle or view holds it, and sets a definite
 * error when a request is refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/root.h"
#include "qs_test/test_main.h"
#include "win/errors.h"
#include "win/shared_memory.h"
#include "win/sync.h"

using namespace win;

namespace {

constexpr DWORD kLong = 10000;  // waits that should succeed

// Starts at 1 and first reaches a zero byte at i = 73 (73 * 7 + 1 = 512), so in a 59-byte packet
// no written byte can be mistaken for fresh, zeroed memory.
unsigned char Pattern(size_t i) { return static_cast<unsigned char>(i * 7 + 1); }

std::string PacketName(unsigned window) {
    char name[16];
    // Two characters, eight hex digits and the zero take 11 of the 16 bytes; 0x0001A2B3 gives
    // F_0001A2B3.
    std::snprintf(name, sizeof name, "F_%08X", window);
    return name;
}

}  // namespace

// Writes a packet into new shared memory and keeps it until the reader is done.
QS_TEST_CHILD(write_packet) {
    // The arguments are the mapping's name, its size, and the names of the written and done
    // events. Each failing step has its own exit code, which the parent sees through WaitChild.
    const size_t size = std::strtoul(argv[2], nullptr, 10);
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), argv[1]);
    HANDLE written = OpenEvent(EVENT_ALL_ACCESS, FALSE, argv[3]);
    HANDLE done = OpenEvent(EVENT_ALL_ACCESS, FALSE, argv[4]);
    if (!mapping || GetLastError() != ERROR_SUCCESS || !written || !done) return 2;
    auto* bytes = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!bytes) return 3;
    for (size_t i = 0; i < size; ++i) bytes[i] = Pattern(i);
    SetEvent(written);
    // The mapping stays open here because its name vanishes with the last holder; leaving earlier
    // could beat the parent to OpenFileMapping.
    if (WaitForSingleObject(done, kLong) != WAIT_OBJECT_0) return 4;
    UnmapViewOfFile(bytes);
    CloseHandle(mapping);
    return 0;
}

TEST(SharedMemory, WrittenByOneProcessReadByAnotherAtItsExactSize) {
    const std::string name = PacketName(0x0001A2B3);
    const size_t size = 59;  // a packet with one 5-byte attribute
    // Both events are made before the child starts, since the child merely opens them by name.
    // They are manual-reset and begin unsignalled.
    HANDLE written = CreateEvent(nullptr, TRUE, FALSE, "shm-written");
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, "shm-done");
    const pid_t child = qs::test::SpawnChild("write_packet", {name, std::to_string(size), "shm-written", "shm-done"});
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(written, kLong), WAIT_OBJECT_0);

    HANDLE mapping = OpenFileMapping(FILE_MAP_READ, TRUE, name.c_str());
    ASSERT_NE(mapping, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    // The size is the 59 bytes asked for, not a whole number of pages.
    EXPECT_EQ(plat::MappedViewSize(bytes), size);
    bool same = true;
    for (size_t i = 0; i < size; ++i) same &= bytes[i] == Pattern(i);
    EXPECT_TRUE(same);
    // Clearing the error first proves that the code checked below was set by this call.
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);  // opened for reading only
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(UnmapViewOfFile(bytes));
    EXPECT_TRUE(CloseHandle(mapping));

    // The parent has already dropped its view and handle, so the child is the last holder and its
    // exit must remove the name.
    SetEvent(done);
    EXPECT_EQ(qs::test::WaitChild(child, kLong), 0);
    SetLastError(0);
    EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str()), nullptr);  // gone with its last holder
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(written);
    CloseHandle(done);
}

TEST(SharedMemory, AnExistingNameKeepsItsSizeAndAViewKeepsTheMemory) {
    const std::string name = PacketName(0xABCD);
    HANDLE first = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 44, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* view = static_cast<unsigned char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(plat::MappedViewSize(view), 44u);
    EXPECT_EQ(view[0], 0);  // new memory is zero
    // The last byte of the 44, written through the first view and read back through the second.
    view[43] = 0x41;

    // Asking for 4096 bytes under a name in use still succeeds, but gives the existing 44 bytes
    // and reports that through the last error.
    HANDLE second = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    auto* again = static_cast<unsigned char*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(plat::MappedViewSize(again), 44u);
    EXPECT_EQ(again[43], 0x41);
    EXPECT_TRUE(UnmapViewOfFile(again));

    CloseHandle(first);
    CloseHandle(second);
    HANDLE reopened = OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str());  // the view still holds it
    ASSERT_NE(reopened, nullptr);
    // This handle has to go before the view does, or it would keep the name alive for the check
    // that expects it gone.
    CloseHandle(reopened);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
    SetLastError(0);
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(plat::MappedViewSize(view), 0u);
}

TEST(SharedMemory, RefusedRequests) {
    HANDLE mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, "shm-refused");
    ASSERT_NE(mapping, nullptr);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    struct Create {
        HANDLE file;
        DWORD protect, size;
        const char* name;
        DWORD error;
    };
    // One fault per row: no size, no name, a protection that is not supported, and a handle given
    // where INVALID_HANDLE_VALUE is expected.
    for (const Create& c : {Create{INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, "shm-zero", ERROR_INVALID_PARAMETER},
                            Create{INVALID_HANDLE_VALUE, PAGE_READWRITE, 10, nullptr, ERROR_INVALID_PARAMETER},
                            Create{INVALID_HANDLE_VALUE, 0x40, 10, "shm-exec", ERROR_INVALID_PARAMETER},
                            Create{event, PAGE_READWRITE, 10, "shm-file", ERROR_NOT_SUPPORTED}}) {
        SetLastError(0);
        EXPECT_EQ(CreateFileMapping(c.file, nullptr, c.protect, 0, c.size, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    struct Map {
        DWORD access, offset;
        SIZE_T bytes;
    };
    // The mapping holds 100 bytes. The rows ask for no access, for two offsets beyond the end, and
    // for 101 bytes, one too many.
    for (const Map& m : {Map{0, 0, 0}, Map{FILE_MAP_READ, 4096, 0}, Map{FILE_MAP_READ, 65536, 0},
                         Map{FILE_MAP_READ, 0, 101}}) {
        SetLastError(0);
        EXPECT_EQ(MapViewOfFile(mapping, m.access, 0, m.offset, m.bytes), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    void* part = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 10);
    EXPECT_EQ(plat::MappedViewSize(part), 10u);
    UnmapViewOfFile(part);
    CloseHandle(event);
    CloseHandle(mapping);
}
