// BSTR texts, VARIANT values and one-dimensional safe arrays.
#include "win/variant.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "win/codepage.h"
#include "win/com.h"

namespace win {

namespace {

// Builds BSTRs, VARIANTs and one-dimensional safe arrays on the C heap. A BSTR points just past
// its length prefix and a SAFEARRAY sits inside an ArrayBox, so both hidden parts are found by
// stepping back from the public pointer, and the pointers must come from the allocators here.
// Copies duplicate texts and arrays and add a reference to interfaces; clearing and destroying
// undo that, calling each other for nested values. The two functions in plat convert between the
// program's texts and BSTRs.
constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_UNKNOWN = 0x0200;
constexpr USHORT FADF_VARIANT = 0x0800;

// The length prefix of a BSTR, in bytes.
uint32_t* Prefix(BSTR text) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - sizeof(uint32_t)); }

// A safe array with the element type it was made for.
struct ArrayBox {
    // Recorded at creation and read back through Box; it decides how elements are copied and
    // freed.
    VARTYPE vt;
    SAFEARRAY sa;
};

// Valid only for an array made by SafeArrayCreate, since it steps back to the enclosing box.
ArrayBox* Box(SAFEARRAY* a) {
    return reinterpret_cast<ArrayBox*>(reinterpret_cast<char*>(a) - offsetof(ArrayBox, sa));
}

// Zero means the type can't be an element. VariantCopy also uses this as its type check, so it has
// to name VT_EMPTY and VT_NULL separately.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_UI1: return 1;
    case VT_I2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// Copies by stored length, so embedded zeros survive. Null stays null, which is why callers test
// the source before they take a null result for lack of memory.
BSTR CopyBstr(BSTR text) { return text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr; }

// The element at indices[0], or null outside the bounds.
char* Element(SAFEARRAY* a, const LONG* indices) {
    // Widened to 64 bits so that a large index minus a negative bound can't overflow. With lower
    // bound 5 and 3 elements, index 7 gives offset 2 and index 8 is rejected.
    const int64_t i = static_cast<int64_t>(indices[0]) - a->rgsabound[0].lLbound;
    if (i < 0 || i >= static_cast<int64_t>(a->rgsabound[0].cElements)) return nullptr;
    return static_cast<char*>(a->pvData) + static_cast<size_t>(i) * a->cbElements;
}

void FreeElement(VARTYPE vt, char* element) {
    if (vt == VT_BSTR) {
        SysFreeString(*reinterpret_cast<BSTR*>(element));
        *reinterpret_cast<BSTR*>(element) = nullptr;
    } else if (vt == VT_UNKNOWN) {
        if (auto* unk = *reinterpret_cast<IUnknown**>(element)) unk->Release();
        *reinterpret_cast<IUnknown**>(element) = nullptr;
    } else if (vt == VT_VARIANT) {
        VariantClear(reinterpret_cast<VARIANT*>(element));
    }
}

}  // namespace

// ---- BSTR ----

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
    // The byte count must fit the 32-bit prefix, with room to spare for the prefix and terminator.
    if (len > (std::numeric_limits<uint32_t>::max() - 8) / sizeof(OLECHAR)) return nullptr;
    // Two characters of 2 bytes take 4 + 4 + 2 = 10 bytes, and the prefix holds 4.
    const size_t bytes = static_cast<size_t>(len) * sizeof(OLECHAR);
    char* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    *reinterpret_cast<uint32_t*>(block) = static_cast<uint32_t>(bytes);
    BSTR out = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
    if (text)
        std::memcpy(out, text, bytes);
    else
        std::memset(out, 0, bytes);
    // The terminator is not counted in the prefix.
    out[len] = 0;
    return out;
}

// Stops at the first zero; a text with embedded zeros needs SysAllocStringLen.
BSTR SysAllocString(LPCOLESTR text) {
    if (!text) return nullptr;
    UINT len = 0;
    while (text[len]) ++len;
    return SysAllocStringLen(text, len);
}

void SysFreeString(BSTR text) {
    if (text) std::free(Prefix(text));
}

// Characters, not bytes: a prefix of 6 means 3.
UINT SysStringLen(BSTR text) { return text ? *Prefix(text) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR text) { return text ? *Prefix(text) : 0; }

// ---- VARIANT ----

void VariantInit(VARIANT* v) {
    if (!v) return;
    // Overwrites without releasing, so it suits a new variant or one whose contents are already
    // freed.
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // Tested first because an array's type also carries its element type. If the array is locked,
    // the error returns with the variant unchanged.
    if (v->vt & VT_ARRAY) {
        if (v->parray) {
            const HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr)) return hr;
        }
    } else {
        switch (v->vt) {
        case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R8: case VT_DATE:
        case VT_ERROR: case VT_BOOL: case VT_UI1:
            break;
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_UNKNOWN:
            if (v->punkVal) v->punkVal->Release();
            break;
        default:
            // An unsupported type is left as it is, not reset.
            return DISP_E_BADVARTYPE;
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    // Clearing dest would otherwise destroy the source.
    if (dest == src) return S_OK;
    // Checked before dest is cleared, so an unsupported source type leaves dest intact. A failure
    // after the clearing leaves it empty.
    if (!(src->vt & VT_ARRAY) && src->vt != VT_BSTR && src->vt != VT_UNKNOWN && ElementSize(src->vt) == 0 &&
        src->vt != VT_EMPTY && src->vt != VT_NULL)
        return DISP_E_BADVARTYPE;
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) return cleared;
    // Plain values are complete with this copy; the branches below replace owned pointers or add a
    // reference.
    VARIANT copy = *src;
    if (src->vt & VT_ARRAY) {
        if (src->parray) {
            const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        }
    } else if (src->vt == VT_BSTR) {
        copy.bstrVal = CopyBstr(src->bstrVal);
        if (src->bstrVal && !copy.bstrVal) return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        src->punkVal->AddRef();
    }
    *dest = copy;
    return S_OK;
}

// ---- safe arrays ----

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    // Only one dimension and the types ElementSize knows are accepted.
    const ULONG size = ElementSize(vt);
    if (dims != 1 || !bounds || size == 0) return nullptr;
    auto* box = static_cast<ArrayBox*>(std::calloc(1, sizeof(ArrayBox)));
    if (!box) return nullptr;
    box->vt = vt;
    SAFEARRAY* a = &box->sa;
    a->cDims = 1;
    a->cbElements = size;
    a->rgsabound[0] = bounds[0];
    a->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR ? FADF_BSTR : vt == VT_UNKNOWN ? FADF_UNKNOWN
                                                            : vt == VT_VARIANT   ? FADF_VARIANT
                                                                                 : 0);
    if (bounds[0].cElements) {
        // Zeroed memory makes each element a null pointer, a zero or an empty variant, so elements
        // never written can still be replaced or freed. An array without elements keeps pvData
        // null.
        a->pvData = std::calloc(bounds[0].cElements, size);
        if (!a->pvData) {
            std::free(box);
            return nullptr;
        }
    }
    return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
    if (!a) return S_OK;
    // Refused before anything is freed, so the array stays usable until its locks are released.
    if (a->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    const VARTYPE vt = Box(a)->vt;
    char* data = static_cast<char*>(a->pvData);
    for (ULONG i = 0; data && i < a->rgsabound[0].cElements; ++i)
        FreeElement(vt, data + static_cast<size_t>(i) * a->cbElements);
    std::free(a->pvData);
    std::free(Box(a));
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
    if (!a || !vt) return E_INVALIDARG;
    *vt = Box(a)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) {
    if (!a || !bound) return E_INVALIDARG;
    // Dimensions count from 1.
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = a->rgsabound[0].lLbound;
    return S_OK;
}

// The last valid index: lower bound 5 with 3 elements gives 7, and an empty array gives one less
// than its lower bound.
HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) {
    if (!a || !bound) return E_INVALIDARG;
    if (dim != 1) return DISP_E_BADINDEX;
    *bound = static_cast<LONG>(static_cast<int64_t>(a->rgsabound[0].lLbound) + a->rgsabound[0].cElements - 1);
    return S_OK;
}

// The caller owns what it receives: a new text, an added reference or a copied variant, to be
// released by the caller.
HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* value) {
    if (!a || !indices || !value) return E_INVALIDARG;
    char* e = Element(a, indices);
    if (!e) return DISP_E_BADINDEX;
    switch (Box(a)->vt) {
    case VT_BSTR: {
        BSTR text = *reinterpret_cast<BSTR*>(e);
        BSTR copy = CopyBstr(text);
        if (text && !copy) return E_OUTOFMEMORY;
        *static_cast<BSTR*>(value) = copy;
        return S_OK;
    }
    case VT_UNKNOWN: {
        IUnknown* unk = *reinterpret_cast<IUnknown**>(e);
        if (unk) unk->AddRef();
        *static_cast<IUnknown**>(value) = unk;
        return S_OK;
    }
    case VT_VARIANT:
        // Initialised rather than cleared, so the caller's variant may hold garbage, but anything
        // it owned is not released.
        VariantInit(static_cast<VARIANT*>(value));
        return VariantCopy(static_cast<VARIANT*>(value), reinterpret_cast<VARIANT*>(e));
    default:
        std::memcpy(value, e, a->cbElements);
        return S_OK;
    }
}

// For texts and interfaces value is the pointer itself; for other types it is the address of the
// value. A null therefore stores a null text or interface and is an error otherwise.
HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value) {
    if (!a || !indices) return E_INVALIDARG;
    char* e = Element(a, indices);
    if (!e) return DISP_E_BADINDEX;
    switch (Box(a)->vt) {
    case VT_BSTR: {
        BSTR text = static_cast<BSTR>(value);
        // Copied before the old text is freed, so a failure keeps the old element and storing an
        // element's own text works.
        BSTR copy = CopyBstr(text);
        if (text && !copy) return E_OUTOFMEMORY;
        SysFreeString(*reinterpret_cast<BSTR*>(e));
        *reinterpret_cast<BSTR*>(e) = copy;
        return S_OK;
    }
    case VT_UNKNOWN: {
        auto* unk = static_cast<IUnknown*>(value);
        // The new reference is taken before the old one is dropped, so storing the same object
        // again can't destroy it.
        if (unk) unk->AddRef();
        if (auto* old = *reinterpret_cast<IUnknown**>(e)) old->Release();
        *reinterpret_cast<IUnknown**>(e) = unk;
        return S_OK;
    }
    case VT_VARIANT:
        if (!value) return E_INVALIDARG;
        return VariantCopy(reinterpret_cast<VARIANT*>(e), static_cast<VARIANT*>(value));
    default:
        if (!value) return E_INVALIDARG;
        std::memcpy(e, value, a->cbElements);
        return S_OK;
    }
}

// Locks are counted: each call needs its own SafeArrayUnaccessData before SafeArrayDestroy will
// succeed. An empty array yields a null pointer.
HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) {
    if (!a || !data) return E_INVALIDARG;
    ++a->cLocks;
    *data = a->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) {
    if (!a) return E_INVALIDARG;
    if (a->cLocks == 0) return E_UNEXPECTED;
    --a->cLocks;
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** copy) {
    if (!a || !copy) return E_INVALIDARG;
    *copy = nullptr;
    const VARTYPE vt = Box(a)->vt;
    // Same bounds, so an index is valid in both arrays.
    SAFEARRAY* out = SafeArrayCreate(vt, 1, a->rgsabound);
    if (!out) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < a->rgsabound[0].cElements; ++i) {
        LONG index = static_cast<LONG>(a->rgsabound[0].lLbound + static_cast<int64_t>(i));
        char* e = Element(a, &index);
        // Pointers are read out of the element to match what SafeArrayPutElement expects; other
        // types pass the element's address.
        const HRESULT hr = vt == VT_BSTR      ? SafeArrayPutElement(out, &index, *reinterpret_cast<BSTR*>(e))
                           : vt == VT_UNKNOWN ? SafeArrayPutElement(out, &index, *reinterpret_cast<IUnknown**>(e))
                                              : SafeArrayPutElement(out, &index, e);
        if (FAILED(hr)) {
            // Frees the elements copied so far; the rest are still zero.
            SafeArrayDestroy(out);
            return hr;
        }
    }
    *copy = out;
    return S_OK;
}

}  // namespace win

namespace plat {

// Empty text gives an allocated BSTR of length 0, not null. The caller frees the result with
// SysFreeString.
win::BSTR BstrFromText(std::string_view text) {
    const std::u16string wide = ToWide(text);
    return win::SysAllocStringLen(wide.data(), static_cast<win::UINT>(wide.size()));
}

// Uses the stored length, so embedded zeros are passed on. The BSTR is not freed.
std::string TextFromBstr(win::BSTR text) {
    return text ? FromWide(std::u16string_view(text, win::SysStringLen(text))) : std::string();
}

}  // namespace plat
