// Drawing: device contexts, pens, brushes, fonts, text, lines, rectangles,
// focus rectangles, icons, and the painting of windows.
//
// A device context draws on the surface of the window tree it belongs to
// (plat/surface.h): the toolkit back end's window, or a memory surface that
// tests attach. A window without a surface above it gets a context that
// draws nothing but still measures text, so layout code runs everywhere.
// Coordinates are the window's client coordinates; drawing is clipped to
// the client area (less the visible children for WS_CLIPCHILDREN windows)
// and, inside BeginPaint, to the update rectangle.
//
// Painting: InvalidateRect adds to a window's update rectangle; the
// window's host asks for WM_PAINT when the queue is idle (RedrawWindow with
// RDW_UPDATENOW does it at once); BeginPaint hands out a context clipped to
// the update rectangle and validates it. Background erasing is left to the
// window: BeginPaint reports it in fErase and sends no WM_ERASEBKGND.
//
// Objects are handles of this process's own table; every call is safe from
// any thread, a context belongs to the thread that made it.
#pragma once

#include <cstdint>

#include "win/icons.h"
#include "win/types.h"
#include "win/window.h"

namespace win {

using HGDIOBJ = HANDLE;
struct HPEN__;
using HPEN = HPEN__*;
struct HRGN__;
using HRGN = HRGN__*;

constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int index);

// System colours.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_3DFACE = COLOR_BTNFACE;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT;
// The colour, from the back end that shows windows (the toolkit's theme)
// or a classic fixed set; 0 for an unknown index.
COLORREF GetSysColor(int index);
// A stock brush of the colour (not to be deleted).
HBRUSH GetSysColorBrush(int index);

// Pens, brushes and fonts.
constexpr int PS_SOLID = 0;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);

constexpr int LF_FACESIZE = 32;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
struct LOGFONT {
    LONG lfHeight;  // < 0: character height in pixels; > 0: cell height; 0: default
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};
HFONT CreateFontIndirect(const LOGFONT* font);
// Fills a LOGFONT for a font (size sizeof(LOGFONT)); bytes written, 0 for
// anything else.
int GetObject(HGDIOBJ object, int size, LPVOID out);
// Deletes a pen, brush or font made by this layer; stock objects stay.
// FALSE for an object still selected into a context, or an unknown one.
BOOL DeleteObject(HGDIOBJ object);

// ---- Device contexts ----

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

// A context on the client area of hwnd; null when hwnd is not a window of
// this process.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// Puts an object into the context; returns the one it replaces (null for
// an unknown object).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int SetBkMode(HDC hdc, int mode);

// Lines from the current position; the end point itself is not drawn.
BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
BOOL LineTo(HDC hdc, int x, int y);
// Fills [left, right) × [top, bottom).
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
// A dotted rectangle that marks the focus, inverting what lies under it
// where the surface can (drawing it twice then removes it).
BOOL DrawFocusRect(HDC hdc, const RECT* rect);

// Text, drawn with the selected font in the text colour; the background
// colour fills behind it in OPAQUE mode.
constexpr UINT ETO_OPAQUE = 0x0002;   // fill rect with the background colour first
constexpr UINT ETO_CLIPPED = 0x0004;  // clip the text to rect
BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                const INT* dx);
BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int count);
BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int count, SIZE* size);

struct TEXTMETRIC {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};
BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* metrics);

constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
// Lines break at "\n" (and, with DT_WORDBREAK, between words that would
// pass the right edge); "&" marks the next character unless DT_NOPREFIX
// ("&&" is one "&"). DT_VCENTER and DT_BOTTOM apply with DT_SINGLELINE.
// Returns the height of the text; DT_CALCRECT only measures, widening or
// narrowing rect to the text.
int DrawText(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format);

// Icons at cx × cy (0: the icon's own size).
constexpr UINT DI_NORMAL = 0x0003;
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker,
                UINT flags);

// An image of a list (win/icons.h) drawn at its own size with its top left
// at (x, y). ILD_TRANSPARENT leaves what lies under its transparent parts;
// otherwise they show bk (CLR_NONE: transparent too). ILD_BLEND50 (and
// ILD_BLEND25) mixes the image half (a quarter) with fg. CLR_DEFAULT stands
// for the window colour as bk and the selection colour as fg. cx and cy are
// accepted and ignored. Overlay images (ILD_OVERLAYMASK bits) are not kept
// by this layer's lists, so those bits draw nothing more.
constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
constexpr COLORREF CLR_DEFAULT = 0xFF000000;
constexpr UINT ILD_BLEND25 = 0x0002;
constexpr UINT ILD_BLEND50 = 0x0004;
constexpr UINT ILD_OVERLAYMASK = 0x0F00;
BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC hdc, int x, int y, int cx, int cy, COLORREF bk, COLORREF fg,
                      UINT style);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC hdc, int x, int y, UINT style);

// The clip region's bounding box, in client coordinates.
constexpr int ERROR_REGION = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
int GetClipBox(HDC hdc, RECT* rect);

// Moves the pixels of scroll (client coordinates; null: the whole client
// area) by (dx, dy), within clip (null: scroll). update receives the
// bounding box of what was uncovered. The region argument must be null.
BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update,
              RECT* updateRect);

// ---- Painting ----

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);  // null rect: the client area
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// Whether hwnd needs painting, and the bounding box of what does.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Sends WM_PAINT when the update rectangle is not empty.
BOOL UpdateWindow(HWND hwnd);

constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);

constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_SYSCOLORCHANGE = 0x0015;

// ---- Rectangles ----

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(RECT* rect);
BOOL IsRectEmpty(const RECT* rect);
BOOL InflateRect(RECT* rect, int dx, int dy);
BOOL OffsetRect(RECT* rect, int dx, int dy);
BOOL PtInRect(const RECT* rect, POINT point);
// FALSE (and an empty out) when they do not meet.
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);

}  // namespace win
