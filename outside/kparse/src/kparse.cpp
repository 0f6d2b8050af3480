// The name parser over the C library's regular expressions.
#include "kparse.h"

#include <regex.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kParts = 5;
using Positions = std::array<int, kParts>;

// Five numbers from 0 to max, and nothing else.
bool ReadPositions(const char* text, int max, Positions* out) {
    if (!text) return false;
    std::istringstream in(text);
    for (int& p : *out) {
        if (!(in >> p) || p < 0 || p > max) return false;
    }
    // The loop alone would accept "1 2 3 4 5 6"; reading one more word finds the "6" and refuses
    // the text, while trailing blanks are allowed.
    std::string rest;
    return !(in >> rest);
}

// Owns its compiled regex_t, so it is held by unique_ptr: a copy would free the same expression
// twice.
struct Expression {
    regex_t compiled{};
    bool ready = false;  // compiled, so there is something to free
    Positions groups{};
    ~Expression() {
        if (ready) regfree(&compiled);
    }
};

struct Parser {
    int flags = 0;
    std::vector<std::unique_ptr<Expression>> expressions;
    Positions join{1, 2, 3, 4, 5};
};

// The parsers given out; a handle is checked against it before use. It
// outlives the library's own clean-up at exit, when a caller may still
// release its parser.
std::mutex g_mutex;
std::set<Parser*>& Parsers() {
    static auto* parsers = new std::set<Parser*>;
    return *parsers;
}

// Compares the handle's value without dereferencing it; 0 or a value not in the set gives nullptr.
// The caller holds g_mutex for as long as it uses the result, since NameParser_UnInitialize
// deletes parsers under that lock.
Parser* Find(uintptr_t handle) {
    auto* p = reinterpret_cast<Parser*>(handle);
    return Parsers().count(p) ? p : nullptr;
}

// *size is the capacity on entry and the length on return, so a caller must set it again before
// each call. "Ann" needs 4 bytes: with *size 4 it is copied and *size becomes 3, with *size 3 the
// buffer becomes empty and *size 0.
bool Put(const std::string& text, char* buffer, int* size) {
    if (!buffer || !size || *size <= 0) return false;
    if (text.size() + 1 > static_cast<size_t>(*size)) {
        buffer[0] = '\0';
        *size = 0;
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *size = static_cast<int>(text.size());
    return true;
}

}  // namespace

extern "C" {

uintptr_t NameParser_InitializeEx(int flags) {
    std::lock_guard lock(g_mutex);
    auto* p = new Parser;
    p->flags = flags;
    Parsers().insert(p);
    return reinterpret_cast<uintptr_t>(p);
}

uintptr_t NameParser_Initialize() { return NameParser_InitializeEx(0); }

int NameParser_UnInitialize(uintptr_t parser) {
    std::lock_guard lock(g_mutex);
    Parser* p = Find(parser);
    if (!p) return 0;
    Parsers().erase(p);
    delete p;
    return 1;
}

int NameParser_AddExpression(uintptr_t parser, const char* expression, const char* positions) {
    std::lock_guard lock(g_mutex);
    Parser* p = Find(parser);
    if (!p || !expression) return 0;
    auto e = std::make_unique<Expression>();
    const int cflags = REG_EXTENDED | ((p->flags & 1) ? 0 : REG_ICASE);
    if (regcomp(&e->compiled, expression, cflags) != 0) return 0;
    // Set only after regcomp succeeded, so the destructor never hands regfree an expression that
    // did not compile.
    e->ready = true;
    // re_nsub counts the capture groups: "(a) (b)" has 2, so a position of 3 is refused here, and
    // NameParser_ParseName can index its matches without a range check.
    if (!ReadPositions(positions, static_cast<int>(e->compiled.re_nsub), &e->groups)) return 0;
    p->expressions.push_back(std::move(e));
    return 1;
}

int NameParser_ParseName(uintptr_t parser, const char* name, char* title, int* titleSize, char* first,
                         int* firstSize, char* middle, int* middleSize, char* last, int* lastSize, char* suffix,
                         int* suffixSize) {
    std::lock_guard lock(g_mutex);
    char* buffers[kParts] = {title, first, middle, last, suffix};
    int* sizes[kParts] = {titleSize, firstSize, middleSize, lastSize, suffixSize};
    // All five buffers are checked before any is written, so a null pointer or a size below 1
    // leaves every output as it was.
    for (int k = 0; k < kParts; ++k) {
        if (!buffers[k] || !sizes[k] || *sizes[k] <= 0) return 0;
    }
    Parser* p = Find(parser);
    if (!p || !name) return 0;
    for (const auto& e : p->expressions) {
        std::vector<regmatch_t> groups(e->compiled.re_nsub + 1);
        if (regexec(&e->compiled, name, groups.size(), groups.data(), 0) != 0) continue;
        bool ok = true;
        for (int k = 0; k < kParts; ++k) {
            std::string text;
            const int g = e->groups[static_cast<size_t>(k)];
            // A group in an optional branch that took no part in the match has rm_so -1; its part
            // becomes an empty text.
            if (g > 0 && groups[static_cast<size_t>(g)].rm_so >= 0) {
                const regmatch_t& m = groups[static_cast<size_t>(g)];
                text.assign(name + m.rm_so, static_cast<size_t>(m.rm_eo - m.rm_so));
            }
            // Put stands left of && so that the remaining buffers are still filled after one was
            // too small.
            ok = Put(text, buffers[k], sizes[k]) && ok;
        }
        // The first match decides, even when a part did not fit; later expressions are not tried.
        return ok ? 1 : 0;
    }
    for (int k = 0; k < kParts; ++k) Put(std::string(), buffers[k], sizes[k]);
    return 0;
}

int NameParser_UpdateJoinPosList(uintptr_t parser, const char* positions) {
    std::lock_guard lock(g_mutex);
    Parser* p = Find(parser);
    // A local copy, because ReadPositions may fill some places before it fails; the parser then
    // keeps its old order.
    Positions join;
    if (!p || !ReadPositions(positions, kParts, &join)) return 0;
    p->join = join;
    return 1;
}

int NameParser_JoinName(uintptr_t parser, const char* part1, const char* part2, const char* part3,
                        const char* part4, const char* part5, char* buffer, int* size) {
    std::lock_guard lock(g_mutex);
    Parser* p = Find(parser);
    if (!p) return 0;
    const char* parts[kParts] = {part1, part2, part3, part4, part5};
    std::vector<int> order;
    for (int k = 0; k < kParts; ++k)
        if (p->join[static_cast<size_t>(k)] > 0 && parts[k] && *parts[k]) order.push_back(k);
    // With places "0 2 0 1 0", first name "Ann" and last name "Lee", the result is "Lee Ann".
    // Equal places keep the order of the parts, hence the stable sort.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return p->join[static_cast<size_t>(a)] < p->join[static_cast<size_t>(b)]; });
    std::string name;
    for (int k : order) {
        if (!name.empty()) name += ' ';
        name += parts[k];
    }
    return Put(name, buffer, size) ? 1 : 0;
}

}  // extern "C"
