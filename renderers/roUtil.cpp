// Render-op utilities: surface flags to the renderer's surface description
// and back, enumerator names, flags to text, video-blit conversions.
#include <cstring>

#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"

namespace {

// Translates surface properties between 64-bit SVGA flag words and the renderer's bind, misc,
// usage and dimension values, gives those values names or text, and converts video-blit records to
// render ops and back. The bind and misc row tables drive both directions of the flag mapping and
// the names, so editing a row changes all of them. Usage and dimension use ordered tests instead,
// where the first match wins. Apart from constant tables there is no shared state, and the
// functions can be called in any order.
constexpr uint64_t Bit(uint32_t n)
{
   return uint64_t(1) << n;
}

// One flag of the renderer with its SVGA counterpart. The value is a mask with a single bit, while
// svgaBit is a bit number that must be below 64 before it goes to Bit().
struct ROFlagRow {
   uint16_t value;
   uint32_t svgaBit;
   const char *name;
};

// Bind flags, one row per bit: the SVGA surface flag bit that sets it.
constexpr ROFlagRow kBindRows[] = {
   {QEL3D_SURFACE_BIND_VERTEX_BUFFER, 20, "QEL3D_SURFACE_BIND_VERTEX_BUFFER"},
   {QEL3D_SURFACE_BIND_INDEX_BUFFER, 21, "QEL3D_SURFACE_BIND_INDEX_BUFFER"},
   {QEL3D_SURFACE_BIND_CONSTANT_BUFFER, 22, "QEL3D_SURFACE_BIND_CONSTANT_BUFFER"},
   {QEL3D_SURFACE_BIND_SHADER_RESOURCE, 23, "QEL3D_SURFACE_BIND_SHADER_RESOURCE"},
   {QEL3D_SURFACE_BIND_STREAM_OUTPUT, 26, "QEL3D_SURFACE_BIND_STREAM_OUTPUT"},
   {QEL3D_SURFACE_BIND_RENDER_TARGET, 24, "QEL3D_SURFACE_BIND_RENDER_TARGET"},
   {QEL3D_SURFACE_BIND_DEPTH_STENCIL, 25, "QEL3D_SURFACE_BIND_DEPTH_STENCIL"},
   {QEL3D_SURFACE_BIND_TRANSFER_BUFFER, 30, "QEL3D_SURFACE_BIND_TRANSFER_BUFFER"},
   {QEL3D_SURFACE_BIND_UAVIEW, 33, "QEL3D_SURFACE_BIND_UAVIEW"},
   {QEL3D_SURFACE_BIND_LOGICOPS, 35, "QEL3D_SURFACE_BIND_LOGICOPS"},
};
constexpr uint32_t kBindLogicOpsBit = 35; // also sets shader resource and render target

// Misc flags; svgaBit 64 = not derived from the SVGA flags.
constexpr ROFlagRow kMiscRows[] = {
   {QEL3D_SURFACE_MISC_AUTOGEN_MIPMAP, 10, "QEL3D_SURFACE_MISC_AUTOGEN_MIPMAP"},
   {QEL3D_SURFACE_MISC_SWB_SCREEN, 16, "QEL3D_SURFACE_MISC_SWB_SCREEN"},
   {QEL3D_SURFACE_MISC_SWB_WINDOW, 16, "QEL3D_SURFACE_MISC_SWB_WINDOW"},
   {QEL3D_SURFACE_MISC_MULTISAMPLE, 32, "QEL3D_SURFACE_MISC_MULTISAMPLE"},
   {QEL3D_SURFACE_MISC_SHIM_MS, 64, "QEL3D_SURFACE_MISC_SHIM_MS"},
   {QEL3D_SURFACE_MISC_ALLOW_RAW_VIEWS, 36, "QEL3D_SURFACE_MISC_ALLOW_RAW_VIEWS"},
   {QEL3D_SURFACE_MISC_BUFFER_STRUCTURED, 37, "QEL3D_SURFACE_MISC_BUFFER_STRUCTURED"},
   {QEL3D_SURFACE_MISC_ATOMIC_COUNTER, 64, "QEL3D_SURFACE_MISC_ATOMIC_COUNTER"},
   {QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS, 38, "QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS"},
   {QEL3D_SURFACE_MISC_RESOURCE_CLAMP, 39, "QEL3D_SURFACE_MISC_RESOURCE_CLAMP"},
};

// Compile-time check that each value has exactly one bit and that no value repeats, which lets a
// lookup stop at the first match. SVGA bits are not checked and may repeat, as bit 16 does in the
// misc rows.
template <size_t N> constexpr bool ROOneRowPerBit(const ROFlagRow (&rows)[N])
{
   uint32_t seen = 0;
   for (const ROFlagRow &r : rows) {
      if (__builtin_popcount(r.value) != 1 || (seen & r.value) != 0) {
         return false;
      }
      seen |= r.value;
   }
   return true;
}
static_assert(ROOneRowPerBit(kBindRows));
static_assert(ROOneRowPerBit(kMiscRows));

// Indexed directly by the usage value, so a name's position is its meaning; the bound in
// ROUtil_UsageName follows the array size.
constexpr const char *kUsageNames[] = {
   "QEL3D_SURFACE_USAGE_DEFAULT", "QEL3D_SURFACE_USAGE_STATIC", "QEL3D_SURFACE_USAGE_DYNAMIC",
   "QEL3D_SURFACE_USAGE_INDIRECT", "QEL3D_SURFACE_USAGE_STAGING_COPY",
};
constexpr const char *kDimNames[] = {
   "QEL3D_SURFACE_DIM_BUFFER",    "QEL3D_SURFACE_DIM_TEXTURE1D",   "QEL3D_SURFACE_DIM_TEXTURE2D",
   "QEL3D_SURFACE_DIM_TEXTURE3D", "QEL3D_SURFACE_DIM_TEXTURECUBE", "QEL3D_SURFACE_DIM_BUFFEREX",
};
constexpr const char *kTypeNames[] = {
   "QEL3D_SURFACE_TYPE_HOSTED",         "QEL3D_SURFACE_TYPE_DEVEL",
   "QEL3D_SURFACE_TYPE_SVGA_2D",        "QEL3D_SURFACE_TYPE_SVGA_3D",
   "QEL3D_SURFACE_TYPE_SVGA_AB",        "QEL3D_SURFACE_TYPE_SVGA_TEMP",
   "QEL3D_SURFACE_TYPE_SVGA_VO",        "QEL3D_SURFACE_TYPE_SVGA_SCREEN",
   "QEL3D_SURFACE_TYPE_SVGA_SCREENDMA", "QEL3D_SURFACE_TYPE_VGA_SCREEN",
   "QEL3D_SURFACE_TYPE_SWB_SCREENCOMP", "QEL3D_SURFACE_TYPE_SWB_WINCOMP",
   "QEL3D_SURFACE_TYPE_SWB_SCREENTEMP", "QEL3D_SURFACE_TYPE_SHIM",
   "QEL3D_SURFACE_TYPE_PCIPLUGIN",      "QEL3D_SURFACE_TYPE_REPLAY",
   "QEL3D_SURFACE_TYPE_VNC_SERVER",
};
// ROUtil_SurfaceTypeName checks its index against the constant and not the array size, so a
// constant larger than the table would let it read past the end.
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == QELRO_NUM_SURFACE_TYPES);

// Names a value of zero or one bit. Clearing the lowest set bit with v & (v - 1) leaves something
// only when more bits are set: 6 & 5 is 4, so 6 is mixed, while 4 & 3 is 0, so 4 goes on to the
// table search.
template <size_t N>
const char *ROFlagName(const ROFlagRow (&rows)[N], uint16_t v, const char *none,
                       const char *unknown, const char *mixed)
{
   if (v == 0) {
      return none;
   }
   if ((v & (v - 1)) != 0) {
      return mixed;
   }
   for (const ROFlagRow &r : rows) {
      if (r.value == v) {
         return r.name;
      }
   }
   return unknown;
}

// Writes the names from the lowest bit up, so the text does not depend on the row order. A value
// of 0x0005 visits bits 0 and 2 and gives two names with one separator. Each bit without a row
// adds the unknown text, so that text can occur more than once.
template <size_t N>
void ROFlagsToText(const ROFlagRow (&rows)[N], uint16_t v, const char *none, const char *unknown,
                   std::string *out)
{
   out->clear();
   if (v == 0) {
      *out = none;
      return;
   }
   for (uint32_t bit = 0; bit < 16; bit++) {
      uint16_t b = uint16_t(1u << bit);
      if ((v & b) == 0) {
         continue;
      }
      // The string was cleared at the start and is empty only before the first name, so no
      // separator leads the text.
      if (!out->empty()) {
         *out += " | ";
      }
      *out += ROFlagName(rows, b, none, unknown, unknown);
   }
}

void ROBoxToRect(const QELRenderOpsBox &b, SVGA3dVideoSignedRect *r)
{
   // The inverse of the clipper for rectangles that needed no clipping;
   // extents beyond the signed range saturate.
   int64_t right = int64_t(int32_t(b.x)) + b.w;
   // The sum is formed in 64 bits so that it cannot wrap before the clamp: y = 100 with h =
   // 2147483647 gives 2147483747, which is stored as INT32_MAX.
   int64_t bottom = int64_t(int32_t(b.y)) + b.h;
   r->left = int32_t(b.x);
   r->top = int32_t(b.y);
   r->right = int32_t(right > INT32_MAX ? INT32_MAX : right);
   r->bottom = int32_t(bottom > INT32_MAX ? INT32_MAX : bottom);
}

} // namespace

uint16_t ROUtil_SVGAFlagsToBindFlags(uint64_t flags)
{
   uint16_t bind = 0;
   for (const ROFlagRow &r : kBindRows) {
      if (flags & Bit(r.svgaBit)) {
         bind |= r.value;
      }
   }
   // Bit 35 alone therefore yields three bind flags. Going back through
   // ROUtil_BindFlagsToSVGAFlags sets bits 23, 24 and 35, so the round trip can return more bits
   // than went in.
   if (flags & Bit(kBindLogicOpsBit)) {
      bind |= QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_RENDER_TARGET;
   }
   return bind;
}

// The order of the tests is the priority when several bits are set: bits 1 and 2 together give
// STATIC, and INDIRECT is returned only if none of the other three bits is set.
uint32_t ROUtil_SVGAFlagsToUsage(uint64_t flags)
{
   if (flags & Bit(1)) {
      return QEL3D_SURFACE_USAGE_STATIC;
   }
   if (flags & Bit(2)) {
      return QEL3D_SURFACE_USAGE_DYNAMIC;
   }
   if (flags & Bit(40)) {
      return QEL3D_SURFACE_USAGE_STAGING_COPY;
   }
   if (flags & Bit(29)) {
      return QEL3D_SURFACE_USAGE_INDIRECT;
   }
   return QEL3D_SURFACE_USAGE_DEFAULT;
}

// The buffer format decides before any flag is looked at. Among the flags, cube wins over 3D and
// 3D over 1D; with none of them set the surface is 2D.
uint32_t ROUtil_SVGAFlagsToDimension(uint64_t flags, uint32_t format)
{
   if (format == ROUTIL_SVGA3D_BUFFER_FORMAT) {
      return QEL3D_SURFACE_DIM_BUFFER;
   }
   if (flags & Bit(0)) {
      return QEL3D_SURFACE_DIM_TEXTURECUBE;
   }
   if (flags & Bit(15)) {
      return QEL3D_SURFACE_DIM_TEXTURE3D;
   }
   if (flags & Bit(18)) {
      return QEL3D_SURFACE_DIM_TEXTURE1D;
   }
   return QEL3D_SURFACE_DIM_TEXTURE2D;
}

uint16_t ROUtil_SVGAFlagsToMiscFlags(uint64_t flags)
{
   uint16_t misc = 0;
   for (const ROFlagRow &r : kMiscRows) {
      // The range test must come first, because shifting a 64-bit value by 64 is undefined in C++.
      // Bit 16 matches two rows and sets both the screen and the window flag.
      if (r.svgaBit < 64 && (flags & Bit(r.svgaBit))) {
         misc |= r.value;
      }
   }
   return misc;
}

uint64_t ROUtil_BindFlagsToSVGAFlags(uint16_t bind)
{
   uint64_t flags = 0;
   for (const ROFlagRow &r : kBindRows) {
      if (bind & r.value) {
         flags |= Bit(r.svgaBit);
      }
   }
   return flags;
}

// Flags whose row holds 64 add nothing, so SHIM_MS and ATOMIC_COUNTER do not survive a trip
// through the SVGA flags.
uint64_t ROUtil_MiscFlagsToSVGAFlags(uint16_t misc)
{
   uint64_t flags = 0;
   for (const ROFlagRow &r : kMiscRows) {
      // The screen target bit comes back from the screen half only.
      if ((misc & r.value) && r.svgaBit < 64 && r.value != QEL3D_SURFACE_MISC_SWB_WINDOW) {
         flags |= Bit(r.svgaBit);
      }
   }
   return flags;
}

// Each nonzero result is a single bit that ROUtil_SVGAFlagsToUsage maps back to the same usage;
// DEFAULT and unknown values both give 0, which reads back as DEFAULT.
uint64_t ROUtil_UsageToSVGAFlags(uint32_t usage)
{
   switch (usage) {
   case QEL3D_SURFACE_USAGE_STATIC: return Bit(1);
   case QEL3D_SURFACE_USAGE_DYNAMIC: return Bit(2);
   case QEL3D_SURFACE_USAGE_INDIRECT: return Bit(29);
   case QEL3D_SURFACE_USAGE_STAGING_COPY: return Bit(40);
   default: return 0;
   }
}

// Buffers and 2D textures both give 0, so the flags alone cannot tell them apart; the reverse
// function needs the format for that.
uint64_t ROUtil_DimensionToSVGAFlags(uint32_t dimension)
{
   switch (dimension) {
   case QEL3D_SURFACE_DIM_TEXTURE1D: return Bit(18);
   case QEL3D_SURFACE_DIM_TEXTURE3D: return Bit(15);
   case QEL3D_SURFACE_DIM_TEXTURECUBE: return Bit(0);
   default: return 0;
   }
}

const char *ROUtil_BindFlagName(uint16_t bind)
{
   return ROFlagName(kBindRows, bind, "QEL3D_SURFACE_BIND_NONE", "QEL3D_SURFACE_BIND_UNKNOWN",
                     "QEL3D_SURFACE_BIND_MIXED");
}

const char *ROUtil_MiscFlagName(uint16_t misc)
{
   return ROFlagName(kMiscRows, misc, "QEL3D_SURFACE_MISC_NONE", "QEL3D_SURFACE_MISC_UNKNOWN",
                     "QEL3D_SURFACE_MISC_MIXED");
}

const char *ROUtil_UsageName(uint32_t usage)
{
   return usage < sizeof(kUsageNames) / sizeof(kUsageNames[0]) ? kUsageNames[usage]
                                                               : "QEL3D_SURFACE_USAGE_UNKNOWN";
}

const char *ROUtil_DimensionName(uint32_t dimension)
{
   return dimension < sizeof(kDimNames) / sizeof(kDimNames[0]) ? kDimNames[dimension]
                                                               : "QEL3D_SURFACE_DIM_UNKNOWN";
}

const char *ROUtil_SurfaceTypeName(uint32_t type)
{
   return type < QELRO_NUM_SURFACE_TYPES ? kTypeNames[type] : "QEL3D_SURFACE_TYPE_UNKNOWN";
}

void ROUtil_BindFlagsToText(uint16_t bind, std::string *out)
{
   ROFlagsToText(kBindRows, bind, "QEL3D_SURFACE_BIND_NONE", "QEL3D_SURFACE_BIND_UNKNOWN", out);
}

void ROUtil_MiscFlagsToText(uint16_t misc, std::string *out)
{
   ROFlagsToText(kMiscRows, misc, "QEL3D_SURFACE_MISC_NONE", "QEL3D_SURFACE_MISC_UNKNOWN", out);
}

// The box gets z = 0 and depth 1, and is written whatever the clip helper returns; the caller sees
// that result as the return value.
bool ROUtil_ClipSignedRect(const SVGA3dVideoSignedRect &r, QELRenderOpsBox *out)
{
   SVGA3dRect rect;
   bool clean = SVGA3dUtil_ClipSignedRect(r, &rect);
   *out = {rect.x, rect.y, 0, rect.w, rect.h, 1};
   return clean;
}

// The size must match exactly, so longer input is refused as well as shorter, and the entry is
// then left untouched. Copying with memcpy avoids any alignment demand on the byte span.
bool ROUtil_ReadVideoBltEntry(std::span<const uint8_t> bytes, SVGA3dVideoBltEntry *entry)
{
   if (bytes.size() != sizeof(*entry)) {
      return false;
   }
   memcpy(entry, bytes.data(), sizeof(*entry));
   return true;
}

bool ROUtil_ReadVideoBltDesc(std::span<const uint8_t> bytes, SVGA3dVideoBltDesc *desc)
{
   if (bytes.size() != sizeof(*desc)) {
      return false;
   }
   memcpy(desc, bytes.data(), sizeof(*desc));
   return true;
}

// The results of the clip calls are not passed on, so the caller cannot tell from here whether a
// rectangle was changed.
void ROUtil_VideoBltStreamToOp(const SVGA3dVideoBltEntry *e, QELRenderOpsVideoBltStream *op)
{
   ROUtil_ClipSignedRect(e->srcRect, &op->srcRect);
   ROUtil_ClipSignedRect(e->dstRect, &op->dstRect);
   op->rotation = e->rotation;
   op->option = e->option;
   op->optionWord = e->optionWord;
   memcpy(op->params, e->params, sizeof(op->params));
   op->field16 = e->field16;
   op->lastByte = e->lastByte;
}

void ROUtil_VideoBltOutputToOp(const SVGA3dVideoBltDesc *d, QELRenderOpsVideoBltOutput *op)
{
   ROUtil_ClipSignedRect(d->targetRect, &op->targetRect);
   op->pointSample = d->firstByte;
   op->secondByte = d->secondByte;
   memcpy(op->background, d->background, sizeof(op->background));
   op->optionWord = d->optionWord;
   op->field32 = d->field32;
   op->fieldByte = d->fieldByte;
   // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
   // Low 1 and high 2 combine to 0x0000000200000001.
   op->field64 = uint64_t(d->field64Lo) | uint64_t(d->field64Hi) << 32;
   op->finalField = d->finalField;
}

// Edges are rebuilt from the clipped boxes, so a rectangle that was cut on the way in comes back
// in its cut form.
void ROUtil_VideoBltOpToStream(const QELRenderOpsVideoBltStream *op, SVGA3dVideoBltEntry *e)
{
   ROBoxToRect(op->srcRect, &e->srcRect);
   ROBoxToRect(op->dstRect, &e->dstRect);
   e->rotation = op->rotation;
   e->option = op->option;
   e->optionWord = op->optionWord;
   memcpy(e->params, op->params, sizeof(e->params));
   e->field16 = op->field16;
   e->lastByte = op->lastByte;
}

void ROUtil_VideoBltOpToOutput(const QELRenderOpsVideoBltOutput *op, SVGA3dVideoBltDesc *d)
{
   ROBoxToRect(op->targetRect, &d->targetRect);
   d->firstByte = op->pointSample;
   d->secondByte = op->secondByte;
   memcpy(d->background, op->background, sizeof(d->background));
   d->optionWord = op->optionWord;
   d->field32 = op->field32;
   d->fieldByte = op->fieldByte;
   // The conversion to 32 bits keeps the low half, and the shift on the next line brings down the
   // high half, undoing the join in ROUtil_VideoBltOutputToOp.
   d->field64Lo = uint32_t(op->field64);
   d->field64Hi = uint32_t(op->field64 >> 32);
   d->finalField = op->finalField;
}
