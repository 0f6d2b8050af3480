// A program that records how it was started: its arguments, each ended by
// a zero byte, into the file that QS_RECORDER_OUT names (written whole, by
// renaming a finished temporary file).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("QS_RECORDER_OUT");
    if (!out) return 2;
    const std::string temp = std::string(out) + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return 3;
    for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::char_traits<char>::length(argv[i]) + 1, f);
    if (std::fclose(f) != 0) return 4;
    return std::rename(temp.c_str(), out) == 0 ? 0 : 5;
}
