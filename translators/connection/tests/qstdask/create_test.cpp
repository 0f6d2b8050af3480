// Creating a translator object while memory runs out, at every allocation
// the construction makes: the exported call answers 2, no exception leaves
// it, and nothing leaks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "qs_test/test_main.h"
#include "qssync/translator.h"
#include "qstdask/util.h"

namespace {
// Allocations left before the next one fails; negative: none fails.
std::atomic<long> g_allocationsLeft{-1};
}  // namespace

void* operator new(std::size_t size) {
    if (g_allocationsLeft.load() == 0) throw std::bad_alloc();
    if (g_allocationsLeft.load() > 0) --g_allocationsLeft;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Create, RunningOutOfMemoryGivesNoObject) {
    for (uint32_t type : {1u, 2u, 3u, 20u}) {
        SCOPED_TRACE(type);
        bool created = false;
        for (long n = 0; n < 10000 && !created; ++n) {
            CRTranslator* object = reinterpret_cast<CRTranslator*>(1);
            g_allocationsLeft = n;
            const RRETURNCODE rc = GetTranslatorObject(type, "", &object);
            g_allocationsLeft = -1;
            if (rc == 0) {
                ASSERT_NE(object, nullptr);
                delete object;
                created = true;
            } else {
                EXPECT_EQ(rc, 2);
                EXPECT_EQ(object, reinterpret_cast<CRTranslator*>(1)) << "left as it was";
            }
        }
        EXPECT_TRUE(created);
    }
}

}  // namespace
