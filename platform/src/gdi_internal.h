// Private to the drawing sources (gdi.cpp, gdi_draw.cpp, gdi_paint.cpp):
// the process's tables of drawing objects and device contexts.
//
// T().m guards both tables and every Object and Context in them; nothing is
// drawn with it held (a drawing call copies what it needs out first). A
// context's origin and clip are in surface coordinates; the coordinates of
// the drawing calls are in the window's client area.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "plat/surface.h"
#include "win/gdi.h"

namespace plat::gdiimpl {

enum class Kind { Pen, Brush, Font };

struct Object {
    Kind kind = Kind::Pen;
    win::COLORREF color = 0;
    int style = win::PS_SOLID;
    int width = 1;
    win::LOGFONT font{};
    bool stock = false;
    int selected = 0;  // contexts that hold it
};

struct Context {
    uint32_t hwnd = 0;
    bool paint = false;
    uintptr_t pen = 0, brush = 0, font = 0;
    win::COLORREF text = 0;
    win::COLORREF bk = 0xFFFFFF;
    int bkMode = win::OPAQUE;
    win::POINT pos{0, 0};
    win::POINT origin{0, 0};      // client origin in surface coordinates
    std::vector<win::RECT> clip;  // surface coordinates
    Surface* surface = nullptr;
};

struct Tables {
    std::mutex m;
    std::unordered_map<uintptr_t, Object> objects;
    std::unordered_map<uintptr_t, std::unique_ptr<Context>> contexts;
    uintptr_t nextObject = 0x20000;
    uintptr_t nextContext = 0x40000;
};

// The tables, with the stock objects.
Tables& T();

uintptr_t Key(const void* h);
// The context of a handle and the object of a key, or null; the table lock
// must be held.
Context* Ctx(win::HDC hdc);
Object* Obj(uintptr_t h);

// The common part of a and b in out; false when they do not meet.
bool Intersect(win::RECT* out, const win::RECT& a, const win::RECT& b);
std::vector<win::RECT> IntersectAll(const std::vector<win::RECT>& region, const win::RECT& r);

// What a surface draws of a font object.
FontSpec SpecOf(const Object& font);

}  // namespace plat::gdiimpl
