// The legacy commands through the production table and the spy renderer:
// contexts, shaders and their state, the surface copy, the blits, the logic
// operations, the pre-DX draw and clear, and the backend switch's rebinding
// of legacy contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "public/qelBuild.h"
#include "role/replay/tests/replayDXFixture.h"
#include "role/svga/cmd/qsvgaLegacyCmd.h"
#include "role/svga/qsvga3d.h"

namespace {

// Sends legacy commands to the device and checks the returned status, the context and surface
// records, and the render ops that the spy logged. Each test starts with context 1 in place and
// makes its own surfaces; the spy's log is cleared between steps where a count must cover just the
// latest command. Commands name surfaces by guest id while render ops carry renderer handles, so
// expectations translate through Handle. Error counter checks run only when QEL_BUILD_STATS is on.
constexpr uint32_t H = REPLAY_STATUS_HANDLED;
constexpr uint32_t R = REPLAY_STATUS_UNSUPPORTED;
// All ones stands for "no object": it unbinds a shader or render target and marks an absent index
// surface or gamma table. Read as a signed value it is -1.
constexpr uint32_t N = 0xFFFFFFFFu;
constexpr uint32_t kFmtARGB = 2;      // A8R8G8B8
// Surf passes the 64-bit surface flags as two words, so bit 35 is bit 35 - 32 = 3 of the high
// word.
constexpr uint32_t kLogicHigh = 1u << 3; // surface flag bit 35
constexpr uint32_t kMSHigh = 1u << 0;    // surface flag bit 32
constexpr uint32_t kSampled = 1u << 23;  // shader-resource bind

// Command bodies are 32-bit words, so a float travels as its bit pattern: F(1.0f) is 0x3F800000.
// The memcpy avoids the aliasing trouble of reading a float through an integer pointer.
uint32_t F(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// Takes the first list by value, so the caller's vector is unchanged and shared pieces such as a
// box can go into several bodies. Nested calls build a body in wire order.
std::vector<uint32_t> Cat(std::vector<uint32_t> a, const std::vector<uint32_t> &b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

class ReplayLegacyTest : public ReplayDXTest {
protected:
   // Creates context 1 and then empties the spy's log, so that render ops from the creation do not
   // enter a test's counts. A failed ASSERT here keeps the test body from running.
   void SetUp() override
   {
      ReplayDXTest::SetUp();
      ASSERT_EQ(Ctx(1), H);
      spy.calls.clear();
   }

   uint32_t Ctx(uint32_t cid) { return Cmd(SVGA_3D_CMD_CONTEXT_DEFINE, {cid}); }
   // The argument order differs from the wire order and the depth is fixed at 1. With the defaults
   // the surface has one mip and one slice, so face 1 or mip 1 of it is already out of range;
   // tests that need more pass mips and arraySize.
   uint32_t Surf(uint32_t sid, uint32_t w, uint32_t h, uint32_t flagsLow = 0, uint32_t flagsHigh = 0,
                 uint32_t mips = 1, uint32_t arraySize = 1, uint32_t samples = 0, uint32_t fmt = kFmtARGB)
   {
      return Cmd(1267, {sid, flagsLow, flagsHigh, fmt, mips, samples, 0, 0, 0, w, h, 1, arraySize, 0});
   }
   SVGA3dContext *C(uint32_t cid = 1) { return SVGA_LookupContext(cid); }
   // Dereferences the lookup result, so the surface must exist. The handle is read afresh on each
   // call because a backend switch replaces it.
   int32_t Handle(uint32_t sid) { return QSVGASurface_Lookup(sid)->rendererHandle; }
   // Refusals land in one of two counters, this one or the one below, depending on the command. A
   // test that does not care which one has to add them up.
   uint64_t Driver() { return ReplayTest_Counter("SVGA_ErrorDriver"); }
   uint64_t ReplayErrors() { return ReplayTest_Counter("ReplayFifo_Error"); }
};

// ---- contexts, shaders, copies ----

TEST_F(ReplayLegacyTest, SurfaceCopyBoxesAndKinds)
{
   // Surface 10 has two mips so that the last step can copy from mip 0 to mip 1 of the same
   // surface.
   ASSERT_EQ(Surf(10, 16, 16, 0, 0, 2), H);
   ASSERT_EQ(Surf(11, 16, 16), H);
   // One copy box is nine words, or 36 bytes: destination 1, 2, 0, then size 3 x 4 x 1, then
   // source 5, 6, 0. The different numbers make a swapped field show up in the checks below.
   const std::vector<uint32_t> box = {1, 2, 0, 3, 4, 1, 5, 6, 0};
   spy.calls.clear();
   // Exactly the two images: no box, no copy.
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SURFACE_COPY, {10, 0, 0, 11, 0, 0}), H);
   EXPECT_TRUE(spy.calls.empty());
   // 24 + 35 bytes: still no whole box.
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SURFACE_COPY, Cat({10, 0, 0, 11, 0, 0}, box), 1), H);
   EXPECT_TRUE(spy.calls.empty());

   // Both images name the same surface, face and mip, which selects the intra-surface op. The 72
   // bytes after the images hold two whole boxes, and each becomes its own call.
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SURFACE_COPY, Cat(Cat({10, 0, 0, 10, 0, 0}, box), box)), H);
   ASSERT_EQ(spy.Count(QELRO_SLOT_IntraSurfaceCopy), 2u);
   auto intra = spy.CallsOf(QELRO_SLOT_IntraSurfaceCopy)[0];
   EXPECT_EQ(intra.Pointee<QELRenderOpsImage>(0).sid, uint32_t(Handle(10)));
   auto ibox = intra.Pointee<QELRenderOpsCopyBox>(1);
   EXPECT_EQ(ibox.x, 1u);
   EXPECT_EQ(ibox.srcx, 5u);
   EXPECT_EQ(ibox.h, 4u);

   spy.calls.clear();
   // The same box between two mips of one surface is a plain copy.
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SURFACE_COPY, Cat({10, 0, 0, 10, 0, 1}, box)), H);
   ASSERT_EQ(spy.Count(QELRO_SLOT_SurfaceCopy), 1u);
   auto copy = spy.CallsOf(QELRO_SLOT_SurfaceCopy)[0];
   EXPECT_EQ(copy.Pointee<QELRenderOpsImage>(1).mip, 1u);
   // The surface id alone does not select the intra-surface op; the mip has to match as well.
   EXPECT_EQ(spy.Count(QELRO_SLOT_IntraSurfaceCopy), 0u);
}

TEST_F(ReplayLegacyTest, ShadersDefineForAMissingContextAndBind)
{
   // No context 7 has been created. The define still stores the shader and reports success, but it
   // adds one replay error and skips the renderer.
   const uint64_t errors = ReplayErrors();
   std::vector<uint32_t> code = {0xFFFE0300, 0x0000FFFF};
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SHADER_DEFINE, Cat({7, 3, SVGA3D_SHADERTYPE_VS}, code)), H);
   ASSERT_NE(SVGA_LookupShader(7, SVGA3D_SHADERTYPE_VS, 3), nullptr) << "defined without its context";
   EXPECT_EQ(SVGA_LookupShader(7, SVGA3D_SHADERTYPE_VS, 3)->byteSize, 8u);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DefineShader), 0u) << "no renderer context to load it for";
   if (QEL_BUILD_STATS) {
      EXPECT_EQ(ReplayErrors(), errors + 1);
   }

   // 12 + 6 bytes: the byte code is rounded down to one word.
   std::vector<uint8_t> body(18, 0);
   const uint32_t head[3] = {1, 4, SVGA3D_SHADERTYPE_PS};
   memcpy(body.data(), head, 12);
   // Body takes raw bytes and a command slot, hence the conversion from the id. It is used here
   // because 18 bytes are not a whole number of words.
   EXPECT_EQ(Body(ReplayWire_SlotOfId(SVGA_3D_CMD_SHADER_DEFINE), body), H);
   ASSERT_EQ(spy.Count(QELRO_SLOT_DefineShader), 1u);
   // The fourth argument is the byte code size: 18 - 12 leaves 6 bytes, which round down to 4.
   EXPECT_EQ(spy.CallsOf(QELRO_SLOT_DefineShader)[0].args[3], 4u);

   EXPECT_EQ(Cmd(SVGA_3D_CMD_SET_SHADER, {1, SVGA3D_SHADERTYPE_PS, 4}), H);
   SVGA3dContext *c = C();
   // Binding is recorded twice: the context keeps the shader id, and the state record for the
   // renderer gets the id with its tokens. Pixel shaders use index 1 there, and so bit 1, value 2,
   // in the dirty mask.
   EXPECT_EQ(c->pixelShaderId, 4u);
   EXPECT_EQ(c->state.shaders[1].shaderId, 4);
   EXPECT_EQ(c->state.shaders[1].tokenBytes, 4u);
   EXPECT_NE(c->dirty.flags & QEL3D_DIRTY_SHADERS, 0);
   EXPECT_EQ(c->dirty.shaderTypes & 2, 2);
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SET_SHADER, {1, SVGA3D_SHADERTYPE_PS, N}), H);
   EXPECT_EQ(c->state.shaders[1].shaderId, -1);
   // Unbinding has to drop the token pointer along with the id, because the shader itself is
   // destroyed in the next step.
   EXPECT_EQ(c->state.shaders[1].tokens, nullptr);

   EXPECT_EQ(Cmd(SVGA_3D_CMD_SHADER_DESTROY, {1, 4, SVGA3D_SHADERTYPE_PS}), H);
   EXPECT_EQ(SVGA_LookupShader(1, SVGA3D_SHADERTYPE_PS, 4), nullptr);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroyShader), 1u);

   EXPECT_EQ(Cmd(SVGA_3D_CMD_CONTEXT_DESTROY, {1}), H);
   // The context is looked up again here because the pointer in c must not be used once the
   // context is destroyed.
   EXPECT_EQ(C(), nullptr);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DestroyContext), 1u);
}

// ---- context state ----

TEST_F(ReplayLegacyTest, StateCommandEdgeCases)
{
   SVGA3dContext *c = C();
   // Starts from a clean dirty record, so that each flag seen below comes from the command under
   // test.
   QEL3dContext_ClearDirty(&c->dirty);
   uint64_t driver = Driver();

   // States 0 (skipped), 7 = 1 and 99 (refused, counted).
   ring.PutSVGA(SVGA_3D_CMD_SETRENDERSTATE, {1, 0, 5, 7, 1, 99, 1});
   Run();
   EXPECT_EQ(c->state.renderStates[7], 1u);
   // The dirty map keeps 64 states to a word, so state 7 is bit 7 of word 0. State 99 would be bit
   // 35 of word 1, and the zero there shows that it left no mark.
   EXPECT_EQ(c->dirty.renderStates[0], uint64_t(1) << 7);
   EXPECT_EQ(c->dirty.renderStates[1], 0u);
   EXPECT_NE(c->dirty.flags & QEL3D_DIRTY_RENDERSTATES, 0);
   // The count rises by one, not two: state 99 is counted as an error and state 0 is passed over
   // silently.
   if (QEL_BUILD_STATS) {
      EXPECT_EQ(Driver(), driver + 1);
   }
   // A bounded state at its bound is refused; the flag is set all the same.
   QEL3dContext_ClearDirty(&c->dirty);
   ring.PutSVGA(SVGA_3D_CMD_SETRENDERSTATE, {1, 27, 64});
   Run();
   EXPECT_EQ(c->dirty.renderStates[0], 0u);
   EXPECT_NE(c->dirty.flags & QEL3D_DIRTY_RENDERSTATES, 0);

   // Stage 32: nothing written; the flag is still set.
   QEL3dContext_ClearDirty(&c->dirty);
   // A full copy, because the check below compares every stage and so also catches a write that
   // landed in a neighbouring one.
   const QEL3dContext before = c->state;
   driver = Driver();
   ring.PutSVGA(SVGA_3D_CMD_SETTEXTURESTATE, {1, 32, 2, 1});
   Run();
   EXPECT_EQ(memcmp(&before.textureStages, &c->state.textureStages, sizeof before.textureStages), 0);
   EXPECT_EQ(c->dirty.textureStages, 0u);
   EXPECT_NE(c->dirty.flags & QEL3D_DIRTY_TEXTURESTAGES, 0);
   if (QEL_BUILD_STATS) {
      EXPECT_EQ(Driver(), driver + 1);
   }

   // Four float registers from 254: 254 and 255 only.
   QEL3dContext_ClearDirty(&c->dirty);
   // The header is context, first register, shader type and kind, followed by four words per
   // register. The 16 floats would fill registers 254 to 257; 254 takes 0 to 3, 255 takes 4 to 7,
   // and the rest is dropped while the command still succeeds.
   std::vector<uint32_t> consts = {1, 254, SVGA3D_SHADERTYPE_VS, QEL3D_CONST_FLOAT};
   for (uint32_t i = 0; i < 16; i++) {
      consts.push_back(F(float(i)));
   }
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SET_SHADER_CONST, consts), H);
   EXPECT_EQ(c->state.vsConsts.f[254][0], 0.0f);
   EXPECT_EQ(c->state.vsConsts.f[255][3], 7.0f);
   // The dirty range is inclusive at both ends and is kept per shader type and constant kind, with
   // vertex shaders at index 0 and pixel shaders at index 1.
   EXPECT_EQ(c->dirty.constRanges[0][QEL3D_CONST_FLOAT].first, 254u);
   EXPECT_EQ(c->dirty.constRanges[0][QEL3D_CONST_FLOAT].last, 255u);
   EXPECT_NE(c->dirty.flags & QEL3D_DIRTY_SHADERCONSTS, 0);
   EXPECT_EQ(c->dirty.constRanges[1][QEL3D_CONST_FLOAT].last, 0u) << "pixel range untouched";

   // Booleans read the low 16 bits of their first word.
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SET_SHADER_CONST,
                 {1, 3, SVGA3D_SHADERTYPE_PS, QEL3D_CONST_BOOL, 0x00010000, 0, 0, 0, 0x00000001, 0, 0, 0}),
             H);
   // The one set bit in 0x00010000 lies above the low 16, so register 3 reads as 0. Register 4
   // starts four words later, where 0x00000001 reads as 1.
   EXPECT_EQ(c->state.psConsts.b[3], 0u);
   EXPECT_EQ(c->state.psConsts.b[4], 1u);
   EXPECT_EQ(c->dirty.constRanges[1][QEL3D_CONST_BOOL].first, 3u);
   EXPECT_EQ(c->dirty.constRanges[1][QEL3D_CONST_BOOL].last, 4u);

   // Render-target type 10 is refused and writes nothing.
   const QEL3dContext kept = c->state;
   const QEL3dContextDirty keptDirty = c->dirty;
   ASSERT_EQ(Surf(20, 8, 8), H);
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SETRENDERTARGET, {1, 10, 20, 0, 0}), R);
   // This refusal is stricter than the ones above: a bad render state or texture stage still
   // raises its dirty flag, whereas here neither the state nor the dirty record may change by a
   // byte.
   EXPECT_EQ(memcmp(&kept, &c->state, sizeof kept), 0);
   EXPECT_EQ(memcmp(&keptDirty, &c->dirty, sizeof keptDirty), 0);
}

// Sends one valid command for each group of state and requires that it raises its own dirty flag
// and no other. The stored values are read back after the loop, so the rows must not overwrite one
// another's targets.
TEST_F(ReplayLegacyTest, StateCommandsWriteTheRecord)
{
   SVGA3dContext *c = C();
   QEL3dContext_ClearDirty(&c->dirty);
   // Three mips and six slices make face 5 with mip 2, used in the render target row, the last
   // valid image of this surface.
   ASSERT_EQ(Surf(20, 8, 8, kSampled, 0, 3, 6, 0), H);
   ASSERT_EQ(Surf(21, 8, 8, kSampled), H);

   struct Row {
      const char *name;
      uint32_t id;
      std::vector<uint32_t> words;
      uint16_t flag;
   };
   // Transform 3 gets the values 1 to 16 in order, so element 15 must read back as 16.
   std::vector<uint32_t> matrix = {1, 3};
   for (uint32_t i = 0; i < 16; i++) {
      matrix.push_back(F(float(i + 1)));
   }
   std::vector<uint32_t> light = {1, 7};
   // The header words stay as integers and the resize fills the 29 data words with the same float,
   // so the check on phi does not depend on its position.
   light.resize(2 + 29, F(0.5f));
   std::vector<uint32_t> material = {1, 2};
   material.resize(2 + 17, F(0.25f));
   const Row rows[] = {
      {"render target", SVGA_3D_CMD_SETRENDERTARGET, {1, 4, 20, 5, 2}, QEL3D_DIRTY_RENDERTARGETS},
      {"transform", SVGA_3D_CMD_SETTRANSFORM, matrix, QEL3D_DIRTY_MATRICES},
      {"z range", SVGA_3D_CMD_SETZRANGE, {1, F(0.25f), F(0.75f)}, QEL3D_DIRTY_ZRANGE},
      {"material", SVGA_3D_CMD_SETMATERIAL, material, QEL3D_DIRTY_MATERIAL},
      {"light data", SVGA_3D_CMD_SETLIGHTDATA, light, QEL3D_DIRTY_LIGHTS},
      {"light enabled", SVGA_3D_CMD_SETLIGHTENABLED, {1, 6, 1}, QEL3D_DIRTY_LIGHTS},
      {"viewport", SVGA_3D_CMD_SETVIEWPORT, {1, 1, 2, 30, 40}, QEL3D_DIRTY_VIEWPORT},
      {"clip plane", SVGA_3D_CMD_SETCLIPPLANE, {1, 5, F(1), F(2), F(3), F(4)}, QEL3D_DIRTY_CLIPPLANES},
      {"scissor", SVGA_3D_CMD_SETSCISSORRECT, {1, 3, 4, 5, 6}, QEL3D_DIRTY_SCISSORRECT},
      {"texture states", SVGA_3D_CMD_SETTEXTURESTATE, {1, 2, 1, 21, 2, 9, 1}, QEL3D_DIRTY_TEXTURESTAGES},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // The flags are compared as a whole, so a flag left over from the row before would fail this
      // one.
      QEL3dContext_ClearDirty(&c->dirty);
      EXPECT_EQ(Cmd(r.id, r.words), H);
      EXPECT_EQ(c->dirty.flags, r.flag);
   }
   EXPECT_EQ(c->state.renderTargets[4].sid, Handle(20));
   EXPECT_EQ(c->state.renderTargets[4].face, 5u);
   EXPECT_EQ(c->state.renderTargets[4].mip, 2u);
   // The state record holds the renderer handle, while this array keeps the guest id. The guest id
   // has to survive because the handle changes on a backend switch.
   EXPECT_EQ(c->renderTargetSids[4], 20u);
   EXPECT_NE(QSVGASurface_Lookup(20)->bindState & QSVGA_BIND_LEGACY_RT, 0u);
   EXPECT_EQ(c->state.transforms[3][15], 16.0f);
   EXPECT_EQ(c->state.zRange[1], 0.75f);
   EXPECT_EQ(c->state.material.face, 2u);
   EXPECT_EQ(c->state.material.shininess, 0.25f);
   EXPECT_EQ(c->state.lights[7].data.phi, 0.5f);
   EXPECT_EQ(c->state.lights[6].enabled, 1u);
   EXPECT_EQ(c->state.viewport.h, 40u);
   EXPECT_EQ(c->state.clipPlanes[5][3], 4.0f);
   EXPECT_EQ(c->state.scissorRect.x, 3u);
   // Binding a texture stores the renderer id; the guest id stays in the context.
   EXPECT_EQ(c->state.textureStages[2][1], uint32_t(Handle(21)));
   EXPECT_EQ(c->textureSids[2], 21u);
   EXPECT_EQ(c->state.textureStages[2][9], 1u);
   // One bit per stage, and below it one bit per state name within the stage. The command wrote
   // names 1 and 9 of stage 2.
   EXPECT_EQ(c->dirty.textureStages, 1u << 2);
   EXPECT_EQ(c->dirty.stageNames[2], (uint64_t(1) << 1) | (uint64_t(1) << 9));

   // Unbinding the target releases the binding.
   EXPECT_EQ(Cmd(SVGA_3D_CMD_SETRENDERTARGET, {1, 4, N, 0, 0}), H);
   EXPECT_EQ(c->state.renderTargets[4].sid, -1);
   EXPECT_EQ(QSVGASurface_Lookup(20)->bindState & QSVGA_BIND_LEGACY_RT, 0u);
   EXPECT_TRUE(spy.CallsOf(QELRO_SLOT_DrawPrimitives).empty()) << "state commands call no renderer";
}

// ---- blits and logic operations ----

TEST_F(ReplayLegacyTest, ColorFillRectanglesAndRop3)
{
   ASSERT_EQ(Surf(30, 8, 8, 0, kLogicHigh), H);
   // Each rectangle is x, y, width, height. The first has width 0 and is dropped by moving the
   // last one into its slot, so the order of the fills becomes 3, 3 and then 1, 1.
   const std::vector<uint32_t> rects = {0, 0, 0, 5, 1, 1, 2, 2, 3, 3, 1, 1};
   // Logic op 1 with no ROP3.
   EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_COLORFILL, Cat({30, 0, 0, 1 | 0xFFFF0000u, 0xFF00FF00}, rects)), H);
   auto fills = spy.CallsOf(QELRO_SLOT_LogicOpsColorFill);
   ASSERT_EQ(fills.size(), 2u);
   auto first = fills[0].Pointee<QELRenderOpsRect>(4);
   auto second = fills[1].Pointee<QELRenderOpsRect>(4);
   EXPECT_EQ(first.x, 3u) << "the last rectangle took the empty one's place";
   EXPECT_EQ(second.x, 1u);
   EXPECT_EQ(second.w, 2u);
   EXPECT_EQ(fills[0].args[1], 0xFF00FF00u);
   EXPECT_EQ(fills[0].args[2], 1u);
   // The op word is split in halves: 1 | 0xFFFF0000 gives logic op 1 in the low half and 0xFFFF,
   // meaning no ROP3, in the high half.
   EXPECT_EQ(fills[0].args[3], 0xFFFFu);

   struct Row {
      const char *name;
      uint32_t opWord;
      std::vector<uint32_t> rects;
      uint32_t status;
   };
   // Op 7 goes with a ROP3 and the other ops must not carry one. The value 0x155 would look like
   // 0x55 if cut to a byte, so its refusal shows that the whole half word is checked. On the 8 x 8
   // surface 7 + 2 = 9 is past the edge, and 0xFFFFFFFF + 2 wraps to 1, which a plain 32-bit sum
   // would let through.
   const Row rows[] = {
      {"rop3 0xF0", 7 | 0xF0u << 16, {0, 0, 1, 1}, R},
      {"rop3 0x55", 7 | 0x55u << 16, {0, 0, 1, 1}, H},
      {"rop3 0x155", 7 | 0x155u << 16, {0, 0, 1, 1}, R},
      {"op 2 with a rop3", 2 | 0x55u << 16, {0, 0, 1, 1}, R},
      {"op 8", 8 | 0xFFFF0000u, {0, 0, 1, 1}, R},
      {"op 0", 0xFFFF0000u, {0, 0, 1, 1}, R},
      {"rect past the level", 1 | 0xFFFF0000u, {7, 0, 2, 1}, R},
      {"wrapping rect", 1 | 0xFFFF0000u, {0xFFFFFFFF, 0, 2, 1}, R},
      {"one bad among good", 1 | 0xFFFF0000u, {0, 0, 1, 1, 0, 0, 9, 1}, R},
      {"only empty rects", 1 | 0xFFFF0000u, {0, 0, 0, 0, 4, 4, 0, 9}, H},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      spy.calls.clear();
      EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_COLORFILL, Cat({30, 0, 0, r.opWord, 0}, r.rects)), r.status);
      // The row with a good rectangle ahead of a bad one shows that all rectangles are checked
      // before the first fill goes out; otherwise one fill would already be in the log.
      if (r.status == R) {
         EXPECT_TRUE(spy.calls.empty());
      }
   }
   spy.calls.clear();
   EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_COLORFILL, {30, 0, 0, 7 | 0x55u << 16, 0, 0, 0, 1, 1}), H);
   ASSERT_EQ(spy.Count(QELRO_SLOT_LogicOpsColorFill), 1u);
   EXPECT_EQ(spy.CallsOf(QELRO_SLOT_LogicOpsColorFill)[0].args[3], 0x55u);

   // Without the logic-ops flag the surface is refused.
   ASSERT_EQ(Surf(31, 8, 8), H);
   EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_COLORFILL, {31, 0, 0, 1 | 0xFFFF0000u, 0, 0, 0, 1, 1}), R);
}

// Uses mostly valid blits and checks which argument of the render op each word, image and box of
// the command ends up in.
TEST_F(ReplayLegacyTest, BlitsCarryImagesBoxesAndWords)
{
   ASSERT_EQ(Surf(40, 16, 16, 0, kLogicHigh), H);
   ASSERT_EQ(Surf(41, 16, 16, 0, kLogicHigh), H);
   // Surfaces 42 and 43 have both the multisample flag and a sample count of 4; the present blits
   // below pair them with each other and with the single-sampled 41.
   ASSERT_EQ(Surf(42, 16, 16, 0, kMSHigh, 1, 1, 4), H);
   ASSERT_EQ(Surf(43, 16, 16, 0, kMSHigh, 1, 1, 4), H);
   ASSERT_EQ(Surf(44, 16, 16, 0, 0, 3, 2), H);

   EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_BITBLT, {40, 0, 0, 41, 0, 0, 6 | 0x66u << 16, 1, 2, 0, 3, 4, 1, 5, 6, 0}), H);
   auto bit = spy.CallsOf(QELRO_SLOT_LogicOpsBitBlt).at(0);
   EXPECT_EQ(bit.args[2], 6u);
   // The op word 6 | 0x66 << 16 splits into logic op 6 and ROP3 0x66, as it does for the colour
   // fill.
   EXPECT_EQ(bit.args[3], 0x66u);
   EXPECT_EQ(bit.Pointee<QELRenderOpsCopyBox>(4).srcy, 6u);
   EXPECT_EQ(bit.Pointee<QELRenderOpsImage>(1).sid, uint32_t(Handle(41)));

   EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_TRANSBLT,
                 {40, 0, 0, 41, 0, 0, 0x123, 0, 0, 0, 0, 4, 4, 1, 2, 2, 0, 4, 4, 1}),
             H);
   auto trans = spy.CallsOf(QELRO_SLOT_LogicOpsTransBlt).at(0);
   EXPECT_EQ(trans.args[2], 0x123u);
   // The word after 0x123 in the body is 0, so this 1 is not copied from the command.
   EXPECT_EQ(trans.args[3], 1u) << "flags 1";
   EXPECT_EQ(trans.args[6], 0u) << "no clip";

   EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_STRETCHBLT,
                 {40, 0, 0, 41, 0, 0, 3, 0, 0, 0, 4, 4, 1, 0, 0, 0, 8, 8, 1, 1, 1, 0, 2, 2, 1}),
             H);
   auto stretch = spy.CallsOf(QELRO_SLOT_LogicOpsStretchBlt).at(0);
   EXPECT_EQ(stretch.args[2], 3u);
   // The body ends in three boxes of six words. Arguments 4 and 5 are the second and third,
   // recognisable by width 8 and x 1.
   EXPECT_EQ(stretch.Pointee<QELRenderOpsBox>(4).w, 8u);
   EXPECT_EQ(stretch.Pointee<QELRenderOpsBox>(5).x, 1u);

   // Present blits: subresources split by the mip count; one multisampled
   // surface with a single-sampled one is refused, two run.
   EXPECT_EQ(Cmd(SVGA_3D_CMD_DX_PRESENTBLT, Cat({44, 5, 41, 0}, std::vector<uint32_t>(13, 1))), H);
   auto present = spy.CallsOf(QELRO_SLOT_DXPresentBlt).at(0);
   // Surface 44 has three mips per slice, so subresource 5 is face 5 / 3 = 1 and mip 5 % 3 = 2.
   EXPECT_EQ(present.Pointee<QELRenderOpsImage>(0).face, 1u);
   EXPECT_EQ(present.Pointee<QELRenderOpsImage>(0).mip, 2u);
   spy.calls.clear();
   EXPECT_EQ(Cmd(SVGA_3D_CMD_DX_PRESENTBLT, Cat({42, 0, 41, 0}, std::vector<uint32_t>(13, 1))), R);
   EXPECT_TRUE(spy.calls.empty());
   EXPECT_EQ(Cmd(SVGA_3D_CMD_DX_PRESENTBLT, Cat({42, 0, 43, 0}, std::vector<uint32_t>(13, 1))), H);
   EXPECT_EQ(spy.Count(QELRO_SLOT_DXPresentBlt), 1u);

   EXPECT_EQ(Cmd(SVGA_3D_CMD_SURFACE_STRETCHBLT, Cat({44, 1, 2, 41, 0, 0}, std::vector<uint32_t>(13, 2))), H);
   auto sb = spy.CallsOf(QELRO_SLOT_StretchBlt).at(0);
   // Unlike the present blit, this command names face and mip as separate words, so mip 2 arrives
   // without any division.
   EXPECT_EQ(sb.Pointee<QELRenderOpsImage>(0).mip, 2u);
   EXPECT_EQ(sb.args[4], 2u);

   EXPECT_EQ(Cmd(SVGA_3D_CMD_GENERATE_MIPMAPS, {44, 0x102}), H);
   auto gm = spy.CallsOf(QELRO_SLOT_GenerateMipmaps).at(0);
   EXPECT_EQ(gm.args[1], 2u) << "the filter as a byte";
   // The filter is also stored on the surface, in the same narrowed form: 0x102 becomes 2 in both
   // places.
   EXPECT_EQ(QSVGASurface_Lookup(44)->autogenFilter, 2u);

   EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_ALPHABLEND, Cat({40, 0, 0, 41, 0, 0, 200, 0}, std::vector<uint32_t>(18, 1))), H);
   auto ab = spy.CallsOf(QELRO_SLOT_LogicOpsAlphaBlend).at(0);
   EXPECT_EQ(ab.args[2], 200u);
   EXPECT_EQ(ab.args[3], 1u);
}

// Checks the text blend through both command ids that carry it. One valid call with a gamma table
// and one without come first, then a list of bodies that each break one rule.
TEST_F(ReplayLegacyTest, ClearTypeBlendChecks)
{
   // X8R8G8B8 surfaces with the logic-ops flag; a 512 x 16 gamma table.
   ASSERT_EQ(Surf(50, 32, 32, 0, kLogicHigh, 1, 1, 0, 1), H);
   ASSERT_EQ(Surf(51, 32, 32, 0, kLogicHigh, 1, 1, 0, 1), H);
   ASSERT_EQ(Surf(52, 32, 32, 0, kLogicHigh, 1, 1, 0, 1), H);
   ASSERT_EQ(Surf(53, 512, 16), H);
   ASSERT_EQ(Surf(54, 256, 16), H);
   // The header is 17 words: destination, source, gamma and alpha images of three words each, then
   // the gamma value, two colours and the x and y offsets. Boxes of six words follow.
   auto blend = [](uint32_t gammaSid, uint32_t gamma, uint32_t offX, std::vector<uint32_t> boxes) {
      return Cat({50, 0, 0, 51, 0, 0, gammaSid, 0, 0, 52, 0, 0, gamma, 0x11, 0x22, offX, 0}, boxes);
   };
   EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND, blend(53, 3, 4, {1, 2, 0, 8, 8, 1})), H);
   auto call = spy.CallsOf(QELRO_SLOT_LogicOpsClearTypeBlend).at(0);
   EXPECT_EQ(call.Pointee<QELRenderOpsImage>(2).sid, uint32_t(Handle(53)));
   EXPECT_EQ(call.args[4], 3u);
   EXPECT_EQ(call.args[7], 4u);
   EXPECT_EQ(call.Pointee<QELRenderOpsBox>(9).w, 8u);
   spy.calls.clear();
   // A gamma of -1 is accepted only together with an absent gamma table, and the renderer then
   // sees the same all-ones id instead of a handle.
   EXPECT_EQ(Cmd(SVGA_3D_CMD_DEAD17, blend(N, N, 0, {0, 0, 0, 1, 1, 1})), H);
   EXPECT_EQ(spy.CallsOf(QELRO_SLOT_LogicOpsClearTypeBlend).at(0).Pointee<QELRenderOpsImage>(2).sid, N);

   struct Row {
      const char *name;
      std::vector<uint32_t> words;
   };
   // Most rows spoil one value of a valid body. With 32 x 32 images, offset 30 + width 8 = 38
   // leaves the alpha image and x 30 + width 4 = 34 leaves the destination. Offset 0x7FFFFFFF +
   // width 1 does not fit a signed 32-bit integer, so a careless sum would turn negative and pass.
   const Row rows[] = {
      {"gamma 16", blend(53, 16, 0, {0, 0, 0, 1, 1, 1})},
      {"gamma -1 with an image", blend(53, N, 0, {0, 0, 0, 1, 1, 1})},
      {"gamma table of the wrong size", blend(54, 1, 0, {0, 0, 0, 1, 1, 1})},
      {"alpha offset past the alpha image", blend(53, 3, 30, {0, 0, 0, 8, 8, 1})},
      {"negative offset", blend(53, 3, uint32_t(-1), {0, 0, 0, 8, 8, 1})},
      {"offset near the top", blend(53, 3, 0x7FFFFFFF, {0, 0, 0, 1, 1, 1})},
      {"box past the destination", blend(53, 3, 0, {30, 0, 0, 4, 1, 1})},
      {"box depth 2", blend(53, 3, 0, {0, 0, 0, 1, 1, 2})},
      {"same images", Cat({50, 0, 0, 50, 0, 0, N, 0, 0, 52, 0, 0, N, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 1})},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      spy.calls.clear();
      EXPECT_EQ(Cmd(SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND, r.words), R);
      // The second id has to refuse the same bodies, so a change to the checks must hold for both.
      EXPECT_EQ(Cmd(SVGA_3D_CMD_DEAD17, r.words), R);
      EXPECT_TRUE(spy.calls.empty());
   }
}

// ---- draw and clear ----

std::vector<uint32_t> Decl(uint32_t usage, uint32_t index, uint32_t sid)
{
   // A declaration is nine words, or 36 bytes, which is the stride the spy hook in the draw test
   // relies on. The fifth word is the surface id, which the handler replaces by the renderer
   // handle.
   return {2, 0, usage, index, sid, 0, 16, 0, 3};
}
// A draw range is seven words, starting with primitive type, count and index surface. By default
// it has no index surface, so the draw is not indexed.
std::vector<uint32_t> Range(uint32_t type, uint32_t count, uint32_t indexSid = N)
{
   return {type, count, indexSid, 0, 2, 2, 0};
}

TEST_F(ReplayLegacyTest, DrawPrimitivesPassesTheRecordsAndClearsTheDirtyRecord)
{
   ASSERT_EQ(Surf(60, 1024, 1, 0, 0, 1, 1, 0, 37), H);
   ASSERT_EQ(Surf(61, 64, 64), H);
   SVGA3dContext *c = C();
   QEL3dContext_ClearDirty(&c->dirty);
   ASSERT_EQ(Cmd(SVGA_3D_CMD_SETRENDERTARGET, {1, 2, 61, 0, 0}), H);
   ASSERT_EQ(Cmd(SVGA_3D_CMD_SETRENDERSTATE, {1, 7, 0, 23, 1}), H);

   // The expected records: a script of the same state on a fresh record.
   QEL3dContext expected;
   // The records are compared with memcmp over their full size, so padding bytes need a known
   // value before Init fills in the fields.
   memset(static_cast<void *>(&expected), 0, sizeof expected);
   QEL3dContext_Init(&expected);
   expected.renderTargets[2] = {Handle(61), 0, 0};
   expected.renderStates[7] = 0;
   expected.renderStates[23] = 1;
   QEL3dContextDirty expectedDirty;
   memset(static_cast<void *>(&expectedDirty), 0, sizeof expectedDirty);
   QEL3dContext_MarkAllDirty(&expectedDirty);
   QEL3dContext_ClearDirty(&expectedDirty);
   expectedDirty.flags = QEL3D_DIRTY_RENDERTARGETS | QEL3D_DIRTY_RENDERSTATES;
   // One bit for each state the command named, 7 and 23, both in word 0 because they are below 64.
   expectedDirty.renderStates[0] = (uint64_t(1) << 7) | (uint64_t(1) << 23);

   std::vector<uint8_t> decls;
   // Copies the declarations while the call is running, since argument 4 is a plain pointer that
   // need not stay valid afterwards. With two declarations this takes 2 * 36 = 72 bytes.
   spy.onCall = [&](const SpyCall &call) {
      if (call.slot == QELRO_SLOT_DrawPrimitives) {
         const auto *p = reinterpret_cast<const uint8_t *>(call.args[4]);
         decls.assign(p, p + call.args[3] * 36);
      }
   };
   EXPECT_EQ(Cmd(SVGA_3D_CMD_DRAW_PRIMITIVES,
                 Cat(Cat(Cat({1, 2, 1}, Decl(9, 1, 60)), Decl(5, 0, N)), Range(4, 1))),
             H);
   auto draws = spy.CallsOf(QELRO_SLOT_DrawPrimitives);
   ASSERT_EQ(draws.size(), 1u);
   const SpyCall &d = draws[0];
   EXPECT_EQ(d.args[0], uint64_t(c->rendererId));
   QEL3dContext seen = d.Pointee<QEL3dContext>(1);
   EXPECT_EQ(memcmp(&seen, &expected, sizeof seen), 0) << "the state record as scripted";
   // The context's own dirty record is clear by now, as checked further down, so this has to be
   // the content as it was during the call.
   QEL3dContextDirty seenDirty = d.Pointee<QEL3dContextDirty>(2);
   EXPECT_EQ(memcmp(&seenDirty, &expectedDirty, sizeof seenDirty), 0) << "the dirty record as scripted";

   EXPECT_EQ(d.args[3], 2u);
   EXPECT_EQ(d.args[5], 0u) << "usage 9 with index 1 is not a transformed position";
   EXPECT_EQ(d.args[6], 0u) << "no room for divisors";
   // Divisors are optional words after the ranges, one per declaration. This body ends with its
   // range, so the pointer is null; the next draw adds one word for its single declaration.
   EXPECT_EQ(d.args[7], 1u);
   ReplayVertexDecl first;
   memcpy(&first, decls.data(), sizeof first);
   EXPECT_EQ(first.sid, uint32_t(Handle(60))) << "renderer id in the declaration";
   EXPECT_EQ(c->dirty.flags, 0) << "the call cleared the record";
   EXPECT_EQ(c->dirty.renderStates[0], 0u);

   // Usage 9 index 0 and room for divisors.
   spy.calls.clear();
   EXPECT_EQ(Cmd(SVGA_3D_CMD_DRAW_PRIMITIVES, Cat(Cat(Cat({1, 1, 1}, Decl(9, 0, 60)), Range(1, 3)), {0x40000002})),
             H);
   auto d2 = spy.CallsOf(QELRO_SLOT_DrawPrimitives).at(0);
   // Only usage 9 with index 0 counts as a transformed position, which is why the first draw
   // passed 0 here.
   EXPECT_EQ(d2.args[5], 1u);
   ASSERT_NE(d2.args[6], 0u);

   // A clear passes the records too; flags 0 calls nothing and keeps the record.
   ASSERT_EQ(Cmd(SVGA_3D_CMD_SETZRANGE, {1, F(0), F(1)}), H);
   spy.calls.clear();
   EXPECT_EQ(Cmd(SVGA_3D_CMD_CLEAR, {1, 0, 0xFF, F(1), 0, 0, 0, 4, 4}), H);
   EXPECT_TRUE(spy.calls.empty());
   // A clear that does nothing must not consume the dirty record, or the renderer would miss the z
   // range change at the next real call.
   EXPECT_EQ(c->dirty.flags, QEL3D_DIRTY_ZRANGE);
   EXPECT_EQ(Cmd(SVGA_3D_CMD_CLEAR, {1, 3, 0xFF00FF00, F(0.5f), 7, 0, 0, 4, 4, 1, 1, 2, 2}), H);
   auto clear = spy.CallsOf(QELRO_SLOT_Clear).at(0);
   EXPECT_EQ(clear.Pointee<QEL3dContextDirty>(2).flags, QEL3D_DIRTY_ZRANGE);
   EXPECT_EQ(clear.args[3], 3u);
   EXPECT_EQ(clear.args[4], 0xFF00FF00u);
   EXPECT_EQ(clear.args[6], 7u);
   // After five header words each rectangle takes four: 13 - 5 = 8 words make two rectangles.
   EXPECT_EQ(clear.args[7], 2u);
   EXPECT_EQ(c->dirty.flags, 0);
}

// Beginning a switch takes the old renderer handles out of the context, and ending it loads the
// surfaces again and binds them from the ids the context kept. The second half repeats the switch
// with a shader id that no longer resolves.
TEST_F(ReplayLegacyTest, BackendSwitchRebindsLegacyContexts)
{
   ASSERT_EQ(Surf(70, 8, 8, kSampled), H);
   ASSERT_EQ(Surf(71, 8, 8), H);
   ASSERT_EQ(Cmd(SVGA_3D_CMD_SHADER_DEFINE, {1, 5, SVGA3D_SHADERTYPE_VS, 0xFFFE0200, 0xFFFF}), H);
   ASSERT_EQ(Cmd(SVGA_3D_CMD_SET_SHADER, {1, SVGA3D_SHADERTYPE_VS, 5}), H);
   ASSERT_EQ(Cmd(SVGA_3D_CMD_SETTEXTURESTATE, {1, 3, 1, 70}), H);
   ASSERT_EQ(Cmd(SVGA_3D_CMD_SETRENDERTARGET, {1, 2, 71, 0, 0}), H);
   // Kept so that the test can show the handle really changed; otherwise a stale handle in the
   // texture stage would pass unnoticed.
   const int32_t oldTexture = Handle(70);

   ReplayFifo_BeginBackendSwitch();
   // The context object itself survives the switch, so this pointer stays usable after the end
   // call and through the second switch.
   SVGA3dContext *c = C();
   EXPECT_EQ(c->state.renderTargets[2].sid, -1);
   ReplayFifo_EndBackendSwitch();
   EXPECT_NE(Handle(70), oldTexture);
   EXPECT_EQ(c->state.textureStages[3][1], uint32_t(Handle(70)));
   EXPECT_EQ(c->state.renderTargets[2].sid, Handle(71));
   EXPECT_EQ(c->state.shaders[0].shaderId, 5);
   EXPECT_NE(c->dirty.flags & (QEL3D_DIRTY_TEXTURESTAGES | QEL3D_DIRTY_RENDERTARGETS | QEL3D_DIRTY_SHADERS), 0);

   // A shader that vanished behind the context's back is counted and unbound.
   c->vertexShaderId = 6;
   const uint64_t errors = ReplayErrors();
   ReplayFifo_BeginBackendSwitch();
   ReplayFifo_EndBackendSwitch();
   // Only shader 5 was defined, so id 6 finds nothing. The record must then say unbound and not
   // keep the 5 from the first switch.
   EXPECT_EQ(c->state.shaders[0].shaderId, -1);
   if (QEL_BUILD_STATS) {
      EXPECT_EQ(ReplayErrors(), errors + 1);
   }
}

// Calls the copy check directly on surfaces built on the stack, so each row needs just a format
// and flags and sends no command.
TEST_F(ReplayLegacyTest, StrictCopyCheck)
{
   auto surface = [](uint32_t format, uint64_t flags) {
      QSVGASurface s{};
      s.format = format;
      s.surfaceFlags = flags;
      return s;
   };
   const uint64_t rt = QSVGA_SURFACE_BIND_RENDER_TARGET;
   struct Row {
      const char *name;
      QSVGASurface src, dst;
      bool allowMS, strict, ok;
   };
   // The multisample allowance covers the destination only; a multisampled source is refused even
   // with it. In strict mode the destination needs the render target bind, yet that does not help
   // a compressed or signed format, while P8 passes without it.
   const Row rows[] = {
      {"plain pair", surface(2, 0), surface(2, 0), false, false, true},
      {"buffer", surface(37, 0), surface(37, 0), false, false, false},
      {"D16 to L16", surface(8, 0), surface(13, 0), false, false, false},
      {"multisampled source", surface(2, QSVGA_SURFACE_MULTISAMPLE), surface(2, 0), true, false, false},
      {"multisampled destination", surface(2, 0), surface(2, QSVGA_SURFACE_MULTISAMPLE), false, false, false},
      {"multisampled destination allowed", surface(2, 0), surface(2, QSVGA_SURFACE_MULTISAMPLE), true, false, true},
      {"strict, render target", surface(2, 0), surface(2, rt), false, true, true},
      {"strict, not bound", surface(2, 0), surface(2, 0), false, true, false},
      {"strict, compressed", surface(15, 0), surface(15, rt), false, true, false},
      {"strict, signed source", surface(27, 0), surface(27, rt), false, true, false},
      {"strict, P8", surface(97, 0), surface(97, 0), false, true, true},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(QSVGASurface_CheckCopyStrict(&r.src, &r.dst, r.allowMS, r.strict), r.ok);
   }
   QSVGASurface self = surface(2, rt);
   // The same render target surface passes the strict check as part of a pair of two surfaces, but
   // not as both source and destination. Without strict mode copying within one surface is fine.
   EXPECT_FALSE(QSVGASurface_CheckCopyStrict(&self, &self, false, true));
   EXPECT_TRUE(QSVGASurface_CheckCopyStrict(&self, &self, false, false));
}

// ---- malformed commands ----

struct BadLegacy {
   const char *name;
   uint32_t id;
   std::vector<uint32_t> words;
   // Bytes cut from the end of the body. A row whose words are exactly the minimum size uses 1 to
   // end up one byte short; rows with 0 reach the handler's own checks.
   uint32_t trimBytes;
};

// Each row must be refused with no render op, no change to the state of context 1 and, for
// untrimmed rows, exactly one counted error. A valid command follows each row to show that
// processing goes on.
TEST_F(ReplayLegacyTest, MalformedCommandsAreRefused)
{
   // Surface 80 has two mips and one slice, so face 1, mip 2 and subresource 2 are the first
   // values out of range. It and 81 carry the logic flag, so that blit rows fail for the reason in
   // their name; 82 lacks it.
   ASSERT_EQ(Surf(80, 16, 16, kSampled, kLogicHigh, 2, 1), H);
   ASSERT_EQ(Surf(81, 16, 16, kSampled, kLogicHigh), H);
   ASSERT_EQ(Surf(82, 1024, 1, 0, 0, 1, 1, 0, 37), H);
   // This context really exists, so the shader rows that use it are refused because of the id's
   // size and not because the lookup fails.
   ASSERT_EQ(Ctx(0x1000), H);
   // Pixel shader 2 is defined so that id 0x10002 would find it if the id were cut to 16 bits.
   ASSERT_EQ(Cmd(SVGA_3D_CMD_SHADER_DEFINE, {1, 2, SVGA3D_SHADERTYPE_PS, 0xFFFF0200, 0xFFFF}), H);
   const std::vector<uint32_t> box13(13, 1);
   // A valid 1 x 1 x 1 copy between the origins, so rows that use it fail because of their images
   // and not because of the box.
   const std::vector<uint32_t> copyBox = {0, 0, 0, 1, 1, 1, 0, 0, 0};
   const std::vector<uint32_t> range = Range(4, 1);
   // The wrapping counts are picked so that the byte size looks small in 32 bits: 0x71C71C72 * 36
   // wraps to 8 and 0x92492493 * 28 wraps to 20, both less than the 28 bytes that follow the
   // header. The row with 33 declarations has all its data, so only the limit on the count can
   // refuse it. For the bit blit, source x 15 + width 2 = 17 is past the 16 wide surface.
   const BadLegacy rows[] = {
      // one byte short of the registered minimum
      {"copy short", SVGA_3D_CMD_SURFACE_COPY, {80, 0, 0, 81, 0, 0}, 1},
      {"context define short", SVGA_3D_CMD_CONTEXT_DEFINE, {2}, 1},
      {"context destroy short", SVGA_3D_CMD_CONTEXT_DESTROY, {1}, 1},
      {"shader define short", SVGA_3D_CMD_SHADER_DEFINE, {1, 3, 1}, 1},
      {"shader destroy short", SVGA_3D_CMD_SHADER_DESTROY, {1, 2, 2}, 1},
      {"set shader short", SVGA_3D_CMD_SET_SHADER, {1, 2, 2}, 1},
      {"render target short", SVGA_3D_CMD_SETRENDERTARGET, {1, 2, 80, 0, 0}, 1},
      {"transform short", SVGA_3D_CMD_SETTRANSFORM, Cat({1, 1}, std::vector<uint32_t>(16, 0)), 1},
      {"z range short", SVGA_3D_CMD_SETZRANGE, {1, 0, 0}, 1},
      {"material short", SVGA_3D_CMD_SETMATERIAL, Cat({1, 1}, std::vector<uint32_t>(17, 0)), 1},
      {"light data short", SVGA_3D_CMD_SETLIGHTDATA, Cat({1, 1}, std::vector<uint32_t>(29, 0)), 1},
      {"light enabled short", SVGA_3D_CMD_SETLIGHTENABLED, {1, 1, 1}, 1},
      {"viewport short", SVGA_3D_CMD_SETVIEWPORT, {1, 0, 0, 1, 1}, 1},
      {"clip plane short", SVGA_3D_CMD_SETCLIPPLANE, {1, 0, 0, 0, 0, 0}, 1},
      {"scissor short", SVGA_3D_CMD_SETSCISSORRECT, {1, 0, 0, 1, 1}, 1},
      {"render state short", SVGA_3D_CMD_SETRENDERSTATE, {1}, 1},
      {"texture state short", SVGA_3D_CMD_SETTEXTURESTATE, {1}, 1},
      {"shader const short", SVGA_3D_CMD_SET_SHADER_CONST, {1, 0, 1, 0}, 1},
      {"stretch short", SVGA_3D_CMD_SURFACE_STRETCHBLT, Cat({80, 0, 0, 81, 0, 0}, box13), 1},
      {"present short", SVGA_3D_CMD_DX_PRESENTBLT, Cat({80, 0, 81, 0}, box13), 1},
      {"mipmaps short", SVGA_3D_CMD_GENERATE_MIPMAPS, {80, 2}, 1},
      {"bitblt short", SVGA_3D_CMD_LOGICOPS_BITBLT, {80, 0, 0, 81, 0, 0, 1}, 1},
      {"transblt short", SVGA_3D_CMD_LOGICOPS_TRANSBLT, Cat({80, 0, 0, 81, 0, 0, 0, 0}, std::vector<uint32_t>(12, 1)), 1},
      {"stretchblt short", SVGA_3D_CMD_LOGICOPS_STRETCHBLT, Cat({80, 0, 0, 81, 0, 0, 0}, std::vector<uint32_t>(18, 1)), 1},
      {"colorfill short", SVGA_3D_CMD_LOGICOPS_COLORFILL, {80, 0, 0, 1 | 0xFFFF0000u, 0}, 1},
      {"alphablend short", SVGA_3D_CMD_LOGICOPS_ALPHABLEND, Cat({80, 0, 0, 81, 0, 0, 0, 0}, std::vector<uint32_t>(18, 1)), 1},
      {"cleartype short", SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND, std::vector<uint32_t>(17, 0), 1},
      {"dead17 short", SVGA_3D_CMD_DEAD17, std::vector<uint32_t>(17, 0), 1},
      {"draw short", SVGA_3D_CMD_DRAW_PRIMITIVES, {1, 0, 0}, 1},
      {"clear short", SVGA_3D_CMD_CLEAR, {1, 1, 0, 0, 0}, 1},
      // counts past the body
      {"draw: declarations past the body", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat({1, 2, 0}, Decl(5, 0, N)), 0},
      {"draw: ranges past the body", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat({1, 0, 2}, range), 0},
      {"draw: 33 declarations", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat({1, 33, 0}, std::vector<uint32_t>(33 * 9, 0)), 0},
      {"draw: declarations wrap", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat({1, 0x71C71C72, 0}, range), 0},
      {"draw: ranges wrap", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat({1, 0, 0x92492493}, range), 0},
      {"draw: type 0", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat({1, 0, 1}, Range(0, 1)), 0},
      {"draw: type 7", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat({1, 0, 1}, Range(7, 1)), 0},
      {"draw: missing vertex surface", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat(Cat({1, 1, 1}, Decl(0, 0, 99)), range), 0},
      {"draw: missing index surface", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat({1, 0, 1}, Range(4, 1, 99)), 0},
      {"draw: missing context", SVGA_3D_CMD_DRAW_PRIMITIVES, Cat({9, 0, 1}, range), 0},
      {"clear: missing context", SVGA_3D_CMD_CLEAR, {9, 1, 0, 0, 0}, 0},
      // ids and indices
      {"destroy missing context", SVGA_3D_CMD_CONTEXT_DESTROY, {9}, 0},
      {"destroy missing shader", SVGA_3D_CMD_SHADER_DESTROY, {1, 9, 2}, 0},
      {"destroy shader id 0x10000", SVGA_3D_CMD_SHADER_DESTROY, {1, 0x10002, 2}, 0},
      {"destroy shader of context 0x1000", SVGA_3D_CMD_SHADER_DESTROY, {0x1000, 2, 2}, 0},
      {"set shader type 3", SVGA_3D_CMD_SET_SHADER, {1, 3, 2}, 0},
      {"set shader undefined", SVGA_3D_CMD_SET_SHADER, {1, 2, 9}, 0},
      {"set shader id 0x10000", SVGA_3D_CMD_SET_SHADER, {1, 2, 0x10002}, 0},
      {"set shader on context 0x1000", SVGA_3D_CMD_SET_SHADER, {0x1000, 2, 2}, 0},
      {"set shader missing context", SVGA_3D_CMD_SET_SHADER, {9, 2, 2}, 0},
      {"render target missing surface", SVGA_3D_CMD_SETRENDERTARGET, {1, 2, 99, 0, 0}, 0},
      {"render target face out", SVGA_3D_CMD_SETRENDERTARGET, {1, 2, 80, 1, 0}, 0},
      {"render target mip out", SVGA_3D_CMD_SETRENDERTARGET, {1, 2, 80, 0, 2}, 0},
      {"render target missing context", SVGA_3D_CMD_SETRENDERTARGET, {9, 2, 80, 0, 0}, 0},
      {"transform 0", SVGA_3D_CMD_SETTRANSFORM, Cat({1, 0}, std::vector<uint32_t>(16, 0)), 0},
      {"transform 15", SVGA_3D_CMD_SETTRANSFORM, Cat({1, 15}, std::vector<uint32_t>(16, 0)), 0},
      {"material face 5", SVGA_3D_CMD_SETMATERIAL, Cat({1, 5}, std::vector<uint32_t>(17, 0)), 0},
      {"light 8", SVGA_3D_CMD_SETLIGHTDATA, Cat({1, 8}, std::vector<uint32_t>(29, 0)), 0},
      {"light enabled 8", SVGA_3D_CMD_SETLIGHTENABLED, {1, 8, 1}, 0},
      {"clip plane 6", SVGA_3D_CMD_SETCLIPPLANE, {1, 6, 0, 0, 0, 0}, 0},
      {"z range missing context", SVGA_3D_CMD_SETZRANGE, {9, 0, 0}, 0},
      {"viewport missing context", SVGA_3D_CMD_SETVIEWPORT, {9, 0, 0, 1, 1}, 0},
      {"render states missing context", SVGA_3D_CMD_SETRENDERSTATE, {9, 7, 1}, 0},
      {"shader const type 3", SVGA_3D_CMD_SET_SHADER_CONST, {1, 0, 3, 0, 0, 0, 0, 0}, 0},
      {"shader const kind 3", SVGA_3D_CMD_SET_SHADER_CONST, {1, 0, 1, 3, 0, 0, 0, 0}, 0},
      {"int const register 16", SVGA_3D_CMD_SET_SHADER_CONST, {1, 16, 1, 1, 0, 0, 0, 0}, 0},
      {"float const register 256", SVGA_3D_CMD_SET_SHADER_CONST, {1, 256, 1, 0, 0, 0, 0, 0}, 0},
      {"copy missing surface", SVGA_3D_CMD_SURFACE_COPY, Cat({99, 0, 0, 81, 0, 0}, copyBox), 0},
      {"copy mip out", SVGA_3D_CMD_SURFACE_COPY, Cat({80, 0, 2, 81, 0, 0}, copyBox), 0},
      {"copy face out", SVGA_3D_CMD_SURFACE_COPY, Cat({80, 0, 0, 81, 1, 0}, copyBox), 0},
      {"copy unsupported pair", SVGA_3D_CMD_SURFACE_COPY, Cat({80, 0, 0, 82, 0, 0}, copyBox), 0},
      {"stretch mip out", SVGA_3D_CMD_SURFACE_STRETCHBLT, Cat({80, 0, 2, 81, 0, 0}, box13), 0},
      {"stretch missing surface", SVGA_3D_CMD_SURFACE_STRETCHBLT, Cat({80, 0, 0, 99, 0, 0}, box13), 0},
      {"present subresource out", SVGA_3D_CMD_DX_PRESENTBLT, Cat({80, 2, 81, 0}, box13), 0},
      {"present missing surface", SVGA_3D_CMD_DX_PRESENTBLT, Cat({80, 0, 99, 0}, box13), 0},
      {"mipmaps missing surface", SVGA_3D_CMD_GENERATE_MIPMAPS, {99, 2}, 0},
      {"bitblt same image", SVGA_3D_CMD_LOGICOPS_BITBLT, Cat({80, 0, 0, 80, 0, 0, 1}, copyBox), 0},
      {"bitblt box past the source", SVGA_3D_CMD_LOGICOPS_BITBLT, Cat({80, 0, 0, 81, 0, 0, 1}, {0, 0, 0, 2, 2, 1, 15, 0, 0}), 0},
      {"bitblt box wraps", SVGA_3D_CMD_LOGICOPS_BITBLT, Cat({80, 0, 0, 81, 0, 0, 1}, {0xFFFFFFFF, 0, 0, 2, 2, 1, 0, 0, 0}), 0},
      {"bitblt box depth 0", SVGA_3D_CMD_LOGICOPS_BITBLT, Cat({80, 0, 0, 81, 0, 0, 1}, {0, 0, 0, 1, 1, 0, 0, 0, 0}), 0},
      {"bitblt not a logic surface", SVGA_3D_CMD_LOGICOPS_BITBLT, Cat({80, 0, 0, 82, 0, 0, 1}, copyBox), 0},
      {"transblt mip out", SVGA_3D_CMD_LOGICOPS_TRANSBLT, Cat({80, 0, 2, 81, 0, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1}), 0},
      {"stretchblt box out", SVGA_3D_CMD_LOGICOPS_STRETCHBLT, Cat({80, 0, 0, 81, 0, 0, 0}, {0, 0, 0, 17, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1}), 0},
      {"colorfill face out", SVGA_3D_CMD_LOGICOPS_COLORFILL, {80, 1, 0, 1 | 0xFFFF0000u, 0, 0, 0, 1, 1}, 0},
      {"alphablend missing surface", SVGA_3D_CMD_LOGICOPS_ALPHABLEND, Cat({80, 0, 0, 99, 0, 0, 0, 0}, std::vector<uint32_t>(18, 1)), 0},
   };
   // Fetched once for the whole table, which works because no row may succeed in destroying
   // context 1.
   SVGA3dContext *c = C();
   for (const BadLegacy &b : rows) {
      SCOPED_TRACE(b.name);
      spy.calls.clear();
      // Taken anew for each row, since the comparison must cover what this command did and nothing
      // before it.
      const QEL3dContext before = c->state;
      const uint64_t driver = Driver(), replay = ReplayErrors();
      EXPECT_EQ(Cmd(b.id, b.words, b.trimBytes), R);
      EXPECT_TRUE(spy.calls.empty()) << "no render op for a refused command";
      EXPECT_EQ(memcmp(&before, &c->state, sizeof before), 0) << "nothing written";
      // The sum of both counters must rise by exactly one, whichever of them the handler uses.
      // Trimmed rows are left out of this count check.
      if (QEL_BUILD_STATS && b.trimBytes == 0) {
         EXPECT_EQ(Driver() + ReplayErrors(), driver + replay + 1) << "counted once";
      }
      // The probe: a command that must still work.
      EXPECT_EQ(Cmd(SVGA_3D_CMD_SETZRANGE, {1, F(0.5f), F(1)}), H);
      EXPECT_EQ(c->state.zRange[0], 0.5f);
      // Puts the old value back, so the next row's probe has to write 0.5 again to pass and cannot
      // succeed on what this one left behind.
      c->state.zRange[0] = before.zRange[0];
   }
}

} // namespace
