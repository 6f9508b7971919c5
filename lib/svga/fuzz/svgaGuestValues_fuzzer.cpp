// Fuzzes the helpers that take guest values straight from commands: caps
// records, surface sizes and offsets, box arithmetic, the view-format and
// copy rules. Every input must be handled without a read outside its buffer
// or undefined behaviour; results are checked against a few invariants.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dClamp.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svga3dUtil.h"
#include "lib/svga/svgaUseCaps.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

// Aborts in every build type, unlike assert, so the fuzzer records a broken invariant as a crash.
void Check(bool cond)
{
   if (!cond) {
      std::abort();
   }
}

// Built on the first call and then shared as a constant, so the outcome of one input does not
// depend on the inputs before it.
const SVGAUseCaps &UseCaps()
{
   static const SVGAUseCaps caps = [] {
      SVGA3dDevCaps host;
      SVGA3dClamp_GetLevelCaps(&host, 10);
      SVGAUseCaps u;
      SVGAUseCaps_Init(&u, &host, 0x18004000, 0x10404, 2);
      return u;
   }();
   return caps;
}

// Up to three trailing bytes are dropped: 11 bytes become 2 words.
void CapsRecord(const uint8_t *data, size_t size)
{
   // Whole words in an exactly sized heap buffer.
   std::vector<uint32_t> words(size / 4);
   // An empty vector may return a null pointer, which memcpy must not be given even for zero
   // bytes.
   if (!words.empty()) {
      std::memcpy(words.data(), data, words.size() * 4);
   }
   SVGA3dDevCaps caps;
   BitVector *mask = BitVector_SafeAlloc(SVGA3D_DEVCAP_COUNT);
   const bool ok = SVGA3dDevCaps_ParseRecord(&caps, words.empty() ? nullptr : words.data(), words.size(), mask);
   if (ok) {
      // An accepted record cannot claim more words than were supplied: a first word of 5 with 3
      // words present must have been refused.
      Check(!words.empty() && words[0] <= words.size());
   }
   // Runs after a refused record too, with the same mask the parse was given.
   SVGA3dDevCaps_FillDefaults(&caps, mask);
   SVGAFeatureSet set;
   // The lowest size bit picks the flag without changing the words: 8 and 9 bytes both give 2
   // words, but false and true.
   SVGA3dDevCaps_ToFeatures(&set, &caps, (size & 1) != 0);
   Check(SVGA3dClamp_GetClampLevel(&caps, true) <= SVGA3D_CAPS_LEVEL_DEVEL);
   BitVector_Free(mask);
}

void Values(const uint8_t *data, size_t size)
{
   FuzzReader r{data, size};
   // Held to 0..159, while the second format keeps its full 32-bit range to exercise out-of-range
   // values.
   const uint32_t format = r.U32() % 160;
   const uint32_t other = r.U32();
   // Braced initialisers evaluate left to right, so width, height and depth take their input
   // values in that order.
   const SVGA3dSize base = {r.U32(), r.U32(), r.U32()};
   const uint32_t mips = r.U32(), faces = r.U32(), samples = r.U32(), level = r.U32();
   const uint64_t flags = r.U64();
   // The results here are ignored; these calls only have to finish without a sanitizer report.
   SVGA3dSurface_GetSurfaceSize(format, flags, base, mips, faces, samples);
   SVGA3dSurface_GetBackingSize(format, flags, base, mips, faces, samples, other);
   SVGA3dSurface_GetImageOffset(format, base, mips, faces, level, r.U32(), r.U32(), r.U32() % 32);
   SVGA3dSurface_GetTotalSize(other, base, mips, faces, samples, 4);

   const SVGA3dBox box = {r.U32(), r.U32(), r.U32(), r.U32(), r.U32(), r.U32()};
   // Reuses the destination position and extent of the box above; only the source origin is new.
   const SVGA3dBltBox copy = {box.x, box.y, box.z, box.w, box.h, box.d, r.U32(), r.U32(), r.U32()};
   SVGA3dBox out;
   SVGA3dBltBox cout;
   const SVGA3dSize blocks[] = {{1, 1, 1}, {4, 4, 1}, {2, 2, 1}, {2, 1, 1}};
   const SVGA3dSize &block = blocks[other % 4];
   SVGA3dUtil_BoxToBlocks(block, box, &out);
   SVGA3dUtil_IsBoxBlockAligned(block, box);
   SVGA3dUtil_CopyBoxToBlocks(block, copy, &cout);
   SVGA3dUtil_IsBoxBlockAlignedInMip(format, base.width, base.height, base.depth, level, box);
   // The same size bounds source and destination, so a box that survives clipping must fit it on
   // both sides.
   if (SVGA3dUtil_ClipCopyBox(&base, &base, copy, &cout)) {
      Check(SVGA3dUtil_CopyBoxFits(cout, base, base));
   }
   if (SVGA3dUtil_IntersectBoxes(box, {copy.srcx, copy.srcy, copy.srcz, box.w, box.h, box.d}, &out)) {
      Check(out.w != 0 && out.h != 0 && out.d != 0);
   }
   SVGA3dUtil_CopyBoxOverlaps(copy);
   SVGA3dUtil_ScaleCoord(int32_t(r.U32()), r.U32(), int32_t(r.U32()), r.U32(), int32_t(r.U32()), other & 1);
   SVGA3dRect rect;
   SVGA3dUtil_ClipSignedRect({int32_t(r.U32()), int32_t(r.U32()), int32_t(r.U32()), int32_t(r.U32())}, &rect);
   SVGA3dSize view;
   SVGA3dUtil_GetViewSize(&view, other, r.U32() % 6, {level, r.U32(), r.U32()}, format, base);

   const SVGAUseCaps &u = UseCaps();
   const uint32_t kinds[] = {SVGA_VIEW_RENDER_TARGET, SVGA_VIEW_DEPTH_STENCIL, SVGA_VIEW_SHADER_RESOURCE,
                             SVGA_VIEW_UNORDERED_ACCESS};
   // Bit 8 decides whether the value goes through unreduced: 0x100 stays 256, while 200 becomes
   // 40.
   const uint32_t viewFormat = (other & 0x100) ? other : other % 160;
   SVGAUseCaps_IsViewFormatValid(&u, format, viewFormat, flags, kinds[level % 4]);
   SVGAUseCaps_IsUAVFormat(&u, viewFormat);
   SVGAUseCaps_GetDXFormatCaps(&u, viewFormat);
   // Accepting a copy implies that both formats are real table indexes, so 0 and anything from the
   // format count upwards must be refused.
   if (SVGA3dSurface_IsCopySupported(format, viewFormat, &u)) {
      Check(format >= 1 && format < SVGA3D_FORMAT_COUNT && viewFormat >= 1 && viewFormat < SVGA3D_FORMAT_COUNT);
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   // The first byte only selects the target, odd for caps records and even for values, and is not
   // passed on. A single odd byte therefore tests the empty record.
   if (data[0] & 1) {
      CapsRecord(data + 1, size - 1);
   } else {
      Values(data + 1, size - 1);
   }
   return 0;
}
