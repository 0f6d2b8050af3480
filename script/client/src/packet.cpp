/*
 * Builds, checks and carries the packets exchanged with the engine through named shared memory. On
 * the way out, CKSsendPacket creates the mapping, fills it through PacketWriter and posts a
 * message that announces it; the mapping has to stay until the engine has answered. On the way in,
 * CKSrecvPacket maps the engine's memory, copies the packet and reads it through a PacketView over
 * that copy. Both sides wipe packet bytes before they let go of them. PacketBuilder produces the
 * same layout in an ordinary vector.
 */
#include "kordscr/packet.h"

#include <cstring>

#include "win/errors.h"
#include "win/handle.h"
#include "win/shared_memory.h"
#include "win/window.h"

namespace kordscr {
namespace {

void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Written byte by byte, so neither the byte order of the machine nor the alignment of p matters.
// An attribute that follows a value of odd length starts at an odd address.
void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t GetBE32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Zeroes memory in a way the compiler keeps: packets carry passwords.
void Wipe(void* p, size_t n) {
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n--) *b++ = 0;
}

constexpr uint32_t kSlotOffset = 10;
constexpr uint32_t kCountOffset = 42;

}  // namespace

const MessageNumbers& Messages() {
    // The initialisers follow the field order of MessageNumbers: initiate, ack, nak, request,
    // terminate, info, notify. All fields have the same type, so a swapped pair would compile
    // unnoticed.
    static const MessageNumbers numbers{
        win::RegisterWindowMessage(kInitiateName), win::RegisterWindowMessage(kAckName),
        win::RegisterWindowMessage(kNakName),      win::RegisterWindowMessage(kRequestName),
        win::RegisterWindowMessage(kTerminateName), win::RegisterWindowMessage(kInfoName),
        win::RegisterWindowMessage(kNotifyName)};
    return numbers;
}

CString MappingName(char prefix, win::HWND client) {
    CString name;
    // Window handles have 32 significant bits, so the cast loses nothing that identifies the
    // window. Handle 0x1A2B4 with prefix 'F' gives "F_0001A2B4".
    name.Format("%c_%08X", prefix, static_cast<unsigned>(reinterpret_cast<uintptr_t>(client)));
    return name;
}

int IdBytes(int kind) { return kind == PIMDE_ID_MACHINE || kind == PIMDE_ID_GENERIC ? 8 : 2; }

void IdToSlot(const CKSkseID& id, int kind, uint8_t slot[8]) {
    std::memset(slot, 0, 8);
    const int n = IdBytes(kind);
    // GetByte counts from the end of the text, so n - k turns the bytes into reading order: for
    // the peer id "2104", n is 2 and the slot starts with 21 04.
    for (int k = 0; k < n; ++k) slot[k] = id.GetByte(n - k);
}

// ---------------------------------------------------------------------------

uint32_t PacketWriter::TotalLength(int count, const uint32_t* valueLengths) {
    if (count < 0 || count > kMaxAttributes) return 0;
    // Summed in 64 bits so that large lengths cannot wrap before the check below. One value of 5
    // bytes gives 44 + 10 + 5 = 59. A valid total is at least 44, which leaves 0 free to mean
    // failure.
    uint64_t total = kHeaderSize;
    for (int i = 0; i < count; ++i) total += kAttributeHeaderSize + static_cast<uint64_t>(valueLengths[i]);
    return total > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}

// The count and lengths must already have passed TotalLength, because the arrays here have room
// for kMaxAttributes entries. Code, kinds, flag and slots are left untouched, which lets a new
// writer be laid over a packet that is already partly filled.
PacketWriter::PacketWriter(uint8_t* packet, int count, const uint32_t* valueLengths)
    : packet_(packet), count_(count) {
    packet_[0] = kMark;
    PutBE32(packet_ + 2, TotalLength(count, valueLengths));
    PutBE16(packet_ + kCountOffset, static_cast<uint16_t>(count));
    uint8_t* at = packet_ + kHeaderSize;
    for (int i = 0; i < count; ++i) {
        lengths_[i] = valueLengths[i];
        // With value lengths 5 and 3 the attributes start at 44 and 59, and the packet ends at 72.
        positions_[i] = at;
        at += kAttributeHeaderSize + valueLengths[i];
    }
}

void PacketWriter::SetCode(uint16_t code) { PutBE16(packet_ + 6, code); }
void PacketWriter::SetIdKinds(uint16_t kinds) { PutBE16(packet_ + 8, kinds); }
void PacketWriter::SetRequestFlag(uint8_t flag) { packet_[1] = flag; }

void PacketWriter::SetIdSlot(int slot, const uint8_t bytes[8]) {
    if (slot < 0 || slot >= kIdSlots) return;
    std::memcpy(packet_ + kSlotOffset + 8 * slot, bytes, 8);
}

void PacketWriter::SetAttribute(int index, const char* name, uint8_t type, const void* value) {
    if (index < 0 || index >= count_) return;
    uint8_t* at = positions_[index];
    const size_t nameLength = name ? std::min<size_t>(std::strlen(name), 4) : 0;
    // The name field is always four bytes without a terminator: a shorter name is padded with
    // zeros and a longer one is cut.
    std::memset(at, 0, 4);
    std::memcpy(at, name, nameLength);
    // The length field also counts the type and flags bytes, so a value of 5 bytes is stored as 7.
    PutBE32(at + 4, lengths_[index] + 2);
    at[8] = type;
    at[9] = 0;
    if (lengths_[index] > 0 && value) std::memcpy(at + kAttributeHeaderSize, value, lengths_[index]);
}

// ---------------------------------------------------------------------------

PacketBuilder& PacketBuilder::Id(int slot, int kind, const CKSkseID& id) {
    if (slot < 0 || slot >= kIdSlots) return *this;
    // Slot 0 takes the highest four bits and slot 3 the lowest. Kind 4 in slot 1 is shifted by 8
    // and gives 0x0400; the old bits are cleared first, so setting a slot again replaces its kind.
    const int shift = 4 * (3 - slot);
    kinds_ = static_cast<uint16_t>((kinds_ & ~(0xF << shift)) | ((kind & 0xF) << shift));
    IdToSlot(id, kind, slots_[slot]);
    return *this;
}

PacketBuilder& PacketBuilder::Attribute(const char* name, uint8_t type, const void* value, uint32_t length) {
    Attr a{};
    std::memset(a.name, 0, 4);
    if (name) std::memcpy(a.name, name, std::min<size_t>(std::strlen(name), 4));
    a.type = type;
    if (value && length) a.value.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + length);
    attrs_.push_back(std::move(a));
    return *this;
}

PacketBuilder& PacketBuilder::Text(const char* text) {
    return Attribute("PKSE", CKSattrlist::kText, text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

std::vector<uint8_t> PacketBuilder::Bytes() const {
    const int count = static_cast<int>(attrs_.size());
    // Has to come before the loop, since lengths holds just kMaxAttributes entries.
    if (count > kMaxAttributes) return {};
    uint32_t lengths[kMaxAttributes] = {};
    for (int i = 0; i < count; ++i) lengths[i] = static_cast<uint32_t>(attrs_[i].value.size());
    std::vector<uint8_t> out(PacketWriter::TotalLength(count, lengths));
    PacketWriter w(out.data(), count, lengths);
    w.SetCode(code_);
    w.SetIdKinds(kinds_);
    w.SetRequestFlag(flag_);
    for (int s = 0; s < kIdSlots; ++s) w.SetIdSlot(s, slots_[s]);
    for (int i = 0; i < count; ++i) {
        // The stored name has no terminator, but SetAttribute measures it with strlen, so it gets
        // a terminated copy.
        const char name[5] = {attrs_[i].name[0], attrs_[i].name[1], attrs_[i].name[2], attrs_[i].name[3], 0};
        w.SetAttribute(i, name, attrs_[i].type, attrs_[i].value.data());
    }
    return out;
}

// ---------------------------------------------------------------------------

bool PacketView::Parse(const void* bytes, size_t available) {
    *this = PacketView();
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (!p || available < kHeaderSize) return false;
    const uint32_t total = GetBE32(p + 2);
    // The bytes at hand may exceed the total, as with a mapping that is rounded up to whole pages.
    if (total < kHeaderSize || total > available) return false;
    const uint16_t count = GetBE16(p + kCountOffset);
    if (count > kMaxAttributes) return false;
    const uint8_t* positions[kMaxAttributes] = {};
    // Kept in 64 bits, so that a length field near the 32-bit limit cannot wrap past the
    // comparisons below.
    uint64_t at = kHeaderSize;
    for (int i = 0; i < count; ++i) {
        if (at + kAttributeHeaderSize > total) return false;
        const uint32_t field = GetBE32(p + at + 4);
        // The 8 stands for the name and the length field itself, while the field counts all that
        // follows. An attribute at 44 with field 7 ends at 44 + 8 + 7 = 59.
        if (field < 2 || at + 8 + static_cast<uint64_t>(field) > total) return false;
        positions[i] = p + at;
        at += 8 + static_cast<uint64_t>(field);
    }
    // The members are set only once every attribute has passed. They point into the caller's
    // bytes, which must outlive the view and stay unchanged.
    data_ = p;
    total_ = total;
    count_ = count;
    std::memcpy(positions_, positions, sizeof positions_);
    return true;
}

uint16_t PacketView::Code() const { return data_ ? GetBE16(data_ + 6) : 0; }
uint8_t PacketView::RequestFlag() const { return data_ ? data_[1] : 0; }

int PacketView::IdKind(int slot) const {
    if (!data_ || slot < 0 || slot >= kIdSlots) return PIMDE_ID_NONE;
    const uint8_t byte = data_[8 + slot / 2];
    // Two slots share a byte, the even one in the high half: 0x24 in byte 8 means kind 2 in slot 0
    // and kind 4 in slot 1.
    return slot % 2 == 0 ? byte >> 4 : byte & 0xF;
}

CString PacketView::IdText(int slot, int kind) const {
    CString text;
    if (!data_ || slot < 0 || slot >= kIdSlots) return text;
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t* s = data_ + kSlotOffset + 8 * slot;
    // The caller's kind alone decides how many digits come out, 4 or 16; the kind stored in the
    // packet is not consulted. CKSrecvPacket::GetId compares the two first.
    for (int k = 0; k < IdBytes(kind); ++k) {
        text += kDigits[s[k] >> 4];
        text += kDigits[s[k] & 0xF];
    }
    return text;
}

CString PacketView::AttrName(int index) const {
    if (index < 0 || index >= count_) return CString();
    const char* name = reinterpret_cast<const char*>(positions_[index]);
    return CString(name, 4);
}

uint8_t PacketView::AttrType(int index) const { return index >= 0 && index < count_ ? positions_[index][8] : 0; }
uint8_t PacketView::AttrFlags(int index) const { return index >= 0 && index < count_ ? positions_[index][9] : 0; }

uint32_t PacketView::AttrLength(int index) const {
    // Parse has refused fields below 2, so the subtraction cannot wrap.
    return index >= 0 && index < count_ ? GetBE32(positions_[index] + 4) - 2 : 0;
}

const uint8_t* PacketView::AttrValue(int index) const {
    return AttrLength(index) > 0 ? positions_[index] + kAttributeHeaderSize : nullptr;
}

}  // namespace kordscr

// ---------------------------------------------------------------------------

using kordscr::Messages;

CKSsendPacket::CKSsendPacket(win::HWND client) : m_name(kordscr::MappingName('F', client)), m_client(client) {}

CKSsendPacket::~CKSsendPacket() { Release(); }

bool CKSsendPacket::Create(win::DWORD total) {
    // Closes this object's own earlier mapping first; otherwise its name would still exist and the
    // check below would refuse the new one.
    Release();
    if (total == 0) return false;
    win::HANDLE mapping = win::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, total, m_name);
    if (!mapping) return false;
    // Memory of this name that someone still holds has a size of its own
    // and may be read by its holder: never write a packet into it.
    if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) {
        win::CloseHandle(mapping);
        return false;
    }
    void* view = win::MapViewOfFile(mapping, win::FILE_MAP_WRITE, 0, 0, total);
    if (!view) {
        win::CloseHandle(mapping);
        return false;
    }
    m_mapping = mapping;
    m_view = static_cast<win::BYTE*>(view);
    m_total = total;
    return true;
}

int CKSsendPacket::Build(int count, const win::DWORD* valueLengths) {
    if (count < 0 || count > kordscr::kMaxAttributes) return 0;
    uint32_t lengths[kordscr::kMaxAttributes] = {};
    for (int i = 0; i < count; ++i) lengths[i] = valueLengths[i];
    const uint32_t total = kordscr::PacketWriter::TotalLength(count, lengths);
    if (!Create(total)) return 0;
    std::memset(m_view, 0, total);
    // The temporary is created for what its constructor writes: mark, total and count.
    kordscr::PacketWriter(m_view, count, lengths);
    m_count = count;
    // Kept because the setters work out the attribute positions from these lengths again at each
    // call.
    std::memcpy(m_lengths, lengths, sizeof lengths);
    return 1;
}

int CKSsendPacket::WriteRaw(const void* packet, win::DWORD length) {
    // Create leaves m_count at 0. The setters are meant for packets made by Build: here they would
    // write a total of 44 and a count of 0 over the caller's header.
    if (!packet || !Create(length)) return 0;
    std::memcpy(m_view, packet, length);
    return 1;
}

namespace {

// A writer over a built packet: the positions follow from the lengths.
template <class F>
void WithWriter(win::BYTE* view, int count, const win::DWORD* lengths, F f) {
    // Before Build and after Release there is no view, and the setters do nothing.
    if (!view) return;
    uint32_t l[kordscr::kMaxAttributes] = {};
    for (int i = 0; i < count; ++i) l[i] = lengths[i];
    // Rewriting mark, total and count leaves them as Build wrote them.
    kordscr::PacketWriter w(view, count, l);
    f(w);
}

}  // namespace

void CKSsendPacket::SetCode(win::WORD code) {
    WithWriter(m_view, m_count, m_lengths, [&](kordscr::PacketWriter& w) { w.SetCode(code); });
}

void CKSsendPacket::SetIdKinds(win::WORD kinds) {
    WithWriter(m_view, m_count, m_lengths, [&](kordscr::PacketWriter& w) { w.SetIdKinds(kinds); });
}

void CKSsendPacket::SetRequestFlag(win::BYTE flag) {
    WithWriter(m_view, m_count, m_lengths, [&](kordscr::PacketWriter& w) { w.SetRequestFlag(flag); });
}

void CKSsendPacket::SetIdSlot(int slot, const win::BYTE bytes[8]) {
    WithWriter(m_view, m_count, m_lengths, [&](kordscr::PacketWriter& w) { w.SetIdSlot(slot, bytes); });
}

// Fills the slot bytes only. The kind has to be given through SetIdKinds as well, unlike
// PacketBuilder::Id, which sets both.
void CKSsendPacket::SetId(int slot, int kind, const CKSkseID& id) {
    uint8_t bytes[8];
    kordscr::IdToSlot(id, kind, bytes);
    SetIdSlot(slot, bytes);
}

void CKSsendPacket::SetErrorSlot(int slot, win::WORD error) {
    const win::BYTE bytes[8] = {static_cast<win::BYTE>(error >> 8), static_cast<win::BYTE>(error)};
    SetIdSlot(slot, bytes);
}

void CKSsendPacket::SetAttribute(int index, const char* name, win::BYTE type, const void* value) {
    WithWriter(m_view, m_count, m_lengths, [&](kordscr::PacketWriter& w) { w.SetAttribute(index, name, type, value); });
}

win::BOOL CKSsendPacket::Post(win::HWND engine) const {
    // Success means that the message was queued, not that the packet was read, so the mapping must
    // not be released right afterwards.
    return win::PostMessage(engine, Messages().request, reinterpret_cast<win::WPARAM>(m_client), HScript());
}

void CKSsendPacket::Release() {
    if (m_view) {
        // Must run while the view is mapped and m_total still holds its size. The members are
        // reset at the end, which makes a second Release harmless.
        kordscr::Wipe(m_view, m_total);
        win::UnmapViewOfFile(m_view);
    }
    if (m_mapping) win::CloseHandle(m_mapping);
    m_view = nullptr;
    m_mapping = nullptr;
    m_total = 0;
    m_count = 0;
}

// ---------------------------------------------------------------------------

CKSrecvPacket::CKSrecvPacket(win::HWND client) : m_name(kordscr::MappingName('B', client)), m_client(client) {}

CKSrecvPacket::~CKSrecvPacket() { Release(); }

int CKSrecvPacket::Read(win::LPARAM hScript) {
    Release();
    win::HANDLE mapping = win::OpenFileMapping(win::FILE_MAP_READ, win::TRUE, m_name);
    if (!mapping) return 0;
    const void* view = win::MapViewOfFile(mapping, win::FILE_MAP_READ, 0, 0, 0);
    int ok = 0;
    if (view) {
        // A size of 0 above maps the whole object, so the real extent is asked for here and limits
        // what Parse may read.
        ok = ReadFromMemory(view, plat::MappedViewSize(view), hScript);
        win::UnmapViewOfFile(view);
    }
    win::CloseHandle(mapping);
    return ok;
}

int CKSrecvPacket::ReadFromMemory(const void* bytes, size_t available, win::LPARAM hScript) {
    // Wipes the held copy first, so bytes must not come from this object's own GetPacket().
    Release();
    kordscr::PacketView outside;
    if (!outside.Parse(bytes, available)) return 0;
    // Copy first, then check the copy again: the mapping may change under us.
    m_copy.assign(outside.Data(), outside.Data() + outside.TotalLength());
    // This parse also makes the view point into m_copy rather than the mapping. If the total
    // changed from 59 to 80 during the copy, the copy has 59 bytes and the packet is refused.
    if (!m_view.Parse(m_copy.data(), m_copy.size())) {
        Release();
        return 0;
    }
    m_hScript = hScript;
    return 1;
}

win::BOOL CKSrecvPacket::PostAck(win::HWND engine) const {
    // Sends back the hScript stored by the read. Release sets it to 0, so the answer has to be
    // posted before the packet is released.
    return win::PostMessage(engine, Messages().ack, reinterpret_cast<win::WPARAM>(m_client), m_hScript);
}

win::BOOL CKSrecvPacket::PostNak(win::HWND engine) const {
    return win::PostMessage(engine, Messages().nak, reinterpret_cast<win::WPARAM>(m_client), m_hScript);
}

void CKSrecvPacket::Release() {
    // Wiping comes before clear(), after which the size is 0. The view is reset too, because its
    // pointers lead into the freed copy.
    if (!m_copy.empty()) kordscr::Wipe(m_copy.data(), m_copy.size());
    m_copy.clear();
    m_copy.shrink_to_fit();
    m_view = kordscr::PacketView();
    m_hScript = 0;
}
