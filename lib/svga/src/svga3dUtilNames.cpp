// Enumeration names and flag texts.
#include <cstring>
#include <iterator>

#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dUtil.h"
#include "lib/svga/src/svga3dEnumNames.h"
#include "lib/svga/src/svgaCmdNames.h"

namespace {

// Turns numeric SVGA3D values and command ids into readable text. Enumerations go through Pick,
// which uses the value as an index into a name table, so the order of a table's rows is its
// meaning. Flag words go through Flags, which empties the caller's buffer and lets
// SVGA3dUtil_FlagsToString join the matching names with Append. Command ids are looked up apart,
// by index for the 3D range and by a scan for the 2D ids. The tables are constant and nothing is
// kept between calls, so calls that write to different buffers don't affect each other.
template <size_t N>
const char *Pick(const char *const (&table)[N], uint32_t v, const char *unknown)
{
   // N is deduced from the array, so the bound follows the table when rows are added. Since v is
   // unsigned, a -1 passed in arrives as 0xFFFFFFFF, fails the test and gives the fallback instead
   // of reading before the table.
   return v < N ? table[v] : unknown;
}

constexpr const char *kStretchBltModes[] = {"SVGA3D_STRETCH_BLT_POINT", "SVGA3D_STRETCH_BLT_LINEAR"};
// Color target n sits at index n + 2, after depth and stencil: value 2 is SVGA3D_RT_COLOR0 and
// value 9 is SVGA3D_RT_COLOR7.
constexpr const char *kRenderTargetTypes[] = {
   "SVGA3D_RT_DEPTH",  "SVGA3D_RT_STENCIL", "SVGA3D_RT_COLOR0", "SVGA3D_RT_COLOR1",
   "SVGA3D_RT_COLOR2", "SVGA3D_RT_COLOR3",  "SVGA3D_RT_COLOR4", "SVGA3D_RT_COLOR5",
   "SVGA3D_RT_COLOR6", "SVGA3D_RT_COLOR7"};
// Row 0 gives a zero value a name of its own, so "INVALID" means 0 while the fallback "UNKNOWN"
// means 7 or more.
constexpr const char *kShaderTypes[] = {"INVALID", "VS", "PS", "GS", "HS", "DS", "CS"};
constexpr const char *kShaderConstTypes[] = {"FLOAT", "INT", "BOOL"};
constexpr const char *kComparisonFuncs[] = {"INVALID_OP", "NEVER",     "LESS",
                                            "EQUAL",      "LESS_EQUAL", "GREATER",
                                            "NOT_EQUAL",  "GREATER_EQUAL", "ALWAYS"};
constexpr const char *kStencilOps[] = {"INVALID", "KEEP",   "ZERO", "REPLACE", "INCRSAT",
                                       "DECRSAT", "INVERT", "INCR", "DECR"};
constexpr const char *kShadeModes[] = {"SVGA3D_SHADEMODE_INVALID", "SVGA3D_SHADEMODE_FLAT",
                                       "SVGA3D_SHADEMODE_SMOOTH", "SVGA3D_SHADEMODE_PHONG"};
constexpr const char *kTexCoordGens[] = {
   "SVGA3D_TEXCOORD_GEN_OFF", "SVGA3D_TEXCOORD_GEN_EYE_POSITION", "SVGA3D_TEXCOORD_GEN_EYE_NORMAL",
   "SVGA3D_TEXCOORD_GEN_REFLECTIONVECTOR", "SVGA3D_TEXCOORD_GEN_SPHERE"};
constexpr const char *kTexAddresses[] = {
   "SVGA3D_TEX_ADDRESS_INVALID", "SVGA3D_TEX_ADDRESS_WRAP",   "SVGA3D_TEX_ADDRESS_MIRROR",
   "SVGA3D_TEX_ADDRESS_CLAMP",   "SVGA3D_TEX_ADDRESS_BORDER", "SVGA3D_TEX_ADDRESS_MIRRORONCE",
   "SVGA3D_TEX_ADDRESS_EDGE"};
constexpr const char *kLightTypes[] = {"SVGA3D_LIGHTTYPE_INVALID", "SVGA3D_LIGHTTYPE_POINT",
                                       "SVGA3D_LIGHTTYPE_SPOT1", "SVGA3D_LIGHTTYPE_SPOT2",
                                       "SVGA3D_LIGHTTYPE_DIRECTIONAL"};
constexpr const char *kCoordinateTypes[] = {"SVGA3D_COORDINATE_INVALID", "SVGA3D_COORDINATE_LEFTHANDED",
                                            "SVGA3D_COORDINATE_RIGHTHANDED"};
constexpr const char *kFrontWindings[] = {"SVGA3D_FRONTWINDING_INVALID", "SVGA3D_FRONTWINDING_CW",
                                          "SVGA3D_FRONTWINDING_CCW"};
// These are consecutive numbers and not bits: front and back together is the separate value 4, so
// the lookup is by index and not by flag.
constexpr const char *kFaces[] = {"SVGA3D_FACE_INVALID", "SVGA3D_FACE_NONE", "SVGA3D_FACE_FRONT",
                                  "SVGA3D_FACE_BACK", "SVGA3D_FACE_FRONT_BACK"};
constexpr const char *kTransparencyAntialias[] = {"SVGA3D_TRANSPARENCYANTIALIAS_NORMAL",
                                                  "SVGA3D_TRANSPARENCYANTIALIAS_ALPHATOCOVERAGE",
                                                  "SVGA3D_TRANSPARENCYANTIALIAS_SUPERSAMPLE"};
constexpr const char *kTexFilters[] = {
   "SVGA3D_TEX_FILTER_NONE",         "SVGA3D_TEX_FILTER_NEAREST",      "SVGA3D_TEX_FILTER_LINEAR",
   "SVGA3D_TEX_FILTER_ANISOTROPIC",  "SVGA3D_TEX_FILTER_FLATCUBIC",    "SVGA3D_TEX_FILTER_GAUSSIANCUBIC",
   "SVGA3D_TEX_FILTER_PYRAMIDALQUAD", "SVGA3D_TEX_FILTER_GAUSSIANQUAD"};
constexpr const char *kVertexMaterials[] = {"SVGA3D_VERTEXMATERIAL_NONE", "SVGA3D_VERTEXMATERIAL_DIFFUSE",
                                            "SVGA3D_VERTEXMATERIAL_SPECULAR"};
constexpr const char *kTextureArgs[] = {"SVGA3D_TA_INVALID", "SVGA3D_TA_TFACTOR", "SVGA3D_TA_PREVIOUS",
                                        "SVGA3D_TA_DIFFUSE", "SVGA3D_TA_TEXTURE", "SVGA3D_TA_SPECULAR",
                                        "SVGA3D_TA_CONSTANT"};
// Position is the query type, with the per-stream entries in blocks of four: stream n of the
// statistics is 8 + n and stream n of the overflow predicate is 12 + n.
constexpr const char *kQueryTypes[] = {
   "Occlusion",
   "Timestamp",
   "TimestampDisjoint",
   "PipelineStats",
   "OcclusionPredicate",
   "StreamoutputStats",
   "StreamOverflowPredicate",
   "Occlusion64",
   "StreamoutputStatsStream0",
   "StreamoutputStatsStream1",
   "StreamoutputStatsStream2",
   "StreamoutputStatsStream3",
   "StreamOverflowPredicateStream0",
   "StreamOverflowPredicateStream1",
   "StreamOverflowPredicateStream2",
   "StreamOverflowPredicateStream3",
};
// Catches a missing or extra row, which would shift the names after it; two swapped rows would
// still pass.
static_assert(std::size(kQueryTypes) == 16);

constexpr SVGA3dFlagName kClearFlags[] = {
   {0x1, "COLOR"}, {0x2, "DEPTH"}, {0x4, "STENCIL"}, {0x8, "COLORFILL"}};

// The rows are pulled in as plain initializer text, so the included file has to hold brace rows of
// mask and name and nothing that can't stand inside an array.
constexpr SVGA3dFlagName kSurfaceFlags[] = {
#include "lib/svga/src/svgaSurfaceFlagNames.inc"
};
// Ties the included rows to a number in this file: adding or losing a row there stops the build
// until this is changed too.
static_assert(std::size(kSurfaceFlags) == 41);

constexpr SVGA3dFlagName kHonorAlphaFlags[] = {{0x1, "HONOR_ALPHA"}};
constexpr SVGA3dFlagName kSrcHasAlphaFlags[] = {{0x1, "SRC_HAS_ALPHA"}};
constexpr SVGA3dFlagName kMirrorFlags[] = {{0x1, "MIRROR_X"}, {0x2, "MIRROR_Y"}};
constexpr SVGA3dFlagName kVertexBlendFlags[] = {{0x0, "SVGA3D_VBLEND_DISABLE"},
                                                {0x1, "SVGA3D_VBLEND_1WEIGHT"},
                                                {0x2, "SVGA3D_VBLEND_2WEIGHT"},
                                                {0x3, "SVGA3D_VBLEND_3WEIGHT"}};
constexpr SVGA3dFlagName kWrapCoordFlags[] = {{0x1, "SVGA3D_WRAPCOORD_0"},
                                              {0x2, "SVGA3D_WRAPCOORD_1"},
                                              {0x4, "SVGA3D_WRAPCOORD_2"},
                                              {0x8, "SVGA3D_WRAPCOORD_3"},
                                              {0xF, "SVGA3D_WRAPCOORD_ALL"}};
constexpr SVGA3dFlagName kClipPlaneFlags[] = {{0x1, "SVGA3D_CLIPPLANE_0"}, {0x2, "SVGA3D_CLIPPLANE_1"},
                                              {0x4, "SVGA3D_CLIPPLANE_2"}, {0x8, "SVGA3D_CLIPPLANE_3"},
                                              {0x10, "SVGA3D_CLIPPLANE_4"}, {0x20, "SVGA3D_CLIPPLANE_5"}};
// Flag rows are matched by mask and not by position, so the jump from 0x8 to 0x8000 needs no
// filler rows. A value of 0x8003 prints the S, T and PROJECTED names, in row order.
constexpr SVGA3dFlagName kTexTransformFlags[] = {
   {0x0, "SVGA3D_TEX_TRANSFORM_OFF"}, {0x1, "SVGA3D_TEX_TRANSFORM_S"}, {0x2, "SVGA3D_TEX_TRANSFORM_T"},
   {0x4, "SVGA3D_TEX_TRANSFORM_R"},   {0x8, "SVGA3D_TEX_TRANSFORM_Q"}, {0x8000, "SVGA3D_TEX_PROJECTED"}};

// Appends `text` at `*len`, cutting it to fit; the buffer stays terminated.
void Append(char *buf, size_t size, size_t *len, const char *text)
{
   size_t n = std::strlen(text);
   // One byte is reserved for the terminator, so a buffer with len + 1 == size is full. Leaving
   // here also keeps size - 1 - *len below from wrapping around.
   if (*len + 1 >= size) {
      return;
   }
   // With size 8 and *len 5 there is room for 2 characters, so "STENCIL" is cut to "ST", *len
   // becomes 7 and the terminator goes into buf[7].
   if (n > size - 1 - *len) {
      n = size - 1 - *len;
   }
   // The copy leaves out the text's own terminator, since n may be a cut length; the line after
   // the length update writes a new one.
   std::memcpy(buf + *len, text, n);
   *len += n;
   buf[*len] = '\0';
}

template <size_t N>
const char *Flags(uint64_t value, const SVGA3dFlagName (&rows)[N], char *buf, size_t size)
{
   // SVGA3dUtil_FlagsToString adds to what the buffer already holds, so it must be given an empty
   // string here; otherwise old or uninitialized bytes would be kept as a prefix. A buffer of size
   // 0 isn't touched.
   if (size != 0) {
      buf[0] = '\0';
   }
   SVGA3dUtil_FlagsToString(value, rows, N, buf, size);
   // Handing back the caller's own buffer lets the call stand directly as an argument of a print
   // call. The text lasts only as long as that buffer and its contents do.
   return buf;
}

}  // namespace

const char *SVGA3dUtil_FormatName(uint32_t format)
{
   return Pick(SVGA3dFormatNameTable, format, "SVGA3D_FORMAT_UNKNOWN");
}

const char *SVGA3dUtil_StretchBltModeName(uint32_t mode)
{
   return Pick(kStretchBltModes, mode, "SVGA3D_STRETCH_BLT_UNKNOWN");
}

const char *SVGA3dUtil_TransformTypeName(uint32_t type)
{
   return Pick(SVGA3dTransformTypeNames, type, "SVGA3D_TRANSFORM_UNKNOWN");
}

const char *SVGA3dUtil_RenderTargetTypeName(uint32_t type)
{
   // Values outside 0..9 have no name of their own, 0xFFFFFFFF included.
   return Pick(kRenderTargetTypes, type, "SVGA3D_RT_INVALID");
}

const char *SVGA3dUtil_ShaderTypeName(uint32_t type) { return Pick(kShaderTypes, type, "UNKNOWN"); }

const char *SVGA3dUtil_ShaderConstTypeName(uint32_t type)
{
   return Pick(kShaderConstTypes, type, "UNKNOWN");
}

const char *SVGA3dUtil_PrimitiveTypeName(uint32_t type)
{
   // Only the low byte selects the name, so 0x103 and 3 give the same result. Bits above it are
   // dropped without a trace in the text.
   return Pick(SVGA3dPrimitiveTypeNames, type & 0xFF, "SVGA3D_PRIMITIVE_UNKNOWN");
}

const char *SVGA3dUtil_BlendEquationName(uint32_t eq)
{
   return Pick(SVGA3dBlendEquationNames, eq & 0xFF, "SVGA3D_BLENDEQ_UNKNOWN");
}

const char *SVGA3dUtil_ComparisonFuncName(uint32_t func)
{
   // Masking comes before the bounds check: 0x105 becomes 5 and reads "GREATER", while 0x109
   // becomes 9, one past the last row, and gives the fallback.
   return Pick(kComparisonFuncs, func & 0xFF, "SVGA3D_COMPARISON_UNKNOWN");
}

const char *SVGA3dUtil_StencilOpName(uint32_t op)
{
   return Pick(kStencilOps, op & 0xFF, "SVGA3D_STENCILOP_UNKNOWN");
}

const char *SVGA3dUtil_ShadeModeName(uint32_t mode) { return Pick(kShadeModes, mode, "UNKNOWN"); }
const char *SVGA3dUtil_TexCoordGenName(uint32_t gen) { return Pick(kTexCoordGens, gen, "UNKNOWN"); }
const char *SVGA3dUtil_BlendOpName(uint32_t op) { return Pick(SVGA3dBlendOpNames, op, "UNKNOWN"); }
const char *SVGA3dUtil_TexAddressName(uint32_t mode) { return Pick(kTexAddresses, mode, "UNKNOWN"); }
const char *SVGA3dUtil_LightTypeName(uint32_t type) { return Pick(kLightTypes, type, "UNKNOWN"); }

const char *SVGA3dUtil_TextureCombinerName(uint32_t op)
{
   return Pick(SVGA3dTextureCombinerNames, op, "UNKNOWN");
}

const char *SVGA3dUtil_CoordinateTypeName(uint32_t type)
{
   return Pick(kCoordinateTypes, type, "UNKNOWN");
}

const char *SVGA3dUtil_FrontWindingName(uint32_t winding)
{
   return Pick(kFrontWindings, winding, "UNKNOWN");
}

const char *SVGA3dUtil_FaceName(uint32_t face) { return Pick(kFaces, face, "UNKNOWN"); }

const char *SVGA3dUtil_TransparencyAntialiasName(uint32_t mode)
{
   return Pick(kTransparencyAntialias, mode, "UNKNOWN");
}

const char *SVGA3dUtil_TexFilterName(uint32_t filter) { return Pick(kTexFilters, filter, "UNKNOWN"); }

const char *SVGA3dUtil_VertexMaterialName(uint32_t material)
{
   return Pick(kVertexMaterials, material, "UNKNOWN");
}

const char *SVGA3dUtil_TextureArgName(uint32_t arg) { return Pick(kTextureArgs, arg, "UNKNOWN"); }

const char *SVGA3dUtil_RenderStateName(uint32_t state)
{
   return Pick(SVGA3dRenderStateNames, state, "SVGA3D_RS_UNKNOWN");
}

const char *SVGA3dUtil_TextureStateName(uint32_t state)
{
   return Pick(SVGA3dTextureStateNames, state, "SVGA3D_TS_UNKNOWN");
}

const char *SVGA3dUtil_QueryTypeName(uint32_t type)
{
   return Pick(kQueryTypes, type, "QueryTypeUnknown");
}

const char *SVGACmdUtil_CommandName(uint32_t id)
{
   // The 3D ids are contiguous, so the id maps straight to a row: 1057 - 1040 = 17 is "Clear".
   // Testing the lower bound first keeps the subtraction from wrapping for small ids. Id 1304
   // gives index 264, fails the second test and goes on to the 2D scan, where it matches nothing.
   if (id >= SVGA_CMD_3D_FIRST && id - SVGA_CMD_3D_FIRST < std::size(SVGACmd3DNames)) {
      return SVGACmd3DNames[id - SVGA_CMD_3D_FIRST];
   }
   // The 2D ids have gaps, so a row's position says nothing about its id and the rows are compared
   // one by one. An id in a gap, such as 2, ends at the fallback.
   for (const SVGACmdName &row : SVGACmd2DNames) {
      if (row.id == id) {
         return row.name;
      }
   }
   return "UnknownCommand";
}

// Appends the names of the set bits to the string already in buf, separated by "|", in the order
// of the rows. For example 0x15 with the clear flags gives "COLOR|STENCIL|UNKNOWN", because 0x10
// has no row. Text that doesn't fit is cut, with no sign of it to the caller.
void SVGA3dUtil_FlagsToString(uint64_t value, const SVGA3dFlagName *rows, size_t count, char *buf,
                              size_t size)
{
   if (size == 0) {
      return;
   }
   size_t len = strnlen(buf, size);
   // No terminator was found within size bytes, so the last byte is sacrificed to make one. The
   // buffer then counts as full and the appends below add nothing.
   if (len == size) {
      len = size - 1;
      buf[len] = '\0';
   }
   // Handled before the loop because no mask can match a zero value, which would leave the text
   // empty.
   if (value == 0) {
      Append(buf, size, &len, "NONE");
      return;
   }
   bool named = false;
   for (size_t i = 0; i < count; i++) {
      if ((rows[i].mask & value) == 0) {
         continue;
      }
      // Tracks names written by this call and not the buffer's length, so no separator is placed
      // between text that was there before and the first name.
      if (named) {
         Append(buf, size, &len, "|");
      }
      Append(buf, size, &len, rows[i].name);
      named = true;
      // Removing the bits just named means that whatever is left after the loop is exactly the set
      // of bits that no row covers.
      value &= ~rows[i].mask;
   }
   // The leftover bits share one "UNKNOWN", however many there are, and their values aren't shown.
   if (value != 0) {
      if (named) {
         Append(buf, size, &len, "|");
      }
      Append(buf, size, &len, "UNKNOWN");
   }
}

const char *SVGA3dUtil_ClearFlagsToString(uint32_t flags, char *buf, size_t size)
{
   return Flags(flags, kClearFlags, buf, size);
}

// Takes 64 bits, unlike the other flag wrappers here, whose 32-bit values are widened on the way
// to SVGA3dUtil_FlagsToString.
const char *SVGA3dUtil_SurfaceFlagsToString(uint64_t flags, char *buf, size_t size)
{
   return Flags(flags, kSurfaceFlags, buf, size);
}

const char *SVGA3dUtil_HonorAlphaFlagsToString(uint32_t flags, char *buf, size_t size)
{
   return Flags(flags, kHonorAlphaFlags, buf, size);
}

const char *SVGA3dUtil_SrcHasAlphaFlagsToString(uint32_t flags, char *buf, size_t size)
{
   return Flags(flags, kSrcHasAlphaFlags, buf, size);
}

const char *SVGA3dUtil_MirrorFlagsToString(uint32_t flags, char *buf, size_t size)
{
   return Flags(flags, kMirrorFlags, buf, size);
}

const char *SVGA3dUtil_VertexBlendFlagsToString(uint32_t flags, char *buf, size_t size)
{
   return Flags(flags, kVertexBlendFlags, buf, size);
}

const char *SVGA3dUtil_WrapCoordFlagsToString(uint32_t flags, char *buf, size_t size)
{
   return Flags(flags, kWrapCoordFlags, buf, size);
}

const char *SVGA3dUtil_ClipPlaneFlagsToString(uint32_t flags, char *buf, size_t size)
{
   return Flags(flags, kClipPlaneFlags, buf, size);
}

const char *SVGA3dUtil_TexTransformFlagsToString(uint32_t flags, char *buf, size_t size)
{
   return Flags(flags, kTexTransformFlags, buf, size);
}
