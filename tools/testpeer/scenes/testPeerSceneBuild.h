// Building a scene's guest command stream: the commands as words, control
// commands with their trailing data, and the usual steps (surfaces, uploads,
// shaders, fences, downloads).
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "public/replayWire.h"
#include "tools/testpeer/scenes/testPeerSceneStream.h"

namespace sm4enc {
struct Signature;
}

inline std::vector<uint8_t> TestPeerBuild_Bytes(const std::vector<uint32_t> &words)
{
   std::vector<uint8_t> b(words.size() * 4);
   if (!words.empty()) {
      memcpy(b.data(), words.data(), b.size());
   }
   return b;
}

template <typename T> std::vector<uint8_t> TestPeerBuild_Bytes(const std::vector<T> &values)
{
   std::vector<uint8_t> b(values.size() * sizeof(T));
   if (!values.empty()) {
      memcpy(b.data(), values.data(), b.size());
   }
   return b;
}

template <typename T>
std::vector<uint8_t> TestPeerBuild_Fixed(const T &body, const std::vector<uint8_t> &tail = {})
{
   std::vector<uint8_t> b(sizeof(T));
   memcpy(b.data(), &body, sizeof(T));
   b.insert(b.end(), tail.begin(), tail.end());
   return b;
}

template <typename T> std::vector<uint32_t> TestPeerBuild_Words(const T &body)
{
   static_assert(sizeof(T) % 4 == 0);
   std::vector<uint32_t> w(sizeof(T) / 4);
   memcpy(w.data(), &body, sizeof(T));
   return w;
}

inline uint32_t TestPeerBuild_Bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// Surface flags of the guest's surface definitions.
inline constexpr uint32_t kTestPeerFlagVertexBuffer = 1u << 20;
inline constexpr uint32_t kTestPeerFlagIndexBuffer = 1u << 21;
inline constexpr uint32_t kTestPeerFlagConstantBuffer = 1u << 22;
inline constexpr uint32_t kTestPeerFlagShaderResource = 1u << 23;
inline constexpr uint32_t kTestPeerFlagRenderTarget = 1u << 24;
inline constexpr uint32_t kTestPeerFlagDepthStencil = 1u << 25;
inline constexpr uint32_t kTestPeerFlagStreamOutput = 1u << 26;
// In the high word: bits 33 (UA views), 36 (raw views), 37 (structured buffer).
inline constexpr uint32_t kTestPeerFlagHighMultisample = 1u << 0;  // bit 32
inline constexpr uint32_t kTestPeerFlagHighUAView = 1u << 1;
inline constexpr uint32_t kTestPeerFlagHighRawViews = 1u << 4;
inline constexpr uint32_t kTestPeerFlagHighStructured = 1u << 5;

struct TestPeerStreamBuilder {
   std::vector<TestPeerCommand> out;

   void Cmd(uint32_t id, const std::vector<uint32_t> &words) { out.push_back({id, 0, TestPeerBuild_Bytes(words)}); }
   void Control(uint32_t index, std::vector<uint8_t> body) { out.push_back({0, index, std::move(body)}); }
   // A 2D surface (arraySize layers, mips levels) or, with format
   // SVGA3D_BUFFER, a buffer of `w` bytes.
   void Surface(uint32_t sid, uint32_t flags, uint32_t format, uint32_t w, uint32_t h,
                uint32_t mips = 1, uint32_t arraySize = 1, uint32_t samples = 0, uint32_t flagsHigh = 0,
                uint32_t stride = 0)
   {
      Cmd(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4,
          {sid, flags, flagsHigh, format, mips, samples, 0, 0, 0, w, h, 1, arraySize, stride});
   }
   void Upload(uint32_t sid, const std::vector<uint8_t> &data, uint32_t face = 0, uint32_t mip = 0)
   {
      ReplayUploadEntireImage u{sid, face, mip, static_cast<uint32_t>(data.size())};
      Control(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, TestPeerBuild_Fixed(u, data));
   }
   void Shader(uint32_t shid, uint32_t type, const std::vector<uint32_t> &code)
   {
      ReplayDefineDXShader d{shid, type, 0, static_cast<uint32_t>(code.size() * 4)};
      Control(REPLAY_CONTROL_DEFINE_DX_SHADER, TestPeerBuild_Fixed(d, TestPeerBuild_Bytes(code)));
   }
   void Fence(uint32_t value) { Control(REPLAY_CONTROL_INSERT_FENCE, TestPeerBuild_Fixed(ReplayFenceBody{value})); }
   // Downloads a whole image (face, mip) into the data buffer `handle`.
   void Download(uint32_t sid, uint64_t handle, uint32_t bytes, uint32_t face = 0, uint32_t mip = 0)
   {
      ReplaySandboxDownloadEntireImage d{sid, face, mip, handle, bytes};
      Control(REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, TestPeerBuild_Fixed(d));
   }
   // A DX context made current.
   void DXContext(uint32_t cid)
   {
      Control(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, TestPeerBuild_Fixed(ReplayId{cid}));
      Cmd(SVGA_3D_CMD_DX_DEFINE_CONTEXT, {cid});
   }
   // The usual set-up of a draw: a vertex buffer surface `sid` holding
   // `bytes`; a render-target view of mip 0, slice 0 of the 2D surface `sid`;
   // the state objects `id` (no blending, depth and stencil off, solid fill
   // without culling and with depth clip, `rasterizerFlags` the rasterizer's
   // sixth word) and their binding (every sample written, stencil reference
   // 0); the vertex input of TestPeerColourVertex; a full viewport of `size`
   // pixels; a colour clear of `view`.
   void VertexBuffer(uint32_t sid, const std::vector<uint8_t> &bytes);
   void RenderTargetView(uint32_t view, uint32_t sid, uint32_t format);
   void DefineStates(uint32_t id, uint32_t rasterizerFlags);
   void BindStates(uint32_t id);
   void ColourInput(uint32_t layout, uint32_t vertices, uint32_t topology);
   void Viewport(uint32_t size);
   void ClearView(uint32_t view, const float colour[4]);
   // The end of every scene: a fence, the downloads (added by `downloads`),
   // and the last fence.
   template <typename F> void Finish(F downloads)
   {
      Fence(kTestPeerSceneFirstFence);
      downloads();
      Fence(kTestPeerSceneLastFence);
   }
};

// Vertices of {float4 position, float4 colour}: the two triangles of a
// rectangle given in target pixels (row 0 at the top) at depth z.
struct TestPeerColourVertex {
   float x, y, z, w;
   float r, g, b, a;
};
inline void TestPeerBuild_Rect(std::vector<TestPeerColourVertex> *out, float x0, float y0, float x1, float y1,
                               float z, const float colour[4], uint32_t size = kTestPeerSceneSize)
{
   auto cx = [size](float x) { return x / size * 2 - 1; };
   auto cy = [size](float y) { return 1 - y / size * 2; };
   const float c[4] = {colour[0], colour[1], colour[2], colour[3]};
   const TestPeerColourVertex v[4] = {{cx(x0), cy(y0), z, 1, c[0], c[1], c[2], c[3]},
                                      {cx(x1), cy(y0), z, 1, c[0], c[1], c[2], c[3]},
                                      {cx(x0), cy(y1), z, 1, c[0], c[1], c[2], c[3]},
                                      {cx(x1), cy(y1), z, 1, c[0], c[1], c[2], c[3]}};
   for (int i : {0, 1, 2, 2, 1, 3}) {
      out->push_back(v[i]);
   }
}

// An SM4/5 program of `type` and `version` (the version token's low byte)
// from its instructions, the signature block after the program's own words.
std::vector<uint32_t> TestPeerBuild_Program(uint32_t type, uint32_t version,
                                            const std::vector<std::vector<uint32_t>> &code,
                                            const sm4enc::Signature &signature);

// The vertex shader of TestPeerColourVertex: position and colour passed on.
std::vector<uint32_t> TestPeerBuild_ColourVertexShader(void);
// The element layout `id` of TestPeerColourVertex in slot 0 (registers 0, 1).
std::vector<uint32_t> TestPeerBuild_ColourLayout(uint32_t id);
