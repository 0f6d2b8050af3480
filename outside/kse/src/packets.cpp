// The ids, attributes and command names of the engine's packets (see
// packets.h).
#include "packets.h"

#include <cstdlib>

namespace kse {

using kordscr::PacketBuilder;
using kordscr::PacketView;

// The %04x format pads to four lower-case digits, so 0x0101 travels as "0101" and 0xab as "00ab".
// The cast makes the argument the unsigned int that the format reads. SlotWord turns the text back
// into the number.
CKSkseID Word(uint16_t value) {
    CString text;
    text.Format("%04x", static_cast<unsigned>(value));
    CKSkseID id;
    id.AssignByString(text);
    return id;
}

CKSkseID Text(const char* text) {
    CKSkseID id;
    id.AssignByString(text);
    return id;
}

// The kind is checked before the text is read, so text of another kind is not parsed as a number.
// The result is an int because -1 must stay apart from every 16-bit value: "0010" gives 16 and
// "ffff" gives 65535. Text of the right kind without hex digits gives 0, not -1.
int SlotWord(const PacketView& p, int slot, int kind) {
    if (p.IdKind(slot) != kind) return -1;
    const CString text = p.IdText(slot, kind);
    return static_cast<int>(std::strtoul(text, nullptr, 16));
}

// The length goes in explicitly, so zero bytes inside the value stay. A null value gives an empty
// string, which the caller cannot tell from an attribute of length 0.
std::string AttrText(const PacketView& p, int i) {
    const uint8_t* v = p.AttrValue(i);
    return v ? std::string(reinterpret_cast<const char*>(v), p.AttrLength(i)) : std::string();
}

// Attributes go over in their order with name, type, bytes and length unchanged; those already in
// b stay. Returning b lets the call stand inside a chain of builder calls.
PacketBuilder& CopyAttributes(PacketBuilder& b, const PacketView& p) {
    for (int i = 0; i < p.AttrCount(); ++i) b.Attribute(p.AttrName(i), p.AttrType(i), p.AttrValue(i), p.AttrLength(i));
    return b;
}

// Built through Word, so an id in this text has the same digits as in a packet.
std::string Hex4(uint16_t v) { return std::string(Word(v).GetString()); }

// The names are string literals: the caller may keep the pointer and must not free it.
const char* CodeName(uint16_t code) {
    switch (code) {
    case PIMDE_NOREPLY_SCRIPT: return "NOREPLY_SCRIPT";
    case PIMDE_SYNC_SCRIPT: return "SYNC_SCRIPT";
    case PIMDE_SCRIPT_REPLY: return "SCRIPT_REPLY";
    case PIMDE_SCRIPT_CANCEL: return "SCRIPT_CANCEL";
    case PIMDE_SCRIPT_NAK: return "SCRIPT_NAK";
    case PIMDE_REGISTER_SERVER: return "REGISTER_SERVER";
    case PIMDE_UNREGISTER_SERVER: return "UNREGISTER_SERVER";
    case PIMDE_REGISTER_PEER: return "REGISTER_PEER";
    case PIMDE_UNREGISTER_PEER: return "UNREGISTER_PEER";
    case PIMDE_GET_REMOTE_MACHINE_ID: return "GET_REMOTE_MACHINE_ID";
    case PIMDE_OPEN_PEER: return "OPEN_PEER";
    case PIMDE_CLOSE_PEER: return "CLOSE_PEER";
    case PIMDE_LISTEN_PEER: return "LISTEN_PEER";
    case PIMDE_UNLISTEN_PEER: return "UNLISTEN_PEER";
    case PIMDE_SHUTDOWN_PEER: return "SHUTDOWN_PEER";
    case PIMDE_REGISTER_PASSWORD: return "REGISTER_PASSWORD";
    case PIMDE_MODIFY_PASSWORD: return "MODIFY_PASSWORD";
    case PIMDE_UNREGISTER_PASSWORD: return "UNREGISTER_PASSWORD";
    case PIMDE_REGISTER_LOCAL_PASSWORD: return "REGISTER_LOCAL_PASSWORD";
    case PIMDE_MODIFY_LOCAL_PASSWORD: return "MODIFY_LOCAL_PASSWORD";
    case PIMDE_UNREGISTER_LOCAL_PASSWORD: return "UNREGISTER_LOCAL_PASSWORD";
    case PIMDE_REGISTER_REMOTE_PASSWORD: return "REGISTER_REMOTE_PASSWORD";
    case PIMDE_MODIFY_REMOTE_PASSWORD: return "MODIFY_REMOTE_PASSWORD";
    case PIMDE_UNREGISTER_REMOTE_PASSWORD: return "UNREGISTER_REMOTE_PASSWORD";
    case PIMDE_LOCK_LOCAL_PASSWORD: return "LOCK_LOCAL_PASSWORD";
    case PIMDE_UNLOCK_LOCAL_PASSWORD: return "UNLOCK_LOCAL_PASSWORD";
    default: return "UNKNOWN";
    }
}
}  // namespace kse
