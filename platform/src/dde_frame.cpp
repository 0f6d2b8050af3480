// The byte layout of a DDE transaction frame, little-endian:
//   u32 magic "QDDE", u16 version 1, u16 op,
//   u32 conversation, u32 transaction, u32 format,
//   u32 length + bytes  (first name: service or item)
//   u32 length + bytes  (second name: topic)
//   u32 length + bytes  (data)
// Names are at most kMaxDdeString bytes, data at most kMaxDdeData; a frame
// carries nothing after its data.
#include <cstring>

#include "win/dde.h"

namespace plat::dde {
namespace {

constexpr uint32_t kMagic = 0x45444451;
constexpr uint16_t kVersion = 1;

void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

class Reader {
public:
    Reader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
    bool U16(uint16_t* v) {
        if (n_ - off_ < 2) return false;
        *v = static_cast<uint16_t>(p_[off_] | (p_[off_ + 1] << 8));
        off_ += 2;
        return true;
    }
    bool U32(uint32_t* v) {
        if (n_ - off_ < 4) return false;
        *v = 0;
        for (int i = 3; i >= 0; --i) *v = (*v << 8) | p_[off_ + i];
        off_ += 4;
        return true;
    }
    bool Bytes(std::string* out, uint32_t max) {
        uint32_t len;
        if (!U32(&len) || len > max || n_ - off_ < len) return false;
        out->assign(reinterpret_cast<const char*>(p_ + off_), len);
        off_ += len;
        return true;
    }
    bool AtEnd() const { return off_ == n_; }

private:
    const unsigned char* p_;
    size_t n_;
    size_t off_ = 0;
};

}  // namespace

std::string EncodeFrame(const Frame& f) {
    std::string out;
    out.reserve(32 + f.first.size() + f.second.size() + f.data.size());
    Put32(out, kMagic);
    out += static_cast<char>(kVersion & 0xFF);
    out += static_cast<char>(kVersion >> 8);
    out += static_cast<char>(static_cast<uint16_t>(f.op) & 0xFF);
    out += static_cast<char>(static_cast<uint16_t>(f.op) >> 8);
    Put32(out, f.conv);
    Put32(out, f.txn);
    Put32(out, f.fmt);
    for (const std::string* s : {&f.first, &f.second, &f.data}) {
        Put32(out, static_cast<uint32_t>(s->size()));
        out += *s;
    }
    return out;
}

bool DecodeFrame(const void* bytes, size_t size, Frame* frame) {
    if (!bytes || !frame) return false;
    Reader r(static_cast<const unsigned char*>(bytes), size);
    uint32_t magic;
    uint16_t version, op;
    Frame f;
    if (!r.U32(&magic) || magic != kMagic || !r.U16(&version) || version != kVersion || !r.U16(&op))
        return false;
    if (op < static_cast<uint16_t>(Op::Connect) || op > static_cast<uint16_t>(Op::Disconnect)) return false;
    f.op = static_cast<Op>(op);
    if (!r.U32(&f.conv) || !r.U32(&f.txn) || !r.U32(&f.fmt)) return false;
    if (!r.Bytes(&f.first, win::kMaxDdeString) || !r.Bytes(&f.second, win::kMaxDdeString) ||
        !r.Bytes(&f.data, win::kMaxDdeData) || !r.AtEnd())
        return false;
    if (f.op == Op::Connect && (f.first.empty() || f.second.empty())) return false;
    *frame = std::move(f);
    return true;
}

}  // namespace plat::dde
