// A guest scene for per-draw measurements and checks, and seven patterns of
// change between its draws; and a recorder of the Vulkan calls made.
//
// The scene, through Shim3D on the started renderer: the test peer's vertex
// shader, a pixel shader that multiplies a sampled texel by cb0[0], a 64x64
// target, two copies of the triangle in one vertex buffer, two constant
// buffers, two textures with a view each, one sampler, two blend states
// (both pipelines made at the start), and two DX contexts bound alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "public/qel3dContext.h"

enum VKRDrawPattern : uint32_t {
   VKR_DRAW_NOTHING,         // nothing changes
   VKR_DRAW_VERTEX_OFFSET,   // vertex buffer 0's offset: 0 or one triangle further
   VKR_DRAW_CONSTANT_BUFFER, // the pixel shader's cb0: buffer A or B
   VKR_DRAW_TEXTURE,         // the pixel shader's t0: view A or B
   VKR_DRAW_BLEND,           // the blend state: A or B
   VKR_DRAW_CONTEXT_SWITCH,  // the DX context: A or B
   VKR_DRAW_EVERYTHING,      // every dirty bit, every mask full, no value changed
   VKR_DRAW_NUM_PATTERNS,
};

const char *VKRDrawPattern_Name(VKRDrawPattern p);

struct VKRDrawScene {
   std::unique_ptr<QEL3dDXContext> dx[2];
   std::unique_ptr<QEL3dDXContextDirty> dd;
   std::vector<uint32_t> vs, ps;
   std::vector<uint32_t> sids;
   int32_t cids[2] = {-1, -1};
   int32_t shaders[2] = {-1, -1};
   int32_t rtv = -1, layout = -1, depth = -1, raster = -1, sampler = -1;
   int32_t blends[2] = {-1, -1}, srvs[2] = {-1, -1};
   uint32_t cbs[2] = {};
   uint32_t vb = 0, vbSize = 0;
   bool started = false;

   // Starts the renderer (the settings are the caller's) and defines and
   // binds everything, with a first draw in each context. False when any
   // step fails.
   bool Start();
   void Stop();
   // Draw n of pattern p: its change into the context record and the dirty
   // record, then a DXDraw of three vertices through the render ops.
   void Draw(VKRDrawPattern p, int64_t n);
   // Puts draw n's change into the records; returns the context to draw in.
   uint32_t Change(VKRDrawPattern p, int64_t n);

   static void MarkAll(QEL3dDXContextDirty *d);

 private:
   uint32_t Define(uint16_t bindFlags, uint32_t format, uint32_t dimension, uint32_t w, uint32_t h);
   bool Upload(uint32_t sid, const std::vector<uint8_t> &bytes);
};

// Records the index (in VKRProcTable) of every Vulkan call made through the
// dispatch page between Begin and End: every entry point is wrapped while
// it records.
void VKRCallRecorder_Begin(void);
std::vector<uint32_t> VKRCallRecorder_End(void);
// "vkCmdBindVertexBuffers, vkCmdDraw", or "(none)".
std::string VKRCallRecorder_Names(const std::vector<uint32_t> &calls);
