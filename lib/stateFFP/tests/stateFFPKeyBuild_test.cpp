// The key build from legacy state: each step's fields from a table of
// device-default contexts with one change each, the dirty-only refresh of
// the per-stage, per-sampler and wrap fields, and the update test.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/tests/keyBuildScene.h"
#include "lib/stateFFP/tests/sm3Asm.h"

namespace {

using namespace KeyBuildScene;

// The token vector is a function-local static, built on first use and alive until the program
// ends, so a scene can go on pointing at the tokens after the setup lambda has returned. PS30,
// VS30 and VS20 work the same way.
const std::vector<uint32_t> &PS20()
{
   static const std::vector<uint32_t> t = SM3Asm(SM3_Version(true, 2, 0)).End();
   return t;
}
// The two declarations give the linkage step something to match: input 0 is TEXCOORD 0 and input 1
// is COLOR 0, which the ps_3_0 linkage case expects at slots 3 and 1.
const std::vector<uint32_t> &PS30()
{
   // dcl_texcoord0 v0, dcl_color0 v1
   static const std::vector<uint32_t> t = SM3Asm(SM3_Version(true, 3, 0))
                                              .Dcl(USAGE_TEXCOORD, 0, SM3_Dst(SM3_REG_INPUT, 0))
                                              .Dcl(USAGE_COLOR, 0, SM3_Dst(SM3_REG_INPUT, 1))
                                              .End();
   return t;
}
// Serves the fog case, where what counts is that the bound vertex shader has version 3.
const std::vector<uint32_t> &VS30()
{
   static const std::vector<uint32_t> t = SM3Asm(SM3_Version(false, 3, 0))
                                              .Dcl(USAGE_POSITION, 0, SM3_Dst(SM3_REG_INPUT, 0))
                                              .Dcl(USAGE_POSITION, 0, SM3_Dst(SM3_REG_OUTPUT, 0))
                                              .End();
   return t;
}
// vs_2_0: dcl_position v0, dcl_texcoord0 v1; writes oPos and oT1.
const std::vector<uint32_t> &VS20()
{
   // Writing texture coordinate 1 and not 0 matters to two cases: guest linkage finds a source for
   // t1 alone, and the point sprite case has to claim a slot for the absent TEXCOORD 0.
   static const std::vector<uint32_t> t = SM3Asm(SM3_Version(false, 2, 0))
                                              .Dcl(USAGE_POSITION, 0, SM3_Dst(SM3_REG_INPUT, 0))
                                              .Dcl(USAGE_TEXCOORD, 0, SM3_Dst(SM3_REG_INPUT, 1))
                                              .Op(1, {SM3_Dst(SM3_REG_RASTOUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
                                              .Op(1, {SM3_Dst(SM3_REG_OUTPUT, 1), SM3_Src(SM3_REG_INPUT, 1)})
                                              .End();
   return t;
}

// Ordered comparisons with NaN are false, so a NaN point size or gamma must end up on the same
// path as a value that needs no special handling.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row of the table. setup changes a fresh default scene before the key is built; check gets
// the scene as const afterwards and compares the fields that the change should affect.
struct BuildCase {
   const char *name;
   std::function<void(Scene &)> setup;
   std::function<void(const Scene &)> check;
};

// Rows do not depend on each other or on their order, because the test gives each one its own
// Scene. To cover a new rule, add a row with the smallest change to the defaults that triggers it.
std::vector<BuildCase> BuildCases()
{
   return {
      {"device defaults, one FLOAT3 position",
       [](Scene &) {},
       [](const Scene &s) {
          EXPECT_EQ(StateFFPKey_VSId(&s.key), STATEFFPKEY_NO_SHADER);
          EXPECT_EQ(StateFFPKey_PSId(&s.key.ps), STATEFFPKEY_NO_SHADER);
          // Lighting 9 and local viewer 54 default on; material sources
          // diffuse 1 and specular 2 under VERTEXMATERIALENABLE 1.
          EXPECT_EQ(s.VSState(), 1u | STATEFFPKEY_VSS_LIGHTING | STATEFFPKEY_VSS_LOCAL_VIEWER | 1u << 19 | 2u << 21);
          EXPECT_EQ(s.key.vs.vsFlags, 0u);
          EXPECT_EQ(s.key.vs.vsOptions, 0u);
          EXPECT_EQ(s.key.vs.lightGroups, 0u);
          // Class 3, triangles, with no expansion or sprite bits.
          EXPECT_EQ(s.GSState(), 3u);
          EXPECT_EQ(s.PSState(), 0u) << "stage 0 DISABLE: no active stage, no alpha test";
          EXPECT_EQ(s.key.vs.texCoordReadMask, 0u);
          // While no guest linkage is worked out, the mask stays at all sixteen inputs.
          EXPECT_EQ(StateFFPKey_Load16(s.key.vs.inputMask), 0xFFFF);
          EXPECT_EQ(StateFFPKey_Load32(s.key.vs.texCoords[5]), 5u) << "coordinate index = stage";
          // The pixel part of the key repeats the first four bytes of the vertex part.
          // FieldsOfEachStep repeats this check after every row.
          EXPECT_EQ(0, std::memcmp(s.key.ps.vsFlagsCopy, &s.key.vs, 4));
       }},
      {"pre-transformed vertices drop a bound vertex shader",
       [](Scene &s) {
          // The shader stays bound; it is the pre-transformed flag that makes the key record no
          // shader.
          s.Shader(0, 4, VS20());
          s.decl = {Element(DECL_FLOAT4, USAGE_POSITIONT)};
          s.pretransformed = true;
       },
       [](const Scene &s) {
          EXPECT_EQ(StateFFPKey_VSId(&s.key), STATEFFPKEY_NO_SHADER);
          EXPECT_EQ(s.key.vs.vsOptions & STATEFFPKEY_VSO_PRETRANSFORMED, STATEFFPKEY_VSO_PRETRANSFORMED);
       }},
      {"a guest vertex shader keys no fixed-function vertex state",
       [](Scene &s) { s.Shader(0, 4, VS20()).RS(SVGA3D_RS_POINTSCALEENABLE, 1); },
       [](const Scene &s) {
          EXPECT_EQ(StateFFPKey_VSId(&s.key), 4u);
          // The default lighting and material bits are gone as well, and the point scale set above
          // leaves no trace. Guest shaders thus do not multiply keys over state they do not use.
          EXPECT_EQ(s.VSState(), 1u) << "only the element count";
       }},
      {"specular, vertex LINEAR fog, affine projection",
       [](Scene &s) { s.RS(SVGA3D_RS_SPECULARENABLE, 1).RS(SVGA3D_RS_FOGENABLE, 1).RS(SVGA3D_RS_FOGMODE, 0x01010003); },
       [](const Scene &s) {
          EXPECT_EQ(s.key.vs.vsFlags, STATEFFPKEY_VSF_SPECULAR | STATEFFPKEY_VSF_FIXED_FOG);
          EXPECT_EQ((s.VSState() >> STATEFFPKEY_VSS_VERTEX_FOG_SHIFT) & 3, 1u);
       }},
      {"pixel EXP2 fog with a non-affine projection goes to vsFlags only",
       [](Scene &s) {
          // The fog mode carries the function in its low half and vertex (1) or pixel (2) in the
          // byte above. Functions are renumbered for the key: LINEAR 3 becomes 1, EXP 1 becomes 2,
          // and EXP2 2 becomes 3, as expected here.
          s.RS(SVGA3D_RS_FOGENABLE, 1).RS(SVGA3D_RS_FOGMODE, 0x01020002);
          // Elements 11 and 15 set to 1 and 0 make w follow z, as in a perspective matrix, which
          // the key records as not affine.
          s.L.transforms[SVGA3D_TRANSFORM_PROJECTION][11] = 1.0f;
          s.L.transforms[SVGA3D_TRANSFORM_PROJECTION][15] = 0.0f;
       },
       [](const Scene &s) {
          EXPECT_EQ(s.key.vs.vsFlags,
                    STATEFFPKEY_VSF_FIXED_FOG | STATEFFPKEY_VSF_PROJ_NOT_AFFINE | 3u << STATEFFPKEY_VSF_PIXEL_FOG_SHIFT);
          EXPECT_EQ((s.VSState() >> STATEFFPKEY_VSS_VERTEX_FOG_SHIFT) & 3, 0u);
       }},
      {"pixel EXP fog", [](Scene &s) { s.RS(SVGA3D_RS_FOGENABLE, 1).RS(SVGA3D_RS_FOGMODE, 0x01020001); },
       [](const Scene &s) { EXPECT_EQ(s.key.vs.vsFlags, STATEFFPKEY_VSF_FIXED_FOG | 2u << STATEFFPKEY_VSF_PIXEL_FOG_SHIFT); }},
      {"fog function 4 gives code 0", [](Scene &s) { s.RS(SVGA3D_RS_FOGENABLE, 1).RS(SVGA3D_RS_FOGMODE, 0x01010004); },
       [](const Scene &s) {
          // The fog flag depends on the enable state and the shader versions, so it stays set even
          // when the function has no code.
          EXPECT_EQ(s.key.vs.vsFlags, STATEFFPKEY_VSF_FIXED_FOG);
          EXPECT_EQ((s.VSState() >> STATEFFPKEY_VSS_VERTEX_FOG_SHIFT) & 3, 0u);
       }},
      {"fog with a ps_3_0 bound stays off",
       [](Scene &s) { s.RS(SVGA3D_RS_FOGENABLE, 1).Shader(1, 2, PS30()); },
       [](const Scene &s) {
          // Shader model 3 on either side switches off both the fog flag and the fog code; the
          // next case shows it for the vertex side.
          EXPECT_EQ(s.key.vs.vsFlags, 0u);
          EXPECT_EQ((s.VSState() >> STATEFFPKEY_VSS_VERTEX_FOG_SHIFT) & 3, 0u);
       }},
      {"fog with a vs_3_0 bound stays off", [](Scene &s) { s.RS(SVGA3D_RS_FOGENABLE, 1).Shader(0, 2, VS30()); },
       [](const Scene &s) { EXPECT_EQ(s.key.vs.vsFlags, 0u); }},
      {"a zero-byte bound shader is not shader model 3",
       [](Scene &s) {
          s.RS(SVGA3D_RS_FOGENABLE, 1);
          s.L.shaders[1] = {3, 0, nullptr};
          // Static because the scene keeps a pointer to it and the build reads the scene after
          // this lambda has returned.
          static const uint32_t sm3 = 0xFFFF0300;
          s.L.shaders[0] = {3, 2, &sm3}; // two bytes of a vs token: too short to read
       },
       [](const Scene &s) {
          // Neither shader offers a full version token, so neither counts as version 3 and fog
          // stays on. The pixel shader's id is still keyed, and all eight coordinate sets are
          // marked as read.
          EXPECT_EQ(s.key.vs.vsFlags & STATEFFPKEY_VSF_FIXED_FOG, STATEFFPKEY_VSF_FIXED_FOG);
          EXPECT_EQ(StateFFPKey_PSId(&s.key.ps), 3u);
          EXPECT_EQ(s.key.vs.texCoordReadMask, 0xFFu);
       }},
      {"lighting state, blending and materials",
       [](Scene &s) {
          s.RS(SVGA3D_RS_NORMALIZENORMALS, 1).RS(SVGA3D_RS_LOCALVIEWER, 0).RS(SVGA3D_RS_POINTSCALEENABLE, 1);
          s.RS(SVGA3D_RS_VERTEXBLEND, 7).RS(SVGA3D_RS_AMBIENTMATERIALSOURCE, 6).RS(SVGA3D_RS_EMISSIVEMATERIALSOURCE, 1);
       },
       [](const Scene &s) {
          // Out-of-range values are cut to two bits: blend 7 is stored as 3 at bit 7 and ambient
          // source 6 as 2 at bit 17. The local viewer bit is missing because the state was set to
          // 0.
          EXPECT_EQ(s.VSState(), 1u | STATEFFPKEY_VSS_LIGHTING | STATEFFPKEY_VSS_NORMALIZE | STATEFFPKEY_VSS_POINT_SCALE |
                                     3u << 7 | 2u << 17 | 1u << 19 | 2u << 21 | 1u << 23);
       }},
      {"material sources off without VERTEXMATERIALENABLE",
       [](Scene &s) { s.RS(SVGA3D_RS_VERTEXMATERIALENABLE, 0).RS(SVGA3D_RS_AMBIENTMATERIALSOURCE, 2); },
       [](const Scene &s) { EXPECT_EQ((s.VSState() >> 17) & 0xFF, 0u); }},
      {"lights counted by type",
       [](Scene &s) {
          // Light 4 is disabled, which leaves seven. The total counts all seven, even those with
          // types 0 and 99, while the two nibbles of lightGroups add up to four: 1 in the low one
          // and 3 in the next.
          const uint32_t types[8] = {1, 3, 2, 4, 1, 0, 99, 3};
          const uint32_t enabled[8] = {1, 1, 1, 1, 0, 1, 1, 1};
          for (uint32_t i = 0; i < 8; i++) {
             s.L.lights[i].enabled = enabled[i];
             s.L.lights[i].data.type = types[i];
          }
       },
       [](const Scene &s) {
          EXPECT_EQ(s.key.vs.lightGroups, 0x31u) << "one point light, three point-or-spot lights";
          EXPECT_EQ((s.VSState() >> STATEFFPKEY_VSS_NUM_LIGHTS_SHIFT) & 0xF, 7u);
       }},
      {"point list of size 2, no native sprites: expanded",
       [](Scene &s) { s.prim = 2; s.RSf(SVGA3D_RS_POINTSIZE, 2.0f); },
       [](const Scene &s) {
          // A size of 2 is above 1, so the vertex side must supply a size and, with no native
          // sprites, the geometry stage must expand the point.
          EXPECT_EQ(s.key.vs.vsOptions, STATEFFPKEY_VSO_POINT_SIZE);
          EXPECT_EQ(s.GSState(), 1u | STATEFFPKEY_GSS_EXPAND_POINTS);
       }},
      {"point list of size 2, native sprites: not expanded",
       [](Scene &s) { s.prim = 2; s.caps.flag1 = 1; s.RSf(SVGA3D_RS_POINTSIZE, 2.0f); },
       [](const Scene &s) {
          // Native sprites remove the expansion but not the point size option, since the vertex
          // stage still has to hand the size on.
          EXPECT_EQ(s.key.vs.vsOptions, STATEFFPKEY_VSO_POINT_SIZE);
          EXPECT_EQ(s.GSState(), 1u);
       }},
      {"point scale without a PSIZE element is never large",
       [](Scene &s) { s.prim = 2; s.RSf(SVGA3D_RS_POINTSIZE, 8.0f).RS(SVGA3D_RS_POINTSCALEENABLE, 1); },
       [](const Scene &s) { EXPECT_EQ(s.GSState(), 1u); }},
      {"a PSIZE element is large",
       [](Scene &s) {
          // Contrast with the previous case: point scaling is on in both, and it is the PSIZE
          // element that makes the point count as large.
          s.prim = 2;
          s.decl.push_back(Element(0, USAGE_PSIZE, 0, 12));
          s.RS(SVGA3D_RS_POINTSCALEENABLE, 1);
       },
       [](const Scene &s) { EXPECT_EQ(s.GSState(), 1u | STATEFFPKEY_GSS_EXPAND_POINTS); }},
      {"a NaN point size is not above 1",
       [](Scene &s) { s.prim = 2; s.RSf(SVGA3D_RS_POINTSIZE, kNaN); },
       [](const Scene &s) {
          EXPECT_EQ(s.key.vs.vsOptions, 0u);
          EXPECT_EQ(s.GSState(), 1u);
       }},
      {"point sprites without native sprites: sprite coordinates at the fixed slot",
       [](Scene &s) { s.prim = 2; s.caps.ps2Linkage = 1; s.RS(SVGA3D_RS_POINTSPRITEENABLE, 1); },
       [](const Scene &s) {
          EXPECT_EQ(s.key.vs.vsOptions, STATEFFPKEY_VSO_POINT_SIZE);
          // Slot 3 is where the fixed-function vertex stage puts TEXCOORD 0, the same number the
          // ps_3_0 linkage case expects for it.
          EXPECT_EQ(s.GSState(), 1u | STATEFFPKEY_GSS_SPRITE_COORDS | 3u << STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT);
       }},
      {"size on a line list does nothing",
       [](Scene &s) { s.prim = 3; s.RSf(SVGA3D_RS_POINTSIZE, 4.0f).RS(SVGA3D_RS_POINTSPRITEENABLE, 1); },
       [](const Scene &s) {
          // Point size and sprite enable are looked at for points alone; a line list keeps plain
          // class 2.
          EXPECT_EQ(s.key.vs.vsOptions, 0u);
          EXPECT_EQ(s.GSState(), 2u);
       }},
      {"point-filled triangles without native point fill",
       [](Scene &s) { s.prim = 5; s.RS(SVGA3D_RS_FILLMODE, 0x00020001); },
       [](const Scene &s) { EXPECT_EQ(s.GSState(), 3u | STATEFFPKEY_GSS_EXPAND_POINTS); }},
      {"point-filled triangles with native fill and no depth bias",
       [](Scene &s) { s.prim = 6; s.caps.flag2 = 1; s.RS(SVGA3D_RS_FILLMODE, 0x00020001); },
       [](const Scene &s) { EXPECT_EQ(s.GSState(), 3u); }},
      {"point-filled triangles with a depth bias on a depth target",
       [](Scene &s) {
          // Expansion despite native point fill takes a non-zero bias together with a depth
          // target. Primitive types 1, 5 and 6 all map to class 3 in this table.
          s.prim = 1;
          s.caps.flag2 = 1;
          s.RS(SVGA3D_RS_FILLMODE, 0x00020001).RSf(SVGA3D_RS_DEPTHBIAS, 0.5f);
          s.L.renderTargets[0].sid = 9;
       },
       [](const Scene &s) { EXPECT_EQ(s.GSState(), 3u | STATEFFPKEY_GSS_EXPAND_POINTS); }},
      {"the host biases point fill itself",
       [](Scene &s) {
          // Same bias and depth target as before; flag3 alone takes the expansion away again.
          s.caps.flag2 = 1;
          s.caps.flag3 = 1;
          s.RS(SVGA3D_RS_FILLMODE, 0x00020001).RSf(SVGA3D_RS_DEPTHBIAS, 0.5f);
          s.L.renderTargets[0].sid = 9;
       },
       [](const Scene &s) { EXPECT_EQ(s.GSState(), 3u); }},
      {"primitive type 7 and up has class 0", [](Scene &s) { s.prim = 7; },
       [](const Scene &s) { EXPECT_EQ(s.GSState() & 3, 0u); }},
      {"alpha test GREATER", [](Scene &s) { s.RS(SVGA3D_RS_ALPHATESTENABLE, 1).RS(SVGA3D_RS_ALPHAFUNC, 5); },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & 7, 5u); }},
      {"alpha test ALWAYS stores 0", [](Scene &s) { s.RS(SVGA3D_RS_ALPHATESTENABLE, 1).RS(SVGA3D_RS_ALPHAFUNC, 8); },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & 7, 0u); }},
      {"alpha test on the host", [](Scene &s) {
          // The compare function is keyed when the shader has to do the test. With the host doing
          // it the field stays 0, so draws differing only in alpha function share a key.
          s.caps.hostAlphaTest = 1;
          s.RS(SVGA3D_RS_ALPHATESTENABLE, 1).RS(SVGA3D_RS_ALPHAFUNC, 5);
       },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & 7, 0u); }},
      {"sRGB output: gamma 2.2 on R5G6B5",
       [](Scene &s) { s.RSf(SVGA3D_RS_OUTPUTGAMMA, 2.2f).ColorTarget(4, SVGA3D_R5G6B5); },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & STATEFFPKEY_PSS_SRGB_OUT, STATEFFPKEY_PSS_SRGB_OUT); }},
      {"sRGB output: gamma 2.2 on B5G6R5", [](Scene &s) { s.RSf(SVGA3D_RS_OUTPUTGAMMA, 2.2f).ColorTarget(4, 139); },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & STATEFFPKEY_PSS_SRGB_OUT, STATEFFPKEY_PSS_SRGB_OUT); }},
      {"no sRGB output: gamma 2.2 on X8R8G8B8",
       [](Scene &s) { s.RSf(SVGA3D_RS_OUTPUTGAMMA, 2.2f).ColorTarget(4, SVGA3D_X8R8G8B8); },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & STATEFFPKEY_PSS_SRGB_OUT, 0u); }},
      {"no sRGB output: gamma 0", [](Scene &s) { s.RSf(SVGA3D_RS_OUTPUTGAMMA, 0.0f).ColorTarget(4, SVGA3D_R5G6B5); },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & STATEFFPKEY_PSS_SRGB_OUT, 0u); }},
      {"no sRGB output: NaN gamma", [](Scene &s) { s.RSf(SVGA3D_RS_OUTPUTGAMMA, kNaN).ColorTarget(4, SVGA3D_R5G6B5); },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & STATEFFPKEY_PSS_SRGB_OUT, 0u); }},
      {"no sRGB output: gamma 1 (default)", [](Scene &s) { s.ColorTarget(4, SVGA3D_R5G6B5); },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & STATEFFPKEY_PSS_SRGB_OUT, 0u); }},
      {"flat shading", [](Scene &s) { s.RS(SVGA3D_RS_SHADEMODE, 1); },
       [](const Scene &s) { EXPECT_EQ(s.PSState() & STATEFFPKEY_PSS_FLAT, STATEFFPKEY_PSS_FLAT); }},
      {"texture kinds: cube, volume, depth, 2D, buffer",
       [](Scene &s) {
          s.Bind(0, 1, 4, SVGA3D_A8R8G8B8).Bind(1, 2, 3, SVGA3D_A8R8G8B8).Bind(2, 3, 2, SVGA3D_Z_D24S8);
          s.Bind(3, 4, 2, SVGA3D_A8R8G8B8).Bind(4, 5, 0, SVGA3D_A8R8G8B8).Bind(15, 6, 2, SVGA3D_Z_D16);
          s.Bind(14, 7, 1, SVGA3D_Z_D24X8).Bind(16, 8, 4, SVGA3D_A8R8G8B8);
       },
       [](const Scene &s) {
          // Cube is 3, volume 2 and plain 2D 1. A depth format gives 4 whatever the dimension, as
          // units 2, 14 and 15 show, and the buffer at unit 4 is keyed like a 2D texture. Unbound
          // units stay 0.
          const uint32_t want[16] = {3, 2, 4, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4};
          for (uint32_t t = 0; t < 16; t++) {
             EXPECT_EQ(s.TexKind(t), want[t]) << t;
          }
          EXPECT_EQ(s.PSState() >> 53, 0u) << "stage 16 is not a sampler of the key";
       }},
      {"no texture kinds without a declaration",
       [](Scene &s) { s.Bind(0, 1, 4, SVGA3D_A8R8G8B8); s.hasDecl = false; s.prim = 0; },
       [](const Scene &s) { EXPECT_EQ(s.TexKind(0), 0u); }},
      {"a stage's texture states, masked",
       [](Scene &s) {
          s.TS(2, SVGA3D_TS_COLOROP, 0xFFFFFFE4).TS(2, SVGA3D_TS_COLORARG0, 0x41).TS(2, SVGA3D_TS_COLORARG1, 0x22);
          s.TS(2, SVGA3D_TS_COLORARG2, 0x3).TS(2, SVGA3D_TS_ALPHAOP, 0x25).TS(2, SVGA3D_TS_ALPHAARG0, 0x7F);
          s.TS(2, SVGA3D_TS_ALPHAARG1, 0x1).TS(2, SVGA3D_TS_ALPHAARG2, 0x12);
          s.TS(2, SVGA3D_TS_TEXCOORDINDEX, 0x0000000B).TS(2, SVGA3D_TS_TEXTURETRANSFORMFLAGS, 0x8013);
          s.TS(2, SVGA3D_TS_TEXCOORDGEN, 4).TS(3, SVGA3D_TS_TEXCOORDGEN, 5);
          s.TS(2, SVGA3D_TS_MAGFILTER, 9).TS(2, SVGA3D_TS_MINFILTER, 2).TS(2, SVGA3D_TS_ADDRESSU, 1);
          s.TS(2, SVGA3D_TS_ADDRESSV, 2).TS(2, SVGA3D_TS_ADDRESSW, 0xF).TS(2, SVGA3D_TS_COLOR_KEY_ENABLE, 2);
          s.Bind(2, 1, 2, SVGA3D_A1R5G5B5);
       },
       [](const Scene &s) {
          // Operations keep five bits and arguments six: colour op 0xFFFFFFE4 becomes 4, argument
          // 0x41 becomes 1, alpha op 0x25 becomes 5 and argument 0x7F becomes 0x3F. Stray high
          // bits therefore cannot spill into the neighbouring fields.
          EXPECT_EQ(StateFFPKey_Load64(s.key.ps.stages[2]),
                    uint64_t(4) | uint64_t(1) << 5 | uint64_t(0x22) << 11 | uint64_t(3) << 17 | uint64_t(5) << 23 |
                        uint64_t(0x3F) << 32 | uint64_t(1) << 38 | uint64_t(0x12) << 44);
          // Coordinate index 0xB is cut to 3 and transform flags 0x8013 leave 3. The 0x8000 part
          // is kept apart, as bit 2 of projectedMask for stage 2.
          EXPECT_EQ(StateFFPKey_Load32(s.key.vs.texCoords[2]), 3u | 3u << 3 | 4u << 7);
          EXPECT_EQ(StateFFPKey_Load32(s.key.vs.texCoords[3]), 3u) << "TEXCOORDGEN 5 keys as 0";
          EXPECT_EQ(s.key.vs.projectedMask, 0x4u);
          // The five filter and address fields are three bits wide, so MAGFILTER 9 is stored as 1
          // and ADDRESSW 0xF as 7. Any non-zero colour key enable counts, and it brings the
          // texture format into the key.
          EXPECT_EQ(s.Sampler(2), 1u | 2u << 3 | 1u << 6 | 2u << 9 | 7u << 12 | STATEFFPKEY_TS_COLORKEY |
                                     uint32_t(SVGA3D_A1R5G5B5) << STATEFFPKEY_TS_FORMAT_SHIFT);
       }},
      {"sRGB decode: gamma 2.2 on R5G6B5",
       [](Scene &s) {
          s.Bind(0, 1, 2, SVGA3D_R5G6B5).TS(0, SVGA3D_TS_GAMMA, FloatBits(2.2f));
          s.Bind(1, 2, 2, SVGA3D_X8R8G8B8).TS(1, SVGA3D_TS_GAMMA, FloatBits(2.2f));
          s.Bind(2, 3, 2, SVGA3D_R5G6B5).TS(2, SVGA3D_TS_GAMMA, FloatBits(1.0f));
       },
       [](const Scene &s) {
          // The mask drops the fifteen filter and address bits, so the comparison covers just the
          // flags and the format.
          EXPECT_EQ(s.Sampler(0) & ~0x7FFFu, STATEFFPKEY_TS_SRGB) << "no format without a key or a fix-up";
          EXPECT_EQ(s.Sampler(1) & STATEFFPKEY_TS_SRGB, 0u);
          EXPECT_EQ(s.Sampler(2) & STATEFFPKEY_TS_SRGB, 0u);
       }},
      {"format fix-up with borderColorFormatFix",
       [](Scene &s) {
          s.caps.borderColorFormatFix = 1;
          s.Bind(0, 1, 2, SVGA3D_BUMPX8L8V8U8).TS(0, SVGA3D_TS_ADDRESSV, 4).TS(0, SVGA3D_TS_BORDERCOLOR, 0x80402010);
          s.Bind(1, 2, 2, SVGA3D_A2W10V10U10).TS(1, SVGA3D_TS_BORDERCOLOR, 0x80402010);
          s.Bind(2, 3, 2, SVGA3D_A8R8G8B8).TS(2, SVGA3D_TS_ADDRESSU, 4).TS(2, SVGA3D_TS_BORDERCOLOR, 1);
       },
       [](const Scene &s) {
          // A fix-up puts the format in the key. The border colour follows only if an address mode
          // is 4, which is why sampler 0 has one and sampler 1 has zero.
          EXPECT_EQ(s.Sampler(0) & ~0x7FFFu, STATEFFPKEY_TS_FORMAT_FIX | 22u << STATEFFPKEY_TS_FORMAT_SHIFT);
          EXPECT_EQ(StateFFPKey_Load32(s.key.ps.samplers[0].borderColor), 0x80402010u);
          EXPECT_EQ(s.Sampler(1) & ~0x7FFFu, STATEFFPKEY_TS_FORMAT_FIX | 31u << STATEFFPKEY_TS_FORMAT_SHIFT);
          EXPECT_EQ(StateFFPKey_Load32(s.key.ps.samplers[1].borderColor), 0u) << "no border address mode";
          // A format that needs no fix-up leaves the border colour out even with a border address
          // mode, so such textures do not split keys by colour.
          EXPECT_EQ(s.Sampler(2) & ~0x7FFFu, 0u);
          EXPECT_EQ(StateFFPKey_Load32(s.key.ps.samplers[2].borderColor), 0u);
       }},
      {"no format fix-up without the host flag",
       [](Scene &s) { s.Bind(0, 1, 2, SVGA3D_CxV8U8).TS(0, SVGA3D_TS_ADDRESSV, 4).TS(0, SVGA3D_TS_BORDERCOLOR, 5); },
       [](const Scene &s) {
          // Same kind of setup with the capability off: flag, format and border colour all stay
          // out of the key.
          EXPECT_EQ(s.Sampler(0) & ~0x7FFFu, 0u);
          EXPECT_EQ(StateFFPKey_Load32(s.key.ps.samplers[0].borderColor), 0u);
       }},
      {"active stages and their coordinate sets",
       [](Scene &s) {
          s.Bind(0, 1, 2, SVGA3D_A8R8G8B8).TS(0, SVGA3D_TS_COLOROP, 4).TS(0, SVGA3D_TS_ALPHAOP, 2);
          s.Bind(1, 2, 2, SVGA3D_A8R8G8B8).TS(1, SVGA3D_TS_COLOROP, 5).TS(1, SVGA3D_TS_COLORARG1, 2);
          s.TS(1, SVGA3D_TS_COLORARG2, 1).TS(1, SVGA3D_TS_ALPHAOP, 2).TS(1, SVGA3D_TS_ALPHAARG1, 2);
       },
       [](const Scene &s) {
          // Both stages are active and both have a texture bound. The read mask follows the
          // arguments the stages really use, not the bindings, so only set 0 is marked.
          EXPECT_EQ(s.key.vs.texCoordReadMask, 0x1u) << "stage 1 adds CURRENT and TFACTOR: no lookup";
          EXPECT_EQ(StateFFPKey_StageCount(&s.key.ps), 2u);
       }},
      {"linkage: fixed-function vertex shader with ps_2_0",
       [](Scene &s) { s.caps.ps2Linkage = 1; s.Shader(1, 5, PS20()); },
       [](const Scene &s) {
          // Fixed-function outputs sit at fixed slots, so the table is simply 1 to 10 in order and
          // does not depend on which inputs the pixel shader uses.
          const uint8_t want[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
          EXPECT_EQ(0, std::memcmp(s.key.ps.ps2Linkage, want, 10));
          EXPECT_EQ(s.key.ps.linkageKind, 0u);
          EXPECT_EQ(StateFFPKey_Load16(s.key.vs.inputMask), 0xFFFF);
       }},
      {"linkage: fixed-function vertex shader with ps_3_0",
       [](Scene &s) { s.caps.ps2Linkage = 1; s.Shader(1, 5, PS30()); },
       [](const Scene &s) {
          EXPECT_EQ(s.key.ps.linkageKind, 1u);
          EXPECT_EQ(s.key.ps.ps3Linkage[0], 3u) << "TEXCOORD 0";
          EXPECT_EQ(s.key.ps.ps3Linkage[1], 1u) << "COLOR 0";
          // 255 marks an input with no source; this shader declares just two inputs.
          EXPECT_EQ(s.key.ps.ps3Linkage[2], 255u);
       }},
      {"linkage: guest vs_2_0 with ps_2_0",
       [](Scene &s) {
          s.caps.ps2Linkage = 1;
          s.Shader(0, 4, VS20()).Shader(1, 5, PS20());
          s.decl = {Element(DECL_FLOAT4, USAGE_POSITION), Element(DECL_FLOAT2, USAGE_TEXCOORD, 0, 16)};
       },
       [](const Scene &s) {
          // The guest shader writes one texture coordinate, oT1, so the single entry with a source
          // is t1 at index 3, reading slot 4. The rest is 255.
          const uint8_t want[10] = {255, 255, 255, 4, 255, 255, 255, 255, 255, 255};
          EXPECT_EQ(0, std::memcmp(s.key.ps.ps2Linkage, want, 10));
          EXPECT_EQ(s.key.ps.linkageKind, 0u);
          // Bits 0 and 1 are the shader inputs v0 and v1, each fed by one declaration element. The
          // next case drops the second element and loses bit 1.
          EXPECT_EQ(StateFFPKey_Load16(s.key.vs.inputMask), 0x3u);
       }},
      {"linkage: a declaration feeding only the position",
       [](Scene &s) {
          s.caps.ps2Linkage = 1;
          s.Shader(0, 4, VS20());
          s.decl = {Element(DECL_FLOAT4, USAGE_POSITION)};
       },
       [](const Scene &s) { EXPECT_EQ(StateFFPKey_Load16(s.key.vs.inputMask), 0x1u); }},
      {"point sprites with a guest vertex shader without TEXCOORD 0",
       [](Scene &s) {
          s.caps.ps2Linkage = 1;
          s.prim = 2;
          s.RS(SVGA3D_RS_POINTSPRITEENABLE, 1);
          s.Shader(0, 4, VS20()).Shader(1, 5, PS20());
       },
       [](const Scene &s) {
          // Slot 1 takes the requested PSIZE, slot 2 the claimed TEXCOORD 0.
          EXPECT_EQ(s.GSState(), 1u | STATEFFPKEY_GSS_SPRITE_COORDS | 2u << STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT);
          EXPECT_EQ(s.key.ps.ps2Linkage[2], 2u) << "t0 reads the claimed slot";
          EXPECT_EQ(s.key.ps.ps2Linkage[3], 4u);
       }},
      {"linkage off",
       [](Scene &s) {
          // Old bytes are planted first, because leaving the linkage untouched would otherwise
          // look the same as clearing it.
          std::memset(s.key.ps.ps2Linkage, 0x5A, 10);
          s.key.ps.linkageKind = 1;
          s.Shader(0, 4, VS20()).Shader(1, 5, PS30());
       },
       [](const Scene &s) {
          const uint8_t zero[10] = {};
          EXPECT_EQ(0, std::memcmp(s.key.ps.ps2Linkage, zero, 10));
          EXPECT_EQ(s.key.ps.linkageKind, 0u);
          EXPECT_EQ(StateFFPKey_Load16(s.key.vs.inputMask), 0xFFFF);
       }},
      {"clip planes", [](Scene &s) { s.RS(SVGA3D_RS_CLIPPLANEENABLE, 0xFFFFFFC5); },
       [](const Scene &s) { EXPECT_EQ(s.key.vs.vsOptions, 0x05u << 1); }},
      {"a 33-element declaration keys its first 32",
       [](Scene &s) {
          s.decl.clear();
          for (uint32_t i = 0; i < 33; i++) {
             // Usage indices repeat after 16, which is fine here: the row tests the cap on the
             // element count, not valid input.
             s.decl.push_back(Element(DECL_FLOAT2, USAGE_TEXCOORD, i % 16, 8 * i));
          }
       },
       [](const Scene &s) {
          EXPECT_EQ(StateFFPKey_ElementCount(&s.key), 32u);
          for (uint32_t i = 0; i < 32; i++) {
             // The usage sits in bits 8 to 15 and the usage index from bit 16, so element 17 packs
             // to 0x10502. The byte offset, which differs for each element, does not show up.
             EXPECT_EQ(StateFFPKey_Load32(s.key.vs.elements[i]), 0x502u | (i % 16) << 16) << i;
          }
       }},
   };
}

// Builds each row in a new scene. SCOPED_TRACE adds the row name to failures raised inside check,
// whose own messages would not say which row was running.
TEST(StateFFPKeyBuild, FieldsOfEachStep)
{
   for (const BuildCase &c : BuildCases()) {
      SCOPED_TRACE(c.name);
      Scene s;
      c.setup(s);
      s.Build();
      c.check(s);
      EXPECT_EQ(0, std::memcmp(s.key.ps.vsFlagsCopy, &s.key.vs, 4));
   }
}

// Drops the declaration and the primitive type, as for a clear, and rebuilds. Element count, class
// and texture kinds go to zero, but the element words keep their old content, so code that reads
// them must stop at the count.
TEST(StateFFPKeyBuild, AClearKeepsTheOldElements)
{
   Scene s;
   s.decl = {Element(DECL_FLOAT3, USAGE_POSITION), Element(DECL_D3DCOLOR, USAGE_COLOR, 0, 12)};
   s.Bind(0, 1, 4, SVGA3D_A8R8G8B8);
   s.Build();
   ASSERT_EQ(s.TexKind(0), 3u);
   s.Clean();
   s.hasDecl = false;
   s.prim = 0;
   EXPECT_FALSE(s.Update()) << "nothing dirty";
   // The missing declaration alone caused no rebuild, as the check above shows. Any listed state
   // will do as a trigger.
   s.DirtyRS(SVGA3D_RS_SHADEMODE);
   EXPECT_TRUE(s.Update());
   EXPECT_EQ(StateFFPKey_ElementCount(&s.key), 0u);
   EXPECT_EQ(s.GSState() & 3, 0u);
   EXPECT_EQ(s.TexKind(0), 0u);
   EXPECT_EQ(StateFFPKey_Load32(s.key.vs.elements[1]), 0x000A00u) << "the old packed elements stay";
}

// Changes the state of all sixteen stages and samplers but marks just a few as dirty. Unmarked
// fields must keep their earlier values, which shows that a rebuild copies by dirty bit and not by
// comparing contents.
TEST(StateFFPKeyBuild, DirtyStagesSamplersAndWrapStatesOnly)
{
   Scene s;
   s.Build();
   s.Clean();
   for (uint32_t i = 0; i < 16; i++) {
      s.TS(i, SVGA3D_TS_COLOROP, 4).TS(i, SVGA3D_TS_MAGFILTER, 1).TS(i, SVGA3D_TS_TEXCOORDINDEX, 7);
      s.TS(i, SVGA3D_TS_TEXTURETRANSFORMFLAGS, 0x8000);
      s.RS(SVGA3D_RS_WRAP0 + i, 0x13 + i);
   }
   // Stage 2 and sampler 9 marked, plus stage bits above 15 that name nothing.
   s.D.flags = QEL3D_DIRTY_TEXTURESTAGES;
   // Bit 9 lies beyond the eight stages of the key and so refreshes a sampler alone, while bit 2
   // refreshes both a stage and a sampler. The flags are assigned first because a plain assignment
   // would wipe anything DirtyRS had set in that word.
   s.D.textureStages = (1u << 2) | (1u << 9) | 0xFFFF0000u;
   s.DirtyRS(SVGA3D_RS_WRAP0 + 5);
   s.DirtyRS(SVGA3D_RS_WRAP0 + 15);
   ASSERT_TRUE(s.Update());
   for (uint32_t i = 0; i < 8; i++) {
      // 4 is the new operation and 1 the old default, so stages other than 2 must still read 1
      // although their state has changed.
      EXPECT_EQ(StateFFPKey_Load64(s.key.ps.stages[i]) & 0x1F, i == 2 ? 4u : 1u) << i;
      EXPECT_EQ(StateFFPKey_Load32(s.key.vs.texCoords[i]), i == 2 ? 7u : i) << i;
   }
   EXPECT_EQ(s.key.vs.projectedMask, 1u << 2);
   for (uint32_t t = 0; t < 16; t++) {
      EXPECT_EQ(s.Sampler(t) & 7, t == 2 || t == 9 ? 1u : 2u) << t;
   }
   for (uint32_t i = 0; i < 16; i++) {
      // Two sets share a byte, the even one in the low half: set 5 is the high half of byte 2.
      const uint32_t nibble = (s.key.gs.wrapModes[i / 2] >> (i % 2 * 4)) & 0xF;
      // State 5 holds 0x13 + 5 = 0x18 and keeps 8; state 15 holds 0x22 and keeps 2. The other
      // fourteen changed too but were not marked.
      EXPECT_EQ(nibble, i == 5 ? 0x8u : i == 15 ? 0x2u : 0u) << i << ": the state's low four bits";
   }
}

// Point expansion depends on depth state as well as on fill mode, so a change to either depth
// state has to refresh the decision even when the fill mode is not dirty.
TEST(StateFFPKeyBuild, DepthBiasOrZEnableAloneRebuildPointFill)
{
   Scene s;
   s.caps.flag2 = 1; // native point fill, no native depth bias
   s.RS(SVGA3D_RS_FILLMODE, 0x00020001).RSf(SVGA3D_RS_DEPTHBIAS, 0.25f);
   s.L.renderTargets[0].sid = 9;
   s.Build();
   ASSERT_EQ(s.GSState() & STATEFFPKEY_GSS_EXPAND_POINTS, STATEFFPKEY_GSS_EXPAND_POINTS);
   s.Clean();
   // With depth testing off the bias has no effect, and native point fill is good enough again.
   s.RS(SVGA3D_RS_ZENABLE, 0);
   s.DirtyRS(SVGA3D_RS_ZENABLE);
   ASSERT_TRUE(s.Update());
   EXPECT_EQ(s.GSState() & STATEFFPKEY_GSS_EXPAND_POINTS, 0u);
   s.Clean();
   // Both states change but ZENABLE alone is marked. The decision is worked out afresh from
   // current values, so the zero bias is seen and expansion stays off.
   s.RS(SVGA3D_RS_ZENABLE, 1).RSf(SVGA3D_RS_DEPTHBIAS, 0.0f);
   s.DirtyRS(SVGA3D_RS_ZENABLE);
   ASSERT_TRUE(s.Update());
   EXPECT_EQ(s.GSState() & STATEFFPKEY_GSS_EXPAND_POINTS, 0u);
   s.Clean();
   // A negative bias counts like a positive one; the test is for non-zero.
   s.RSf(SVGA3D_RS_DEPTHBIAS, -1.0f);
   s.DirtyRS(SVGA3D_RS_DEPTHBIAS);
   ASSERT_TRUE(s.Update());
   EXPECT_EQ(s.GSState() & STATEFFPKEY_GSS_EXPAND_POINTS, STATEFFPKEY_GSS_EXPAND_POINTS);
}

// Each case starts from a built, clean key, makes one change and states whether Update must
// rebuild. Declaration and primitive type are noticed by comparison without any dirty flag, while
// state changes need both their own bit and the category flag.
TEST(StateFFPKeyUpdate, WhatRebuilds)
{
   struct Case {
      std::string name;
      std::function<void(Scene &)> change;
      bool rebuilt;
   };
   std::vector<Case> cases = {
      {"nothing", [](Scene &) {}, false},
      {"render targets", [](Scene &s) { s.D.flags |= QEL3D_DIRTY_RENDERTARGETS; }, true},
      {"texture stages", [](Scene &s) { s.D.flags |= QEL3D_DIRTY_TEXTURESTAGES; }, true},
      {"matrices", [](Scene &s) { s.D.flags |= QEL3D_DIRTY_MATRICES; }, true},
      {"lights", [](Scene &s) { s.D.flags |= QEL3D_DIRTY_LIGHTS; }, true},
      {"shaders", [](Scene &s) { s.D.flags |= QEL3D_DIRTY_SHADERS; }, true},
      {"viewport, material, clip planes, constants, streams",
       [](Scene &s) {
          // None of these categories causes a rebuild. That includes the vertex declaration flag,
          // because a changed declaration is found by comparing it with the key.
          s.D.flags |= QEL3D_DIRTY_VIEWPORT | QEL3D_DIRTY_MATERIAL | QEL3D_DIRTY_CLIPPLANES | QEL3D_DIRTY_SHADERCONSTS |
                       QEL3D_DIRTY_VERTEXSTREAMS | QEL3D_DIRTY_VERTEXDECLS | QEL3D_DIRTY_ZRANGE;
       },
       false},
      {"render state 2 (unlisted)", [](Scene &s) { s.DirtyRS(2); }, false},
      {"render state 13 (unlisted)", [](Scene &s) { s.DirtyRS(13); }, false},
      {"render state 98 (unlisted)", [](Scene &s) { s.DirtyRS(98); }, false},
      {"a listed state's bit without the category flag",
       [](Scene &s) { s.D.renderStates[0] |= uint64_t(1) << SVGA3D_RS_CULLMODE; }, false},
      {"the same declaration", [](Scene &) {}, false},
      {"one more element", [](Scene &s) { s.decl.push_back(Element(DECL_FLOAT2, USAGE_TEXCOORD, 0, 12)); }, true},
      {"an element of another type", [](Scene &s) { s.decl[0].type = DECL_FLOAT4; }, false},
      {"an element of another usage index", [](Scene &s) { s.decl[0].usageIndex = 1; }, true},
      {"pre-transformed", [](Scene &s) { s.pretransformed = true; }, true},
      {"another primitive class", [](Scene &s) { s.prim = 2; }, true},
      {"the same primitive class", [](Scene &s) { s.prim = 5; }, false},
   };
   for (uint32_t st : {1, 3, 6, 7, 9, 10, 11, 12, 19, 27, 28, 29, 30, 35, 37, 48, 49, 50, 51, 52, 54, 62, 64, 65}) {
      // st is captured by value, since the lambda runs long after this loop variable is gone.
      cases.push_back({"render state " + std::to_string(st), [st](Scene &s) { s.DirtyRS(st); }, true});
   }
   for (uint32_t i = 0; i < 16; i++) {
      cases.push_back({"WRAP" + std::to_string(i), [i](Scene &s) { s.DirtyRS(SVGA3D_RS_WRAP0 + i); }, true});
   }
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Scene s;
      // Set explicitly because several cases index decl[0] or add a second element behind it.
      s.decl = {Element(DECL_FLOAT3, USAGE_POSITION)};
      s.Build();
      s.Clean();
      // A full copy taken before the change, so that a skipped update can be shown to leave the
      // key identical byte for byte.
      const StateFFPKey before = s.key;
      c.change(s);
      EXPECT_EQ(s.Update(), c.rebuilt);
      if (!c.rebuilt) {
         EXPECT_EQ(0, std::memcmp(&before, &s.key, sizeof before)) << "an update without a rebuild writes nothing";
      }
   }
   // Counted: only the listed states are in the masks.
   uint32_t listed = 0;
   for (uint32_t st = 0; st < 128; st++) {
      // The masks split the 128 states at 64: states 64 and 65 are bits 0 and 1 of the high word.
      listed += uint32_t(((st < 64 ? STATEFFPKEY_UPDATE_STATES_LO >> st : STATEFFPKEY_UPDATE_STATES_HI >> (st - 64)) & 1));
   }
   // The cases above show that 24 named states and 16 wrap states rebuild. An equal bit count
   // rules out further states in the masks, so a newly listed state needs both its case and this
   // sum changed.
   EXPECT_EQ(listed, 24u + 16u);
}

// A rebuild need not give a new key. Cull mode is a listed state, so Update returns true, yet the
// resulting bytes are the same and a lookup by key would find the existing entry.
TEST(StateFFPKeyUpdate, ACullModeChangeFindsTheSameKey)
{
   Scene s;
   s.Build();
   s.Clean();
   const StateFFPKey before = s.key;
   s.RS(SVGA3D_RS_CULLMODE, 2);
   s.DirtyRS(SVGA3D_RS_CULLMODE);
   EXPECT_TRUE(s.Update());
   EXPECT_EQ(0, std::memcmp(&before, &s.key, sizeof before));
}

} // namespace
