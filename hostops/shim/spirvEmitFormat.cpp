// SPIR-V builder: SPIR-V ImageFormat of a storage image per SVGA3D surface format.
#include <spirv/unified1/spirv.hpp>

#include "platform/qelbase/log.h"
#include "public/spirvEmit.h"

namespace {

// SVGA3D surface format ids used by the table.
enum : uint32_t {
   // The ids are sparse and in no order that follows the image formats, so the lookups below
   // search for a row instead of using the id as an index.
   kBuffer = 37,
   kR32G32B32A32Uint = 47,
   kR32G32B32A32Sint = 48,
   kR16G16B16A16Uint = 54,
   kR16G16B16A16Snorm = 55,
   kR16G16B16A16Sint = 56,
   kR32G32Uint = 58,
   kR32G32Sint = 59,
   kR10G10B10A2Uint = 65,
   kR11G11B10Float = 66,
   kR8G8B8A8Unorm = 68,
   kR8G8B8A8Uint = 70,
   kR8G8B8A8Sint = 71,
   kR16G16Uint = 73,
   kR16G16Sint = 74,
   kR32Typeless = 75,
   kR32Uint = 77,
   kR32Sint = 78,
   kR8G8Unorm = 84,
   kR8G8Uint = 85,
   kR8G8Sint = 86,
   kR16Unorm = 88,
   kR16Uint = 89,
   kR16Snorm = 90,
   kR16Sint = 91,
   kR8Unorm = 93,
   kR8Uint = 94,
   kR8Snorm = 95,
   kR8Sint = 96,
   kR32G32B32A32Float = 122,
   kR16G16B16A16Float = 123,
   kR16G16B16A16Unorm = 124,
   kR32G32Float = 125,
   kR10G10B10A2Unorm = 126,
   kR8G8B8A8Snorm = 127,
   kR16G16Float = 128,
   kR16G16Unorm = 129,
   kR16G16Snorm = 130,
   kR32Float = 131,
   kR8G8Snorm = 132,
   kR16Float = 133,
   kA8Unorm = 135,
   kB8G8R8A8Unorm = 141,
};

// Several surface formats can share an image format (kBuffer, kR32Typeless and kR32Uint all give
// R32ui), so a row can't be read backwards.
struct FormatRow {
   uint32_t surfaceFormat;
   spv::ImageFormat imageFormat;
};

// Each surface format has one row, and both lookups take the first match. kA8Unorm has no row
// because its image format depends on an argument. kB8G8R8A8Unorm shares Rgba8 with
// kR8G8B8A8Unorm, as SPIR-V has no BGRA image format.
constexpr FormatRow kFormats[] = {
   {kBuffer, spv::ImageFormatR32ui},
   {kR32Typeless, spv::ImageFormatR32ui},
   {kR32Uint, spv::ImageFormatR32ui},
   {kR32Sint, spv::ImageFormatR32i},
   {kR32Float, spv::ImageFormatR32f},
   {kR32G32Uint, spv::ImageFormatRg32ui},
   {kR32G32Sint, spv::ImageFormatRg32i},
   {kR32G32Float, spv::ImageFormatRg32f},
   {kR32G32B32A32Uint, spv::ImageFormatRgba32ui},
   {kR32G32B32A32Sint, spv::ImageFormatRgba32i},
   {kR32G32B32A32Float, spv::ImageFormatRgba32f},
   {kR16G16B16A16Uint, spv::ImageFormatRgba16ui},
   {kR16G16B16A16Sint, spv::ImageFormatRgba16i},
   {kR16G16B16A16Snorm, spv::ImageFormatRgba16Snorm},
   {kR16G16B16A16Unorm, spv::ImageFormatRgba16},
   {kR16G16B16A16Float, spv::ImageFormatRgba16f},
   {kR16G16Uint, spv::ImageFormatRg16ui},
   {kR16G16Sint, spv::ImageFormatRg16i},
   {kR16G16Snorm, spv::ImageFormatRg16Snorm},
   {kR16G16Unorm, spv::ImageFormatRg16},
   {kR16G16Float, spv::ImageFormatRg16f},
   {kR16Uint, spv::ImageFormatR16ui},
   {kR16Sint, spv::ImageFormatR16i},
   {kR16Snorm, spv::ImageFormatR16Snorm},
   {kR16Unorm, spv::ImageFormatR16},
   {kR16Float, spv::ImageFormatR16f},
   {kR8G8B8A8Uint, spv::ImageFormatRgba8ui},
   {kR8G8B8A8Sint, spv::ImageFormatRgba8i},
   {kR8G8B8A8Snorm, spv::ImageFormatRgba8Snorm},
   {kR8G8B8A8Unorm, spv::ImageFormatRgba8},
   {kB8G8R8A8Unorm, spv::ImageFormatRgba8},
   {kR8G8Uint, spv::ImageFormatRg8ui},
   {kR8G8Sint, spv::ImageFormatRg8i},
   {kR8G8Snorm, spv::ImageFormatRg8Snorm},
   {kR8G8Unorm, spv::ImageFormatRg8},
   {kR8Uint, spv::ImageFormatR8ui},
   {kR8Sint, spv::ImageFormatR8i},
   {kR8Snorm, spv::ImageFormatR8Snorm},
   {kR8Unorm, spv::ImageFormatR8},
   {kR10G10B10A2Uint, spv::ImageFormatRgb10a2ui},
   {kR10G10B10A2Unorm, spv::ImageFormatRgb10A2},
   {kR11G11B10Float, spv::ImageFormatR11fG11fB10f},
};

#if QEL_BUILD_TYPE == 5
// Set by the first BGRA lookup so that later ones don't fill the log.
bool gBgraNotTestedLogged = false;
#endif

}  // namespace

// Ask this before SPIRVEmit_ImageFormatFromSurfaceFormat, which has no answer for a format without
// a row. The two must accept the same set: a format handled specially in one needs the same in the
// other.
bool SPIRVEmit_HasStorageImageFormat(uint32_t surfaceFormat)
{
   if (surfaceFormat == kA8Unorm) {
      return true;
   }
   for (const FormatRow &row : kFormats) {
      if (row.surfaceFormat == surfaceFormat) {
         return true;
      }
   }
   return false;
}

// `alphaAsFourChannels` matters for kA8Unorm alone: true gives Rgba8, false gives R8. For other
// formats it is ignored and the table decides.
uint32_t SPIRVEmit_ImageFormatFromSurfaceFormat(uint32_t surfaceFormat, bool alphaAsFourChannels)
{
   if (surfaceFormat == kA8Unorm) {
      return alphaAsFourChannels ? spv::ImageFormatRgba8 : spv::ImageFormatR8;
   }
#if QEL_BUILD_TYPE == 5
   if (surfaceFormat == kB8G8R8A8Unorm && !gBgraNotTestedLogged) {
      gBgraNotTestedLogged = true;
      Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__);
   }
#endif
   for (const FormatRow &row : kFormats) {
      if (row.surfaceFormat == surfaceFormat) {
         return row.imageFormat;
      }
   }
   // Reached when the format has neither a row nor the kA8Unorm case; a caller rules this out with
   // SPIRVEmit_HasStorageImageFormat.
   NOT_REACHED();
}
