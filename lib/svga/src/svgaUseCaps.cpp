// Usable capabilities and view-format rules (see svgaUseCaps.h).
#include "lib/svga/svgaUseCaps.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/panic.h"

namespace {

using Formats = SVGAUseCapsFormats;

// Works out, from host capability words and device settings, which formats may serve which
// purpose, and keeps the answers as bitmaps in SVGAUseCaps. SVGAUseCaps_Init must run first; its
// steps build on each other, and its render-target view step calls the same view rule that callers
// use later. That rule maps a legacy surface format to its DX counterpart, checks the binding,
// applies colour or depth rules and ends in CompatibleView. The query functions, including the
// copy check, only read the finished struct.
void Add(Formats &set, uint32_t f)
{
   if (f < 192) {
      set.words[f / 64] |= uint64_t(1) << (f % 64);
   }
}

void Remove(Formats &set, uint32_t f)
{
   // Three 64-bit words hold 192 formats, and larger numbers are ignored. Format 70, for instance,
   // is bit 6 of word 1.
   if (f < 192) {
      set.words[f / 64] &= ~(uint64_t(1) << (f % 64));
   }
}

bool Has(const Formats &set, uint32_t f) { return SVGAUseCaps_Has(set, f); }

bool OneOf(uint32_t v, std::initializer_list<uint32_t> list)
{
   for (uint32_t x : list) {
      if (x == v) {
         return true;
      }
   }
   return false;
}

uint32_t Desc(uint32_t f) { return SVGA3dSurface_BlockDesc(f); }

// Format 0 is never usable, although some loops in SVGAUseCaps_Init start at 0 while filling the
// bitmaps.
bool InUsableRange(uint32_t f) { return f >= 1 && f < SVGA3D_FORMAT_COUNT; }

// Formats that optionA grants without asking the host. They count as defined even when there is no
// 3D.
constexpr uint32_t kListA[] = {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                               SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5, SVGA3D_P8};
constexpr uint32_t kListB[] = {SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM};
constexpr uint32_t kMipmapList[] = {
   SVGA3D_A8R8G8B8,  SVGA3D_X8R8G8B8, SVGA3D_R5G6B5,     SVGA3D_X1R5G5B5, SVGA3D_G16R16,
   SVGA3D_A2R10G10B10, SVGA3D_A16B16G16R16, SVGA3D_R_S10E5, SVGA3D_RG_S10E5, SVGA3D_ARGB_S10E5,
   SVGA3D_R_S23E8,   SVGA3D_RG_S23E8, SVGA3D_ARGB_S23E8};
// Candidates only: SVGAUseCaps_Init puts them in depthStencil once they are also in the defined
// set.
constexpr uint32_t kLegacyDepth[] = {SVGA3D_Z_D32,   SVGA3D_Z_D16,   SVGA3D_Z_D24S8, SVGA3D_Z_D15S1,
                                     SVGA3D_Z_D24X8, SVGA3D_Z_DF16,  SVGA3D_Z_DF24,  SVGA3D_Z_D24S8_INT};
constexpr uint32_t kTypelessDepthParents[] = {SVGA3D_R16_TYPELESS, SVGA3D_R32_TYPELESS,
                                              SVGA3D_R24G8_TYPELESS, SVGA3D_R32G8X24_TYPELESS};

struct FormatPair {
   uint32_t from, to;
};

// Several legacy formats may share one target, as DXT2 and DXT3 do. A typeless target leaves the
// choice of view to the layout comparison in CompatibleView, while a typed target such as
// B5G6R5_UNORM admits only itself or a format that FoldSrgb makes equal to it.
constexpr FormatPair kLegacyToDX[] = {
   {SVGA3D_X8R8G8B8, SVGA3D_B8G8R8X8_TYPELESS},     {SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_TYPELESS},
   {SVGA3D_R5G6B5, SVGA3D_B5G6R5_UNORM},            {SVGA3D_A1R5G5B5, SVGA3D_B5G5R5A1_UNORM},
   {SVGA3D_A4R4G4B4, SVGA3D_B4G4R4A4_UNORM},        {SVGA3D_LUMINANCE8, SVGA3D_R8_UNORM},
   {SVGA3D_LUMINANCE16, SVGA3D_R16_UNORM},          {SVGA3D_DXT1, SVGA3D_BC1_TYPELESS},
   {SVGA3D_DXT2, SVGA3D_BC2_TYPELESS},              {SVGA3D_DXT3, SVGA3D_BC2_TYPELESS},
   {SVGA3D_DXT4, SVGA3D_BC3_TYPELESS},              {SVGA3D_DXT5, SVGA3D_BC3_TYPELESS},
   {SVGA3D_BUMPU8V8, SVGA3D_R8G8_SNORM},            {SVGA3D_V8U8, SVGA3D_R8G8_SNORM},
   {SVGA3D_ARGB_S10E5, SVGA3D_R16G16B16A16_FLOAT},  {SVGA3D_ARGB_S23E8, SVGA3D_R32G32B32A32_FLOAT},
   {SVGA3D_Q8W8V8U8, SVGA3D_R8G8B8A8_SNORM},        {SVGA3D_ALPHA8, SVGA3D_A8_UNORM},
   {SVGA3D_R_S10E5, SVGA3D_R16_FLOAT},              {SVGA3D_R_S23E8, SVGA3D_R32_FLOAT},
   {SVGA3D_RG_S10E5, SVGA3D_R16G16_FLOAT},          {SVGA3D_RG_S23E8, SVGA3D_R32G32_FLOAT},
   {SVGA3D_V16U16, SVGA3D_R16G16_SNORM},            {SVGA3D_G16R16, SVGA3D_R16G16_UNORM},
   {SVGA3D_A16B16G16R16, SVGA3D_R16G16B16A16_UNORM}, {SVGA3D_ATI1, SVGA3D_BC4_UNORM},
   {SVGA3D_ATI2, SVGA3D_BC5_UNORM},
};

// SVGA3D_BUFFER and R32_TYPELESS must be listed although CompatibleView refuses both as view
// formats: structured and raw buffer views use them and have to pass the binding check first.
constexpr uint32_t kUAVFormats[] = {
   SVGA3D_BUFFER,                SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32A32_UINT,
   SVGA3D_R32G32B32A32_SINT,     SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R16G16B16A16_UINT,
   SVGA3D_R16G16B16A16_SNORM,    SVGA3D_R16G16B16A16_SINT,     SVGA3D_R32G32_TYPELESS,
   SVGA3D_R32G32_UINT,           SVGA3D_R32G32_SINT,           SVGA3D_R10G10B10A2_TYPELESS,
   SVGA3D_R10G10B10A2_UINT,      SVGA3D_R11G11B10_FLOAT,       SVGA3D_R8G8B8A8_TYPELESS,
   SVGA3D_R8G8B8A8_UNORM,        SVGA3D_R8G8B8A8_UINT,         SVGA3D_R8G8B8A8_SINT,
   SVGA3D_R16G16_TYPELESS,       SVGA3D_R16G16_UINT,           SVGA3D_R16G16_SINT,
   SVGA3D_R32_TYPELESS,          SVGA3D_R32_UINT,              SVGA3D_R32_SINT,
   SVGA3D_R8G8_TYPELESS,         SVGA3D_R8G8_UNORM,            SVGA3D_R8G8_UINT,
   SVGA3D_R8G8_SINT,             SVGA3D_R16_TYPELESS,          SVGA3D_R16_UNORM,
   SVGA3D_R16_UINT,              SVGA3D_R16_SNORM,             SVGA3D_R16_SINT,
   SVGA3D_R8_TYPELESS,           SVGA3D_R8_UNORM,              SVGA3D_R8_UINT,
   SVGA3D_R8_SNORM,              SVGA3D_R8_SINT,               SVGA3D_B8G8R8A8_TYPELESS,
   SVGA3D_B8G8R8X8_TYPELESS,     SVGA3D_R32G32B32A32_FLOAT,    SVGA3D_R16G16B16A16_FLOAT,
   SVGA3D_R16G16B16A16_UNORM,    SVGA3D_R32G32_FLOAT,          SVGA3D_R10G10B10A2_UNORM,
   SVGA3D_R8G8B8A8_SNORM,        SVGA3D_R16G16_FLOAT,          SVGA3D_R16G16_UNORM,
   SVGA3D_R16G16_SNORM,          SVGA3D_R32_FLOAT,             SVGA3D_R8G8_SNORM,
   SVGA3D_R16_FLOAT,             SVGA3D_A8_UNORM,
};

// Formats kept to bit-compatible views even with GL 4.3.
constexpr uint32_t kStrictList[] = {
   SVGA3D_R32G8X24_TYPELESS, SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_R32_FLOAT_X8X24, SVGA3D_X32_G8X24_UINT,
   SVGA3D_D32_FLOAT,         SVGA3D_R24G8_TYPELESS,       SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R24_UNORM_X8,
   SVGA3D_X24_G8_UINT,       SVGA3D_R8G8_B8G8_UNORM,      SVGA3D_G8R8_G8B8_UNORM, SVGA3D_B8G8R8A8_TYPELESS,
   SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_B8G8R8X8_TYPELESS,  SVGA3D_B8G8R8X8_UNORM_SRGB, SVGA3D_D16_UNORM,
   SVGA3D_A8_UNORM,          SVGA3D_B5G6R5_UNORM,         SVGA3D_B5G5R5A1_UNORM, SVGA3D_B8G8R8A8_UNORM,
   SVGA3D_B8G8R8X8_UNORM,    SVGA3D_B4G4R4A4_UNORM,
};

template <size_t N>
bool InList(const uint32_t (&list)[N], uint32_t v)
{
   for (uint32_t x : list) {
      if (x == v) {
         return true;
      }
   }
   return false;
}

// Maps an sRGB or XR-bias format to its plain UNORM partner, so that two typed formats that differ
// only in this way compare equal. Without it an R8G8B8A8_UNORM surface could not take an
// R8G8B8A8_UNORM_SRGB view.
uint32_t FoldSrgb(uint32_t f)
{
   switch (f) {
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
      return SVGA3D_R8G8B8A8_UNORM;
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
      return SVGA3D_R10G10B10A2_UNORM;
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
      return SVGA3D_B8G8R8A8_UNORM;
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
      return SVGA3D_B8G8R8X8_UNORM;
   default:
      return f;
   }
}

uint32_t HostCap(const SVGAUseCaps *use, uint32_t index) { return SVGA3dDevCaps_Get(&use->caps, index); }

// Common end of the view rule: the view format against the surface format m.
bool CompatibleView(const SVGAUseCaps *use, uint32_t m, uint32_t v)
{
   // This stands before the equality test, so a typeless format is refused as a view even on a
   // surface of that same format.
   if ((Desc(v) & SVGA3D_FMTDESC_TYPELESS) || v == SVGA3D_BUFFER) {
      return false;
   }
   if (v == m) {
      return true;
   }
   if (!(Desc(m) & SVGA3D_FMTDESC_TYPELESS)) {
      return FoldSrgb(v) == FoldSrgb(m);
   }
   // Block-compressed kinds must agree before the layouts are compared, so matching block sizes
   // alone do not let a view cross from one kind to another.
   if (SVGA3dSurface_BCKind(Desc(m)) != SVGA3dSurface_BCKind(Desc(v))) {
      return false;
   }
   const SVGA3dFormatDesc *dm = &SVGA3dFormatDescTable[m];
   const SVGA3dFormatDesc *dv = &SVGA3dFormatDescTable[v];
   // With gl43 the looser layout test applies, but a strict-list format on either side brings back
   // the bit-compatible test. B8G8R8A8_TYPELESS is on that list, so its views get the tighter test
   // in both modes.
   if (use->gl43 && !InList(kStrictList, m) && !InList(kStrictList, v)) {
      return SVGA3dSurface_SameBlockLayout(dm, dv);
   }
   return SVGA3dSurface_IsBitCompatible(dm, dv);
}

}  // namespace

uint32_t SVGAUseCaps_LegacyToDXFormat(uint32_t format)
{
   for (const FormatPair &p : kLegacyToDX) {
      if (p.from == format) {
         return p.to;
      }
   }
   return format;
}

// Tells legacy formats from DX ones by number. 1 to 45 are legacy except the three named here, and
// the list below adds legacy formats with higher numbers.
bool SVGAUseCaps_IsNonDXFormat(uint32_t f)
{
   if (f >= 1 && f <= 45) {
      return f != SVGA3D_BUFFER && f != SVGA3D_YUY2 && f != SVGA3D_NV12;
   }
   return OneOf(f, {SVGA3D_P8, SVGA3D_ATI1, SVGA3D_ATI2, SVGA3D_Z_DF16, SVGA3D_Z_DF24,
                    SVGA3D_Z_D24S8_INT, SVGA3D_YV12, SVGA3D_AYUV});
}

// Returns the DX capability word for a format, or 0 when DX is off or the format has no host
// entry. Because of that 0, the DX step of SVGAUseCaps_Init adds nothing on a device without DX.
uint32_t SVGAUseCaps_GetDXFormatCaps(const SVGAUseCaps *use, uint32_t format)
{
   if (!use->dx) {
      return 0;
   }
   // These formats get a fixed answer that depends on video or gl43, and the host's own word for
   // them is not consulted.
   switch (format) {
   case SVGA3D_B4G4R4A4_UNORM:
      return use->video ? 0x2F7 : 0;
   case SVGA3D_AYUV:
      return 0;
   case SVGA3D_R11G11B10_TYPELESS:
      return use->gl43 ? 0x2E1 : 0;
   default:
      break;
   }
   const int32_t index = SVGA3dDevCaps_FormatToDXCap(format);
   return index < 0 ? 0 : HostCap(use, uint32_t(index));
}

bool SVGAUseCaps_IsUAVFormat(const SVGAUseCaps *use, uint32_t format)
{
   // Reads the defined set, so the answer holds only after SVGAUseCaps_Init has filled it.
   if (!use->sm5 || !InUsableRange(format) || !Has(use->defined, format)) {
      return false;
   }
   if (InList(kUAVFormats, format)) {
      return true;
   }
   if (format == SVGA3D_YUY2 || format == SVGA3D_NV12) {
      return use->video != 0;
   }
   if (format == SVGA3D_R11G11B10_TYPELESS) {
      return use->gl43 != 0;
   }
   return false;
}

// Decides whether a surface of format s, created with the bind flags, may have a view of format v
// and the given kind. Any failed check returns false; only a few colour cases return true early,
// and everything else must pass CompatibleView. For example, an A8R8G8B8 surface with a
// B8G8R8A8_UNORM view becomes B8G8R8A8_TYPELESS, passes the colour rules and is settled by the
// bit-compatible test.
bool SVGAUseCaps_IsViewFormatValid(const SVGAUseCaps *use, uint32_t s, uint32_t v, uint64_t flags,
                                   uint32_t kind)
{
   const bool depthBound = (flags & SVGA3D_SURFACE_BIND_DEPTH_STENCIL) != 0;
   // 1. Ranges first: nothing below reads a table or bitmap out of range.
   if (depthBound && (flags & (SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_UAVIEW))) {
      return false;
   }
   if (!InUsableRange(s) || !InUsableRange(v) || !Has(use->defined, s)) {
      return false;
   }
   if (v == SVGA3D_FORMAT_DEAD1 || v == SVGA3D_FORMAT_DEAD2) {
      return false;
   }
   // 2, 3. DX formats only.
   const uint32_t m = SVGAUseCaps_LegacyToDXFormat(s);
   // A format that is still legacy after the mapping has no DX counterpart, so it can have no
   // views.
   if (SVGAUseCaps_IsNonDXFormat(m) && m != SVGA3D_YUY2 && m != SVGA3D_NV12) {
      return false;
   }
   // Views of video surfaces must use plain formats such as R8_UNORM; a YUV format is never a view
   // format.
   if ((Desc(v) & SVGA3D_FMTDESC_YUV) || SVGAUseCaps_IsNonDXFormat(v)) {
      return false;
   }
   // 4. The binding the kind needs.
   bool bound = false;
   switch (kind) {
   case SVGA_VIEW_SHADER_RESOURCE:
      bound = (flags & SVGA3D_SURFACE_BIND_SHADER_RESOURCE) != 0;
      break;
   case SVGA_VIEW_RENDER_TARGET:
      // The render-target set must be complete before this is asked, which is why SVGAUseCaps_Init
      // derives rtView after the DX capability step.
      bound = (flags & SVGA3D_SURFACE_BIND_RENDER_TARGET) != 0 && Has(use->renderTarget, v);
      break;
   case SVGA_VIEW_DEPTH_STENCIL:
      bound = depthBound;
      break;
   case SVGA_VIEW_UNORDERED_ACCESS:
      bound = (flags & SVGA3D_SURFACE_BIND_UAVIEW) != 0 && SVGAUseCaps_IsUAVFormat(use, v);
      break;
   default:
      NOT_REACHED();
   }
   if (!bound) {
      return false;
   }
   const bool mDepth = (Desc(m) & SVGA3D_FMTDESC_DEPTH) != 0;
   // Either a depth format or a depth-stencil binding leads to the depth rules. An R32_TYPELESS
   // surface bound for depth is therefore judged as depth whatever its descriptor says.
   if (!mDepth && !depthBound) {
      // 5. Colour surfaces.
      if (kind == SVGA_VIEW_DEPTH_STENCIL || (Desc(v) & SVGA3D_FMTDESC_DEPTH)) {
         return false;
      }
      if (m == SVGA3D_AYUV) {
         return false;
      }
      if (OneOf(m, {SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_R10G10B10A2_TYPELESS,
                    SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R16G16_TYPELESS})) {
         // Unordered access may treat these formats as single R32 values. The answer is given here
         // because CompatibleView would compare the layouts; other view formats still go on to it.
         if (kind == SVGA_VIEW_UNORDERED_ACCESS &&
             OneOf(v, {SVGA3D_R32_UINT, SVGA3D_R32_SINT, SVGA3D_R32_FLOAT})) {
            return true;
         }
      } else if (m == SVGA3D_BUFFER) {
         // The buffer case decides on its own.
         if (flags & SVGA3D_SURFACE_BUFFER_STRUCTURED) {
            // A structured buffer has no element format, so its view must name SVGA3D_BUFFER
            // itself.
            return v == SVGA3D_BUFFER && kind != SVGA_VIEW_RENDER_TARGET;
         }
         if (v == SVGA3D_R32_TYPELESS) {
            // A raw view needs its own bind flag. It has to be accepted here because
            // CompatibleView refuses every typeless view format.
            return kind != SVGA_VIEW_RENDER_TARGET && (flags & SVGA3D_SURFACE_BIND_RAW_VIEWS) != 0;
         }
         // A typed buffer view depends on the view format alone, since SVGA3D_BUFFER has no layout
         // of its own to match.
         return Has(use->vertexBuffer, v);
      } else if (m == SVGA3D_YUY2) {
         if (!use->video || kind == SVGA_VIEW_RENDER_TARGET) {
            return false;
         }
         // The four-byte formats cover a two-pixel YUY2 group. R32_UINT is kept to unordered
         // access and R8G8_B8G8_UNORM to shader reads.
         return v == SVGA3D_R8G8B8A8_UNORM || v == SVGA3D_R8G8B8A8_UINT ||
                (v == SVGA3D_R32_UINT && kind == SVGA_VIEW_UNORDERED_ACCESS) ||
                (v == SVGA3D_R8G8_B8G8_UNORM && kind == SVGA_VIEW_SHADER_RESOURCE);
      } else if (m == SVGA3D_NV12) {
         if (!use->video) {
            return false;
         }
         // NV12 has a one-byte luma plane and a two-byte chroma plane, hence the R8 and R8G8
         // pairs.
         return OneOf(v, {SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UINT, SVGA3D_R8_UNORM, SVGA3D_R8_UINT});
      }
   } else {
      // 6. Depth surfaces: an allowed view format goes on to the common end.
      if (kind == SVGA_VIEW_DEPTH_STENCIL) {
         // The list only admits typed depth formats. Whether the chosen one fits this surface is
         // left to CompatibleView.
         if (!OneOf(v, {SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_D32_FLOAT, SVGA3D_D24_UNORM_S8_UINT,
                        SVGA3D_D16_UNORM})) {
            return false;
         }
      } else if (kind == SVGA_VIEW_SHADER_RESOURCE) {
         // Shaders read depth through colour formats that expose either the depth or the stencil
         // part, so the D-formats are refused here.
         if (!OneOf(v, {SVGA3D_R32_FLOAT_X8X24, SVGA3D_X32_G8X24_UINT, SVGA3D_R24_UNORM_X8,
                        SVGA3D_X24_G8_UINT, SVGA3D_R16_UNORM, SVGA3D_R32_FLOAT})) {
            return false;
         }
      } else {
         return false;
      }
   }
   // 7. Common end.
   return CompatibleView(use, m, v);
}

void SVGAUseCaps_Init(SVGAUseCaps *use, const SVGA3dDevCaps *host, uint32_t deviceWord,
                      uint32_t deviceWord2, uint32_t optionWord)
{
   // The bitmaps must start empty, because the steps below mostly add bits and many formats are
   // never touched.
   std::memset(use, 0, sizeof *use);
   // HostCap reads this copy, so it must be in place before the first feature test.
   SVGA3dDevCaps_Copy(&use->caps, host);
   use->deviceWord = deviceWord;
   use->deviceWord2 = deviceWord2;
   use->optionWord = optionWord;

   use->has3D = (deviceWord & (1u << 14)) && HostCap(use, SVGA3D_DEVCAP_3D);
   use->optionA = (deviceWord >> 27) & 1;
   use->optionB = (deviceWord >> 28) & 1;
   // Each level requires the one before it, so sm5 implies sm41, dx and has3D. Clearing optionB
   // alone switches off dx and with it sm41, sm5, video and gl43.
   use->dx = use->has3D && use->optionA && use->optionB && HostCap(use, SVGA3D_DEVCAP_DXCONTEXT);
   use->sm41 = use->dx && (deviceWord2 & (1u << 2)) && HostCap(use, SVGA3D_DEVCAP_SM41);
   use->sm5 = use->sm41 && (deviceWord2 & (1u << 10)) && HostCap(use, SVGA3D_DEVCAP_SM5);
   use->video = use->dx && (deviceWord2 & (1u << 16));
   use->gl43 = use->sm5 && HostCap(use, SVGA3D_DEVCAP_GL43);

   // 1. The fixed lists.
   const bool x = (optionWord >> 1) & 1;
   // Adds a fixed list to both defined and listed. The listed set is kept apart because the copy
   // check later accepts pairs in which both formats come from these lists.
   auto addList = [&](const uint32_t *list, size_t n) {
      for (size_t i = 0; i < n; i++) {
         Add(use->defined, list[i]);
         Add(use->listed, list[i]);
         if (x) {
            Add(use->renderTarget, list[i]);
            Add(use->rtView, list[i]);
         }
      }
   };
   if (use->optionA) {
      addList(kListA, std::size(kListA));
   }
   if (use->optionB) {
      addList(kListB, std::size(kListB));
   }
   if (x) {
      // These go into defined but not into listed, so they gain no copy permission from the last
      // rule of the copy check.
      for (uint32_t f : {SVGA3D_UYVY, SVGA3D_YUY2, SVGA3D_YV12}) {
         Add(use->defined, f);
      }
   }
   // 2.
   if (!use->has3D) {
      return;
   }
   // 3. Legacy surface-format capabilities.
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      const int32_t index = SVGA3dDevCaps_FormatToLegacyCap(f);
      if (index < 0) {
         continue;
      }
      const uint32_t v = HostCap(use, uint32_t(index));
      // The bits in NEG_MASK do not make a format usable by themselves, so a word holding nothing
      // else leaves it undefined.
      if (v & ~uint32_t(SVGA3D_FORMAT_OP_NEG_MASK)) {
         Add(use->defined, f);
      }
      if (v & SVGA3D_FORMAT_OP_TEXTURE) {
         Add(use->texture, f);
      }
      // One cube bit also grants arrays; the legacy word is not asked about arrays separately.
      if (v & SVGA3D_FORMAT_OP_CUBETEXTURE) {
         Add(use->cube, f);
         Add(use->array, f);
      }
      if (v & SVGA3D_FORMAT_OP_VOLUMETEXTURE) {
         Add(use->volume, f);
      }
      if (v & SVGA3D_FORMAT_OP_RT_MASK) {
         Add(use->renderTarget, f);
      }
      if (v & SVGA3D_FORMAT_OP_OFFSCREENPLAIN) {
         Add(use->offscreenPlain, f);
      }
   }
   // 4.
   for (uint32_t f : kMipmapList) {
      // The two mipmap sets have different gates: the host capability fills autoMipGen, while dx
      // fills dxMipGen. Step 9 may still take formats out of both.
      if (HostCap(use, SVGA3D_DEVCAP_AUTOGENMIPMAPS)) {
         Add(use->autoMipGen, f);
      }
      if (use->dx) {
         Add(use->dxMipGen, f);
      }
   }
   // 5.
   for (uint32_t f : {SVGA3D_LUMINANCE4_ALPHA4, SVGA3D_BUMPL6V5U5, SVGA3D_V8U8, SVGA3D_X8L8V8U8}) {
      Add(use->texture, f);
      Add(use->cube, f);
      Add(use->array, f);
      Add(use->volume, f);
      Add(use->defined, f);
   }
   for (uint32_t f : {SVGA3D_Z_D32, SVGA3D_Z_D15S1, SVGA3D_BUFFER}) {
      Add(use->defined, f);
   }
   // 6.
   for (uint32_t f : kLegacyDepth) {
      // This has to follow steps 3 and 5. Z_D32 and Z_D15S1 were just defined there, so they
      // always pass; the others depend on the host.
      if (Has(use->defined, f)) {
         Add(use->depthStencil, f);
      }
   }
   // 7. DX format capabilities.
   for (uint32_t f = 1; f < SVGA3D_FORMAT_COUNT; f++) {
      const uint32_t c = SVGAUseCaps_GetDXFormatCaps(use, f);
      if (c & SVGA3D_DXFMT_SUPPORTED) {
         Add(use->defined, f);
      }
      if (c & SVGA3D_DXFMT_MIPS) {
         Add(use->texture, f);
      }
      if (c & SVGA3D_DXFMT_ARRAY) {
         Add(use->cube, f);
         Add(use->array, f);
      }
      if (c & SVGA3D_DXFMT_VOLUME) {
         Add(use->volume, f);
      }
      // A colour render target also enters both mipmap sets here, integer formats included, and
      // step 9 then trims those that cannot be filtered that way.
      if (c & SVGA3D_DXFMT_COLOR_RENDERTARGET) {
         Add(use->autoMipGen, f);
         Add(use->dxMipGen, f);
         Add(use->renderTarget, f);
      }
      if (c & SVGA3D_DXFMT_DEPTH_RENDERTARGET) {
         Add(use->depthStencil, f);
      }
      if (c & SVGA3D_DXFMT_DX_VERTEX_BUFFER) {
         Add(use->vertexBuffer, f);
      }
      if (c & SVGA3D_DXFMT_MULTISAMPLE) {
         Add(use->multisample, f);
      }
   }
   // 8.
   for (uint32_t f : {SVGA3D_YUY2, SVGA3D_NV12, SVGA3D_P8, SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_AYUV}) {
      Remove(use->cube, f);
   }
   // 9.
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      const uint32_t d = Desc(f);
      // Every bit of the SNORM mask must be present, so a format sharing only part of it is kept.
      // Such formats leave autoMipGen but may stay in dxMipGen.
      if ((d & SVGA3D_FMTDESC_SNORM) == SVGA3D_FMTDESC_SNORM) {
         Remove(use->autoMipGen, f);
      }
      // A format that is neither normalised nor float, such as a pure integer one, leaves both
      // mipmap sets.
      if (!(d & (SVGA3D_FMTDESC_NORM | SVGA3D_FMTDESC_FLOAT))) {
         Remove(use->autoMipGen, f);
         Remove(use->dxMipGen, f);
      }
   }
   // 10.
   const bool hostDX = HostCap(use, SVGA3D_DEVCAP_DXCONTEXT) != 0;
   // The copy is taken before the parents are added, so depthStencil itself gains no typeless
   // format from this step.
   use->depthStencilFamily = use->depthStencil;
   if (hostDX) {
      for (uint32_t f : kTypelessDepthParents) {
         Add(use->depthStencilFamily, f);
      }
   }
   // 11.
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      if (Has(use->renderTarget, f)) {
         Add(use->rtView, f);
      }
   }
   if (hostDX) {
      for (uint32_t f = 1; f < SVGA3D_FORMAT_COUNT; f++) {
         // A format joins rtView as soon as one renderable view format is valid for it, and the
         // search then stops. R8G8B8A8_TYPELESS can enter this way through R8G8B8A8_UNORM.
         for (uint32_t v = 1; v < SVGA3D_FORMAT_COUNT && !Has(use->rtView, f); v++) {
            if (Has(use->renderTarget, v) &&
                SVGAUseCaps_IsViewFormatValid(use, f, v, SVGA3D_SURFACE_BIND_RENDER_TARGET,
                                              SVGA_VIEW_RENDER_TARGET)) {
               Add(use->rtView, f);
            }
         }
      }
   }
   // 12.
   if (!use->video) {
      Remove(use->rtView, SVGA3D_NV12);
   }
   if (!use->gl43) {
      Remove(use->rtView, SVGA3D_R11G11B10_TYPELESS);
   }
   // 13.
   if (x) {
      Add(use->rtView, SVGA3D_LUMINANCE8_ALPHA8);
      Add(use->rtView, SVGA3D_P8);
      // AYUV becomes defined only now, after the view search, so step 11 does not meet it through
      // this option.
      Add(use->defined, SVGA3D_AYUV);
   }
}

// Tells whether a copy between formats s and t is allowed. The order of the two matters, because
// some exclusions are tested on one side only. Exact matches and one special pair are accepted
// first, then whole classes are refused, and what remains needs support from the bitmaps.
bool SVGA3dSurface_IsCopySupported(uint32_t s, uint32_t t, const SVGAUseCaps *use)
{
   if (!InUsableRange(s) || !InUsableRange(t) || !Has(use->defined, s) || !Has(use->defined, t)) {
      return false;
   }
   // Equal formats are accepted before the exclusions, so a typeless, compressed or depth format
   // can still be copied to itself.
   if (s == t) {
      return true;
   }
   if ((s == SVGA3D_BUFFER) != (t == SVGA3D_BUFFER)) {
      return false;
   }
   // This pair must be tested before the depth rule below, which would refuse Z_D16.
   if ((s == SVGA3D_Z_D16 && t == SVGA3D_LUMINANCE16) || (s == SVGA3D_LUMINANCE16 && t == SVGA3D_Z_D16)) {
      return true;
   }
   const uint32_t ds = Desc(s), dt = Desc(t);
   if ((ds & SVGA3D_FMTDESC_DEPTH) || (s >= SVGA3D_P8 && s <= SVGA3D_G8R8_G8B8_UNORM) ||
       t == SVGA3D_P8 || t == SVGA3D_R11G11B10_FLOAT) {
      return false;
   }
   // Integer, typeless and compressed formats are refused on either side, so from here on both
   // formats are typed, uncompressed and free of depth.
   if (s == SVGA3D_B8G8R8A8_TYPELESS || s == SVGA3D_B8G8R8X8_TYPELESS || SVGA3dSurface_IsPureUint(ds) ||
       SVGA3dSurface_IsPureSint(ds) || SVGA3dSurface_IsPureUint(dt) || SVGA3dSurface_IsPureSint(dt) ||
       (dt & SVGA3D_FMTDESC_DEPTH) || ((ds | dt) & (SVGA3D_FMTDESC_TYPELESS | SVGA3D_FMTDESC_COMPRESSED))) {
      return false;
   }
   if (Has(use->renderTarget, t) || Has(use->depthStencil, t)) {
      return true;
   }
   // If t cannot be rendered to, both formats must share a set: offscreen-plain from the host, or
   // the fixed lists. One format from each set is not enough.
   return (Has(use->offscreenPlain, s) && Has(use->offscreenPlain, t)) ||
          (Has(use->listed, s) && Has(use->listed, t));
}
