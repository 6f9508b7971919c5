// The memory pool table: one row per pool, in id order.
//
// Columns: id, enum suffix (QELMM_POOL_<suffix>), name, statistics counter
// name, parent (enum suffix, NONE = no parent), limit in bytes (NOLIMIT = none),
// default alignment (8 or 16), flags that differ from the defaults:
//   S   strict: limit failures on the non-panicking path are logged (fatal in
//       the debug build)          L   limit failures are logged
//   R   reserve the whole limit from the parent when activated
//   I   starts inactive           ND  no direct allocation (debug check)
//   NP  no outstanding-block check at power-off   NE  ... at exit
//   U   underflow on free is expected (no debug warning)
// The limit of CoreQEL is the sum of its five children's limits.
#pragma once

#include <cstdint>

#include "main/qelMemMgr.h"

// Defines the pool configuration once, as a macro list, and expands it several times so that the
// descriptors and their compile-time checks cannot drift apart. The flag bits and limits feed the
// rows, the rows become a constant array indexed by pool id, and static assertions then compare
// that array with the enum in main/qelMemMgr.h. MakePool in main/qelMemMgrState.cpp turns a
// descriptor into the live record, so an edit here changes the state a pool starts with. Nothing
// in this table is modified at run time; limits that move do so in the live records.
enum : uint32_t {
   // Copied into the strict field by MakePool. It is independent of the logging bit below, and the
   // Empty row sets both.
   QELMM_F_S = 1u << 0,
   QELMM_F_L = 1u << 1,
   // Takes effect in QELMM_SetPoolActive, which returns early when the pool already has the
   // requested state. A row with this bit therefore also needs the starts-inactive bit, or the
   // first activation would reserve nothing. GLRenderer and GLTransient carry both.
   QELMM_F_R = 1u << 2,
   // Inverted when the record is built: MakePool sets active to 1 exactly when this bit is absent,
   // so a row with flags 0 is usable from the start.
   QELMM_F_I = 1u << 3,
   // Also inverted, into directAllocAllowed. It sits on grouping pools such as CoreQEL, Screen and
   // VNC, whose children hold the blocks, and on Empty.
   QELMM_F_ND = 1u << 4,
   // Applies to the row that carries it and is not inherited: ISB sets it, yet its child
   // ISBAsyncBuffer has flags 0 and is still checked.
   QELMM_F_NP = 1u << 5,
   // Separate from the power-off bit because the two checks run at different lifecycle steps,
   // although the rows that set one currently set both.
   QELMM_F_NE = 1u << 6,
   // Set for LibGL and LLVM only; both also opt out of the two outstanding-block checks.
   QELMM_F_U = 1u << 7,
};

// The largest 64-bit value marks a pool without a limit of its own; an ancestor may still have
// one, as 3D does for SWRenderer. It is not the same as 0, which is a limit of zero bytes. Code
// that adds limits has to keep it out, because adding it wraps around.
inline constexpr uint64_t QELMM_NOLIMIT = ~0ull;

// Row order is the array index, so a new pool needs a row at the end, a matching enum value and a
// larger QELMM_POOL_COUNT. The parent is given as a bare suffix because the expanding macros paste
// it onto QELMM_POOL_; this is also why 3D works although it is no identifier by itself. Nested
// reservations must fit: GLRenderer takes 0x46000000 (1120 MiB) of the 3072 MiB of 3D and leaves
// 1952 MiB, then GLTransient takes 0x40000000 (1024 MiB) of GLRenderer and leaves 96 MiB.
#define QELMM_POOL_TABLE(X)                                                                        \
   X(0, EMPTY, "Empty", "Empty", NONE, 0, 16, QELMM_F_S | QELMM_F_L | QELMM_F_ND)                  \
   X(1, DEVEL, "Devel", "Devel", NONE, 0, 16, QELMM_F_L)                                           \
   X(2, COREQEL, "CoreQEL", "CoreQEL", NONE, 0x30C00, 8, QELMM_F_ND)                               \
   X(3, WINBSOD, "WinBSOD", "WinBSOD", COREQEL, 0xA400, 8, QELMM_F_S)                              \
   X(4, CLIPBOARD, "Clipboard", "Clipboard", COREQEL, 0x21000, 8, QELMM_F_S)                       \
   X(5, GUESTRPC, "GuestRPC", "GuestRPC", COREQEL, 0x2800, 8, QELMM_F_S | QELMM_F_NP | QELMM_F_NE) \
   X(6, XCONNECTION, "XConnection", "XConnection", COREQEL, 0x800, 8, QELMM_F_S)                   \
   X(7, QELCAPS, "QELCaps", "QELCaps", COREQEL, 0x2800, 8, QELMM_F_S)                              \
   X(8, 3D, "3D", "3d", NONE, 0xC0000000, 16, QELMM_F_ND | QELMM_F_NP | QELMM_F_NE)                \
   X(9, SWRENDERER, "SWRenderer", "SWRenderer", 3D, QELMM_NOLIMIT, 16, QELMM_F_I)                  \
   X(10, SVGATEMP3D, "SVGATemp3D", "SVGATemp3d", 3D, QELMM_NOLIMIT, 16, 0)                         \
   X(11, SHIM3D, "Shim3D", "Shim3d", 3D, QELMM_NOLIMIT, 8, 0)                                      \
   X(12, LIBGL, "LibGL", "LibGL", 3D, QELMM_NOLIMIT, 16,                                           \
     QELMM_F_L | QELMM_F_NP | QELMM_F_NE | QELMM_F_U)                                              \
   X(13, LLVM, "LLVM", "LLVM", NONE, 0x3000000, 16, QELMM_F_L | QELMM_F_NP | QELMM_F_NE | QELMM_F_U) \
   X(14, SCREEN, "Screen", "Screen", NONE, 0x40000000, 8, QELMM_F_ND)                              \
   X(15, QELBASICOPS, "QELBasicOps", "BasicOps", 3D, QELMM_NOLIMIT, 8, QELMM_F_I)                  \
   X(16, SWBSCREENCOMP, "SWBScreenComp", "SWBScreenComp", SCREEN, QELMM_NOLIMIT, 8, 0)             \
   X(17, SVGASCREEN, "SVGAScreen", "SVGAScreen", SCREEN, QELMM_NOLIMIT, 8, 0)                      \
   X(18, VGASCREEN, "VGAScreen", "VGAScreen", SCREEN, QELMM_NOLIMIT, 8, 0)                         \
   X(19, SCREENTEMP, "ScreenTemp", "ScreenTemp", NONE, 0x40000000, 8, QELMM_F_ND)                  \
   X(20, SCREENSHOT, "Screenshot", "Screenshot", SCREENTEMP, QELMM_NOLIMIT, 8, 0)                  \
   X(21, SVGACHECKPOINT, "SVGACheckpoint", "SVGACheckpoint", SCREENTEMP, QELMM_NOLIMIT, 8, 0)      \
   X(22, SWBSCREENTEMP, "SWBScreenTemp", "SWBScreenTemp", SCREENTEMP, QELMM_NOLIMIT, 8, 0)         \
   X(23, VNC, "VNC", "VNC", NONE, 0x40000000, 16, QELMM_F_ND)                                      \
   X(24, SWBVNCBACKEND, "SWBVNCBackend", "SWBVNCBackend", VNC, QELMM_NOLIMIT, 8, 0)                \
   X(25, VNCENCODE, "VNCEncode", "VNCEncode", VNC, QELMM_NOLIMIT, 16, 0)                           \
   X(26, VNCENCODEAUDIOOPUS, "VNCEncodeAudioOpus", "VNCEncodeAudioOpus", VNC, QELMM_NOLIMIT, 16, 0) \
   X(27, VNCENCODEAUDIOCLIPS, "VNCEncodeAudioClips", "VNCEncodeAudioClips", VNC, QELMM_NOLIMIT, 16, 0) \
   X(28, VNCCOMMON, "VNCCommon", "VNCCommon", VNC, QELMM_NOLIMIT, 16, 0)                           \
   X(29, HOSTED, "Hosted", "Hosted", NONE, 0x100000000, 16, QELMM_F_L)                             \
   X(30, SWBX11BACKEND, "SWBX11Backend", "SWBX11Backend", HOSTED, QELMM_NOLIMIT, 8, 0)             \
   X(31, MACOS, "MacOS", "MacOS", HOSTED, QELMM_NOLIMIT, 16, 0)                                    \
   X(32, SWBWINOVERLAY, "SWBWinOverlay", "SWBWinOverlay", HOSTED, QELMM_NOLIMIT, 8, 0)             \
   X(33, SVGASCREENMGR, "SVGAScreenMgr", "SVGAScreenObj", HOSTED, QELMM_NOLIMIT, 8, 0)             \
   X(34, SWBWINCOMP, "SWBWinComp", "SWBWinComp", HOSTED, QELMM_NOLIMIT, 8, 0)                      \
   X(35, GLBASIC, "GLBasic", "GLBasic", HOSTED, QELMM_NOLIMIT, 16, 0)                              \
   X(36, DX11RENDERER, "DX11Renderer", "DX11Renderer", HOSTED, QELMM_NOLIMIT, 16, 0)               \
   X(37, DX11BASIC, "DX11Basic", "DX11Basic", HOSTED, QELMM_NOLIMIT, 16, 0)                        \
   X(38, HOSTEDSURFACE, "HostedSurface", "HostedSurface", HOSTED, QELMM_NOLIMIT, 16, 0)            \
   X(39, VULKAN, "Vulkan", "Vulkan", HOSTED, QELMM_NOLIMIT, 16, 0)                                 \
   X(40, VULKANRENDERER, "VulkanRenderer", "VulkanRenderer", NONE, QELMM_NOLIMIT, 16, 0)           \
   X(41, VULKANBUFFERS, "VulkanBuffers", "VulkanBuffers", VULKAN, QELMM_NOLIMIT, 16, 0)            \
   X(42, VULKANDRIVER, "VulkanDriver", "VulkanDriver", NONE, QELMM_NOLIMIT, 16, QELMM_F_NP | QELMM_F_NE) \
   X(43, VULKANTRANSIENT, "VulkanTransient", "VulkanTransient", VULKAN, QELMM_NOLIMIT, 16, 0)      \
   X(44, VNCCLIENT, "VNCClient", "VNCClient", NONE, 0, 16, QELMM_F_L | QELMM_F_I)                  \
   X(45, VNCCLIENTAUDIO, "VNCClientAudio", "VNCClientAudio", VNCCLIENT, QELMM_NOLIMIT, 16, QELMM_F_L) \
   X(46, GLRENDERER, "GLRenderer", "GLRenderer", 3D, 0x46000000, 16, QELMM_F_R | QELMM_F_I)        \
   X(47, SWBGLBACKEND, "SWBGLBackend", "SWBGLBackend", GLRENDERER, QELMM_NOLIMIT, 8, 0)            \
   X(48, GLFBO, "GLFBO", "GLFBO", GLRENDERER, QELMM_NOLIMIT, 8, 0)                                 \
   X(49, GLSHADER, "GLShader", "GLRendererShader", GLRENDERER, QELMM_NOLIMIT, 8, 0)               \
   X(50, GLCONTEXTMUX, "GLContextMux", "GLRendererMux", GLRENDERER, QELMM_NOLIMIT, 8, 0)          \
   X(51, GLCONTEXTMUXCTX, "GLContextMuxCtx", "GLRendererMuxCtx", GLRENDERER, QELMM_NOLIMIT, 8, 0) \
   X(52, GLTEXTUREVIEW, "GLTextureView", "GLRendererTextureView", NONE, QELMM_NOLIMIT, 16, 0)     \
   X(53, GLSURFACE, "GLSurface", "GLRendererSurface", GLRENDERER, QELMM_NOLIMIT, 16, 0)           \
   X(54, GLSAMPLER, "GLSampler", "GLRendererSampler", NONE, QELMM_NOLIMIT, 16, 0)                 \
   X(55, GLQUERY, "GLQuery", "GLRendererQuery", GLRENDERER, QELMM_NOLIMIT, 8, 0)                  \
   X(56, GLSTREAMOUT, "GLStreamOut", "GLRendererStreamOut", GLRENDERER, QELMM_NOLIMIT, 8, 0)      \
   X(57, GLBUFFER, "GLBuffer", "GLBuffer", GLRENDERER, QELMM_NOLIMIT, 16, 0)                      \
   X(58, GLBLENDSTATE, "GLBlendState", "GLRendererBlendState", GLRENDERER, QELMM_NOLIMIT, 8, 0)   \
   X(59, GLTRANSIENT, "GLTransient", "GLTransient", GLRENDERER, 0x40000000, 16, QELMM_F_R | QELMM_F_I) \
   X(60, SVGAGMR, "SVGAGMR", "SVGAGMR", NONE, 0x201000, 8, QELMM_F_S)                              \
   X(61, SWBCLIP, "SWBClip", "SWBClip", NONE, 0x40000, 8, 0)                                       \
   X(62, SVGAVO, "SVGAVO", "SVGAVO", NONE, 0x1000000, 8, QELMM_F_S)                                \
   X(63, RENDEROPS, "RenderOps", "RenderOps", NONE, 0xDA6000, 8, 0)                                \
   X(64, REPLAYFIFO, "ReplayFifo", "ReplayFifo", NONE, QELMM_NOLIMIT, 8, 0)                        \
   X(65, SVGAHBMOBS, "SVGAHBMobs", "SVGAHBMobs", NONE, 0, 8, 0)                                    \
   X(66, SHIM3DPARSE, "Shim3DParse", "Shim3dParse", SHIM3D, QELMM_NOLIMIT, 8, 0)                   \
   X(67, SHIM3DEMIT, "Shim3DEmit", "Shim3dEmit", SHIM3D, QELMM_NOLIMIT, 8, 0)                      \
   X(68, SHIM3DCONTEXT, "Shim3DContext", "Shim3dContext", SHIM3D, QELMM_NOLIMIT, 8, 0)             \
   X(69, SVGAPPNLIST, "SVGAPPNList", "SVGAPPNList", NONE, 0x500000, 8, 0)                          \
   X(70, SVGASHADERTABLE, "SVGAShaderTable", "SVGAShaderTable", NONE, 0x3E8000, 8, QELMM_F_S)      \
   X(71, SVGADXRTVIEWTABLE, "SVGADXRTViewTable", "SVGADXRTViewTable", NONE, 0x3E000, 8, QELMM_F_S) \
   X(72, SVGADXDSVIEWTABLE, "SVGADXDSViewTable", "SVGADXDSViewTable", NONE, 0x20000, 8, QELMM_F_S) \
   X(73, SVGADXSRVIEWTABLE, "SVGADXSRViewTable", "SVGADXSRViewTable", NONE, 0x7FA000, 8, QELMM_F_S) \
   X(74, SVGADXUAVIEWTABLE, "SVGADXUAViewTable", "SVGADXUAViewTable", NONE, 0x8C000, 8, QELMM_F_S) \
   X(75, SVGADXELEMENTLAYOUTTABLE, "SVGADXElementLayoutTable", "SVGADXElementLayoutTable", NONE,  \
     0xC7000, 8, QELMM_F_S)                                                                        \
   X(76, SVGADXBLENDSTATETABLE, "SVGADXBlendStateTable", "SVGADXBlendStateTable", NONE, 0x3E000,  \
     8, QELMM_F_S)                                                                                 \
   X(77, SVGADXDEPTHSTENCILTABLE, "SVGADXDepthStencilTable", "SVGADXDepthStencilTable", NONE,     \
     0x26000, 8, QELMM_F_S)                                                                        \
   X(78, SVGADXRASTERIZERSTATETABLE, "SVGADXRasterizerStateTable", "SVGADXRasterizerStateTable",  \
     NONE, 0x26000, 8, QELMM_F_S)                                                                  \
   X(79, SVGADXSAMPLERTABLE, "SVGADXSamplerTable", "SVGADXSamplerTable", NONE, 0x11A000, 8, QELMM_F_S) \
   X(80, SVGADXCONTEXTTABLE, "SVGADXContextTable", "SVGADXContextTable", NONE, 0x5C0000, 8, QELMM_F_S) \
   X(81, SVGADXSHADERTABLE, "SVGADXShaderTable", "SVGADXShaderTable", NONE, 0x1E2000, 8, QELMM_F_S) \
   X(82, SVGADXSTREAMOUTTABLE, "SVGADXStreamOutTable", "SVGADXStreamOutTable", NONE, 0x204000, 8, \
     QELMM_F_S)                                                                                    \
   X(83, SVGADXQUERYTABLE, "SVGADXQueryTable", "SVGADXQueryTable", NONE, 0x108000, 8, QELMM_F_S)   \
   X(84, SVGACONTEXTCACHE, "SVGAContextCache", "SVGAContextCache", NONE, 0xAFA000, 8, QELMM_F_S)   \
   X(85, SVGAHBMOBLISTTABLE, "SVGAHBMobListTable", "SVGAHBMobListTable", NONE, 0x45000, 8, QELMM_F_S) \
   X(86, SVGASURFACETABLE, "SVGASurfaceTable", "SVGASurfaceTable", NONE, 0xB80000, 8, QELMM_F_S)   \
   X(87, SVGAMOBCACHE, "SVGAMobCache", "SVGAMobCache", NONE, 0x174000, 8, QELMM_F_S)               \
   X(88, SVGASHADERTEXT, "SVGAShaderText", "SVGAShaderText", NONE, 0x900000, 8, QELMM_F_S)         \
   X(89, SVGASDIRTYCACHE, "SVGASDirtyCache", "SVGASDirtyCache", NONE, 0x60000, 8, QELMM_F_S)       \
   X(90, SVGADXSHADERTEXT, "SVGADXShaderText", "SVGADXShaderText", NONE, 0x1100000, 8, QELMM_F_S)  \
   X(91, ISB, "ISB", "ISB", 3D, QELMM_NOLIMIT, 8, QELMM_F_NP | QELMM_F_NE)                         \
   X(92, ISBCONTROL, "ISBControl", "ISBControl", ISB, QELMM_NOLIMIT, 8, QELMM_F_NP | QELMM_F_NE)   \
   X(93, ISBASYNCBUFFER, "ISBAsyncBuffer", "ISBAsyncBuffer", ISB, QELMM_NOLIMIT, 8, 0)             \
   X(94, ISBFARHEAP, "ISBFarHeap", "ISBFarHeap", ISB, QELMM_NOLIMIT, 8, 0)

// Constant description of one pool, kept apart from the mutable QELMMPool so that records can be
// rebuilt from it whenever the manager is reset.
struct QELMMPoolDesc {
   const char *name;
   // May differ from the display name, so one cannot be derived from the other: SVGAScreenMgr
   // counts as SVGAScreenObj, and QELBasicOps as BasicOps.
   const char *counterName;
   // A pool id, or QELMM_POOL_NONE (255) for a root. 255 lies outside the array, so it must be
   // tested for before it is used as an index.
   uint32_t parent;
   // Needs 64 bits: the limit of Hosted is 0x100000000 (4 GiB), one more than 32 bits can hold.
   // For LLVM this is only the starting value, since power-on replaces it with the configured
   // setting.
   uint64_t limit;
   // In bytes. MakePool reduces it to a single align16 flag, so a third alignment would need more
   // than a new number here.
   uint8_t align;
   // A combination of the QELMM_F_ bits; 0 means an active, directly usable pool that is checked
   // at power-off and at exit.
   uint32_t flags;
};

// Drops the id and the enum suffix, so an element's position is the only link between a descriptor
// and its pool. The order check further down is what makes indexing by id valid.
#define QELMM_POOL_DESC_ROW_(id, e, name, cname, parent, limit, align, flags)                      \
   QELMMPoolDesc{name, cname, QELMM_POOL_##parent, limit, align, flags},
// Being constexpr, the array can be read by the assertions below and by the constant initializer
// of gQELMM, so the pool records need no start-up code.
inline constexpr QELMMPoolDesc kQELMMPoolTable[] = {QELMM_POOL_TABLE(QELMM_POOL_DESC_ROW_)};
#undef QELMM_POOL_DESC_ROW_

// Catches a row added without raising QELMM_POOL_COUNT, or the reverse. Without it, a missing last
// row would make lookups by id run past the end of the array.
static_assert(sizeof kQELMMPoolTable / sizeof kQELMMPoolTable[0] == QELMM_POOL_COUNT);
// Three checks per row. The first ties the written id to the enum value. The second limits
// alignment to the two values that align16 can express. The third requires a parent to have a
// smaller id than its child: GLTransient (59) leads to GLRenderer (46), then 3D (8), then NONE.
// Ids fall at each step, so a parent chain cannot loop and a walk up it ends. The name has to be a
// string literal because it is joined to the message text.
#define QELMM_POOL_ID_CHECK_(id, e, name, cname, parent, limit, align, flags)                      \
   static_assert(QELMM_POOL_##e == (id), "pool row out of order: " name);                          \
   static_assert((align) == 8 || (align) == 16);                                                   \
   static_assert(QELMM_POOL_##parent == QELMM_POOL_NONE || QELMM_POOL_##parent < (id));
// Expands to declarations only, so the checks cost nothing at run time and cover each file that
// includes this header.
QELMM_POOL_TABLE(QELMM_POOL_ID_CHECK_)
#undef QELMM_POOL_ID_CHECK_

inline constexpr uint64_t QELMMCoreQELChildren()
{
   uint64_t sum = 0;
   // Runs at compile time when used in the assertion below, so it has to stay free of anything a
   // constant expression forbids.
   for (const auto &p : kQELMMPoolTable) {
      // Counts direct children only. A grandchild's limit is already bounded by its own parent and
      // would be counted twice.
      if (p.parent == QELMM_POOL_COREQEL) {
         // Each of these children must have a real limit: adding QELMM_NOLIMIT would wrap and
         // lower the sum by one.
         sum += p.limit;
      }
   }
   return sum;
}
// 0xA400 + 0x21000 + 0x2800 + 0x800 + 0x2800 = 0x30C00. Changing one child's limit, or adding a
// child, stops the build until the CoreQEL row is changed to match.
static_assert(QELMMCoreQELChildren() == kQELMMPoolTable[QELMM_POOL_COREQEL].limit);
