// The scenes' guest DX command streams and shaders.
#include "tools/testpeer/scenes/testPeerSceneStream.h"

#include <cstring>
#include <initializer_list>

#include "lib/stateFFP/tests/sm3Asm.h"
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "public/qelDXDesc.h"
#include "public/replayWire.h"
#include "role/replay/testsupport/replayBodies.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"

namespace {

using namespace sm4enc;

// Builds the guest command streams that draw one small test image and download it, plus the shader
// byte code and vertex bytes those streams carry. TestPeerScene_Stream splits by kind: pre-DX
// scenes go to LegacyStream, the others are built in place, and both append to a Builder whose
// vector is the result. Order in that vector matters: objects are defined and filled before they
// are bound, the clear precedes the draw, and the download sits between two fences. The
// TestPeerBuild functions and TestPeerStreamBuilder methods at the end offer the same pieces
// singly, for streams put together elsewhere.
constexpr uint32_t N = kTestPeerSceneSize;
// Fills an id field that names no object: the index buffer of the pre-DX draw and the depth view
// of the DX render target binding.
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kVertexStride = kTestPeerSceneVertexStride;
// Surface flags: vertex buffer, shader resource, render target.
constexpr uint32_t kFlagVertexBuffer = 1u << 20;
constexpr uint32_t kFlagShaderResource = 1u << 23;
constexpr uint32_t kFlagRenderTarget = 1u << 24;
constexpr uint32_t kSysValuePosition = 1;
constexpr uint32_t kInterpolationLinear = 2;
constexpr uint32_t kResourceTexture2D = 3;
constexpr uint32_t kReturnTypeFloat4 = 0x5555;
constexpr uint32_t kShaderVertex = 1, kShaderPixel = 2;
constexpr uint32_t kTopologyTriangleList = 1, kTopologyTriangleStrip = 5;
// Ids are counted per kind of object, so view 1, layout 1, state 1 and shader 1 live side by side
// in one stream. The two shaders share one kind and need different ids.
constexpr uint32_t kView = 1, kTextureView = 2, kLayout = 1, kState = 1;
constexpr uint32_t kVS = 1, kPS = 2;
constexpr uint32_t kSM3Mov = 1, kSM3Texld = 66;

SM4SignatureEntry Entry(uint32_t reg, uint32_t name, uint32_t mask)
{
   return {reg, name, mask, 0, 0};
}

// Copies the words in host byte order. The empty case skips memcpy, since data() of an empty
// vector may be null.
std::vector<uint8_t> Bytes(const std::vector<uint32_t> &words)
{
   std::vector<uint8_t> b(words.size() * 4);
   if (!words.empty()) {
      memcpy(b.data(), words.data(), b.size());
   }
   return b;
}

// Serialises a command body as its raw struct bytes, with the tail directly behind and no padding
// between. T must be a plain struct laid out exactly as on the wire.
template <typename T> std::vector<uint8_t> Fixed(const T &body, const std::vector<uint8_t> &tail = {})
{
   std::vector<uint8_t> b(sizeof(T));
   memcpy(b.data(), &body, sizeof(T));
   b.insert(b.end(), tail.begin(), tail.end());
   return b;
}

// The bit pattern of a float, for command bodies made of 32-bit words: 1.0f becomes 0x3F800000. A
// cast would convert the value to the integer 1 instead.
uint32_t Bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// Collects commands in call order. Cmd stores a device command with control index 0; Control
// stores id 0, which is what marks an entry as a control command, and puts its number in the
// index.
struct Builder {
   std::vector<TestPeerCommand> out;
   void Cmd(uint32_t id, const std::vector<uint32_t> &words) { out.push_back({id, 0, Bytes(words)}); }
   void Control(uint32_t index, std::vector<uint8_t> body) { out.push_back({0, index, std::move(body)}); }
   // Defines a surface with one mip level, one array element and depth 1. A buffer uses the same
   // command, with its byte count as width and a height of 1.
   void Surface(uint32_t sid, uint32_t flags, uint32_t format, uint32_t w, uint32_t h)
   {
      Cmd(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, {sid, flags, 0, format, 1, 0, 0, 0, 0, w, h, 1, 1, 0});
   }
   // The fixed part states the length of the data that follows it, so both come from the same
   // vector. The surface has to be defined earlier in the stream.
   void Upload(uint32_t sid, const std::vector<uint8_t> &data)
   {
      ReplayUploadEntireImage u{sid, 0, 0, static_cast<uint32_t>(data.size())};
      Control(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, Fixed(u, data));
   }
   // The size field is in bytes, four per token. This only defines the shader; binding it takes a
   // separate SET_SHADER command.
   void Shader(uint32_t shid, uint32_t type, const std::vector<uint32_t> &code)
   {
      ReplayDefineDXShader d{shid, type, 0, static_cast<uint32_t>(code.size() * 4)};
      Control(REPLAY_CONTROL_DEFINE_DX_SHADER, Fixed(d, Bytes(code)));
   }
   // Fences are control commands too, so they keep their place among the device commands around
   // them.
   void Fence(uint32_t value) { Control(REPLAY_CONTROL_INSERT_FENCE, Fixed(ReplayFenceBody{value})); }
};

// The counterpart of Fixed for bodies that are extended word by word before being sent. The
// assertion rejects a struct whose size would leave a partial last word.
template <typename T> std::vector<uint32_t> Words(const T &body)
{
   static_assert(sizeof(T) % 4 == 0);
   std::vector<uint32_t> w(sizeof(T) / 4);
   memcpy(w.data(), &body, sizeof(T));
   return w;
}

// The quad of the textured legacy scene: a strip of float2 position and
// float2 texture coordinates. Pre-DX pixel centres lie on integer
// coordinates, so the quad starts half a pixel up and to the left and each
// pixel samples its texel's centre.
std::vector<uint8_t> LegacyQuadData()
{
   const float e = 1.0f / N; // half a pixel in clip space
   // Traced with N = 64: the left edge at -1 - 1/64 lands on pixel coordinate -0.5 and the right
   // edge on 63.5. Pixel 0 then gets u = 0.5/64, the centre of texel 0, and pixel 63 gets 63.5/64.
   // The corners run top left, top right, bottom left, bottom right, as a strip needs.
   const std::vector<float> v = {-1 - e, 1 + e, 0, 0, 1 - e, 1 + e, 1, 0,
                                 -1 - e, -1 + e, 0, 1, 1 - e, -1 + e, 1, 1};
   std::vector<uint8_t> b(v.size() * 4);
   memcpy(b.data(), v.data(), b.size());
   return b;
}

// A pre-DX scene. The triangle: no shaders (the fixed-function pipeline
// with identity transforms, lighting off and texture stage 0 off passes
// position and colour on), the vertices declared as a float2 position and a
// float4 colour. The textured quad: guest vs_2_0 and ps_2_0 shaders, the
// texture bound to stage 0 with point filtering.
void LegacyStream(Builder *b, TestPeerSceneKind kind, uint64_t downloadHandle)
{
   constexpr uint32_t cid = kTestPeerSceneContext;
   constexpr uint32_t kRenderTargetColor0 = 2;
   constexpr uint32_t kClearColor = 1;
   constexpr uint32_t kDeclFloat2 = 1, kDeclFloat4 = 3;
   constexpr uint32_t kUsagePosition = 0, kUsageTexcoord = 5, kUsageColor = 10;
   constexpr uint32_t kStateZEnable = 1, kStateLighting = 9, kStateCullMode = 35;
   constexpr uint32_t kCullNone = 1;
   constexpr uint32_t kStageBindTexture = 1, kStageMipFilter = 10, kStageMagFilter = 11,
                      kStageMinFilter = 12;
   constexpr uint32_t kFilterNone = 0, kFilterNearest = 1;
   constexpr uint32_t kShaderTypeVS = 1, kShaderTypePS = 2;
   const bool textured = kind == TESTPEER_SCENE_LEGACY_TEXTURED;
   // Pre-DX commands carry the context id in their own body, so no global context is set here,
   // unlike in the DX stream.
   b->Cmd(SVGA_3D_CMD_CONTEXT_DEFINE, {cid});
   // A8R8G8B8 lies in memory as B, G, R, A. The download therefore has red and blue the other way
   // round from the DX scenes, and TestPeerScene_ToRGBA swaps them for legacy kinds.
   b->Surface(kTestPeerSceneTarget, kFlagRenderTarget | kFlagShaderResource, SVGA3D_A8R8G8B8, N, N);
   // The textured quad can't use TestPeerScene_VertexData: that returns the triangle for this
   // kind, and its vertices are 24 bytes rather than the 16 used here.
   const std::vector<uint8_t> vertices =
       textured ? LegacyQuadData() : TestPeerScene_VertexData(kind);
   b->Surface(kTestPeerSceneVertices, kFlagVertexBuffer, SVGA3D_BUFFER,
              static_cast<uint32_t>(vertices.size()), 1);
   b->Upload(kTestPeerSceneVertices, vertices);
   if (textured) {
      // The texture's B8G8R8A8 bytes are an A8R8G8B8 image.
      b->Surface(kTestPeerSceneTexture, kFlagShaderResource, SVGA3D_A8R8G8B8, N, N);
      b->Upload(kTestPeerSceneTexture, TestPeerScene_QuadTexture());
      // Defines a shader and binds it at once. The byte code follows the three fixed words
      // directly. The two bodies order their fields differently: the define takes id then type,
      // the set takes type then id.
      auto shader = [&](uint32_t shid, uint32_t type, const std::vector<uint32_t> &code) {
         std::vector<uint32_t> w = Words(ReplayShaderDefine{cid, shid, type});
         w.insert(w.end(), code.begin(), code.end());
         b->Cmd(SVGA_3D_CMD_SHADER_DEFINE, w);
         b->Cmd(SVGA_3D_CMD_SET_SHADER, Words(ReplaySetShader{cid, type, shid}));
      };
      shader(kVS, kShaderTypeVS, TestPeerScene_LegacyVertexShader());
      shader(kPS, kShaderTypePS, TestPeerScene_LegacyPixelShader());
      // After the context id come triples of stage, state and value. The surface has a single mip
      // level, so mip filtering is off; nearest filtering hands each texel through unblended.
      b->Cmd(SVGA_3D_CMD_SETTEXTURESTATE,
             {cid, 0, kStageBindTexture, kTestPeerSceneTexture, 0, kStageMagFilter, kFilterNearest,
              0, kStageMinFilter, kFilterNearest, 0, kStageMipFilter, kFilterNone});
   }
   b->Cmd(SVGA_3D_CMD_SETRENDERTARGET,
          Words(ReplaySetRenderTarget{cid, kRenderTargetColor0, {kTestPeerSceneTarget, 0, 0}}));
   b->Cmd(SVGA_3D_CMD_SETVIEWPORT, Words(ReplaySetRect{cid, {0, 0, N, N}}));
   // Pairs of state and value after the context id. No depth buffer is bound, so the depth test is
   // off, and without culling the winding of the vertices doesn't matter.
   b->Cmd(SVGA_3D_CMD_SETRENDERSTATE,
          {cid, kStateZEnable, 0, kStateCullMode, kCullNone, kStateLighting, 0});
   // The clear colour as an ARGB word.
   const float *c = TestPeerScene_ClearColor();
   // Rounds to nearest by adding a half before truncating. It doesn't clamp, so the input has to
   // lie within 0 to 1.
   auto byte = [](float v) { return static_cast<uint32_t>(v * 255.0f + 0.5f); };
   // With the clear colour 0.125, 0.25, 0.5, 1.0 the bytes are 32, 64, 128 and 255, giving
   // 0xFF204080. The CPU reference rounds to the same codes, and pixels outside the triangle are
   // compared exactly.
   const uint32_t argb = byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
   // Only the colour flag is set, so the depth of 1.0 and the stencil of 0 are just filler. The
   // rectangle to clear is appended behind the fixed part.
   std::vector<uint32_t> clear = Words(ReplayClear{cid, kClearColor, argb, 1.0f, 0});
   const std::vector<uint32_t> all = Words(ReplayRect{0, 0, N, N});
   clear.insert(clear.end(), all.begin(), all.end());
   b->Cmd(SVGA_3D_CMD_CLEAR, clear);
   // The 2 and the 1 announce how many vertex declarations and primitive ranges follow. Adding an
   // entry to either means changing its count here.
   std::vector<uint32_t> draw = Words(ReplayDrawPrimitives{cid, 2, 1});
   const uint32_t stride = textured ? 16 : kVertexStride;
   // Both declarations read the same buffer: the position at offset 0 and, after its two floats,
   // the attribute at offset 8. The stride is 16 for float2 plus float2 and 24 for float2 plus
   // float4.
   for (const ReplayVertexDecl &d : {
           ReplayVertexDecl{kDeclFloat2, 0, kUsagePosition, 0, kTestPeerSceneVertices, 0, stride,
                            0, 3},
           textured ? ReplayVertexDecl{kDeclFloat2, 0, kUsageTexcoord, 0, kTestPeerSceneVertices, 8,
                                       stride, 0, 3}
                    : ReplayVertexDecl{kDeclFloat4, 0, kUsageColor, 0, kTestPeerSceneVertices, 8,
                                       stride, 0, 2},
        }) {
      const std::vector<uint32_t> w = Words(d);
      draw.insert(draw.end(), w.begin(), w.end());
   }
   // One triangle of a list, or the two of a strip.
   const std::vector<uint32_t> range = Words(ReplayPrimitiveRange{
      textured ? kTopologyTriangleStrip : kTopologyTriangleList, textured ? 2u : 1u, kNoId, 0, 0, 0, 0});
   // The range has to come after both declarations. Its kNoId index surface makes the draw read
   // the vertices in order, without indices.
   draw.insert(draw.end(), range.begin(), range.end());
   b->Cmd(SVGA_3D_CMD_DRAW_PRIMITIVES, draw);
   b->Fence(kTestPeerSceneFirstFence);
   // The size is the whole target in tightly packed four-byte pixels: 64 x 64 x 4 = 16384. The
   // data buffer behind the handle must hold at least that.
   ReplaySandboxDownloadEntireImage d{kTestPeerSceneTarget, 0, 0, downloadHandle, N * N * 4};
   b->Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, Fixed(d));
   b->Fence(kTestPeerSceneLastFence);
}

}  // namespace

// Any kind other than the DX quad gets the triangle. Each vertex is six floats, 24 bytes, so the
// result is 72 bytes for the triangle and 96 for the quad.
std::vector<uint8_t> TestPeerScene_VertexData(TestPeerSceneKind kind)
{
   std::vector<float> v;
   if (kind != TESTPEER_SCENE_QUAD) {
      const TestPeerVertex *t = TestPeerScene_TriangleVertices();
      for (int i = 0; i < 3; i++) {
         v.insert(v.end(), {t[i].x, t[i].y, t[i].r, t[i].g, t[i].b, t[i].a});
      }
   } else {
      // A strip over the target; texture coordinates (0, 0) at the top left.
      v = {-1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, -1, -1, 0, 1, 0, 0, 1, -1, 1, 1, 0, 0};
   }
   std::vector<uint8_t> b(v.size() * 4);
   memcpy(b.data(), v.data(), b.size());
   return b;
}

// Output register 1 carries the attribute, the register both DX pixel shaders read. The position
// arrives as two floats, so the code itself supplies z = 0 and w = 1.
std::vector<uint32_t> TestPeerScene_VertexShader(void)
{
   Signature sig;
   // The masks are component bits: 0x3 is xy, in step with the "xy" of the input declaration
   // below, and 0xF is all four.
   sig.in = {Entry(0, 0, 0x3), Entry(1, 0, 0xF)};
   sig.out = {Entry(0, kSysValuePosition, 0xF), Entry(1, 0, 0xF)};
   return Program(kVertex, 0x40,
                  {I(kDclInput, {Dst(SM4_OPERAND_INPUT, 0, "xy")}),
                   I(kDclInput, {Dst(SM4_OPERAND_INPUT, 1)}),
                   IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {kSysValuePosition}),
                   I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0, "xy"), Src(SM4_OPERAND_INPUT, 0, "xyxx")}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0, "zw"), Imm4(0, 0, 0, F(1.0f))}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), Src(SM4_OPERAND_INPUT, 1)}), Ret()},
                  &sig);
}

// Moves v0 whole although the buffer holds only a float2: vertex fetch fills the absent components
// with z = 0 and w = 1, which leaves a valid clip-space position.
std::vector<uint32_t> TestPeerScene_LegacyVertexShader(void)
{
   // dcl_position v0; dcl_texcoord0 v1; mov oPos, v0; mov oT0, v1
   constexpr uint32_t kRegTexCoordOut = 6;
   // The first argument of Dcl is the usage, 0 for position and 5 for texture coordinate. These
   // have to equal the usages in LegacyStream's vertex declarations, which is how the data finds
   // v0 and v1.
   return SM3Asm(SM3_Version(false, 2, 0))
      .Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0))
      .Dcl(5, 0, SM3_Dst(SM3_REG_INPUT, 1))
      .Op(kSM3Mov, {SM3_Dst(SM3_REG_RASTOUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
      .Op(kSM3Mov, {SM3_Dst(kRegTexCoordOut, 0), SM3_Src(SM3_REG_INPUT, 1)})
      .End();
}

std::vector<uint32_t> TestPeerScene_LegacyPixelShader(void)
{
   // dcl t0.xy; dcl_2d s0; texld r0, t0, s0; mov oC0, r0
   constexpr uint32_t kRegTexture = 3, kTexture2D = 2;
   // In ps_2_0, texld can write only to a temporary register, so the sample goes to r0 first and a
   // mov passes it to the colour output.
   return SM3Asm(SM3_Version(true, 2, 0))
      .Dcl(0, 0, SM3_Dst(kRegTexture, 0, 0x3))
      .DclSampler(0, kTexture2D)
      .Op(kSM3Texld, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(kRegTexture, 0), SM3_Src(SM3_REG_SAMPLER, 0)})
      .Op(kSM3Mov, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_TEMP, 0)})
      .End();
}

std::vector<uint32_t> TestPeerScene_ColorPixelShader(void)
{
   Signature sig;
   // Lists the position in register 0 to mirror the vertex shader's outputs and keep the attribute
   // in register 1. The code never reads the position, so it has no input declaration.
   sig.in = {Entry(0, kSysValuePosition, 0xF), Entry(1, 0, 0xF)};
   sig.out = {Entry(0, 0, 0xF)};
   return Program(kPixel, 0x40,
                  {I(kDclInputPs, {Dst(SM4_OPERAND_INPUT, 1)}, kInterpolationLinear),
                   I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 0)}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Src(SM4_OPERAND_INPUT, 1)}), Ret()},
                  &sig);
}

// Reads resource slot 0 and sampler slot 0, the slots that TestPeerScene_Stream binds for the
// quad. Only xy of the attribute is declared and used; the quad's vertices hold zeros in the other
// two.
std::vector<uint32_t> TestPeerScene_TexturePixelShader(void)
{
   Signature sig;
   sig.in = {Entry(0, kSysValuePosition, 0xF), Entry(1, 0, 0xF)};
   sig.out = {Entry(0, 0, 0xF)};
   return Program(kPixel, 0x40,
                  {I(kDclSampler, {Bare(SM4_OPERAND_SAMPLER, 0)}),
                   IW(kDclResource, {}, {Bare(SM4_OPERAND_RESOURCE, 0)}, {kReturnTypeFloat4},
                      kResourceTexture2D),
                   I(kDclInputPs, {Dst(SM4_OPERAND_INPUT, 1, "xy")}, kInterpolationLinear),
                   I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 0)}),
                   I(kSample, {Dst(SM4_OPERAND_OUTPUT, 0), Src(SM4_OPERAND_INPUT, 1, "xyxx"),
                               Src(SM4_OPERAND_RESOURCE, 0), Bare(SM4_OPERAND_SAMPLER, 0)}),
                   Ret()},
                  &sig);
}

std::vector<TestPeerCommand> TestPeerScene_Stream(TestPeerSceneKind kind, uint64_t downloadHandle)
{
   const bool quad = kind == TESTPEER_SCENE_QUAD;
   Builder b;
   if (TestPeerScene_IsLegacy(kind)) {
      LegacyStream(&b, kind, downloadHandle);
      return b.out;
   }
   // The DX commands that follow, apart from the context definition itself, name no context; this
   // control command tells which one they act on.
   b.Control(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, Fixed(ReplayId{kTestPeerSceneContext}));
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_CONTEXT, {kTestPeerSceneContext});
   // Surfaces and their contents.
   b.Surface(kTestPeerSceneTarget, kFlagRenderTarget | kFlagShaderResource, SVGA3D_R8G8B8A8_UNORM,
             N, N);
   const std::vector<uint8_t> vertices = TestPeerScene_VertexData(kind);
   b.Surface(kTestPeerSceneVertices, kFlagVertexBuffer, SVGA3D_BUFFER,
             static_cast<uint32_t>(vertices.size()), 1);
   b.Upload(kTestPeerSceneVertices, vertices);
   if (quad) {
      // The texture bytes are in B, G, R, A order, and this format makes the sampler return them
      // as proper red, green and blue. The reference does the same swap on the CPU.
      b.Surface(kTestPeerSceneTexture, kFlagShaderResource, SVGA3D_B8G8R8A8_UNORM, N, N);
      b.Upload(kTestPeerSceneTexture, TestPeerScene_QuadTexture());
   }
   // Views, element layout, state objects.
   b.Cmd(1187, {kView, kTestPeerSceneTarget, SVGA3D_R8G8B8A8_UNORM, kResourceTexture2D, 0, 0, 1});
   if (quad) {
      b.Cmd(1185, {kTextureView, kTestPeerSceneTexture, SVGA3D_B8G8R8A8_UNORM, kResourceTexture2D,
                   0, 1, 0, 1});
   }
   // After the layout id come six words per element. The offsets 0 and 8 match the 24-byte vertex,
   // and the last word of each element is the input register, 0 or 1, that the vertex shader
   // declares.
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT,
         {kLayout, 0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0, 0, 8, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1});
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, ReplayBody_Blend(kState));
   // Depth test and writes off, stencil off.
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE,
         {kState, 0x00020000, 0xFFFF0000, 0x08010101, 0x08010101});
   // Solid fill, no culling, depth clip, line width 1.
   b.Cmd(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE, {kState, 0x00000103, 0, 0, 0, 0x01000001,
                                                  Bits(1.0f), 0});
   if (quad) {
      // Point filtering, clamp addressing.
      std::vector<uint32_t> s = ReplayBody_Sampler(kState);
      s[1] = 0;
      s[2] = 0x030303;
      b.Cmd(SVGA_3D_CMD_DX_DEFINE_SAMPLER_STATE, s);
   }
   b.Shader(kVS, kShaderVertex, TestPeerScene_VertexShader());
   b.Shader(kPS, kShaderPixel,
            quad ? TestPeerScene_TexturePixelShader() : TestPeerScene_ColorPixelShader());
   // Bindings.
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kVS, kShaderVertex});
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kPS, kShaderPixel});
   b.Cmd(SVGA_3D_CMD_DX_SET_INPUT_LAYOUT, {kLayout});
   b.Cmd(SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, {0, kTestPeerSceneVertices, kVertexStride, 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_TOPOLOGY, {quad ? kTopologyTriangleStrip : kTopologyTriangleList});
   // The depth view comes first, and there is none; the colour view follows.
   b.Cmd(SVGA_3D_CMD_DX_SET_RENDERTARGETS, {kNoId, kView});
   // Sizes and depth range are float bit patterns, so 64 is sent as 0x42800000. A plain 0 works as
   // is, because it is also the pattern of 0.0f.
   b.Cmd(SVGA_3D_CMD_DX_SET_VIEWPORTS, {0, 0, 0, Bits(float(N)), Bits(float(N)), 0, Bits(1.0f)});
   // The last word is the sample mask. All bits are set so that no sample is dropped.
   b.Cmd(SVGA_3D_CMD_DX_SET_BLEND_STATE, {kState, 0, 0, 0, 0, 0xFFFFFFFFu});
   b.Cmd(SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE, {kState, 0});
   b.Cmd(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE, {kState});
   if (quad) {
      b.Cmd(SVGA_3D_CMD_DX_SET_SHADER_RESOURCES, {0, kShaderPixel, kTextureView});
      b.Cmd(SVGA_3D_CMD_DX_SET_SAMPLERS, {0, kShaderPixel, kState});
   }
   // The frame.
   const float *c = TestPeerScene_ClearColor();
   // Comes before the draw so that pixels the triangle leaves uncovered hold exactly the clear
   // colour.
   b.Cmd(1176, {kView, Bits(c[0]), Bits(c[1]), Bits(c[2]), Bits(c[3])});
   // Vertex count and first vertex: four for the strip, three for the single triangle.
   b.Cmd(SVGA_3D_CMD_DX_DRAW, {quad ? 4u : 3u, 0});
   b.Fence(kTestPeerSceneFirstFence);
   // Placed after the draw and before the last fence, so once that fence has passed, the download
   // ahead of it in the stream has been handled.
   ReplaySandboxDownloadEntireImage d{kTestPeerSceneTarget, 0, 0, downloadHandle, N * N * 4};
   b.Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, Fixed(d));
   b.Fence(kTestPeerSceneLastFence);
   return b.out;
}

// Unlike TestPeerScene_VertexShader it takes a full float4 position and copies it unchanged, so
// the vertices must supply z and w themselves. It pairs with TestPeerBuild_ColourLayout.
std::vector<uint32_t> TestPeerBuild_ColourVertexShader(void)
{
   Signature sig;
   sig.in = {Entry(0, 0, 0xF), Entry(1, 0, 0xF)};
   sig.out = {Entry(0, kSysValuePosition, 0xF), Entry(1, 0, 0xF)};
   return Program(kVertex, 0x40,
                  {I(kDclInput, {Dst(SM4_OPERAND_INPUT, 0)}), I(kDclInput, {Dst(SM4_OPERAND_INPUT, 1)}),
                   IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {kSysValuePosition}),
                   I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Src(SM4_OPERAND_INPUT, 0)}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), Src(SM4_OPERAND_INPUT, 1)}), Ret()},
                  &sig);
}

// Two float4 elements at offsets 0 and 16, feeding input registers 0 and 1. The body starts with
// the layout id and can be passed straight to the element layout command.
std::vector<uint32_t> TestPeerBuild_ColourLayout(uint32_t id)
{
   return {id, 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0, 0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1};
}

// Joins instructions that are already encoded into a program with a signature block. Nothing is
// added to the code, so declarations and the final return must be in it.
std::vector<uint32_t> TestPeerBuild_Program(uint32_t type, uint32_t version,
                                            const std::vector<std::vector<uint32_t>> &code,
                                            const sm4enc::Signature &signature)
{
   // The first word packs type and version, so type 1 with version 0x40 gives 0x00010040; the
   // second is held free for the length. The name is qualified because this file's own Words
   // template would clash with it at this scope.
   sm4enc::Words w{version | type << 16, 0};
   for (const sm4enc::Words &i : code) {
      sm4enc::Append(w, i);
   }
   // The length counts words, including the two header words: ten words of code give 12. It is set
   // before the signature is appended, since it covers the code alone.
   w[1] = static_cast<uint32_t>(w.size());
   // Encodes an empty program just to obtain its signature block, then skips the two header words,
   // which this program already has.
   const sm4enc::Words withSig = sm4enc::Program(type, version, {}, &signature);
   w.insert(w.end(), withSig.begin() + 2, withSig.end());
   return w;
}

// Defines the surface before filling it and takes the width from the data, so an upload always
// fits its buffer exactly.
void TestPeerStreamBuilder::VertexBuffer(uint32_t sid, const std::vector<uint8_t> &bytes)
{
   Surface(sid, kTestPeerFlagVertexBuffer, SVGA3D_BUFFER, static_cast<uint32_t>(bytes.size()), 1);
   Upload(sid, bytes);
}

// Only defines the view. The surface must already exist, and the format is normally that of the
// surface.
void TestPeerStreamBuilder::RenderTargetView(uint32_t view, uint32_t sid, uint32_t format)
{
   Cmd(1187, {view, sid, format, kResourceTexture2D, 0, 0, 1});
}

// Creates blend, depth-stencil and rasterizer states under one shared id, which works because each
// kind has its own ids. Passing 0x01000001 as the flags gives the rasterizer state that
// TestPeerScene_Stream uses.
void TestPeerStreamBuilder::DefineStates(uint32_t id, uint32_t rasterizerFlags)
{
   Cmd(SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, ReplayBody_Blend(id));
   Cmd(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE, {id, 0x00020000, 0xFFFF0000, 0x08010101, 0x08010101});
   Cmd(SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE,
       {id, 0x00000103, 0, 0, 0, rasterizerFlags, TestPeerBuild_Bits(1.0f), 0});
}

// Expects DefineStates to have run earlier with the same id, since all three kinds are looked up
// by it.
void TestPeerStreamBuilder::BindStates(uint32_t id)
{
   Cmd(SVGA_3D_CMD_DX_SET_BLEND_STATE, {id, 0, 0, 0, 0, 0xFFFFFFFFu});
   Cmd(SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE, {id, 0});
   Cmd(SVGA_3D_CMD_DX_SET_RASTERIZER_STATE, {id});
}

// The stride comes from TestPeerColourVertex, so a change to that struct has to be matched by the
// offsets in TestPeerBuild_ColourLayout. The layout and the buffer must be defined beforehand.
void TestPeerStreamBuilder::ColourInput(uint32_t layout, uint32_t vertices, uint32_t topology)
{
   Cmd(SVGA_3D_CMD_DX_SET_INPUT_LAYOUT, {layout});
   Cmd(SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, {0, vertices, sizeof(TestPeerColourVertex), 0});
   Cmd(SVGA_3D_CMD_DX_SET_TOPOLOGY, {topology});
}

// Covers a square from the origin with depth range 0 to 1; as in TestPeerScene_Stream, the numbers
// travel as float bits.
void TestPeerStreamBuilder::Viewport(uint32_t size)
{
   Cmd(SVGA_3D_CMD_DX_SET_VIEWPORTS,
       {0, 0, 0, TestPeerBuild_Bits(float(size)), TestPeerBuild_Bits(float(size)), 0, TestPeerBuild_Bits(1.0f)});
}

// Reads four floats in red, green, blue, alpha order, so the pointer must refer to at least four.
// They are sent unclamped as bit patterns.
void TestPeerStreamBuilder::ClearView(uint32_t view, const float colour[4])
{
   Cmd(1176, {view, TestPeerBuild_Bits(colour[0]), TestPeerBuild_Bits(colour[1]), TestPeerBuild_Bits(colour[2]),
              TestPeerBuild_Bits(colour[3])});
}
