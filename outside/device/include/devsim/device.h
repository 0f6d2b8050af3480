// The simulated handheld: it takes one request (a three-letter code and a
// payload) and gives one answer (a three-letter code and data). The
// requests it knows are held in a table of handlers; a request without a
// handler is answered "DER" (not supported), as by a device of another
// generation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace devsim {

struct Request {
    std::string code;
    std::vector<uint8_t> payload;
};

struct Answer {
    std::string code;
    std::vector<uint8_t> data;
};

// Device error numbers carried by an "ANG" answer.
namespace deverr {
constexpr uint8_t kNotConnected = 10;
constexpr uint8_t kWrongPassword = 128;
constexpr uint8_t kBadParameter = 133;
constexpr uint8_t kLocked = 135;
constexpr uint8_t kAbsent = 144;      // database or application
constexpr uint8_t kStorage = 160;
constexpr uint8_t kNoCard = 162;
constexpr uint8_t kNotFound = 165;
constexpr uint8_t kExists = 166;
constexpr uint8_t kFull = 224;
}  // namespace deverr

// Reads a request payload from the device's side. Every read past the end
// leaves the cursor failed; Done() tells whether everything was read and
// nothing more was sent.
class Cursor {
public:
    explicit Cursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint8_t Byte();
    uint16_t Word();
    uint32_t Dword();
    std::vector<uint8_t> Block(size_t size);
    std::string Text();        // word length, then the bytes
    std::string ZeroText();    // bytes up to a zero byte
    bool ok() const { return ok_; }
    bool Done() const { return ok_ && pos_ == bytes_.size(); }

private:
    bool Need(size_t n);
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Builds answer data.
class Writer {
public:
    Writer& Byte(uint8_t v);
    Writer& Word(uint16_t v);
    Writer& Dword(uint32_t v);
    Writer& Bytes(const void* data, size_t size);
    Writer& Text(const std::string& text);
    Writer& ZeroText(const std::string& text);
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

Answer Confirm();                      // "AEX"
Answer Refuse(uint8_t number);         // "ANG" with the number
Answer NotSupported();                 // "DER"

// What the device says about itself when a session opens ("AAY").
struct SessionSettings {
    uint16_t packetSize = 1024;                            // announced in "AAY"
    std::vector<std::array<uint8_t, 4>> blocks{{1, 0, 0, 0}, {2, 0, 0, 0}};
    int generation = 2;                                    // 1: no "RVP" (and no bare-name list)
    bool strict = false;                                   // refuse requests outside a session (ANG 10)
};

class Device {
public:
    using Handler = std::function<Answer(Device&, const Request&)>;

    Device();

    Answer Handle(const Request& request);

    SessionSettings& session() { return session_; }
    const SessionSettings& session() const { return session_; }
    bool InSession() const { return inSession_; }

    // Adds or replaces the handler of a request code.
    void SetHandler(const std::string& code, Handler handler);

private:
    Answer Open(const Request& request);
    Answer Confirm(const Request& request);
    Answer Quit(const Request& request);

    SessionSettings session_;
    bool inSession_ = false;
    std::map<std::string, Handler> handlers_;
};

}  // namespace devsim
