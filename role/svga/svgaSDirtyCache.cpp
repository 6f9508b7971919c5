// Surface dirty cache (see svgaSDirtyCache.h).
#include "role/svga/svgaSDirtyCache.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/bitvector.h"
#include "platform/qelbase/panic.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"

// Records which images of a surface are clean, rendered, invalidated or renamed, packing two bits
// per mip level into one 32-bit word per slice. A surface's `imageState` holds either a uniform
// state (0 to 4) or the index of its entry in the global table, and the entry's `sid` leads back
// to the surface. Marking one image turns a uniform surface into a tracked one, while setting a
// whole surface releases the entry again. A deferred-update rectangle uses the same entry slots,
// so a surface has image words or a rectangle, not both. Init must run before the first entry is
// taken, and surfaces with slice arrays must be untracked before Exit.
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_SetImageState);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_ImageRefused);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_MarkSkipped);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_SetFullyClean);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_SetFullyRendered);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_SetFullyInvalidated);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_SetFullyRenamed);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_DeferUpdate);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_TooFullCount);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_TooFullBytes);
QELSTAT_DEFINE_COUNTER(SVGASDirtyCache_TooFull);
QELSTAT_DEFINE_TIMER(SVGASDirtyCache_Cleanup);
QELSTAT_DEFINE_TIMER(SVGASDirtyCache_CleanupNoTracking);
QELSTAT_DEFINE_TIMER(SVGASDirtyCache_CleanupCollapse);
QELSTAT_DEFINE_TIMER(SVGASDirtyCache_CleanupInvalids);
QELSTAT_DEFINE_TIMER(SVGASDirtyCache_CleanupRole);

namespace {

// 13 packed bytes: sid, 8 bytes of payload by kind, kind.
struct __attribute__((packed)) Entry {
   // 0xFFFFFFFF while the entry is free; otherwise the key that cleanup uses to find the surface
   // again.
   uint32_t sid;
   // Read according to `kind`: two slice words (inline), a pointer to a word array (array), or a
   // Rect16 (deferred).
   uint8_t payload[8];
   uint8_t kind;
};
// The packed layout puts the payload at offset 4 and gives the table a 13-byte stride, so payload
// fields are often misaligned. That is why the helpers below copy them with memcpy instead of
// casting.
static_assert(sizeof(Entry) == 13);

// Four 16-bit fields fill the 8 payload bytes exactly, so larger coordinates have to be clamped
// before they are stored.
struct Rect16 {
   uint16_t x, y, width, height;
};

struct State {
   Entry entries[SVGASDIRTY_ENTRIES];
   // One bit per entry. Bits 0 to 4 stay set from Init on, so the allocator cannot hand out an
   // index that would read as a uniform state.
   BitVector *inUse;
   // Includes the five reserved entries, so an empty table counts 5.
   uint32_t entryCount;
   // Total size of the slice arrays owned by array entries; it must rise and fall by the same
   // amount for each array.
   uint32_t arrayBytes;
   uint8_t initialised;
   uint32_t mode;
};
State gDirty;

// The table counts as too full from 16374 entries on, which leaves 10 of the 16384 free when a
// cache check is first requested.
constexpr uint32_t kCountLimit = 16373;
constexpr uint32_t kByteSlack = 81920;
// Together with the slack this trips once the arrays exceed 393215 - 81920 = 311295 bytes.
constexpr uint32_t kByteLimit = 0x5FFFF;

bool IsTracked(const QSVGASurface *s) { return s->imageState >= SVGASDIRTY_RESERVED; }

// Call it for tracked surfaces: the check covers the upper bound, and a uniform state would select
// a reserved entry.
Entry &EntryOf(const QSVGASurface *s)
{
   VERIFY(s->imageState < SVGASDIRTY_ENTRIES);
   return gDirty.entries[s->imageState];
}

uint32_t *ArrayOf(const Entry &e)
{
   uint32_t *p;
   memcpy(&p, e.payload, sizeof p);
   return p;
}

// For an inline entry `slice` must be 0 or 1, since the offset 4 * slice has to stay inside the
// 8-byte payload.
uint32_t ReadWord(const Entry &e, uint32_t slice)
{
   if (e.kind == SVGASDIRTY_KIND_ARRAY) {
      return ArrayOf(e)[slice];
   }
   uint32_t v;
   memcpy(&v, e.payload + 4 * slice, 4);
   return v;
}

void WriteWord(Entry &e, uint32_t slice, uint32_t v)
{
   if (e.kind == SVGASDIRTY_KIND_ARRAY) {
      ArrayOf(e)[slice] = v;
   } else {
      memcpy(e.payload + 4 * slice, &v, 4);
   }
}

uint32_t Slices(const Entry &e, const QSVGASurface *s)
{
   return e.kind == SVGASDIRTY_KIND_ARRAY ? s->arraySize : std::min<uint32_t>(s->arraySize, 2);
}

// Sixteen levels of two bits fill a 32-bit word, so deeper levels have no place in it.
uint32_t TrackedMips(const QSVGASurface *s)
{
   return std::min<uint32_t>(QSVGASurface_MipCount(s), SVGASDIRTY_MAX_MIPS);
}

// With 3 mips this gives (1 << 6) - 1 = 0x3F. Sixteen mips would need a shift by 32, which is
// undefined for a 32-bit value, hence the separate case.
uint32_t MipMask(uint32_t mips)
{
   return mips >= 16 ? 0xFFFFFFFFu : (1u << (2 * mips)) - 1;
}

Rect16 ReadRect(const Entry &e)
{
   Rect16 r;
   memcpy(&r, e.payload, sizeof r);
   return r;
}

void WriteRect(Entry &e, const Rect16 &r)
{
   memcpy(e.payload, &r, sizeof r);
}

uint16_t Clamp16(uint64_t v)
{
   return uint16_t(std::min<uint64_t>(v, 0xFFFF));
}

// Every image of a kind-1/2 entry passes `test`.
template <typename F> bool AllImages(const QSVGASurface *s, F test)
{
   Entry &e = EntryOf(s);
   const uint32_t mips = TrackedMips(s);
   for (uint32_t slice = 0; slice < Slices(e, s); slice++) {
      uint32_t w = ReadWord(e, slice);
      for (uint32_t m = 0; m < mips; m++) {
         if (!test((w >> (2 * m)) & 3)) {
            return false;
         }
      }
   }
   return true;
}

// "Some image passes" is computed as "not all images fail", so the walk stops at the first match.
template <typename F> bool AnyImage(const QSVGASurface *s, F test)
{
   return !AllImages(s, [&](uint32_t v) { return !test(v); });
}

// Must be checked before reading words: the payload of a deferred entry is a rectangle and would
// decode as meaningless states.
bool HasImages(const QSVGASurface *s)
{
   Entry &e = EntryOf(s);
   return e.kind == SVGASDIRTY_KIND_INLINE || e.kind == SVGASDIRTY_KIND_ARRAY;
}

// `s` is read just for array entries, so it may be null for the other kinds. The surface's
// `imageState` is left alone; the caller has to reset it, or it would still point at a free entry.
void ReleaseEntry(uint32_t index, const QSVGASurface *s)
{
   Entry &e = gDirty.entries[index];
   if (e.kind == SVGASDIRTY_KIND_ARRAY) {
      // The size is recomputed rather than stored, so `arraySize` must not change while the
      // surface has an array entry.
      uint32_t bytes = uint32_t(s->arraySize) * 4;
      QELMM_FreeSized(QELMM_POOL_SVGASDIRTYCACHE, ArrayOf(e), bytes);
      gDirty.arrayBytes -= bytes;
   }
   e.sid = 0xFFFFFFFF;
   memset(e.payload, 0, sizeof e.payload);
   e.kind = SVGASDIRTY_KIND_FREE;
   BitVector_Clear(gDirty.inUse, index);
   gDirty.entryCount--;
}

// Takes the lowest free entry for the surface; runs the cleanup once when
// the table is full. FALSE when nothing could be freed.
bool AllocEntry(QSVGASurface *s, uint8_t kind)
{
   VERIFY(gDirty.initialised);
   uint32_t index;
   if (!BitVector_NextBit(gDirty.inUse, SVGASDIRTY_RESERVED, false, &index)) {
      // The surface being marked is still uniform here, so this cleanup cannot touch it.
      SVGASDirtyCache_Cleanup();
      if (!BitVector_NextBit(gDirty.inUse, SVGASDIRTY_RESERVED, false, &index)) {
         QELSTAT_INC(SVGASDirtyCache_MarkSkipped);
         return false;
      }
   }
   BitVector_Set(gDirty.inUse, index);
   gDirty.entryCount++;
   Entry &e = gDirty.entries[index];
   e.sid = s->sid;
   // An array entry leaves this function with a null pointer as payload; the caller must attach
   // the array before any word is read.
   memset(e.payload, 0, sizeof e.payload);
   e.kind = kind;
   // This overwrites the uniform state, so a caller that still needs it must save it before
   // allocating.
   s->imageState = uint16_t(index);
   if (SVGASDirtyCache_TooFull()) {
      QSVGA_RequestCacheCheck();
   }
   return true;
}

// Untracks a surface found from its entry; an entry whose surface is gone is
// freed on its own.
void UntrackEntry(uint32_t index)
{
   QSVGASurface *s = QSVGASurface_Lookup(gDirty.entries[index].sid);
   // An id can belong to a surface that does not point at this entry. Untracking that surface
   // would release whatever entry it does use, so the index has to match as well.
   if (s != nullptr && s->imageState == index) {
      SVGASDirtyCache_Untrack(s);
   } else {
      // Without the surface the array's size is unknown, so an array entry must not outlive its
      // surface.
      VERIFY(gDirty.entries[index].kind != SVGASDIRTY_KIND_ARRAY);
      ReleaseEntry(index, nullptr);
   }
}

template <typename F> void ForEachTracked(F fn)
{
   uint32_t index = SVGASDIRTY_RESERVED;
   // The bitmap is searched afresh on each step, so `fn` may release the entry it is given. The
   // bound check stops the walk after index 16383.
   while (index < SVGASDIRTY_ENTRIES && BitVector_NextBit(gDirty.inUse, index, true, &index)) {
      fn(index);
      index++;
   }
}

} // namespace

void SVGASDirtyCache_Init(void)
{
   memset(static_cast<void *>(gDirty.entries), 0, sizeof gDirty.entries);
   for (Entry &e : gDirty.entries) {
      e.sid = 0xFFFFFFFF;
   }
   gDirty.inUse = BitVector_SafeAlloc(SVGASDIRTY_ENTRIES);
   for (uint32_t i = 0; i < SVGASDIRTY_RESERVED; i++) {
      BitVector_Set(gDirty.inUse, i);
   }
   gDirty.entryCount = SVGASDIRTY_RESERVED;
   gDirty.arrayBytes = 0;
   gDirty.mode = SVGASDIRTY_MODE_NOTRACKING;
   gDirty.initialised = 1;
}

void SVGASDirtyCache_Exit(void)
{
   if (gDirty.initialised) {
      // Surfaces are untracked before the tables go; nothing may be left.
      VERIFY(gDirty.arrayBytes == 0);
      BitVector_Free(gDirty.inUse);
      gDirty.inUse = nullptr;
   }
   gDirty.initialised = 0;
   gDirty.entryCount = 0;
}

// Entries that already exist are kept; a switch to no tracking takes effect on them at the next
// cleanup.
void SVGASDirtyCache_SetMode(uint32_t mode)
{
   gDirty.mode = mode;
}

uint32_t SVGASDirtyCache_Mode(void) { return gDirty.mode; }
uint32_t SVGASDirtyCache_EntryCount(void) { return gDirty.entryCount; }
uint32_t SVGASDirtyCache_ArrayBytes(void) { return gDirty.arrayBytes; }
bool SVGASDirtyCache_IsInitialised(void) { return gDirty.initialised != 0; }

// A uniform surface also yields SVGASDIRTY_UNKNOWN, so callers have to read `imageState` for that
// case.
uint32_t SVGASDirtyCache_GetImageState(const QSVGASurface *s, uint32_t slice, uint32_t mip)
{
   if (!IsTracked(s) || !HasImages(s)) {
      return SVGASDIRTY_UNKNOWN;
   }
   Entry &e = EntryOf(s);
   if (slice >= Slices(e, s) || mip >= TrackedMips(s)) {
      return SVGASDIRTY_UNKNOWN;
   }
   // For the word 0x24, mip 0 gives 0 (clean), mip 1 gives 1 (rendered) and mip 2 gives 2
   // (invalidated).
   return (ReadWord(e, slice) >> (2 * mip)) & 3;
}

// Leaves the surface clean whatever it held before, uniform states included. A caller that wants
// another state must store it afterwards.
void SVGASDirtyCache_Untrack(QSVGASurface *s)
{
   if (IsTracked(s)) {
      VERIFY(s->imageState < SVGASDIRTY_ENTRIES && gDirty.entries[s->imageState].sid == s->sid);
      ReleaseEntry(s->imageState, s);
   }
   s->imageState = SVGASDIRTY_CLEAN;
}

void SVGASDirtyCache_SetFully(QSVGASurface *s, uint32_t state)
{
   switch (state) {
   case SVGASDIRTY_CLEAN: QELSTAT_INC(SVGASDirtyCache_SetFullyClean); break;
   case SVGASDIRTY_RENDERED: QELSTAT_INC(SVGASDirtyCache_SetFullyRendered); break;
   case SVGASDIRTY_INVALIDATED: QELSTAT_INC(SVGASDirtyCache_SetFullyInvalidated); break;
   case SVGASDIRTY_RENAMED: QELSTAT_INC(SVGASDirtyCache_SetFullyRenamed); break;
   default: VERIFY(state == SVGASDIRTY_ZERO); break;
   }
   // The entry is found through `imageState`, so it must be released before the new state
   // overwrites the index.
   SVGASDirtyCache_Untrack(s);
   s->imageState = uint16_t(state);
}

bool SVGASDirtyCache_IsFully(const QSVGASurface *s, uint32_t state)
{
   if (!IsTracked(s)) {
      return s->imageState == state;
   }
   if (!HasImages(s)) {
      return false;
   }
   // Two bits hold 0 to 3, so no tracked image can match SVGASDIRTY_ZERO.
   return AllImages(s, [&](uint32_t v) { return v == state; });
}

bool SVGASDirtyCache_HasImageIn(const QSVGASurface *s, uint32_t state)
{
   if (!IsTracked(s)) {
      return s->imageState == state;
   }
   if (!HasImages(s)) {
      return false;
   }
   return AnyImage(s, [&](uint32_t v) { return v == state; });
}

bool SVGASDirtyCache_IsFullyClean(const QSVGASurface *s)
{
   if (!IsTracked(s)) {
      return s->imageState == SVGASDIRTY_CLEAN;
   }
   if (!HasImages(s)) {
      return false;
   }
   Entry &e = EntryOf(s);
   uint32_t any = 0;
   for (uint32_t slice = 0; slice < Slices(e, s); slice++) {
      any |= ReadWord(e, slice);
   }
   // Clean is 0, so OR-ing the slices shows a bit as soon as one image is not clean. The mask
   // ignores bits above the surface's last mip.
   return (any & MipMask(TrackedMips(s))) == 0;
}

bool SVGASDirtyCache_SetImageState(QSVGASurface *s, uint32_t slice, uint32_t mip, uint32_t state)
{
   // SVGASDIRTY_ZERO is 4 and does not fit in a two-bit field; it can be set for a whole surface
   // only.
   VERIFY(state <= SVGASDIRTY_RENAMED);
   const uint32_t mips = QSVGASurface_MipCount(s);
   if (mip >= SVGASDIRTY_MAX_MIPS || mip >= mips || slice >= s->arraySize) {
      QELSTAT_INC(SVGASDirtyCache_ImageRefused);
      QSVGA_CountDriverError();
      return false;
   }
   // A uniform surface usually takes two passes: the first builds an entry filled with the old
   // state, the second writes the one image. The counter below therefore goes up twice for such a
   // call.
   for (;;) {
      QELSTAT_INC(SVGASDirtyCache_SetImageState);
      if (!IsTracked(s)) {
         // Saved now because AllocEntry replaces it with the entry index.
         const uint32_t old = s->imageState;
         if (old == state) {
            return true;
         }
         // With a single image, or when a render marks the whole surface, the result is uniform
         // and needs no entry.
         if ((mips == 1 && s->arraySize == 1) ||
             (gDirty.mode == SVGASDIRTY_MODE_WHOLE && state == SVGASDIRTY_RENDERED)) {
            SVGASDirtyCache_SetFully(s, state);
            return true;
         }
         const bool array = s->arraySize > 2;
         if (!AllocEntry(s, array ? SVGASDIRTY_KIND_ARRAY : SVGASDIRTY_KIND_INLINE)) {
            return false;
         }
         Entry &e = EntryOf(s);
         if (array) {
            const uint32_t bytes = uint32_t(s->arraySize) * 4;
            uint32_t *words =
               static_cast<uint32_t *>(QELMM_SafeMalloc(QELMM_POOL_SVGASDIRTYCACHE, bytes));
            memcpy(e.payload, &words, sizeof words);
            gDirty.arrayBytes += bytes;
            if (SVGASDirtyCache_TooFull()) {
               QSVGA_RequestCacheCheck();
            }
         }
         // The value 4 would spill into the next mip's field, so a zeroed surface continues as
         // clean. For an old state of 1 and 3 mips the loop builds 1 | 4 | 16 = 0x15.
         const uint32_t fill = old == SVGASDIRTY_ZERO ? SVGASDIRTY_CLEAN : old;
         uint32_t word = 0;
         for (uint32_t m = 0; m < TrackedMips(s); m++) {
            word |= fill << (2 * m);
         }
         for (uint32_t i = 0; i < Slices(e, s); i++) {
            WriteWord(e, i, word);
         }
         continue;
      }
      if (gDirty.mode == SVGASDIRTY_MODE_WHOLE && state == SVGASDIRTY_RENDERED) {
         SVGASDirtyCache_SetFully(s, state);
         return true;
      }
      Entry &e = EntryOf(s);
      if (e.kind == SVGASDIRTY_KIND_DEFERRED) {
         // The rectangle is dropped and the surface becomes clean, so the next pass starts again
         // from a uniform surface.
         SVGASDirtyCache_Untrack(s);
         continue;
      }
      uint32_t w = ReadWord(e, slice);
      // Clears the mip's two bits before setting them: 0x15 with mip 1 set to 2 becomes 0x11 | 0x8
      // = 0x19.
      w = (w & ~(3u << (2 * mip))) | (state << (2 * mip));
      WriteWord(e, slice, w);
      return true;
   }
}

bool SVGASDirtyCache_DeferUpdate(QSVGASurface *s, const SVGASDirtyRect &rect)
{
   QELSTAT_INC(SVGASDirtyCache_DeferUpdate);
   // A deferred entry is merged and returned at once; an entry with image states is dropped, which
   // ends the loop with the surface untracked.
   while (IsTracked(s)) {
      Entry &e = EntryOf(s);
      if (e.kind == SVGASDIRTY_KIND_DEFERRED) {
         const Rect16 old = ReadRect(e);
         // The union of both rectangles, computed in 64 bits so that x + width cannot wrap.
         // Merging 20x20 at (10,10) with 10x10 at (50,0) gives 50x30 at (10,0).
         const uint64_t x = std::min<uint64_t>(old.x, rect.x);
         const uint64_t y = std::min<uint64_t>(old.y, rect.y);
         const uint64_t right = std::max<uint64_t>(uint64_t(old.x) + old.width, uint64_t(rect.x) + rect.width);
         const uint64_t bottom =
            std::max<uint64_t>(uint64_t(old.y) + old.height, uint64_t(rect.y) + rect.height);
         WriteRect(e, {Clamp16(x), Clamp16(y), Clamp16(right - x), Clamp16(bottom - y)});
         return true;
      }
      SVGASDirtyCache_Untrack(s);
      QELSTAT_INC(SVGASDirtyCache_DeferUpdate);
   }
   if (!AllocEntry(s, SVGASDIRTY_KIND_DEFERRED)) {
      return false;
   }
   WriteRect(EntryOf(s), {Clamp16(rect.x), Clamp16(rect.y), Clamp16(rect.width), Clamp16(rect.height)});
   return true;
}

void SVGASDirtyCache_ClearRenamed(QSVGASurface *s)
{
   if (!IsTracked(s)) {
      if (s->imageState == SVGASDIRTY_RENAMED) {
         s->imageState = SVGASDIRTY_CLEAN;
      }
      return;
   }
   if (!HasImages(s)) {
      return;
   }
   Entry &e = EntryOf(s);
   const uint32_t mips = TrackedMips(s);
   for (uint32_t slice = 0; slice < Slices(e, s); slice++) {
      uint32_t w = ReadWord(e, slice);
      for (uint32_t m = 0; m < mips; m++) {
         if (((w >> (2 * m)) & 3) == SVGASDIRTY_RENAMED) {
            // Renamed is 3, so clearing both bits leaves clean: 0x37 (states 3, 1, 3) becomes
            // 0x04. The entry stays even if all its images are now clean; cleanup collapses it
            // later.
            w &= ~(3u << (2 * m));
         }
      }
      WriteWord(e, slice, w);
   }
}

bool SVGASDirtyCache_IsDeferred(const QSVGASurface *s)
{
   return IsTracked(s) && EntryOf(s).kind == SVGASDIRTY_KIND_DEFERRED;
}

void SVGASDirtyCache_GetDeferredBox(SVGA3dBox *box, const QSVGASurface *s)
{
   // The payload is a rectangle in deferred entries alone, so callers must test IsDeferred first.
   VERIFY(SVGASDirtyCache_IsDeferred(s));
   const Rect16 r = ReadRect(EntryOf(s));
   *box = SVGA3dBox{r.x, r.y, 0, r.width, r.height, 1};
}

bool SVGASDirtyCache_TooFull(void)
{
   return gDirty.entryCount > kCountLimit || gDirty.arrayBytes + kByteSlack > kByteLimit;
}

// Frees entries in steps of rising cost to what is known: stale and uniform entries first, then,
// if the table is still too full, entries that hold nothing but clean and invalidated images.
void SVGASDirtyCache_Cleanup(void)
{
   QELSTAT_SCOPED_TIMER(SVGASDirtyCache_Cleanup);
   const bool count = gDirty.entryCount > kCountLimit;
   const bool bytes = gDirty.arrayBytes + kByteSlack > kByteLimit;
   if (count) {
      QELSTAT_INC(SVGASDirtyCache_TooFullCount);
   }
   if (bytes) {
      QELSTAT_INC(SVGASDirtyCache_TooFullBytes);
   }
   if (count || bytes) {
      QELSTAT_INC(SVGASDirtyCache_TooFull);
   }
   if (!gDirty.initialised) {
      return;
   }
   if (gDirty.mode == SVGASDIRTY_MODE_NOTRACKING) {
      QELSTAT_SCOPED_TIMER(SVGASDirtyCache_CleanupNoTracking);
      // Drops deferred rectangles too, not just image states.
      ForEachTracked(UntrackEntry);
      return;
   }
   {
      QELSTAT_SCOPED_TIMER(SVGASDirtyCache_CleanupCollapse);
      ForEachTracked([](uint32_t index) {
         QSVGASurface *s = QSVGASurface_Lookup(gDirty.entries[index].sid);
         if (s == nullptr || s->imageState != index) {
            UntrackEntry(index);
            return;
         }
         // Deferred entries survive this pass and the next one, since they have no uniform state
         // to collapse to.
         if (!HasImages(s)) {
            return;
         }
         // Clean surfaces go through Untrack directly, so they do not raise the SetFullyClean
         // counter.
         if (SVGASDirtyCache_IsFully(s, SVGASDIRTY_CLEAN)) {
            SVGASDirtyCache_Untrack(s);
         } else {
            for (uint32_t state : {SVGASDIRTY_RENDERED, SVGASDIRTY_INVALIDATED, SVGASDIRTY_RENAMED}) {
               if (SVGASDirtyCache_IsFully(s, state)) {
                  SVGASDirtyCache_SetFully(s, state);
                  break;
               }
            }
         }
      });
   }
   if (SVGASDirtyCache_TooFull()) {
      QELSTAT_SCOPED_TIMER(SVGASDirtyCache_CleanupInvalids);
      ForEachTracked([](uint32_t index) {
         QSVGASurface *s = QSVGASurface_Lookup(gDirty.entries[index].sid);
         if (s == nullptr || s->imageState != index || !HasImages(s)) {
            return;
         }
         // Such a surface falls back to uniformly clean and loses its invalidated marks; one
         // rendered or renamed image is enough to keep the entry.
         if (!AnyImage(s, [](uint32_t v) { return v == SVGASDIRTY_RENDERED || v == SVGASDIRTY_RENAMED; })) {
            SVGASDirtyCache_Untrack(s);
         }
      });
   }
   if (SVGASDirtyCache_TooFull()) {
      QELSTAT_SCOPED_TIMER(SVGASDirtyCache_CleanupRole);
   }
}

bool SVGASDirtyCache_FirstTracked(uint32_t *sid, uint32_t *cursor)
{
   *cursor = SVGASDIRTY_RESERVED - 1;
   // The cursor was set to 4, the last reserved index, so the search starts at entry 5.
   return SVGASDirtyCache_NextTracked(sid, cursor);
}

// The cursor is the index returned last and the search starts one past it, so that entry may be
// released between calls. When the walk ends, both outputs keep their previous values.
bool SVGASDirtyCache_NextTracked(uint32_t *sid, uint32_t *cursor)
{
   uint32_t index;
   if (!gDirty.initialised || *cursor + 1 >= SVGASDIRTY_ENTRIES ||
       !BitVector_NextBit(gDirty.inUse, *cursor + 1, true, &index)) {
      return false;
   }
   *cursor = index;
   *sid = gDirty.entries[index].sid;
   return true;
}
