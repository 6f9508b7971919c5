// Guest DX shaders and the shader-id lifecycle, with streams from the SM4/5
// test encoder parsed and translated for real.
#include <gtest/gtest.h>

#include "hostops/shim/tests/shimFixture.h"
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "main/qelMemMgr.h"
#include "public/shaderSM4.h"
#include "public/targiFormat.h"

namespace {

using Shim3DShaderTest = Shim3DStartedTest;

// Runs guest shaders through Shim3D_DXDefineShader and Shim3D_DXDestroyShader against the fake
// host, and checks what the host is told and what remains allocated. Stream builds the smallest
// program, a lone ret, and Define hands a word stream to the shim. Free shader ids and pool blocks
// are compared with counts taken earlier in the test, so those baselines have to come before the
// define or destroy under test. Two tests change a field of the live host caps through a
// const_cast and set it back to 0 at their end.
std::vector<uint32_t> Stream(uint32_t tokenType)
{
   return sm4enc::Program(tokenType, 0x40, {sm4enc::Ret()});
}

// The shim takes the stream size in bytes, hence the word count times 4. The result is signed
// because a refusal comes back as -1.
int32_t Define(const std::vector<uint32_t> &w)
{
   return Shim3D_DXDefineShader(0, uint32_t(w.size() * 4), w.data());
}

TEST_F(Shim3DShaderTest, AGuestShaderIsTranslatedAndDefinedUnderANewId)
{
   uint64_t emit = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   uint64_t parse = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE);
   uint32_t freeIds = Shim3D_FreeShaderIds();
   struct Row {
      uint32_t tokenType, hostType;
   };
   const Row rows[] = {{sm4enc::kVertex, 0}, {sm4enc::kPixel, 1}};
   for (const Row &row : rows) {
      SCOPED_TRACE(row.hostType);
      // Cleared for each row, so the single DefineShader call expected below belongs to this row.
      fake.calls.clear();
      int32_t id = Define(Stream(row.tokenType));
      ASSERT_GE(id, 0);
      std::vector<FakeHostCall> defines = fake.CallsOf(HOSTOPS_SLOT_DefineShader);
      ASSERT_EQ(defines.size(), 1u);
      EXPECT_EQ(defines[0].args[0], row.hostType);
      EXPECT_EQ(defines[0].args[1], uint32_t(id));
      // The recorded program pointer is only compared with zero here. Its memory has been given
      // back by the time Define returns, so it must not be read through.
      EXPECT_NE(defines[0].args[2], 0u) << "a program";
      EXPECT_NE(defines[0].args[3], 0u) << "the parsed signature";
      EXPECT_EQ(fake.shaders.count(uint32_t(id)), 1u);
   }
   // Neither row destroys its shader, so the two rows together cost two ids.
   EXPECT_EQ(Shim3D_FreeShaderIds(), freeIds - 2);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), emit) << "program freed after the call";
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE), parse);
}

TEST_F(Shim3DShaderTest, DestroyReleasesTheIdAndIgnoresTheFailedHandle)
{
   int32_t id = Define(Stream(sm4enc::kPixel));
   ASSERT_GE(id, 0);
   uint32_t freeIds = Shim3D_FreeShaderIds();
   fake.calls.clear();
   // -1 is what a failed define returns, and 16384 is one past the highest id, 16383. Both must be
   // dropped before the host is called or an id is put back.
   Shim3D_DXDestroyShader(-1);
   Shim3D_DXDestroyShader(16384);
   EXPECT_TRUE(fake.calls.empty());
   EXPECT_EQ(Shim3D_FreeShaderIds(), freeIds);
   Shim3D_DXDestroyShader(id);
   ASSERT_EQ(fake.Count(HOSTOPS_SLOT_DestroyShader), 1u);
   EXPECT_EQ(fake.calls[0].args[0], uint32_t(id));
   EXPECT_EQ(Shim3D_FreeShaderIds(), freeIds + 1);
}

TEST_F(Shim3DShaderTest, AStreamThatDoesNotTranslateGivesMinusOneAndLeavesNothing)
{
   // vs: 4097 moves of distinct immediates; the TARGI translation holds 4096.
   using namespace sm4enc;
   // The second word holds the stream's total length in words. It stays 0 until the instructions
   // are appended and is filled in afterwards.
   std::vector<uint32_t> w{0x00010040, 0};
   Append(w, IW(kDclTemps, {1}));
   for (uint32_t i = 0; i < 4097; i++) {
      // Move 0 uses the values 0 to 3, move 1 uses 4 to 7, and so on. No two moves share an
      // immediate, so the translation needs 4097 of them, one more than fits.
      Append(w, I(kMov, {Dst(0, 0), Imm4(4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3)}));
   }
   Append(w, Ret());
   w[1] = uint32_t(w.size());
   // The stream passes validation first, which shows that the -1 below comes from the translation
   // and not from a malformed program.
   ASSERT_TRUE(ShaderParse_ValidateSM4(SM4_PROGRAM_VERTEX, w.data(), uint32_t(w.size() * 4), 3));
   // Both settings of emitSPIRV must refuse the stream and clean up alike: no host call, no id
   // lost, and both pools at their earlier counts.
   for (uint8_t spirv = 0; spirv < 2; spirv++) {
      SCOPED_TRACE(int(spirv));
      const_cast<Shim3DHostCaps *>(Shim3D_HostCaps())->emitSPIRV = spirv;
      uint64_t emit = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
      uint64_t parse = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE);
      uint32_t freeIds = Shim3D_FreeShaderIds();
      fake.calls.clear();
      EXPECT_EQ(Define(w), -1);
      EXPECT_TRUE(fake.calls.empty());
      EXPECT_EQ(Shim3D_FreeShaderIds(), freeIds);
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), emit);
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE), parse);
   }
   // The loop uses EXPECT checks, which do not leave the test, so the caps are set back even when
   // one of them fails.
   const_cast<Shim3DHostCaps *>(Shim3D_HostCaps())->emitSPIRV = 0;
}

TEST_F(Shim3DShaderTest, CapsByte7SplitsTheDeclarationsOfOneRegister)
{
   // hs: a fork phase declaring vicp[3][0].xy and vicp[3][0].zw.
   // Without the split the two declarations merge into one.
   using namespace sm4enc;
   std::vector<uint32_t> w = Program(
      kHull, 0x50,
      {I(kHsDecls), I(kDclInputControlPointCount, {}, 3), I(kDclOutputControlPointCount, {}, 3),
       I(kDclTessDomain, {}, 2), I(kDclTessPartitioning, {}, 1), I(kDclTessOutputPrimitive, {}, 3),
       I(kHsForkPhase), IW(153, {1}), I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, 3, 0, "xy")}),
       I(kDclInput, {Dst2(SM4_OPERAND_INPUT_CONTROL_POINT, 3, 0, "zw")}), IW(kDclTemps, {1}),
       I(kMov, {Dst(SM4_OPERAND_TEMP, 0), Src2(SM4_OPERAND_INPUT_CONTROL_POINT, 0, 0)}), Ret()});
   ASSERT_TRUE(ShaderParse_ValidateSM4(SM4_PROGRAM_HULL, w.data(), uint32_t(w.size() * 4), 3));
   uint32_t lengths[2] = {};
   for (uint8_t split = 0; split < 2; split++) {
      const_cast<Shim3DHostCaps *>(Shim3D_HostCaps())->splitRegisterDecls = split;
      // The length is read inside the host call because the program exists only for that long. The
      // split index picks the slot, so lengths[0] is the merged form and lengths[1] the split one.
      fake.onCall = [&](const FakeHostCall &c) {
         if (c.slot == HOSTOPS_SLOT_DefineShader) {
            lengths[split] =
               TARGIFormat_ProgramLength(reinterpret_cast<const TARGIProgram *>(c.args[2]));
         }
      };
      int32_t id = Define(w);
      ASSERT_GE(id, 0);
      Shim3D_DXDestroyShader(id);
   }
   const_cast<Shim3DHostCaps *>(Shim3D_HostCaps())->splitRegisterDecls = 0;
   // A non-zero length proves that the callback ran; otherwise the comparison below could pass
   // with lengths[0] still at its initial 0.
   EXPECT_GT(lengths[0], 0u);
   EXPECT_GT(lengths[1], lengths[0]) << "one more input declaration";
}

TEST_F(Shim3DShaderTest, GuestsCannotTakeTheLastIds)
{
   std::vector<uint32_t> taken;
   uint32_t id;
   // Guest ids run out while SHIM3D_GUEST_ID_RESERVE ids are still free. The ids taken are kept so
   // that they can be returned at the end.
   while (Shim3D_TakeGuestShaderId(&id)) {
      taken.push_back(id);
   }
   EXPECT_EQ(Shim3D_FreeShaderIds(), SHIM3D_GUEST_ID_RESERVE);
   fake.calls.clear();
   EXPECT_EQ(Define(Stream(sm4enc::kPixel)), -1) << "no panic, a refusal";
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), 0u);
   // The internal shaders still find theirs.
   uint32_t internal = Shim3D_TakeInternalShaderId();
   // An internal shader may draw on the reserve, so this succeeds in the same state in which the
   // guest define above was refused.
   EXPECT_LT(internal, SHIM3D_NUM_SHADER_IDS);
   Shim3D_ReleaseShaderId(internal);
   for (uint32_t t : taken) {
      Shim3D_ReleaseShaderId(t);
   }
   // With the ids returned the slab is full again, which also shows that the refused define kept
   // none.
   EXPECT_EQ(Shim3D_FreeShaderIds(), SHIM3D_NUM_SHADER_IDS);
}

TEST_F(Shim3DShaderTest, PreDXShadersAreLeftToTheVariants)
{
   int32_t cid = Shim3D_DefineContext(false);
   std::vector<uint32_t> w = {0xFFFF0200, 0x0000FFFF};
   fake.calls.clear();
   Shim3D_DefineShader(cid, 3, 1, uint32_t(w.size() * 4), w.data());
   EXPECT_TRUE(fake.calls.empty());
   Shim3D_DestroyShader(cid, 3, 1);
   // The context is current after these calls although neither the define nor the destroy reached
   // the host.
   EXPECT_EQ(Shim3D_CurrentContextId(), uint32_t(cid));
   EXPECT_TRUE(fake.calls.empty());
}

} // namespace
