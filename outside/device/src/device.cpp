#include "devsim/device.h"

#include <algorithm>

namespace devsim {

bool Cursor::Need(size_t n) {
    if (!ok_ || bytes_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t Cursor::Byte() {
    if (!Need(1)) return 0;
    return bytes_[pos_++];
}

uint16_t Cursor::Word() {
    if (!Need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

uint32_t Cursor::Dword() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes_[pos_ + static_cast<size_t>(i)];
    pos_ += 4;
    return v;
}

std::vector<uint8_t> Cursor::Block(size_t size) {
    if (!Need(size)) return {};
    std::vector<uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
    pos_ += size;
    return out;
}

std::string Cursor::Text() {
    const uint16_t length = Word();
    const std::vector<uint8_t> bytes = Block(length);
    return std::string(bytes.begin(), bytes.end());
}

std::string Cursor::ZeroText() {
    if (!ok_) return {};
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(pos_);
    const auto zero = std::find(begin, bytes_.end(), 0);
    if (zero == bytes_.end()) {
        ok_ = false;
        return {};
    }
    std::string out(begin, zero);
    pos_ += out.size() + 1;
    return out;
}

Writer& Writer::Byte(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

Writer& Writer::Word(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

Writer& Writer::Dword(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

Writer& Writer::Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

Writer& Writer::Text(const std::string& text) {
    Word(static_cast<uint16_t>(text.size()));
    return Bytes(text.data(), text.size());
}

Writer& Writer::ZeroText(const std::string& text) {
    Bytes(text.data(), text.size());
    return Byte(0);
}

Answer Confirm() { return {"AEX", {}}; }
Answer Refuse(uint8_t number) { return {"ANG", {number}}; }
Answer NotSupported() { return {"DER", {}}; }

Device::Device() {
    SetHandler("RAY", [](Device& d, const Request& r) { return d.Open(r); });
    SetHandler("RVP", [](Device& d, const Request& r) { return d.Confirm(r); });
    SetHandler("RQT", [](Device& d, const Request& r) { return d.Quit(r); });
}

void Device::SetHandler(const std::string& code, Handler handler) { handlers_[code] = std::move(handler); }

Answer Device::Handle(const Request& request) {
    auto it = handlers_.find(request.code);
    if (it == handlers_.end()) return NotSupported();
    if (session_.strict && !inSession_ && request.code != "RAY") return Refuse(deverr::kNotConnected);
    return it->second(*this, request);
}

// "RAY": a new session; the answer tells the packet size and the device's
// blocks.
Answer Device::Open(const Request& request) {
    if (!request.payload.empty()) return Refuse(deverr::kBadParameter);
    inSession_ = true;
    Writer w;
    w.Word(session_.packetSize).Byte(static_cast<uint8_t>(std::min<size_t>(session_.blocks.size(), 255)));
    for (size_t i = 0; i < session_.blocks.size() && i < 255; ++i) w.Bytes(session_.blocks[i].data(), 4);
    return {"AAY", w.Take()};
}

// "RVP": word 1, word 1, ten zero bytes. The first generation does not know it.
Answer Device::Confirm(const Request& request) {
    if (session_.generation < 2) return NotSupported();
    Cursor c(request.payload);
    const uint16_t a = c.Word();
    const uint16_t b = c.Word();
    const std::vector<uint8_t> rest = c.Block(10);
    if (!c.Done() || a != 1 || b != 1 || std::any_of(rest.begin(), rest.end(), [](uint8_t v) { return v != 0; })) {
        return Refuse(deverr::kBadParameter);
    }
    return devsim::Confirm();
}

// "RQT": flag byte 0 or 1, then a text; ends the session.
Answer Device::Quit(const Request& request) {
    Cursor c(request.payload);
    const uint8_t flag = c.Byte();
    c.Text();
    if (!c.Done() || flag > 1) return Refuse(deverr::kBadParameter);
    inSession_ = false;
    return devsim::Confirm();
}

}  // namespace devsim
