// Fuzz target: the ink-note reader on arbitrary streams. It never writes
// past the capacity it is given, reports what it wrote, and a text it reads
// is written back and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsutil/inknote.h"

namespace {

constexpr char kGuard = '\x5A';

// Reads with a capacity; aborts when the guard bytes after it change.
int Read(const uint8_t* data, size_t size, win::DWORD capacity, std::string* text) {
    std::vector<unsigned char> in(data, data + size);
    std::vector<char> out(capacity + 8, kGuard);
    win::DWORD written = capacity;
    const int result = InkNoteToChar(in.data(), static_cast<win::DWORD>(in.size()), out.data(), written);
    for (size_t i = capacity; i < out.size(); ++i)
        if (out[i] != kGuard) std::abort();
    if (written > capacity) std::abort();
    text->assign(out.data(), written);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every text byte comes from the input, every line break from two input bytes.
    std::string text;
    const int result = Read(data, size, static_cast<win::DWORD>(size), &text);
    std::string small;
    Read(data, size, static_cast<win::DWORD>(size / 3), &small);
    if (result != 1 || text.find('\0') != std::string::npos) return 0;

    // A one-byte text run between line breaks costs nine bytes: room for the worst.
    std::vector<char> note(text.size() * 9 + 16);
    win::DWORD noteSize = static_cast<win::DWORD>(note.size());
    if (CharToInkNote(CString(text.c_str()), note.data(), noteSize) != 1) std::abort();
    std::string again;
    if (Read(reinterpret_cast<const uint8_t*>(note.data()), noteSize, static_cast<win::DWORD>(text.size()), &again) != 1 ||
        again != text)
        std::abort();
    return 0;
}
