/*
 * Offers Win32 file mappings on top of the platform's named segments; only named memory is served,
 * not files. CreateFileMapping and OpenFileMapping put a segment behind a handle as a
 * MappingObject, and MapViewOfFile maps a range of that segment's descriptor. A process-wide
 * table, guarded by one mutex, records length and segment by view address for UnmapViewOfFile and
 * MappedViewSize. Because the table holds its own reference, a view outlives the handle it came
 * from.
 */
#include "win/shared_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "kernel_internal.h"
#include "win/errors.h"

namespace win {
namespace {

using plat::detail::NamedKind;
using plat::detail::NamedSegment;

// Offsets must be multiples of 64 KiB, as on Windows: 65536 is accepted, 4096 refused, though mmap
// itself might take it.
constexpr uint64_t kViewAlignment = 65536;

class MappingObject final : public plat::KernelObject {
public:
    MappingObject(std::shared_ptr<NamedSegment> segment, bool writable)
        : segment(std::move(segment)), writable(writable) {}
    const std::shared_ptr<NamedSegment> segment;
    // The most a view of this handle may do; MapViewOfFile refuses a write view when it is false.
    const bool writable;
};

struct View {
    std::shared_ptr<NamedSegment> segment;  // keeps the memory alive
    size_t length;
};

std::mutex& ViewsMutex() {
    // Allocated and not deleted, like the table below, so views can still be unmapped while static
    // objects are destroyed at exit.
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<const void*, View>& Views() {
    static auto* views = new std::map<const void*, View>;
    return *views;
}

bool IsNamed(LPCSTR name) { return name != nullptr && *name != '\0'; }

}  // namespace

HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                         LPCSTR name) {
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Only the low byte, the page protection, is examined; higher flag bits are ignored.
    const DWORD access = protect & 0xFF;
    const uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    if ((access != PAGE_READWRITE && access != PAGE_READONLY) || size == 0 || !IsNamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    auto segment = plat::detail::CreateNamedSegment(NamedKind::Mapping, name, size, nullptr, nullptr, existed);
    if (!segment) return nullptr;
    HANDLE handle = plat::AddHandle(std::make_shared<MappingObject>(std::move(segment), access == PAGE_READWRITE));
    // Finding an existing segment is still a success: the caller gets a handle and learns the
    // difference from the last error alone.
    if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE OpenFileMapping(DWORD access, BOOL, LPCSTR name) {
    if (!IsNamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto segment = plat::detail::OpenNamedSegment(NamedKind::Mapping, name);
    if (!segment) return nullptr;
    return plat::AddHandle(std::make_shared<MappingObject>(std::move(segment), (access & FILE_MAP_WRITE) != 0));
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto mapping = plat::HandleObjectAs<MappingObject>(handle);
    if (!mapping) return nullptr;
    const bool write = (access & FILE_MAP_WRITE) != 0;
    if (!write && (access & FILE_MAP_READ) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (write && !mapping->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const uint64_t size = mapping->segment->DataSize();
    const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    // Zero bytes means the rest of the mapping: size 100000 at offset 65536 gives 34464. The min
    // turns an offset past the end into length 0 instead of a wrapped number.
    const uint64_t length = bytes != 0 ? bytes : size - std::min(offset, size);
    // The order matters: offset >= size is tested before size - offset is formed, and comparing
    // that way avoids the overflow that offset + length could have.
    if (offset % kViewAlignment != 0 || offset >= size || length == 0 || length > size - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The caller's offset counts from the segment's data, which starts kDataOffset bytes into the
    // descriptor.
    void* view = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                      mapping->segment->Fd(), static_cast<off_t>(NamedSegment::kDataOffset + offset));
    if (view == MAP_FAILED) {
        SetLastError(ErrnoToWin32(errno));
        return nullptr;
    }
    std::lock_guard lock(ViewsMutex());
    Views()[view] = View{mapping->segment, static_cast<size_t>(length)};
    return view;
}

BOOL UnmapViewOfFile(LPCVOID address) {
    View view;
    {
        std::lock_guard lock(ViewsMutex());
        auto it = Views().find(address);
        if (it == Views().end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        // The entry goes before munmap. Once unmapped, the address may be given to a new view in
        // another thread, whose entry a later erase would remove.
        Views().erase(it);
    }
    munmap(const_cast<void*>(address), view.length);
    return TRUE;  // the memory goes with view.segment when nothing else holds it
}

}  // namespace win

namespace plat {

// Gives the length asked for at mapping, not rounded to pages, and only for the exact start
// address of a view.
win::SIZE_T MappedViewSize(win::LPCVOID address) {
    std::lock_guard lock(win::ViewsMutex());
    auto it = win::Views().find(address);
    if (it == win::Views().end()) {
        win::SetLastError(win::ERROR_INVALID_ADDRESS);
        return 0;
    }
    return it->second.length;
}

}  // namespace plat
