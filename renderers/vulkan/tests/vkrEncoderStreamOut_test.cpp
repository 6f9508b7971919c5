// Stream output through the encoder on lavapipe: the capture fixture (a
// vertex shader writing (x, y, 0, 1) of each vertex into transform-feedback
// buffer 0) draws into guest stream-output buffers that are read back and
// compared with the positions sent; DrawAuto draws the captured vertices
// (pixels against a CPU rasterisation), stream-output queries count the
// primitives written and needed; blend constants scale the colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixture_streams_geom.h"
#include "fixture_xfb_vert.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrDrawFixture.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrEncoderStreamOut.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrTransformFeedback.h"

namespace {

// The surface id Bind passes for slots without a target; it names no surface, so the slot stays
// empty.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Size of one captured vertex, four floats. Expected offsets are multiples of it: one triangle
// ends at 48, two at 96.
constexpr uint32_t kVertexBytes = 16;

// Matches whole names, so counting "vkCmdDraw" does not pick up "vkCmdDrawIndirectByteCountEXT".
// Tests rely on this to tell a plain draw from an indirect one.
uint32_t CountOf(const std::vector<std::string> &calls, const char *name)
{
   return static_cast<uint32_t>(std::count(calls.begin(), calls.end(), std::string(name)));
}

// Position of the first `name` at or after `from`, or calls.size().
size_t Find(const std::vector<std::string> &calls, const char *name, size_t from = 0)
{
   // The clamp lets the result of an earlier failed Find be passed as `from`. Since a missing name
   // yields calls.size(), EXPECT_LT(Find(a), Find(b)) also fails when a was never called.
   auto it = std::find(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())),
                       calls.end(), std::string(name));
   return static_cast<size_t>(it - calls.begin());
}

// Triangles in normalised device coordinates, chosen so that no pixel centre
// of the 8x8 target lies on an edge.
const std::vector<float> kLeft = {-1, -1, 0, -1, -1, 1};      // lower-left wedge
const std::vector<float> kRight = {0.25f, -1, 1, -1, 1, 1};   // right of x = 0.25
const std::vector<float> kTop = {-1, 1, 1, 1, -0.5f, 0.5f};   // a sliver along the top

// The capture of a list of 2D positions: (x, y, 0, 1) each.
std::vector<float> Captured(const std::vector<float> &xy)
{
   std::vector<float> out;
   // Steps over x, y pairs; the i + 1 test drops a trailing odd value and makes an empty list give
   // an empty result.
   for (size_t i = 0; i + 1 < xy.size(); i += 2) {
      out.insert(out.end(), {xy[i], xy[i + 1], 0.0f, 1.0f});
   }
   return out;
}

// Twice the signed area of the triangle a, b, p: positive when p lies to the left of the line from
// a to b, negative to the right, zero on it.
float Edge(float ax, float ay, float bx, float by, float px, float py)
{
   return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Which pixels of an 8x8 target the triangles cover (pixel centres; rows as
// the target is stored, the top row at NDC y = 1 as the guest's viewport
// maps it).
std::vector<bool> Coverage(const std::vector<std::vector<float>> &tris)
{
   // Pixels are only ever set, so the result is the union of the triangles, and an empty list
   // gives an all-false mask.
   std::vector<bool> out(64, false);
   for (const std::vector<float> &t : tris) {
      for (uint32_t y = 0; y < 8; y++) {
         for (uint32_t x = 0; x < 8; x++) {
            // Maps a pixel index to its centre in -1..1: column 0 gives -0.875 and column 7 gives
            // 0.875. The row formula is mirrored, so row 0 gives +0.875.
            const float px = -1.0f + (2.0f * x + 1.0f) / 8.0f;
            const float py = 1.0f - (2.0f * y + 1.0f) / 8.0f;
            const float e0 = Edge(t[0], t[1], t[2], t[3], px, py);
            const float e1 = Edge(t[2], t[3], t[4], t[5], px, py);
            const float e2 = Edge(t[4], t[5], t[0], t[1], px, py);
            // Both windings are accepted because the lists differ: kLeft and kRight run
            // counter-clockwise, kTop clockwise. The comparisons are strict, so a centre exactly
            // on an edge would count as uncovered; the triangles are chosen to avoid that case.
            if ((e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0)) {
               out[y * 8 + x] = true;
            }
         }
      }
   }
   return out;
}

// Fixture for the stream-output tests. Helpers register what they create both in the VKRenderer
// tables, where the encoder looks objects up by id, and in the vectors below, from which TearDown
// destroys them. A test that destroys an object itself must take it out of both.
class VkrStreamOut : public VkrDrawTest {
 protected:
   void SetUp() override
   {
      VkrDrawTest::SetUp();
      // A skip or fatal failure inside the base SetUp returns only from that function, so it has
      // to be tested here before dev or enc is used.
      if (IsSkipped() || HasFatalFailure()) {
         return;
      }
      ASSERT_TRUE(dev->ext.transformFeedback);
      xfb = VKRFixturePipeline::Module(dev->device, kFixture_xfb_vert, sizeof kFixture_xfb_vert);
      ASSERT_NE(xfb, VK_NULL_HANDLE);
      VKRViewportDesc vp{0, 0, 8, 8, 0, 1};
      VKR_CommandEncoder_SetViewports(enc, 1, &vp, true);
      // The default layout: captures into slot 0 and rasterizes stream 0.
      layout = Layout(0, 0);
      const float black[4] = {0, 0, 0, 1};
      // The clear call takes the colour as raw 32-bit words, so the float bits are copied over
      // unconverted. Painted depends on this black background.
      uint32_t bits[4];
      memcpy(bits, black, sizeof bits);
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
   }
   void TearDown() override
   {
      // TearDown also runs after a skipped or failed SetUp; without a device there is nothing to
      // release.
      if (VKRenderer.device != nullptr) {
         // Unbinding drops the encoder's reference to the layout and its use of the buffers, and
         // the sync comes before any destruction because recorded commands may still refer to
         // these objects.
         VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (VKRQuery *q : queries) {
            // The table entry is cleared first so that the renderer never holds a pointer to a
            // destroyed query; the surfaces below follow the same order.
            VKRenderer.queries[q->id] = nullptr;
            VKR_CommandEncoder_DestroyQuery(enc, q);
         }
         for (VKRSurface *s : soBuffers) {
            VKRenderer.surfaces[s->id] = nullptr;
            VKR_Surface_Destroy(dev, s);
         }
         for (VKRStreamOutput *so : layouts) {
            // Gives up the reference obtained when the layout was defined. The one held by a
            // binding went away with the unbind above.
            VKR_TransformFeedback_ReleaseStreamOutput(so);
         }
         if (xfb != VK_NULL_HANDLE) {
            VK.DestroyShaderModule(dev->device, xfb, VK.allocator);
         }
      }
      VkrDrawTest::TearDown();
   }
   // One entry: register 0 (the position), xyzw, into buffer `slot`.
   VKRStreamOutput *Layout(uint32_t slot, uint32_t rasterizedStream)
   {
      auto desc = std::make_unique<QELDXStreamOutputDesc>();
      memset(desc.get(), 0, sizeof *desc);
      desc->numEntries = 1;
      desc->rasterizedStream = rasterizedStream;
      // The first value is the target slot, the third the component mask, where 0xF selects all
      // four. Only this declaration is read, since numEntries is 1.
      desc->decls[0] = {slot, 0, 0xF, 0};
      auto *so = static_cast<VKRStreamOutput *>(VKR_TransformFeedback_DefineStreamOutput(desc.get()));
      // Kept in order of creation; one test takes back() to get the layout it bound last.
      layouts.push_back(so);
      return so;
   }
   VKRSurface *Buffer(uint32_t sid, uint32_t size,
                      uint16_t bind = QEL3D_SURFACE_BIND_STREAM_OUTPUT |
                                      QEL3D_SURFACE_BIND_VERTEX_BUFFER)
   {
      VKRSurfaceDesc d{};
      d.sid = sid;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.bindFlags = bind;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = size;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      EXPECT_NE(s, nullptr);
      // Bind names targets by id, so the surface must be in the table before it can be bound.
      // Reusing an id replaces the entry.
      VKRenderer.surfaces[sid] = s;
      soBuffers.push_back(s);
      // A pattern the capture must replace.
      Write(s, 0, std::vector<float>(size / 4, -7.0f));
      return s;
   }
   void Write(VKRSurface *s, uint32_t offset, const std::vector<float> &data)
   {
      const uint32_t bytes = static_cast<uint32_t>(data.size() * 4);
      VKRStagingAllocation a{};
      // The data goes through a staging block because the buffer is filled by an upload recorded
      // on the encoder, in order with the draws around it.
      VKR_CommandEncoder_AllocStaging(enc, 16, bytes, &a);
      memcpy(a.cpu, data.data(), bytes);
      VKR_CommandEncoder_UploadBuffer(enc, &a, s, offset, bytes);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
   }
   std::vector<float> Read(VKRSurface *s, uint32_t offset, uint32_t bytes)
   {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, bytes, &a);
      // The staging memory is read right after this call, so the helper relies on the copy having
      // completed by the time it returns. It also ends an open capture, which is why tests copy
      // Calls() before reading. `bytes` must be a multiple of 4 to match the float vector.
      VKR_CommandEncoder_ReadbackBuffer(enc, &a, s, offset, bytes);
      std::vector<float> out(bytes / 4);
      memcpy(out.data(), a.cpu, bytes);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   void Bind(VKRStreamOutput *so, uint32_t t0, uint32_t t1 = kNone)
   {
      // Targets are given as surface ids, one for each of four slots; the tests use at most the
      // first two.
      const uint32_t targets[4] = {t0, t1, kNone, kNone};
      VKR_CommandEncoder_SetStreamOutput(enc, so, targets);
   }
   // The capture shader (rasterization off) or the fixture's vertex shader.
   void Capture(bool on)
   {
      // The key is edited directly, bypassing the encoder's setters, so the dirty flag has to be
      // raised by hand or the next draw could keep the previous pipeline.
      enc->current.key.shaderModules[0] = on ? xfb : modules.vs;
      enc->current.pipelineKeyDirty = true;
      VKRRasterizerDesc rs{3, 1, 1, false, true, 0, 0, 1.0f, false, 0, 0, 0, 0};
      // The `on` argument discards primitives before rasterization, so capture draws leave the
      // colour target untouched and Painted shows only what was drawn afterwards.
      VKR_CommandEncoder_SetRasterizationState(enc, &rs, on, false);
   }
   void DrawXY(const std::vector<float> &xy)
   {
      // Two floats per vertex make the stride 8 bytes, and the vertex count is half the number of
      // floats: kLeft has 6 floats, 24 bytes and 3 vertices.
      VKR_CommandEncoder_SetInternalVertexData(enc, xy.data(),
                                               static_cast<uint32_t>(xy.size() * 4), 8);
      VKR_CommandEncoder_Draw(enc, 0, 0, static_cast<uint32_t>(xy.size() / 2), 0, 0, 1, false);
   }
   VKRQuery *Query(uint32_t type)
   {
      uint8_t init[88] = {};
      uint32_t id = 0;
      VKRQuery *q = VKR_Query_Create(dev, type, 0, 0, init, &id);
      EXPECT_NE(q, nullptr);
      // Create hands back the id, and the query is entered under it; TearDown uses q->id to clear
      // the same entry.
      VKRenderer.queries[id] = q;
      queries.push_back(q);
      return q;
   }
   // The colour-covered pixels of the target (the fixture colour is not black).
   std::vector<bool> Painted()
   {
      std::vector<uint8_t> px = ReadBack();
      std::vector<bool> out(64);
      for (uint32_t i = 0; i < 64; i++) {
         // Tests the first byte of each four-byte pixel. The fixture colour has full red and the
         // clear has none, so nonzero means drawn.
         out[i] = px[i * 4] != 0;
      }
      return out;
   }
   VkShaderModule xfb = VK_NULL_HANDLE;
   VKRStreamOutput *layout = nullptr;
   std::vector<VKRStreamOutput *> layouts;
   std::vector<VKRSurface *> soBuffers;
   std::vector<VKRQuery *> queries;
};

TEST_F(VkrStreamOut, CapturedPositionsEqualWhatWasDrawnAndOnePipelineBeginsOnce)
{
   VKRSurface *s = Buffer(20, 256);
   Bind(layout, 20);
   Capture(true);
   // Cleared after binding, so the counts below cover the two draws alone. The capture begins at
   // the first draw and stays open through the second.
   ClearCalls();
   DrawXY(kLeft);
   DrawXY(kRight);
   const std::vector<std::string> calls = Calls();
   EXPECT_EQ(CountOf(calls, "vkCmdBeginTransformFeedbackEXT"), 1u);
   EXPECT_EQ(CountOf(calls, "vkCmdEndTransformFeedbackEXT"), 0u) << "no pause between draws";
   EXPECT_EQ(CountOf(calls, "vkCmdBindTransformFeedbackBuffersEXT"), 1u);
   EXPECT_LT(Find(calls, "vkCmdBindPipeline"), Find(calls, "vkCmdBeginTransformFeedbackEXT"));
   std::vector<float> want = Captured(kLeft);
   const std::vector<float> right = Captured(kRight);
   want.insert(want.end(), right.begin(), right.end());
   want.insert(want.end(), 4, -7.0f); // nothing past the six vertices
   // Reads 112 bytes: six captured vertices and one more vertex that must still hold the fill
   // pattern.
   EXPECT_EQ(Read(s, 0, 7 * kVertexBytes), want);
   EXPECT_EQ(VKR_CommandEncoder_ReadStreamOutputOffset(s), 6 * kVertexBytes);
}

TEST_F(VkrStreamOut, PausesKeepThePositionAcrossPipelinesAndCommandBuffers)
{
   VKRSurface *s = Buffer(20, 256);
   Bind(layout, 20);
   Capture(true);
   ClearCalls();
   DrawXY(kLeft);
   VKR_CommandEncoder_SetSampleState(enc, false, 0xFFFFFFFEu, 0); // another pipeline
   DrawXY(kRight);
   VKR_CommandEncoder_Flush(enc);
   DrawXY(kTop);
   const std::vector<std::string> calls = Calls();
   // One begin for the first draw, one after the pipeline change and one after the flush. There
   // are only two ends because the third capture is still open when the calls are copied.
   EXPECT_EQ(CountOf(calls, "vkCmdBeginTransformFeedbackEXT"), 3u);
   EXPECT_EQ(CountOf(calls, "vkCmdEndTransformFeedbackEXT"), 2u);
   // The second begin resumes after the counter barrier.
   const size_t end1 = Find(calls, "vkCmdEndTransformFeedbackEXT");
   // Searching from the first end skips the initial begin and finds the one that resumes the
   // capture.
   const size_t begin2 = Find(calls, "vkCmdBeginTransformFeedbackEXT", end1);
   EXPECT_LT(Find(calls, "vkCmdPipelineBarrier", end1), begin2);
   std::vector<float> want;
   for (const std::vector<float> *t : {&kLeft, &kRight, &kTop}) {
      const std::vector<float> c = Captured(*t);
      want.insert(want.end(), c.begin(), c.end());
   }
   // All three triangles lie back to back in 144 bytes; a resume that lost the counter would have
   // overwritten the earlier ones from offset 0.
   EXPECT_EQ(Read(s, 0, 9 * kVertexBytes), want);
   EXPECT_EQ(VKR_CommandEncoder_ReadStreamOutputOffset(s), 9 * kVertexBytes);
   // The filled size read back is the explicit position of the next capture.
   DrawXY(kLeft);
   // The reads above ended the capture and fixed the position at 144, so this triangle must land
   // in bytes 144 to 191.
   EXPECT_EQ(Read(s, 9 * kVertexBytes, 3 * kVertexBytes), Captured(kLeft));
}

TEST_F(VkrStreamOut, TargetOffsetsAndTargetsThatTakeNoOutput)
{
   struct Row {
      const char *what;
      uint32_t offset; // the target's stream-output word
      bool writes;     // the capture lands at the offset
      bool bound;      // slot 0 holds the target
      bool shimDirty;  // Shim3D must bind stream output again
   };
   const Row rows[] = {
      {"offset 0", 0, true, true, false},
      {"offset 32", 32, true, true, false},
      {"offset 34 starts at 32", 34, true, true, false},
      {"offset equal to the size", 96, false, false, true},
      {"offset past the size", 200, false, false, false},
   };
   for (const Row &r : rows) {
      // Starts each row with nothing bound and no dirty bits, so the flag checked below can come
      // only from setting the offset.
      VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
      VKR_CommandEncoder_ClearShimDirty(enc);
      VKRSurface *s = Buffer(21, 96);
      VKR_CommandEncoder_SetStreamOutputOffset(s, r.offset);
      // Only an offset exactly equal to the size raises the flag; one past the size leaves the
      // slot empty without it.
      EXPECT_EQ((enc->shimDirty & VKR_SHIMDIRTY_STREAM_OUT) != 0, r.shimDirty) << r.what;
      Bind(layout, 21);
      EXPECT_EQ(enc->current.soTargets[0] == s, r.bound) << r.what;
      EXPECT_EQ(enc->current.so.layout, layout) << r.what << ": lavapipe keeps the layout";
      Capture(true);
      ClearCalls();
      DrawXY(kLeft);
      // A capture begins even when the slot is empty, because the layout is still bound; nothing
      // is written then, as the unchanged buffer shows.
      EXPECT_EQ(CountOf(Calls(), "vkCmdBeginTransformFeedbackEXT"), 1u) << r.what;
      const std::vector<float> got = Read(s, 0, 96);
      std::vector<float> want(24, -7.0f);
      if (r.writes) {
         const std::vector<float> c = Captured(kLeft);
         // The division turns bytes into floats and rounds down as the target does: 32 / 4 and 34
         // / 4 both give 8. The 48 captured bytes then fill 32 to 79 of the 96.
         std::copy(c.begin(), c.end(), want.begin() + r.offset / 4);
      }
      EXPECT_EQ(got, want) << r.what;
      VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
      // Each row reuses id 21, so the buffer is destroyed here. It leaves the table and soBuffers
      // first, or TearDown would destroy it a second time.
      VKRenderer.surfaces[21] = nullptr;
      soBuffers.pop_back();
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      VKR_Surface_Destroy(dev, s);
   }
   // Targets that cannot take stream output leave their slot empty: a buffer
   // without the stream-output binding, an image, an id past the table.
   VKRSurface *plain = Buffer(22, 96, QEL3D_SURFACE_BIND_VERTEX_BUFFER);
   for (uint32_t sid : {22u, target->id, 0xFFFFFFF0u}) {
      // The image is in the table only for the duration of the check, so that it is refused for
      // what it is and not because its id is unknown.
      VKRenderer.surfaces[target->id] = target;
      Bind(layout, sid);
      EXPECT_EQ(enc->current.soTargets[0], nullptr) << sid;
      VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
      VKRenderer.surfaces[target->id] = nullptr;
   }
   EXPECT_EQ(Read(plain, 0, 16), std::vector<float>(4, -7.0f));
}

TEST_F(VkrStreamOut, ReleasingABoundTargetEndsTheCaptureAndEmptiesItsSlot)
{
   VKRSurface *s = Buffer(20, 256);
   Bind(layout, 20);
   Capture(true);
   DrawXY(kLeft);
   ClearCalls();
   // The guest destroys it: the encoder releases it (after its last use).
   VKRenderer.surfaces[20] = nullptr;
   // The release below takes over the surface, so TearDown must no longer own it.
   soBuffers.pop_back();
   // The open capture has to end before its buffer goes away, and the slot must not keep a pointer
   // to it.
   VKR_CommandEncoder_ReleaseSurface(enc, s);
   EXPECT_EQ(CountOf(Calls(), "vkCmdEndTransformFeedbackEXT"), 1u);
   EXPECT_EQ(enc->current.soTargets[0], nullptr);
   ClearCalls();
   // The layout is still bound, so this draw captures again, now without a real target.
   DrawXY(kRight);
   const std::vector<std::string> calls = Calls();
   EXPECT_EQ(CountOf(calls, "vkCmdBindTransformFeedbackBuffersEXT"), 1u) << "the null buffer";
   EXPECT_EQ(CountOf(calls, "vkCmdBeginTransformFeedbackEXT"), 1u);
}

TEST_F(VkrStreamOut, DrawAutoDrawsTheCapturedVerticesThroughTheCounter)
{
   VKRSurface *s = Buffer(20, 256);
   // Behind the capture: a triangle DrawAuto must not reach.
   std::vector<float> behind = Captured(kRight);
   // Placed at byte 48, directly after the three vertices to be captured. If DrawAuto took its
   // count from the buffer size instead of the counter, this triangle would be painted.
   Write(s, 3 * kVertexBytes, behind);
   Bind(layout, 20);
   Capture(true);
   DrawXY(kLeft);
   VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   // Returns to the fixture's vertex shader with rasterization on; DrawAuto would otherwise paint
   // nothing.
   Capture(false);
   // The captured buffer is now the vertex source, with a stride of one captured vertex and offset
   // 0, the position where the capture started.
   const VKRVertexBufferBinding vb{s, kVertexBytes, 0};
   VKR_CommandEncoder_SetVertexBuffers(enc, &vb, 1);
   ClearCalls();
   VKR_CommandEncoder_DrawAuto(enc, 0);
   const std::vector<std::string> calls = Calls();
   const size_t draw = Find(calls, "vkCmdDrawIndirectByteCountEXT");
   ASSERT_LT(draw, calls.size());
   EXPECT_LT(Find(calls, "vkCmdPipelineBarrier"), draw) << "the counter barrier first";
   EXPECT_EQ(CountOf(calls, "vkCmdDraw"), 0u);
   // DrawAuto counts as a draw, next to the capture draw; clearing the call list does not reset
   // this counter.
   EXPECT_EQ(enc->counts.draws, 2u);
   // A second DrawAuto finds the counter readable: no barrier.
   ClearCalls();
   VKR_CommandEncoder_DrawAuto(enc, 0);
   EXPECT_EQ(CountOf(Calls(), "vkCmdPipelineBarrier"), 0u);
   EXPECT_EQ(CountOf(Calls(), "vkCmdDrawIndirectByteCountEXT"), 1u);
   // The counter holds 48 bytes, which at stride 16 is three vertices: kLeft alone.
   EXPECT_EQ(Painted(), Coverage({kLeft}));
}

TEST_F(VkrStreamOut, DrawAutoBelowTheCounterBaseReadsTheFilledSizeBack)
{
   VKRSurface *s = Buffer(20, 256);
   Write(s, 0, Captured(kRight));
   // The capture starts at 48, so the counter covers only the bytes after that, while the vertex
   // buffer below is read from 0. An indirect draw would miss the first triangle.
   VKR_CommandEncoder_SetStreamOutputOffset(s, 3 * kVertexBytes);
   Bind(layout, 20);
   Capture(true);
   DrawXY(kLeft); // captured at 48: the counter counts from there
   VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   Capture(false);
   const VKRVertexBufferBinding vb{s, kVertexBytes, 0};
   VKR_CommandEncoder_SetVertexBuffers(enc, &vb, 1);
   ClearCalls();
   VKR_CommandEncoder_DrawAuto(enc, 0);
   const std::vector<std::string> calls = Calls();
   EXPECT_EQ(CountOf(calls, "vkCmdDrawIndirectByteCountEXT"), 0u);
   EXPECT_EQ(CountOf(calls, "vkCmdCopyBuffer"), 1u) << "the counter read back";
   // The filled size is base 48 plus 48 captured, 96 bytes, and a plain draw of 96 / 16 = 6
   // vertices covers both triangles.
   EXPECT_EQ(CountOf(calls, "vkCmdDraw"), 1u);
   // After the readback the word holds the explicit position 96.
   EXPECT_EQ(s->soWord, 6 * kVertexBytes);
   EXPECT_EQ(Painted(), Coverage({kRight, kLeft}));
   // The next capture into it loads the counter with the position and appends.
   Bind(layout, 20);
   Capture(true);
   ClearCalls();
   DrawXY(kTop);
   EXPECT_EQ(CountOf(Calls(), "vkCmdUpdateBuffer"), 1u);
   // The third triangle follows the first two at byte 96, so the loaded counter took the position
   // over correctly.
   EXPECT_EQ(Read(s, 6 * kVertexBytes, 3 * kVertexBytes), Captured(kTop));
   EXPECT_EQ(VKR_CommandEncoder_ReadStreamOutputOffset(s), 9 * kVertexBytes);
}

TEST_F(VkrStreamOut, DrawAutoWithoutAUsableStrideDrawsNothing)
{
   VKRSurface *s = Buffer(20, 256);
   Bind(layout, 20);
   Capture(true);
   DrawXY(kLeft);
   VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   Capture(false);
   // Created before DrawAuto so that the message falls within its scope.
   LogCapture capture;
   const VKRVertexBufferBinding vb{s, 0, 0};
   VKR_CommandEncoder_SetVertexBuffers(enc, &vb, 1);
   ClearCalls();
   VKR_CommandEncoder_DrawAuto(enc, 0);
   const std::vector<std::string> calls = Calls();
   // Both ways of drawing are summed, so neither the counter path nor the readback path may run; a
   // stride of 0 gives no vertex count to divide by.
   EXPECT_EQ(CountOf(calls, "vkCmdDrawIndirectByteCountEXT") + CountOf(calls, "vkCmdDraw"), 0u);
   EXPECT_TRUE(capture.Contains("DrawAuto with vertex stride 0, draw skipped"));
   EXPECT_EQ(Painted(), std::vector<bool>(64, false));
}

TEST_F(VkrStreamOut, QueriesCountPrimitivesWrittenAndNeeded)
{
   struct Row {
      uint32_t size;
      uint64_t written, needed;
      uint32_t overflow;
   };
   // Two triangles of 48 bytes each.
   const Row rows[] = {{96, 2, 2, 0}, {256, 2, 2, 0}, {64, 1, 2, 1}, {32, 0, 2, 1}};
   std::vector<float> two = kLeft;
   two.insert(two.end(), kRight.begin(), kRight.end());
   uint32_t sid = 30;
   for (const Row &r : rows) {
      VKRSurface *s = Buffer(sid, r.size);
      // Every row gets a fresh id, since its buffer stays registered until TearDown.
      Bind(layout, sid++);
      Capture(true);
      VKRQuery *stats = Query(VKR_QT_STREAMOUTPUTSTATS);
      VKRQuery *stream0 = Query(VKR_QT_SOSTATS_STREAM0);
      VKRQuery *overflow = Query(VKR_QT_STREAMOVERFLOWPREDICATE);
      VKRQuery *sop0 = Query(VKR_QT_SOP_STREAM0);
      for (VKRQuery *q : {stats, stream0, overflow, sop0}) {
         VKR_CommandEncoder_BeginQuery(enc, q);
      }
      DrawXY(two);
      for (VKRQuery *q : {stats, stream0, overflow, sop0}) {
         VKR_CommandEncoder_EndQuery(enc, q);
      }
      for (VKRQuery *q : {stats, stream0}) {
         // The statistics queries return two 64-bit values, primitives written first and
         // primitives needed second.
         uint64_t got[2] = {};
         VKR_CommandEncoder_GetQueryResult(enc, q, got);
         EXPECT_EQ(got[0], r.written) << r.size << " type " << q->type;
         EXPECT_EQ(got[1], r.needed) << r.size << " type " << q->type;
      }
      for (VKRQuery *q : {overflow, sop0}) {
         // The start value 7 is neither possible answer, so a result that was never stored fails
         // the comparison.
         uint32_t got = 7;
         VKR_CommandEncoder_GetQueryResult(enc, q, &got);
         EXPECT_EQ(got, r.overflow) << r.size << " type " << q->type;
      }
      // The filled size never exceeds the buffer.
      EXPECT_EQ(VKR_CommandEncoder_ReadStreamOutputOffset(s),
                std::min<uint32_t>(r.size, static_cast<uint32_t>(r.written) * 48));
      VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   }
}

TEST_F(VkrStreamOut, AGeometryShaderWritesTwoStreamsEachCountedOnItsOwn)
{
   struct Row {
      uint32_t secondSize;    // bytes of the stream-1 buffer
      uint64_t secondWritten; // of 4 points
      uint32_t overflow;      // either stream short of space
   };
   // The second buffer needs 4 points of 16 bytes, 64 in all. With 32 bytes 2 points fit and with
   // 16 only 1, and both overflow.
   const Row rows[] = {{256, 4, 0}, {64, 4, 0}, {32, 2, 1}, {16, 1, 1}};
   const std::vector<float> points = {-0.5f, -0.5f, 0.5f, -0.5f, 0.25f, 0.5f, -0.75f, 0.75f};
   std::vector<float> scaled;
   for (size_t i = 0; i < points.size(); i += 2) {
      // What stream 1 should capture: the same points with x and y doubled, which tells its data
      // apart from stream 0.
      scaled.insert(scaled.end(), {points[i] * 2, points[i + 1] * 2, 0.0f, 1.0f});
   }
   auto desc = std::make_unique<QELDXStreamOutputDesc>();
   memset(desc.get(), 0, sizeof *desc);
   desc->numEntries = 2;
   desc->decls[0] = {0, 0, 0xF, 0};
   // The second output goes to slot 1 from stream 1, giving the two bits expected in bufferMask.
   desc->decls[1] = {1, 1, 0xF, 1};
   auto *twoStreams =
      static_cast<VKRStreamOutput *>(VKR_TransformFeedback_DefineStreamOutput(desc.get()));
   layouts.push_back(twoStreams);
   ASSERT_EQ(twoStreams->bufferMask, 0x3u);
   VkShaderModule gs =
      VKRFixturePipeline::Module(dev->device, kFixture_streams_geom, sizeof kFixture_streams_geom);
   ASSERT_NE(gs, VK_NULL_HANDLE);
   // The geometry stage: the module in the key, a variant naming the streams.
   VKRShader shader{};
   shader.scan.streams = 0x3;
   VKRShaderVariant variant{};
   variant.shader = &shader;
   variant.module = gs;
   enc->current.variants[TARGI_SHADER_GEOM] = &variant;
   enc->current.key.shaderModules[TARGI_SHADER_GEOM] = gs;
   VKR_CommandEncoder_SetPrimitiveTopology(enc, 2, false); // points
   Capture(false);
   VKRRasterizerDesc rs{3, 1, 1, false, true, 0, 0, 1.0f, false, 0, 0, 0, 0};
   // Capture(false) above restored the plain vertex shader but also turned rasterization on; this
   // switches it off again, since only the captured data matters here.
   VKR_CommandEncoder_SetRasterizationState(enc, &rs, true, false);
   uint32_t sid = 40;
   for (const Row &r : rows) {
      VKRSurface *first = Buffer(sid, 256);
      VKRSurface *second = Buffer(sid + 1, r.secondSize);
      Bind(twoStreams, sid, sid + 1);
      sid += 2;
      VKRQuery *stream0 = Query(VKR_QT_SOSTATS_STREAM0);
      VKRQuery *stream1 = Query(VKR_QT_SOSTATS_STREAM0 + 1);
      VKRQuery *overflow = Query(VKR_QT_STREAMOVERFLOWPREDICATE);
      VKRQuery *sop1 = Query(VKR_QT_SOP_STREAM0 + 1);
      for (VKRQuery *q : {stream0, stream1, overflow, sop1}) {
         VKR_CommandEncoder_BeginQuery(enc, q);
      }
      DrawXY(points);
      for (VKRQuery *q : {stream0, stream1, overflow, sop1}) {
         VKR_CommandEncoder_EndQuery(enc, q);
      }
      // The overflow query has to watch both streams; watching stream 0 alone would miss the
      // shortfall in the second buffer.
      EXPECT_EQ(overflow->streamMask, 0x3u) << "the geometry shader's streams";
      uint64_t got[2] = {};
      VKR_CommandEncoder_GetQueryResult(enc, stream0, got);
      EXPECT_EQ(got[0], 4u) << r.secondSize;
      EXPECT_EQ(got[1], 4u) << r.secondSize;
      VKR_CommandEncoder_GetQueryResult(enc, stream1, got);
      EXPECT_EQ(got[0], r.secondWritten) << r.secondSize;
      EXPECT_EQ(got[1], 4u) << r.secondSize;
      // The first buffer has room for all points, so any overflow comes from stream 1 and the
      // combined and per-stream predicates agree.
      for (VKRQuery *q : {overflow, sop1}) {
         uint32_t flag = 7;
         VKR_CommandEncoder_GetQueryResult(enc, q, &flag);
         EXPECT_EQ(flag, r.overflow) << r.secondSize << " type " << q->type;
      }
      EXPECT_EQ(Read(first, 0, 64), Captured(points)) << r.secondSize;
      // The comparison is limited to the points that fit; reading all 64 bytes would run past the
      // smaller buffers.
      const uint32_t n = static_cast<uint32_t>(r.secondWritten);
      EXPECT_EQ(Read(second, 0, n * kVertexBytes),
                std::vector<float>(scaled.begin(), scaled.begin() + n * 4))
         << r.secondSize;
      VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   }
   // Synced before the module is destroyed, because the recorded draws use it. The key and variant
   // are then cleared so that teardown meets no stale pointers.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   enc->current.variants[TARGI_SHADER_GEOM] = nullptr;
   enc->current.key.shaderModules[TARGI_SHADER_GEOM] = VK_NULL_HANDLE;
   enc->current.pipelineKeyDirty = true;
   VK.DestroyShaderModule(dev->device, gs, VK.allocator);
}

TEST_F(VkrStreamOut, BindingHoldsALayoutReferenceAndTheKeyTakesItsRasterizedStream)
{
   struct Row {
      uint32_t rasterizedStream;
      uint8_t keyStream;
   };
   // Streams 0 to 3 pass into the key unchanged; values outside that range, here 0xFF and 7,
   // become 0.
   const Row rows[] = {{0, 0}, {1, 1}, {3, 3}, {0xFF, 0}, {7, 0}};
   Buffer(20, 256);
   for (const Row &r : rows) {
      VKRStreamOutput *so = Layout(0, r.rasterizedStream);
      Bind(so, 20);
      EXPECT_EQ(enc->current.key.rasterizationStream, r.keyStream) << r.rasterizedStream;
      // Binding each new layout releases the previous one, so the count is 2 only while bound and
      // drops to 1 at the unbind below.
      EXPECT_EQ(so->refCount, 2u) << "the guest's and the binding's";
   }
   VKRStreamOutput *last = layouts.back();
   VKR_CommandEncoder_UnbindStreamOutput(last);
   EXPECT_EQ(enc->current.so.layout, nullptr);
   EXPECT_EQ(last->refCount, 1u);
   EXPECT_EQ(enc->current.key.rasterizationStream, 0u);
   // Another layout of the same content with the same targets changes nothing.
   Bind(layout, 20);
   VKRStreamOutput *twin = Layout(0, 0);
   Bind(twin, 20);
   EXPECT_EQ(enc->current.so.layout, layout);
   EXPECT_EQ(twin->refCount, 1u);
}

TEST_F(VkrStreamOut, ACounterPastTheBufferIsClampedToItsSize)
{
   VKRSurface *s = Buffer(20, 256);
   // A counter holding more than the buffer (as llvmpipe may leave it).
   const uint32_t counter = 1000;
   // Stores a counter value no capture of this buffer could reach; the fields set next make the
   // surface look as if a capture had just written it.
   VK.CmdUpdateBuffer(VKR_CommandEncoder_GetCommandBuffer(enc), s->counterBuffer, 0, 4, &counter);
   VKR_CommandEncoder_SetStreamOutputOffset(s, VKR_SO_APPEND);
   s->soCounterState = VKR_SO_COUNTER_WRITING;
   s->soCounterValid = 1;
   s->soCounterBase = 16;
   LogCapture capture;
   // The position is base plus counter, 16 + 1000 = 1016, which is cut to the buffer size of 256.
   EXPECT_EQ(VKR_CommandEncoder_ReadStreamOutputOffset(s), 256u);
   EXPECT_TRUE(capture.Contains("Vulkan Renderer: Clamping SO offset from 1016 to buffer size (256)."));
   EXPECT_EQ(s->soWord, 256u) << "full: the next binding leaves it out";
   Bind(layout, 20);
   EXPECT_EQ(enc->current.soTargets[0], nullptr);
   // An append word whose counter was never written counts as its base.
   VKRSurface *fresh = Buffer(21, 256);
   VKR_CommandEncoder_SetStreamOutputOffset(fresh, VKR_SO_APPEND);
   EXPECT_EQ(VKR_CommandEncoder_ReadStreamOutputOffset(fresh), 0u);
}

TEST_F(VkrStreamOut, WithoutTheExtensionBindingAndDrawAutoLogOnceAndDoNothing)
{
   VKRSurface *s = Buffer(20, 256);
   const VKRVertexBufferBinding vb{s, kVertexBytes, 0};
   VKR_CommandEncoder_SetVertexBuffers(enc, &vb, 1);
   // Switched off only after SetUp and the buffer creation, and switched on again before the
   // checks so that teardown runs with the device as it was.
   dev->ext.transformFeedback = 0;
   LogCapture capture;
   ClearCalls();
   // Two rounds, because one could not show that each message is logged a single time.
   for (int i = 0; i < 2; i++) {
      Bind(layout, 20);
      VKR_CommandEncoder_DrawAuto(enc, 0);
   }
   dev->ext.transformFeedback = 1;
   EXPECT_EQ(enc->current.so.layout, nullptr);
   EXPECT_EQ(capture.Count("Vulkan Renderer: Stream-out needed but the Vulkan "
                           "VK_EXT_transform_feedback extension is not supported."),
             1u);
   EXPECT_EQ(capture.Count("Vulkan Renderer: VK_EXT_transform_feedback not supported. No-op "
                           "DrawAuto."),
             1u);
   EXPECT_TRUE(Calls().empty());
}

// The count is (end - start) / stride, rounded down: (96 - 48) / 16 = 3. An end before the start
// must give 0; the unsigned difference would otherwise wrap to a huge count.
TEST(VkrStreamOutRules, VertexCountsOfAByteRange)
{
   struct Row {
      uint32_t end, stride, start, count;
   };
   const Row rows[] = {
      {96, 16, 0, 6},       {100, 16, 0, 6},  // whole vertices only
      {96, 16, 48, 3},      {48, 16, 48, 0},  {16, 16, 48, 0}, // start at or past the end
      {96, 0, 0, 0},                          // stride 0 draws nothing
      {0xFFFFFFFFu, 4, 0, 0x3FFFFFFFu},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(VKR_StreamOut_VertexCount(r.end, r.stride, r.start), r.count)
         << r.end << " " << r.stride << " " << r.start;
   }
}

class VkrBlendConstants : public VkrDrawTest {};

// Colour becomes source times constant with the destination dropped, so rows do not accumulate and
// no clear is needed between them. Alpha uses factor ONE, which keeps it at 255 even in the row
// whose constant alpha is 0.
TEST_F(VkrBlendConstants, AConstantFactorScalesTheColour)
{
   Shim3DBlendTarget t{};
   t.blendEnable = 1;
   t.srcBlend = 12; // BLENDFACTOR
   t.destBlend = 1; // ZERO
   t.blendOp = 1;
   t.srcBlendAlpha = 2; // ONE
   t.destBlendAlpha = 1;
   t.blendOpAlpha = 1;
   t.renderTargetWriteMask = 0xF;
   VKRBlendState blend{};
   VKR_Blend_Build(false, &t, 1, &blend);
   ASSERT_TRUE(VKR_Blend_UsesConstants(&blend));
   // The last argument tells the encoder that this state reads the constants.
   VKR_CommandEncoder_SetBlendState(enc, &blend, VKR_Blend_UsesConstants(&blend));
   struct Row {
      float constants[4];
      uint8_t expect[4];
   };
   // The fixture colour is (1, 0.5, 0.25, 1).
   const Row rows[] = {
      {{0.5f, 0.25f, 1.0f, 1.0f}, {128, 32, 64, 255}},
      {{1.0f, 1.0f, 1.0f, 1.0f}, {255, 128, 64, 255}},
      {{0.0f, 1.0f, 0.0f, 0.0f}, {0, 128, 0, 255}},
   };
   for (const Row &r : rows) {
      VKR_CommandEncoder_SetBlendConstants(enc, r.constants);
      ClearCalls();
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      // New constants must reach the command buffer with the next draw, and only once.
      EXPECT_EQ(CountOf(Calls(), "vkCmdSetBlendConstants"), 1u);
      const std::vector<uint8_t> px = ReadBack();
      const uint8_t *p = &px[0]; // inside the left half
      for (uint32_t c = 0; c < 4; c++) {
         // Rounding may differ by one step: 0.5 * 255 is 127.5, expected as 128, and 0.5 * 0.25 *
         // 255 is 31.9, expected as 32.
         EXPECT_LE(std::abs(int(p[c]) - int(r.expect[c])), 1) << r.constants[0] << " channel " << c;
      }
   }
   VKR_CommandEncoder_SetBlendState(enc, nullptr, false);
}

}  // namespace
