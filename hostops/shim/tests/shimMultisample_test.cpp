// Multisample uploads and downloads on the fake host: staging surfaces,
// draws per sample (eight per sample for stencil), work surfaces, formats,
// the refused surfaces and what is left afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "hostops/shim/tests/shimFixture.h"
#include "lib/svga/svga3dFormatTable.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "public/qelRenderOpsUtil.h"

namespace {

// The tests read two recordings. Host calls collect in fake.calls, while the hook set here sorts
// the spied upload and download render ops into constants and transfers as they happen. Both lists
// grow in call order, so entry j can be matched with draw j.
class Shim3DMSTest : public Shim3DStartedTest {
 protected:
   void SetUp() override
   {
      // The hook goes in after the base setup, so transfers made during that setup are not
      // recorded.
      Shim3DStartedTest::SetUp();
      spy.onCall = [this](const SpyCall &c) {
         if (c.slot == QELRO_SLOT_UploadSysMemToSurface || c.slot == QELRO_SLOT_DownloadSurfaceToSysMem) {
            // The two ops carry the image as argument 0 but place the transfer description
            // differently: argument 2 for an upload, argument 1 for a download.
            auto t = c.Pointee<QELRenderOpsTransfer>(c.slot == QELRO_SLOT_UploadSysMemToSurface ? 2 : 1);
            // An upload into the constant ring carries the shader constants of a draw, so it is
            // kept apart from the image transfers. The ring's sid is read at the time of the call,
            // not when the hook is installed.
            if (c.Pointee<QELRenderOpsImage>(0).sid == gShim3D.constantRing.sid) {
               uint32_t k[2];
               // The two words are copied out during the call, so the record does not depend on
               // how long the source memory keeps its contents.
               memcpy(k, t.memory, sizeof k);
               constants.push_back({k[0], k[1]});
            } else {
               // The description is stored by value, but its memory member still points at the
               // caller's buffer. That lets the tests compare addresses to see which part of the
               // buffer a transfer used.
               transfers.push_back({c.slot, c.Pointee<QELRenderOpsImage>(0).sid, t});
            }
         }
      };
   }

   // Makes an 8 by 4 surface with one mip level. The size is packed with the width in the low 32
   // bits and the height in the high 32 bits. With four-byte texels one sample's image takes 8 * 4
   // * 4 = 128 bytes, the step used between images below.
   uint32_t Surface(uint32_t format, uint16_t bind, uint32_t samples = 4, uint32_t layers = 1)
   {
      return QELRenderOps_DefineSurfaceInternal(QELRenderOps_Renderer(), bind, 0, QEL3D_SURFACE_DIM_TEXTURE2D, 0,
                                                QEL3D_SURFACE_TYPE_SHIM, format, 1, samples, 0, 0,
                                                uint64_t(8) | uint64_t(4) << 32, 1, layers, 0);
   }

   // Turns a view pointer found in a draw's state back into its description by searching for the
   // DefineView call that returned it. The view must have been defined since fake.calls was last
   // cleared. If there is no match, the test is marked failed and a zeroed description comes back,
   // so the caller can go on.
   Shim3DViewDesc View(const void *view) const
   {
      for (const FakeHostCall &c : fake.calls) {
         if (c.slot == HOSTOPS_SLOT_DefineView && c.result == reinterpret_cast<uintptr_t>(view)) {
            return c.Pointee<Shim3DViewDesc>(0);
         }
      }
      ADD_FAILURE() << "no such view";
      return {};
   }

   // Texture surfaces defined (the rings and the quad buffer are buffers).
   std::vector<FakeHostCall> TexturesDefined() const
   {
      std::vector<FakeHostCall> out;
      for (const FakeHostCall &c : fake.CallsOf(HOSTOPS_SLOT_DefineSurface)) {
         // Argument 2 of the host's DefineSurface is the dimension.
         if (c.args[2] != QEL3D_SURFACE_DIM_BUFFER) {
            out.push_back(c);
         }
      }
      return out;
   }

   struct Transfer {
      uint32_t slot;
      uint32_t sid;
      QELRenderOpsTransfer t;
   };
   std::vector<std::pair<uint32_t, uint32_t>> constants; // sample, mask
   std::vector<Transfer> transfers;
   // Zeroed, and larger than the biggest transfer made from it: four samples of 128 bytes, or two
   // samples at eight bytes per texel, are 512 bytes.
   std::vector<uint8_t> memory = std::vector<uint8_t>(4096);
};

TEST_F(Shim3DMSTest, AFourSampleColourDownloadDrawsAndReadsBackFourTimes)
{
   const uint32_t sid = Surface(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   const QELRenderOpsImage img = {sid, 0, 0};
   // Cleared after the surface is made, so its own DefineSurface is not counted. The comparison of
   // destroyed with defined textures at the end depends on this.
   fake.calls.clear();
   Shim3D_DownloadSurfaceToSysMemMS(&img, memory.data(), uint32_t(memory.size()));
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_Draw), 4u);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_CopyRegion), 0u) << "a shader-resource surface is sampled directly";
   ASSERT_EQ(transfers.size(), 4u);
   for (uint32_t j = 0; j < 4; j++) {
      EXPECT_EQ(transfers[j].slot, QELRO_SLOT_DownloadSurfaceToSysMem);
      // The samples lie one after another in memory, 128 bytes apart: sample 0 at offset 0, sample
      // 1 at 128, sample 2 at 256 and sample 3 at 384.
      EXPECT_EQ(transfers[j].t.memory, memory.data() + j * 8 * 4 * 4) << "image " << j;
      EXPECT_EQ(transfers[j].t.rowPitch, 32u);
   }
   ASSERT_EQ(constants.size(), 4u);
   std::vector<FakeHostCall> draws = fake.CallsOf(HOSTOPS_SLOT_Draw);
   for (uint32_t j = 0; j < 4; j++) {
      // The first constant tells the shader which sample to read, so it has to follow the draw
      // index.
      EXPECT_EQ(constants[j].first, j);
      EXPECT_EQ(draws[j].args[0], Shim3D_DefaultContextId());
      EXPECT_EQ(draws[j].drawState->shaders[SHIM3D_STAGE_PS].shaderId, gShim3D.internalShaders.quadPSIds[10])
         << "2DMS FLOAT";
      // The surface that draw j rendered into must be the one that transfer j reads back.
      // Otherwise the samples would land in memory in the wrong order.
      EXPECT_EQ(View(draws[j].drawState->renderTargetViews[0]).sid, transfers[j].sid) << "staging " << j;
   }
   // Every staging surface, view and the blend object is gone again.
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroySurface), TexturesDefined().size());
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyView), fake.Count(HOSTOPS_SLOT_DefineView));
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyBlendState), 1u);
}

// Depth takes one draw per sample, and stencil one draw per bit per sample. For four samples that
// is 4 depth draws followed by 4 * 8 = 32 stencil draws.
TEST_F(Shim3DMSTest, AFourSampleDepthStencilDownloadDrawsDepthThenEightStencilBits)
{
   const uint32_t sid = Surface(SVGA3D_D24_UNORM_S8_UINT, QEL3D_SURFACE_BIND_DEPTH_STENCIL);
   const QELRenderOpsImage img = {sid, 0, 0};
   fake.calls.clear();
   Shim3D_DownloadSurfaceToSysMemMS(&img, memory.data(), uint32_t(memory.size()));
   std::vector<FakeHostCall> draws = fake.CallsOf(HOSTOPS_SLOT_Draw);
   ASSERT_EQ(draws.size(), 4u + 32u);
   // Each draw uploads its own constants, so constants[i] belongs to draws[i] for depth and
   // stencil alike.
   ASSERT_EQ(constants.size(), 36u);
   for (uint32_t j = 0; j < 4; j++) {
      EXPECT_EQ(draws[j].drawState->shaders[SHIM3D_STAGE_PS].shaderId, gShim3D.internalShaders.quadPSIds[14]);
      EXPECT_EQ(View(draws[j].drawState->depthStencilView).format, uint32_t(SVGA3D_D24_UNORM_S8_UINT));
   }
   for (uint32_t n = 0; n < 32; n++) {
      const FakeHostCall &d = draws[4 + n];
      // The stencil draws go sample by sample, and bit by bit within a sample. For n = 13 this
      // gives sample 1 and bit 5, so the mask is 32.
      const uint32_t j = n / 8, k = n % 8;
      EXPECT_EQ(d.drawState->shaders[SHIM3D_STAGE_PS].shaderId, gShim3D.internalShaders.quadPSIds[16]);
      // With this write mask a draw can change just bit k of the stencil. Eight draws therefore
      // build up the value one bit at a time, and a bit that its draw leaves alone keeps what the
      // clear put there.
      EXPECT_EQ(d.drawState->renderStates.stencilWriteMask, 1u << k) << n;
      EXPECT_EQ(constants[4 + n].first, j);
      // The shader gets the same bit as the write mask. If the two differed, a bit would be tested
      // in the source and another one written.
      EXPECT_EQ(constants[4 + n].second, 1u << k);
      // Depth and stencil of one surface are read through different view formats: this one exposes
      // the stencil part, the one checked below the depth part.
      EXPECT_EQ(View(d.drawState->shaderResourceViews[SHIM3D_STAGE_PS][0]).format, uint32_t(SVGA3D_X24_G8_UINT));
   }
   EXPECT_EQ(View(draws[0].drawState->shaderResourceViews[SHIM3D_STAGE_PS][0]).format,
             uint32_t(SVGA3D_R24_UNORM_X8));
   // A depth surface is never sampled directly: it is copied into a work surface first.
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_CopyRegion), 1u);
   // Each staging view's stencil is cleared (flag: stencil) before its draws.
   for (const FakeHostCall &c : fake.CallsOf(HOSTOPS_SLOT_ClearDepthStencilView)) {
      EXPECT_EQ(c.args[4], 2u);
      EXPECT_EQ(c.args[5], 0u);
   }
   // Far fewer clears than the 32 stencil draws: a clear between two bits of the same sample would
   // wipe the bits already written.
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_ClearDepthStencilView), 8u);
   // Depth and stencil come back together, in one transfer per sample, using the typeless format
   // that holds both.
   ASSERT_EQ(transfers.size(), 4u);
   EXPECT_EQ(transfers[0].t.format, uint32_t(SVGA3D_R24G8_TYPELESS));
}

// A surface that can be bound as a render target is drawn into directly, one staging surface and
// one draw per sample. The other upload path, through a work surface, is covered by the next test.
TEST_F(Shim3DMSTest, ARenderTargetColourUploadNeedsNoWorkSurfaceOrFinalCopy)
{
   const uint32_t sid = Surface(SVGA3D_R8G8B8A8_UINT, QEL3D_SURFACE_BIND_RENDER_TARGET);
   for (uint32_t i = 0; i < 4 * 128; i++) {
      memory[i] = uint8_t(i);
   }
   const QELRenderOpsImage img = {sid, 0, 0};
   fake.calls.clear();
   Shim3D_UploadSysMemToSurfaceMS(memory.data(), uint32_t(memory.size()), &img);
   EXPECT_EQ(TexturesDefined().size(), 4u) << "staging surfaces only";
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_CopyRegion), 0u);
   std::vector<FakeHostCall> draws = fake.CallsOf(HOSTOPS_SLOT_Draw);
   ASSERT_EQ(draws.size(), 4u);
   ASSERT_EQ(transfers.size(), 4u);
   for (uint32_t j = 0; j < 4; j++) {
      const Shim3DDrawState &st = *draws[j].drawState;
      // The sample mask limits draw j to sample j of the target: for sample 2 the mask is 4.
      // Without it a draw would overwrite the samples written before it.
      EXPECT_EQ(st.renderStates.multiSampleMask, 1u << j);
      EXPECT_EQ(st.shaders[SHIM3D_STAGE_PS].shaderId, gShim3D.internalShaders.quadPSIds[19]) << "2D UINT";
      EXPECT_EQ(View(st.renderTargetViews[0]).sid, sid);
      // Draw j has to sample the staging surface that received image j, which ties the memory
      // offset checked below to the sample mask above.
      EXPECT_EQ(View(st.shaderResourceViews[SHIM3D_STAGE_PS][0]).sid, transfers[j].sid);
      EXPECT_EQ(transfers[j].slot, QELRO_SLOT_UploadSysMemToSurface);
      EXPECT_EQ(transfers[j].t.memory, memory.data() + j * 128) << "image " << j << " of the memory";
      EXPECT_EQ(transfers[j].t.sizeInBytes, 128u);
   }
}

TEST_F(Shim3DMSTest, ANonTargetUploadDrawsIntoAWorkSurfaceAndCopiesIt)
{
   const uint32_t sid = Surface(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_BIND_SHADER_RESOURCE, 2);
   const QELRenderOpsImage img = {sid, 0, 0};
   fake.calls.clear();
   Shim3D_UploadSysMemToSurfaceMS(memory.data(), uint32_t(memory.size()), &img);
   std::vector<FakeHostCall> defines = TexturesDefined();
   // One work surface and one staging surface for each of the two samples.
   ASSERT_EQ(defines.size(), 3u);
   // Argument 7 is the sample count and argument 4 the bind flags. The work surface comes first
   // and has the target's sample count, so that a copy can carry the samples over.
   EXPECT_EQ(defines[0].args[7], 2u) << "a multisample work surface";
   EXPECT_EQ(defines[0].args[4], uint32_t(QEL3D_SURFACE_BIND_RENDER_TARGET));
   std::vector<FakeHostCall> copies = fake.CallsOf(HOSTOPS_SLOT_CopyRegion);
   ASSERT_EQ(copies.size(), 1u);
   // The copy goes from the work surface, argument 3, to the surface being uploaded, argument 4.
   EXPECT_EQ(copies[0].Pointee<QELRenderOpsImage>(3).sid, uint32_t(defines[0].args[0]));
   EXPECT_EQ(copies[0].Pointee<QELRenderOpsImage>(4).sid, sid);
   size_t destroyed = 0;
   for (const FakeHostCall &c : fake.CallsOf(HOSTOPS_SLOT_DestroySurface)) {
      for (const FakeHostCall &d : defines) {
         // Adds one for each destroy whose sid belongs to a surface defined by this upload.
         // Matching by sid shows that these three are released, which a plain count of destroys
         // would not.
         destroyed += c.args[0] == d.args[0];
      }
   }
   EXPECT_EQ(destroyed, 3u);
}

// Runs one transfer per row and checks three choices that depend on the format, the bind flag and
// the layer count: the pixel shader, the format of the staging surfaces and the format of the
// sampled view.
TEST_F(Shim3DMSTest, FormatsAndBlitTypes)
{
   struct Row {
      uint32_t format;
      uint16_t bind;
      uint32_t layers;
      bool download;
      uint32_t type;       // the first draw's quad-blit type
      // Used both for the single-sample surfaces and for the transfer to or from memory.
      uint32_t stagingFormat;
      uint32_t viewFormat; // of the first sampled view
   };
   const uint16_t SR = QEL3D_SURFACE_BIND_SHADER_RESOURCE, RT = QEL3D_SURFACE_BIND_RENDER_TARGET,
                  DS = QEL3D_SURFACE_BIND_DEPTH_STENCIL;
   // For colour, a second layer moves the type up by three, as from 9 to 12 for UINT or 20 to 23
   // for UNORM. For depth it moves up by one, as from 14 to 15. Depth formats are staged in the
   // typeless format of the same layout, so D32_FLOAT becomes R32_TYPELESS and can be sampled as
   // R32_FLOAT.
   const Row rows[] = {
      {SVGA3D_R8G8B8A8_TYPELESS, SR, 1, true, 9, SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UINT},
      {SVGA3D_R32_TYPELESS, SR, 2, true, 12, SVGA3D_R32_TYPELESS, SVGA3D_R32_UINT},
      {SVGA3D_R16G16_SINT, SR, 1, true, 8, SVGA3D_R16G16_SINT, SVGA3D_R16G16_SINT},
      {SVGA3D_R16G16_SINT, RT, 2, false, 21, SVGA3D_R16G16_SINT, SVGA3D_R16G16_SINT},
      {SVGA3D_B8G8R8A8_UNORM, RT, 1, false, 20, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM},
      {SVGA3D_B8G8R8X8_TYPELESS, RT, 2, false, 23, SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8X8_UNORM},
      {SVGA3D_R32_TYPELESS, DS, 1, true, 14, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT},
      {SVGA3D_D32_FLOAT, DS, 1, true, 14, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT},
      {SVGA3D_R24G8_TYPELESS, DS, 2, true, 15, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8},
      {SVGA3D_D32_FLOAT_S8X24_UINT, DS, 1, true, 14, SVGA3D_R32G8X24_TYPELESS, SVGA3D_R32_FLOAT_X8X24},
      {SVGA3D_Z_D16, DS, 1, false, 24, SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM},
      {SVGA3D_Z_D24X8, DS, 2, false, 25, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << "format " << row.format << (row.download ? " download" : " upload")
                                      << " layers " << row.layers);
      const uint32_t sid = Surface(row.format, row.bind, 2, row.layers);
      const QELRenderOpsImage img = {sid, 0, 0};
      fake.calls.clear();
      // Together with the clear above this makes index 0 the first draw and the first transfer of
      // the current row.
      transfers.clear();
      if (row.download) {
         Shim3D_DownloadSurfaceToSysMemMS(&img, memory.data(), uint32_t(memory.size()));
      } else {
         Shim3D_UploadSysMemToSurfaceMS(memory.data(), uint32_t(memory.size()), &img);
      }
      std::vector<FakeHostCall> draws = fake.CallsOf(HOSTOPS_SLOT_Draw);
      // A lower bound, since two samples need two draws but a format with stencil adds eight more
      // per sample.
      ASSERT_GE(draws.size(), 2u);
      EXPECT_EQ(draws[0].drawState->shaders[SHIM3D_STAGE_PS].shaderId,
                gShim3D.internalShaders.quadPSIds[row.type]);
      ASSERT_FALSE(transfers.empty());
      EXPECT_EQ(transfers[0].t.format, row.stagingFormat);
      for (const FakeHostCall &d : TexturesDefined()) {
         // A sample count of 1 picks out the staging surfaces. A work surface has two samples here
         // and is skipped.
         if (d.args[7] == 1) {
            EXPECT_EQ(d.args[1], row.stagingFormat) << "staging surfaces";
         }
      }
      EXPECT_EQ(View(draws[0].drawState->shaderResourceViews[SHIM3D_STAGE_PS][0]).format, row.viewFormat);
   }
}

TEST_F(Shim3DMSTest, AfterwardsTheDefaultContextIsAllDirtyAndThePoolsAreBack)
{
   // A depth-stencil surface exercises the depth draws, the stencil draws and the work surface in
   // one go.
   const uint32_t sid = Surface(SVGA3D_D24_UNORM_S8_UINT, QEL3D_SURFACE_BIND_DEPTH_STENCIL);
   const QELRenderOpsImage img = {sid, 0, 0};
   // A reference, so the comparison below sees what the transfer did to the live context.
   Shim3DDirtyState &dirty = Ctx(Shim3D_DefaultContextId())->dirtyState;
   auto run = [&](bool download) {
      if (download) {
         Shim3D_DownloadSurfaceToSysMemMS(&img, memory.data(), uint32_t(memory.size()));
      } else {
         Shim3D_UploadSysMemToSurfaceMS(memory.data(), uint32_t(memory.size()), &img);
      }
   };
   // The quad shaders, their layout and the rings are made once and stay for
   // later blits; nothing else of an operation stays.
   run(false);
   run(true);
   // The baselines are taken after one run in both directions. Taken earlier, they would count the
   // shaders and rings that stay as leaks.
   const uint64_t shim = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D);
   const uint64_t context = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT);
   const size_t live = fake.live.size();
   const size_t surfaces = fake.dimensions.size();
   for (bool download : {false, true}) {
      // Wipes the marks left by the previous run, so that the dirty state found afterwards must
      // come from this transfer.
      Shim3D_ResetRenderStateChanges(&dirty);
      dirty.flags = 0;
      run(download);
      Shim3DDirtyState all{};
      // The reference is what a freshly initialised state looks like, with everything marked. The
      // blits bind their own shaders, views and states in the default context, so later draws
      // there must send their state again.
      Shim3D_InitRenderState(&all);
      EXPECT_EQ(memcmp(&dirty, &all, sizeof all), 0) << (download ? "download" : "upload");
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D), shim);
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DCONTEXT), context);
      EXPECT_EQ(fake.live.size(), live) << "views and the blend object";
      EXPECT_EQ(fake.dimensions.size(), surfaces) << "staging and work surfaces";
   }
}

TEST_F(Shim3DMSTest, RefusedSurfacesTransferNothing)
{
   struct Row {
      const char *what;
      uint32_t format;
      uint16_t bind;
      uint32_t samples;
   };
   // Each row fails for a different reason: a colour format bound as depth-stencil, a sample count
   // that is too high, and a planar format.
   const Row rows[] = {
      {"depth-stencil R8", SVGA3D_R8_UNORM, QEL3D_SURFACE_BIND_DEPTH_STENCIL, 4},
      {"64 samples", SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_BIND_RENDER_TARGET, 64},
      {"planar", SVGA3D_NV12, QEL3D_SURFACE_BIND_RENDER_TARGET, 4},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      const uint32_t sid = Surface(row.format, row.bind, row.samples);
      const QELRenderOpsImage img = {sid, 0, 0};
#if QEL_BUILD_STATS
      // The value is copied out rather than the pointer kept. Comparing with it makes the check
      // independent of refusals counted by earlier rows.
      const uint64_t before = *QELStats_LookupCounter("Shim3D_MSTransferRefused");
#endif
      fake.calls.clear();
      spy.calls.clear();
      // 8 * 4 * 4 * 64 = 8192 bytes, enough for 64 samples of four-byte texels, so a refusal
      // cannot be put down to a short buffer.
      std::vector<uint8_t> big(8 * 4 * 4 * 64);
      Shim3D_DownloadSurfaceToSysMemMS(&img, big.data(), uint32_t(big.size()));
      Shim3D_UploadSysMemToSurfaceMS(big.data(), uint32_t(big.size()), &img);
      EXPECT_TRUE(fake.calls.empty());
      EXPECT_TRUE(spy.calls.empty());
#if QEL_BUILD_STATS
      // One refusal for the download and one for the upload.
      EXPECT_EQ(*QELStats_LookupCounter("Shim3D_MSTransferRefused"), before + 2);
#endif
   }
}

} // namespace
