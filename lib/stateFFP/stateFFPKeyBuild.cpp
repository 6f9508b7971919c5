// The key build: the legacy render state, the draw's declaration, the
// primitive type and the bound guest shaders condensed into the context's
// StateFFPKey, and the test that decides whether a draw needs a rebuild.
//
// Every guest value read here is either masked into its field, compared, or
// passed to a scan that bounds the guest token stream itself; no guest value
// indexes an array without a bound.
#include <algorithm>
#include <cstring>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "lib/stateFFP/stateFFPTransTSS.h"
#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/panic.h"
#include "public/qel3dContext.h"

namespace {

// StateFFPKey_Update looks at the dirty record first, then compares the declaration and primitive
// class with what the key already holds, and calls StateFFPKey_Build on a difference. The build
// collects the flag words in locals from zero and stores them at the end, while wrap nibbles,
// stage words and sampler entries are patched in place from the dirty bits. The same key record
// must therefore live on from draw to draw. Shader scans come late, because the linkage they feed
// depends on the point and sprite decisions made before.
constexpr uint32_t kSM3VersionBits = 0xFFFE0300u; // version token, bit 16 cleared
// Any of these categories forces a rebuild by itself. Render states are left out because
// StateFFPKey_Update filters them through a per-state mask.
constexpr uint32_t kRebuildCategories = QEL3D_DIRTY_RENDERTARGETS | QEL3D_DIRTY_TEXTURESTAGES |
                                        QEL3D_DIRTY_MATRICES | QEL3D_DIRTY_LIGHTS | QEL3D_DIRTY_SHADERS;
constexpr uint32_t kColorTarget0 = 2; // render-target index of colour 0
constexpr uint32_t kDepthTarget = 0;
constexpr uint32_t kNoSurface = 0xFFFFFFFFu;

// Reinterprets the stored bits without converting the number: 0x3F800000 becomes 1.0f.
float AsFloat(uint32_t bits)
{
   float f;
   std::memcpy(&f, &bits, sizeof f);
   return f;
}

uint32_t RS(const QEL3dContext *L, uint32_t state) { return L->renderStates[state]; }
float RSFloat(const QEL3dContext *L, uint32_t state) { return AsFloat(L->renderStates[state]); }

// State 70 is bit 6 of the second word.
bool RSDirty(const QEL3dContextDirty *D, uint32_t state)
{
   return ((D->renderStates[state / 64] >> (state % 64)) & 1) != 0;
}

// A bound guest shader whose version token (bit 16 cleared) is shader model
// 3. A binding of fewer than four bytes or without tokens is not.
bool IsSM3(const QEL3dShaderBinding &b)
{
   // The checks run left to right, so tokens[0] is read only once the pointer and size are known
   // to be good. Clearing bit 16 makes 0xFFFF0300 and 0xFFFE0300 compare alike, so one test serves
   // pixel and vertex shaders.
   return b.shaderId != -1 && b.tokens != nullptr && b.tokenBytes >= 4 &&
          (b.tokens[0] & ~0x10000u) == kSM3VersionBits;
}

uint32_t TokenCount(const QEL3dShaderBinding &b) { return b.tokens != nullptr ? b.tokenBytes / 4 : 0; }

// The codes fit the two-bit fog fields of vsFlags and vsState; an unknown function gives 0.
uint32_t FogCode(uint32_t function)
{
   switch (function) {
   case SVGA3D_FOGFUNC_LINEAR: return 1;
   case SVGA3D_FOGFUNC_EXP: return 2;
   case SVGA3D_FOGFUNC_EXP2: return 3;
   default: return 0;
   }
}

// Primitive types 0..6 to the class (0 none, 1 point, 2 line, 3 triangle).
uint32_t PrimitiveClass(uint32_t primType)
{
   static constexpr uint8_t kClass[] = {0, 3, 1, 2, 2, 3, 3};
   return primType < sizeof kClass ? kClass[primType] : 0;
}

bool IsTriangleType(uint32_t primType)
{
   return primType == SVGA3D_PRIMITIVE_TRIANGLELIST || primType == SVGA3D_PRIMITIVE_TRIANGLESTRIP ||
          primType == SVGA3D_PRIMITIVE_TRIANGLEFAN;
}

bool IsDepthFormat(uint32_t format)
{
   return format == SVGA3D_Z_D16 || format == SVGA3D_Z_D24S8 || format == SVGA3D_Z_D24X8;
}

bool IsFixedUpFormat(uint32_t format)
{
   return format == SVGA3D_BUMPX8L8V8U8 || format == SVGA3D_CxV8U8 || format == SVGA3D_X8L8V8U8 ||
          format == SVGA3D_A2W10V10U10;
}

bool IsSRGBCandidate(uint32_t format) { return format == SVGA3D_R5G6B5 || format == SVGA3D_B5G6R5_UNORM; }

// Each raw value is masked to its field width, so an oversized one cannot spill into its
// neighbour. The widening to 64 bits comes before the shift because the alpha arguments start at
// bit 32.
uint64_t StageWord(const uint32_t *ts)
{
   return uint64_t(ts[SVGA3D_TS_COLOROP] & 0x1F) << STATEFFPKEY_ST_COLOROP_SHIFT |
          uint64_t(ts[SVGA3D_TS_COLORARG0] & 0x3F) << STATEFFPKEY_ST_COLORARG0_SHIFT |
          uint64_t(ts[SVGA3D_TS_COLORARG1] & 0x3F) << STATEFFPKEY_ST_COLORARG1_SHIFT |
          uint64_t(ts[SVGA3D_TS_COLORARG2] & 0x3F) << STATEFFPKEY_ST_COLORARG2_SHIFT |
          uint64_t(ts[SVGA3D_TS_ALPHAOP] & 0x1F) << STATEFFPKEY_ST_ALPHAOP_SHIFT |
          uint64_t(ts[SVGA3D_TS_ALPHAARG0] & 0x3F) << STATEFFPKEY_ST_ALPHAARG0_SHIFT |
          uint64_t(ts[SVGA3D_TS_ALPHAARG1] & 0x3F) << STATEFFPKEY_ST_ALPHAARG1_SHIFT |
          uint64_t(ts[SVGA3D_TS_ALPHAARG2] & 0x3F) << STATEFFPKEY_ST_ALPHAARG2_SHIFT;
}

// A generator code of 5 or more is keyed as 0, which also keeps it within three bits. Index 2,
// transform flags 3 and generator 1 give 2 | 3 << 3 | 1 << 7 = 0x9A.
uint32_t TexCoordWord(const uint32_t *ts)
{
   const uint32_t gen = ts[SVGA3D_TS_TEXCOORDGEN];
   return (ts[SVGA3D_TS_TEXCOORDINDEX] & STATEFFPKEY_TC_INDEX_MASK) |
          (ts[SVGA3D_TS_TEXTURETRANSFORMFLAGS] & 0xF) << STATEFFPKEY_TC_TRANSFORM_SHIFT |
          (gen < 5 ? gen : 0) << STATEFFPKEY_TC_GEN_SHIFT;
}

void SamplerEntry(const uint32_t *ts, StateFFPSurfaceFn surfaceFormat, const Shim3DHostCaps *caps,
                  StateFFPKeyTexStage *out)
{
   const uint32_t sid = ts[SVGA3D_TS_BIND_TEXTURE];
   const uint32_t format = sid != kNoSurface ? surfaceFormat(sid) : 0;
   const uint32_t u = ts[SVGA3D_TS_ADDRESSU] & 7, v = ts[SVGA3D_TS_ADDRESSV] & 7, w = ts[SVGA3D_TS_ADDRESSW] & 7;
   uint32_t bits = (ts[SVGA3D_TS_MAGFILTER] & 7) << STATEFFPKEY_TS_MAGFILTER_SHIFT |
                   (ts[SVGA3D_TS_MINFILTER] & 7) << STATEFFPKEY_TS_MINFILTER_SHIFT |
                   u << STATEFFPKEY_TS_ADDRESSU_SHIFT | v << STATEFFPKEY_TS_ADDRESSV_SHIFT |
                   w << STATEFFPKEY_TS_ADDRESSW_SHIFT;
   if (ts[SVGA3D_TS_COLOR_KEY_ENABLE] != 0) {
      bits |= STATEFFPKEY_TS_COLORKEY;
   }
   const bool fix = StateFFPHostCaps_borderColorFormatFix(caps) && IsFixedUpFormat(format);
   if (fix) {
      bits |= STATEFFPKEY_TS_FORMAT_FIX;
   }
   if (AsFloat(ts[SVGA3D_TS_GAMMA]) > 1.0f && IsSRGBCandidate(format)) {
      bits |= STATEFFPKEY_TS_SRGB;
   }
   // The format enters the key just when colour keying or the fix-up needs it; otherwise textures
   // that differ in format alone share one sampler entry.
   if ((bits & (STATEFFPKEY_TS_COLORKEY | STATEFFPKEY_TS_FORMAT_FIX)) != 0) {
      bits |= (format & 0xFF) << STATEFFPKEY_TS_FORMAT_SHIFT;
   }
   const bool border = u == SVGA3D_TEX_ADDRESS_BORDER || v == SVGA3D_TEX_ADDRESS_BORDER ||
                       w == SVGA3D_TEX_ADDRESS_BORDER;
   StateFFPKey_Store32(out->bits, bits);
   // Zero is written when the colour is not needed, so an old border colour cannot keep two
   // otherwise equal keys apart.
   StateFFPKey_Store32(out->borderColor, fix && border ? ts[SVGA3D_TS_BORDERCOLOR] : 0);
}

// The output slot of a guest vertex shader that carries the sprite
// coordinate: its TEXCOORD 0 output, else the first unused slot, claimed as
// TEXCOORD 0 for the linkage built after it. The scan leaves at least two
// slots unused, so a slot is always found.
uint32_t SpriteSlot(ShaderTransSemantic outputs[SHADERTRANS_VS_OUTPUTS])
{
   for (uint32_t r = 0; r < SHADERTRANS_VS_OUTPUTS; r++) {
      if (outputs[r].usage == SHADERTRANS_USAGE_TEXCOORD && outputs[r].usageIndex == 0) {
         return r;
      }
   }
   // This needs a second pass: an unused slot may come before the real TEXCOORD 0 output, and
   // claiming it early would give the shader two.
   for (uint32_t r = 0; r < SHADERTRANS_VS_OUTPUTS; r++) {
      if (outputs[r].usage == SHADERTRANS_USAGE_UNUSED) {
         outputs[r] = {SHADERTRANS_USAGE_TEXCOORD, 0};
         return r;
      }
   }
   VERIFY(false);
   return 0;
}

// Does nothing unless the stored gsState has the sprite-coordinate bit, so gsState must be written
// to the key first. Slot 3 lands in bits 4-8 as 0x30.
void StoreSpriteSlot(StateFFPKey *key, uint32_t slot)
{
   uint16_t gs = StateFFPKey_GSState(key);
   if ((gs & STATEFFPKEY_GSS_SPRITE_COORDS) != 0) {
      gs = uint16_t((gs & ~(0x1Fu << STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT)) | (slot & 0x1F) << STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT);
      StateFFPKey_Store16(key->gs.gsState, gs);
   }
}

// Null vsOutputs means fixed-function vertex processing, which has its own layout. Setting
// linkageKind to 1 makes the PS hash and equality read ps3Linkage and ignore whatever ps2Linkage
// still holds.
void BuildPS3Linkage(const QEL3dShaderBinding &ps, const ShaderTransSemantic *vsOutputs, StateFFPKey *key)
{
   PS3InputSignature signature;
   (void)ShaderTrans_ScanPS3Inputs(TokenCount(ps), ps.tokens, &signature);
   PS3InputRegLayout layout;
   if (vsOutputs == nullptr) {
      PS3InputRegLayoutForFFP(&signature, &layout);
   } else {
      PS3InputRegLayoutForVS(&signature, vsOutputs, &layout);
   }
   std::memcpy(key->ps.ps3Linkage, &layout, sizeof layout);
   key->ps.linkageKind = 1;
}

// Kind 0 takes ps3Linkage out of the hash and equality, so its old bytes need no clearing.
void BuildPS2Linkage(const ShaderTransSemantic *vsOutputs, StateFFPKey *key)
{
   PS2InputRegLayout layout;
   if (vsOutputs == nullptr) {
      PS2InputRegLayoutForFFP(&layout);
   } else {
      PS2InputRegLayoutForVS(vsOutputs, &layout);
   }
   std::memcpy(key->ps.ps2Linkage, &layout, sizeof layout);
   key->ps.linkageKind = 0;
}

} // namespace

// Reserved bytes and contextId are not written here although parts of them are hashed, so the key
// must start zeroed and have its context id set separately. Both surface callbacks are called just
// for bound surfaces.
void StateFFPKey_Build(const QEL3dContext *L, uint32_t numDecls, const StateFFPVertexElement *decls,
                       bool pretransformed, const QEL3dContextDirty *D, StateFFPSurfaceFn surfaceDimension,
                       StateFFPSurfaceFn surfaceFormat, uint32_t primType, const Shim3DHostCaps *caps,
                       StateFFPKey *key)
{
   StateFFPKey_StoreHostCaps(caps);
   const QEL3dShaderBinding &vsBinding = L->shaders[0];
   const QEL3dShaderBinding &psBinding = L->shaders[1];

   // 1. Shader ids and the cleared flag fields.
   uint32_t vsId = uint32_t(vsBinding.shaderId);
   const uint32_t psId = uint32_t(psBinding.shaderId);
   key->vs.vsFlags = 0;
   std::memset(key->vs.vsState, 0, 8); // vsState, texCoordReadMask, lightGroups, vsOptions, reserved
   uint32_t vsState = 0;
   uint8_t vsOptions = 0;
   uint8_t lightGroups = 0;
   uint64_t psState = 0;

   // 2. The declaration.
   const bool hasDecl = decls != nullptr;
   const uint32_t numElements = std::min(numDecls, uint32_t(STATEFFPKEY_NUM_ELEMENTS));
   bool hasPSize = false;
   if (hasDecl) {
      StateFFPKey_SetElementCount(key, numElements);
      // The local is seeded from the key because the final store replaces the whole word; without
      // this the element count would be lost.
      vsState = StateFFPKey_VSState(key);
      if (pretransformed) {
         vsOptions |= STATEFFPKEY_VSO_PRETRANSFORMED;
         // Pre-transformed vertices bypass a bound guest vertex shader. This must precede ffpVS,
         // which steers the lighting, fog and linkage steps.
         vsId = STATEFFPKEY_NO_SHADER;
      }
      for (uint32_t i = 0; i < numElements; i++) {
         StateFFPKey_Store32(key->vs.elements[i], StateFFPKey_PackVertexElement(&decls[i]));
         hasPSize |= decls[i].usage == SHADERTRANS_USAGE_PSIZE;
      }
   }
   const bool ffpVS = vsId == STATEFFPKEY_NO_SHADER;
   StateFFPKey_Store32(key->vs.vsId, vsId);
   StateFFPKey_Store32(key->ps.psId, psId);

   // 3. Specular.
   uint8_t vsFlags = RS(L, SVGA3D_RS_SPECULARENABLE) != 0 ? STATEFFPKEY_VSF_SPECULAR : 0;

   // 4. Fog; never with a shader model 3 shader bound.
   if (RS(L, SVGA3D_RS_FOGENABLE) != 0 && !IsSM3(psBinding) && !IsSM3(vsBinding)) {
      vsFlags |= STATEFFPKEY_VSF_FIXED_FOG;
      const float *proj = L->transforms[SVGA3D_TRANSFORM_PROJECTION];
      // With 0, 0, 0, 1 in these four places the projected w is constant and of no use for fog. A
      // perspective matrix with 1 at index 11 and 0 at index 15 sets the flag.
      if (!(proj[3] == 0.0f && proj[7] == 0.0f && proj[11] == 0.0f && proj[15] == 1.0f)) {
         vsFlags |= STATEFFPKEY_VSF_PROJ_NOT_AFFINE;
      }
      const uint32_t mode = RS(L, SVGA3D_RS_FOGMODE);
      const uint32_t code = FogCode(mode & 0xFFFF);
      // The mode word holds the function in its low 16 bits and the fog type in bits 16-23. The
      // pixel code goes into vsFlags, which the PS part receives as a copy; the vertex code
      // matters just to the fixed-function vertex variant.
      if (((mode >> 16) & 0xFF) == SVGA3D_FOGTYPE_PIXEL) {
         vsFlags |= uint8_t(code << STATEFFPKEY_VSF_PIXEL_FOG_SHIFT);
      } else if (ffpVS) {
         vsState |= code << STATEFFPKEY_VSS_VERTEX_FOG_SHIFT;
      }
   }

   // 5. Fixed-function vertex processing: lighting, blending, materials, lights.
   if (ffpVS) {
      vsState |= RS(L, SVGA3D_RS_LIGHTINGENABLE) != 0 ? uint32_t(STATEFFPKEY_VSS_LIGHTING) : 0u;
      vsState |= RS(L, SVGA3D_RS_NORMALIZENORMALS) != 0 ? uint32_t(STATEFFPKEY_VSS_NORMALIZE) : 0u;
      vsState |= RS(L, SVGA3D_RS_LOCALVIEWER) != 0 ? uint32_t(STATEFFPKEY_VSS_LOCAL_VIEWER) : 0u;
      vsState |= RS(L, SVGA3D_RS_POINTSCALEENABLE) != 0 ? uint32_t(STATEFFPKEY_VSS_POINT_SCALE) : 0u;
      vsState |= (RS(L, SVGA3D_RS_VERTEXBLEND) & 3) << STATEFFPKEY_VSS_VERTEXBLEND_SHIFT;
      if (RS(L, SVGA3D_RS_VERTEXMATERIALENABLE) != 0) {
         vsState |= (RS(L, SVGA3D_RS_AMBIENTMATERIALSOURCE) & 3) << STATEFFPKEY_VSS_AMBIENT_SRC_SHIFT;
         vsState |= (RS(L, SVGA3D_RS_DIFFUSEMATERIALSOURCE) & 3) << STATEFFPKEY_VSS_DIFFUSE_SRC_SHIFT;
         vsState |= (RS(L, SVGA3D_RS_SPECULARMATERIALSOURCE) & 3) << STATEFFPKEY_VSS_SPECULAR_SRC_SHIFT;
         vsState |= (RS(L, SVGA3D_RS_EMISSIVEMATERIALSOURCE) & 3) << STATEFFPKEY_VSS_EMISSIVE_SRC_SHIFT;
      }
      uint32_t lights = 0;
      for (const QEL3dLight &light : L->lights) {
         if (light.enabled == 0) {
            continue;
         }
         // The low nibble counts point lights and the high nibble point and spot lights together.
         // Two point lights, one spot light and one of another type give 0x11 + 0x11 + 0x10 =
         // 0x32, with a total of 4.
         if (light.data.type == SVGA3D_LIGHTTYPE_POINT) {
            lightGroups = uint8_t(lightGroups + 0x11);
         } else if (light.data.type == SVGA3D_LIGHTTYPE_SPOT2) {
            lightGroups = uint8_t(lightGroups + 0x10);
         }
         lights++;
      }
      vsState |= lights << STATEFFPKEY_VSS_NUM_LIGHTS_SHIFT;
   }

   // 6. Points drawn, and whether they need a size.
   const bool pointList = primType == SVGA3D_PRIMITIVE_POINTLIST;
   const bool pointFill = (RS(L, SVGA3D_RS_FILLMODE) & 0xFFFF) == SVGA3D_FILLMODE_POINT && IsTriangleType(primType);
   const bool pointSprites = RS(L, SVGA3D_RS_POINTSPRITEENABLE) != 0;
   const float pointSize = RSFloat(L, SVGA3D_RS_POINTSIZE);
   if ((pointList || pointFill) && (pointSize > 1.0f || pointSprites)) {
      vsOptions |= STATEFFPKEY_VSO_POINT_SIZE;
   }

   // 7. Wrap nibbles of the dirty wrap states.
   for (uint32_t i = 0; i < 16; i++) {
      if (RSDirty(D, SVGA3D_RS_WRAP0 + i)) {
         // Wrap state 5 is the high nibble of byte 2. The other nibble is kept, since its state
         // may not be dirty and would not be written again.
         uint8_t &b = key->gs.wrapModes[i / 2];
         const uint32_t shift = (i % 2) * 4;
         b = uint8_t((b & ~(0xFu << shift)) | (RS(L, SVGA3D_RS_WRAP0 + i) & 0xF) << shift);
      }
   }

   // 8-9. Primitive class and point expansion.
   uint16_t gs = uint16_t(StateFFPKey_GSState(key) & ~uint32_t(STATEFFPKEY_GSS_PRIM_MASK |
                                                               STATEFFPKEY_GSS_SPRITE_COORDS |
                                                               STATEFFPKEY_GSS_EXPAND_POINTS));
   gs |= uint16_t(PrimitiveClass(primType));
   // A size supplied per vertex is not known here, so its mere presence in the declaration counts
   // as large.
   const bool sizeLarge = hasPSize || (RS(L, SVGA3D_RS_POINTSCALEENABLE) == 0 && pointSize > 1.0f);
   const bool nativeSprites = StateFFPHostCaps_nativePointSprites(caps);
   bool expand = false;
   if (pointList) {
      expand = sizeLarge && !nativeSprites;
   } else if (pointFill) {
      const float depthBias = RSFloat(L, SVGA3D_RS_DEPTHBIAS);
      // Filled points need expansion for any of three reasons: the host cannot draw them, it
      // cannot draw them large, or it cannot bias their depth. The last counts just when the bias
      // is nonzero, depth testing is on and a depth target is bound.
      expand = !StateFFPHostCaps_nativePointFill(caps) || (sizeLarge && !nativeSprites) ||
               (!StateFFPHostCaps_pointFillDepthBias(caps) && depthBias != 0.0f && RS(L, SVGA3D_RS_ZENABLE) != 0 &&
                L->renderTargets[kDepthTarget].sid != -1);
   }
   if (pointList || pointFill) {
      gs |= expand ? STATEFFPKEY_GSS_EXPAND_POINTS : 0;
      gs |= !nativeSprites && pointSprites ? STATEFFPKEY_GSS_SPRITE_COORDS : 0;
   }
   // Stored now because StoreSpriteSlot and step 14 read the flags back from the key.
   StateFFPKey_Store16(key->gs.gsState, gs);

   // 10-11. Alpha test, sRGB output, flat shading.
   if (RS(L, SVGA3D_RS_ALPHATESTENABLE) != 0) {
      psState |= RS(L, SVGA3D_RS_ALPHAFUNC) & STATEFFPKEY_PSS_ALPHAFUNC_MASK;
   }
   const float gamma = RSFloat(L, SVGA3D_RS_OUTPUTGAMMA);
   const int32_t color0 = L->renderTargets[kColorTarget0].sid;
   // The order matters: the format is asked for only after the colour target is known to be bound.
   if (gamma != 1.0f && gamma > 0.0f && color0 != -1 && IsSRGBCandidate(surfaceFormat(uint32_t(color0)))) {
      psState |= STATEFFPKEY_PSS_SRGB_OUT;
   }
   if (RS(L, SVGA3D_RS_SHADEMODE) == SVGA3D_SHADEMODE_FLAT) {
      psState |= STATEFFPKEY_PSS_FLAT;
   }

   // 12. Texture kinds.
   if (hasDecl) {
      // Kinds are recomputed for all sixteen samplers, dirty or not, because psState starts from
      // zero on each build. A clear has no declaration and keeps them at none.
      for (uint32_t s = 0; s < STATEFFPKEY_NUM_SAMPLERS; s++) {
         const uint32_t sid = L->textureStages[s][SVGA3D_TS_BIND_TEXTURE];
         if (sid == kNoSurface) {
            continue;
         }
         const uint32_t dim = surfaceDimension(sid);
         uint64_t kind = dim == 4   ? STATEFFP_TEXKIND_CUBE
                         : dim == 3 ? STATEFFP_TEXKIND_VOLUME
                         : IsDepthFormat(surfaceFormat(sid)) ? STATEFFP_TEXKIND_DEPTH
                                                             : STATEFFP_TEXKIND_2D;
         // A cube map on sampler 2 gives 3 << 11 = 0x1800. Sampler 15 ends at bit 52, right below
         // the stage count, which is why kind is 64 bits wide.
         psState |= kind << (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * s);
      }
   }

   // 13. Stage and sampler entries of the dirty stages.
   if ((D->flags & QEL3D_DIRTY_TEXTURESTAGES) != 0) {
      for (uint32_t i = 0; i < STATEFFPKEY_NUM_STAGES; i++) {
         // A clean stage keeps its words from the previous build.
         if (((D->textureStages >> i) & 1) == 0) {
            continue;
         }
         const uint32_t *ts = L->textureStages[i];
         const uint8_t bit = uint8_t(1u << i);
         key->vs.projectedMask = uint8_t((key->vs.projectedMask & ~bit) |
                                         ((ts[SVGA3D_TS_TEXTURETRANSFORMFLAGS] & SVGA3D_TEX_PROJECTED) ? bit : 0));
         StateFFPKey_Store32(key->vs.texCoords[i], TexCoordWord(ts));
         StateFFPKey_Store64(key->ps.stages[i], StageWord(ts));
      }
      for (uint32_t s = 0; s < STATEFFPKEY_NUM_SAMPLERS; s++) {
         if (((D->textureStages >> s) & 1) != 0) {
            SamplerEntry(L->textureStages[s], surfaceFormat, caps, &key->ps.samplers[s]);
         }
      }
   }

   // 14. Texture-coordinate mask and the active stage count.
   StateFFPKey_Store64(key->ps.psState, psState);
   uint8_t texCoordReadMask = 0xFF;
   if (psId == STATEFFPKEY_NO_SHADER) {
      uint32_t count = 0;
      texCoordReadMask = StateFFP_TSSAnalyzeStages(&key->ps, &count);
      psState |= uint64_t(count & 0xF) << STATEFFPKEY_PSS_NUM_STAGES_SHIFT;
   }
   // The GS part is hashed whole, so a slot left from an earlier sprite draw would split equal
   // variants.
   if ((StateFFPKey_GSState(key) & STATEFFPKEY_GSS_SPRITE_COORDS) == 0) {
      StateFFPKey_Store16(key->gs.gsState,
                          uint16_t(StateFFPKey_GSState(key) & ~(0x1Fu << STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT)));
   }

   // 15. The vertex-to-pixel linkage.
   if (!StateFFPHostCaps_vsPsLinkage(caps)) {
      StateFFPKey_Store16(key->vs.inputMask, 0xFFFF);
      key->ps.linkageKind = 0;
      std::memset(key->ps.ps2Linkage, 0, sizeof key->ps.ps2Linkage);
   } else if (ffpVS) {
      StateFFPKey_Store16(key->vs.inputMask, 0xFFFF);
      StoreSpriteSlot(key, 3);
      if (IsSM3(psBinding)) {
         BuildPS3Linkage(psBinding, nullptr, key);
      } else {
         BuildPS2Linkage(nullptr, key);
      }
   } else {
      ShaderTransSemantic outputs[SHADERTRANS_VS_OUTPUTS];
      ShaderTransSemantic inputs[SHADERTRANS_VS_INPUTS];
      // A shader the scan refuses keys by what it filled; its translation
      // fails later.
      (void)ShaderTrans_ScanVSSemantics(TokenCount(vsBinding), vsBinding.tokens,
                                        (vsOptions & STATEFFPKEY_VSO_POINT_SIZE) != 0, outputs, inputs);
      // Limited to sprite draws because SpriteSlot may claim an unused output. It runs before the
      // linkage is built so that the claim is seen there, even with native sprites, where
      // StoreSpriteSlot writes nothing.
      if (pointSprites && (pointList || pointFill)) {
         StoreSpriteSlot(key, SpriteSlot(outputs));
      }
      static_assert(sizeof(StateFFPVertexElement) == 9 * sizeof(uint32_t));
      uint16_t mask = 0;
      // The declaration is passed as bare words, nine per element, which the assertion above pins
      // down. A clear passes no elements.
      VSInputRegMaskForVertexDecl(inputs, hasDecl ? numElements : 0,
                                  hasDecl ? reinterpret_cast<const uint32_t *>(decls) : nullptr, &mask);
      StateFFPKey_Store16(key->vs.inputMask, mask);
      if (IsSM3(psBinding)) {
         BuildPS3Linkage(psBinding, outputs, key);
      } else {
         BuildPS2Linkage(outputs, key);
      }
   }

   // 16-18. Host alpha test, clip planes, the copy of the first VS bytes.
   if (StateFFPHostCaps_hostAlphaTest(caps)) {
      // When the host does the alpha test the function is dropped from the key, so draws that
      // differ just in it share a pixel variant.
      psState &= ~uint64_t(STATEFFPKEY_PSS_ALPHAFUNC_MASK);
   }
   // The six plane bits land in bits 1-6, between the pre-transformed flag and the point-size
   // flag; all six give 0x7E.
   vsOptions |= uint8_t((RS(L, SVGA3D_RS_CLIPPLANEENABLE) & 0x3F) << STATEFFPKEY_VSO_CLIPPLANES_SHIFT);

   key->vs.vsFlags = vsFlags;
   StateFFPKey_Store32(key->vs.vsState, vsState);
   key->vs.texCoordReadMask = texCoordReadMask;
   key->vs.lightGroups = lightGroups;
   key->vs.vsOptions = vsOptions;
   StateFFPKey_Store64(key->ps.psState, psState);
   // Must follow the store of vsFlags and the projectedMask update in step 13, since both lie in
   // the four bytes copied.
   std::memcpy(key->ps.vsFlagsCopy, &key->vs, sizeof key->ps.vsFlagsCopy);
}

bool StateFFPKey_Update(const QEL3dContext *L, uint32_t numDecls, const StateFFPVertexElement *decls,
                        bool pretransformed, const QEL3dContextDirty *D, StateFFPSurfaceFn surfaceDimension,
                        StateFFPSurfaceFn surfaceFormat, uint32_t primType, const Shim3DHostCaps *caps,
                        StateFFPKey *key)
{
   // A dirty render state counts just when its bit is in the update masks, so changing a state the
   // key does not read costs no rebuild.
   bool rebuild = (D->flags & kRebuildCategories) != 0 ||
                  ((D->flags & QEL3D_DIRTY_RENDERSTATES) != 0 &&
                   ((D->renderStates[0] & STATEFFPKEY_UPDATE_STATES_LO) != 0 ||
                    (D->renderStates[1] & STATEFFPKEY_UPDATE_STATES_HI) != 0));
   // A clear passes no declaration and skips this comparison, so its primitive type alone does not
   // trigger a rebuild.
   if (!rebuild && decls != nullptr) {
      const uint32_t n = std::min(numDecls, uint32_t(STATEFFPKEY_NUM_ELEMENTS));
      // The primitive class is compared, not the type: going from a triangle list to a strip keeps
      // the key. The count check also ensures that the loop below compares just elements the key
      // really holds.
      rebuild = pretransformed != ((key->vs.vsOptions & STATEFFPKEY_VSO_PRETRANSFORMED) != 0) ||
                n != StateFFPKey_ElementCount(key) ||
                PrimitiveClass(primType) != (StateFFPKey_GSState(key) & STATEFFPKEY_GSS_PRIM_MASK);
      // Elements are compared in packed form, so a new offset, stride or surface leaves the key
      // alone. The loop stops at the first difference.
      for (uint32_t i = 0; i < n && !rebuild; i++) {
         rebuild = StateFFPKey_PackVertexElement(&decls[i]) != StateFFPKey_Load32(key->vs.elements[i]);
      }
   }
   if (!rebuild) {
      return false;
   }
   StateFFPKey_Build(L, numDecls, decls, pretransformed, D, surfaceDimension, surfaceFormat, primType, caps, key);
   return true;
}
