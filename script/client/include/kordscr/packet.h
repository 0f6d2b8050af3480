// Packets between a client window and the script-engine program.
//
// A packet lies in named shared memory: "F_%08X" (client to engine,
// created by the client) and "B_%08X" (engine to client, created by the
// engine), each named after the client's window handle. Its numbers are
// big-endian:
//
//   0   1  mark 'A'
//   1   1  request flag (script requests only)
//   2   4  total length, header included
//   6   2  packet code
//   8   2  id kinds, four 4-bit fields (slot 0 is the high half of byte 8)
//   10  32 four id slots of 8 bytes
//   42  2  attribute count (at most 10)
//   44  .. attributes: name[4], length (value length + 2), type, flags 0,
//          value
//
// The messages that carry the packets are registered window messages; see
// Messages().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kordscr/ids.h"
#include "mfc/cstring.h"
#include "win/types.h"

namespace kordscr {

// The registered messages, the same numbers in every process of the suite
// root. Registered once per process, at the first call.
struct MessageNumbers {
    win::UINT initiate, ack, nak, request, terminate, info, notify;
};
const MessageNumbers& Messages();

constexpr const char* kInitiateName = "KORDMSG_PIMDE_INITIATE";
constexpr const char* kAckName = "KORDMSG_PIMDE_ACK";
constexpr const char* kNakName = "KORDMSG_PIMDE_NAK";
constexpr const char* kRequestName = "KORDMSG_PIMDE_REQUEST";
constexpr const char* kTerminateName = "KORDMSG_PIMDE_TERMINATE";
constexpr const char* kInfoName = "KORDMSG_PIMDE_INFO";
constexpr const char* kNotifyName = "KORDMSG_PIMDE_NOTIFY";

// The engine's window.
constexpr const char* kEngineClass = "KSEngineWClass";
constexpr const char* kEngineTitle = "KSEngine";

// The high word of lParam of INITIATE, TERMINATE and NOTIFY.
inline win::WORD HighWord(win::LPARAM lParam) { return static_cast<win::WORD>((lParam >> 16) & 0xFFFF); }

// The name of a client window's mapping, "F_%08X" or "B_%08X".
CString MappingName(char prefix, win::HWND client);

// The engine's version answer that a client accepts at the least.
constexpr win::DWORD kMinEngineVersion = 0x03000000;

}  // namespace kordscr

// Packet codes.
enum : win::WORD {
    PIMDE_NOREPLY_SCRIPT = 0x0001,
    PIMDE_SYNC_SCRIPT = 0x0101,
    PIMDE_ASYNC_SCRIPT = 0x0301,
    PIMDE_ASYNC_ACK = 0x0401,
    PIMDE_SCRIPT_REPLY = 0x0801,
    PIMDE_SCRIPT_CANCEL = 0x0C01,
    PIMDE_SCRIPT_NAK = 0x1801,
    PIMDE_REGISTER_SERVER = 0x2101,
    PIMDE_UNREGISTER_SERVER = 0x2102,
    PIMDE_REGISTER_PEER = 0x2104,
    PIMDE_UNREGISTER_PEER = 0x2105,
    PIMDE_GET_REMOTE_MACHINE_ID = 0x2106,
    PIMDE_OPEN_PEER = 0x210D,
    PIMDE_CLOSE_PEER = 0x210E,
    PIMDE_LISTEN_PEER = 0x210F,
    PIMDE_UNLISTEN_PEER = 0x2110,
    PIMDE_SHUTDOWN_PEER = 0x2111,
    PIMDE_REGISTER_PASSWORD = 0x2112,
    PIMDE_MODIFY_PASSWORD = 0x2113,
    PIMDE_UNREGISTER_PASSWORD = 0x2114,
    PIMDE_REGISTER_LOCAL_PASSWORD = 0x2115,
    PIMDE_MODIFY_LOCAL_PASSWORD = 0x2116,
    PIMDE_UNREGISTER_LOCAL_PASSWORD = 0x2117,
    PIMDE_REGISTER_REMOTE_PASSWORD = 0x2118,
    PIMDE_MODIFY_REMOTE_PASSWORD = 0x2119,
    PIMDE_UNREGISTER_REMOTE_PASSWORD = 0x211A,
    PIMDE_LOCK_LOCAL_PASSWORD = 0x211B,
    PIMDE_UNLOCK_LOCAL_PASSWORD = 0x211C,
    PIMDE_COMMAND_DONE = 0x2801,
    PIMDE_COMMAND_FAILED = 0x3801,
    PIMDE_ENGINE_ERROR = 0x5801,
};

// Id kinds of the slots.
enum : int {
    PIMDE_ID_NONE = 0,
    PIMDE_ID_MACHINE = 1,
    PIMDE_ID_PEER_HANDLE = 2,
    PIMDE_ID_PEER = 3,
    PIMDE_ID_SERVER = 4,
    PIMDE_ID_COMMAND = 5,
    PIMDE_ID_ERROR = 6,
    PIMDE_ID_GENERIC = 7,
};

// Error ids of the library itself.
constexpr win::WORD KSE_ERROR_CONNECTION = 0x0027;  // the engine refused or failed the connection
constexpr win::WORD KSE_ERROR_NOT_HANDLED = 0x0017;  // a server that does not handle script requests

namespace kordscr {

constexpr uint32_t kHeaderSize = 44;
constexpr uint32_t kAttributeHeaderSize = 10;
constexpr int kMaxAttributes = 10;
constexpr int kIdSlots = 4;
constexpr uint8_t kMark = 0x41;

// Bytes an id of this kind takes in its slot: 8 for machine and generic
// ids, 2 for the others.
int IdBytes(int kind);

// The slot bytes of an id: a 4-digit id as bytes GetByte(2), GetByte(1)
// and six zeros; a 16-digit id as its eight bytes in digit order.
void IdToSlot(const CKSkseID& id, int kind, uint8_t slot[8]);

// Writes the fields of a packet in place. The buffer holds exactly the
// total length, zero-filled; Layout computes the attribute positions.
class PacketWriter {
public:
    // The total length for these value lengths; 0 when there are more than
    // kMaxAttributes or the total does not fit 32 bits.
    static uint32_t TotalLength(int count, const uint32_t* valueLengths);

    // Writes mark, total and count into the zero-filled buffer of exactly
    // TotalLength bytes.
    PacketWriter(uint8_t* packet, int count, const uint32_t* valueLengths);

    void SetCode(uint16_t code);
    void SetIdKinds(uint16_t kinds);
    void SetRequestFlag(uint8_t flag);
    void SetIdSlot(int slot, const uint8_t bytes[8]);
    // The value length must be the one given at construction.
    void SetAttribute(int index, const char* name, uint8_t type, const void* value);

private:
    uint8_t* packet_;
    int count_;
    uint32_t lengths_[kMaxAttributes] = {};
    uint8_t* positions_[kMaxAttributes] = {};
};

// Builds a whole packet into a vector (the engine side, tests).
class PacketBuilder {
public:
    explicit PacketBuilder(uint16_t code, uint8_t requestFlag = 0) : code_(code), flag_(requestFlag) {}
    PacketBuilder& Id(int slot, int kind, const CKSkseID& id);
    PacketBuilder& Attribute(const char* name, uint8_t type, const void* value, uint32_t length);
    PacketBuilder& Text(const char* text);  // a "PKSE" attribute of type 1
    // Empty when there are more than kMaxAttributes.
    std::vector<uint8_t> Bytes() const;

private:
    struct Attr {
        char name[4];
        uint8_t type;
        std::vector<uint8_t> value;
    };
    uint16_t code_;
    uint8_t flag_;
    uint16_t kinds_ = 0;
    uint8_t slots_[kIdSlots][8] = {};
    std::vector<Attr> attrs_;
};

// A packet in memory, checked before anything is read from it: the total
// lies between the header size and the bytes at hand, the count is at most
// kMaxAttributes, every length field is at least 2 and every attribute
// lies within the total. Accessors never read outside the total.
class PacketView {
public:
    // False (and an empty view) for bytes that break any of the rules.
    bool Parse(const void* bytes, size_t available);

    const uint8_t* Data() const { return data_; }
    uint32_t TotalLength() const { return total_; }
    uint16_t Code() const;
    uint8_t RequestFlag() const;
    int IdKind(int slot) const;
    // The slot's bytes as lower-case digits, as many as the kind takes.
    CString IdText(int slot, int kind) const;
    uint16_t AttrCount() const { return count_; }
    // The four name characters as a text (empty for an absent attribute).
    CString AttrName(int index) const;
    uint8_t AttrType(int index) const;
    uint8_t AttrFlags(int index) const;
    uint32_t AttrLength(int index) const;
    // Null when the value is empty or the attribute absent.
    const uint8_t* AttrValue(int index) const;

private:
    const uint8_t* data_ = nullptr;
    uint32_t total_ = 0;
    uint16_t count_ = 0;
    const uint8_t* positions_[kMaxAttributes] = {};
};

}  // namespace kordscr

// The outgoing packet of a client window: "F_%08X", kept until the engine
// answers it with ACK or NAK.
class CKSsendPacket {
public:
    explicit CKSsendPacket(win::HWND client);
    CKSsendPacket(const CKSsendPacket&) = delete;
    CKSsendPacket& operator=(const CKSsendPacket&) = delete;
    ~CKSsendPacket();

    // Creates and maps the memory for count attributes of these value
    // lengths, zero-filled, with mark, total and count written. 0 for more
    // than 10 attributes, or when the memory cannot be had (nothing is
    // then left behind).
    int Build(int count, const win::DWORD* valueLengths);
    // Creates and maps the memory with exactly length bytes and copies the
    // caller's packet unchanged.
    int WriteRaw(const void* packet, win::DWORD length);

    void SetCode(win::WORD code);
    void SetIdKinds(win::WORD kinds);
    void SetRequestFlag(win::BYTE flag);
    void SetIdSlot(int slot, const win::BYTE bytes[8]);
    void SetId(int slot, int kind, const CKSkseID& id);
    // An error number as its high byte, its low byte and six zeros.
    void SetErrorSlot(int slot, win::WORD error);
    void SetAttribute(int index, const char* name, win::BYTE type, const void* value);

    // REQUEST to the engine, wParam the client window, lParam the hScript.
    win::BOOL Post(win::HWND engine) const;

    // The value of the mapping handle: the hScript of the REQUEST.
    win::LPARAM HScript() const { return reinterpret_cast<win::LPARAM>(m_mapping); }
    const win::BYTE* Packet() const { return m_view; }
    win::DWORD TotalLength() const { return m_total; }

    // Wipes and unmaps the view and closes the mapping.
    void Release();

private:
    bool Create(win::DWORD total);

    CString m_name;
    win::HWND m_client;
    win::HANDLE m_mapping = nullptr;
    win::BYTE* m_view = nullptr;
    win::DWORD m_total = 0;
    int m_count = 0;
    win::DWORD m_lengths[kordscr::kMaxAttributes] = {};
};

// The incoming packet of a client window: a checked copy of "B_%08X".
class CKSrecvPacket {
public:
    explicit CKSrecvPacket(win::HWND client);
    CKSrecvPacket(const CKSrecvPacket&) = delete;
    CKSrecvPacket& operator=(const CKSrecvPacket&) = delete;
    ~CKSrecvPacket();

    // Opens "B_%08X" read-only, copies the packet and closes the mapping
    // again. 1 on success; 0 when the memory cannot be opened or the packet
    // breaks the rules of PacketView (nothing is kept then).
    int Read(win::LPARAM hScript);
    // The same for packet bytes at hand (available bytes, of which the
    // packet's total must fit).
    int ReadFromMemory(const void* bytes, size_t available, win::LPARAM hScript);

    win::WORD GetCode() const { return m_view.Code(); }
    int GetIdKind(int slot) const { return m_view.IdKind(slot); }
    CString GetIdText(int slot, int kind) const { return m_view.IdText(slot, kind); }
    // The slot as an id of that kind: 1 when the slot holds that kind.
    template <class ID>
    int GetId(int slot, int kind, ID& id) const {
        if (m_view.IdKind(slot) != kind) return 0;
        return id.AssignByString(m_view.IdText(slot, kind)) ? 1 : 0;
    }
    win::WORD GetAttrCount() const { return m_view.AttrCount(); }
    CString GetAttrName(int index) const { return m_view.AttrName(index); }
    win::BYTE GetAttrType(int index) const { return m_view.AttrType(index); }
    win::DWORD GetAttrLength(int index) const { return m_view.AttrLength(index); }
    const void* GetAttrValue(int index) const { return m_view.AttrValue(index); }
    win::DWORD GetTotalLength() const { return m_view.TotalLength(); }
    const void* GetPacket() const { return m_view.Data(); }
    win::LPARAM HScript() const { return m_hScript; }

    win::BOOL PostAck(win::HWND engine) const;
    // NAK with the received hScript (0 when the packet was not read).
    win::BOOL PostNak(win::HWND engine) const;

    // Wipes and frees the copy.
    void Release();

private:
    CString m_name;
    win::HWND m_client;
    std::vector<uint8_t> m_copy;
    kordscr::PacketView m_view;
    win::LPARAM m_hScript = 0;
};
