#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "plat/root.h"
#include "win/lz.h"

using namespace win;
namespace fs = std::filesystem;

namespace {

// A plain copy longer than a LONG can count reports the largest count, not
// a negative number the caller would take for an error.
TEST(LzTest, CopyLongerThanTheCountReportsTheLargestCount) {
    const std::string dir = plat::DriveDir('C') + "/lz";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string big = dir + "/big.bin";
    const uint64_t size = (uint64_t{1} << 31) + 5;  // sparse: takes no room on the disk
    std::ofstream(big, std::ios::binary).put('x');
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(size)), 0);

    OFSTRUCT info;
    const INT in = LZOpenFile(big.c_str(), &info, OF_READ);
    const INT out = LZOpenFile("/dev/null", &info, OF_CREATE);
    ASSERT_GT(in, 0);
    ASSERT_GT(out, 0);
    EXPECT_EQ(LZCopy(in, out), std::numeric_limits<LONG>::max());
    LZClose(in);
    LZClose(out);
    fs::remove_all(dir);
}

}  // namespace
