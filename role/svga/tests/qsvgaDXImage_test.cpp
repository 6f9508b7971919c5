// The DX context and shader-interface images, and the repair of a context
// read from an image.
#include "role/svga/tests/qsvgaDXFixture.h"

#include <functional>

#include "role/svga/qsvgaDXImage.h"

namespace {

constexpr uint32_t kCode[] = {0x00010040, 3, 0x0100003E};
// Surface 20 gets these flags because SetUp binds that one buffer in four roles: constant, index,
// vertex and stream-output buffer.
constexpr uint32_t kBufferBinds = (1u << 20) | (1u << 21) | (1u << 22) | (1u << 26);

class ImageTest : public DXTest {
 public:
   // Points at context 1 as made by the latest SetUp. A test that runs TearDown and SetUp again
   // must use the new value and keep no copy of the old one.
   SVGADXContext *c = nullptr;

   // Puts context 1 in the upper half of the key, so K(11) is 0x1000B.
   static constexpr uint32_t K(uint32_t id) { return Key(1, id); }

   void SetUp() override
   {
      DXTest::SetUp();
      c = LoadedDX(1);
      // The buffer is 256 wide, which gives the rows a limit to pass: a range at offset 208 with
      // size 64 would end at 272.
      QSVGASurfaceDef d = QSVGATest_Def(256, 1, kFmtBuffer);
      d.flagsLow = kBufferBinds;
      QSVGASurface *b = Surface(20, d);
      SVGA_LoadDXShader(SVGA_DefineDXShader(1, K(11), 1, kCode, sizeof kCode));
      SVGA_LoadDXShader(SVGA_DefineDXShader(1, K(12), 2, kCode, sizeof kCode));
      // The context's own stages array is indexed by shader type, starting at 1, while
      // state.stages starts at 0. The shader of stages[1] therefore belongs with state.stages[0].
      c->stages[1].shaderId = K(11);
      c->stages[2].shaderId = K(12);
      c->stages[1].constantBufferSids[0] = 20;
      // The guest's surface id goes into the context above, and the renderer's handle goes into
      // the state here. The range 16 to 80 lies well inside the surface.
      SVGADX_SetConstantBuffer(c, 1, 0, b->rendererHandle, 16, 64);
      c->indexBufferSid = 20;
      c->state.indexBuffer.format = 89;
      c->vertexBufferSids[0] = 20;
      c->streamOutTargetSids[0] = 20;
      SVGADXQueryDef occlusion{}, pred{};
      pred.type = 4;
      SVGA_DefineDXQuery(1, SVGADX_NO_ID, K(30), &occlusion);
      SVGA_DefineDXQuery(1, SVGADX_NO_ID, K(31), &pred);
      // This query belongs to context 2. It has to exist so that the row that lists it in context
      // 1 fails on its owner and not on a missing query.
      SVGA_DefineDXQuery(2, SVGADX_NO_ID, Key(2, 1), &occlusion);
      SVGADX_AddActiveQuery(c, K(30));
      c->predicationQueryId = K(31);
      c->state.predicate.value = 1;
      c->state.viewportCount = 1;
      c->state.viewports[0] = {0, 0, 100, 100, 0, 1};
      c->state.scissorCount = 1;
      c->state.scissorRects[0] = {0, 0, 10, 10};
      c->state.topology = 4;
      // Sets the low 19 bits, so that a reset to 0 during validation can be told from a context
      // left untouched.
      c->validBits = 0x7FFFF;
   }
};

TEST_F(ImageTest, ACleanContextNeedsNoRepair)
{
   const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
   EXPECT_TRUE(SVGADX_ValidateContextState(c));
   EXPECT_EQ(c->validBits, 0x7FFFFu) << "nothing reset";
   EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors);
}

TEST_F(ImageTest, EachRepairIsCountedAndResetsTheContext)
{
   struct Row {
      const char *name;
      // The first function breaks one thing in a sound context, and the second tells whether
      // exactly that was put right, in some rows also that its neighbours were kept.
      std::function<void(SVGADXContext *)> change;
      std::function<bool(const SVGADXContext *)> repaired;
   } rows[] = {
      {"17 viewports", [](SVGADXContext *x) { x->state.viewportCount = 17; },
       [](const SVGADXContext *x) { return x->state.viewportCount == 0; }},
      {"a negative width", [](SVGADXContext *x) { x->state.viewports[0].width = -1; },
       [](const SVGADXContext *x) { return x->state.viewports[0].height == 0 && x->state.viewports[0].width == 0; }},
      {"a viewport past 32767", [](SVGADXContext *x) { x->state.viewports[3].x = 32000, x->state.viewports[3].width = 800; },
       [](const SVGADXContext *x) { return x->state.viewports[3].x == 0; }},
      {"an inverted scissor", [](SVGADXContext *x) { x->state.scissorRects[0] = {5, 0, 4, 10}; },
       [](const SVGADXContext *x) { return x->state.scissorRects[0].bottom == 0; }},
      {"a shader of the wrong stage", [](SVGADXContext *x) { x->stages[2].shaderId = K(11); },
       [](const SVGADXContext *x) { return x->stages[2].shaderId == SVGADX_NO_ID && x->stages[1].shaderId == K(11); }},
      {"an 8-byte constant buffer",
       [](SVGADXContext *x) { SVGADX_SetConstantBuffer(x, 1, 0, x->state.stages[0].constantBuffers[0].sid, 16, 8); },
       [](const SVGADXContext *x) {
          return x->stages[1].constantBufferSids[0] == SVGADX_NO_ID && x->state.stages[0].constantBuffers[0].sid == -1 &&
                 x->state.stages[0].constantBuffers[0].sizeInBytes == 0;
       }},
      {"a constant buffer past its surface",
       [](SVGADXContext *x) { SVGADX_SetConstantBuffer(x, 1, 0, x->state.stages[0].constantBuffers[0].sid, 208, 64); },
       [](const SVGADXContext *x) { return x->stages[1].constantBufferSids[0] == SVGADX_NO_ID; }},
      {"a duplicate query", [](SVGADXContext *x) { x->activeQueryIds[5] = K(30); },
       [](const SVGADXContext *x) {
          return x->activeQueryIds[0] == K(30) && x->activeQueryIds[5] == SVGADX_NO_ID && x->activeQueryCount == 1;
       }},
      {"a query of another context", [](SVGADXContext *x) { x->activeQueryIds[1] = Key(2, 1); },
       [](const SVGADXContext *x) { return x->activeQueryIds[1] == SVGADX_NO_ID; }},
      {"predicate value 2", [](SVGADXContext *x) { x->state.predicate.value = 2; },
       [](const SVGADXContext *x) { return x->state.predicate.value == 1; }},
      {"a topology past the patches", [](SVGADXContext *x) { x->state.topology = 43; },
       [](const SVGADXContext *x) { return x->state.topology == 0; }},
      {"an index format of no size", [](SVGADXContext *x) { x->state.indexBuffer.format = 2; },
       [](const SVGADXContext *x) { return x->indexBufferSid == SVGADX_NO_ID; }},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // Each row gets a new context, since a repair resets state that later rows depend on. The
      // framework's own SetUp and TearDown still pair up around the loop.
      TearDown();
      SetUp();
      r.change(c);
      // Cleared after the change, so the full dirty mask expected below can come only from the
      // validation.
      QEL3dDXContext_ClearDirty(&c->dirty);
      const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
      EXPECT_FALSE(SVGADX_ValidateContextState(c));
      EXPECT_TRUE(r.repaired(c));
      EXPECT_EQ(c->validBits, 0u);
      EXPECT_EQ(c->dirty.flags, QEL3D_DXDIRTY_ALL);
      // 0x7E has bits 1 to 6 set, one for each shader type; bit 0 is unused because types start at
      // 1.
      EXPECT_EQ(c->shaderCheckStages, 0x7Eu);
      EXPECT_EQ(c->constantBufferSlots[6], 0xFFFFu);
      if (QSVGATest_HaveStats()) {
         EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors + 1);
      }
      // A second pass has to find nothing left to repair; otherwise a loaded context would be
      // reset again and again.
      EXPECT_TRUE(SVGADX_ValidateContextState(c)) << "repaired for good";
   }
}

TEST_F(ImageTest, AnImageRoundTripsWithAndWithoutTheShaderModel5Word)
{
   for (uint32_t word : {0u, 1u << 10}) {
      SCOPED_TRACE(word);
      gReplayFifoCaps.useCaps.deviceWord2 = word;
      // These ids name objects that were never defined. The image carries plain ids, so the round
      // trip does not need the objects.
      c->stages[5].shaderId = K(15);
      c->stages[4].samplerIds[3] = K(40);
      // The two slots take different paths: slot 2 is written with or without the word, slot 40
      // only when bit 10 is set.
      c->uaViewIds[2] = K(50);
      c->uaViewIds[40] = K(51);
      c->state.uaViewSpliceIndex = 1;
      c->state.blendFactor[2] = 0.5f;
      c->cotableMobIds[11] = 77;
      QELDXContextImage img{};
      SVGADX_ContextToImage(c, &img);
      // Image stages count from 0, so stages[1] of the context appears here as stages[0], and
      // stages[5] as stages[4].
      EXPECT_EQ(img.stages[0].shaderId, K(11));
      EXPECT_EQ(img.stages[0].constantBuffers[0].offset, 16u);
      EXPECT_EQ(img.stages[0].constantBuffers[0].size, 64u);
      EXPECT_EQ(img.stages[4].shaderId, word ? K(15) : SVGADX_NO_ID);
      EXPECT_EQ(img.stages[3].samplerIds[3], word ? K(40) : SVGADX_NO_ID);
      EXPECT_EQ(img.uaViewIds[2], K(50));
      EXPECT_EQ(img.uaViewIds[40], word ? K(51) : SVGADX_NO_ID);
      EXPECT_EQ(img.queryIds[0], K(30));

      SVGADXContext *d = SVGA_DefineDXContext(3);
      SVGADX_ContextFromImage(d, &img);
      QELDXContextImage again{};
      SVGADX_ContextToImage(d, &again);
      // Both images start zeroed, which lets a byte comparison stand for equality of all fields,
      // even those that no expectation names.
      EXPECT_EQ(memcmp(&img, &again, sizeof img), 0);
      EXPECT_EQ(d->state.stages[0].constantBuffers[0].sid, -1) << "the next preparation resolves it";
      EXPECT_EQ(d->state.stages[0].constantBuffers[0].sizeInBytes, 64u);
      // The image holds guest ids. Reading it looks up the shader and the index surface and puts
      // the renderer's ids into the state.
      EXPECT_EQ(d->state.stages[0].shaderId, SVGA_LookupDXShader(K(11))->rendererId);
      EXPECT_EQ(d->state.indexBuffer.rendererIndexFormat, 2u);
      EXPECT_EQ(d->state.indexBuffer.sid, QSVGASurface_Lookup(20)->rendererHandle);
      EXPECT_EQ(d->activeQueryCount, 1u);
      EXPECT_EQ(d->dirty.flags, QEL3D_DXDIRTY_ALL);
      // Context 3 has to go before the second pass of the loop defines it again.
      SVGA_DestroyDXContext(d);
   }
}

TEST_F(ImageTest, SeventeenViewportsReadBackAsNone)
{
   QELDXContextImage img{};
   SVGADX_ContextToImage(c, &img);
   img.viewportCount = 17;
   SVGADX_ContextFromImage(c, &img);
   EXPECT_FALSE(SVGADX_ValidateContextState(c));
   EXPECT_EQ(c->state.viewportCount, 0u);
}

TEST_F(ImageTest, InterfaceImage)
{
   // Type slot 252 is the last of the 253 a stage holds, so it tests the far end of the record's
   // type block.
   c->state.stages[2].interfaceCount = 3;
   c->state.stages[2].interfaceTypes[252] = 9;
   c->state.stages[2].interfaceData[0] = 0xABC;
   QELDXInterfaceImage img;
   // The non-zero fill makes sure that a match with the cleared image cannot come from memory that
   // happened to be zero.
   memset(&img, 0x55, sizeof img);
   SVGADX_InterfacesToImage(c, &img);
   QELDXInterfaceImage zero;
   SVGADX_ClearInterfaceImage(&zero);
   EXPECT_EQ(memcmp(&img, &zero, sizeof img), 0) << "without the word nothing is written";

   gReplayFifoCaps.useCaps.deviceWord2 = 1u << 10;
   SVGADX_InterfacesToImage(c, &img);
   const uint32_t *rec = img.stages[2];
   // A record is laid out in words: the count at 0, 253 types at 1 to 253, three zero words, 253
   // data words at 257 to 509, then three zero words again. Type 252 is therefore found at 1 + 252
   // = 253.
   EXPECT_EQ(rec[0], 3u);
   EXPECT_EQ(rec[1 + 252], 9u);
   EXPECT_EQ(rec[254] | rec[255] | rec[256], 0u);
   EXPECT_EQ(rec[257], 0xABCu);
   EXPECT_EQ(rec[510] | rec[511] | rec[512], 0u);

   SVGADXContext *d = SVGA_DefineDXContext(3);
   QEL3dDXContext_ClearDirty(&d->dirty);
   // The bad count spoils stage 4 alone: its count reads back as 0 with one error counted, while
   // stage 2 still arrives whole.
   img.stages[4][0] = 254; // more than a stage holds
   const uint64_t errors = QSVGATest_Counter("SVGA_ErrorDriver");
   SVGADX_InterfacesFromImage(d, &img);
   EXPECT_EQ(d->state.stages[2].interfaceCount, 3u);
   EXPECT_EQ(d->state.stages[2].interfaceData[0], 0xABCu);
   EXPECT_EQ(d->state.stages[4].interfaceCount, 0u);
   EXPECT_EQ(d->dirty.flags, QEL3D_DXDIRTY_INTERFACES);
   if (QSVGATest_HaveStats()) {
      EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver"), errors + 1);
   }
}

} // namespace
