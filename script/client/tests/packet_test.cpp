/*
 * Checks the packet layout in both directions. CKSsendPacket builds into named shared memory,
 * which Read copies out for a byte-by-byte comparison; Offer puts prepared bytes under the name
 * from which CKSrecvPacket reads. PacketBuilder makes the same format without shared memory, and
 * so supplies both the expected bytes and the packets to be damaged. The handle returned by Offer
 * has to stay open until the packet has been read, since the memory goes away with its last user.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kordscr/packet.h"
#include "kstest/harness.h"
#include "win/errors.h"
#include "win/handle.h"
#include "win/shared_memory.h"

using kstest::Bytes;

namespace {

// The window value becomes part of the mapping name as eight upper-case hex digits, so this one
// gives F_00ABCDEF for sending.
const win::HWND kClient = reinterpret_cast<win::HWND>(static_cast<uintptr_t>(0x00ABCDEF));

// Returns no bytes when no mapping has that name, which is how a test sees that a packet was
// released. The bytes are copied before the view is closed, so the result does not depend on the
// mapping.
Bytes Read(const char* name) {
    win::HANDLE m = win::OpenFileMapping(win::FILE_MAP_READ, win::FALSE, name);
    if (!m) return {};
    const auto* v = static_cast<const uint8_t*>(win::MapViewOfFile(m, win::FILE_MAP_READ, 0, 0, 0));
    Bytes out(v, v + plat::MappedViewSize(v));
    win::UnmapViewOfFile(v);
    win::CloseHandle(m);
    return out;
}

// Puts bytes where the client reads the engine's packet; the handle keeps them.
win::HANDLE Offer(const Bytes& bytes) { return kstest::OfferMapping(kordscr::MappingName('B', kClient), bytes); }

}  // namespace

TEST(Packet, BuiltPacketsAreByteExact) {
    EXPECT_STREQ(kordscr::MappingName('F', kClient), "F_00ABCDEF");

    CKSsendPacket empty(kClient);
    ASSERT_EQ(empty.Build(0, nullptr), 1);
    empty.SetCode(PIMDE_SCRIPT_CANCEL);
    // A packet without attributes is just the 44-byte header. Bytes 2 to 5 hold the total length
    // with the high byte first, and bytes 6 and 7 the code; the rest stays zero, including the
    // attribute count at 42.
    const Bytes header{0x41, 0, 0, 0, 0, 44, 0x0C, 0x01};
    Bytes expected(44, 0);
    std::copy(header.begin(), header.end(), expected.begin());
    EXPECT_EQ(Read("F_00ABCDEF"), expected);
    empty.Release();

    // A script request: handle 00a3 in slot 0, server 0001 in slot 1, one
    // 5-byte attribute, request flag 0x34.
    CKSsendPacket send(kClient);
    // Build gets the value lengths alone and adds the framing: 4 bytes of name, 4 of length field
    // and 2 of type. One 5-byte value therefore makes 44 + 10 + 5 = 59 bytes. The length field
    // counts the type and the value, hence 7 in the expected bytes.
    const win::DWORD lengths[] = {5};
    ASSERT_EQ(send.Build(1, lengths), 1);
    send.SetCode(PIMDE_SYNC_SCRIPT);
    // One hex digit per slot, slot 0 in the highest: 2 marks a peer handle, 4 a server, 0 an
    // unused slot. Here the kinds are set by hand, while PacketBuilder derives them from its Id
    // calls.
    send.SetIdKinds(0x2400);
    send.SetId(0, PIMDE_ID_PEER_HANDLE, kstest::Id<CKSpeerHandle>("00a3"));
    send.SetId(1, PIMDE_ID_SERVER, kstest::Id<CKSserverID>("0001"));
    send.SetAttribute(0, "PKSE", 1, "hello");
    send.SetRequestFlag(0x34);
    const Bytes golden{
        0x41, 0x34, 0, 0, 0, 59, 0x01, 0x01, 0x24, 0x00,          // mark, flag, total, code, kinds
        0x00, 0xA3, 0, 0, 0, 0, 0, 0,                             // slot 0
        0x00, 0x01, 0, 0, 0, 0, 0, 0,                             // slot 1
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           // slots 2, 3
        0, 1,                                                     // count
        'P', 'K', 'S', 'E', 0, 0, 0, 7, 1, 0, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(Read("F_00ABCDEF"), golden);
    EXPECT_NE(send.HScript(), 0);

    // The same packet from the builder and back through the reader.
    const Bytes built = kordscr::PacketBuilder(PIMDE_SYNC_SCRIPT, 0x34)
                            .Id(0, PIMDE_ID_PEER_HANDLE, kstest::Id<CKSpeerHandle>("00a3"))
                            .Id(1, PIMDE_ID_SERVER, kstest::Id<CKSserverID>("0001"))
                            .Attribute("PKSE", 1, "hello", 5)
                            .Bytes();
    EXPECT_EQ(built, golden);
    send.Release();
    EXPECT_TRUE(Read("F_00ABCDEF").empty()) << "released memory is gone";
}

TEST(Packet, ReceivedPacketsReadBack) {
    const Bytes bytes = kordscr::PacketBuilder(PIMDE_COMMAND_DONE)
                            .Id(0, PIMDE_ID_MACHINE, kstest::Id<CKSmachineID>("0123456789abcdef"))
                            .Id(1, PIMDE_ID_GENERIC, kstest::Id<CKSgenericID>("0000000000000001"))
                            .Id(2, PIMDE_ID_ERROR, kstest::Id<CKSerrorID>("00FF"))
                            .Attribute("RPL0", 11, "\x00\x01", 2)
                            .Attribute("EMPT", 11, nullptr, 0)
                            .Bytes();
    win::HANDLE offered = Offer(bytes);
    CKSrecvPacket packet(kClient);
    // The argument is not looked up anywhere in the packet; it comes back from HScript. The
    // offering handle is closed right after this call, so the checks below also show that the
    // packet stays readable without it.
    ASSERT_EQ(packet.Read(0x55), 1);
    win::CloseHandle(offered);
    EXPECT_EQ(packet.HScript(), 0x55);
    EXPECT_EQ(packet.GetCode(), PIMDE_COMMAND_DONE);
    EXPECT_EQ(packet.GetTotalLength(), bytes.size());
    EXPECT_EQ(packet.GetIdKind(0), PIMDE_ID_MACHINE);
    EXPECT_STREQ(packet.GetIdText(0, PIMDE_ID_MACHINE), "0123456789abcdef");
    EXPECT_STREQ(packet.GetIdText(2, PIMDE_ID_ERROR), "00ff") << "read back in lower case";
    CKSgenericID status;
    ASSERT_EQ(packet.GetId(1, PIMDE_ID_GENERIC, status), 1);
    EXPECT_EQ(status.GetWord(), 1);
    // Asking for a slot as a kind it does not hold must fail, even though the slot is filled.
    CKSserverID wrong;
    EXPECT_EQ(packet.GetId(1, PIMDE_ID_SERVER, wrong), 0) << "a slot of another kind";
    ASSERT_EQ(packet.GetAttrCount(), 2);
    EXPECT_STREQ(packet.GetAttrName(0), "RPL0");
    EXPECT_EQ(packet.GetAttrType(0), 11);
    ASSERT_EQ(packet.GetAttrLength(0), 2u);
    EXPECT_EQ(0, memcmp(packet.GetAttrValue(0), "\x00\x01", 2));
    EXPECT_EQ(packet.GetAttrLength(1), 0u);
    // An attribute of length 0 is present and counted, but its value pointer is null, the same as
    // for an index beyond the count. Callers need GetAttrCount to tell the two apart.
    EXPECT_EQ(packet.GetAttrValue(1), nullptr);
    EXPECT_EQ(packet.GetAttrValue(2), nullptr) << "beyond the count";

    CKSrecvPacket none(kClient);
    win::HANDLE zero = Offer(kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Bytes());
    ASSERT_EQ(none.Read(1), 1);
    win::CloseHandle(zero);
    EXPECT_EQ(none.GetAttrCount(), 0);
    EXPECT_EQ(none.GetAttrValue(0), nullptr);
    EXPECT_EQ(none.GetAttrLength(0), 0u);
}

TEST(Packet, HostilePacketsAreRefused) {
    // This packet has 44 + 10 + 6 = 60 bytes. The patches aim at the total at offset 2, the
    // attribute count at 42 and the first length field at 48, after the four name bytes. That
    // field holds 8: two bytes of type and six of value.
    const Bytes good = kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY).Attribute("RPL0", 11, "abcdef", 6).Bytes();
    auto with = [&](size_t at, std::initializer_list<uint8_t> patch) {
        Bytes b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    // The cases sit right at the limits. A total of 61 is one more than the 60 bytes present, and
    // 43 one less than a header. A length field of 1 cannot even hold the type, and 9 runs one
    // byte past the end. With 0xFFFFFFFF, a 32-bit sum of offset and length would wrap to a small
    // number and pass a careless comparison. A count of 11 is one above the ten attributes a
    // packet may have.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"total 0", with(2, {0, 0, 0, 0})},
        {"total below the header", with(2, {0, 0, 0, 43})},
        {"total beyond the memory", with(2, {0, 0, 0, 61})},
        {"total far beyond", with(2, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"length field 0", with(48, {0, 0, 0, 0})},
        {"length field 1", with(48, {0, 0, 0, 1})},
        {"attribute crossing the end", with(48, {0, 0, 0, 9})},
        {"length field wrapping", with(48, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"count beyond the attributes", with(42, {0, 2})},
        {"count 11", with(42, {0, 11})},
        {"shorter than a header", Bytes(good.begin(), good.begin() + 20)},
    };
    for (const auto& c : cases) {
        // Exactly as many bytes as the case has: reading past them is caught.
        win::HANDLE offered = Offer(c.bytes);
        CKSrecvPacket packet(kClient);
        EXPECT_EQ(packet.Read(7), 0) << c.what;
        // A refused packet must look empty, with neither the script value passed in nor a count
        // left behind from the bad bytes.
        EXPECT_EQ(packet.HScript(), 0) << c.what;
        EXPECT_EQ(packet.GetAttrCount(), 0) << c.what;
        win::CloseHandle(offered);
        // The same object is used again, so the memory path is tried on a packet that has already
        // refused once.
        EXPECT_EQ(packet.ReadFromMemory(c.bytes.data(), c.bytes.size(), 7), 0) << c.what;
    }
    // The good packet, and a total below the bytes at hand, are read.
    Bytes longer = good;
    // The header still says 60 while 76 bytes are at hand. The total decides where the packet
    // ends, and the surplus is no error.
    longer.resize(good.size() + 16, 0xEE);
    for (const Bytes* b : {&good, static_cast<const Bytes*>(&longer)}) {
        CKSrecvPacket packet(kClient);
        ASSERT_EQ(packet.ReadFromMemory(b->data(), b->size(), 7), 1);
        EXPECT_EQ(packet.GetTotalLength(), good.size());
    }
    // Another window value means another mapping name, and nothing was offered under it.
    CKSrecvPacket missing(reinterpret_cast<win::HWND>(static_cast<uintptr_t>(0x1111)));
    EXPECT_EQ(missing.Read(1), 0) << "no memory of that name";
}

TEST(Packet, BuildingTooManyAttributesLeavesNothing) {
    // All eleven lengths are zero, so size cannot be the cause of the refusal, just the number of
    // attributes.
    const win::DWORD lengths[11] = {};
    CKSsendPacket send(kClient);
    EXPECT_EQ(send.Build(11, lengths), 0);
    EXPECT_EQ(send.Packet(), nullptr);
    EXPECT_EQ(win::OpenFileMapping(win::FILE_MAP_READ, win::FALSE, "F_00ABCDEF"), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(kordscr::PacketBuilder(PIMDE_SCRIPT_REPLY)
                    .Text("1").Text("2").Text("3").Text("4").Text("5").Text("6").Text("7").Text("8").Text("9")
                    .Text("10").Text("11")
                    .Bytes()
                    .empty());

    // Memory of the same name that someone still holds is not written into.
    win::HANDLE held = win::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, 44,
                                              "F_00ABCDEF");
    ASSERT_NE(held, nullptr);
    const win::DWORD one[] = {100};
    EXPECT_EQ(send.Build(1, one), 0);
    win::CloseHandle(held);
    // With the last handle closed the name is free, and the same call with the same arguments
    // succeeds.
    EXPECT_EQ(send.Build(1, one), 1);
}
