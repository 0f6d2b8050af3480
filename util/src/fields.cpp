// Owned buffers and values. Every allocation handed out is remembered with
// its kind until it is freed, so that freeing a pointer that did not come
// from the matching allocator (or freeing one twice) is refused instead of
// corrupting the heap.
#include "qsutil/fields.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "internal.h"

namespace {

using qsutil::Trace;
using win::BYTE;

// Hands out zeroed text and binary buffers, pair ids, field values and field descriptions, and
// takes them back. The Alloc functions go through Allocate, which records the address with its
// Kind and element count in one map shared by all threads under g_liveMutex. The Free functions go
// through Release, which deletes only an address recorded under the same Kind. A value can own a
// further text or binary buffer, which has to be freed before the value itself; a typed value
// knows which from its own type, while for a plain one the caller must tell it.
enum class Kind { text, binary, structId, field, typedField, fieldInfo };

// The count covers the whole allocation: a text's terminator and the four length bytes of a binary
// are included.
struct Live {
    Kind kind;
    size_t count;  // elements
};

// Guards LiveSet. It is held for a single lookup or change and never while tracing or deleting.
std::mutex g_liveMutex;

std::unordered_map<const void*, Live>& LiveSet() {
    static auto* live = new std::unordered_map<const void*, Live>;  // outlives every static user
    return *live;
}

// Adding to the map can itself run out of memory. False then means that p is not recorded, and the
// caller must delete it, since Release would refuse it.
bool Remember(const void* p, Kind kind, size_t count) {
    try {
        std::lock_guard lock(g_liveMutex);
        LiveSet()[p] = Live{kind, count};
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The element count of a live allocation of the kind; false when p is none.
bool IsLive(const void* p, Kind kind, size_t* count = nullptr) {
    std::lock_guard lock(g_liveMutex);
    const auto it = LiveSet().find(p);
    if (it == LiveSet().end() || it->second.kind != kind) return false;
    if (count) *count = it->second.count;
    return true;
}

// Lookup and removal happen under one lock, so of two threads freeing the same pointer only one
// gets true. A wrong kind leaves the entry in place, and the matching Free function can still free
// the memory.
bool Forget(const void* p, Kind kind) {
    std::lock_guard lock(g_liveMutex);
    const auto it = LiveSet().find(p);
    if (it == LiveSet().end() || it->second.kind != kind) return false;
    LiveSet().erase(it);
    return true;
}

// n zeroed elements, remembered; null after the low-memory trace line and
// 0x3450.
template <typename T>
T* Allocate(size_t n, Kind kind, const char* lowMemoryLine) {
    // The trailing parentheses zero the elements, which the callers rely on for terminators and
    // null pointers. For n = 0 the result is still a non-null pointer that has to be freed.
    T* p = new (std::nothrow) T[n]();
    if (p && !Remember(p, kind, n)) {
        delete[] p;
        p = nullptr;
    }
    if (!p) {
        Trace(lowMemoryLine);
        SetLastQuenError(QERR_LOW_MEMORY);
    }
    return p;
}

template <typename T>
RRETURNCODE Release(T*& p, Kind kind, const char* invalidLine) {
    if (!p) return RRET_SUCCESS;
    T* q = p;
    // The caller's pointer is cleared even when the free is refused, so a second call with the
    // same variable does nothing and succeeds.
    p = nullptr;
    // The entry goes before the memory does. In the other order another thread could be given the
    // same address and record it, and this call would then remove that new entry.
    if (!Forget(q, kind)) {
        if (invalidLine) Trace(invalidLine);
        return qsutil::Fail(QERR_INVALID_POINTER);
    }
    delete[] q;
    return RRET_SUCCESS;
}

constexpr char kTextLow[] = "QuenAllocString : Low memory. Unable to allocate required memory\n";
constexpr char kTextInvalid[] = "QuenFreeString : Trying to delete invalid pointer\n";
constexpr char kBinaryLow[] = "AllocQuenBinary : Low memory. Unable to allocate required memory\n";
constexpr char kBinaryInvalid[] = "FreeQuenBinary : Trying to delete invalid pointer\n";
constexpr char kIdLow[] = "AllocStructId : Low memory. Unable to allocate required memory\n";
constexpr char kIdInvalid[] = "FreeStructId : Trying to delete invalid pointer\n";
constexpr char kFieldLow[] = "AllocRField : Low memory. Unable to allocate required memory\n";
constexpr char kFieldInvalid[] = "FreeRField : Trying to delete invalid pointer\n";
constexpr char kTypedLow[] = "AllocRTypedField : Low memory. Unable to allocate required memory\n";
constexpr char kTypedInvalid[] = "FreeRTypedField : Trying to delete invalid pointer\n";
constexpr char kInfoLow[] = "AllocFieldInfo : Low memory. Unable to allocate required memory\n";

// The byte count includes the terminator. Without a source the zeroed buffer reads as an empty
// text. Since out takes the result directly, it is null after a failure.
RRETURNCODE NewText(char*& out, size_t bytes, const char* copyFrom) {
    out = Allocate<char>(bytes, Kind::text, kTextLow);
    if (!out) return RRET_FAILURE;
    if (copyFrom) std::memcpy(out, copyFrom, bytes);
    return RRET_SUCCESS;
}

// Reads the length that leads a binary buffer, lowest byte first: 2C 01 00 00 is 0x12C = 300. At
// least four bytes must be readable. Each byte is widened before shifting, because a top byte of
// 0x80 or more would otherwise reach the sign bit of an int.
uint32_t BinaryLength(const BYTE* binary) {
    return static_cast<uint32_t>(binary[0]) | static_cast<uint32_t>(binary[1]) << 8 |
           static_cast<uint32_t>(binary[2]) << 16 | static_cast<uint32_t>(binary[3]) << 24;
}

RRETURNCODE NewBinary(BYTE*& out, uint32_t n, const BYTE* copyFrom) {
    // n counts the data alone. It is widened before the addition so that, with a 64-bit size_t,
    // 0xFFFFFFFF + 4 does not wrap round to 3.
    out = Allocate<BYTE>(size_t{n} + 4, Kind::binary, kBinaryLow);
    if (!out) return RRET_FAILURE;
    if (copyFrom) {
        // The copy brings the length bytes along, so only the other branch has to write them.
        std::memcpy(out, copyFrom, size_t{n} + 4);
    } else {
        for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(n >> (8 * i));
    }
    return RRET_SUCCESS;
}

// Frees what a value of the type owns.
RRETURNCODE FreeContent(tagRFIELD& value, RFIELDTYPE type) {
    if (type == RFT_STRING) return FreeQuenString(value.pszVal);
    if (type == RFT_BINARY) return FreeQuenBinary(value.pBinVal);
    return RRET_SUCCESS;
}

// Fills a new value, or frees it again when filling fails.
template <typename T, typename Fill>
RRETURNCODE NewValue(T*& out, Kind kind, const char* lowMemoryLine, Fill fill) {
    T* p = Allocate<T>(1, kind, lowMemoryLine);
    if (!p) return RRET_FAILURE;
    // Any non-zero code from fill is a failure, which relies on RRET_SUCCESS being zero.
    if (RRETURNCODE rc = fill(*p)) {
        Forget(p, kind);
        delete[] p;
        return rc;
    }
    // Written only on success: after a failure the caller's pointer keeps its old value, unlike in
    // the text and binary allocators, which set it to null.
    out = p;
    return RRET_SUCCESS;
}

RRETURNCODE NewField(tagRFIELD*& out, auto fill) { return NewValue(out, Kind::field, kFieldLow, fill); }

// The type is set before filling, and fill gets only the value inside, so the same kind of lambda
// serves typed and plain values.
RRETURNCODE NewTyped(tagRTYPEDFIELD*& out, RFIELDTYPE type, auto fill) {
    return NewValue(out, Kind::typedField, kTypedLow, [&](tagRTYPEDFIELD& f) {
        f.type = type;
        return fill(f.value);
    });
}

}  // namespace

// ---- text buffers

RRETURNCODE AllocQuenString(char*& out, int n) {
    // A negative size gives null and RRET_NOTHING_DONE without setting the last error. Size 0 is
    // valid and yields just the terminator.
    if (n < 0) {
        out = nullptr;
        return RRET_NOTHING_DONE;
    }
    return NewText(out, static_cast<size_t>(n) + 1, nullptr);
}

RRETURNCODE AllocQuenString(char*& out, const char* text) {
    // No text is not an error: it copies to null with success, so a string value may hold a null
    // pointer.
    if (!text) {
        out = nullptr;
        return RRET_SUCCESS;
    }
    return NewText(out, std::strlen(text) + 1, text);
}

RRETURNCODE FreeQuenString(char*& text) { return Release(text, Kind::text, kTextInvalid); }

// ---- binary buffers

RRETURNCODE AllocQuenBinary(BYTE*& out, int n) {
    if (n < 0) {
        out = nullptr;
        return RRET_NOTHING_DONE;
    }
    return NewBinary(out, static_cast<uint32_t>(n), nullptr);
}

// The size to copy is taken from the source's own leading four bytes, so these must match the
// memory behind them.
RRETURNCODE AllocQuenBinary(BYTE*& out, const BYTE* binary) {
    if (!binary) {
        out = nullptr;
        return RRET_SUCCESS;
    }
    return NewBinary(out, BinaryLength(binary), binary);
}

RRETURNCODE FreeQuenBinary(BYTE*& binary) { return Release(binary, Kind::binary, kBinaryInvalid); }

// ---- pair ids

RRETURNCODE AllocStructId(tagRSTRUCTID*& out) { return AllocStructId(out, tagRSTRUCTID{0, 0}); }

RRETURNCODE AllocStructId(tagRSTRUCTID*& out, const tagRSTRUCTID& from) {
    tagRSTRUCTID* p = Allocate<tagRSTRUCTID>(1, Kind::structId, kIdLow);
    if (!p) return RRET_FAILURE;
    *p = from;
    out = p;
    return RRET_SUCCESS;
}

RRETURNCODE FreeStructId(tagRSTRUCTID*& id) { return Release(id, Kind::structId, kIdInvalid); }

// ---- values

RRETURNCODE CopyRFieldData(tagRFIELD& to, const tagRFIELD& from, RFIELDTYPE type) {
    // Texts and binaries are duplicated, so that both values can be freed on their own. A pointer
    // that the target held before is overwritten, not freed.
    if (type == RFT_STRING) return AllocQuenString(to.pszVal, static_cast<const char*>(from.pszVal));
    if (type == RFT_BINARY) return AllocQuenBinary(to.pBinVal, static_cast<const BYTE*>(from.pBinVal));
    // The other types own no memory, so copying the bytes is enough.
    std::memcpy(&to, &from, sizeof to);
    return RRET_SUCCESS;
}

RRETURNCODE AllocRField(tagRFIELD*& out) {
    return NewField(out, [](tagRFIELD&) { return RRET_SUCCESS; });
}

RRETURNCODE AllocRField(tagRFIELD*& out, int value) {
    return NewField(out, [&](tagRFIELD& v) {
        v.lVal = value;
        return RRET_SUCCESS;
    });
}

RRETURNCODE AllocRField(tagRFIELD*& out, double value) {
    return NewField(out, [&](tagRFIELD& v) {
        v.dblVal = value;
        return RRET_SUCCESS;
    });
}

// Stored as an integer in lVal, just as the typed RFT_BOOL value is.
RRETURNCODE AllocRField(tagRFIELD*& out, unsigned char value) { return AllocRField(out, static_cast<int>(value)); }

RRETURNCODE AllocRField(tagRFIELD*& out, const char* text) {
    // If the text cannot be allocated, NewValue frees the new value again and passes the code on.
    return NewField(out, [&](tagRFIELD& v) { return AllocQuenString(v.pszVal, text); });
}

RRETURNCODE AllocRField(tagRFIELD*& out, const COleDateTime& date) { return AllocRField(out, date.m_dt); }

RRETURNCODE AllocRField(tagRFIELD*& out, const COleDateTimeSpan& span) { return AllocRField(out, span.m_span); }

RRETURNCODE AllocRField(tagRFIELD*& out, const BYTE* binary) {
    return NewField(out, [&](tagRFIELD& v) { return AllocQuenBinary(v.pBinVal, binary); });
}

// Frees the value alone. One that owns a text or binary needs the overload that takes the type, or
// that buffer stays allocated.
RRETURNCODE FreeRField(tagRFIELD*& value) { return Release(value, Kind::field, kFieldInvalid); }

RRETURNCODE FreeRField(tagRFIELD*& value, RFIELDTYPE type) {
    if (!value) return RRET_SUCCESS;
    // Nothing of a pointer that is not ours is read.
    RRETURNCODE content = RRET_SUCCESS;
    // The type must be the one the value was filled with, as it decides which pointer is read. The
    // content goes first, because its pointer is lost with the value.
    if (IsLive(value, Kind::field)) content = FreeContent(*value, type);
    const RRETURNCODE rc = FreeRField(value);
    // A failure to free the value itself outranks one from its content.
    return rc ? rc : content;
}

// ---- typed values

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out) {
    return NewValue(out, Kind::typedField, kTypedLow, [](tagRTYPEDFIELD&) { return RRET_SUCCESS; });
}

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, RFIELDTYPE type) {
    return NewTyped(out, type, [](tagRFIELD&) { return RRET_SUCCESS; });
}

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, int value) {
    return NewTyped(out, RFT_INTEGER, [&](tagRFIELD& v) {
        v.lVal = value;
        return RRET_SUCCESS;
    });
}

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, double value) {
    return NewTyped(out, RFT_DOUBLE, [&](tagRFIELD& v) {
        v.dblVal = value;
        return RRET_SUCCESS;
    });
}

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, unsigned char value) {
    return NewTyped(out, RFT_BOOL, [&](tagRFIELD& v) {
        v.lVal = value;
        return RRET_SUCCESS;
    });
}

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, const char* text) {
    return NewTyped(out, RFT_STRING, [&](tagRFIELD& v) { return AllocQuenString(v.pszVal, text); });
}

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, const COleDateTime& date, RFIELDTYPE type) {
    // Checked before anything is allocated, so a refused type leaves out unchanged.
    if (type != RFT_DATE && type != RFT_TIME && type != RFT_DATETIME) {
        Trace("AllocRTypedField : Field types does not match\n");
        return qsutil::Fail(QERR_FIELD_TYPE);
    }
    double value = date.m_dt;
    // Only a real date is cut to its part; the no-date value and any value
    // without calendar fields are stored as they are.
    const int year = date.GetYear();
    if (!IsNoDate(date) && year != -1) {
        // The parts are rebuilt from calendar fields, with 30 December 1899 as day 0. For
        // 36526.75, which is 1 January 2000 at 18:00, RFT_DATE stores 36526 and RFT_TIME stores
        // 0.75.
        if (type == RFT_DATE) value = COleDateTime(year, date.GetMonth(), date.GetDay(), 0, 0, 0).m_dt;
        if (type == RFT_TIME) value = COleDateTime(1899, 12, 30, date.GetHour(), date.GetMinute(), date.GetSecond()).m_dt;
    }
    return NewTyped(out, type, [&](tagRFIELD& v) {
        v.date = value;
        return RRET_SUCCESS;
    });
}

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, const COleDateTimeSpan& span) {
    return NewTyped(out, RFT_TIMESPAN, [&](tagRFIELD& v) {
        v.span = span.m_span;
        return RRET_SUCCESS;
    });
}

RRETURNCODE AllocRTypedField(tagRTYPEDFIELD*& out, const BYTE* binary) {
    return NewTyped(out, RFT_BINARY, [&](tagRFIELD& v) { return AllocQuenBinary(v.pBinVal, binary); });
}

RRETURNCODE FreeRTypedField(tagRTYPEDFIELD*& field) {
    if (!field) return RRET_SUCCESS;
    RRETURNCODE content = RRET_SUCCESS;
    // The live check has to come before the type is read, since that read already goes through the
    // pointer.
    if (IsLive(field, Kind::typedField)) content = FreeContent(field->value, field->type);
    const RRETURNCODE rc = Release(field, Kind::typedField, kTypedInvalid);
    return rc ? rc : content;
}

// ---- field descriptions

RRETURNCODE AllocRFieldInfo(tagRFIELDINFO*& out, int count) {
    if (count < 0) {
        out = nullptr;
        return RRET_NOTHING_DONE;
    }
    // A count of 0 still gives a live, non-null array, which must be freed like any other.
    tagRFIELDINFO* p = Allocate<tagRFIELDINFO>(static_cast<size_t>(count), Kind::fieldInfo, kInfoLow);
    if (!p) return RRET_FAILURE;
    out = p;
    return RRET_SUCCESS;
}

RRETURNCODE FreeRFieldInfo(tagRFIELDINFO*& array, int count) {
    if (!array) return RRET_SUCCESS;
    size_t allocated = 0;
    RRETURNCODE content = RRET_SUCCESS;
    if (IsLive(array, Kind::fieldInfo, &allocated)) {
        // The recorded size caps the caller's count: with 3 elements allocated, a count of 5 frees
        // the texts of 3 and a count of 2 those of the first 2. A negative count frees no texts,
        // but the array still goes.
        const size_t n = std::min(allocated, count < 0 ? size_t{0} : static_cast<size_t>(count));
        for (size_t i = 0; i < n; ++i) {
            // A refused text does not stop the loop, so the remaining ones are still freed. The
            // last failure is the one reported.
            if (RRETURNCODE rc = FreeQuenString(array[i].pszFieldId)) content = rc;
            if (RRETURNCODE rc = FreeQuenString(array[i].pszFieldName)) content = rc;
        }
    }
    // Without a trace line a foreign pointer is reported by the result and the last error alone.
    const RRETURNCODE rc = Release(array, Kind::fieldInfo, nullptr);
    return rc ? rc : content;
}
