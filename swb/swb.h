// Screen/window backend (SWB): the console's screens and windows, the
// geometry queries over them, clip objects and window-overlay bitmaps.
//
// At most 16 screens (each a guest display placed on one desktop) and 4096
// windows (each a host view of a rectangle of a screen, magnified by an
// integer pixel scale; windows may be linked into groups). In the sandbox
// role nothing ever defines a screen or a window: defining and destroying
// them stop the process, and every query answers on empty tables. The tables
// and queries are complete all the same, for the modules written against them.
//
// Rectangles are {left, top, right, bottom} with exclusive right and bottom;
// a rectangle is empty when left >= right or top >= bottom. Sums that could
// leave the 32-bit range are computed in 64 bits and saturated.
//
// Locking: swbDataLock (exclusive, rank 2000) guards the tables. The SWBQuery_
// operations marked "locked" take it for their whole duration; every other
// accessor expects its caller to hold swbDataLock or qelLock.
#pragma once

#include <cstdint>

#include "platform/qelbase/bitvector.h"
#include "platform/qelbase/rect.h"

enum : uint32_t {
   SWB_MAX_SCREENS = 16,
   SWB_MAX_WINDOWS = 4096,
   SWB_INVALID_ID = 0xFFFFFFFF,
   SWB_MAX_SCREEN_SIZE = 16384,
   SWB_MAX_SOURCE_WIDTH = 32768,
   SWB_MAX_SOURCE_HEIGHT = 16384,
   SWB_MAX_CLIP_RECTS = 32768,
   SWB_OVERLAYS_PER_WINDOW = 4,
};

// Window flag bits.
enum : uint32_t {
   SWB_WINDOW_HAS_ORIGIN = 0x1,
   SWB_WINDOW_FLAG_1 = 0x2,  // default window; with bit 2, its origin is checked
   SWB_WINDOW_FLAG_2 = 0x4,
   SWB_WINDOW_DESTROY_PENDING = 0x10,
};

// Flags of SWBQuery_MapHostPointToWindow.
enum : uint32_t {
   SWB_HOSTPT_EXAMINED = 0x01,
   SWB_HOSTPT_IN_START = 0x02,
   SWB_HOSTPT_IN_GROUP = 0x04,
   SWB_HOSTPT_START_EDGE = 0x08,
   SWB_HOSTPT_EDGE_ALONE = 0x10,
};

struct SWBScreenDef {
   uint32_t id;
   uint32_t flags;  // bit 2 (value 4) is the only one SWB changes
   uint32_t width;
   uint32_t height;
   int32_t x;
   int32_t y;
};

struct SWBScreen {
   SWBScreenDef definition;
   uint8_t defined;
};
static_assert(sizeof(SWBScreen) == 28);

// A reference-counted list of rectangles (pool "SWBClip").
struct SWBClipObject {
   uint32_t refCount;
   uint32_t count;  // 1..32768
   QRect rects[];
};

struct WinOverlayBitmap {
   uint32_t id;
   uint32_t width;
   uint32_t height;
   uint32_t stride;
   uint32_t size;
   uint32_t *pixels;  // pool "SWBWinOverlay"
   uint32_t capacity;  // bytes
};

// The window definition: what SWBQuery_GetWindow copies out.
struct SWBWindowDef {
   uint32_t id;
   uint32_t flags;
   uint32_t groupId;      // 0..4095, or SWB_INVALID_ID for none
   QRect srcRect;         // source screen's space, or global when srcScreenId is -1
   uint32_t srcScreenId;  // SWB_INVALID_ID: global coordinates
   QPoint hostOrigin;     // valid with SWB_WINDOW_HAS_ORIGIN
   QRect destRect;        // host-window units
   uint32_t pixelScale;
   uint64_t hostWindow;
   uint64_t hostSurface;
   uint32_t hostWidth;
   uint32_t hostHeight;
   uint8_t originDetermined;
   void *privateData;  // never handed out: copies carry NULL
   SWBClipObject *ungrabRegion;
};

struct SWBWindow {
   SWBWindowDef def;
   uint32_t nextInGroup;
   WinOverlayBitmap *overlays[SWB_OVERLAYS_PER_WINDOW];
};

extern "C" {
// ---------------------------------------------------------------- module
bool SWB_Init(void);
void SWB_Exit(void);
void SWB_PowerOn(void);
void SWB_PowerOff(void);
// Action 10: destroys the windows whose destruction is pending.
void SWB_ProcessAction(void);
// The SWB log level (setting "loglevel.qelSWB").
uint32_t SWB_LogLevel(void);
// The renderer's maximum texture size; tests may script it.
uint32_t SWB_MaxTextureSize(void);
void SWB_SetMaxTextureSizeForTest(uint32_t size);  // 0: the renderer's again

// ---------------------------------------------------------------- screens
SWBScreen *SWBScreen_GetScreen(uint32_t id);
void SWBScreen_GetRect(const SWBScreen *screen, QRect *out);
void SWBScreen_GetLocalRect(const SWBScreen *screen, QRect *out);
void SWBScreen_IterInit(uint32_t *cursor);
SWBScreen *SWBScreen_IterNext(uint32_t *cursor);
bool SWBScreen_ValidateScreen(const SWBScreenDef *def);
// Not available here: both stop the process.
void SWBScreen_DefineScreen(const SWBScreenDef *def);
void SWBScreen_DestroyScreen(SWBScreen *screen);
void SWBScreen_DestroyAllScreens(void);
void SWBScreen_SetScreenFlag(uint32_t id, bool on);

// ---------------------------------------------------------------- windows
SWBWindow *SWBWindow_GetWindow(uint32_t id);
const BitVector *SWBWindow_GetWindowBits(void);  // NULL while the table is empty
BitVector *SWBWindow_CopyWindowBits(void);       // the caller frees it
SWBWindow *SWBWindow_GetNextInGroup(const SWBWindow *window);
bool SWBWindow_GetHostOrigin(const SWBWindow *window, QPoint *out);
uint32_t SWBWindow_GetDefaultWindow(void);
bool SWBWindow_ValidateWindow(const SWBWindow *window);
bool SWBWindow_CheckOrigin(const SWBWindow *window);
void SWBWindow_CheckAllOrigins(void);
void SWBWindow_1HzPoll(uint32_t tick);
void SWBWindow_LogWindow(const SWBWindow *window, uint32_t event);
// Not available here: stops the process.
void SWBWindow_DestroyWindow(SWBWindow *window);
void SWBWindow_DestroyAllWindows(void);

// The pointer clip's lookups. FindAtHostPoint picks, among the windows whose
// host origin is known, the one whose host rectangle (destRect moved by the
// origin) is nearest to the host point (Rect_PointDistance; ties go to the
// lower id) and always asks for a conversion; ConvertHostPoint maps the host
// point into that window (SWBQuery_MapHostPointToWindow); GetRect is destRect.
struct SWBWindowHit {
   bool found;
   bool needsConversion;
   uint32_t window;
};
SWBWindowHit SWBWindow_FindAtHostPoint(int32_t x, int32_t y);
bool SWBWindow_ConvertHostPoint(uint32_t window, int32_t *x, int32_t *y);
bool SWBWindow_GetRect(uint32_t window, int32_t rect[4]);

// ---------------------------------------------------------------- queries (locked)
uint32_t SWBQuery_GetNumWindows(void);
void SWBQuery_GetScreenBounds(QRect *out);
bool SWBQuery_FindScreen(const QPoint *point, bool clamp, QPoint *outPoint, SWBScreenDef *outScreen);
bool SWBQuery_FindScreenForWindowPoint(uint32_t windowId, const QPoint *point, bool clamp,
                                       SWBScreenDef *outScreen, QPoint *outPoint);
bool SWBQuery_MapWindowPointToGlobal(uint32_t windowId, const QPoint *point, QPoint *out);
bool SWBQuery_MapWindowPointToHost(uint32_t windowId, const QPoint *point, QPoint *out);
bool SWBQuery_MapHostPointToWindow(const QPoint *hostPoint, uint32_t *windowId, QPoint *out, uint32_t *flags);
bool SWBQuery_GetWindow(uint32_t windowId, SWBWindowDef *out);
bool SWBQuery_IsWindowScaled(uint32_t windowId);
bool SWBQuery_GetScreen(uint32_t screenId, SWBScreenDef *out);
bool SWBQuery_IsWindowAlone(uint32_t windowId);
bool SWBQuery_IsPointInUngrabRegion(uint32_t windowId, const QPoint *point);
bool SWBQuery_MapScreenPointToWindow(uint32_t screenId, const QPoint *point, uint32_t windowId, SWBWindowDef *outDef,
                                     QPoint *out);
bool SWBQuery_MapGlobalPointToWindow(const QPoint *point, uint32_t windowId, SWBWindowDef *outDef, QPoint *out);

// ---------------------------------------------------------------- queries (caller holds the lock)
void SWBQuery_GetScreensUnion(QRect *out);
void SWBQuery_ScreenToGlobalPoint(const SWBScreen *screen, const QPoint *point, QPoint *out);
bool SWBQuery_PointToNormalized(const QPoint *point, const QRect *rect, bool clamp, QPoint *out);
bool SWBQuery_NormalizedToPoint(const QPoint *point, const QRect *rect, bool clamp, QPoint *out);
bool SWBQuery_GetWindowGlobalSrcRect(const SWBWindowDef *window, QRect *out);
void SWBQuery_GetWindowPixelRect(const SWBWindowDef *window, QRect *out);
void SWBQuery_GetHostWindowPixelRect(const SWBWindowDef *window, QRect *out);
void SWBQuery_MapDestRectToPixels(const SWBWindowDef *window, const QRect *rect, QRect *out);
void SWBQuery_MapPixelRectToDest(const SWBWindowDef *window, const QRect *rect, QRect *out);
bool SWBQuery_MapScreenRectToWindow(uint32_t screenId, const QRect *rect, const SWBWindowDef *window, QRect *out,
                                    QRect *outClipped);
bool SWBQuery_MapWindowRectToScreen(const SWBWindowDef *window, const QRect *rect, uint32_t screenId, QRect *out,
                                    QRect *outCovered);
bool SWBQuery_MapWindowPixelRectToScreen(const SWBWindowDef *window, const QRect *rect, uint32_t screenId, bool round,
                                         QRect *out, QRect *outCovered);
uint32_t SWBQuery_GetWindowScreen(const SWBWindowDef *window);

// Saturated width and height: 0 for an empty rectangle.
int32_t SWBRect_Width(const QRect *r);
int32_t SWBRect_Height(const QRect *r);

// ---------------------------------------------------------------- clip objects, overlays
SWBClipObject *SWBClipObject_Alloc(uint32_t n);
SWBClipObject *SWBClipObject_CreateFromString(const char *text);
SWBClipObject *SWBClipObject_AddRef(SWBClipObject *clip);
void SWBClipObject_Release(SWBClipObject *clip);

bool SWBWinOverlay_ReserveBitmap(WinOverlayBitmap *bitmap, uint32_t newSize);
void SWBWinOverlay_SetDefaultBitmap(WinOverlayBitmap *bitmap);
void SWBWinOverlay_FreeBitmap(WinOverlayBitmap *bitmap);
void SWBWinOverlay_FreeAll(void);
bool SWBWinOverlay_ReleaseBitmap(uint32_t id);
WinOverlayBitmap *SWBWinOverlay_GetBitmap(const SWBWindow *window, uint32_t index);
}
