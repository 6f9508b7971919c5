// Built-in shaders: the programs this system draws with for itself (quad
// blits, copies, format conversions, wide lines, the patch-emulation pair,
// the change map and the coverage blend), generated at run time through the
// emitter. Nothing is cached: every constructor returns a fresh program in
// pool "Shim3DEmit" that the caller owns and frees with TARGIEmit_FreeProgram;
// building the same shader twice gives two equal, independent programs.
//
// Register conventions of the pixel shaders: IN[0] the pixel position,
// IN[1] and IN[2] the first and second texture coordinates, OUT[0] colour 0,
// CONST[n] caller constants, CB[0][0] per-draw integers (.x sample index,
// .y stencil bit mask), texture n read with sampler n.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/targiEmit.h"

// ---------------------------------------------------------------- common helpers

// Finishes and destroys the context and returns its program.
TARGIProgram *TARGIShaders_Finish(TARGIEmitContext *ctx);
// Declares RES[s] (s = the sampler's register) typed, of the dimension, FLOAT,
// and emits SAMPLE dst, coord, RES[s], sampler.
void TARGIShaders_EmitSample(TARGIEmitContext *ctx, uint32_t dim, const TARGIOperand &dst,
                             const TARGIOperand &coord, const TARGIOperand &sampler);
// Maps x, y, z of the value through a table stored in rows of a 2D texture:
// bias selector a (0 first half of the row, 1 second half), table component b
// (0..3). The caller declares the table resource. The result is a TEMP.
void TARGIShaders_EmitPlaneSample(TARGIOperand *result, TARGIEmitContext *ctx, uint32_t a, uint32_t b,
                                  const TARGIOperand &value, const TARGIOperand &row, const TARGIOperand &table,
                                  const TARGIOperand &tableSampler);

// ---------------------------------------------------------------- copy and sampled-blit pixel shaders

enum TARGIShadersBlitVariant : uint32_t {
   TARGI_BLIT_COPY = 0,
   TARGI_BLIT_SCALE_BIAS = 1,
   TARGI_BLIT_SWAP_RB = 2,
   TARGI_BLIT_COLORKEY_RGB = 3,
   TARGI_BLIT_COLORKEY_RGBA = 4,
   TARGI_BLIT_OPAQUE = 5,
   TARGI_BLIT_MODULATE = 6,
};

// CONST[0] into colour outputs 0..n-1; n is 1 to 8.
TARGIProgram *TARGIShaders_BuildSolidColorPS(uint32_t n);
TARGIProgram *TARGIShaders_BuildSolidColorPS1(void);
TARGIProgram *TARGIShaders_BuildSolidColorPS8(void);
// Texture 0 sampled at IN[1]; a variant outside 1..6 is the plain copy.
TARGIProgram *TARGIShaders_BuildSampleBlitPS(uint32_t dim, uint32_t variant);
TARGIProgram *TARGIShaders_BuildBlitPS2D(void);
TARGIProgram *TARGIShaders_BuildBlitPS2DOpaque(void);
TARGIProgram *TARGIShaders_BuildBlitPS2DScaleBias(void);
TARGIProgram *TARGIShaders_BuildBlitPSCube(void);
TARGIProgram *TARGIShaders_BuildBlitPS3D(void);
TARGIProgram *TARGIShaders_BuildBlitPS2DArray(void);
TARGIProgram *TARGIShaders_BuildBlitPS2DModulate(void);
TARGIProgram *TARGIShaders_BuildBlitPS2DColorKeyRGB(void);
TARGIProgram *TARGIShaders_BuildBlitPS2DColorKeyRGBA(void);
TARGIProgram *TARGIShaders_BuildBlitPS2DSwapRB(void);

// Texel-exact copies: destination pixel (x, y) reads source texel (x, y) of
// mip 0 (layer 0). Return types 2 SINT, 3 UINT, 4 FLOAT; dimensions 8 2DMS,
// 9 2DMSARRAY.
TARGIProgram *TARGIShaders_BuildTexelCopyPS(uint32_t returnType);
TARGIProgram *TARGIShaders_BuildDepthCopyPS(void);
TARGIProgram *TARGIShaders_BuildSampleCopyMSPS(uint32_t dim, uint32_t returnType);
TARGIProgram *TARGIShaders_BuildDepthCopyMSPS(uint32_t dim);
TARGIProgram *TARGIShaders_BuildStencilBitPS(void);
TARGIProgram *TARGIShaders_BuildStencilBitMSPS(uint32_t dim);

TARGIProgram *TARGIShaders_BuildSampleCopy2DMSSintPS(void);
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSUintPS(void);
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSFloatPS(void);
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSArraySintPS(void);
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSArrayUintPS(void);
TARGIProgram *TARGIShaders_BuildSampleCopy2DMSArrayFloatPS(void);
TARGIProgram *TARGIShaders_BuildDepthCopy2DMSPS(void);
TARGIProgram *TARGIShaders_BuildDepthCopy2DMSArrayPS(void);
TARGIProgram *TARGIShaders_BuildStencilBit2DMSPS(void);
TARGIProgram *TARGIShaders_BuildStencilBit2DMSArrayPS(void);
TARGIProgram *TARGIShaders_BuildTexelCopySintPS(void);
TARGIProgram *TARGIShaders_BuildTexelCopyUintPS(void);
TARGIProgram *TARGIShaders_BuildTexelCopyFloatPS(void);
TARGIProgram *TARGIShaders_BuildTexelCopyArraySintPS(void);
TARGIProgram *TARGIShaders_BuildTexelCopyArrayUintPS(void);
TARGIProgram *TARGIShaders_BuildTexelCopyArrayFloatPS(void);
TARGIProgram *TARGIShaders_BuildDepthCopy2DPS(void);
TARGIProgram *TARGIShaders_BuildDepthCopy2DArrayPS(void);
TARGIProgram *TARGIShaders_BuildStencilBit2DPS(void);
TARGIProgram *TARGIShaders_BuildStencilBit2DArrayPS(void);

// ---------------------------------------------------------------- palette, filtered and colour-key-mask blits

TARGIProgram *TARGIShaders_BuildPaletteLookupPS(void);
TARGIProgram *TARGIShaders_BuildFilteredBlitPS(void);
TARGIProgram *TARGIShaders_BuildColorKeyMaskPS(void);

// ---------------------------------------------------------------- the quad-blit table

typedef TARGIProgram *(*TARGIShadersBuildFn)(void);

struct TARGIShadersQuadBlitEntry {
   uint32_t slot;  // Shim3D's quad-blit type
   const char *name;
   TARGIShadersBuildFn build;  // a new pixel shader
};

inline constexpr uint32_t TARGI_SHADERS_QUAD_BLIT_COUNT = 28;

// Indexed by quad-blit type; the order is fixed, callers choose types by number.
inline constexpr TARGIShadersQuadBlitEntry TARGIShaders_QuadBlitTable[] = {
   {0, "SolidColorPS8", TARGIShaders_BuildSolidColorPS8},
   {1, "BlitPS2D", TARGIShaders_BuildBlitPS2D},
   {2, "BlitPS2DOpaque", TARGIShaders_BuildBlitPS2DOpaque},
   {3, "BlitPS2DScaleBias", TARGIShaders_BuildBlitPS2DScaleBias},
   {4, "BlitPSCube", TARGIShaders_BuildBlitPSCube},
   {5, "PaletteLookupPS", TARGIShaders_BuildPaletteLookupPS},
   {6, "FilteredBlitPS", TARGIShaders_BuildFilteredBlitPS},
   {7, "ColorKeyMaskPS", TARGIShaders_BuildColorKeyMaskPS},
   {8, "SampleCopy2DMSSintPS", TARGIShaders_BuildSampleCopy2DMSSintPS},
   {9, "SampleCopy2DMSUintPS", TARGIShaders_BuildSampleCopy2DMSUintPS},
   {10, "SampleCopy2DMSFloatPS", TARGIShaders_BuildSampleCopy2DMSFloatPS},
   {11, "SampleCopy2DMSArraySintPS", TARGIShaders_BuildSampleCopy2DMSArraySintPS},
   {12, "SampleCopy2DMSArrayUintPS", TARGIShaders_BuildSampleCopy2DMSArrayUintPS},
   {13, "SampleCopy2DMSArrayFloatPS", TARGIShaders_BuildSampleCopy2DMSArrayFloatPS},
   {14, "DepthCopy2DMSPS", TARGIShaders_BuildDepthCopy2DMSPS},
   {15, "DepthCopy2DMSArrayPS", TARGIShaders_BuildDepthCopy2DMSArrayPS},
   {16, "StencilBit2DMSPS", TARGIShaders_BuildStencilBit2DMSPS},
   {17, "StencilBit2DMSArrayPS", TARGIShaders_BuildStencilBit2DMSArrayPS},
   {18, "TexelCopySintPS", TARGIShaders_BuildTexelCopySintPS},
   {19, "TexelCopyUintPS", TARGIShaders_BuildTexelCopyUintPS},
   {20, "TexelCopyFloatPS", TARGIShaders_BuildTexelCopyFloatPS},
   {21, "TexelCopyArraySintPS", TARGIShaders_BuildTexelCopyArraySintPS},
   {22, "TexelCopyArrayUintPS", TARGIShaders_BuildTexelCopyArrayUintPS},
   {23, "TexelCopyArrayFloatPS", TARGIShaders_BuildTexelCopyArrayFloatPS},
   {24, "DepthCopy2DPS", TARGIShaders_BuildDepthCopy2DPS},
   {25, "DepthCopy2DArrayPS", TARGIShaders_BuildDepthCopy2DArrayPS},
   {26, "StencilBit2DPS", TARGIShaders_BuildStencilBit2DPS},
   {27, "StencilBit2DArrayPS", TARGIShaders_BuildStencilBit2DArrayPS},
};
static_assert(sizeof(TARGIShaders_QuadBlitTable) / sizeof(TARGIShaders_QuadBlitTable[0]) ==
                 TARGI_SHADERS_QUAD_BLIT_COUNT,
              "one row per quad-blit type");
static_assert([] {
   for (uint32_t i = 0; i < TARGI_SHADERS_QUAD_BLIT_COUNT; i++) {
      if (TARGIShaders_QuadBlitTable[i].slot != i) {
         return false;
      }
   }
   return true;
}(), "row n builds quad-blit type n");

// ---------------------------------------------------------------- quad vertex shader

// POSITION, GENERIC 0 and GENERIC 1 from IN[0..2] to OUT[0..2] unchanged.
TARGIProgram *TARGIShaders_BuildBlitVS(void);

struct Shim3DElementLayout;  // public/shim3dRecords.h

// The quad's vertex layout: three float4 elements of slot 0 at offsets 0, 16
// and 32, input registers 0, 1, 2. Allocated zeroed from pool
// "Shim3DContext"; the owner frees it there.
Shim3DElementLayout *TARGIShaders_CreateBlitVertexLayout(void);

// ---------------------------------------------------------------- keyed format conversion

// The 16-byte key of a conversion shader; callers cache shaders by its bytes.
struct TARGIShadersConvertKey {
   uint8_t srcFormat;    // SVGA3D format of the sampled source
   uint8_t dstFormat;    // SVGA3D format of the render target
   uint8_t spare0;
   uint8_t fieldParity;  // with snapping: 1 even texel rows, other values odd rows
   uint8_t fieldSnap;    // non-zero: snap to the centres of every other texel row
   uint8_t colorSpace;   // bit 2: the second matrix pair
   uint8_t range;        // bit 1: the full-range matrix of the pair
   uint8_t spare1;
   uint32_t rowScale;    // N, the texel count of both coordinates when snapping
   uint32_t spare2;
};
static_assert(sizeof(TARGIShadersConvertKey) == 16);
static_assert(offsetof(TARGIShadersConvertKey, rowScale) == 8);

// Whether TARGIShaders_BuildFormatConvertPS builds a program for the key's
// source and destination. The formats come from guest surfaces: callers check
// first and skip the blit when this is false (the builder stops the process).
bool TARGIShaders_IsFormatConvertSupported(const TARGIShadersConvertKey *key);
// Texture 0 with sampler 0 is the source; for source 93 (a luma plane)
// texture 1 with sampler 1 is the chroma plane.
TARGIProgram *TARGIShaders_BuildFormatConvertPS(const TARGIShadersConvertKey *key);

// ---------------------------------------------------------------- wide lines and pass-through

// Output list entries as TARGIEmit_GetOutputsPositionLast writes them; the
// POSITION entry is the last one.
typedef TARGIOutputSignatureEntry TARGIShadersOutputEntry;

struct TARGIShadersWideLineEntry {
   TARGIOperand out;  // OUT[r]
   TARGIOperand in;   // IN[v][r]; v is set per use
};

// Built by TARGIShaders_BeginWideLineGS; lives on the generator's stack.
struct TARGIShadersWideLineState {
   TARGIOperand t0;
   TARGIOperand t1;
   TARGIOperand cb;        // CB[0][0]
   uint32_t position;      // index of the position entry (count - 1)
   uint32_t count;
   TARGIShadersWideLineEntry entries[TARGI_MAX_OUTPUTS];
};

// Line input: one strip of four vertices per line. rectangleForm non-zero
// builds the rectangle form, zero the axis-aligned form. 1 <= count <= 128,
// the last entry POSITION.
TARGIProgram *TARGIShaders_BuildWideLineGS(const TARGIShadersOutputEntry *list, uint32_t count,
                                           uint32_t rectangleForm);
// Triangle input drawn as lines: one strip per edge.
TARGIProgram *TARGIShaders_BuildWideLineTriangleGS(const TARGIShadersOutputEntry *list, uint32_t count,
                                                   uint32_t rectangleForm);
// Re-emits every input vertex of primitive 0 POINT, 1 LINE or 2 TRIANGLE with
// the outputs the source program declares, and with the flag the primitive
// id. The program is read with the bounded reader over programWords words; a
// malformed program gives null.
TARGIProgram *TARGIShaders_BuildPassthroughGS(const TARGIProgram *program, uint32_t programWords, uint32_t primitive,
                                              bool copyPrimitiveId);

TARGIEmitContext *TARGIShaders_BeginWideLineGS(uint32_t inputPrimitive, uint32_t maxOutputVertices,
                                               const TARGIShadersOutputEntry *list, uint32_t count,
                                               TARGIShadersWideLineState *state);
void TARGIShaders_AllocTempPair(TARGIEmitContext *ctx, TARGIOperand pair[2]);
void TARGIShaders_EmitPerspectiveDivide(TARGIEmitContext *ctx, const TARGIOperand &dst, const TARGIOperand &src);
void TARGIShaders_EmitWideLineVertexPair(TARGIEmitContext *ctx, TARGIShadersWideLineState *state, uint32_t vertex,
                                         const TARGIOperand &base, const TARGIOperand &offset);
// Segment between two vertices: pair = first | second << 4 (0x10, 0x21, 0x02);
// winding is the TEMP whose .z holds the winding sign, or null.
void TARGIShaders_EmitWideLineSegmentAxis(TARGIEmitContext *ctx, TARGIShadersWideLineState *state, uint32_t pair,
                                          const TARGIOperand *winding);
void TARGIShaders_EmitWideLineSegmentRect(TARGIEmitContext *ctx, TARGIShadersWideLineState *state, uint32_t pair,
                                          const TARGIOperand *winding);

// ---------------------------------------------------------------- patch emulation

TARGIProgram *TARGIShaders_BuildTrianglePatchHS(void);
TARGIProgram *TARGIShaders_BuildTrianglePatchDS(void);

// ---------------------------------------------------------------- change map

// Two float4 elements of slot 0 at offsets 0 and 16 (pool "Shim3DContext").
Shim3DElementLayout *TARGIShaders_CreateChangeMapVertexLayout(void);
TARGIProgram *TARGIShaders_BuildChangeMapVS(void);
TARGIProgram *TARGIShaders_BuildChangeMapComparePS(void);
TARGIProgram *TARGIShaders_BuildChangeMapReducePS(void);

// ---------------------------------------------------------------- coverage blend and resolve

// threeTexture selects the gamma-table form; tableComponent (0..3) is the
// component of the gamma texel that holds the value (unused without the table).
TARGIProgram *TARGIShaders_BuildMultiPlanePS(bool threeTexture, uint32_t tableComponent);
// The mean of all samples of a multisample float texture.
TARGIProgram *TARGIShaders_BuildResolvePS(void);
