// The device commands through their handlers and the ring: control commands,
// surface definitions, DX objects and state, draws, copies, the backend
// switch, and a table of malformed commands.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "lib/svga/svga3dDevCapIndex.h"
#include "public/qelBuild.h"
#include "lib/svga/svga3dDevCaps.h"
#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "public/svga3dVideoBlt.h"
#include "main/qelMemMgr.h"
#include "role/replay/tests/replayDXFixture.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"

namespace {

constexpr uint32_t H = REPLAY_STATUS_HANDLED;
constexpr uint32_t R = REPLAY_STATUS_UNSUPPORTED;
// N is the null id in guest words. The renderer-side fields are signed and hold -1 for the same
// thing, so the tests compare guest ids with N and renderer ids with -1; the bits are equal, the
// types are not.
constexpr uint32_t N = 0xFFFFFFFFu;

std::vector<uint8_t> Text(size_t n, char c) { return std::vector<uint8_t>(n, uint8_t(c)); }

// ---- control commands ----

TEST_F(ReplayDXTest, GlobalContextBeforeItsDefinition)
{
   // The current context is kept as an id, not only as a pointer. Naming context 5 before it
   // exists is accepted and remembered, the lookup gives null meanwhile, and the later define of 5
   // makes it current without a second SET_GLOBAL_DX_CONTEXT.
   ReplayId id{5};
   EXPECT_EQ(Control(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, id), H);
   EXPECT_EQ(ReplayCmd_CurDXContextId(), 5u);
   EXPECT_EQ(Cur(), nullptr);
   EXPECT_EQ(Cmd(1143, {5}), H);
   ASSERT_NE(Cur(), nullptr) << "defining the named context makes it current";
   EXPECT_EQ(Cur()->cid, 5u);
   EXPECT_EQ(Cmd(1143, {6}), H);
   EXPECT_EQ(Cur()->cid, 5u) << "another context does not";
   EXPECT_EQ(spy.Count(QELRO_SLOT_DefineContext), 2u);
   EXPECT_EQ(Cmd(1144, {5}), H);
   EXPECT_EQ(Cur(), nullptr) << "destroying the current context clears it";
}

TEST_F(ReplayDXTest, TrailingDataOfControlCommands)
{
   {
      SCOPED_TRACE("DefineDXShader: the byte code is read and defined");
      ASSERT_EQ(DefineContext(1), H);
      // The pool count is taken before the define and compared after it, so a parse result left
      // allocated by the command shows up as a difference even if other allocations already live
      // in the pool.
      const uint64_t parse = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE);
      EXPECT_EQ(DefineShader(0x10002, 2), H);
      // The spy renderer parses nothing: what the check kept for the
      // renderer's define goes with the command.
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE), parse);
      SVGADXShader *sh = SVGA_LookupDXShader(0x10002);
      ASSERT_NE(sh, nullptr);
      EXPECT_EQ(sh->byteSize, ReplayBody_ShaderCode(2).size());
      EXPECT_EQ(sh->cid, 1u);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DXDefineShader), 1u);
   }
   // These are the two values just outside the accepted range: 0 below 1, and 0x80001 one byte
   // above 0x80000. The trailing bytes are supplied in full, so only the size can be the reason
   // for the refusal. Neither a record nor a render op may result.
   for (uint32_t size : {0u, 0x80001u}) {
      SCOPED_TRACE("DefineDXShader outside 1..0x80000 is skipped and refused: " + std::to_string(size));
      ReplayDefineDXShader b{7, 1, 0, size};
      spy.calls.clear();
      EXPECT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_SHADER, b, std::vector<uint8_t>(size, 1)), R);
      EXPECT_EQ(SVGA_LookupDXShader(7), nullptr);
      EXPECT_TRUE(spy.calls.empty());
   }
   {
      SCOPED_TRACE("DebugMarker keeps 1023 bytes and skips the rest");
      std::string seen;
      // The marker text is copied inside the callback, because the argument is a pointer to the
      // handler's text and is read while the call is still running.
      spy.onCall = [&](const SpyCall &c) {
         if (c.slot == QELRO_SLOT_DebugMarker) {
            seen = reinterpret_cast<const char *>(c.args[0]);
         }
      };
      // 1023 letters 'a' followed by 977 letters 'b' make 2000 bytes. The kept text must equal the
      // 'a' run exactly, so keeping one byte more or less changes the result, and a missing
      // terminator after byte 1023 would too.
      std::vector<uint8_t> text = Text(1023, 'a');
      std::vector<uint8_t> tail = Text(977, 'b');
      text.insert(text.end(), tail.begin(), tail.end());
      ReplayDebugMarker m{uint32_t(text.size())};
      EXPECT_EQ(Control(REPLAY_CONTROL_DEBUG_MARKER, m, text), H);
      spy.onCall = nullptr;
      EXPECT_EQ(seen, std::string(1023, 'a'));
   }
   {
      SCOPED_TRACE("DebugMarker of length 0");
      ReplayDebugMarker m{0};
      EXPECT_EQ(Control(REPLAY_CONTROL_DEBUG_MARKER, m), H);
   }
   {
      SCOPED_TRACE("LoadCaps reads every pair, known or not");
      // Four index and value pairs. Indices 300 and 301 stand among known ones, and the pair for
      // DXCONTEXT comes last, so the handler has to read past the others to reach it.
      std::vector<uint32_t> pairs = {0, 1, 300, 0, 301, 5, SVGA3D_DEVCAP_DXCONTEXT, 1};
      std::vector<uint8_t> bytes(pairs.size() * 4);
      memcpy(bytes.data(), pairs.data(), bytes.size());
      ReplayLoadCaps b{4};
      EXPECT_EQ(Control(REPLAY_CONTROL_LOAD_CAPS, b, bytes), H);
      EXPECT_EQ(SVGA3dDevCaps_Get(&gReplayFifoCaps.caps, SVGA3D_DEVCAP_DXCONTEXT) != 0, true)
         << "the loaded record is not kept";
   }
}

TEST_F(ReplayDXTest, DataBufferAnswers)
{
   {
      SCOPED_TRACE("SandboxGetQELCaps with capabilities 0 and 9");
      // The mask has bits 0 and 9 set, and the cached copy is refreshed afterwards since the
      // handler answers from the cache. The answer holds one byte for each capability, so bytes 0
      // and 9 of the 12 are 1 and the others 0.
      spy.qelCapMask = (1u << 0) | (1u << 9);
      QELRenderOps_CacheQELCaps();
      ReplayDataHandleAndSize b{ReplayTest_Handle(16), 12};
      EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_GET_QEL_CAPS, b), H);
      const uint8_t want[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
      EXPECT_EQ(memcmp(gReplayTestData.data() + 16, want, 12), 0);
      EXPECT_EQ(gReplayTestData[16 + 12], 0xEE) << "exactly 12 bytes written";
   }
   {
      SCOPED_TRACE("a data size below 12 writes nothing");
      // The buffer is refilled with 0xEE first, because the preceding block wrote its answer to
      // the same offset and its leftovers would hide a write. The command still returns handled: a
      // data size that is too small suppresses the answer without failing the command.
      std::fill(gReplayTestData.begin(), gReplayTestData.end(), 0xEE);
      ReplayDataHandleAndSize b{ReplayTest_Handle(16), 11};
      EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_GET_QEL_CAPS, b), H);
      EXPECT_EQ(gReplayTestData[16], 0xEE);
   }
   {
      SCOPED_TRACE("SandboxDXGetSOState: 4 bytes, or nothing below 4");
      ASSERT_EQ(DefineBuffer(3, 256), H);
      // Data size 3 leaves the byte at offset 64 at its 0xEE fill. With 4, bytes 64 to 67 are
      // written and byte 68 keeps the fill, which bounds the write on its upper side.
      ReplaySandboxDXGetSOState b{3, ReplayTest_Handle(64), 3};
      EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_DX_GET_SO_STATE, b), H);
      EXPECT_EQ(gReplayTestData[64], 0xEE);
      b.dataSize = 4;
      EXPECT_EQ(Control(REPLAY_CONTROL_SANDBOX_DX_GET_SO_STATE, b), H);
      EXPECT_EQ(gReplayTestData[68], 0xEE);
      EXPECT_NE(gReplayTestData[64], 0xEE);
   }
}

TEST_F(ReplayDXTest, StreamOutputTargets)
{
   ASSERT_EQ(DefineContext(1), H);
   ASSERT_EQ(DefineBuffer(4, 1024), H);
   ReplayDXSetSOTargets t{{4, -1, -1, -1}};
   // Dirty flags are cleared before the command so that the comparison below can demand exactly
   // the stream-output flag, with nothing left over from the context's creation.
   Cur()->dirty.flags = 0;
   EXPECT_EQ(Control(REPLAY_CONTROL_DX_SET_SO_TARGETS, t), H);
   // Each binding is stored twice: the guest's surface id in the context, used for later lookups,
   // and the renderer's handle in the state that draws receive. Both must change together, with -1
   // in the renderer copy for empty slots.
   EXPECT_EQ(Cur()->streamOutTargetSids[0], 4u);
   EXPECT_EQ(Cur()->state.soTargets[0], QSVGASurface_Lookup(4)->rendererHandle);
   EXPECT_EQ(Cur()->state.soTargets[1], -1);
   EXPECT_EQ(Cur()->dirty.flags, uint32_t(QEL3D_DXDIRTY_SOTARGETS));
   EXPECT_TRUE(QSVGASurface_Lookup(4)->hasSOOffset);
   // The first target is valid and the second, 77, does not exist. Slot 1 still holding the null
   // id shows that the ids are checked before they are stored.
   ReplayDXSetSOTargets bad{{4, 77, -1, -1}};
   EXPECT_EQ(Control(REPLAY_CONTROL_DX_SET_SO_TARGETS, bad), R);
   EXPECT_EQ(Cur()->streamOutTargetSids[1], N) << "a refused command writes nothing";
}

// ---- surfaces ----

TEST_F(ReplayDXTest, SurfaceDefinitions)
{
   {
      SCOPED_TRACE("SURFACE_DEFINE_V2 with the cube-map flag");
      // The six words after the format are mip counts, one for each face, which is why the surface
      // ends with an array size of 6. The flags gain a bit: the guest gives 1 and the record holds
      // 0x80001, which is 1 plus bit 19.
      EXPECT_EQ(Cmd(1070, {10, 1, kFmtRGBA8, 1, 1, 1, 1, 1, 1, 0, 0, 16, 16, 1}), H);
      QSVGASurface *s = QSVGASurface_Lookup(10);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->arraySize, 6u);
      EXPECT_EQ(s->surfaceFlags, 0x80001u);
      EXPECT_NE(s->rendererHandle, -1);
   }
   {
      SCOPED_TRACE("GB_SURFACE_V4 carries the high flag word and the buffer stride");
      // The low flag word is 0 and the high one is 1, so the 64-bit flags must be 1 << 32. A
      // handler that dropped or swapped the words would give 0 or 1. The 2 after the mip count is
      // the sample count.
      EXPECT_EQ(Cmd(1267, {11, 0, 1, kFmtRGBA8, 1, 2, 0, 0, 0, 8, 8, 1, 1, 0}), H);
      QSVGASurface *s = QSVGASurface_Lookup(11);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->surfaceFlags, 1ull << 32);
      EXPECT_EQ(s->multisampleCount, 2u);
   }
   {
      SCOPED_TRACE("GB_SURFACE_V2 and V3");
      // The two layouts differ in where the format stands: V2 has one flag word before it, V3 has
      // two. The checked values, mip count 2 and array size 3, come from words on either side of
      // that shift.
      EXPECT_EQ(Cmd(1134, {12, 0, kFmtRGBA8, 2, 0, 0, 32, 32, 1, 1}), H);
      EXPECT_EQ(QSVGASurface_Lookup(12)->numMipLevels, 2u);
      EXPECT_EQ(Cmd(1239, {13, 0, 0, kFmtRGBA8, 1, 0, 0, 0, 0, 4, 4, 1, 3}), H);
      EXPECT_EQ(QSVGASurface_Lookup(13)->arraySize, 3u);
   }
   {
      SCOPED_TRACE("a definition the device model refuses returns 257");
      spy.calls.clear();
      EXPECT_EQ(Cmd(1267, {14, 0, 0, 9999, 1, 0, 0, 0, 0, 8, 8, 1, 1, 0}), R);
      EXPECT_EQ(QSVGASurface_Lookup(14), nullptr);
      EXPECT_TRUE(spy.calls.empty());
   }
   {
      SCOPED_TRACE("WRITE_ZERO_SURFACE and SURFACE_DESTROY");
      // Call records are cleared so that the counts below belong to these two commands alone. The
      // zeroing op is given the guest id 12 in its second argument, and the surface must still
      // exist then, so the destroy follows it.
      spy.calls.clear();
      EXPECT_EQ(Cmd(1255, {12}), H);
      auto z = spy.CallsOf(QELRO_SLOT_ZeroSurface);
      ASSERT_EQ(z.size(), 1u);
      EXPECT_EQ(z[0].args[1], 12u);
      EXPECT_EQ(Cmd(1041, {12}), H);
      EXPECT_EQ(QSVGASurface_Lookup(12), nullptr);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DestroySurface), 1u);
   }
}

// ---- DX objects and bindings ----

TEST_F(ReplayDXTest, ViewportsScissorsAndUAViews)
{
   ASSERT_EQ(DefineContext(1), H);
   SVGADXContext *c = Cur();
   // Builds a viewport body: one leading word, then six floats for each viewport, copied as bits
   // into the word vector. The x of each is its index, which lets a later check tell which
   // viewport landed in which slot.
   auto viewports = [](uint32_t n) {
      std::vector<uint32_t> w = {0};
      for (uint32_t i = 0; i < n; i++) {
         float v[6] = {float(i), 0, 64, 64, 0, 1};
         uint32_t u[6];
         memcpy(u, v, sizeof u);
         w.insert(w.end(), u, u + 6);
      }
      return w;
   };
   c->dirty.viewportCount = 0;
   EXPECT_EQ(Cmd(1174, viewports(4)), H);
   EXPECT_EQ(c->state.viewportCount, 4u);
   // The dirty count is reset so that the next value comes from the second command alone. Going
   // from 4 viewports to 2 must mark 4, since the renderer has to see slots 2 and 3 cleared;
   // marking only the new 2 would leave it with the old ones.
   c->dirty.viewportCount = 0;
   EXPECT_EQ(Cmd(1174, viewports(2)), H);
   EXPECT_EQ(c->state.viewportCount, 2u);
   EXPECT_EQ(c->dirty.viewportCount, 4u) << "the range covers the old count";
   EXPECT_EQ(c->state.viewports[2].width, 0.0f) << "slots past the new count are cleared";
   EXPECT_EQ(c->state.viewports[1].x, 1.0f);
   EXPECT_EQ(Cmd(1174, viewports(17)), R);
   EXPECT_EQ(c->state.viewportCount, 2u);

   // One leading word and then four words for each rectangle, so nine words carry two rectangles.
   EXPECT_EQ(Cmd(1175, {0, 0, 0, 8, 8, 1, 1, 9, 9}), H);
   EXPECT_EQ(c->state.scissorCount, 2u);

   // A dirty count left by an earlier change is kept when the new command covers less. The count
   // is 5 beforehand and three ids follow, so it stays 5; lowering it to 3 would hide slots 3 and
   // 4 from the next draw. The first word, 2, goes to the splice index and does not shift the ids.
   c->dirty.uaViewCount = 5;
   EXPECT_EQ(Cmd(1250, {2, N, N, N}), H);
   EXPECT_EQ(c->dirty.uaViewCount, 5u) << "three ids leave a count of 5";
   EXPECT_EQ(c->state.uaViewSpliceIndex, 2);
   // The compute variant uses its first word as a start slot. Start 62 with two ids ends at 62 + 2
   // = 64, the limit, and the next command ends at 65.
   EXPECT_EQ(Cmd(1268, {62, N, N}), H);
   EXPECT_EQ(c->dirty.csUAViewCount, 64u);
   EXPECT_EQ(Cmd(1268, {63, N, N}), R) << "start + count past 64";
}

TEST_F(ReplayDXTest, StateObjectDefinitions)
{
   ASSERT_EQ(DefineContext(1), H);
   {
      SCOPED_TRACE("rasterizer V2 takes the forced sample count, checked as the guest gave it");
      // 0x101 has a low byte of 1, which alone would be allowed. The whole word is 257, so the
      // refusal shows that the count is checked before it is narrowed to a byte. Value 2 then
      // fails against the renderer's own maximum, and only 1 goes through.
      EXPECT_EQ(Cmd(1288, {3, 0x00010203, 5, 0, 0, 0x01010101, 0x3F800000, 0, 0x101}), R) << "low byte 1";
      EXPECT_EQ(SVGA_LookupDXRasterizerState(3), nullptr);
      // The renderer reports no forced sample count: at most 1.
      EXPECT_EQ(Cmd(1288, {3, 0x00010203, 5, 0, 0, 0x01010101, 0x3F800000, 0, 2}), R);
      EXPECT_EQ(Cmd(1288, {3, 0x00010203, 5, 0, 0, 0x01010101, 0x3F800000, 0, 1}), H);
      SVGADXRasterizerState *rs = SVGA_LookupDXRasterizerState(3);
      ASSERT_NE(rs, nullptr);
      EXPECT_EQ(rs->desc.forcedSampleCount, 1u);
      // The word 0x00010203 is a row of bytes with the lowest first, so the fill mode is 3. The
      // word after it is the depth bias, 5.
      EXPECT_EQ(rs->desc.fillMode, 3u);
      EXPECT_EQ(rs->desc.depthBias, 5);
   }
   {
      SCOPED_TRACE("blend state: enables at 4, targets from 8");
      std::vector<uint32_t> w = ReplayBody_Blend(2);
      // 0x0101 sets the bytes at offsets 4 and 5, the two enables. In 0x01020301 the byte at
      // offset 9 is 3, the first target's source factor, while offset 8 holds its own enable.
      w[1] = 0x0101;
      w[2] = 0x01020301;
      EXPECT_EQ(Cmd(1193, w), H);
      SVGADXBlendState *bs = SVGA_LookupDXBlendState(2);
      ASSERT_NE(bs, nullptr);
      EXPECT_EQ(bs->desc.alphaToCoverageEnable, 1u);
      EXPECT_EQ(bs->desc.independentBlendEnable, 1u);
      EXPECT_EQ(bs->desc.targets[0].srcBlend, 3u);
   }
   {
      SCOPED_TRACE("element layouts: 32 elements fit, 33 are refused");
      // The count is not a word of its own in the checks here: the body grows with the elements,
      // and the record must report 32 for the first. The refused body uses a fresh id, so the null
      // lookup cannot be confused with an earlier definition.
      std::vector<uint32_t> w = ReplayBody_ElementLayout(4, 32);
      EXPECT_EQ(Cmd(1191, w), H);
      EXPECT_EQ(SVGA_LookupDXElementLayout(4)->desc.numElements, 32u);
      w = ReplayBody_ElementLayout(5, 33);
      EXPECT_EQ(Cmd(1191, w), R);
      EXPECT_EQ(SVGA_LookupDXElementLayout(5), nullptr);
   }
   {
      SCOPED_TRACE("stream output: a second declaration on slot 1 gives no stride");
      // 262 words: the id, the declaration count, then four words for each declaration. Within a
      // declaration, word 0 is the output slot and word 2 carries the register mask, so w[2 + 4]
      // is the slot of the second one.
      std::vector<uint32_t> w(1048 / 4, 0);
      w[0] = 6;
      w[1] = 2;
      // With slots 0 and 1 in use the record has no stride. Changing the second slot to 0 puts
      // both declarations on one slot and the stride count becomes 1. The two cases use different
      // ids, so each lookup reads its own record.
      w[2 + 0] = 0, w[2 + 2] = 0xF;
      w[2 + 4] = 1, w[2 + 6] = 0xF;
      EXPECT_EQ(Cmd(1204, w), H);
      EXPECT_EQ(SVGA_LookupDXStreamOut(6)->desc.numStrides, 0u);
      w[0] = 7;
      w[2 + 4] = 0;
      EXPECT_EQ(Cmd(1204, w), H);
      EXPECT_EQ(SVGA_LookupDXStreamOut(7)->desc.numStrides, 1u);
      w[0] = 8;
      w[1] = 65;
      EXPECT_EQ(Cmd(1204, w), R);
   }
   {
      SCOPED_TRACE("control 30: 512 entries and 4 strides at most");
      // The structure is static rather than a local variable since it has room for hundreds of
      // entries. It is cleared once and then changed field by field: 513 entries fail, then 5
      // strides fail with a valid entry count, then the same id 9 is accepted.
      static ReplayDXDefineStreamOutputWithMob m;
      memset(&m, 0, sizeof m);
      m.soId = 9;
      m.numEntries = 513;
      EXPECT_EQ(Control(REPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB, m), R);
      m.numEntries = 1;
      m.numStrides = 5;
      EXPECT_EQ(Control(REPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB, m), R);
      m.numStrides = 1;
      m.rasterizedStream = 2;
      EXPECT_EQ(Control(REPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB, m), H);
      EXPECT_EQ(SVGA_LookupDXStreamOut(9)->desc.rasterizedStream, 2u);
   }
   {
      SCOPED_TRACE("rasterizer binding: -1 clears, a live state binds its renderer id");
      SVGADXContext *c = Cur();
      // The guest id 3 is resolved to the renderer's id at binding time. After the null id, both
      // copies are empty: -1 for the renderer and N for the guest. The destroy comes last because
      // the earlier steps need the object.
      EXPECT_EQ(Cmd(1164, {3}), H);
      EXPECT_EQ(c->state.rasterizerStateId, SVGA_LookupDXRasterizerState(3)->rendererId);
      EXPECT_EQ(Cmd(1164, {N}), H);
      EXPECT_EQ(c->state.rasterizerStateId, -1);
      EXPECT_EQ(c->rasterizerStateId, N);
      EXPECT_EQ(Cmd(1198, {3}), H);
      EXPECT_EQ(Cmd(1198, {3}), R) << "a second destroy misses";
   }
}

TEST_F(ReplayDXTest, StateCommandEdgeCases)
{
   ASSERT_EQ(DefineContext(1), H);
   ASSERT_EQ(DefineBuffer(2, 4096), H);
   SVGADXContext *c = Cur();
   {
      SCOPED_TRACE("vertex buffers 30..31 fit, start 31 with two does not");
      // Each buffer takes three words: surface, stride and offset. Starting at 30, two buffers
      // fill slots 30 and 31, so the dirty count is 32. The bound size is what remains after the
      // offset: 4096 - 100 = 3996.
      EXPECT_EQ(Cmd(1158, {30, 2, 16, 0, 2, 16, 100}), H);
      EXPECT_EQ(c->dirty.vertexBufferCount, 32u);
      EXPECT_EQ(c->state.vertexBuffers[31].size, 4096u - 100u);
      EXPECT_EQ(c->state.vertexBuffers[31].sid, QSVGASurface_Lookup(2)->rendererHandle);
      EXPECT_EQ(Cmd(1158, {31, 2, 16, 0, 2, 16, 0}), R);
      // Offset 5000 exceeds the 4096-byte buffer. The remaining size must be 0, where an unsigned
      // subtraction would wrap to a huge value and let the renderer read outside the buffer.
      EXPECT_EQ(Cmd(1158, {30, 2, 16, 5000}), H);
      EXPECT_EQ(c->state.vertexBuffers[30].size, 0u) << "an offset past the buffer leaves no size";
   }
   {
      SCOPED_TRACE("a constant buffer past the device's count is counted and bound");
      // The words are slot, shader type, surface, offset and size. Slot 15 is bound although it
      // raises the cap counter, while slot 16 is refused outright. A later block of this test
      // relies on slot 15 of the vertex stage staying bound.
      EXPECT_EQ(Cmd(1148, {15, 1, 2, 0, 256}), H);
      EXPECT_EQ(c->state.stages[0].constantBuffers[15].sizeInBytes, 256u);
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("SVGA_DXConstantBufferCapExceededError"), 1u);
      }
      EXPECT_EQ(Cmd(1148, {16, 1, 2, 0, 256}), R);
   }
   {
      SCOPED_TRACE("unbinding an empty constant-buffer slot changes nothing");
      // The whole dirty record is compared bytewise, so neither a flag nor a range may move when
      // null is bound to a slot that is already empty.
      QEL3dDXContextDirty before = c->dirty;
      EXPECT_EQ(Cmd(1148, {3, 2, N, 0, 0}), H);
      EXPECT_EQ(memcmp(&before, &c->dirty, sizeof before), 0);
   }
   {
      SCOPED_TRACE("a NaN blend factor is never redundant");
      // NaN does not compare equal to itself, so a float comparison of old and new factors finds a
      // difference each time and the second identical command is not counted as redundant. Of the
      // two zero-factor commands that follow, the first replaces the NaN and the second repeats
      // it, which gives a count of 1.
      uint32_t nan = 0x7FC00000;
      EXPECT_EQ(Cmd(1162, {N, nan, 0, 0, 0, 0xFFFFFFFF}), H);
      EXPECT_EQ(Cmd(1162, {N, nan, 0, 0, 0, 0xFFFFFFFF}), H);
      EXPECT_TRUE(std::isnan(c->state.blendFactor[0]));
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("SVGA_DXSetBlendStateRedundant"), 0u);
      }
      EXPECT_EQ(Cmd(1162, {N, 0, 0, 0, 0, 0xFFFFFFFF}), H);
      EXPECT_EQ(Cmd(1162, {N, 0, 0, 0, 0, 0xFFFFFFFF}), H);
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("SVGA_DXSetBlendStateRedundant"), 1u);
      }
   }
   {
      SCOPED_TRACE("SET_SHADER on a stage with interfaces resets them");
      // The words are shader type 1, start index 3, count 4 and then two type values, so 77 lands
      // in entry 3 of the vertex stage.
      EXPECT_EQ(Cmd(1274, {1, 3, 4, 77, 88}), H);
      EXPECT_EQ(c->state.stages[0].interfaceCount, 4u);
      EXPECT_EQ(c->state.stages[0].interfaceTypes[3], 77u);
      c->dirty.flags = 0;
      // The stage has no shader yet, so setting the null shader changes nothing about the shader
      // itself. The interfaces are still reset, and the dirty flags, cleared just before, must
      // show that change alone.
      EXPECT_EQ(Cmd(1150, {N, 1}), H);
      EXPECT_EQ(c->state.stages[0].interfaceCount, 0u);
      EXPECT_EQ(c->dirty.flags, uint32_t(QEL3D_DXDIRTY_INTERFACES)) << "the shader did not change";
      EXPECT_EQ(Cmd(1274, {1, 253, 1, 0, 0}), R);
      EXPECT_EQ(Cmd(1274, {1, 0, 254, 0, 0}), R);
   }
   {
      SCOPED_TRACE("constant-buffer offsets of slots without a buffer are 0");
      // Command 1221 addresses the pixel stage, where slot 4 has no buffer, so the offset is
      // forced to 0. Command 1220 addresses the vertex stage, where slot 15 was bound earlier in
      // this test, so its offset of 64 is kept. The constant-buffer block has to run first.
      EXPECT_EQ(Cmd(1221, {4, 64}), H);
      EXPECT_EQ(c->state.stages[1].constantBuffers[4].offsetInBytes, 0u);
      EXPECT_EQ(Cmd(1220, {15, 64}), H);
      EXPECT_EQ(c->state.stages[0].constantBuffers[15].offsetInBytes, 64u);
   }
}

// A shader is set only on the stage of its own type; any other stage refuses
// it as it refuses an unknown id, and leaves the stage as it was.
TEST_F(ReplayDXTest, SetShaderRefusesAShaderOfAnotherStage)
{
   ASSERT_EQ(DefineContext(1), H);
   SVGADXContext *c = Cur();
   ASSERT_EQ(DefineShader(21, 1), H);
   ASSERT_EQ(DefineShader(22, 2), H);
   struct Case {
      const char *name;
      uint32_t shaderId, stage, want;
   };
   // The rows run in order on one context. A refusal is checked against what the preceding rows
   // left behind, so the pixel stage is still empty when it refuses the vertex shader, and the
   // vertex stage still holds shader 21.
   const Case cases[] = {
      {"vertex shader on the vertex stage", 21, 1, H},
      {"pixel shader on the vertex stage", 22, 1, R},
      {"vertex shader on the pixel stage", 21, 2, R},
      {"pixel shader on the pixel stage", 22, 2, H},
      {"vertex shader on the compute stage", 21, 6, R},
      {"unknown id on the vertex stage", 23, 1, R},
      {"null id unbinds the vertex stage", N, 1, H},
      {"null id unbinds the pixel stage", N, 2, H},
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.name);
      // The stage tables are indexed differently: the renderer's state starts at the vertex stage
      // with index 0, while the context's own table is indexed by the shader type itself. Type 2
      // is therefore state.stages[1] but stages[2].
      const QEL3dDXStage before = c->state.stages[k.stage - 1];
      const uint32_t keyBefore = c->stages[k.stage].shaderId;
      uint64_t driverErrors = ReplayTest_Counter("SVGA_ErrorDriver");
      EXPECT_EQ(Cmd(1150, {k.shaderId, k.stage}), k.want);
      const QEL3dDXStage &st = c->state.stages[k.stage - 1];
      if (k.want == R) {
         EXPECT_EQ(st.shaderId, before.shaderId);
         EXPECT_EQ(st.shaderData, before.shaderData);
         EXPECT_EQ(c->stages[k.stage].shaderId, keyBefore);
         if (QEL_BUILD_STATS) {
            EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver") - driverErrors, 1u);
         }
      } else if (k.shaderId == N) {
         EXPECT_EQ(st.shaderId, -1);
         EXPECT_EQ(st.shaderData, nullptr);
      } else {
         SVGADXShader *sh = SVGA_LookupDXShader(k.shaderId);
         ASSERT_NE(sh, nullptr);
         // The stage points at the record's own byte code and not at a copy, so a stage must be
         // unbound before its shader record goes away.
         EXPECT_EQ(st.shaderData, sh->byteCode);
         EXPECT_EQ(c->stages[k.stage].shaderId, k.shaderId);
      }
   }
}

// The draw script: every op in order, and the state and dirty record that
// the draw hands the renderer.
TEST_F(ReplayDXTest, DrawScript)
{
   // Commands are only queued here and run together at Run(). Surfaces, context, shaders and state
   // objects come before the commands that bind them, and the draw is last, since each binding
   // looks its object up when it is processed.
   ring.PutSVGA(1267, {1, 0, 0, kFmtRGBA8, 1, 0, 0, 0, 0, 64, 64, 1, 1, 0});
   ring.PutSVGA(1267, {2, 0, 0, kFmtBuffer, 1, 0, 0, 0, 0, 4096, 1, 1, 1, 0});
   ring.PutSVGA(1143, {0});
   ReplayId cur{0};
   // Control commands go into the ring as raw bytes, so the structure is copied byte by byte. The
   // context has been defined with id 0, which is a valid id and not a null one.
   ring.PutCommand(0, REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, std::vector<uint8_t>((uint8_t *)&cur, (uint8_t *)&cur + 4));
   for (uint32_t type : {1u, 2u}) {
      std::vector<uint8_t> code = ReplayBody_ShaderCode(type);
      // The shader type doubles as its id. The size field must match the number of code bytes
      // appended after the structure, because the handler takes that many bytes off the ring.
      ReplayDefineDXShader sh{type, type, 0, uint32_t(code.size())};
      std::vector<uint8_t> b((uint8_t *)&sh, (uint8_t *)&sh + sizeof sh);
      b.insert(b.end(), code.begin(), code.end());
      ring.PutCommand(0, REPLAY_CONTROL_DEFINE_DX_SHADER, b);
   }
   ring.PutSVGA(1193, ReplayBody_Blend(1));
   ring.PutSVGA(1195, ReplayBody_DepthStencil(1));
   ring.PutSVGA(1197, ReplayBody_Rasterizer(1));
   ring.PutSVGA(1191, ReplayBody_ElementLayout(1));
   ring.PutSVGA(1162, {1, 0, 0, 0, 0, 0xFFFFFFFF});
   ring.PutSVGA(1163, {1, 0});
   ring.PutSVGA(1164, {1});
   ring.PutSVGA(1157, {1});
   ring.PutSVGA(1158, {0, 2, 16, 0});
   ring.PutSVGA(1160, {4});
   ring.PutSVGA(1150, {1, 1});
   ring.PutSVGA(1150, {2, 2});
   ring.PutSVGA(1152, {3, 0});
   Run();
   // The order of render ops is compared as a list. Fence polls are left out, so the list holds
   // the calls the script itself causes. None of the binding commands appears in it: they change
   // the context's state, which reaches the renderer only with the draw.
   std::vector<uint32_t> slots;
   for (const SpyCall &c : spy.calls) {
      if (c.slot != QELRO_SLOT_HasFencePassed) {
         slots.push_back(c.slot);
      }
   }
   std::vector<uint32_t> want = {
      QELRO_SLOT_DefineSurface,        QELRO_SLOT_DefineSurface,           QELRO_SLOT_DefineContext,
      QELRO_SLOT_DXDefineShader,       QELRO_SLOT_DXDefineShader,          QELRO_SLOT_DXDefineBlendState,
      QELRO_SLOT_DXDefineDepthStencilState, QELRO_SLOT_DXDefineRasterizerState,
      QELRO_SLOT_DXDefineElementLayout, QELRO_SLOT_DXDraw,
   };
   if (QEL_BUILD_DEBUG) {
      want.insert(want.end() - 1, QELRO_SLOT_DebugMarker);  // the debug build marks the draw
   }
   EXPECT_EQ(slots, want);
   auto draws = spy.CallsOf(QELRO_SLOT_DXDraw);
   ASSERT_EQ(draws.size(), 1u);
   EXPECT_EQ(draws[0].args[3], 3u);
   // State and dirty record are read from the copies the spy took for the call, not from the
   // context. That matters for the dirty record, which the draw clears afterwards.
   auto state = draws[0].Pointee<QEL3dDXContext>(1);
   auto dirty = draws[0].Pointee<QEL3dDXContextDirty>(2);
   EXPECT_EQ(dirty.flags, uint32_t(QEL3D_DXDIRTY_ALL)) << "a new context is all dirty";
   EXPECT_EQ(state.topology, 4u);
   EXPECT_EQ(state.vertexBuffers[0].stride, 16u);
   EXPECT_EQ(state.vertexBuffers[0].sid, QSVGASurface_Lookup(2)->rendererHandle);
   EXPECT_EQ(state.elementLayoutId, SVGA_LookupDXElementLayout(1)->rendererId);
   EXPECT_EQ(state.stages[0].shaderId, SVGA_LookupDXShader(1)->rendererId);
   EXPECT_EQ(state.stages[1].shaderId, SVGA_LookupDXShader(2)->rendererId);
   EXPECT_EQ(state.stages[0].shaderFlags, ReplayBody_ShaderCode(1).size()) << "the byte-code size";
   EXPECT_EQ(Cur()->dirty.flags, 0u) << "the draw clears the dirty record";

   // A second draw after two bindings carries exactly their flags.
   spy.calls.clear();
   // The stride changes from 16 to 32 and the topology from 4 to 5. Both really differ from the
   // bound values, and both flags must be set. Only slot 0 was touched, so the vertex-buffer range
   // is 1.
   ring.PutSVGA(1158, {0, 2, 32, 0});
   ring.PutSVGA(1160, {5});
   ring.PutSVGA(1152, {6, 0});
   Run();
   draws = spy.CallsOf(QELRO_SLOT_DXDraw);
   ASSERT_EQ(draws.size(), 1u);
   dirty = draws[0].Pointee<QEL3dDXContextDirty>(2);
   EXPECT_EQ(dirty.flags, uint32_t(QEL3D_DXDIRTY_VERTEXINDEX | QEL3D_DXDIRTY_TOPOLOGY));
   EXPECT_EQ(dirty.vertexBufferCount, 1u);
   if (QEL_BUILD_STATS) {
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), 0u);
      EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver"), 0u);
   }
}

TEST_F(ReplayDXTest, CopiesAndSubresources)
{
   ASSERT_EQ(DefineContext(1), H);
   ASSERT_EQ(DefineSurface(1, 64, 64, kFmtRGBA8, 0, 0, 6, 4), H);  // 6 faces, 4 mips
   ASSERT_EQ(DefineSurface(2, 64, 64), H);
   uint32_t h1 = uint32_t(QSVGASurface_Lookup(1)->rendererHandle);
   {
      SCOPED_TRACE("subresource 9 of 4 mips and 6 faces is face 2, mip 1");
      spy.calls.clear();
      // The body is destination surface and subresource, source surface and subresource, then a
      // box with destination x, y, z, the width, height and depth, and source x, y, z.
      // Subresources count mips first within a face: 9 / 4 = 2 is the face and 9 % 4 = 1 the mip.
      EXPECT_EQ(Cmd(1178, {1, 9, 1, 0, 0, 0, 0, 4, 4, 1, 0, 0, 0}), H);
      auto c = spy.CallsOf(QELRO_SLOT_DXPredCopyRegion);
      ASSERT_EQ(c.size(), 1u);
      auto dst = c[0].Pointee<QELRenderOpsImage>(4);
      EXPECT_EQ(dst.sid, h1);
      EXPECT_EQ(dst.face, 2u);
      EXPECT_EQ(dst.mip, 1u);
      EXPECT_EQ(c[0].args[6], 0u) << "different subresources never overlap";
   }
   {
      SCOPED_TRACE("overlap within one subresource");
      spy.calls.clear();
      // The 8 by 8 box covers 0 to 8 at the destination and 4 to 12 at the source, so the two
      // share the area from 4 to 8 and the overlap argument is 1. The second copy writes 0 to 4
      // and reads 8 to 12, which do not meet, and the argument is 0.
      EXPECT_EQ(Cmd(1178, {1, 0, 1, 0, 0, 0, 0, 8, 8, 1, 4, 4, 0}), H);
      EXPECT_EQ(spy.CallsOf(QELRO_SLOT_DXPredCopyRegion)[0].args[6], 1u);
      spy.calls.clear();
      EXPECT_EQ(Cmd(1178, {1, 0, 1, 0, 0, 0, 0, 4, 4, 1, 8, 8, 0}), H);
      EXPECT_EQ(spy.CallsOf(QELRO_SLOT_DXPredCopyRegion)[0].args[6], 0u);
   }
   {
      SCOPED_TRACE("subresources past the surface are refused");
      spy.calls.clear();
      // Surface 1 has 6 * 4 = 24 subresources, numbered 0 to 23, so 24 is the first one outside.
      // Surface 2 has a single one, so 1 is outside. 0xFFFFFFFF checks the far end of the range,
      // where adding one would wrap to 0.
      EXPECT_EQ(Cmd(1178, {1, 24, 2, 0, 0, 0, 0, 4, 4, 1, 0, 0, 0}), R);
      EXPECT_EQ(Cmd(1240, {2, 1, 1, 0, kFmtRGBA8}), R);
      EXPECT_EQ(Cmd(1210, {2, 0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 1, 1, 1}), R);
      EXPECT_TRUE(spy.calls.empty());
   }
   {
      SCOPED_TRACE("predicated copies load a context that has no renderer context");
      // Unloading takes away the renderer's context but leaves the guest's context current. The
      // copy has to recreate it before its own op, which is why one DefineContext is expected next
      // to the copy.
      SVGA_UnloadDXContext(Cur());
      spy.calls.clear();
      EXPECT_EQ(Cmd(1179, {2, 1}), H);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DefineContext), 1u);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DXPredCopy), 1u);
   }
   {
      SCOPED_TRACE("a whole surface copied or converted onto itself is refused");
      spy.calls.clear();
      // Both commands name one surface as source and destination. The final conversion between two
      // different surfaces is the counterpart that shows the refusals come from the equal ids.
      EXPECT_EQ(Cmd(1179, {2, 2}), R);
      EXPECT_EQ(Cmd(1243, {1, 1}), R);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DXPredCopy), 0u);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DXPredConvert), 0u);
      EXPECT_EQ(Cmd(1243, {2, 1}), H);
      EXPECT_EQ(spy.Count(QELRO_SLOT_DXPredConvert), 1u);
   }
}

// ---- video commands ----

// A VIDEO_BLT body: destination {sid, unused, mip, first layer, layer count},
// the word passed on, the blit description, then the sub-blits.
std::vector<uint32_t> VideoBltBody(uint32_t dstSid, const std::vector<SVGA3dVideoBltEntry> &entries,
                                   const SVGA3dVideoBltDesc &desc)
{
   // Six head words and the description make 80 bytes, the shortest valid body. The structures are
   // copied as bits into words, so their layout in memory is the layout on the ring. The values 1,
   // 2 and 3 for mip, first layer and layer count differ, so an exchanged pair is noticed.
   std::vector<uint32_t> w = {dstSid, 0xAAAA5555, 1, 2, 3, 0x77};
   std::vector<uint32_t> d(sizeof desc / 4);
   memcpy(d.data(), &desc, sizeof desc);
   w.insert(w.end(), d.begin(), d.end());
   for (const SVGA3dVideoBltEntry &e : entries) {
      std::vector<uint32_t> ew(sizeof e / 4);
      memcpy(ew.data(), &e, sizeof e);
      w.insert(w.end(), ew.begin(), ew.end());
   }
   return w;
}

TEST_F(ReplayDXTest, VideoClearAndBlit)
{
   ASSERT_EQ(DefineSurface(5, 64, 64, kFmtRGBA8, 0, 1u << 24), H);
   ASSERT_EQ(DefineSurface(6, 32, 32), H);
   ASSERT_EQ(DefineSurface(7, 32, 32), H);
   uint32_t h5 = uint32_t(QSVGASurface_Lookup(5)->rendererHandle);
   uint32_t h6 = uint32_t(QSVGASurface_Lookup(6)->rendererHandle);
   uint32_t h7 = uint32_t(QSVGASurface_Lookup(7)->rendererHandle);
   {
      SCOPED_TRACE("CLEAR_VIDEO_BOX: image from offset 8, a one-slice box, the colour");
      spy.calls.clear();
      // The second word is skipped, so a handler that read it as the mip level would pass on
      // 0xAAAA5555. The guest gives x, y, width and height only; z is filled in as 0 and the depth
      // as 1.
      EXPECT_EQ(Cmd(1294, {5, 0xAAAA5555, 1, 2, 3, 4, 5, 6, 7, 0x11223344}), H);
      auto c = spy.CallsOf(QELRO_SLOT_ClearVideoBox);
      ASSERT_EQ(c.size(), 1u);
      auto img = c[0].Pointee<QELRenderOpsVideoImage>(0);
      EXPECT_EQ(img.sid, h5);
      EXPECT_EQ(img.mipLevel, 1u);
      EXPECT_EQ(img.firstLayer, 2u);
      EXPECT_EQ(img.layerCount, 3u);
      auto box = c[0].Pointee<QELRenderOpsBox>(1);
      EXPECT_EQ(box.x, 4u);
      EXPECT_EQ(box.y, 5u);
      EXPECT_EQ(box.z, 0u);
      EXPECT_EQ(box.w, 6u);
      EXPECT_EQ(box.h, 7u);
      EXPECT_EQ(box.d, 1u);
      EXPECT_EQ(c[0].args[2], 0x11223344u);
   }
   // The descriptors as the renderer sees them during the call.
   std::vector<QELRenderOpsVideoBltStream> seen;
   // The sub-blits are an array whose length is in another argument, so the callback copies
   // args[3] elements while the call is running. With no sub-blits the copied vector is empty.
   spy.onCall = [&](const SpyCall &c) {
      if (c.slot == QELRO_SLOT_VideoBlt) {
         auto *s = reinterpret_cast<const QELRenderOpsVideoBltStream *>(c.args[4]);
         seen.assign(s, s + c.args[3]);
      }
   };
   SVGA3dVideoBltDesc desc{};
   desc.firstByte = 1;
   desc.secondByte = 2;
   desc.fieldByte = 3;
   desc.background[2] = 0.5f;
   desc.optionWord = 0x99;
   // The rectangle is left, top, right, bottom. Clipping the left edge from -4 to 0 gives a width
   // of 10 - 0 = 10, not 14, and the height is 12 - 2 = 10. The guest's edges become an origin and
   // a size for the renderer.
   desc.targetRect = {-4, 2, 10, 12};
   // The two halves are joined with the second as the upper 32 bits, giving 0x89ABCDEF01234567.
   // Different digits throughout make a swapped or truncated half visible.
   desc.field64Lo = 0x01234567;
   desc.field64Hi = 0x89ABCDEF;
   desc.finalField = 0xF1;
   {
      SCOPED_TRACE("VIDEO_BLT of 80 bytes carries no sub-blit and still calls the render op");
      spy.calls.clear();
      EXPECT_EQ(Cmd(1295, VideoBltBody(5, {}, desc)), H);
      auto c = spy.CallsOf(QELRO_SLOT_VideoBlt);
      ASSERT_EQ(c.size(), 1u);
      EXPECT_EQ(c[0].args[3], 0u);
      auto dst = c[0].Pointee<QELRenderOpsVideoImage>(0);
      EXPECT_EQ(dst.sid, h5);
      EXPECT_EQ(dst.mipLevel, 1u);
      EXPECT_EQ(dst.firstLayer, 2u) << "low half of the u64 at 12";
      EXPECT_EQ(dst.layerCount, 3u) << "high half";
      EXPECT_EQ(c[0].args[1], 0x77u) << "the word at 20 is passed on";
      auto out = c[0].Pointee<QELRenderOpsVideoBltOutput>(2);
      EXPECT_EQ(out.pointSample, 1u);
      EXPECT_EQ(out.secondByte, 2u);
      EXPECT_EQ(out.fieldByte, 3u);
      EXPECT_EQ(out.background[2], 0.5f);
      EXPECT_EQ(out.optionWord, 0x99u);
      EXPECT_EQ(out.field64, 0x89ABCDEF01234567ull);
      EXPECT_EQ(out.finalField, 0xF1u);
      EXPECT_EQ(out.targetRect.x, 0u) << "the target rectangle is clipped at 0";
      EXPECT_EQ(out.targetRect.w, 10u);
      EXPECT_EQ(out.targetRect.h, 10u);
   }
   {
      SCOPED_TRACE("two sub-blits: source sids become renderer ids, every field converted");
      std::vector<SVGA3dVideoBltEntry> entries(2);
      // Each entry gets values that depend on its index, so reading both from the first entry, or
      // with a wrong entry size, breaks a comparison. Fixed values are used for the fields where
      // only the position inside the entry is being checked.
      for (uint32_t i = 0; i < 2; i++) {
         SVGA3dVideoBltEntry &e = entries[i];
         e.sourceSid = 6 + i;
         e.sourceMipLevel = i;
         e.sourceFirstLayer = 10 + i;
         e.sourceLayerCount = 1;
         e.srcRect = {1, 2, 5, 8};
         e.dstRect = {int32_t(i), 0, 16, 16};
         e.rotation = uint8_t(i + 1);
         e.option = 0x42;
         e.optionWord = 0x1000 + i;
         e.params[15] = 0xEE;
         e.field16 = 0xBEEF;
         e.word0 = 0xC0 + i;
         e.word1 = 0xD0 + i;
         e.lastByte = 0x5A;
      }
      spy.calls.clear();
      // One extra word is appended. The number of sub-blits is the whole entries that fit behind
      // the first 80 bytes, so 4 leftover bytes are ignored and the command is still accepted with
      // two.
      std::vector<uint32_t> body = VideoBltBody(5, entries, desc);
      body.push_back(0xDEADBEEF);  // a partial entry is not an entry
      EXPECT_EQ(Cmd(1295, body), H);
      ASSERT_EQ(spy.CallsOf(QELRO_SLOT_VideoBlt).size(), 1u);
      ASSERT_EQ(seen.size(), 2u);
      for (uint32_t i = 0; i < 2; i++) {
         const QELRenderOpsVideoBltStream &s = seen[i];
         EXPECT_EQ(s.source.sid, i == 0 ? h6 : h7);
         EXPECT_EQ(s.source.mipLevel, i);
         EXPECT_EQ(s.source.firstLayer, 10 + i);
         EXPECT_EQ(s.source.layerCount, 1u);
         EXPECT_EQ(s.srcRect.x, 1u);
         // Source edges 1, 2, 5, 8 become x 1, y 2, width 5 - 1 = 4 and height 8 - 2 = 6. The
         // destination starts at i and ends at 16, so its width shrinks to 15 for the second
         // entry.
         EXPECT_EQ(s.srcRect.y, 2u);
         EXPECT_EQ(s.srcRect.w, 4u);
         EXPECT_EQ(s.srcRect.h, 6u);
         EXPECT_EQ(s.srcRect.d, 1u);
         EXPECT_EQ(s.dstRect.x, i);
         EXPECT_EQ(s.dstRect.w, 16 - i);
         EXPECT_EQ(s.rotation, i + 1);
         EXPECT_EQ(s.option, 0x42u);
         EXPECT_EQ(s.optionWord, 0x1000 + i);
         EXPECT_EQ(s.params[15], 0xEEu);
         EXPECT_EQ(s.field16, 0xBEEFu);
         EXPECT_EQ(s.word0, 0xC0 + i);
         EXPECT_EQ(s.word1, 0xD0 + i);
         EXPECT_EQ(s.lastByte, 0x5Au);
      }
   }
   {
      SCOPED_TRACE("743 sub-blits, the most a body holds, fit; 744 are refused");
      SVGA3dVideoBltEntry e{};
      e.sourceSid = 6;
      // An entry is 88 bytes, so 743 of them make 80 + 743 * 88 = 65464 bytes. One more gives
      // 65552, and that body is refused without reaching the renderer.
      std::vector<SVGA3dVideoBltEntry> many(743, e);
      std::vector<uint32_t> body = VideoBltBody(5, many, desc);
      ASSERT_LE(body.size() * 4, kReplayMaxBodyBytes);
      spy.calls.clear();
      EXPECT_EQ(Cmd(1295, body), H);
      EXPECT_EQ(seen.size(), 743u);
      many.push_back(e);
      spy.calls.clear();
      EXPECT_EQ(Cmd(1295, VideoBltBody(5, many, desc)), R);
      EXPECT_TRUE(spy.calls.empty());
   }
   // The callback refers to local variables of this test, so it is removed before they go out of
   // scope; the fixture's teardown is still to come.
   spy.onCall = nullptr;
}

// A bound object redefined under its key, or destroyed and defined again,
// reaches the context's next draw as a changed binding that names the new
// renderer object, never the freed one.
TEST_F(ReplayDXTest, RedefiningABoundObjectRebindsItAtTheNextDraw)
{
   const uint32_t fmtD32 = 76;
   const uint32_t predicateType = 4;
   // One row describes a bindable object by functions instead of data, so the loop below can run
   // the same sequence for objects with different commands, slots and lookups. The functions are
   // called again after each restart and look their record up anew, because a pointer kept across
   // a redefinition could refer to a freed record.
   struct Kind {
      const char *name;
      std::function<uint32_t()> define;
      std::function<uint32_t()> destroy;
      std::function<void()> bind;
      uint32_t dirtyFlag;
      std::function<int32_t(const QEL3dDXContext &)> bound;  // the handle the draw sees
      std::function<int32_t()> record;                      // the record's handle
      bool destroyUnbinds = false;  // the destroy itself takes the binding away
   };
   auto so = [](uint32_t id) {
      std::vector<uint32_t> w(1048 / 4, 0);
      w[0] = id;
      return w;
   };
   // A query key holds the context id in its upper half: (1 << 16) | 5 = 65541 for context 1. The
   // initial result bytes follow the command, and their number depends on the query type.
   auto query = [this] {
      ReplayDefineDXQuery q{1, (1u << 16) | 5, predicateType, 0};
      return Control(REPLAY_CONTROL_DEFINE_DX_QUERY, q,
                       std::vector<uint8_t>(SVGA3dUtil_QueryResultSize(predicateType), 0));
   };
   const std::vector<Kind> kinds = {
      {"blend state", [this] { return Cmd(1193, ReplayBody_Blend(5)); },
       [this] { return Cmd(1194, {5}); },
       [this] { EXPECT_EQ(Cmd(1162, {5, 0, 0, 0, 0, 0xFFFFFFFF}), H); },
       QEL3D_DXDIRTY_BLENDSTATE, [](const QEL3dDXContext &s) { return s.blendStateId; },
       [] { return SVGA_LookupDXBlendState(5)->rendererId; }},
      {"depth-stencil state", [this] { return Cmd(1195, ReplayBody_DepthStencil(5)); },
       [this] { return Cmd(1196, {5}); },
       [this] { EXPECT_EQ(Cmd(1163, {5, 0}), H); }, QEL3D_DXDIRTY_DEPTHSTENCILSTATE,
       [](const QEL3dDXContext &s) { return s.depthStencilStateId; },
       [] { return SVGA_LookupDXDepthStencil(5)->rendererId; }},
      {"rasterizer state", [this] { return Cmd(1197, ReplayBody_Rasterizer(5)); },
       [this] { return Cmd(1198, {5}); },
       [this] { EXPECT_EQ(Cmd(1164, {5}), H); }, QEL3D_DXDIRTY_RASTERIZERSTATE,
       [](const QEL3dDXContext &s) { return s.rasterizerStateId; },
       [] { return SVGA_LookupDXRasterizerState(5)->rendererId; }},
      {"sampler", [this] { return Cmd(1199, ReplayBody_Sampler(5)); },
       [this] { return Cmd(1200, {5}); },
       [this] { EXPECT_EQ(Cmd(1151, {3, 2, 5}), H); }, QEL3D_DXDIRTY_SAMPLERS,
       [](const QEL3dDXContext &s) { return s.stages[1].samplers[3]; },
       [] { return SVGA_LookupDXSampler(5)->rendererId; }},
      {"element layout", [this] { return Cmd(1191, ReplayBody_ElementLayout(5)); },
       [this] { return Cmd(1192, {5}); },
       [this] { EXPECT_EQ(Cmd(1157, {5}), H); }, QEL3D_DXDIRTY_ELEMENTLAYOUT,
       [](const QEL3dDXContext &s) { return s.elementLayoutId; },
       [] { return SVGA_LookupDXElementLayout(5)->rendererId; }},
      {"render-target view", [this] { return Cmd(1187, {5, 10, kViewFmtRGBA8, 3, 0, 0, 1}); },
       [this] { return Cmd(1188, {5}); },
       [this] { EXPECT_EQ(Cmd(1161, {N, 5}), H); }, QEL3D_DXDIRTY_RENDERTARGETS,
       [](const QEL3dDXContext &s) { return s.renderTargetViewIds[0]; },
       [] { return SVGA_LookupDXRTView(5)->rendererId; }},
      {"depth-stencil view", [this] { return Cmd(1189, {5, 11, fmtD32, 3, 0, 0, 1}); },
       [this] { return Cmd(1190, {5}); },
       [this] { EXPECT_EQ(Cmd(1161, {5}), H); }, QEL3D_DXDIRTY_RENDERTARGETS,
       [](const QEL3dDXContext &s) { return s.depthStencilViewId; },
       [] { return SVGA_LookupDXDSView(5)->rendererId; }},
      {"shader-resource view", [this] { return Cmd(1185, {5, 10, kViewFmtRGBA8, 3, 0, 1, 0, 1}); },
       [this] { return Cmd(1186, {5}); },
       [this] { EXPECT_EQ(Cmd(1149, {2, 2, 5}), H); }, QEL3D_DXDIRTY_SRVIEWS,
       [](const QEL3dDXContext &s) { return s.stages[1].shaderResourceViews[2]; },
       [] { return SVGA_LookupDXSRView(5)->rendererId; }},
      {"UA view", [this] { return Cmd(1245, {5, 12, 77, 1, 0, 16, 0, 0, 0}); },
       [this] { return Cmd(1246, {5}); },
       [this] { EXPECT_EQ(Cmd(1250, {1, 5}), H); }, QEL3D_DXDIRTY_UAVIEWS,
       [](const QEL3dDXContext &s) { return s.uaViewIds[0]; },
       [] { return SVGA_LookupDXUAView(5)->rendererId; }},
      {"vertex shader", [this] { return DefineShader(1, 1); },
       [this] {
          ReplayId id{1};
          return Control(REPLAY_CONTROL_DESTROY_DX_SHADER, id);
       },
       [this] { EXPECT_EQ(Cmd(1150, {1, 1}), H); }, QEL3D_DXDIRTY_SHADERS,
       [](const QEL3dDXContext &s) { return s.stages[0].shaderId; },
       [] { return SVGA_LookupDXShader(1)->rendererId; }},
      {"predicate query", query,
       [this] {
          ReplayId id{(1u << 16) | 5};
          return Control(REPLAY_CONTROL_DESTROY_DX_QUERY, id);
       },
       [this] { EXPECT_EQ(Cmd(1172, {(1u << 16) | 5, 1}), H); }, QEL3D_DXDIRTY_PREDICATION,
       [](const QEL3dDXContext &s) { return s.predicate.queryId; },
       [] { return SVGA_LookupDXQuery((1u << 16) | 5)->rendererId; }, true},
      {"stream output", [this, so] { return Cmd(1204, so(5)); },
       [this] { return Cmd(1205, {5}); },
       [this] { EXPECT_EQ(Cmd(1206, {5}), H); }, QEL3D_DXDIRTY_SOTARGETS,
       [](const QEL3dDXContext &s) { return s.streamOutputId; },
       [] { return SVGA_LookupDXStreamOut(5)->rendererId; }},
   };
   // Two ways of replacing an object are covered: a define over the live id, and a destroy
   // followed by a define. In both the guest sends no new binding command, so the context must
   // find the new renderer object itself at the next draw.
   for (bool destroyFirst : {false, true}) {
      for (const Kind &k : kinds) {
         SCOPED_TRACE(std::string(k.name) + (destroyFirst ? ", destroyed and defined again" : ", redefined"));
         // Each row starts on a fresh replay, since the rows reuse the same ids and a binding from
         // an earlier row could otherwise set the flag being checked.
         Stop();
         Start(ReplayTest_DXCaps(), true);
         ASSERT_EQ(DefineContext(1), H);
         DrawReady();
         // These surfaces are what the view rows name: 10 can be a render target and a shader
         // resource, 11 is a depth surface, and 12 is a buffer with the UA bind in its high flag
         // word. They are defined for every row so that the rows need no setup of their own.
         ASSERT_EQ(DefineSurface(10, 16, 16, kFmtRGBA8, 0, 1u << 24 | 1u << 23), H);
         ASSERT_EQ(DefineSurface(11, 16, 16, fmtD32, 0, 1u << 25), H);
         ASSERT_EQ(Cmd(1267, {12, 0, 1u << 1, kFmtBuffer, 1, 0, 0, 0, 0, 256, 1, 1, 1, 0}), H);
         // The draw needs a vertex and a pixel shader. The vertex-shader row defines and binds
         // shader 1 itself, so the common setup leaves it out there and supplies it for the
         // others.
         if (k.dirtyFlag != QEL3D_DXDIRTY_SHADERS) {
            ASSERT_EQ(DefineShader(1, 1), H);
            ASSERT_EQ(Cmd(1150, {1, 1}), H);
         }
         ASSERT_EQ(DefineShader(2, 2), H);
         ASSERT_EQ(Cmd(1150, {2, 2}), H);
         ASSERT_EQ(k.define(), H);
         k.bind();
         // The first draw does two things: it proves that the binding reaches the renderer with
         // the old handle, and it clears the dirty record, so a flag seen at the second draw must
         // come from the replacement.
         ASSERT_EQ(Cmd(1152, {3, 0}), H);
         auto draws = spy.CallsOf(QELRO_SLOT_DXDraw);
         ASSERT_EQ(draws.size(), 1u);
         const int32_t old = k.record();
         ASSERT_NE(old, -1);
         EXPECT_EQ(k.bound(draws[0].Pointee<QEL3dDXContext>(1)), old);

         if (destroyFirst) {
            ASSERT_EQ(k.destroy(), H);
         }
         ASSERT_EQ(k.define(), H);
         const int32_t now = k.record();
         ASSERT_NE(now, -1);
         // Without a different handle the later comparison could not tell the new object from the
         // old one, so this is asserted before the second draw.
         ASSERT_NE(now, old) << "the spy renderer hands out a new handle";
         spy.calls.clear();
         ASSERT_EQ(Cmd(1152, {3, 0}), H);
         draws = spy.CallsOf(QELRO_SLOT_DXDraw);
         ASSERT_EQ(draws.size(), 1u);
         // For the query that is destroyed first, the binding is already gone when the new one is
         // defined, so the draw must see -1. In the other combinations it must see the new handle.
         EXPECT_EQ(k.bound(draws[0].Pointee<QEL3dDXContext>(1)), destroyFirst && k.destroyUnbinds ? -1 : now);
         // Only the bit of the binding is tested, since a replacement may mark other parts of the
         // context as well.
         EXPECT_NE(draws[0].Pointee<QEL3dDXContextDirty>(2).flags & k.dirtyFlag, 0u)
            << "the binding reaches the draw as changed";
      }
   }
}

// A bound state object, shader or view destroyed (not defined again) leaves
// no context naming its freed renderer object: a clear straight after the
// destroy sees the binding unbound (-1) and marked changed, and so does the
// draw after it.
TEST_F(ReplayDXTest, DestroyingABoundObjectUnbindsItForTheNextClearAndDraw)
{
   const uint32_t fmtD32 = 76;
   // The same kind of row as in the redefinition test, with a difference in use: after the destroy
   // there is no record left to look up, so record may be called only while the object exists.
   struct Kind {
      const char *name;
      std::function<uint32_t()> define;
      std::function<uint32_t()> destroy;
      std::function<void()> bind;
      uint32_t dirtyFlag;
      std::function<int32_t(const QEL3dDXContext &)> bound; // the handle the operation sees
      std::function<int32_t()> record;                     // the record's handle while it exists
   };
   auto so = [](uint32_t id) {
      std::vector<uint32_t> w(1048 / 4, 0);
      w[0] = id;
      return w;
   };
   const std::vector<Kind> kinds = {
      {"blend state", [this] { return Cmd(1193, ReplayBody_Blend(5)); },
       [this] { return Cmd(1194, {5}); },
       [this] { EXPECT_EQ(Cmd(1162, {5, 0, 0, 0, 0, 0xFFFFFFFF}), H); },
       QEL3D_DXDIRTY_BLENDSTATE, [](const QEL3dDXContext &s) { return s.blendStateId; },
       [] { return SVGA_LookupDXBlendState(5)->rendererId; }},
      {"depth-stencil state", [this] { return Cmd(1195, ReplayBody_DepthStencil(5)); },
       [this] { return Cmd(1196, {5}); },
       [this] { EXPECT_EQ(Cmd(1163, {5, 0}), H); }, QEL3D_DXDIRTY_DEPTHSTENCILSTATE,
       [](const QEL3dDXContext &s) { return s.depthStencilStateId; },
       [] { return SVGA_LookupDXDepthStencil(5)->rendererId; }},
      {"rasterizer state", [this] { return Cmd(1197, ReplayBody_Rasterizer(5)); },
       [this] { return Cmd(1198, {5}); },
       [this] { EXPECT_EQ(Cmd(1164, {5}), H); }, QEL3D_DXDIRTY_RASTERIZERSTATE,
       [](const QEL3dDXContext &s) { return s.rasterizerStateId; },
       [] { return SVGA_LookupDXRasterizerState(5)->rendererId; }},
      {"sampler", [this] { return Cmd(1199, ReplayBody_Sampler(5)); },
       [this] { return Cmd(1200, {5}); },
       [this] { EXPECT_EQ(Cmd(1151, {3, 2, 5}), H); }, QEL3D_DXDIRTY_SAMPLERS,
       [](const QEL3dDXContext &s) { return s.stages[1].samplers[3]; },
       [] { return SVGA_LookupDXSampler(5)->rendererId; }},
      {"element layout", [this] { return Cmd(1191, ReplayBody_ElementLayout(5)); },
       [this] { return Cmd(1192, {5}); },
       [this] { EXPECT_EQ(Cmd(1157, {5}), H); }, QEL3D_DXDIRTY_ELEMENTLAYOUT,
       [](const QEL3dDXContext &s) { return s.elementLayoutId; },
       [] { return SVGA_LookupDXElementLayout(5)->rendererId; }},
      {"stream output", [this, so] { return Cmd(1204, so(5)); },
       [this] { return Cmd(1205, {5}); },
       [this] { EXPECT_EQ(Cmd(1206, {5}), H); }, QEL3D_DXDIRTY_SOTARGETS,
       [](const QEL3dDXContext &s) { return s.streamOutputId; },
       [] { return SVGA_LookupDXStreamOut(5)->rendererId; }},
      // The clear's own view 7 stays; view 5 is bound beside it.
      {"render-target view", [this] { return Cmd(1187, {5, 10, kViewFmtRGBA8, 3, 0, 0, 1}); },
       [this] { return Cmd(1188, {5}); },
       [this] { EXPECT_EQ(Cmd(1161, {N, 7, 5}), H); }, QEL3D_DXDIRTY_RENDERTARGETS,
       [](const QEL3dDXContext &s) { return s.renderTargetViewIds[1]; },
       [] { return SVGA_LookupDXRTView(5)->rendererId; }},
      {"depth-stencil view", [this] { return Cmd(1189, {5, 11, fmtD32, 3, 0, 0, 1}); },
       [this] { return Cmd(1190, {5}); },
       [this] { EXPECT_EQ(Cmd(1161, {5, 7}), H); }, QEL3D_DXDIRTY_RENDERTARGETS,
       [](const QEL3dDXContext &s) { return s.depthStencilViewId; },
       [] { return SVGA_LookupDXDSView(5)->rendererId; }},
      {"shader-resource view", [this] { return Cmd(1185, {5, 10, kViewFmtRGBA8, 3, 0, 1, 0, 1}); },
       [this] { return Cmd(1186, {5}); },
       [this] { EXPECT_EQ(Cmd(1149, {2, 2, 5}), H); }, QEL3D_DXDIRTY_SRVIEWS,
       [](const QEL3dDXContext &s) { return s.stages[1].shaderResourceViews[2]; },
       [] { return SVGA_LookupDXSRView(5)->rendererId; }},
      {"UA view", [this] { return Cmd(1245, {5, 12, 77, 1, 0, 16, 0, 0, 0}); },
       [this] { return Cmd(1246, {5}); },
       [this] { EXPECT_EQ(Cmd(1250, {1, 5}), H); }, QEL3D_DXDIRTY_UAVIEWS,
       [](const QEL3dDXContext &s) { return s.uaViewIds[0]; },
       [] { return SVGA_LookupDXUAView(5)->rendererId; }},
      {"compute UA view", [this] { return Cmd(1245, {5, 12, 77, 1, 0, 16, 0, 0, 0}); },
       [this] { return Cmd(1246, {5}); },
       [this] { EXPECT_EQ(Cmd(1268, {0, 5}), H); }, QEL3D_DXDIRTY_CSUAVIEWS,
       [](const QEL3dDXContext &s) { return s.csUAViewIds[0]; },
       [] { return SVGA_LookupDXUAView(5)->rendererId; }},
      {"pixel shader", [this] { return DefineShader(3, 2); },
       [this] {
          ReplayId id{3};
          return Control(REPLAY_CONTROL_DESTROY_DX_SHADER, id);
       },
       [this] { EXPECT_EQ(Cmd(1150, {3, 2}), H); }, QEL3D_DXDIRTY_SHADERS,
       // -2: a stage whose byte code and shader id disagree on being bound
       [](const QEL3dDXContext &s) {
          // The stage holds the shader in two places, its id and a pointer to its byte code. They
          // must be both set or both empty; if only one was cleared the result is -2, which
          // matches neither the old handle nor the expected -1.
          const QEL3dDXStage &st = s.stages[1];
          return (st.shaderId == -1) == (st.shaderData == nullptr) ? st.shaderId : -2;
       },
       [] { return SVGA_LookupDXShader(3)->rendererId; }},
   };
   for (const Kind &k : kinds) {
      SCOPED_TRACE(k.name);
      Stop();
      Start(ReplayTest_DXCaps(), true);
      ASSERT_EQ(DefineContext(1), H);
      DrawReady();
      ASSERT_EQ(DefineSurface(10, 16, 16, kFmtRGBA8, 0, 1u << 24 | 1u << 23), H);
      ASSERT_EQ(DefineSurface(11, 16, 16, fmtD32, 0, 1u << 25), H);
      ASSERT_EQ(Cmd(1267, {12, 0, 1u << 1, kFmtBuffer, 1, 0, 0, 0, 0, 256, 1, 1, 1, 0}), H);
      // View 7 is what the clear command below works on. It stays bound and alive in every row, so
      // the clear succeeds whichever object was destroyed, and the rows that bind render targets
      // keep it in their lists.
      ASSERT_EQ(Cmd(1187, {7, 10, kViewFmtRGBA8, 3, 0, 0, 1}), H);
      ASSERT_EQ(Cmd(1161, {N, 7}), H);
      ASSERT_EQ(DefineShader(1, 1), H);
      ASSERT_EQ(Cmd(1150, {1, 1}), H);
      ASSERT_EQ(DefineShader(2, 2), H);
      ASSERT_EQ(Cmd(1150, {2, 2}), H);
      ASSERT_EQ(k.define(), H);
      k.bind();
      ASSERT_EQ(Cmd(1152, {3, 0}), H);
      auto draws = spy.CallsOf(QELRO_SLOT_DXDraw);
      ASSERT_EQ(draws.size(), 1u);
      const int32_t old = k.record();
      ASSERT_NE(old, -1);
      ASSERT_EQ(k.bound(draws[0].Pointee<QEL3dDXContext>(1)), old);

      // The clear follows the destroy directly, with no draw between them. Unbinding must
      // therefore have happened in the destroy, or the clear would hand the renderer a state that
      // still names the freed object.
      ASSERT_EQ(k.destroy(), H);
      spy.calls.clear();
      ASSERT_EQ(Cmd(1176, {7, 0x3F800000, 0, 0, 0x3F800000}), H);
      auto clears = spy.CallsOf(QELRO_SLOT_DXClearRenderTargetView);
      ASSERT_EQ(clears.size(), 1u);
      EXPECT_EQ(k.bound(clears[0].Pointee<QEL3dDXContext>(1)), -1) << "the clear names no freed object";
      // The renderer learns about changes through the dirty record. If the binding became -1
      // without its flag, the renderer could go on using the handle it knew before.
      EXPECT_NE(clears[0].Pointee<QEL3dDXContextDirty>(2).flags & k.dirtyFlag, 0u)
         << "the unbinding reaches the clear as changed";

      // The draw's preparation finds the object absent; the debug build
      // refuses such a draw, the others draw with it unbound.
      spy.calls.clear();
      (void)Cmd(1152, {3, 0});
      // A loop accepts either outcome of the command: with no draw recorded it checks nothing, and
      // with one it checks the state the draw carried.
      for (const SpyCall &d : spy.CallsOf(QELRO_SLOT_DXDraw)) {
         EXPECT_EQ(k.bound(d.Pointee<QEL3dDXContext>(1)), -1) << "the draw after it too";
      }
      EXPECT_EQ(k.bound(Cur()->state), -1);
   }
}

// ---- views and queries ----

TEST_F(ReplayDXTest, ViewsBindAndClear)
{
   ASSERT_EQ(DefineContext(1), H);
   ASSERT_EQ(DefineSurface(5, 32, 32, kFmtRGBA8, 0, 1u << 24 | 1u << 23), H);
   // The surface is looked up when the view is defined, so a view of the unknown surface 99 leaves
   // no record. The same view id is then used for a valid definition, which shows that the refusal
   // did not occupy it.
   EXPECT_EQ(Cmd(1187, {7, 99, kViewFmtRGBA8, 3, 0, 0, 1}), R) << "a view of no surface";
   EXPECT_EQ(SVGA_LookupDXRTView(7), nullptr);
   ASSERT_EQ(Cmd(1187, {7, 5, kViewFmtRGBA8, 3, 0, 0, 1}), H);
   SVGADXRTView *v = SVGA_LookupDXRTView(7);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(v->sid, 5u);
   EXPECT_NE(v->rendererId, -1);
   EXPECT_EQ(Cmd(1185, {8, 5, kViewFmtRGBA8, 3, 0, 1, 0, 1}), H);
   // With the flags and the range at zero, the count of 1 afterwards comes from this command: the
   // first word is the depth-stencil view, here null, and the one id after it fills slot 0.
   Cur()->dirty.flags = 0;
   Cur()->dirty.renderTargetCount = 0;
   EXPECT_EQ(Cmd(1161, {N, 7}), H);
   EXPECT_EQ(Cur()->state.renderTargetViewIds[0], v->rendererId);
   EXPECT_EQ(Cur()->renderTargetViewIds[0], 7u);
   EXPECT_EQ(Cur()->dirty.renderTargetCount, 1u);
   // The words are start slot 0, shader type 2 and the view id. Type 2 is the pixel stage, index 1
   // in the renderer's state.
   EXPECT_EQ(Cmd(1149, {0, 2, 8}), H);
   EXPECT_EQ(Cur()->state.stages[1].shaderResourceViews[0], SVGA_LookupDXSRView(8)->rendererId);
   spy.calls.clear();
   // The four words after the view id are floats as bits; 0x3F800000 is 1.0, so the colour is 1,
   // 0, 0, 1. The op receives the renderer's view id in args[3], not the guest's 7.
   EXPECT_EQ(Cmd(1176, {7, 0x3F800000, 0, 0, 0x3F800000}), H);
   auto clears = spy.CallsOf(QELRO_SLOT_DXClearRenderTargetView);
   ASSERT_EQ(clears.size(), 1u);
   EXPECT_EQ(int32_t(clears[0].args[3]), v->rendererId);
   EXPECT_EQ(Cmd(1188, {7}), H);
   EXPECT_EQ(SVGA_LookupDXRTView(7), nullptr);
   EXPECT_EQ(Cmd(1176, {7, 0, 0, 0, 0}), R) << "a destroyed view misses";
}

TEST_F(ReplayDXTest, QueryScriptPublishesByTheGuestKey)
{
   for (uint32_t cid : {0u, 1u}) {
      SCOPED_TRACE("DX context " + std::to_string(cid));
      // The published keys are collected in a global list, so it is emptied for each context and
      // the size of 1 below counts this round only.
      gReplayTestQueries.clear();
      ASSERT_EQ(DefineContext(cid), H);
      // For context 0 the key is 5 and for context 1 it is 65541. Publishing only the lower half
      // would give 5 in both rounds, and the second round would then fail.
      uint32_t key = (cid << 16) | 5;
      ReplayDefineDXQuery q{cid, key, 0, 0};
      ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_QUERY, q, std::vector<uint8_t>(4, 0)), H)
         << "the occlusion query's 4 result bytes come off the ring";
      SVGADXQuery *query = SVGA_LookupDXQuery(key);
      ASSERT_NE(query, nullptr);
      EXPECT_EQ(query->dxContextId, cid);
      spy.calls.clear();
      EXPECT_EQ(Cmd(1169, {key}), H);
      EXPECT_EQ(spy.Count(QELRO_SLOT_BeginQuery), query->rendererId != -1 ? 1u : 0u);
      EXPECT_EQ(Cmd(1170, {key}), H);
      EXPECT_EQ(query->status, SVGADX_QUERY_PENDING);
      // Ending the query leaves it pending. A fence is inserted, the spy is told that everything
      // up to 1000 has completed, and the drain then reads the result once, marks the query
      // available and publishes its key. Without the drain the status would not be examined here.
      ReplayFenceBody f{7};
      Control(REPLAY_CONTROL_INSERT_FENCE, f);
      spy.completedUpTo = 1000;
      ReplayFence_Drain();
      ASSERT_EQ(gReplayTestQueries.size(), 1u);
      EXPECT_EQ(gReplayTestQueries[0], key) << "published under the guest key, never folded";
      EXPECT_EQ(query->status, SVGADX_QUERY_AVAILABLE);
      EXPECT_EQ(spy.Count(QELRO_SLOT_GetQueryResult), 1u);
   }
}

TEST_F(ReplayDXTest, EndQueryWithoutARendererQuery)
{
   // A query of a legacy context that does not exist gets no renderer query.
   ReplayDefineDXQuery q{77, 9, 0, 0};
   // The define succeeds even though the renderer has no query for it. The record exists with
   // rendererId -1, and begin and end must then skip the renderer without failing.
   ASSERT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_QUERY, q, std::vector<uint8_t>(4, 0)), H);
   SVGADXQuery *query = SVGA_LookupDXQuery(9);
   ASSERT_NE(query, nullptr);
   ASSERT_EQ(query->rendererId, -1);
   spy.calls.clear();
   EXPECT_EQ(Cmd(1169, {9}), H);
   EXPECT_EQ(Cmd(1170, {9}), H);
   EXPECT_EQ(spy.Count(QELRO_SLOT_BeginQuery) + spy.Count(QELRO_SLOT_EndQuery), 0u);
   EXPECT_EQ(query->status, SVGADX_QUERY_PENDING);
   const ReplayFenceQueue &d1 = gReplayFence.queues[1];
   bool queued = false;
   for (uint32_t i = 0; i < d1.count; i++) {
      // The queue is circular with 256 entries: head is the oldest one, and masking with 0xFF
      // wraps the index, so head 250 with i = 10 reads entry 4. The entry must be queued because
      // the guest still waits for this query to finish.
      const ReplayFenceEntry &e = d1.entries[(d1.head + i) & 0xFF];
      queued = queued || (e.type == REPLAY_FENCE_QUERY_RESULT && e.payload.id == 9);
   }
   EXPECT_TRUE(queued) << "a query-result entry is queued all the same";
   {
      SCOPED_TRACE("pipeline statistics: exactly 88 result bytes follow the body");
      // The last of the 88 bytes has index 87. Finding the supplied value there shows that the
      // whole result was taken from the trailing data.
      ReplayDefineDXQuery big{77, 10, 3, 0};
      EXPECT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_QUERY, big, std::vector<uint8_t>(88, 1)), H);
      ASSERT_NE(SVGA_LookupDXQuery(10), nullptr);
      EXPECT_EQ(SVGA_LookupDXQuery(10)->result[87], 1u);
   }
}

TEST_F(ReplayDXTest, BackendSwitchSkipsAViewWithoutItsSurface)
{
   ASSERT_EQ(DefineContext(1), H);
   ASSERT_EQ(DefineSurface(5, 32, 32, kFmtRGBA8, 0, 1u << 24), H);
   ASSERT_EQ(DefineSurface(6, 32, 32, kFmtRGBA8, 0, 1u << 24), H);
   ASSERT_EQ(Cmd(1187, {7, 5, kViewFmtRGBA8, 3, 0, 0, 1}), H);
   ASSERT_EQ(Cmd(1187, {8, 6, kViewFmtRGBA8, 3, 0, 0, 1}), H);
   ASSERT_EQ(Cmd(1161, {N, 7, 8}), H);
   // The surface goes away while view 7 still names it and is bound in slot 0. View 8 on surface 6
   // is the control: it must come through the switch with a renderer id and its binding in slot 1.
   ASSERT_EQ(Cmd(1041, {5}), H);
   ReplayFifo_BeginBackendSwitch();
   ReplayFifo_EndBackendSwitch();
   SVGADXRTView *gone = SVGA_LookupDXRTView(7);
   SVGADXRTView *kept = SVGA_LookupDXRTView(8);
   ASSERT_NE(kept, nullptr);
   EXPECT_NE(kept->rendererId, -1);
   EXPECT_EQ(Cur()->state.renderTargetViewIds[1], kept->rendererId);
   // The test accepts both outcomes for the view of the destroyed surface: its record is gone, or
   // it is still there but not loaded. In either case slot 0 of the renderer's state ends as -1.
   if (gone != nullptr) {
      EXPECT_EQ(gone->rendererId, -1) << "the view of the destroyed surface stays unloaded";
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("ReplayFifo_SwitchViewWithoutSurface"), 1u);
      }
   }
   EXPECT_EQ(Cur()->state.renderTargetViewIds[0], gone != nullptr ? gone->rendererId : -1);
}

// ---- malformed commands ----

struct BadCommand {
   const char *name;
   uint32_t id;  // SVGA 3D id, or a control index below 1040
   std::vector<uint32_t> words;
   // Number of bytes cut from the end of the body, used to send a command that is just too short.
   // It applies to the SVGA commands; control bodies are always brought to their exact length.
   uint32_t trimBytes;
};

class ReplayMalformedTest : public ReplayDXTest {
protected:
   void SetUp() override
   {
      // The base setup starts the replay, so it has to run first. The objects here are the valid
      // ones the rows refer to: context 1, surface 1, buffer 2, shader 1 and rasterizer 1. Rows
      // use id 99 for an object that does not exist, so nothing here may take that id.
      ReplayDXTest::SetUp();
      ASSERT_EQ(DefineContext(1), H);
      ASSERT_EQ(DefineSurface(1, 16, 16), H);
      ASSERT_EQ(DefineBuffer(2, 1024), H);
      ASSERT_EQ(DefineShader(1, 1), H);
      ASSERT_EQ(Cmd(1197, ReplayBody_Rasterizer(1)), H);
   }
   // A command that must still work after every refusal.
   void Probe()
   {
      // Topology is a cheap command with a visible effect. Accepting it and finding the value in
      // the context shows that the refusal before it did not leave the replay unable to process
      // commands. It needs a current context.
      EXPECT_EQ(Cmd(1160, {7}), H);
      EXPECT_EQ(Cur()->state.topology, 7u);
   }
   uint32_t Send(const BadCommand &b)
   {
      // SVGA commands go through the fixture. Control commands are called straight through the
      // table with a body of exactly the length the control table gives, padded with zeros or cut,
      // so rows can list only the leading words that matter.
      if (b.id >= kReplaySVGA3dFirstId) {
         return Cmd(b.id, b.words, b.trimBytes);
      }
      std::vector<uint8_t> body(b.words.size() * 4);
      memcpy(body.data(), b.words.data(), body.size());
      body.resize(kReplayControlTable[b.id].length, 0);
      return ReplayFifo_SlotHandler(b.id)(body.data(), uint32_t(body.size()));
   }
};

TEST_F(ReplayMalformedTest, EveryHandlerRefusesBadInput)
{
   // The nine words of a copy box: destination x, y, z, then width, height, depth, then source x,
   // y, z. It describes one texel at the origin, which is valid, so rows that use it fail for
   // another reason.
   const std::vector<uint32_t> copyBox = {0, 0, 0, 1, 1, 1, 0, 0, 0};
   auto with = [](std::vector<uint32_t> head, const std::vector<uint32_t> &tail) {
      head.insert(head.end(), tail.begin(), tail.end());
      return head;
   };
   // A VIDEO_BLT body whose sub-blits name the given source sids.
   auto videoBlt = [](uint32_t dst, std::initializer_list<uint32_t> sources) {
      // 20 zero words are the 80-byte part without sub-blits, and each sub-blit adds 22 words, or
      // 88 bytes, with its source surface in the first. Zeros elsewhere keep the surface ids as
      // the only thing that can be wrong.
      std::vector<uint32_t> w(20, 0);
      w[0] = dst;
      for (uint32_t src : sources) {
         std::vector<uint32_t> e(22, 0);
         e[0] = src;
         w.insert(w.end(), e.begin(), e.end());
      }
      return w;
   };
   // Each row has one fault and is otherwise well formed. Start values of 0xFFFFFFFF are there
   // because start + count computed in 32 bits gives 0 and would pass a plain upper-limit check.
   // The stream-output row with count 65 has the full 262 words, so its length cannot be the
   // cause. In the last row the first source is valid and the second is not, and the blit must
   // still be refused as a whole.
   const BadCommand rows[] = {
      // one byte short of the minimum
      {"V4 define short", 1267, {20, 0, 0, kFmtRGBA8, 1, 0, 0, 0, 0, 8, 8, 1, 1, 0}, 1},
      {"V2 define short", 1070, {20, 0, kFmtRGBA8, 1, 1, 1, 1, 1, 1, 0, 0, 8, 8, 1}, 1},
      {"constant buffer short", 1148, {0, 1, 2, 0, 16}, 1},
      {"draw short", 1152, {3, 0}, 1},
      {"blend state short", 1193, std::vector<uint32_t>(26, 0), 1},
      {"stream output short", 1204, std::vector<uint32_t>(262, 0), 1},
      {"pred copy region short", 1178, with({1, 0, 1, 0}, copyBox), 1},
      // ids, indices, slots, counts and ranges
      {"shader type 0", 1150, {N, 0}, 0},
      {"shader type 7", 1150, {N, 7}, 0},
      {"constant buffer slot 16", 1148, {16, 1, 2, 0, 16}, 0},
      {"constant buffer type 7", 1148, {0, 7, 2, 0, 16}, 0},
      {"offset slot 16", 1222, {16, 0}, 0},
      {"shader resources past 128", 1149, {127, 1, N, N}, 0},
      {"shader resources start wraps", 1149, {0xFFFFFFFF, 1, N}, 0},
      {"samplers past 16", 1151, {15, 1, N, N}, 0},
      {"vertex buffers past 32", 1158, {31, 2, 16, 0, 2, 16, 0}, 0},
      {"vertex buffer start wraps", 1158, {0xFFFFFFFF, 2, 16, 0}, 0},
      {"33 vertex buffers", 1158, with({0}, std::vector<uint32_t>(33 * 3, N)), 0},
      {"9 render targets", 1161, std::vector<uint32_t>(10, N), 0},
      {"interface index 253", 1274, {1, 253, 1, 0, 0}, 0},
      {"interface count 254", 1274, {1, 0, 254, 0, 0}, 0},
      {"17 viewports", 1174, with({0}, std::vector<uint32_t>(17 * 6, 0)), 0},
      {"17 scissors", 1175, with({0}, std::vector<uint32_t>(17 * 4, 0)), 0},
      {"65 UA views", 1250, with({0}, std::vector<uint32_t>(65, N)), 0},
      {"CS UA views past 64", 1268, {63, N, N}, 0},
      {"33 elements", 1191, with({9}, std::vector<uint32_t>(33 * 6, 0)), 0},
      {"65 stream-output entries", 1204, with({9, 65}, std::vector<uint32_t>(260, 0)), 0},
      {"subresource past the surface", 1178, with({2, 1, 2, 0}, copyBox), 0},
      {"fence domain 3", REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, {3, 0, 1, 0}, 0},
      {"sync domain 3", REPLAY_CONTROL_SANDBOX_SYNC_FENCE64, {3, 0, 1, 0}, 0},
      {"so entries 513", REPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB, {9, 513, 0}, 0},
      {"so strides 5", REPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB, {9, 1, 5}, 0},
      // lookup misses
      {"constant buffer surface", 1148, {0, 1, 99, 0, 16}, 0},
      {"shader", 1150, {99, 1}, 0},
      {"sampler", 1151, {0, 1, 99}, 0},
      {"vertex buffer surface", 1158, {0, 99, 16, 0}, 0},
      {"index buffer surface", 1159, {99, 89, 0}, 0},
      {"render-target view", 1161, {N, 99}, 0},
      {"depth-stencil view", 1161, {99}, 0},
      {"shader resource view", 1149, {0, 1, 99}, 0},
      {"blend state", 1162, {99, 0, 0, 0, 0, 0}, 0},
      {"depth-stencil state", 1163, {99, 0}, 0},
      {"rasterizer state", 1164, {99}, 0},
      {"element layout", 1157, {99}, 0},
      {"stream output", 1206, {99}, 0},
      {"UA view", 1250, {0, 99}, 0},
      {"indirect args", 1252, {99, 0}, 0},
      {"dispatch args", 1254, {99, 0}, 0},
      {"destroy context", 1144, {99}, 0},
      {"destroy layout", 1192, {99}, 0},
      {"destroy blend", 1194, {99}, 0},
      {"destroy depth-stencil", 1196, {99}, 0},
      {"destroy rasterizer", 1198, {99}, 0},
      {"destroy sampler", 1200, {99}, 0},
      {"destroy stream output", 1205, {99}, 0},
      {"destroy surface", 1041, {99}, 0},
      {"zero surface", 1255, {99}, 0},
      {"min LOD surface", 1269, {99, 0}, 0},
      {"pred copy surface", 1179, {99, 1}, 0},
      {"resolve surface", 1240, {99, 0, 1, 0, kFmtRGBA8}, 0},
      {"pred resolve surface", 1241, {1, 0, 99, 0, kFmtRGBA8}, 0},
      {"convert region surface", 1242, std::vector<uint32_t>(16, 99), 0},
      {"pred convert surface", 1243, {1, 99}, 0},
      {"transfer surface", 1210, {99, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1}, 0},
      {"pred transfer surface", 1215, {2, 0, 0, 0, 99, 0, 0, 0, 0, 1, 1, 1}, 0},
      {"structure count view", 1258, {99, 1}, 0},
      {"clear render target view", 1176, {99, 0, 0, 0, 0}, 0},
      {"clear depth view", 1177, {0, 99, 0}, 0},
      {"genmips view", 1181, {99}, 0},
      {"copy structure count", 1249, {99, 1, 0}, 0},
      {"predication query", 1172, {99, 1}, 0},
      {"begin query", 1169, {99}, 0},
      {"end query", 1170, {99}, 0},
      {"destroy dx shader", REPLAY_CONTROL_DESTROY_DX_SHADER, {99}, 0},
      {"destroy dx query", REPLAY_CONTROL_DESTROY_DX_QUERY, {99}, 0},
      {"so state surface", REPLAY_CONTROL_SET_SO_STATE, {99, 0, 0, 0, 0}, 0},
      {"so targets surface", REPLAY_CONTROL_DX_SET_SO_TARGETS, {99, N, N, N}, 0},
      {"readback structure count", REPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT, {99, 0}, 0},
      {"copy region surface", REPLAY_CONTROL_DX_COPY_REGION, with({99, 0, 1, 0}, copyBox), 0},
      {"clear video box short", 1294, {1, 0, 0, 0, 1, 0, 0, 1, 1, 0}, 1},
      {"clear video box surface", 1294, {99, 0, 0, 0, 1, 0, 0, 1, 1, 0}, 0},
      {"video blit short", 1295, videoBlt(1, {}), 1},
      {"video blit destination", 1295, videoBlt(99, {}), 0},
      {"video blit source", 1295, videoBlt(1, {1, 99}), 0},
   };
   for (const BadCommand &b : rows) {
      SCOPED_TRACE(b.name);
      spy.calls.clear();
      // A full copy of the context is compared bytewise after the command, which covers bindings,
      // renderer state and dirty record together. A handler that stored part of its input before
      // finding the fault would be caught. The probe comes after the comparison because it changes
      // the context.
      SVGADXContext before = *Cur();
      EXPECT_EQ(Send(b), R);
      EXPECT_TRUE(spy.calls.empty()) << "no render op for a refused command";
      EXPECT_EQ(memcmp(static_cast<const void *>(&before), Cur(), sizeof before), 0) << "nothing written";
      Probe();
   }
}

// The definition rules at the define commands: a refused definition returns
// 257, counts SVGA_ErrorDriver, leaves no record and makes no render op.
TEST_F(ReplayMalformedTest, DefinitionRulesRefuseDefines)
{
   // Takes a valid body and replaces one word, so a row differs from an accepted definition in
   // that word only. The vector is passed by value, and the original body is untouched.
   auto with = [](std::vector<uint32_t> w, size_t at, uint32_t v) {
      w[at] = v;
      return w;
   };
   struct DefineRow {
      const char *name;
      uint32_t id;
      std::vector<uint32_t> words;
      // Looks the object up by the id of the row. After a refusal it must return false, which also
      // requires that no earlier row has defined that id.
      std::function<bool()> recorded;  // a record of the object exists
   };
   // Views: a render target with two slices, a surface without the
   // shader-resource bind, a buffer with UA and raw-view binds.
   ASSERT_EQ(DefineSurface(50, 16, 16, kFmtRGBA8, 0, 1u << 24 | 1u << 23 | 1u << 19, 2), H);
   ASSERT_EQ(DefineSurface(51, 16, 16, kFmtRGBA8, 0, 1u << 24), H);
   ASSERT_EQ(Cmd(1267, {52, 1u << 23, 1u << 1 | 1u << 4, kFmtBuffer, 1, 0, 0, 0, 0, 256, 1, 1, 1, 0}), H);
   const uint32_t r32Typeless = 75;
   // The replaced words are packed bytes, lowest first. In 0x01140200 the byte 0x14 is the factor
   // 20, and in 0x06010200 the top byte is the operation 6. The render-target view starts at slice
   // 1 and takes two, so it ends at 3 in a surface of 2. The raw view starts at element 2, byte 8
   // with 4-byte elements, while raw views must start at a multiple of 16 bytes.
   const DefineRow rows[] = {
      {"blend factor 20", 1193, with(ReplayBody_Blend(20), 2, 0x01140200),
       [] { return SVGA_LookupDXBlendState(20) != nullptr; }},
      {"blend op 6", 1193, with(ReplayBody_Blend(20), 2, 0x06010200),
       [] { return SVGA_LookupDXBlendState(20) != nullptr; }},
      {"sampler address mode 7", 1199, with(ReplayBody_Sampler(20), 2, 0x010107),
       [] { return SVGA_LookupDXSampler(20) != nullptr; }},
      {"sampler NaN LOD", 1199, with(ReplayBody_Sampler(20), 9, 0x7FC00000),
       [] { return SVGA_LookupDXSampler(20) != nullptr; }},
      {"depth function 9", 1195, with(ReplayBody_DepthStencil(20), 1, 0x00090101),
       [] { return SVGA_LookupDXDepthStencil(20) != nullptr; }},
      {"fill mode 4", 1197, with(ReplayBody_Rasterizer(20), 1, 0x00000204),
       [] { return SVGA_LookupDXRasterizerState(20) != nullptr; }},
      {"forced sample count 3", 1288, {20, 0x00000203, 0, 0, 0, 0x01000001, 0x3F800000, 0, 3},
       [] { return SVGA_LookupDXRasterizerState(20) != nullptr; }},
      {"element input slot 32", 1191, with(ReplayBody_ElementLayout(20), 1, 32),
       [] { return SVGA_LookupDXElementLayout(20) != nullptr; }},
      {"element format 154", 1191, with(ReplayBody_ElementLayout(20), 3, 154),
       [] { return SVGA_LookupDXElementLayout(20) != nullptr; }},
      {"state id 0x10000", 1195, ReplayBody_DepthStencil(0x10000),
       [] { return SVGA_LookupDXDepthStencil(0x10000) != nullptr; }},
      {"an RT view past the array size", 1187, {60, 50, kViewFmtRGBA8, 3, 0, 1, 2},
       [] { return SVGA_LookupDXRTView(60) != nullptr; }},
      {"an SR view of a surface without the shader-resource bind", 1185, {61, 51, kViewFmtRGBA8, 3, 0, 1, 0, 1},
       [] { return SVGA_LookupDXSRView(61) != nullptr; }},
      {"a raw UA view from element 2", 1245, {62, 52, r32Typeless, 1, 2, 4, 1, 0, 0},
       [] { return SVGA_LookupDXUAView(62) != nullptr; }},
      {"a DS view of a colour surface", 1189, {63, 50, kViewFmtRGBA8, 3, 0, 0, 1},
       [] { return SVGA_LookupDXDSView(63) != nullptr; }},
      {"DS view flags 0x100", 1272, {63, 50, kViewFmtRGBA8, 3, 0, 0, 1, 0x100},
       [] { return SVGA_LookupDXDSView(63) != nullptr; }},
   };
   for (const DefineRow &r : rows) {
      SCOPED_TRACE(r.name);
      spy.calls.clear();
      // The counter is read before each command and compared as a difference, so errors counted by
      // earlier rows do not matter. Exactly one error is expected: a refusal must not be counted
      // twice on its way out.
      uint64_t errors = ReplayTest_Counter("SVGA_ErrorDriver");
      EXPECT_EQ(Cmd(r.id, r.words), R);
      EXPECT_TRUE(spy.calls.empty());
      EXPECT_FALSE(r.recorded());
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver") - errors, 1u);
      }
      Probe();
   }
   struct ShaderRow {
      const char *name;
      uint32_t type;
      std::vector<uint8_t> code;
   };
   // Seven bytes cannot be whole 32-bit words. They are the beginning of a valid shader, so the
   // length is what makes the row fail.
   std::vector<uint8_t> seven = ReplayBody_ShaderCode(1);
   seven.resize(7);
   const ShaderRow shaders[] = {
      {"a 7-byte shader", 1, seven},
      {"bytes that are no shader", 1, std::vector<uint8_t>(16, 0x5A)},
      {"vertex byte code defined as a pixel shader", 2, ReplayBody_ShaderCode(1)},
      {"shader type 7", 7, ReplayBody_ShaderCode(1)},
   };
   for (const ShaderRow &r : shaders) {
      SCOPED_TRACE(r.name);
      spy.calls.clear();
      uint64_t errors = ReplayTest_Counter("SVGA_ErrorDriver");
      // All four rows use shader id 40, so the null lookup also holds only if no earlier row left
      // a record. The size field matches the bytes supplied in each case, which keeps it out of
      // the reasons for the refusal.
      ReplayDefineDXShader b{40, r.type, 0, uint32_t(r.code.size())};
      EXPECT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_SHADER, b, r.code), R);  // the code is consumed
      EXPECT_EQ(SVGA_LookupDXShader(40), nullptr);
      EXPECT_TRUE(spy.calls.empty());
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver") - errors, 1u);
      }
      Probe();
   }
   {
      SCOPED_TRACE("a shader without a current DX context");
      // Shaders belong to the current context, as their record stores its id. With no context
      // named the define is refused; after context 1 is named again the same id 41 is accepted, so
      // the refused attempt left nothing behind.
      ReplayId none{N};
      ASSERT_EQ(Control(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, none), H);
      EXPECT_EQ(DefineShader(41, 1), R);
      EXPECT_EQ(SVGA_LookupDXShader(41), nullptr);
      ReplayId one{1};
      ASSERT_EQ(Control(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, one), H);
      EXPECT_EQ(DefineShader(41, 1), H);
      EXPECT_EQ(DefineShader(42, 6), H) << "a compute shader";
   }
   {
      SCOPED_TRACE("the valid bodies are accepted");
      // These are the counterparts of the refused rows above, using the same view ids. The last
      // slice alone, 1 + 1 = 2, fits the two-slice surface, and element 4 is byte 16, a valid
      // start for a raw view. They would fail if the rules were too strict.
      EXPECT_EQ(Cmd(1187, {60, 50, kViewFmtRGBA8, 3, 0, 1, 1}), H) << "the last slice";
      EXPECT_EQ(Cmd(1185, {61, 50, kViewFmtRGBA8, 3, 0, 1, 0, 2}), H);
      EXPECT_EQ(Cmd(1245, {62, 52, r32Typeless, 1, 4, 4, 1, 0, 0}), H) << "a raw view from element 4";
      EXPECT_EQ(Cmd(1193, ReplayBody_Blend(21)), H);
      EXPECT_EQ(Cmd(1199, ReplayBody_Sampler(21)), H);
      EXPECT_EQ(Cmd(1195, ReplayBody_DepthStencil(21)), H);
      EXPECT_EQ(Cmd(1197, ReplayBody_Rasterizer(21)), H);
      EXPECT_EQ(Cmd(1191, ReplayBody_ElementLayout(21)), H);
   }
   // 16 is the first type after 8 to 15. 0x100 has a low byte of 0, which is the valid occlusion
   // type, so it passes only if the type is cut to a byte before the check.
   for (uint32_t type : {16u, 0x100u}) {
      SCOPED_TRACE("query type " + std::to_string(type));
      spy.calls.clear();
      ReplayDefineDXQuery q{1, 30, type, 0};
      EXPECT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_QUERY, q, std::vector<uint8_t>(SVGA3dUtil_QueryResultSize(type), 0)),
                R);
      EXPECT_EQ(SVGA_LookupDXQuery(30), nullptr);
      EXPECT_TRUE(spy.calls.empty());
      Probe();
   }
   {
      SCOPED_TRACE("query flags 2");
      ReplayDefineDXQuery q{1, 30, 0, 2};
      EXPECT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_QUERY, q, std::vector<uint8_t>(SVGA3dUtil_QueryResultSize(0), 0)), R);
      EXPECT_EQ(SVGA_LookupDXQuery(30), nullptr);
      Probe();
   }
   {
      SCOPED_TRACE("a stream-output declaration the rules refuse is counted and defined");
      // A stream-output declaration is treated more leniently than the other definitions: the
      // violation is counted in both error counters, but the command is handled and the renderer
      // gets the object. A register mask of 0 is the violation here.
      std::vector<uint32_t> w(1048 / 4, 0);
      w[0] = 22;
      w[1] = 1;  // one declaration, register mask 0
      uint64_t replayErrors = ReplayTest_Counter("ReplayFifo_Error");
      uint64_t driverErrors = ReplayTest_Counter("SVGA_ErrorDriver");
      EXPECT_EQ(Cmd(1204, w), H);
      ASSERT_NE(SVGA_LookupDXStreamOut(22), nullptr);
      EXPECT_NE(SVGA_LookupDXStreamOut(22)->rendererId, -1);
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error") - replayErrors, 1u);
         EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver") - driverErrors, 1u);
      }
      static ReplayDXDefineStreamOutputWithMob m;
      // The control variant behaves the same way. The base values were read before the first of
      // the two commands, so the expected difference is now 2, one for each.
      memset(&m, 0, sizeof m);
      m.soId = 23;
      m.numEntries = 1;
      m.rasterizedStream = 4;  // past the four streams
      EXPECT_EQ(Control(REPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB, m), H);
      EXPECT_NE(SVGA_LookupDXStreamOut(23), nullptr);
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error") - replayErrors, 2u);
      }
   }
}

// A definition the renderer cannot make (-1 from its define) leaves no record
// and is refused, where the plain load would stop the process.
TEST_F(ReplayMalformedTest, DefinesTheRendererCannotMakeAreRefused)
{
   // From here the spy answers state-object defines with -1. The bodies are the same helpers other
   // tests use for accepted definitions, so the renderer's answer is the only reason for the
   // refusal.
   spy.failDefines = true;
   struct Row {
      const char *name;
      uint32_t id;
      std::vector<uint32_t> words;
      std::function<bool()> recorded;
   };
   const Row rows[] = {
      {"blend state", 1193, ReplayBody_Blend(30), [] { return SVGA_LookupDXBlendState(30) != nullptr; }},
      {"depth-stencil state", 1195, ReplayBody_DepthStencil(30),
       [] { return SVGA_LookupDXDepthStencil(30) != nullptr; }},
      {"rasterizer state", 1197, ReplayBody_Rasterizer(30),
       [] { return SVGA_LookupDXRasterizerState(30) != nullptr; }},
      {"sampler", 1199, ReplayBody_Sampler(30), [] { return SVGA_LookupDXSampler(30) != nullptr; }},
      {"element layout", 1191, ReplayBody_ElementLayout(30),
       [] { return SVGA_LookupDXElementLayout(30) != nullptr; }},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      uint64_t errors = ReplayTest_Counter("SVGA_ErrorDriver");
      EXPECT_EQ(Cmd(r.id, r.words), R);
      EXPECT_FALSE(r.recorded());
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver") - errors, 1u);
      }
   }
   {
      SCOPED_TRACE("stream output");
      std::vector<uint32_t> w(1048 / 4, 0);
      w[0] = 30;
      w[1] = 1;
      // The register mask is 0xF so that the declaration satisfies the rules. With mask 0 an error
      // would already be counted for the declaration, and the test would no longer isolate the
      // renderer's failure.
      w[2 + 2] = 0xF;
      EXPECT_EQ(Cmd(1204, w), R);
      EXPECT_EQ(SVGA_LookupDXStreamOut(30), nullptr);
   }
   {
      SCOPED_TRACE("shader");
      // Checking the byte code allocates a parse result that the renderer's define would normally
      // use. When that define fails, the result has to be released all the same, so the pool count
      // must return to its earlier value.
      const uint64_t parse = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE);
      EXPECT_EQ(DefineShader(30, 1), R);
      EXPECT_EQ(SVGA_LookupDXShader(30), nullptr);
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE), parse);
   }
   ASSERT_EQ(DefineSurface(50, 16, 16, kFmtRGBA8, 0, 1u << 24 | 1u << 23), H);
   ASSERT_EQ(DefineSurface(51, 16, 16, 76, 0, 1u << 25), H);  // D32_FLOAT
   ASSERT_EQ(Cmd(1267, {52, 0, 1u << 1, kFmtBuffer, 1, 0, 0, 0, 0, 256, 1, 1, 1, 0}), H);
   spy.failDefines = true;
   // Views get their own table since they need surfaces to refer to, and those are defined just
   // before. Each view matches the binds of its surface, so the rules accept it and only the
   // renderer's -1 remains as the cause.
   const Row views[] = {
      {"render-target view", 1187, {60, 50, kViewFmtRGBA8, 3, 0, 0, 1}, [] { return SVGA_LookupDXRTView(60) != nullptr; }},
      {"shader-resource view", 1185, {61, 50, kViewFmtRGBA8, 3, 0, 1, 0, 1},
       [] { return SVGA_LookupDXSRView(61) != nullptr; }},
      {"depth-stencil view", 1189, {62, 51, 76, 3, 0, 0, 1}, [] { return SVGA_LookupDXDSView(62) != nullptr; }},
      {"UA view", 1245, {63, 52, 77, 1, 0, 16, 0, 0, 0}, [] { return SVGA_LookupDXUAView(63) != nullptr; }},
   };
   for (const Row &r : views) {
      SCOPED_TRACE(r.name);
      uint64_t errors = ReplayTest_Counter("SVGA_ErrorDriver");
      EXPECT_EQ(Cmd(r.id, r.words), R);
      EXPECT_FALSE(r.recorded());
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver") - errors, 1u);
      }
   }
   {
      SCOPED_TRACE("query");
      ReplayDefineDXQuery q{1, 30, 0, 0};
      EXPECT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_QUERY, q, std::vector<uint8_t>(SVGA3dUtil_QueryResultSize(0), 0)), R);
      EXPECT_EQ(SVGA_LookupDXQuery(30), nullptr);
   }
   spy.failDefines = false;
   // Id 30 was refused above. Accepting it now shows that the failed attempt left neither a
   // half-made record nor a blocked id.
   EXPECT_EQ(Cmd(1193, ReplayBody_Blend(30)), H) << "the same definition once the renderer makes it";
   {
      SCOPED_TRACE("a view a binding command loads binds as -1, counted");
      ASSERT_EQ(Cmd(1185, {61, 50, kViewFmtRGBA8, 3, 0, 1, 0, 1}), H);
      // Unloading keeps the view's record but drops its renderer object, so the binding command
      // has to load it again, and this time the renderer fails. The command is still handled: the
      // renderer's slot gets -1, and the guest id 61 is kept in the context.
      SVGA_UnloadDXSRView(SVGA_LookupDXSRView(61));
      spy.failDefines = true;
      uint64_t errors = ReplayTest_Counter("SVGA_ErrorDriver");
      EXPECT_EQ(Cmd(1149, {3, 2, 61}), H);  // pixel-shader slot 3
      // The pixel stage is index 1 in the renderer's state and index 2 in the context's own table,
      // which is indexed by shader type.
      EXPECT_EQ(Cur()->state.stages[1].shaderResourceViews[3], -1);
      EXPECT_EQ(Cur()->stages[2].shaderResourceViewIds[3], 61u);
      if (QEL_BUILD_STATS) {
         EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver") - errors, 1u);
      }
      spy.failDefines = false;
   }
   Probe();
}

// Real guest shaders through the define: one the SM4/5 front end refuses on
// purpose (an opcode past its table) is refused and the process goes on; a
// shader it accepts is defined.
TEST_F(ReplayMalformedTest, CorpusShadersAtTheDefine)
{
   // The shaders are read from a directory outside the test, so the test is skipped when the
   // variable is unset or empty instead of failing.
   const char *env = std::getenv("CORVEL_CORPUS_DIR");
   if (env == nullptr || *env == '\0') {
      GTEST_SKIP() << "CORVEL_CORPUS_DIR is not set";
   }
   const std::filesystem::path dir = env;
   struct Case {
      const char *file;
      bool defined;
   } cases[] = {{"sm4/03b848f57046.dxbc", false}, {"sm4/a5912e92bf72.dxbc", true}};
   uint32_t id = 50;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.file);
      std::string stage;
      // The manifest gives the stage of each shader, which is needed for the type field of the
      // define. A file missing from it leaves the stage empty and stops the test, since a wrong
      // type would be refused for an unrelated reason.
      for (const sm4test::CorpusEntry &e : sm4test::ReadManifest(dir)) {
         if (e.file == c.file) {
            stage = e.stage;
         }
      }
      ASSERT_FALSE(stage.empty()) << "not in the manifest";
      // The expected outcome is compared with the corpus's own list of known refusals, so the
      // table here cannot drift away from that list unnoticed.
      ASSERT_EQ(c.defined, sm4test::FindKnownRefusal(c.file) == nullptr);
      auto shader = sm4test::ReadDxbc(sm4test::ReadBytes(dir / c.file));
      ASSERT_TRUE(shader.has_value());
      // The stream is counted in 32-bit words and the command in bytes, hence the factor 4.
      std::vector<uint8_t> code(shader->stream.size() * 4);
      memcpy(code.data(), shader->stream.data(), code.size());
      spy.calls.clear();
      uint64_t errors = ReplayTest_Counter("SVGA_ErrorDriver");
      // Shader types in the command start at 1, and type 0 is refused, hence the + 1. Each case
      // uses its own id, so the lookup after the second cannot find the first.
      ReplayDefineDXShader b{id, sm4test::ProgramTypeOfStage(stage) + 1, 0, uint32_t(code.size())};
      EXPECT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_SHADER, b, code), c.defined ? H : R);
      EXPECT_EQ(SVGA_LookupDXShader(id) != nullptr, c.defined);
      if (!c.defined) {
         EXPECT_TRUE(spy.calls.empty());
         if (QEL_BUILD_STATS) {
            EXPECT_EQ(ReplayTest_Counter("SVGA_ErrorDriver") - errors, 1u);
         }
      }
      Probe();
      id++;
   }
}

// Query types 8 to 15 need shader model 5.
TEST_F(ReplayMalformedTest, QueryTypesWithoutShaderModel5)
{
   // The replay is restarted with changed capabilities, which discards what the setup defined, so
   // context 1 has to be defined again for the queries and the final probe. Types 7 and 8 lie on
   // either side of the limit; 7 must still work without shader model 5.
   Stop();
   QELRenderOpsCaps caps = ReplayTest_DXCaps();
   caps.sm5 = 0;
   Start(caps, true);
   ASSERT_EQ(DefineContext(1), H);
   for (uint32_t type : {7u, 8u}) {
      SCOPED_TRACE("query type " + std::to_string(type));
      ReplayDefineDXQuery q{1, 30 + type, type, 0};
      EXPECT_EQ(Control(REPLAY_CONTROL_DEFINE_DX_QUERY, q, std::vector<uint8_t>(SVGA3dUtil_QueryResultSize(type), 0)),
                type == 7 ? H : R);
      EXPECT_EQ(SVGA_LookupDXQuery(30 + type) != nullptr, type == 7);
   }
   Probe();
}

TEST_F(ReplayMalformedTest, CommandsWithoutACurrentContext)
{
   // Context 42 is never defined, so naming it is accepted but leaves no current context. This
   // differs from naming the null id and must have the same effect on the commands below.
   ReplayId none{42};
   ASSERT_EQ(Control(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, none), H);
   ASSERT_EQ(Cur(), nullptr);
   // The rows would be acceptable with a context: they use null ids or objects that exist, such as
   // buffer 2. The missing context is thus the only reason for the refusal. The probe waits until
   // context 1 is current again, since it needs one itself.
   const BadCommand rows[] = {
      {"constant buffer", 1148, {0, 1, 2, 0, 16}, 0},
      {"shader", 1150, {N, 1}, 0},
      {"topology", 1160, {4}, 0},
      {"vertex buffers", 1158, {0, N, 0, 0}, 0},
      {"render targets", 1161, {N}, 0},
      {"blend", 1162, {N, 0, 0, 0, 0, 0}, 0},
      {"rasterizer", 1164, {N}, 0},
      {"viewports", 1174, {0}, 0},
      {"UA views", 1250, {0}, 0},
      {"predication", 1172, {N, 0}, 0},
      {"draw", 1152, {3, 0}, 0},
      {"draw auto", 1156, {}, 0},
      {"dispatch", 1253, {1, 1, 1}, 0},
      {"indirect", 1251, {2, 0}, 0},
      {"pred copy", 1179, {1, 2}, 0},
      {"pred convert", 1243, {1, 2}, 0},
      {"so targets", REPLAY_CONTROL_DX_SET_SO_TARGETS, {N, N, N, N}, 0},
   };
   for (const BadCommand &b : rows) {
      SCOPED_TRACE(b.name);
      spy.calls.clear();
      EXPECT_EQ(Send(b), R);
      EXPECT_TRUE(spy.calls.empty());
   }
   ReplayId one{1};
   ASSERT_EQ(Control(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, one), H);
   Probe();
}

// ---- backend switch ----

TEST_F(ReplayDXTest, BackendSwitchKeepsContentsAndRebinds)
{
   ASSERT_EQ(DefineContext(1), H);
   // The high flag word 1 and the sample count 2 make this a multisampled surface, whose contents
   // are saved through a different pair of render ops. Sampler 0 is chosen further down because 0
   // is a valid id and must not be taken for an empty slot.
   ASSERT_EQ(Cmd(1267, {1, 1u << 24, 1, kFmtRGBA8, 1, 2, 0, 0, 0, 4, 4, 1, 1, 0}), H);  // two samples
   ASSERT_EQ(DefineBuffer(2, 256), H);
   ASSERT_EQ(DefineShader(1, 1), H);
   ASSERT_EQ(Cmd(1199, ReplayBody_Sampler(0)), H);      // sampler 0
   ASSERT_EQ(Cmd(1197, ReplayBody_Rasterizer(3)), H);   // rasterizer 3
   ASSERT_EQ(Cmd(1150, {1, 1}), H);
   ASSERT_EQ(Cmd(1151, {0, 1, 0}), H);
   ASSERT_EQ(Cmd(1164, {3}), H);
   ASSERT_EQ(Cmd(1158, {0, 2, 4, 0}), H);
   ASSERT_EQ(Cmd(1148, {0, 1, 2, 0, 64}), H);
   // The renderer's sample images: known bytes on download, kept on upload.
   std::vector<uint8_t> uploaded;
   // On download the callback fills the memory with a pattern, byte i being i * 7 + 1 cut to 8
   // bits, and on upload it keeps what it is given. Memory and size are args[1] and args[2] for
   // the download but args[0] and args[1] for the upload.
   spy.onCall = [&](const SpyCall &c) {
      if (c.slot == QELRO_SLOT_DownloadSurfaceToSysMemMS) {
         auto *mem = reinterpret_cast<uint8_t *>(c.args[1]);
         for (uint64_t i = 0; i < c.args[2]; i++) {
            mem[i] = uint8_t(i * 7 + 1);
         }
      }
      if (c.slot == QELRO_SLOT_UploadSysMemToSurfaceMS) {
         auto *mem = reinterpret_cast<const uint8_t *>(c.args[0]);
         uploaded.assign(mem, mem + c.args[1]);
      }
   };
   int32_t oldSid = QSVGASurface_Lookup(1)->rendererHandle;
   // The first half of the switch saves contents and unloads: the guest records stay, but their
   // renderer ids become -1, so nothing can refer to the old renderer while the new one is being
   // set up.
   ReplayFifo_BeginBackendSwitch();
   EXPECT_EQ(Cur()->rendererId, -1);
   EXPECT_EQ(QSVGASurface_Lookup(1)->rendererHandle, -1);
   ASSERT_EQ(spy.Count(QELRO_SLOT_DownloadSurfaceToSysMemMS), 1u) << "one image of two samples";
   // A renderer hands out new ids.
   spy.nextObjectId = 500;
   spy.calls.clear();
   ReplayFifo_EndBackendSwitch();
   spy.onCall = nullptr;
   SVGADXContext *c = Cur();
   QSVGASurface *rt = QSVGASurface_Lookup(1);
   ASSERT_NE(rt->rendererHandle, -1);
   (void)oldSid;
   // 4 by 4 texels of 4 bytes with 2 samples are 128 bytes. Comparing every byte with the pattern
   // shows that both samples came back in their original order and that nothing was left out.
   ASSERT_EQ(uploaded.size(), 4u * 4u * 4u * 2u);
   for (size_t i = 0; i < uploaded.size(); i++) {
      ASSERT_EQ(uploaded[i], uint8_t(i * 7 + 1)) << "byte " << i;
   }
   // The saved copy is needed only between the two halves of the switch and has to be gone once it
   // has been uploaded.
   EXPECT_EQ(rt->savedContents, nullptr);
   EXPECT_NE(c->rendererId, -1);
   // The guest sent no binding command after the switch, so each renderer id in the state must
   // have been resolved again from the guest id the context keeps. The constant buffer's size of
   // 64 must also survive, since it comes from the binding and not from the surface.
   EXPECT_EQ(c->state.stages[0].shaderId, SVGA_LookupDXShader(1)->rendererId);
   EXPECT_GE(c->state.stages[0].shaderId, 500);
   EXPECT_EQ(c->state.stages[0].samplers[0], SVGA_LookupDXSampler(0)->rendererId);
   EXPECT_EQ(c->state.rasterizerStateId, SVGA_LookupDXRasterizerState(3)->rendererId);
   EXPECT_EQ(c->state.vertexBuffers[0].sid, QSVGASurface_Lookup(2)->rendererHandle);
   EXPECT_EQ(c->state.stages[0].constantBuffers[0].sid, QSVGASurface_Lookup(2)->rendererHandle);
   EXPECT_EQ(c->state.stages[0].constantBuffers[0].sizeInBytes, 64u);
   // The new renderer knows none of these bindings, so each has to be marked as changed. The mask
   // comparison requires these flags and allows others.
   uint32_t want = QEL3D_DXDIRTY_SHADERS | QEL3D_DXDIRTY_SAMPLERS | QEL3D_DXDIRTY_VERTEXINDEX |
                   QEL3D_DXDIRTY_RASTERIZERSTATE | QEL3D_DXDIRTY_CONSTANTBUFFERS;
   EXPECT_EQ(c->dirty.flags & want, want);
}

TEST_F(ReplayDXTest, BackendSwitchCountsABindingWhoseObjectIsGone)
{
   ASSERT_EQ(DefineContext(1), H);
   ASSERT_EQ(Cmd(1197, ReplayBody_Rasterizer(3)), H);
   ASSERT_EQ(Cmd(1164, {3}), H);
   // The binding outlives its object (nothing unbinds rasterizer states).
   SVGA_DestroyDXRasterizerState(SVGA_LookupDXRasterizerState(3));
   // During the switch the context still has guest id 3 bound, but the lookup finds no rasterizer
   // state. The binding becomes -1 instead of keeping an id from the old renderer, and the loss is
   // counted once.
   ReplayFifo_BeginBackendSwitch();
   ReplayFifo_EndBackendSwitch();
   EXPECT_EQ(Cur()->state.rasterizerStateId, -1);
   if (QEL_BUILD_STATS) {
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_SwitchBindingLost"), 1u);
   }
}

}  // namespace
