// Drawing objects, device contexts and the painting of windows.
#include "win/gdi.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plat/surface.h"
#include "win/controls.h"
#include "win/errors.h"
#include "window_extras.h"
#include "window_internal.h"

namespace plat::gdiimpl {

using namespace win;

namespace {

enum class Kind { Pen, Brush, Font };

struct Object {
    Kind kind = Kind::Pen;
    COLORREF color = 0;
    int style = PS_SOLID;
    int width = 1;
    LOGFONT font{};
    bool stock = false;
    int selected = 0;  // contexts that hold it
};

struct Context {
    uint32_t hwnd = 0;
    bool paint = false;
    uintptr_t pen = 0, brush = 0, font = 0;
    COLORREF text = 0;
    COLORREF bk = 0xFFFFFF;
    int bkMode = OPAQUE;
    POINT pos{0, 0};
    POINT origin{0, 0};         // client origin in surface coordinates
    std::vector<RECT> clip;     // surface coordinates
    Surface* surface = nullptr;
};

struct Tables {
    std::mutex m;
    std::unordered_map<uintptr_t, Object> objects;
    std::unordered_map<uintptr_t, std::unique_ptr<Context>> contexts;
    uintptr_t nextObject = 0x20000;
    uintptr_t nextContext = 0x40000;
};

constexpr uintptr_t kStockBase = 0x10000;
constexpr uintptr_t kSysBrushBase = 0x11000;

COLORREF g_sysColors[31] = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000, 0x000000, 0xFFFFFF,
    0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4, 0x808080, 0x808080, 0x000000, 0xC8D0D4,
    0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000, 0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xC8D0D4,
    0xC8D0D4};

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

// A surface for windows that no host shows: draws nothing, measures text
// as the memory surface does.
class NullSurface final : public Surface {
public:
    void SetClip(const std::vector<RECT>&) override {}
    void Fill(const RECT&, COLORREF) override {}
    void Line(POINT, POINT, COLORREF, int) override {}
    void Text(int, int, std::string_view, const FontSpec&, COLORREF) override {}
    SIZE TextExtent(std::string_view text, const FontSpec& font) override { return metrics_.TextExtent(text, font); }
    void FontMetrics(const FontSpec& font, int* ascent, int* descent) override {
        metrics_.FontMetrics(font, ascent, descent);
    }
    void FocusRect(const RECT&) override {}
    void DrawImage(int, int, const Image&) override {}
    void Scroll(const RECT&, int, int) override {}

private:
    MemorySurface metrics_{1, 1};
};

NullSurface& Null() {
    static auto* s = new NullSurface;
    return *s;
}

uintptr_t Key(const void* h) { return reinterpret_cast<uintptr_t>(h); }

// The context of a handle; the table lock must be held.
Context* Ctx(HDC hdc) {
    auto it = T().contexts.find(Key(hdc));
    return it == T().contexts.end() ? nullptr : it->second.get();
}

Object* Obj(uintptr_t h) {
    auto it = T().objects.find(h);
    return it == T().objects.end() ? nullptr : &it->second;
}

bool Intersect(RECT* out, const RECT& a, const RECT& b) {
    out->left = std::max(a.left, b.left);
    out->top = std::max(a.top, b.top);
    out->right = std::min(a.right, b.right);
    out->bottom = std::min(a.bottom, b.bottom);
    return out->left < out->right && out->top < out->bottom;
}

std::vector<RECT> IntersectAll(const std::vector<RECT>& region, const RECT& r) {
    std::vector<RECT> out;
    for (const RECT& a : region) {
        RECT c;
        if (Intersect(&c, a, r)) out.push_back(c);
    }
    return out;
}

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
    for (HWND h = hwnd; h && h != root;) {
        HWND parent = (GetWindowLongPtr(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr;
        if (!parent) break;
        RECT pc = ClientRectOf(HandleValue(parent));
        const POINT po = ClientOriginInRoot(parent);
        OffsetRect(&pc, po.x, po.y);
        if (!Intersect(&box, box, pc)) return {};
        h = parent;
    }
    std::vector<RECT> region{box};
    if (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CLIPCHILDREN) {
        for (uint32_t c : ChildWindowHandles(HandleValue(hwnd))) {
            if (!IsWindowVisible(MakeHwnd(c))) continue;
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
    const uintptr_t h = T().nextContext++;
    for (uintptr_t o : {ctx->pen, ctx->brush, ctx->font}) Obj(o)->selected++;
    T().contexts[h] = std::move(ctx);
    return reinterpret_cast<HDC>(h);
}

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
    if (clip.right > clip.left && clip.bottom > clip.top) ctx->clip.push_back(clip);
    return AddContext(std::move(ctx));
}

void FreeContext(HDC hdc) {
    std::lock_guard lk(T().m);
    auto it = T().contexts.find(Key(hdc));
    if (it == T().contexts.end()) return;
    for (uintptr_t o : {it->second->pen, it->second->brush, it->second->font})
        if (Object* obj = Obj(o)) obj->selected--;
    T().contexts.erase(it);
}

// What one drawing call needs, copied out of the tables.
struct Snapshot {
    Surface* surface = nullptr;
    POINT origin{};
    std::vector<RECT> clip;
    Object pen, brush, font;
    COLORREF text = 0, bk = 0;
    int bkMode = OPAQUE;
    POINT pos{};
};

bool Take(HDC hdc, Snapshot* s) {
    std::lock_guard lk(T().m);
    Context* c = Ctx(hdc);
    if (!c) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    s->surface = c->surface;
    s->origin = c->origin;
    s->clip = c->clip;
    s->pen = *Obj(c->pen);
    s->brush = *Obj(c->brush);
    s->font = *Obj(c->font);
    s->text = c->text;
    s->bk = c->bk;
    s->bkMode = c->bkMode;
    s->pos = c->pos;
    return true;
}

RECT ToSurface(const Snapshot& s, RECT r) {
    OffsetRect(&r, s.origin.x, s.origin.y);
    return r;
}

FontSpec SpecOf(const Object& font) {
    FontSpec f;
    f.face = font.font.lfFaceName;
    const LONG h = font.font.lfHeight;
    f.height = h < 0 ? -h : h;
    f.weight = font.font.lfWeight ? font.font.lfWeight : FW_NORMAL;
    f.italic = font.font.lfItalic != 0;
    return f;
}

// Removes "&" marks: "&&" is one "&".
std::string StripPrefix(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        else if (text[i] == '&') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

}  // namespace plat::gdiimpl

namespace plat {

void SetSysColor(int index, win::COLORREF color) {
    if (index >= 0 && index < 31) gdiimpl::g_sysColors[index] = color;
}

win::HDC CreateSurfaceDC(Surface& surface, win::POINT origin, const win::RECT& clip) {
    return gdiimpl::MakeSurfaceContext(surface, origin, clip);
}

void DeleteSurfaceDC(win::HDC hdc) { gdiimpl::FreeContext(hdc); }

FontSpec FontOf(win::HFONT font) {
    std::lock_guard lk(gdiimpl::T().m);
    gdiimpl::Object* o = gdiimpl::Obj(gdiimpl::Key(font));
    return o && o->kind == gdiimpl::Kind::Font ? gdiimpl::SpecOf(*o) : FontSpec{};
}

}  // namespace plat

namespace win {

using namespace plat::gdiimpl;
using plat::FontSpec;

HGDIOBJ GetStockObject(int index) {
    std::lock_guard lk(T().m);
    const uintptr_t h = kStockBase + static_cast<uintptr_t>(index);
    return index >= 0 && Obj(h) ? reinterpret_cast<HGDIOBJ>(h) : nullptr;
}

COLORREF GetSysColor(int index) { return index >= 0 && index < 31 ? g_sysColors[index] : 0; }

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
    o.font.lfFaceName[LF_FACESIZE - 1] = '\0';
    return static_cast<HFONT>(NewObject(o));
}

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
    if (!o || o->selected > 0) return FALSE;
    if (!o->stock) T().objects.erase(Key(object));
    return TRUE;
}

HDC GetDC(HWND hwnd) { return MakeContext(hwnd, false, nullptr); }

int ReleaseDC(HWND, HDC hdc) {
    FreeContext(hdc);
    return 1;
}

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

BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (paint) FreeContext(paint->hdc);
    return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    std::lock_guard lk(T().m);
    Context* c = Ctx(hdc);
    Object* o = Obj(Key(object));
    if (!c || !o) return nullptr;
    uintptr_t* slot = o->kind == Kind::Pen ? &c->pen : o->kind == Kind::Brush ? &c->brush : &c->font;
    const uintptr_t old = *slot;
    *slot = Key(object);
    o->selected++;
    if (Object* prev = Obj(old)) prev->selected--;
    return reinterpret_cast<HGDIOBJ>(old);
}

namespace {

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
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    return WithContext(hdc, [&](Context& c) { return std::exchange(c.bkMode, mode); }, 0);
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
    return WithContext(hdc, [&](Context& c) {
        if (previous) *previous = c.pos;
        c.pos = {x, y};
        return TRUE;
    }, FALSE);
}

BOOL LineTo(HDC hdc, int x, int y) {
    Snapshot s;
    if (!Take(hdc, &s)) return FALSE;
    MoveToEx(hdc, x, y, nullptr);
    if (s.pen.style == PS_NULL) return TRUE;
    s.surface->SetClip(s.clip);
    s.surface->Line({s.pos.x + s.origin.x, s.pos.y + s.origin.y}, {x + s.origin.x, y + s.origin.y}, s.pen.color,
                    s.pen.width);
    return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    Snapshot s;
    if (!rect || !Take(hdc, &s)) return 0;
    COLORREF color;
    {
        std::lock_guard lk(T().m);
        Object* o = Obj(Key(brush));
        if (!o || o->kind != Kind::Brush) return 0;
        if (o->style == PS_NULL) return 1;
        color = o->color;
    }
    s.surface->SetClip(s.clip);
    s.surface->Fill(ToSurface(s, *rect), color);
    return 1;
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
    Snapshot s;
    if (!rect || !Take(hdc, &s)) return FALSE;
    s.surface->SetClip(s.clip);
    s.surface->FocusRect(ToSurface(s, *rect));
    return TRUE;
}

BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT*) {
    Snapshot s;
    if (!Take(hdc, &s)) return FALSE;
    const std::string_view str(text ? text : "", text ? count : 0);
    const FontSpec font = SpecOf(s.font);
    std::vector<RECT> clip = s.clip;
    if (rect && (options & ETO_CLIPPED)) clip = IntersectAll(clip, ToSurface(s, *rect));
    s.surface->SetClip(s.clip);
    if (rect && (options & ETO_OPAQUE)) {
        s.surface->SetClip(clip);
        s.surface->Fill(ToSurface(s, *rect), s.bk);
    } else if (s.bkMode == OPAQUE && !str.empty()) {
        const SIZE e = s.surface->TextExtent(str, font);
        s.surface->SetClip(clip);
        s.surface->Fill(ToSurface(s, {x, y, x + e.cx, y + e.cy}), s.bk);
    }
    s.surface->SetClip(clip);
    if (!str.empty()) s.surface->Text(x + s.origin.x, y + s.origin.y, str, font, s.text);
    return TRUE;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count) {
    if (count < 0) return FALSE;
    return ExtTextOut(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int count, SIZE* size) {
    Snapshot s;
    if (!size || count < 0 || !Take(hdc, &s)) return FALSE;
    *size = s.surface->TextExtent(std::string_view(text ? text : "", text ? static_cast<size_t>(count) : 0),
                                  SpecOf(s.font));
    return TRUE;
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* metrics) {
    Snapshot s;
    if (!metrics || !Take(hdc, &s)) return FALSE;
    const FontSpec font = SpecOf(s.font);
    int ascent = 0, descent = 0;
    s.surface->FontMetrics(font, &ascent, &descent);
    *metrics = TEXTMETRIC{};
    metrics->tmHeight = ascent + descent;
    metrics->tmAscent = ascent;
    metrics->tmDescent = descent;
    const SIZE x = s.surface->TextExtent("x", font);
    const SIZE w = s.surface->TextExtent("W", font);
    metrics->tmAveCharWidth = x.cx;
    metrics->tmMaxCharWidth = std::max(x.cx, w.cx);
    metrics->tmWeight = font.weight;
    return TRUE;
}

namespace {

// The lines DrawText shows, broken at newlines and (with word breaks) at
// blanks so that each fits width where it can.
std::vector<std::string> BreakLines(plat::Surface& surface, const FontSpec& font, const std::string& text,
                                    int width, UINT format) {
    std::vector<std::string> lines;
    if (format & DT_SINGLELINE) {
        std::string one;
        for (char c : text)
            if (c != '\r' && c != '\n') one += c;
        lines.push_back(one);
        return lines;
    }
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!para.empty() && para.back() == '\r') para.pop_back();
        if (!(format & DT_WORDBREAK)) {
            lines.push_back(para);
        } else {
            std::string line;
            size_t i = 0;
            while (i <= para.size()) {
                size_t blank = para.find(' ', i);
                const std::string word = para.substr(i, blank == std::string::npos ? std::string::npos : blank - i);
                const std::string candidate = line.empty() ? word : line + " " + word;
                if (!line.empty() && surface.TextExtent(candidate, font).cx > width) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                if (blank == std::string::npos) break;
                i = blank + 1;
            }
            lines.push_back(line);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

int DrawText(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format) {
    Snapshot s;
    if (!text || !rect || !Take(hdc, &s)) return 0;
    const std::string raw = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
    const std::string str = (format & DT_NOPREFIX) ? raw : StripPrefix(raw);
    const FontSpec font = SpecOf(s.font);
    int ascent = 0, descent = 0;
    s.surface->FontMetrics(font, &ascent, &descent);
    const int lineHeight = ascent + descent;
    const std::vector<std::string> lines = BreakLines(*s.surface, font, str, rect->right - rect->left, format);
    const int total = lineHeight * static_cast<int>(lines.size());
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (const std::string& l : lines) widest = std::max<int>(widest, s.surface->TextExtent(l, font).cx);
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
    }
    std::vector<RECT> clip = s.clip;
    if (!(format & DT_NOCLIP)) clip = IntersectAll(clip, ToSurface(s, *rect));
    s.surface->SetClip(clip);
    for (const std::string& l : lines) {
        const SIZE e = s.surface->TextExtent(l, font);
        int x = rect->left;
        if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - e.cx) / 2;
        else if (format & DT_RIGHT) x = rect->right - e.cx;
        if (s.bkMode == OPAQUE && !l.empty()) s.surface->Fill(ToSurface(s, {x, y, x + e.cx, y + lineHeight}), s.bk);
        if (!l.empty()) s.surface->Text(x + s.origin.x, y + s.origin.y, l, font, s.text);
        y += lineHeight;
    }
    return total;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
    Snapshot s;
    plat::Image image;
    if (!Take(hdc, &s) || !plat::GetIconImage(icon, &image)) return FALSE;
    if (cx <= 0) cx = image.width;
    if (cy <= 0) cy = image.height;
    if (cx != image.width || cy != image.height) {
        plat::Image scaled;
        scaled.width = cx;
        scaled.height = cy;
        scaled.rgba.resize(static_cast<size_t>(cx) * static_cast<size_t>(cy) * 4);
        for (int yy = 0; yy < cy; ++yy)
            for (int xx = 0; xx < cx; ++xx) {
                const size_t from = (static_cast<size_t>(yy * image.height / cy) * static_cast<size_t>(image.width) +
                                     static_cast<size_t>(xx * image.width / cx)) * 4;
                std::memcpy(&scaled.rgba[(static_cast<size_t>(yy) * static_cast<size_t>(cx) + static_cast<size_t>(xx)) * 4],
                            &image.rgba[from], 4);
            }
        image = std::move(scaled);
    }
    s.surface->SetClip(s.clip);
    s.surface->DrawImage(x + s.origin.x, y + s.origin.y, image);
    return TRUE;
}

BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC hdc, int x, int y, int cx, int cy, COLORREF bk, COLORREF fg,
                      UINT style) {
    Snapshot s;
    plat::Image image;
    if (!Take(hdc, &s) || !plat::GetImageListImage(list, index, &image)) return FALSE;
    (void)cx, (void)cy;  // drawn at the list's own size
    if (fg == CLR_DEFAULT) fg = GetSysColor(COLOR_HIGHLIGHT);
    const bool blend = (style & (ILD_BLEND25 | ILD_BLEND50)) && fg != CLR_NONE;
    const bool opaque = !(style & ILD_TRANSPARENT) && bk != CLR_NONE;
    if (bk == CLR_DEFAULT) bk = GetSysColor(COLOR_WINDOW);
    for (size_t p = 0; p + 3 < image.rgba.size(); p += 4) {
        uint8_t* px = &image.rgba[p];
        if (opaque && px[3] < 255) {
            // The background colour under the image's transparent parts.
            const int a = px[3];
            px[0] = static_cast<uint8_t>((px[0] * a + GetRValue(bk) * (255 - a)) / 255);
            px[1] = static_cast<uint8_t>((px[1] * a + GetGValue(bk) * (255 - a)) / 255);
            px[2] = static_cast<uint8_t>((px[2] * a + GetBValue(bk) * (255 - a)) / 255);
            px[3] = 255;
        }
        if (blend && px[3] != 0) {
            const int keep = (style & ILD_BLEND50) ? 2 : 3;  // parts of the image in 4
            px[0] = static_cast<uint8_t>((px[0] * keep + GetRValue(fg) * (4 - keep)) / 4);
            px[1] = static_cast<uint8_t>((px[1] * keep + GetGValue(fg) * (4 - keep)) / 4);
            px[2] = static_cast<uint8_t>((px[2] * keep + GetBValue(fg) * (4 - keep)) / 4);
        }
    }
    s.surface->SetClip(s.clip);
    s.surface->DrawImage(x + s.origin.x, y + s.origin.y, image);
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC hdc, int x, int y, UINT style) {
    return ImageList_DrawEx(list, index, hdc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

int GetClipBox(HDC hdc, RECT* rect) {
    Snapshot s;
    if (!rect || !Take(hdc, &s)) return ERROR_REGION;
    if (s.clip.empty()) {
        *rect = {};
        return NULLREGION;
    }
    RECT box = s.clip[0];
    for (const RECT& r : s.clip) UnionRect(&box, &box, &r);
    OffsetRect(&box, -s.origin.x, -s.origin.y);
    *rect = box;
    return s.clip.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect) {
    Snapshot s;
    if (update || !Take(hdc, &s)) return FALSE;
    RECT area;
    if (scroll) {
        area = *scroll;
    } else {
        std::lock_guard lk(T().m);
        area = plat::winimpl::ClientRectOf(Ctx(hdc)->hwnd);
    }
    if (clip) IntersectRect(&area, &area, clip);
    std::vector<RECT> limit = IntersectAll(s.clip, ToSurface(s, area));
    s.surface->SetClip(limit);
    s.surface->Scroll(ToSurface(s, area), dx, dy);
    if (updateRect) {
        RECT u = area;
        if (dy < 0) u.top = std::max(area.top, area.bottom + dy);
        else if (dy > 0) u.bottom = std::min(area.bottom, area.top + dy);
        if (dx < 0) u.left = std::max(area.left, area.right + dx);
        else if (dx > 0) u.right = std::min(area.right, area.left + dx);
        if (dx == 0 && dy == 0) u = {};
        *updateRect = u;
    }
    return TRUE;
}

// ---- Painting ----

namespace {

void Invalidate(HWND hwnd, const RECT* rect, bool erase, bool children) {
    using namespace plat::winimpl;
    const uint32_t h = HandleValue(hwnd);
    const RECT client = ClientRectOf(h);
    RECT r = client;
    if (rect && !IntersectRect(&r, rect, &client)) r = {};
    if (!IsRectEmpty(&r)) {
        std::lock_guard lk(ExtrasLock());
        WindowExtras& e = ExtrasOf(h);
        if (e.hasUpdate) UnionRect(&e.update, &e.update, &r);
        else e.update = r;
        e.hasUpdate = true;
        e.erase = e.erase || erase;
    }
    const bool clipChildren = (GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CLIPCHILDREN) != 0;
    if (children || !clipChildren) {
        for (uint32_t c : ChildWindowHandles(h)) {
            RECT place = ExtrasCopy(c).rect;
            RECT meet;
            if (!IntersectRect(&meet, &place, &r) && !children) continue;
            OffsetRect(&meet, -place.left, -place.top);
            Invalidate(MakeHwnd(c), children ? nullptr : &meet, erase, children);
        }
    }
}

void PaintTree(HWND hwnd, bool children) {
    UpdateWindow(hwnd);
    if (children)
        for (uint32_t c : plat::winimpl::ChildWindowHandles(plat::winimpl::HandleValue(hwnd)))
            PaintTree(plat::winimpl::MakeHwnd(c), true);
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    if (!IsWindow(hwnd)) return FALSE;
    Invalidate(hwnd, rect, erase != FALSE, false);
    if (plat::WindowHost* host = plat::FindWindowHost(hwnd)) host->Invalidated(hwnd);
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    using namespace plat::winimpl;
    if (!IsWindow(hwnd)) return FALSE;
    std::lock_guard lk(ExtrasLock());
    WindowExtras& e = ExtrasOf(HandleValue(hwnd));
    if (!rect) {
        e.hasUpdate = false;
        e.update = {};
        e.erase = false;
    } else if (e.hasUpdate) {
        // Only a cut that covers a whole side shrinks the box.
        RECT u = e.update;
        if (rect->left <= u.left && rect->right >= u.right) {
            if (rect->top <= u.top && rect->bottom > u.top) u.top = std::min(rect->bottom, u.bottom);
            if (rect->bottom >= u.bottom && rect->top < u.bottom) u.bottom = std::max(rect->top, u.top);
        }
        e.update = u;
        e.hasUpdate = !IsRectEmpty(&u);
    }
    return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
    const plat::winimpl::WindowExtras e = plat::winimpl::ExtrasCopy(plat::winimpl::HandleValue(hwnd));
    if (rect) *rect = e.hasUpdate ? e.update : RECT{};
    return e.hasUpdate ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    if (!plat::winimpl::ExtrasCopy(plat::winimpl::HandleValue(hwnd)).hasUpdate) return TRUE;
    SendMessage(hwnd, WM_PAINT, 0, 0);
    // A window that did not paint is taken as painted, so that it is not
    // asked again and again.
    ValidateRect(hwnd, nullptr);
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
    if (region || !IsWindow(hwnd)) return FALSE;
    const bool children = (flags & RDW_ALLCHILDREN) != 0;
    if (flags & RDW_INVALIDATE) {
        Invalidate(hwnd, rect, (flags & RDW_ERASE) != 0, children);
        if (plat::WindowHost* host = plat::FindWindowHost(hwnd)) host->Invalidated(hwnd);
    }
    if (flags & RDW_UPDATENOW) PaintTree(hwnd, children);
    return TRUE;
}

// ---- Rectangles ----

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = {left, top, right, bottom};
    return TRUE;
}
BOOL SetRectEmpty(RECT* rect) { return SetRect(rect, 0, 0, 0, 0); }
BOOL IsRectEmpty(const RECT* rect) { return !rect || rect->left >= rect->right || rect->top >= rect->bottom; }
BOOL InflateRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL OffsetRect(RECT* rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}
BOOL PtInRect(const RECT* rect, POINT p) {
    return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    RECT r;
    if (!Intersect(&r, *a, *b)) {
        *out = {};
        return FALSE;
    }
    *out = r;
    return TRUE;
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    if (IsRectEmpty(a)) *out = *b;
    else if (IsRectEmpty(b)) *out = *a;
    else *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                 std::max(a->bottom, b->bottom)};
    return !IsRectEmpty(out);
}

}  // namespace win
