/*
 * Builds whole token programs by driving the emitter and returns them as plain word vectors. Build
 * owns the life of the emitter context and runs a callback that declares registers and adds
 * instructions; the small operand helpers return changed copies to keep those callbacks short. The
 * named samples are written by hand around particular statements and extreme values, while the
 * random ones draw opcodes and operands from a seeded generator. The programs need not make sense
 * as shaders: what counts is that their words survive printing, parsing and emitting again.
 */
#include "lib/targi/tests/targiSamplePrograms.h"

#include <functional>
#include <random>

#include "lib/targi/targiOpcodes.h"
#include "public/targiEmit.h"

namespace {

// Finish must come before Destroy, since it produces the output from the context. The words are
// copied into the vector before the program is freed, so the caller has nothing to release.
std::vector<uint32_t> Build(uint32_t type, const std::function<void(TARGIEmitContext *)> &body)
{
   TARGIEmitContext *ctx = TARGIEmit_Create(type);
   body(ctx);
   TARGIEmitOutput out{};
   TARGIEmit_Finish(ctx, &out, nullptr);
   TARGIEmit_Destroy(ctx);
   StateRef_FreeDefConstants(&out.constRefs);
   std::vector<uint32_t> words(out.program, out.program + TARGIFormat_ProgramLength(out.program));
   TARGIEmit_FreeProgram(out.program);
   return words;
}

// Operand counts come from the list sizes, so an instruction without operands is written with two
// empty lists.
void Op(TARGIEmitContext *ctx, uint32_t opcode, std::vector<TARGIOperand> dst, std::vector<TARGIOperand> src,
        TARGIInstrExtras extras = TARGIInstrExtras{})
{
   TARGIEmit_Instruction(ctx, opcode, (uint32_t)dst.size(), dst.data(), (uint32_t)src.size(), src.data(), extras);
}

// Works on a copy, so the same register can be used elsewhere with its full mask.
TARGIOperand Masked(TARGIOperand op, uint32_t mask)
{
   op.mask = mask;
   return op;
}

TARGIOperand Swz(TARGIOperand op, uint32_t swizzle)
{
   op.swizzle = swizzle;
   return op;
}

// Makes the first index relative and keeps index0 as the constant part. Relative(CONST 4, TEMP, 1,
// 2) reads CONST[TEMP[1].z + 4].
TARGIOperand Relative(TARGIOperand op, uint32_t file, int32_t addrIndex, uint32_t comp)
{
   op.rel0.relative = 1;
   op.rel0.file = file;
   op.rel0.indexCount = 1;
   op.rel0.comp = comp;
   op.addrIndex0 = addrIndex;
   return op;
}

}  // namespace

std::vector<SampleProgram> TARGISamples_RoundTrip()
{
   std::vector<SampleProgram> v;
   // 3.0e-5 has no exact binary form, so the printed text needs enough digits to give back the
   // same bits; the other three values are exact.
   float f4[4] = {1.0f, -2.5f, 0.125f, 3.0e-5f};

   v.push_back({"vertex", Build(TARGI_SHADER_VERT, [&](TARGIEmitContext *c) {
      TARGIEmit_PropertyRefactoringAllowed(c);
      TARGIOperand pos = TARGIEmit_InputBySemantic(c, TARGI_SEM_POSITION, 0, 0, TARGI_MASK_XYZW);
      TARGIOperand nrm = TARGIEmit_InputBySemantic(c, TARGI_SEM_NORMAL, 0, 0, TARGI_MASK_XYZ);
      TARGIOperand o = TARGIEmit_OutputBySemantic(c, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
      TARGIOperand g = TARGIEmit_OutputBySemantic(c, TARGI_SEM_GENERIC, 3, TARGI_MASK_XY);
      // Two temporaries, because the MAD below addresses through TEMP[1].
      TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(c, 2));
      TARGIOperand m = TARGIEmit_FFPMatrix(c, 7, 0);
      Op(c, TARGI_OP_DP4, {Masked(t, TARGI_MASK_X)}, {pos, m});
      Op(c, TARGI_OP_MAD, {o}, {t, TARGIEmit_ImmFloat(c, f4, 4), Relative(TARGIEmit_ConstRegister(c, 4), TARGI_FILE_TEMP, 1, 2)});
      TARGIOperand neg = Swz(nrm, TARGI_Swizzle(1, 1, 0, 2));
      // Negate and absolute are set together with an uneven swizzle, yyxz, so that the text has to
      // carry all three on one operand.
      neg.negate = 1;
      neg.absolute = 1;
      TARGIOperand sat = Masked(g, TARGI_MASK_XY);
      // Saturate is set on the destination operand here, but ReEmitInstructions reads it back from
      // the instruction word.
      sat.saturate = 1;
      Op(c, TARGI_OP_MOV, {sat}, {neg});
      // No instruction uses the next three registers; they are here for their declaration tokens.
      TARGIEmit_ConstIntRegister(c, 2);
      TARGIEmit_ConstBoolRegister(c, 0);
      TARGIEmit_DeclareIndexableTemp(c, 2, 8, TARGI_MASK_XY);
      Op(c, TARGI_OP_RET, {}, {});
   })});

   v.push_back({"pixel", Build(TARGI_SHADER_FRAG, [&](TARGIEmitContext *c) {
      TARGIOperand col = TARGIEmit_InputBySemantic(c, TARGI_SEM_COLOR, 0, TARGI_INTERP_PERSPECTIVE, TARGI_MASK_XYZW);
      TARGIOperand uv = TARGIEmit_InputBySemantic(c, TARGI_SEM_GENERIC, 1, TARGI_INTERP_LINEAR_CENTROID, TARGI_MASK_XY);
      TARGIOperand o = TARGIEmit_OutputBySemantic(c, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
      TARGIOperand r = TARGIEmit_ResourceTyped(c, 0, TARGI_DIM_2D, TARGI_RET_FLOAT, TARGI_RET_FLOAT, TARGI_RET_FLOAT,
                                               TARGI_RET_FLOAT, 0);
      // Four different return types, so that components swapped in the text or the token would
      // show.
      TARGIOperand ms = TARGIEmit_ResourceTyped(c, 1, TARGI_DIM_2DMS, TARGI_RET_UINT, TARGI_RET_SINT, TARGI_RET_UNORM,
                                                TARGI_RET_SNORM, 4);
      TARGIOperand s = TARGIEmit_Sampler(c, 0);
      TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(c, 1));
      TARGIInstrExtras ex{};
      // One negative offset and one at 7, the top of the range that the random programs draw from,
      // check sign and width.
      ex.offsets[0] = -1;
      ex.offsets[1] = 2;
      ex.offsets[2] = 7;
      ex.hasResourceDim = true;
      ex.resourceDim = TARGI_DIM_2D;
      ex.hasReturnTypes = true;
      ex.returnTypes[0] = ex.returnTypes[1] = ex.returnTypes[2] = ex.returnTypes[3] = TARGI_RET_FLOAT;
      Op(c, TARGI_OP_SAMPLE, {t}, {Swz(uv, TARGI_Swizzle(0, 1, 1, 1)), r, s}, ex);
      TARGIOperand single = t;
      single.singleComp = 1;
      single.swizzle = 3;
      // The condition bit goes on a source operand but is stored in the instruction word. DISCARDC
      // is one of the opcodes whose text form shows it.
      single.condNonZero = 1;
      Op(c, TARGI_OP_DISCARDC, {}, {single});
      Op(c, TARGI_OP_LOAD, {t}, {col, ms});
      TARGIEmit_SpecialOutput(c, TARGI_FILE_OUTDEPTH);
      TARGIEmit_PrimitiveId(c);
      TARGIEmit_PropertyForceEarlyDepthStencil(c);
      Op(c, TARGI_OP_MUL, {o}, {t, col});
   })});

   v.push_back({"geometry", Build(TARGI_SHADER_GEOM, [&](TARGIEmitContext *c) {
      // The 3 is the vertex count of the input array and fits the triangle primitive set below.
      TARGIEmit_DeclareInput(c, 3, 0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
      TARGIEmit_DeclareInput(c, 3, 1, TARGI_SEM_GENERIC, 0, TARGI_MASK_XY);
      TARGIEmit_SetGSInputPrimitive(c, TARGI_PRIM_TRIANGLE);
      TARGIEmit_SetGSOutputPrimitive(c, TARGI_TOPO_TRIANGLE_STRIP, 0);
      // A second stream with another topology, so the stream number has to survive along with the
      // topology.
      TARGIEmit_SetGSOutputPrimitive(c, TARGI_TOPO_POINTS, 1);
      TARGIEmit_SetGSMaxOutputVertices(c, 3);
      TARGIEmit_SetGSInstanceCount(c, 2);
      TARGIOperand o0 = TARGIEmit_OutputAtRegisterStream(c, TARGI_SEM_POSITION, 0, 0, TARGI_MASK_XYZW, 0);
      TARGIEmit_OutputAtRegisterStream(c, TARGI_SEM_GENERIC, 0, 1, TARGI_MASK_X, 1);
      TARGIOperand in = TARGIEmit_MakeOperand(TARGI_FILE_IN, 2, 0);
      // index0 selects the register and index1 the vertex, so this is register 0 of the last of
      // three vertices.
      in.index1 = 2;
      TARGIOperand rel = TARGIEmit_MakeOperand(TARGI_FILE_IN, 2, 1);
      rel.rel1.relative = 1;
      rel.rel1.file = TARGI_FILE_TEMP;
      rel.rel1.indexCount = 1;
      rel.rel1.comp = 3;
      rel.addrIndex1 = 0;
      // With the address above, the vertex index is TEMP[0].w - 1: a relative second index with a
      // negative constant part.
      rel.index1 = -1;
      TARGIEmit_AllocTemps(c, 1);
      Op(c, TARGI_OP_MOV, {o0}, {in});
      Op(c, TARGI_OP_ADD, {o0}, {rel, in});
      TARGIOperand stream = TARGIEmit_MakeOperand(TARGI_FILE_STREAM, 1, 0);
      Op(c, TARGI_OP_EMIT_STREAM, {}, {stream});
      Op(c, TARGI_OP_CUT_STREAM, {}, {stream});
   })});

   v.push_back({"hull", Build(TARGI_SHADER_HULL, [&](TARGIEmitContext *c) {
      TARGIEmit_SetInputControlPointCount(c, 3);
      TARGIEmit_SetOutputControlPointCount(c, 3);
      TARGIEmit_SetTessDomain(c, TARGI_DOMAIN_TRI);
      TARGIEmit_SetTessPartitioning(c, TARGI_PARTITION_FRACTIONAL_ODD);
      TARGIEmit_SetTessOutputPrimitive(c, TARGI_TESSOUT_TRIANGLE_CW);
      TARGIEmit_SetHSMaxTessFactor(c, 64.0f);
      // What follows belongs to this phase until the next BeginSection, so each phase makes its
      // own declarations and ends with its own RET.
      TARGIEmit_BeginSection(c, TARGI_SECTION_HS_CONTROL_POINT_PHASE);
      TARGIEmit_DeclareInputControlPoint(c, 3, 0, TARGI_MASK_XYZW);
      TARGIOperand id = TARGIEmit_OutputControlPointId(c);
      TARGIOperand o = TARGIEmit_OutputAtRegister(c, TARGI_SEM_POSITION, 0, 0, TARGI_MASK_XYZW);
      TARGIOperand icp = TARGIEmit_MakeOperand(TARGI_FILE_INPUT_CONTROL_POINT, 2, 0);
      icp.rel1.relative = 1;
      icp.rel1.file = TARGI_FILE_OUTPUT_CONTROL_POINT_ID;
      // The address register has no index of its own. DecodeRel gives back a count of 1 for it, so
      // the emitter has to encode counts 0 and 1 with a zero index alike for the re-emit check to
      // hold.
      icp.rel1.indexCount = 0;
      Op(c, TARGI_OP_MOV, {o}, {icp});
      (void)id;
      Op(c, TARGI_OP_RET, {}, {});
      TARGIEmit_BeginSection(c, TARGI_SECTION_HS_FORK_PHASE);
      TARGIEmit_SetHSForkInstanceCount(c, 3);
      TARGIOperand fork = TARGIEmit_ForkInstanceId(c);
      TARGIEmit_DeclarePatchConstantRegister(c, 0, TARGI_MASK_X);
      TARGIOperand po = TARGIEmit_OutputAtRegister(c, TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR, 0, 0, TARGI_MASK_X);
      // A relative destination, OUT[TEMP[0].x + 0]; Relative only stores the register number, so
      // the temporary can be allocated afterwards.
      TARGIOperand outRel = Relative(po, TARGI_FILE_TEMP, 0, 0);
      TARGIEmit_AllocTemps(c, 1);
      Op(c, TARGI_OP_MOV, {outRel}, {fork});
      Op(c, TARGI_OP_RET, {}, {});
      TARGIEmit_BeginSection(c, TARGI_SECTION_HS_JOIN_PHASE);
      TARGIEmit_SetHSJoinInstanceCount(c, 1);
      TARGIEmit_JoinInstanceId(c);
      // The last two arguments are first register and count: this covers registers 0 to 2.
      TARGIEmit_DeclareIndexRange(c, TARGI_FILE_OUT, TARGI_MASK_X, 0, 3);
      Op(c, TARGI_OP_RET, {}, {});
   })});

   v.push_back({"domain", Build(TARGI_SHADER_DOMA, [&](TARGIEmitContext *c) {
      TARGIEmit_DeclareInputControlPoint(c, 3, 0, TARGI_MASK_XYZW);
      // One patch constant is declared with a semantic and the next without, giving two forms of
      // the declaration.
      TARGIEmit_DeclarePatchConstant(c, 0, TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR, 0, TARGI_MASK_X);
      TARGIEmit_DeclarePatchConstantRegister(c, 1, TARGI_MASK_XYZW);
      TARGIOperand dp = TARGIEmit_DomainPoint(c, TARGI_MASK_XYZ);
      TARGIEmit_SetInputControlPointCount(c, 3);
      TARGIEmit_SetTessDomain(c, TARGI_DOMAIN_TRI);
      TARGIOperand o = TARGIEmit_OutputBySemantic(c, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
      TARGIEmit_DeclareConstantBuffer(c, 2, 16);
      TARGIOperand cb = TARGIEmit_MakeOperand(TARGI_FILE_CB, 2, 5);
      // index1 is the buffer slot and index0 the element in it, so the MAD reads element 5 of
      // buffer 2.
      cb.index1 = 2;
      Op(c, TARGI_OP_MAD, {o}, {dp, cb, TARGIEmit_MakeOperand(TARGI_FILE_INPUT_PATCH_CONSTANT, 1, 1)});
   })});

   v.push_back({"compute", Build(TARGI_SHADER_COMP, [&](TARGIEmitContext *c) {
      TARGIEmit_PropertyThreadGroupCount(c, 8, 4, 1);
      TARGIEmit_PropertyEnableRawAndStructuredBuffers(c);
      TARGIOperand tid = TARGIEmit_ThreadId(c, TARGI_MASK_XY);
      TARGIOperand u = TARGIEmit_UAVStructured(c, 0, 16, true, false);
      TARGIOperand uraw = TARGIEmit_UAVRaw(c, 1, false);
      TARGIOperand ut = TARGIEmit_UAVTyped(c, 2, TARGI_DIM_2D, TARGI_RET_UINT, false);
      TARGIOperand rs = TARGIEmit_ResourceStructured(c, 0, 32);
      TARGIOperand rr = TARGIEmit_ResourceRaw(c, 1);
      TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(c, 2));
      int32_t zero = 0;
      TARGIOperand z = TARGIEmit_ImmInt(c, &zero, 1);
      // Structured access takes an element index and an offset into the element; raw access below
      // takes only the offset.
      Op(c, TARGI_OP_LD_STRUCTURED, {t}, {tid, z, rs});
      Op(c, TARGI_OP_LD_RAW, {t}, {z, rr});
      Op(c, TARGI_OP_STORE_STRUCTURED, {u}, {tid, z, t});
      Op(c, TARGI_OP_STORE_RAW, {uraw}, {z, t});
      Op(c, TARGI_OP_STORE_UAV_TYPED, {ut}, {tid, t});
      // The view is a source operand here, while the stores above take their view as destination.
      Op(c, TARGI_OP_IMM_ATOMIC_ALLOC, {Masked(t, TARGI_MASK_X)}, {u});
   })});

   v.push_back({"array32", Build(TARGI_SHADER_VERT, [&](TARGIEmitContext *c) {
      // Two rows of four words, with values that would change if the text treated them as signed
      // or as floats.
      const uint32_t rows[8] = {1, 2, 3, 4, 0xFFFFFFFFu, 0, 7, 0x80000000u};
      TARGIEmit_SetImmediateArray(c, rows, 8);
      TARGIOperand o = TARGIEmit_OutputBySemantic(c, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
      // Reads IMMX[TEMP[0].x + 1]. IMMX is a separate file from IMM, so CheckReader does not count
      // this index.
      Op(c, TARGI_OP_MOV, {o}, {Relative(TARGIEmit_MakeOperand(TARGI_FILE_IMMX, 1, 1), TARGI_FILE_TEMP, 0, 0)});
   })});

   v.push_back({"immediates", Build(TARGI_SHADER_FRAG, [&](TARGIEmitContext *c) {
      // The lowest int is written as a difference because 2147483648 does not fit in an int.
      int32_t ints[4] = {-2147483647 - 1, 2147483647, -1, 0};
      TARGIOperand i = TARGIEmit_ImmInt(c, ints, 4);
      uint32_t u[4] = {0xFFFFFFFFu, 0, 1, 0x80000000u};
      TARGIOperand uo = TARGIEmit_Immediate(c, u, 4, TARGI_IMM_UINT32);
      TARGIOperand b = TARGIEmit_ImmBool(c, true);
      // 0.1 has no exact binary form and -1.0e300 is far outside float range, so a path through
      // float would be noticed.
      TARGIOperand d = TARGIEmit_ImmDouble2(c, 0.1, -1.0e300);
      // Negative zero compares equal to zero but has other bits; with it go the smallest normal
      // and the largest finite float. The round trip compares words, so each must come back bit
      // for bit.
      float fl[3] = {-0.0f, 1.17549435e-38f, 3.40282347e38f};
      TARGIOperand f = TARGIEmit_ImmFloat(c, fl, 3);
      TARGIOperand o = TARGIEmit_OutputBySemantic(c, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW);
      Op(c, TARGI_OP_MOVC, {o}, {b, i, uo});
      Op(c, TARGI_OP_DADD, {o}, {d, d});
      Op(c, TARGI_OP_MOV, {o}, {f});
   })});

   v.push_back({"flow and labels", Build(TARGI_SHADER_VERT, [&](TARGIEmitContext *c) {
      TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(c, 1));
      TARGIOperand cond = t;
      // The first BREAKC leaves the loop on non-zero and the second on zero, so both states of the
      // condition bit are printed.
      cond.condNonZero = 1;
      Op(c, TARGI_OP_BGNLOOP, {}, {});
      Op(c, TARGI_OP_BREAKC, {}, {cond});
      Op(c, TARGI_OP_BREAKC, {}, {t});
      TARGIOperand ucond = t;
      ucond.singleComp = 1;
      Op(c, TARGI_OP_UIF, {}, {ucond});
      uint32_t pos = TARGIEmit_BeginInstruction(c, TARGI_OP_CAL, false, false, 0, 0, TARGIInstrExtras{});
      // A forward reference: label 3 is defined only after the main RET. Attaching the label needs
      // the instruction's position, which is why Op is not used for the two calls.
      TARGIEmit_AddLabelRef(c, pos, 3);
      TARGIEmit_EndInstruction(c, pos);
      Op(c, TARGI_OP_ELSE, {}, {});
      pos = TARGIEmit_BeginInstruction(c, TARGI_OP_CALLC, false, false, 0, 1, TARGIInstrExtras{});
      TARGIEmit_AddLabelRef(c, pos, 3);
      TARGIEmit_SrcOperand(c, t);
      TARGIEmit_EndInstruction(c, pos);
      Op(c, TARGI_OP_ENDIF, {}, {});
      Op(c, TARGI_OP_ENDLOOP, {}, {});
      Op(c, TARGI_OP_RET, {}, {});
      // The label must be defined right before BeginSub so that it points at the subroutine's
      // first token.
      TARGIEmit_DefineLabel(c, 3);
      TARGIEmit_BeginSub(c, false, 3);
      Op(c, TARGI_OP_SWITCH, {}, {t});
      int32_t one = 1;
      Op(c, TARGI_OP_CASE, {}, {TARGIEmit_ImmInt(c, &one, 1)});
      Op(c, TARGI_OP_DEFAULT, {}, {});
      Op(c, TARGI_OP_ENDSWITCH, {}, {});
      Op(c, TARGI_OP_ENDSUB, {}, {});
   })});

   v.push_back({"relative and 2D", Build(TARGI_SHADER_VERT, [&](TARGIEmitContext *c) {
      TARGIEmit_DeclareConstantBuffer(c, 14, 4096);
      // The indices in this program sit at the ends of signed ranges: -16384 and 16383 for 15
      // bits, -32768 and 32767 for 16 bits. A field read back without its sign, or cut short,
      // changes the operand.
      TARGIOperand cb = TARGIEmit_MakeOperand(TARGI_FILE_CB, 2, -16384);
      cb.index1 = 14;
      cb.rel0.relative = 1;
      cb.rel0.file = TARGI_FILE_TEMPX;
      // Two indices on the address register itself, which makes DecodeRel read the second address
      // word.
      cb.rel0.indexCount = 2;
      cb.rel0.comp = 1;
      cb.addrIndex0 = 16383;
      cb.addrSecond0 = -32768;
      TARGIOperand tx = TARGIEmit_MakeOperand(TARGI_FILE_TEMPX, 2, 32767);
      tx.index1 = -32768;
      tx.rel1.relative = 1;
      tx.rel1.file = TARGI_FILE_TEMP;
      tx.rel1.indexCount = 1;
      tx.rel1.comp = 3;
      tx.addrIndex1 = -16384;
      tx.mask = TARGI_MASK_W;
      TARGIEmit_DeclareIndexableTemp(c, 0, 1, 15);
      Op(c, TARGI_OP_MOV, {tx}, {cb});
      Op(c, TARGI_OP_MOV, {TARGIEmit_Temp(-32768)}, {TARGIEmit_MakeOperand(TARGI_FILE_CONST, 1, 16383)});
      TARGIEmit_DeclareVSConstRange(c, 0, 3);
   })});
   return v;
}

std::vector<uint32_t> TARGISamples_Random(uint32_t seed, uint32_t count)
{
   // The generator's sequence is fixed by the C++ standard, but the distribution's results and the
   // order in which call arguments are evaluated are not. A seed therefore names the same program
   // only within one toolchain.
   std::mt19937 rng(seed);
   // Both ends are inclusive: pick(0, 7) can return 8 different values.
   auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
   // Opcodes whose text form carries every bit the emitter writes: no
   // condition bits outside BREAKC, UIF and DISCARDC, no BGNSUB function bodies, no SYNC.
   return Build((uint32_t)pick(0, 1) ? TARGI_SHADER_VERT : TARGI_SHADER_FRAG, [&](TARGIEmitContext *c) {
      // Eight files, matching the pick(0, 7) calls below; change both together. IMM is absent
      // because CheckReader wants an immediate token behind each IMM index, and these programs
      // declare none.
      static const uint32_t kFiles[] = {TARGI_FILE_TEMP, TARGI_FILE_CONST, TARGI_FILE_IN, TARGI_FILE_OUT,
                                        TARGI_FILE_CONSTINT, TARGI_FILE_CB, TARGI_FILE_TEMPX, TARGI_FILE_CONSTSCRATCH};
      auto operand = [&](bool dst) {
         // Indices may fall outside what the scan accepts, such as IN[-7]. That is fine, since
         // RoundTrip only asks that both scans give the same answer.
         TARGIOperand op = TARGIEmit_MakeOperand(kFiles[pick(0, 7)], (uint32_t)pick(1, 2), pick(-100, 100));
         op.index1 = pick(-5, 5);
         if (dst) {
            op.mask = (uint32_t)pick(1, 15);
            op.saturate = pick(0, 3) == 0;
         } else {
            op.swizzle = (uint32_t)pick(0, 255);
            op.singleComp = pick(0, 3) == 0;
            if (op.singleComp) {
               // Copies the two-bit selector into all four places: 2 * 0x55 = 0xAA, which is zzzz.
               op.swizzle = (op.swizzle & 3) * 0x55;
            }
            op.negate = pick(0, 1);
            op.absolute = pick(0, 1);
         }
         if (pick(0, 2) == 0) {
            op.rel0.relative = 1;
            op.rel0.file = kFiles[pick(0, 7)];
            op.rel0.indexCount = (uint32_t)pick(1, 2);
            op.rel0.comp = (uint32_t)pick(0, 3);
            op.addrIndex0 = pick(-50, 50);
            // Without a second index this must be 0, the value DecodeRel gives back.
            op.addrSecond0 = op.rel0.indexCount == 2 ? pick(-50, 50) : 0;
         }
         // A second index can be relative only if the operand has one.
         if (op.indexCount == 2 && pick(0, 3) == 0) {
            op.rel1.relative = 1;
            op.rel1.file = TARGI_FILE_TEMP;
            op.rel1.indexCount = 1;
            op.rel1.comp = (uint32_t)pick(0, 3);
            op.addrIndex1 = pick(0, 9);
         }
         return op;
      };
      for (uint32_t i = 0; i < count; i++) {
         uint32_t opcode;
         // Draws again until the opcode is usable. CAL and CALLC are left out because they take a
         // label, and this loop attaches none.
         do {
            opcode = (uint32_t)pick(0, TARGI_OP_COUNT - 1);
         } while (opcode == TARGI_OP_BGNSUB || opcode == TARGI_OP_SYNC || opcode == TARGI_OP_CAL ||
                  opcode == TARGI_OP_CALLC);
         const TARGIOpcodeInfo *info = TARGIOpcodes_GetInfo(opcode);
         // The arrays must hold the largest destination and source counts in the opcode table; an
         // opcode with more operands needs them enlarged.
         TARGIOperand dst[2], src[5];
         for (uint32_t k = 0; k < TARGIOpcodes_NumDst(*info); k++) {
            dst[k] = operand(true);
         }
         for (uint32_t k = 0; k < TARGIOpcodes_NumSrc(*info); k++) {
            src[k] = operand(false);
         }
         bool cond = opcode == TARGI_OP_BREAKC || opcode == TARGI_OP_UIF || opcode == TARGI_OP_DISCARDC;
         if (TARGIOpcodes_NumSrc(*info) > 0) {
            // The condition belongs to the first source and is drawn only for the three opcodes
            // that print it.
            src[0].condNonZero = cond && pick(0, 1);
         }
         TARGIInstrExtras ex{};
         if (pick(0, 4) == 0) {
            ex.offsets[0] = (int8_t)pick(-8, 7);
            ex.offsets[1] = (int8_t)pick(-8, 7);
            ex.offsets[2] = (int8_t)pick(-8, 7);
         }
         if (pick(0, 4) == 0) {
            ex.hasResourceDim = true;
            ex.resourceDim = (uint8_t)pick(0, 12);
            // Return types are drawn only together with a resource dimension, never alone.
            if (pick(0, 1)) {
               ex.hasReturnTypes = true;
               for (uint8_t &r : ex.returnTypes) {
                  r = (uint8_t)pick(0, 8);
               }
            }
         }
         TARGIEmit_Instruction(c, opcode, TARGIOpcodes_NumDst(*info), dst, TARGIOpcodes_NumSrc(*info), src, ex);
      }
   });
}
