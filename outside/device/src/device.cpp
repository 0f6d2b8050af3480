/*
 * Routes each request to a handler by its three-letter code and keeps the state that the handlers
 * share: session, lock, hardware, content and open handles. The constructor fills the handler
 * table and builds a default device of generation 2. Handle then checks code, generation, session
 * and lock, in that order, before it calls a handler. MakeDefault and LoadState replace the stored
 * device as a whole. Changes are only noted here; the owner collects them with TakeChanged and
 * TakeTouchedFiles and saves with SaveState.
 */
#include "devsim/device.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "plat/clock.h"

namespace devsim {

// Inside the class the member Device::Confirm hides this function, so handlers have to write
// devsim::Confirm().
Answer Confirm() { return {"AEX", {}}; }
Answer Refuse(uint8_t number) { return {"ANG", {number}}; }
Answer NotSupported() { return {"DER", {}}; }

Device::Device() {
    using Member = Answer (Device::*)(const Request&);
    // Several codes may share a member, as "RNM" and "RCP" do; such a handler looks at
    // request.code to tell them apart.
    static const std::pair<const char*, Member> kRequests[] = {
        {"RAY", &Device::Open},          {"RVP", &Device::Confirm},       {"RQT", &Device::Quit},
        {"RBS", &Device::SetBaudRate},   {"RRL", &Device::Unlock},        {"RGT", &Device::GetDate},
        {"RST", &Device::SetDate},       {"RIG", &Device::SystemInfo},    {"RDV", &Device::DriveList},
        {"RDF", &Device::DriveInfo},     {"RBT", &Device::Battery},       {"RME", &Device::Application},
        {"RMR", &Device::Application},   {"RMI", &Device::Application},   {"RFI", &Device::FileList},
        {"RIF", &Device::FileList},      {"RAT", &Device::SetAttribute},  {"RGE", &Device::GetFile},
        {"RPT", &Device::PutFile},       {"RNM", &Device::RenameOrCopy},  {"RCP", &Device::RenameOrCopy},
        {"RRM", &Device::DeleteFile},    {"RMD", &Device::MakeFolder},    {"RRD", &Device::RemoveFolder},
        {"ROP", &Device::OpenHandle},    {"RFC", &Device::CloseHandle},   {"RFR", &Device::ReadHandle},
        {"RFW", &Device::WriteHandle},   {"RFS", &Device::SeekHandle},    {"RAI", &Device::FileAccessInfo},
        {"RBK", &Device::BackUp},        {"RRT", &Device::Restore},       {"RLR", &Device::RecordList},
        {"RDR", &Device::GetRecords},    {"RDW", &Device::PutRecords},    {"RDD", &Device::DeleteRecords},
        {"RDI", &Device::DBInfo},        {"RFT", &Device::DBFormat},      {"RSY", &Device::SyncList},
        {"RDS", &Device::CleanUp},       {"RTG", &Device::GetSyncTime},   {"RTS", &Device::SetSyncTime},
        {"RMG", &Device::ContractInfo},  {"RMS", &Device::SetContract},   {"RSS", &Device::SetSyncMode},
    };
    for (const auto& request : kRequests) {
        const Member member = request.second;
        // The lambda takes the device as an argument and does not capture this, so the table is
        // not tied to one object.
        SetHandler(request.first, [member](Device& d, const Request& r) { return (d.*member)(r); });
    }
    MakeDefault(2);
    // MakeDefault has just set the flag; without this line a new device would report a change
    // nobody made.
    changed_ = false;
}

// Replaces a handler already set for the code, so a built-in one can be overridden.
void Device::SetHandler(const std::string& code, Handler handler) { handlers_[code] = std::move(handler); }

Answer Device::Handle(const Request& request) {
    // "RRL" has to be in this list, or a locked device could never be unlocked.
    static const char* const kWhileLocked[] = {"RAY", "RVP", "RQT", "RRL", "RBS", "RIG", "RBT"};
    auto it = handlers_.find(request.code);
    if (it == handlers_.end()) return NotSupported();
    // The first generation has no bare-name file list.
    if (session_.generation < 2 && request.code == "RIF") return NotSupported();
    // Outside strict mode requests are served without a session. This test precedes the lock, so a
    // strict device that is locked and not connected answers kNotConnected.
    if (session_.strict && !inSession_ && request.code != "RAY") return Refuse(deverr::kNotConnected);
    if (locked_ && std::none_of(std::begin(kWhileLocked), std::end(kWhileLocked),
                                [&](const char* code) { return request.code == code; })) {
        return Refuse(deverr::kLocked);
    }
    return it->second(*this, request);
}

// "RAY": a new session; the answer tells the packet size and the device's
// blocks. A device with a password is locked until it is given.
Answer Device::Open(const Request& request) {
    if (!request.payload.empty()) return Refuse(deverr::kBadParameter);
    inSession_ = true;
    locked_ = !content_.passwordHash.empty();
    // Handles do not outlive a session. nextHandle_ keeps counting, so an old number is not handed
    // out again at once.
    handles_.clear();
    Writer w;
    w.Word(session_.packetSize).Byte(static_cast<uint8_t>(std::min<size_t>(session_.blocks.size(), 255)));
    // The bound matches the count byte above: with 300 blocks both stop at 255.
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
    // The text is read only to get past it, so that Done can hold; its content is ignored.
    c.Text();
    if (!c.Done() || flag > 1) return Refuse(deverr::kBadParameter);
    inSession_ = false;
    return devsim::Confirm();
}

// ---- The stored device ----

void Device::MakeDefault(int generation) {
    session_.generation = generation;
    hardware_ = Hardware{};
    MakeDefaultDevice(generation, hardware_, content_);
    handles_.clear();
    locked_ = false;
    ForgetFiles();
    changed_ = true;
}

// Counts as a change at the moment of the call, even if the caller only reads. A write through a
// reference kept past the next TakeChanged goes unnoticed, so fetch it anew each time.
Hardware& Device::hardware() {
    changed_ = true;
    return hardware_;
}

// The caller may alter any file through the reference, so what is known about single files is
// given up as well.
Content& Device::content() {
    ForgetFiles();
    changed_ = true;
    return content_;
}

// False means that single files were not tracked: out is empty and the caller must treat all files
// as changed. Either way tracking starts afresh.
bool Device::TakeTouchedFiles(std::vector<TouchedFile>& out) {
    out.clear();
    const bool listed = !touchedAll_;
    if (listed) out.swap(touched_);
    touched_.clear();
    touchedAll_ = false;
    return listed;
}

bool Device::TakeChanged() {
    const bool was = changed_;
    changed_ = false;
    return was;
}

bool Device::SaveState(const std::string& folder) const {
    return devsim::SaveState(folder, session_.generation, hardware_, content_);
}

LoadResult Device::LoadState(const std::string& folder) {
    int generation = 0;
    Hardware hardware;
    Content content;
    // Loads into locals, so any result but Loaded leaves the device untouched.
    const LoadResult result = devsim::LoadState(folder, generation, hardware, content);
    if (result == LoadResult::Loaded) {
        session_.generation = generation;
        hardware_ = hardware;
        content_ = std::move(content);
        handles_.clear();
        ForgetFiles();
        // Device and folder now agree, so there is nothing to save.
        changed_ = false;
    }
    return result;
}

std::string Device::Now() const {
    std::tm tm{};
    plat::LocalTime(plat::UnixTime() + hardware_.clockOffset, tm);
    char text[32];
    // Gives 14 digits such as "20240506090000", the length FileList sends. The clamp keeps the
    // year at four digits, since a clock offset near 2^40 seconds reaches some 34,800 years away.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", std::clamp(tm.tm_year + 1900, 1901, 2099),
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// An empty password removes the protection. On failure the old hash stays. locked_ is not touched,
// so a new password takes effect at the next Open.
bool Device::SetPassword(std::string_view password) {
    if (password.empty()) {
        content_.passwordHash.clear();
        changed_ = true;
        return true;
    }
    // sodium_init answers 1 when it has already run, so only a negative result is a failure.
    if (password.size() > 255 || sodium_init() < 0) return false;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return false;
    }
    // The hash is a zero-terminated text that includes its salt and limits, so nothing else has to
    // be stored to check a password.
    content_.passwordHash = hash;
    changed_ = true;
    return true;
}

}  // namespace devsim
