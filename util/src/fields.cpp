// Owned text buffers. Every buffer handed out is remembered until it is
// freed, so that freeing a pointer that did not come from here (or freeing
// one twice) is refused instead of corrupting the heap.
#include "qsutil/fields.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "internal.h"

namespace {

std::mutex g_liveMutex;

std::unordered_set<const void*>& LiveBuffers() {
    static auto* live = new std::unordered_set<const void*>;  // outlives every static user
    return *live;
}

bool Remember(const void* p) {
    try {
        std::lock_guard lock(g_liveMutex);
        LiveBuffers().insert(p);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Forget(const void* p) {
    std::lock_guard lock(g_liveMutex);
    return LiveBuffers().erase(p) == 1;
}

RRETURNCODE NewText(char*& out, size_t bytes, const char* copyFrom) {
    out = nullptr;
    char* p = new (std::nothrow) char[bytes]();
    if (p && !Remember(p)) {
        delete[] p;
        p = nullptr;
    }
    if (!p) {
        qsutil::Trace("QuenAllocString : Low memory. Unable to allocate required memory\n");
        return qsutil::Fail(QERR_LOW_MEMORY);
    }
    if (copyFrom) std::memcpy(p, copyFrom, bytes);
    out = p;
    return RRET_SUCCESS;
}

}  // namespace

RRETURNCODE AllocQuenString(char*& out, int n) {
    if (n < 0) {
        out = nullptr;
        return RRET_NOTHING_DONE;
    }
    return NewText(out, static_cast<size_t>(n) + 1, nullptr);
}

RRETURNCODE AllocQuenString(char*& out, const char* text) {
    if (!text) {
        out = nullptr;
        return RRET_SUCCESS;
    }
    return NewText(out, std::strlen(text) + 1, text);
}

RRETURNCODE FreeQuenString(char*& text) {
    if (!text) return RRET_SUCCESS;
    char* p = text;
    text = nullptr;
    if (!Forget(p)) {
        qsutil::Trace("QuenFreeString : Trying to delete invalid pointer\n");
        return qsutil::Fail(QERR_INVALID_POINTER);
    }
    delete[] p;
    return RRET_SUCCESS;
}
