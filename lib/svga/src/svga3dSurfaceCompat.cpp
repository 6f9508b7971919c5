// Typeless mapping and the format compatibility predicates used to choose
// copy and view strategies.
#include "lib/svga/svga3dSurface.h"

#include <initializer_list>

namespace {

// Answers questions about pairs of surface formats: which typed format stands in for a typeless
// one, and whether two formats or surfaces can be copied or viewed as one another. The checks
// build on each other, from block layout and channel bits, through copy and view rules for format
// ids, up to rules that add surface flags and dimensions. Everything rests on constant tables and
// the shared format descriptors, so the functions keep no state and can be called in any order. A
// last check verifies the sizes of a mip chain.
constexpr uint32_t kNotCopyable = SVGA3D_FMTDESC_BUFFER | SVGA3D_FMTDESC_COMPRESSED |
                                  SVGA3D_FMTDESC_PLANAR_YUV | SVGA3D_FMTDESC_2PLANE |
                                  SVGA3D_FMTDESC_3PLANE | SVGA3D_FMTDESC_TYPELESS |
                                  SVGA3D_FMTDESC_BUMP | SVGA3D_FMTDESC_YUV |
                                  SVGA3D_FMTDESC_MIXED | SVGA3D_FMTDESC_CX;
// Pins the combined bits, so a change to one of the flag values stops the build instead of quietly
// altering which formats may be copied.
static_assert(kNotCopyable == 0xf013b0);

// Looser than the copy mask: buffer, compressed and typeless formats are not refused here, so two
// different compressed or typeless formats can still pass as views of each other.
constexpr uint32_t kNotViewable = SVGA3D_FMTDESC_PLANAR_YUV | SVGA3D_FMTDESC_2PLANE |
                                  SVGA3D_FMTDESC_3PLANE | SVGA3D_FMTDESC_BUMP |
                                  SVGA3D_FMTDESC_YUV | SVGA3D_FMTDESC_MIXED | SVGA3D_FMTDESC_CX;
static_assert(kNotViewable == 0xf00380);

struct TypelessRow {
   uint32_t typeless;
   uint32_t typed;
   uint32_t depthTyped;  // member chosen when depth is preferred
};

// The two typed columns differ only for the R32 and R16 rows, where preferring depth gives
// D32_FLOAT and D16_UNORM. The 24-bit and 32-bit depth-stencil rows yield a depth format either
// way.
constexpr TypelessRow kTypelessRows[] = {
   {SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R32G32B32A32_FLOAT},
   {SVGA3D_R32G32B32_TYPELESS, SVGA3D_R32G32B32_FLOAT, SVGA3D_R32G32B32_FLOAT},
   {SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R16G16B16A16_UNORM, SVGA3D_R16G16B16A16_UNORM},
   {SVGA3D_R32G32_TYPELESS, SVGA3D_R32G32_FLOAT, SVGA3D_R32G32_FLOAT},
   {SVGA3D_R32G8X24_TYPELESS, SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_D32_FLOAT_S8X24_UINT},
   {SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R10G10B10A2_UNORM, SVGA3D_R10G10B10A2_UNORM},
   {SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM},
   {SVGA3D_R16G16_TYPELESS, SVGA3D_R16G16_UNORM, SVGA3D_R16G16_UNORM},
   {SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, SVGA3D_D32_FLOAT},
   {SVGA3D_R24G8_TYPELESS, SVGA3D_D24_UNORM_S8_UINT, SVGA3D_D24_UNORM_S8_UINT},
   {SVGA3D_R8G8_TYPELESS, SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UNORM},
   {SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, SVGA3D_D16_UNORM},
   {SVGA3D_R8_TYPELESS, SVGA3D_R8_UNORM, SVGA3D_R8_UNORM},
   {SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM, SVGA3D_BC1_UNORM},
   {SVGA3D_BC2_TYPELESS, SVGA3D_BC2_UNORM, SVGA3D_BC2_UNORM},
   {SVGA3D_BC3_TYPELESS, SVGA3D_BC3_UNORM, SVGA3D_BC3_UNORM},
   {SVGA3D_BC4_TYPELESS, SVGA3D_BC4_UNORM, SVGA3D_BC4_UNORM},
   {SVGA3D_BC5_TYPELESS, SVGA3D_BC5_UNORM, SVGA3D_BC5_UNORM},
   {SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM},
   {SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8X8_UNORM, SVGA3D_B8G8R8X8_UNORM},
   {SVGA3D_BC6H_TYPELESS, SVGA3D_BC6H_UF16, SVGA3D_BC6H_UF16},
   {SVGA3D_BC7_TYPELESS, SVGA3D_BC7_UNORM, SVGA3D_BC7_UNORM},
};

// Typeless family of every id, 0 for none.
struct FamilyMember {
   uint32_t format;
   // Must equal the id of the family's representative, since IsFamilySizeCompatible compares it
   // with those enum values. R9G9B9E5_SHAREDEXP represents itself.
   uint32_t family;
};

constexpr FamilyMember kFamilyMembers[] = {
   {SVGA3D_R32G32B32A32_TYPELESS, 46}, {SVGA3D_R32G32B32A32_UINT, 46},
   {SVGA3D_R32G32B32A32_SINT, 46},     {SVGA3D_R32G32B32A32_FLOAT, 46},
   {SVGA3D_R16G16B16A16_TYPELESS, 53}, {SVGA3D_R16G16B16A16_UINT, 53},
   {SVGA3D_R16G16B16A16_SNORM, 53},    {SVGA3D_R16G16B16A16_SINT, 53},
   {SVGA3D_R16G16B16A16_FLOAT, 53},    {SVGA3D_R16G16B16A16_UNORM, 53},
   {SVGA3D_R32G32_TYPELESS, 57},       {SVGA3D_R32G32_UINT, 57},
   {SVGA3D_R32G32_SINT, 57},           {SVGA3D_R32G32_FLOAT, 57},
   {SVGA3D_R32_TYPELESS, 75},          {SVGA3D_R32_UINT, 75},
   {SVGA3D_R32_SINT, 75},              {SVGA3D_R32_FLOAT, 75},
   {SVGA3D_R9G9B9E5_SHAREDEXP, 98},    {SVGA3D_BC1_TYPELESS, 101},
   {SVGA3D_BC1_UNORM_SRGB, 101},       {SVGA3D_BC1_UNORM, 101},
   {SVGA3D_BC2_TYPELESS, 103},         {SVGA3D_BC2_UNORM_SRGB, 103},
   {SVGA3D_BC2_UNORM, 103},            {SVGA3D_BC3_TYPELESS, 105},
   {SVGA3D_BC3_UNORM_SRGB, 105},       {SVGA3D_BC3_UNORM, 105},
   {SVGA3D_BC4_TYPELESS, 107},         {SVGA3D_BC4_SNORM, 107},
   {SVGA3D_BC4_UNORM, 107},            {SVGA3D_BC5_TYPELESS, 110},
   {SVGA3D_BC5_SNORM, 110},            {SVGA3D_BC5_UNORM, 110},
};

struct FamilyTable {
   // Indexed by id minus 46, which makes 144 - 46 + 1 = 99 entries. A byte is wide enough because
   // family ids stay below 256.
   uint8_t family[99];  // ids 46..144
};

constexpr FamilyTable BuildFamilyTable()
{
   // Zeroing first is what gives unlisted ids the answer "no family".
   FamilyTable t{};
   for (const FamilyMember &m : kFamilyMembers) {
      // Evaluated at compile time, so a member with an id outside 46 to 144 fails the build rather
      // than writing out of bounds.
      t.family[m.format - 46] = uint8_t(m.family);
   }
   return t;
}

constexpr FamilyTable kFamilies = BuildFamilyTable();

// Compares both width and position of every channel, so formats with the same widths in swapped
// order, such as red and blue exchanged, do not match.
bool SameChannels(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b)
{
   return a->bitDepth.red == b->bitDepth.red && a->bitDepth.green == b->bitDepth.green &&
          a->bitDepth.blue == b->bitDepth.blue && a->bitDepth.alpha == b->bitDepth.alpha &&
          a->bitOffset.red == b->bitOffset.red && a->bitOffset.green == b->bitOffset.green &&
          a->bitOffset.blue == b->bitOffset.blue && a->bitOffset.alpha == b->bitOffset.alpha;
}

bool InRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// Guards direct indexing of the descriptor table; id 0 is refused as well.
bool IsUsableId(uint32_t format) { return format >= 1 && format < SVGA3D_FORMAT_COUNT; }

bool IsVolume(const SVGA3dSurfaceShape &s)
{
   // Either sign is enough: a surface flagged as volume counts even with a depth of 1.
   return (s.flags & SVGA3D_SURFACE_VOLUME) != 0 || s.size.depth > 1;
}

}  // namespace

// Ids that are not in the table, typed ones included, come back unchanged, so callers may pass any
// format without testing it first.
uint32_t SVGA3dSurface_TypelessToTyped(uint32_t format, bool depthPreferred)
{
   for (const TypelessRow &row : kTypelessRows) {
      if (row.typeless == format) {
         return depthPreferred ? row.depthTyped : row.typed;
      }
   }
   return format;
}

bool SVGA3dSurface_SameBlockLayout(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b)
{
   return a->blockWidth == b->blockWidth && a->blockHeight == b->blockHeight &&
          a->blockDepth == b->blockDepth && a->bytesPerBlock == b->bytesPerBlock &&
          a->pitchBytesPerBlock == b->pitchBytesPerBlock;
}

// Decides whether the raw bits of one format can be read as the other. Equal ids pass before any
// exclusion, so NV12 matches itself but nothing else. Different ids need the same block
// compression kind and block layout, and then either identical channels or membership in one of
// two id ranges.
bool SVGA3dSurface_IsBitCompatible(const SVGA3dFormatDesc *a, const SVGA3dFormatDesc *b)
{
   if (a->format == b->format) {
      return true;
   }
   for (const SVGA3dFormatDesc *d : {a, b}) {
      if (d->format == SVGA3D_YV12 || d->format == SVGA3D_NV12 ||
          d->format == SVGA3D_FORMAT_DEAD1 || d->format == SVGA3D_FORMAT_DEAD2) {
         return false;
      }
   }
   if (SVGA3dSurface_BCKind(a->blockDesc) != SVGA3dSurface_BCKind(b->blockDesc)) {
      return false;
   }
   if (!SVGA3dSurface_SameBlockLayout(a, b)) {
      return false;
   }
   if (SameChannels(a, b)) {
      return true;
   }
   // Within either range the channel layout may differ, provided the block layout check above has
   // passed. Both ids must lie in the same range: 60 with 63 is accepted, 60 with 79 is not.
   return (InRange(a->format, 60, 63) && InRange(b->format, 60, 63)) ||
          (InRange(a->format, 79, 82) && InRange(b->format, 79, 82));
}

bool SVGA3dSurface_IsCopyCompatible(uint32_t a, uint32_t b)
{
   const SVGA3dFormatDesc *da = SVGA3dSurface_LookupDesc(a);
   const SVGA3dFormatDesc *db = SVGA3dSurface_LookupDesc(b);
   if (da == nullptr || db == nullptr) {
      return false;
   }
   // Tested before the flag checks, so a format with a descriptor is copyable to itself even if
   // its kind is listed in kNotCopyable.
   if (a == b) {
      return true;
   }
   if (!SVGA3dSurface_IsNumeric(da->blockDesc) || !SVGA3dSurface_IsNumeric(db->blockDesc)) {
      return false;
   }
   // The XOR leaves the flags on which the two disagree. Only the NORM flag may differ; any other
   // difference, such as a depth flag on one side, rules the copy out.
   if (((da->blockDesc ^ db->blockDesc) & ~uint32_t(SVGA3D_FMTDESC_NORM)) != 0) {
      return false;
   }
   if (((da->blockDesc | db->blockDesc) & kNotCopyable) != 0) {
      return false;
   }
   return SVGA3dSurface_IsBitCompatible(da, db);
}

// Tells which channels a format delivers, in the order blue, green, red, alpha. The luminance and
// YUV formats listed first are reported as full colour without alpha, whatever their descriptors
// say. An id without a descriptor has no channels.
SVGA3dChannelMask SVGA3dSurface_GetChannelMask(uint32_t format)
{
   switch (format) {
   case SVGA3D_YV12:
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE16:
   case SVGA3D_UYVY:
   case SVGA3D_NV12:
      return {true, true, true, false};
   default:
      break;
   }
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   if (d == nullptr) {
      return {false, false, false, false};
   }
   return {d->bitDepth.blue != 0, d->bitDepth.green != 0, d->bitDepth.red != 0,
           d->bitDepth.alpha != 0};
}

// Looks at the presence of channels, not their width. Two ids without descriptors both have an
// empty mask and so compare as equal.
bool SVGA3dSurface_SameChannelMask(uint32_t a, uint32_t b)
{
   const SVGA3dChannelMask ma = SVGA3dSurface_GetChannelMask(a);
   const SVGA3dChannelMask mb = SVGA3dSurface_GetChannelMask(b);
   return ma.blue == mb.blue && ma.green == mb.green && ma.red == mb.red && ma.alpha == mb.alpha;
}

bool SVGA3dSurface_SameDimensionClass(const SVGA3dSurfaceShape &a, const SVGA3dSurfaceShape &b)
{
   const bool bufA = a.format == SVGA3D_BUFFER;
   const bool bufB = b.format == SVGA3D_BUFFER;
   const bool volA = IsVolume(a);
   const bool volB = IsVolume(b);
   const bool oneA = (a.flags & SVGA3D_SURFACE_1D) != 0;
   const bool oneB = (b.flags & SVGA3D_SURFACE_1D) != 0;
   // Sharing one class is enough, even if the surfaces differ in another. Failing that, both must
   // be plain, so a volume never matches an ordinary 2D surface.
   if ((bufA && bufB) || (volA && volB) || (oneA && oneB)) {
      return true;
   }
   return !oneA && !oneB && !bufA && !bufB && !volA && !volB;
}

uint32_t SVGA3dSurface_TypelessFamily(uint32_t format)
{
   // The range test keeps the subtraction from wrapping. A result of 0 covers ids outside the
   // table as well as ids inside it that belong to no listed family.
   return InRange(format, 46, 144) ? kFamilies.family[format - 46] : 0;
}

// Pairs families whose units have the same byte size, chiefly one uncompressed texel with one
// compressed block: a 16-byte R32G32B32A32 texel fits a BC2, BC3 or BC5 block, an 8-byte texel a
// BC1 or BC4 block. The relation is symmetric, so a new pair has to be entered under both
// families. Two formats of the same family give false, as do ids without one.
bool SVGA3dSurface_IsFamilySizeCompatible(uint32_t a, uint32_t b)
{
   const uint32_t fa = SVGA3dSurface_TypelessFamily(a);
   const uint32_t fb = SVGA3dSurface_TypelessFamily(b);
   switch (fa) {
   case SVGA3D_R32G32B32A32_TYPELESS:
      return fb == SVGA3D_BC2_TYPELESS || fb == SVGA3D_BC3_TYPELESS || fb == SVGA3D_BC5_TYPELESS;
   case SVGA3D_R16G16B16A16_TYPELESS:
   case SVGA3D_R32G32_TYPELESS:
      return fb == SVGA3D_BC1_TYPELESS || fb == SVGA3D_BC4_TYPELESS;
   case SVGA3D_R32_TYPELESS:
      // The one pairing without a compressed side; both formats take 4 bytes per texel.
      return fb == SVGA3D_R9G9B9E5_SHAREDEXP;
   case SVGA3D_R9G9B9E5_SHAREDEXP:
      return fb == SVGA3D_R32_TYPELESS;
   case SVGA3D_BC1_TYPELESS:
   case SVGA3D_BC4_TYPELESS:
      return fb == SVGA3D_R16G16B16A16_TYPELESS || fb == SVGA3D_R32G32_TYPELESS;
   case SVGA3D_BC2_TYPELESS:
   case SVGA3D_BC3_TYPELESS:
   case SVGA3D_BC5_TYPELESS:
      return fb == SVGA3D_R32G32B32A32_TYPELESS;
   default:
      return false;
   }
}

bool SVGA3dSurface_IsCompressedCopyCompatible(const SVGA3dSurfaceShape &a,
                                              const SVGA3dSurfaceShape &b)
{
   // Checks families, flags and dimension class only. Extents are not compared, so scaling between
   // texels and blocks is left to the caller.
   return SVGA3dSurface_IsFamilySizeCompatible(a.format, b.format) &&
          ((a.flags | b.flags) & SVGA3D_SURFACE_AUTOGENMIPMAPS) == 0 &&
          SVGA3dSurface_SameDimensionClass(a, b);
}

bool SVGA3dSurface_IsViewCompatible(uint32_t a, uint32_t b)
{
   const SVGA3dFormatDesc *da = SVGA3dSurface_LookupDesc(a);
   const SVGA3dFormatDesc *db = SVGA3dSurface_LookupDesc(b);
   if (da == nullptr || db == nullptr) {
      return false;
   }
   if (a == b) {
      return true;
   }
   // A buffer can be viewed only as a buffer, and that pair has already returned true above.
   if ((a == SVGA3D_BUFFER) != (b == SVGA3D_BUFFER)) {
      return false;
   }
   return SVGA3dSurface_IsBitCompatible(da, db) &&
          SVGA3dSurface_BCKind(da->blockDesc) == SVGA3dSurface_BCKind(db->blockDesc) &&
          ((da->blockDesc | db->blockDesc) & kNotViewable) == 0;
}

bool SVGA3dSurface_IsSurfaceViewCompatible(const SVGA3dSurfaceShape &a,
                                           const SVGA3dSurfaceShape &b)
{
   // Automatic mipmap generation on either surface rules out a view, even when both formats are
   // equal.
   return ((a.flags | b.flags) & SVGA3D_SURFACE_AUTOGENMIPMAPS) == 0 &&
          SVGA3dSurface_SameDimensionClass(a, b) &&
          SVGA3dSurface_IsViewCompatible(a.format, b.format);
}

// Decides whether a can be copied to b by treating both as the format given in view. Each surface
// is checked against that format separately; the dimensions and flags of a and b are never
// compared with each other, so a true result says nothing on whether their shapes match.
bool SVGA3dSurface_IsCopyThroughViewSupported(const SVGA3dSurfaceShape &a,
                                              const SVGA3dSurfaceShape &b, uint32_t view)
{
   // Has to come first, because the descriptor table is indexed below without a lookup that could
   // report an unknown id.
   if (!IsUsableId(a.format) || !IsUsableId(b.format) || !IsUsableId(view)) {
      return false;
   }
   if (a.format == SVGA3D_BUFFER || b.format == SVGA3D_BUFFER || view == SVGA3D_BUFFER) {
      return false;
   }
   // The shared format must be typed and neither depth nor a pure integer format.
   const uint32_t dv = SVGA3dFormatDescTable[view].blockDesc;
   if ((dv & (SVGA3D_FMTDESC_DEPTH | SVGA3D_FMTDESC_TYPELESS)) != 0 ||
       SVGA3dSurface_IsPureSint(dv) || SVGA3dSurface_IsPureUint(dv)) {
      return false;
   }
   const bool aTypeless = (SVGA3dFormatDescTable[a.format].blockDesc & SVGA3D_FMTDESC_TYPELESS) != 0;
   const bool bTypeless = (SVGA3dFormatDescTable[b.format].blockDesc & SVGA3D_FMTDESC_TYPELESS) != 0;
   // Typeless surfaces skip this test, as IsCopyCompatible turns down typeless formats paired with
   // any other id. They still have to pass the view check at the end.
   if (!aTypeless && !SVGA3dSurface_IsCopyCompatible(a.format, view)) {
      return false;
   }
   if (!bTypeless && !SVGA3dSurface_IsCopyCompatible(b.format, view)) {
      return false;
   }
   // Copies of the shapes with only the format replaced, so the checks below compare each surface
   // with a view of itself. Dimension class then agrees, leaving the format and the mipmap flag to
   // decide.
   SVGA3dSurfaceShape av = a;
   av.format = view;
   SVGA3dSurfaceShape bv = b;
   bv.format = view;
   return SVGA3dSurface_IsSurfaceViewCompatible(a, av) && SVGA3dSurface_IsSurfaceViewCompatible(bv, b);
}

// Expects the sizes face by face, each with all its mips, so the array must hold mips entries, or
// 6 * mips for a cube. With 5 mips, level 1 of face 2 is at index 2 * 5 + 1 = 11.
bool SVGA3dSurface_IsMipChainConsistent(const SVGA3dSize *sizes, uint32_t mips, bool cube)
{
   // Checked before the first element is read, so an empty chain never touches the array.
   if (mips == 0) {
      return false;
   }
   const SVGA3dSize base = sizes[0];
   if (base.width == 0 || base.height == 0 || base.depth == 0) {
      return false;
   }
   uint32_t maxDim = base.width;
   if (base.height > maxDim) {
      maxDim = base.height;
   }
   if (base.depth > maxDim) {
      maxDim = base.depth;
   }
   // Counts the bits of the largest dimension, which is the length of a full chain down to 1. A
   // 16x4x1 base gives 5 levels: 16, 8, 4, 2, 1. Shorter chains are accepted, longer ones are not.
   uint32_t levels = 0;
   while (maxDim != 0) {
      levels++;
      maxDim >>= 1;
   }
   if (mips > levels) {
      return false;
   }
   const uint32_t groups = cube ? 6 : 1;
   for (uint32_t g = 0; g < groups; g++) {
      for (uint32_t i = 0; i < mips; i++) {
         // Every face is measured against the base of face 0, so cube faces of differing sizes are
         // refused too.
         const SVGA3dSize want = SVGA3dSurface_MipSize(base, i);
         const SVGA3dSize &have = sizes[g * mips + i];
         if (have.width != want.width || have.height != want.height || have.depth != want.depth) {
            return false;
         }
      }
   }
   return true;
}
