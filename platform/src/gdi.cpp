// Drawing objects (pens, brushes, fonts, stock objects and system colours)
// and device contexts: on a window (its visible client area as the clip),
// on a surface no window owns, and for painting (the update rectangle).
//
// An object selected into a context is not deleted (DeleteObject refuses
// it); stock objects are never deleted.
#include "win/gdi.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gdi_internal.h"
#include "plat/surface.h"
#include "win/controls.h"
#include "win/errors.h"
#include "window_extras.h"
#include "window_internal.h"

namespace plat::gdiimpl {

using namespace win;

namespace {

// Stock objects sit at fixed handle values, this base plus the stock index, so GetStockObject can
// compute a handle without searching.
constexpr uintptr_t kStockBase = 0x10000;
// The system colour brushes begin 0x1000 above the stock objects, which keeps the two fixed ranges
// apart.
constexpr uintptr_t kSysBrushBase = 0x11000;

// Indexed by the COLOR_ constants. The count 31 is repeated as a plain number in SetSysColor,
// GetSysColor and GetSysColorBrush, so a change of size must reach all three.
COLORREF g_sysColors[31] = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF,
    0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080, 0x000000, 0xC8D0D4,
    0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000, 0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xC8D0D4,
    0xC8D0D4};

}  // namespace

// The shared tables of objects and contexts, built with the stock objects on first use. The
// language makes that first call thread-safe; later access to the contents needs the lock T().m.
// The tables are never freed, so drawing calls made while the program shuts down still find them.
Tables& T() {
    static auto* t = [] {
        auto* tables = new Tables;
        auto stock = [&](int index, Kind kind, COLORREF color, int style) {
            Object o;
            o.kind = kind;
            o.color = color;
            o.style = style;
            o.stock = true;
            tables->objects[kStockBase + static_cast<uintptr_t>(index)] = o;
        };
        stock(WHITE_BRUSH, Kind::Brush, 0xFFFFFF, PS_SOLID);
        stock(LTGRAY_BRUSH, Kind::Brush, 0xC0C0C0, PS_SOLID);
        stock(GRAY_BRUSH, Kind::Brush, 0x808080, PS_SOLID);
        stock(DKGRAY_BRUSH, Kind::Brush, 0x404040, PS_SOLID);
        stock(BLACK_BRUSH, Kind::Brush, 0x000000, PS_SOLID);
        // PS_NULL marks an object that draws nothing: FillRect and LineTo test for it and return
        // success without touching the surface.
        stock(NULL_BRUSH, Kind::Brush, 0, PS_NULL);
        stock(WHITE_PEN, Kind::Pen, 0xFFFFFF, PS_SOLID);
        stock(BLACK_PEN, Kind::Pen, 0x000000, PS_SOLID);
        stock(NULL_PEN, Kind::Pen, 0, PS_NULL);
        stock(SYSTEM_FONT, Kind::Font, 0, PS_SOLID);
        stock(DEFAULT_GUI_FONT, Kind::Font, 0, PS_SOLID);
        return tables;
    }();
    return *t;
}

namespace {

// A surface for windows that no host shows: draws nothing, measures text
// as the memory surface does.
class NullSurface final : public Surface {
public:
    void SetClip(const std::vector<RECT>&) override {}
    void Fill(const RECT&, COLORREF) override {}
    void Line(POINT, POINT, COLORREF, int) override {}
    void Text(int, int, std::string_view, const FontSpec&, COLORREF) override {}
    // Measuring must give real sizes even though nothing is drawn, because callers lay out text
    // from the results.
    SIZE TextExtent(std::string_view text, const FontSpec& font) override { return metrics_.TextExtent(text, font); }
    void FontMetrics(const FontSpec& font, int* ascent, int* descent) override {
        metrics_.FontMetrics(font, ascent, descent);
    }
    void FocusRect(const RECT&) override {}
    void DrawImage(int, int, const Image&) override {}
    void Scroll(const RECT&, int, int) override {}

private:
    // One pixel is enough, since this surface is only asked for text measurements.
    MemorySurface metrics_{1, 1};
};

// One instance serves all windows without a host. Contexts keep a plain pointer to it, so it is
// never deleted.
NullSurface& Null() {
    static auto* s = new NullSurface;
    return *s;
}

}  // namespace

// Handles are table keys cast to pointer types; they are compared as numbers and must never be
// dereferenced.
uintptr_t Key(const void* h) { return reinterpret_cast<uintptr_t>(h); }

// The context of a handle; the table lock must be held.
Context* Ctx(HDC hdc) {
    auto it = T().contexts.find(Key(hdc));
    return it == T().contexts.end() ? nullptr : it->second.get();
}

// Looks up an object, giving null for an unknown handle. As with Ctx, the table lock must be held,
// and for as long as the returned pointer is in use, since DeleteObject may erase the entry once
// the lock is free.
Object* Obj(uintptr_t h) {
    auto it = T().objects.find(h);
    return it == T().objects.end() ? nullptr : &it->second;
}

// Rectangles are half-open, so two that only share an edge do not intersect and give false; out is
// written even then. Each output field depends only on the same field of a and b, which is why out
// may be one of the inputs, as VisibleRegion does with its box.
bool Intersect(RECT* out, const RECT& a, const RECT& b) {
    out->left = std::max(a.left, b.left);
    out->top = std::max(a.top, b.top);
    out->right = std::min(a.right, b.right);
    out->bottom = std::min(a.bottom, b.bottom);
    return out->left < out->right && out->top < out->bottom;
}

// Clips each rectangle of the region to r and drops those left empty. If the region's rectangles
// do not overlap, neither do the results.
std::vector<RECT> IntersectAll(const std::vector<RECT>& region, const RECT& r) {
    std::vector<RECT> out;
    for (const RECT& a : region) {
        RECT c;
        if (Intersect(&c, a, r)) out.push_back(c);
    }
    return out;
}

namespace {

// Cuts a rectangle out of a region. Each rectangle that meets the cut is replaced by up to four
// strips that do not overlap: above and below at full width, left and right only as high as the
// cut. For example {0,0,10,10} less {2,3,5,6} leaves {0,0,10,3}, {0,6,10,10}, {0,3,2,6} and
// {5,3,10,6}.
std::vector<RECT> Subtract(const std::vector<RECT>& region, const RECT& cut) {
    std::vector<RECT> out;
    for (const RECT& a : region) {
        RECT c;
        if (!Intersect(&c, a, cut)) {
            out.push_back(a);
            continue;
        }
        if (a.top < c.top) out.push_back({a.left, a.top, a.right, c.top});
        if (c.bottom < a.bottom) out.push_back({a.left, c.bottom, a.right, a.bottom});
        if (a.left < c.left) out.push_back({a.left, c.top, c.left, c.bottom});
        if (c.right < a.right) out.push_back({c.right, c.top, a.right, c.bottom});
    }
    return out;
}

// The visible part of a window's client area, in surface coordinates.
std::vector<RECT> VisibleRegion(HWND hwnd, POINT origin) {
    using namespace plat::winimpl;
    const RECT client = ClientRectOf(HandleValue(hwnd));
    RECT box = client;
    OffsetRect(&box, origin.x, origin.y);
    HWND root = nullptr;
    FindWindowHost(hwnd, &root);
    // Climbs the chain of child windows and narrows the box to each ancestor's client area, ending
    // at the hosted root or at the first window that is not a child.
    for (HWND h = hwnd; h && h != root;) {
        HWND parent = (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
        if (!parent) break;
        RECT pc = ClientRectOf(HandleValue(parent));
        const POINT po = ClientOriginInRoot(parent);
        OffsetRect(&pc, po.x, po.y);
        // Nothing is left once one ancestor hides the window completely; the empty region still
        // makes a valid context.
        if (!Intersect(&box, box, pc)) return {};
        h = parent;
    }
    std::vector<RECT> region{box};
    // Without WS_CLIPCHILDREN the window may draw over its children, so their rectangles stay in
    // the region.
    if (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CLIPCHILDREN) {
        for (uint32_t c : ChildWindowHandles(HandleValue(hwnd))) {
            if (!IsWindowVisible(MakeHwnd(c))) continue;
            // A child's rectangle is relative to this window's client area, so the same origin
            // moves it to surface coordinates.
            RECT r = ExtrasCopy(c).rect;
            OffsetRect(&r, origin.x, origin.y);
            region = Subtract(region, r);
        }
    }
    return region;
}

// A new context in the table, with the stock pen, brush and font.
HDC AddContext(std::unique_ptr<Context> ctx) {
    ctx->pen = kStockBase + BLACK_PEN;
    ctx->brush = kStockBase + WHITE_BRUSH;
    ctx->font = kStockBase + SYSTEM_FONT;
    std::lock_guard lk(T().m);
    // The counter only moves forward, so a freed handle is not soon given to another context and a
    // stale one simply fails its lookup.
    const uintptr_t h = T().nextContext++;
    // The initial objects are counted like any selected later, because FreeContext and
    // SelectObject lower the count of whatever a slot holds.
    for (uintptr_t o : {ctx->pen, ctx->brush, ctx->font}) Obj(o)->selected++;
    T().contexts[h] = std::move(ctx);
    return reinterpret_cast<HDC>(h);
}

// Builds a context for a window of this process. A window of another process, or one that does not
// exist, gives ERROR_INVALID_WINDOW_HANDLE and null. The optional limit is in client coordinates
// and narrows the visible region; BeginPaint uses it for the update rectangle.
HDC MakeContext(HWND hwnd, bool paint, const RECT* limit) {
    using namespace plat::winimpl;
    DWORD pid = 0;
    if (!GetWindowThreadProcessId(hwnd, &pid) || pid != static_cast<DWORD>(getpid())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto ctx = std::make_unique<Context>();
    ctx->hwnd = HandleValue(hwnd);
    ctx->paint = paint;
    WindowHost* host = FindWindowHost(hwnd);
    // The context borrows the surface. A window without a host gets the null surface, so its
    // callers can draw and measure as usual with no visible effect.
    ctx->surface = host ? &host->GetSurface() : &Null();
    ctx->origin = host ? ClientOriginInRoot(hwnd) : POINT{0, 0};
    ctx->clip = VisibleRegion(hwnd, ctx->origin);
    if (limit) {
        RECT l = *limit;
        OffsetRect(&l, ctx->origin.x, ctx->origin.y);
        ctx->clip = IntersectAll(ctx->clip, l);
    }
    return AddContext(std::move(ctx));
}

// A context on a surface that no window owns: (0, 0) at origin, clipped
// to clip (surface coordinates).
HDC MakeSurfaceContext(Surface& surface, POINT origin, const RECT& clip) {
    auto ctx = std::make_unique<Context>();
    ctx->surface = &surface;
    ctx->origin = origin;
    // An empty or inverted rectangle is left out, so an empty clip list is the one form of
    // "nothing to draw on".
    if (clip.right > clip.left && clip.bottom > clip.top) ctx->clip.push_back(clip);
    return AddContext(std::move(ctx));
}

// Lowers the counts of the three selected objects before erasing the context, which lets
// DeleteObject accept them again. The objects themselves stay in the table. An unknown or already
// freed handle is ignored.
void FreeContext(HDC hdc) {
    std::lock_guard lk(T().m);
    auto it = T().contexts.find(Key(hdc));
    if (it == T().contexts.end()) return;
    for (uintptr_t o : {it->second->pen, it->second->brush, it->second->font})
        if (Object* obj = Obj(o)) obj->selected--;
    T().contexts.erase(it);
}

}  // namespace

// Turns a LOGFONT into the form surfaces take. The sign of lfHeight is dropped, so -12 and 12 both
// give 12, and a weight of 0 becomes FW_NORMAL. It takes no lock: the caller passes a copy or
// holds the table lock.
FontSpec SpecOf(const Object& font) {
    FontSpec f;
    f.face = font.font.lfFaceName;
    const LONG h = font.font.lfHeight;
    f.height = h < 0 ? -h : h;
    f.weight = font.font.lfWeight ? font.font.lfWeight : FW_NORMAL;
    f.italic = font.font.lfItalic != 0;
    return f;
}

}  // namespace plat::gdiimpl

namespace plat {

// Changes the table only. A brush already obtained for this index keeps its old colour until
// GetSysColorBrush is called for it again.
void SetSysColor(int index, win::COLORREF color) {
    if (index >= 0 && index < 31) gdiimpl::g_sysColors[index] = color;
}

win::HDC CreateSurfaceDC(Surface& surface, win::POINT origin, const win::RECT& clip) {
    return gdiimpl::MakeSurfaceContext(surface, origin, clip);
}

void DeleteSurfaceDC(win::HDC hdc) { gdiimpl::FreeContext(hdc); }

// A handle that is unknown or not a font gives a default FontSpec rather than an error.
FontSpec FontOf(win::HFONT font) {
    std::lock_guard lk(gdiimpl::T().m);
    gdiimpl::Object* o = gdiimpl::Obj(gdiimpl::Key(font));
    return o && o->kind == gdiimpl::Kind::Font ? gdiimpl::SpecOf(*o) : FontSpec{};
}

}  // namespace plat

namespace win {

using namespace plat::gdiimpl;
using plat::FontSpec;

// Only indexes entered in T() are found; a gap in the stock numbering gives null.
HGDIOBJ GetStockObject(int index) {
    std::lock_guard lk(T().m);
    const uintptr_t h = kStockBase + static_cast<uintptr_t>(index);
    return index >= 0 && Obj(h) ? reinterpret_cast<HGDIOBJ>(h) : nullptr;
}

COLORREF GetSysColor(int index) { return index >= 0 && index < 31 ? g_sysColors[index] : 0; }

// Creates the brush on first use and refreshes its colour on later calls, always under the same
// handle. The fields are set one by one so that the entry's selected count survives when the brush
// is in use by a context.
HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index >= 31) return nullptr;
    std::lock_guard lk(T().m);
    const uintptr_t h = kSysBrushBase + static_cast<uintptr_t>(index);
    Object& o = T().objects[h];
    o.kind = Kind::Brush;
    o.color = g_sysColors[index];
    o.stock = true;
    return reinterpret_cast<HBRUSH>(h);
}

namespace {

HGDIOBJ NewObject(const Object& o) {
    std::lock_guard lk(T().m);
    const uintptr_t h = T().nextObject++;
    T().objects[h] = o;
    return reinterpret_cast<HGDIOBJ>(h);
}

}  // namespace

HPEN CreatePen(int style, int width, COLORREF color) {
    Object o;
    o.kind = Kind::Pen;
    o.style = style;
    // A width of 0 or less becomes 1, the thinnest line.
    o.width = std::max(1, width);
    o.color = color;
    return static_cast<HPEN>(NewObject(o));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Object o;
    o.kind = Kind::Brush;
    o.color = color;
    return static_cast<HBRUSH>(NewObject(o));
}

HFONT CreateFontIndirect(const LOGFONT* font) {
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Object o;
    o.kind = Kind::Font;
    o.font = *font;
    // The caller's array may be full with no terminator, and SpecOf reads the face name as a C
    // string.
    o.font.lfFaceName[LF_FACESIZE - 1] = '\0';
    return static_cast<HFONT>(NewObject(o));
}

// Answers for fonts only, and only when size is exactly that of LOGFONT; all else gives 0 and
// leaves out untouched.
int GetObject(HGDIOBJ object, int size, LPVOID out) {
    std::lock_guard lk(T().m);
    Object* o = Obj(Key(object));
    if (!o || o->kind != Kind::Font || size != static_cast<int>(sizeof(LOGFONT)) || !out) return 0;
    std::memcpy(out, &o->font, sizeof(LOGFONT));
    return size;
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard lk(T().m);
    Object* o = Obj(Key(object));
    // This test comes before the stock test, so a stock object that is selected somewhere is
    // refused too. An unselected stock object reports success but stays in the table.
    if (!o || o->selected > 0) return FALSE;
    if (!o->stock) T().objects.erase(Key(object));
    return TRUE;
}

HDC GetDC(HWND hwnd) { return MakeContext(hwnd, false, nullptr); }

int ReleaseDC(HWND, HDC hdc) {
    FreeContext(hdc);
    return 1;
}

// Takes the pending update rectangle and erase flag and clears both under the extras lock, so an
// update that arrives later is kept for the next paint. With no update pending the rectangle is
// empty, and so is the context's clip. The erase flag is only passed on in fErase; nothing is
// erased here.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    using namespace plat::winimpl;
    if (!paint) return nullptr;
    *paint = PAINTSTRUCT{};
    RECT update{};
    bool erase = false;
    {
        std::lock_guard lk(ExtrasLock());
        WindowExtras& e = ExtrasOf(HandleValue(hwnd));
        if (e.hasUpdate) update = e.update;
        erase = e.erase;
        e.hasUpdate = false;
        e.erase = false;
        e.update = {};
    }
    HDC hdc = MakeContext(hwnd, true, &update);
    paint->hdc = hdc;
    paint->fErase = erase ? TRUE : FALSE;
    paint->rcPaint = update;
    return hdc;
}

// Frees the context made by BeginPaint. The update state was already cleared there, so none is
// touched here.
BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (paint) FreeContext(paint->hdc);
    return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    std::lock_guard lk(T().m);
    Context* c = Ctx(hdc);
    Object* o = Obj(Key(object));
    if (!c || !o) return nullptr;
    // The object's kind picks the slot; whatever is neither pen nor brush goes to the font slot.
    uintptr_t* slot = o->kind == Kind::Pen ? &c->pen : o->kind == Kind::Brush ? &c->brush : &c->font;
    const uintptr_t old = *slot;
    *slot = Key(object);
    // The new object is counted before the old one is released, so selecting the object already in
    // place goes from 1 to 2 and back to 1.
    o->selected++;
    if (Object* prev = Obj(old)) prev->selected--;
    return reinterpret_cast<HGDIOBJ>(old);
}

namespace {

// Runs f on the context under the table lock, or returns failed for an unknown handle. The type of
// failed is taken from f's result, so both outcomes share one type. Keep f to plain field access,
// as it runs with the lock held. The last error is not set.
template <class F>
auto WithContext(HDC hdc, F f, decltype(f(std::declval<Context&>())) failed) {
    std::lock_guard lk(T().m);
    Context* c = Ctx(hdc);
    return c ? f(*c) : failed;
}

}  // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    return WithContext(hdc, [&](Context& c) { return std::exchange(c.text, color); }, CLR_INVALID);
}
COLORREF GetTextColor(HDC hdc) {
    return WithContext(hdc, [](Context& c) { return c.text; }, CLR_INVALID);
}
COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return WithContext(hdc, [&](Context& c) { return std::exchange(c.bk, color); }, CLR_INVALID);
}
COLORREF GetBkColor(HDC hdc) {
    return WithContext(hdc, [](Context& c) { return c.bk; }, CLR_INVALID);
}
int SetBkMode(HDC hdc, int mode) {
    // 0 is the failure value for a bad mode as well as for an unknown handle.
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    return WithContext(hdc, [&](Context& c) { return std::exchange(c.bkMode, mode); }, 0);
}

// The position is kept in the context's own coordinates; LineTo adds the origin when it draws.
BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
    return WithContext(hdc, [&](Context& c) {
        if (previous) *previous = c.pos;
        c.pos = {x, y};
        return TRUE;
    }, FALSE);
}

}  // namespace win
