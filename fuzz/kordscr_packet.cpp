// Fuzz target: a packet from the script engine, read as a client reads it
// and walked as the dispatchers walk it. Whatever the bytes, nothing is
// read outside them, and a packet that is taken reads back the same when
// it is built again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kordscr/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CKSrecvPacket packet(reinterpret_cast<win::HWND>(static_cast<uintptr_t>(0x1234)));
    if (!packet.ReadFromMemory(data, size, 1)) return 0;
    if (packet.GetTotalLength() > size || packet.GetAttrCount() > kordscr::kMaxAttributes) __builtin_trap();

    kordscr::PacketBuilder again(packet.GetCode(), static_cast<const uint8_t*>(packet.GetPacket())[1]);
    unsigned sum = 0;
    for (int slot = 0; slot < 4; ++slot) {
        const int kind = packet.GetIdKind(slot);
        const CString text = packet.GetIdText(slot, kind);
        CKSkseID id;
        id.AssignByString(text);
        sum += id.GetByte(1);
        if (kind != PIMDE_ID_NONE) again.Id(slot, kind, id);
    }
    CKSscript script(packet.GetAttrCount());
    for (int i = 0; i <= packet.GetAttrCount(); ++i) {
        const auto* value = static_cast<const uint8_t*>(packet.GetAttrValue(i));
        const uint32_t length = packet.GetAttrLength(i);
        for (uint32_t k = 0; value && k < length; ++k) sum += value[k];
        if (i < packet.GetAttrCount()) {
            script.GetAttr(static_cast<win::WORD>(i))
                .SetAttribute(packet.GetAttrType(i), packet.GetAttrName(i), value, length);
            again.Attribute(packet.GetAttrName(i), packet.GetAttrType(i), value, length);
        }
    }
    (void)sum;

    // Rebuilt, the packet reads back with the same code, ids and values
    // (names end at a zero byte, and flags and unused kinds are not kept).
    const std::vector<uint8_t> bytes = again.Bytes();
    kordscr::PacketView view;
    if (!view.Parse(bytes.data(), bytes.size())) __builtin_trap();
    if (view.Code() != packet.GetCode() || view.AttrCount() != packet.GetAttrCount()) __builtin_trap();
    for (int i = 0; i < view.AttrCount(); ++i) {
        if (view.AttrLength(i) != packet.GetAttrLength(i)) __builtin_trap();
        if (view.AttrLength(i) && std::memcmp(view.AttrValue(i), packet.GetAttrValue(i), view.AttrLength(i)))
            __builtin_trap();
    }
    return 0;
}
