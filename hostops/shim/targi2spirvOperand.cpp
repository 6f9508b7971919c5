// TARGI-to-SPIR-V translator: operand access. Every TARGI register value is
// a float4 of raw 32-bit patterns; `T2S_LoadSrcOperand` reads one source
// (with swizzle and modifiers) and `T2S_StoreDstOperand` writes one
// destination (with saturation and the write mask).
//
// Relative indices into Private arrays (TEMP, TEMPX, the immediate array
// and the index-range arrays) are checked: reads outside the array give
// float4(0), writes outside it are skipped.
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/targi2spirvInt.h"
#include "lib/targi/targiOpcodes.h"
#include "platform/qelbase/log.h"

namespace {

// Process-wide flag, set by the first relatively indexed constant buffer, so the message is logged
// once and not again for later operands or programs.
bool gDynamicCBLogged = false;

uint32_t Type(TARGI2SPIRVState *st, uint32_t cls)
{
   return st->emit.typeIds[cls];
}

uint32_t ConstInt(TARGI2SPIRVState *st, int32_t v)
{
   return SPIRVEmit_ConstantInt(&st->emit, v);
}

uint32_t Float4(TARGI2SPIRVState *st)
{
   return Type(st, SPIRV_CLASS_FLOAT4);
}

uint32_t Zero4(TARGI2SPIRVState *st)
{
   return SPIRVEmit_ConstantZero(&st->emit, SPIRV_CLASS_FLOAT4);
}

// Reads element `index` of a Private float4 (or int4) array of `length`
// elements; `relative` checks the index at run time.
uint32_t LoadPrivateElement(TARGI2SPIRVState *st, uint32_t var, uint32_t length, uint32_t cls,
                            uint32_t index, bool relative)
{
   // An id of 0 stands for "no check", which is how a constant index passes through; for those the
   // callers have compared the index with the array length beforehand.
   uint32_t inBounds = 0;
   if (relative) {
      T2SCheckedIndex ci = T2S_CheckIndex(st, index, length);
      // The load below is emitted without a branch, so it runs even for a bad index. It therefore
      // has to use the checked index, and the wrong element it may fetch is replaced by zero at
      // the end.
      index = ci.safe;
      inBounds = ci.inBounds;
   }
   uint32_t ptr = T2S_AccessChain(st, st->privatePtr[cls], var, index, 0);
   uint32_t v = T2S_Load(st, Type(st, cls), ptr);
   // Only the immediate array is stored as int4. The bitcast keeps its bit patterns and gives
   // callers the float4 that each register value has.
   if (cls != SPIRV_CLASS_FLOAT4) {
      v = T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, v);
   }
   return T2S_ZeroUnless(st, inBounds, v);
}

// A constant-file element: access chain (member, element) and one load.
// Relative indices are compared (unsigned) with `sizeId`, 0 = unchecked.
uint32_t LoadConstantElement(TARGI2SPIRVState *st, const SPIRVConstantBuffer *cb, uint32_t index,
                             uint32_t sizeId)
{
   uint32_t inBounds = 0;
   if (sizeId != 0) {
      // Comparing as unsigned covers negative indices with a single test. With a size of 16, index
      // 15 passes, while 16 and -1 (0xFFFFFFFF) both fail.
      uint32_t u = T2S_Bitcast(st, SPIRV_CLASS_UINT, index);
      uint32_t size = T2S_Bitcast(st, SPIRV_CLASS_UINT, sizeId);
      inBounds = T2S_Binary(st, spv::OpULessThan, SPIRV_CLASS_BOOL, u, size);
      // A failing index is redirected to element 0 so that the unconditional load stays inside the
      // block; the result is then discarded in favour of zero.
      index = T2S_Select(st, SPIRV_CLASS_INT, inBounds, index, ConstInt(st, 0));
   }
   uint32_t ptr = T2S_AccessChain(st, cb->elementPointerTypeId, cb->variableId, cb->zeroId, index);
   uint32_t v = T2S_Load(st, cb->elementTypeId, ptr);
   // Buffers may be declared with a non-float element type, such as integers; their bits are
   // reinterpreted, not converted.
   if (cb->elementTypeId != Float4(st)) {
      v = T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, v);
   }
   return T2S_ZeroUnless(st, inBounds, v);
}

// The decoded source words plus the raw words that describe its address registers and second
// index, gathered once so the read functions need not go back to the record. `index1` is to be
// decoded only when `hasIndex1` is set.
struct SrcFields {
   TARGISrcWords s;
   uint32_t addr0, addr0s, index1;
   bool hasIndex1;
};

// `cbSlot` is the constant buffer number, or -1 for the extra constant files. It decides where the
// size for the run-time check comes from: the extra files use their declared length, while buffers
// depend on the options.
uint32_t ReadConstantFile(TARGI2SPIRVState *st, const SPIRVConstantBuffer *cb, const SrcFields &f,
                          int32_t cbSlot)
{
   if (cb->variableId == 0) {
      return T2S_Fail(st);
   }
   // A constant index is settled at translation time: out of range fails the whole translation,
   // and in range needs no run-time check, hence the size id of 0.
   if (!f.s.relative) {
      if (f.s.index < 0 || (uint32_t)f.s.index >= cb->length) {
         return T2S_Fail(st);
      }
      return LoadConstantElement(st, cb, ConstInt(st, f.s.index), 0);
   }
   uint32_t index = T2S_IndexValue(st, f.s.index, true, f.addr0, f.addr0s);
   if (st->failed) {
      return 0;
   }
   // Stays 0, meaning no comparison is emitted, when the file is a constant buffer and
   // `checkConstantBufferSize` is off.
   uint32_t sizeId = 0;
   if (cbSlot >= 0) {
      if (st->options->checkConstantBufferSize) {
         if (st->cbSizeBase != -1) {
            const SPIRVConstantBuffer *extra = &st->extraConstants[SPIRV_EXTRA_EXTRA];
            // Buffer sizes are packed four to a float4 starting at element `cbSizeBase`. With a
            // base of 2, slot 6 is found in element 2 + 6/4 = 3, component 6 % 4 = 2.
            uint32_t element = (uint32_t)st->cbSizeBase + (uint32_t)cbSlot / 4;
            if (extra->variableId == 0 || element >= extra->length) {
               return T2S_Fail(st);
            }
            uint32_t v = LoadConstantElement(st, extra, ConstInt(st, (int32_t)element), 0);
            // The size is an integer kept in a float component, so its bits are reinterpreted; a
            // numeric conversion would give a different number.
            sizeId = T2S_Bitcast(st, SPIRV_CLASS_INT,
                                 T2S_Extract(st, SPIRV_CLASS_FLOAT, v, (uint32_t)cbSlot % 4));
         } else {
            // Without a size table the declared length, known at translation time, is the limit.
            sizeId = ConstInt(st, (int32_t)cb->length);
         }
      }
   } else {
      sizeId = ConstInt(st, (int32_t)cb->length);
   }
   return LoadConstantElement(st, cb, index, sizeId);
}

// Reads a stage input or control point register. The register is first resolved to a table, vertex
// and range; then each run-time index is checked and replaced by its safe value, and the checks
// are joined so that one failing index is enough to make the whole result zero.
uint32_t ReadIO(TARGI2SPIRVState *st, const uint32_t *rec, uint32_t file, const SrcFields &f)
{
   T2SResolved res;
   uint32_t swizzle = f.s.swizzle;
   // The low two bits of the swizzle are the component that lands in x, and the lookup is made
   // with that component. A 0 returned here becomes a translation failure in `T2S_LoadSrcOperand`.
   if (!T2S_ResolveIORegister(st, rec, true, file, f.s.index, swizzle & 3, &res)) {
      return 0;
   }
   const T2SIOTable *t = &st->io[res.table];
   uint32_t inBounds = 0;
   if (res.vertexRelative && t->arraySize > 0) {
      T2SCheckedIndex ci = T2S_CheckIndex(st, res.vertexIndex, t->arraySize);
      res.vertexIndex = ci.safe;
      inBounds = ci.inBounds;
   }
   uint32_t rangeIndex = res.rangeIndex;
   if (rangeIndex != 0 && t->rangeVar != 0) {
      // `rangeEnd` is exclusive: a range covering registers 4 to 7 has first 4 and end 8, so the
      // checked length is 4.
      T2SCheckedIndex ci = T2S_CheckIndex(st, rangeIndex, (uint32_t)(t->rangeEnd - t->rangeFirst));
      rangeIndex = ci.safe;
      inBounds = T2S_AndBool(st, inBounds, ci.inBounds);
   }
   uint32_t ptr = T2S_AccessIndexedIORegister(st, res.table, res.vertexIndex, rangeIndex, f.s.index);
   uint32_t v;
   // A pointer means the register is backed by an array of whole float4 values, so the swizzle is
   // applied after the load. Otherwise the register is put together by `T2S_LoadIORegister`, which
   // takes the swizzle itself.
   if (ptr != 0) {
      v = T2S_Load(st, Float4(st), ptr);
      if (swizzle != TARGI_SWIZZLE_XYZW) {
         v = T2S_SwizzleFloat4(st, v, swizzle);
      }
   } else {
      v = T2S_LoadIORegister(st, res.table, res.vertexIndex, f.s.index, swizzle, 15);
   }
   return T2S_ZeroUnless(st, inBounds, v);
}

// Scalar integer built-ins appear to the program as registers holding the same bits in all
// components, so that whatever swizzle follows sees the same value.
uint32_t SplatIntVar(TARGI2SPIRVState *st, uint32_t var)
{
   uint32_t i = T2S_Load(st, Type(st, SPIRV_CLASS_INT), var);
   return T2S_SplatFloatBits(st, i);
}

// `var` points at a field of the state that is 0 until first use. Storing the id there makes later
// reads share one variable, so a built-in is declared only if the program reads it, and then just
// once.
uint32_t OnDemand(TARGI2SPIRVState *st, uint32_t *var, uint32_t builtIn, uint32_t cls)
{
   if (*var == 0) {
      *var = T2S_DeclareBuiltInVariable(st, builtIn, cls, T2S_SC_INPUT);
   }
   return *var;
}

// Yields the float4 id of the unmodified register, or 0 on failure. `swizzled` is set only on the
// input and control point path, which applies the swizzle itself; the caller must not apply it a
// second time there.
uint32_t ReadRegister(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i, const SrcFields &f,
                      bool *swizzled)
{
   const uint32_t *rec = t->src[i];
   *swizzled = false;
   SPIRVEmitContext *e = &st->emit;
   if (!T2S_FileAllowed(st->stage, f.s.file)) {
      return T2S_Fail(st);
   }
   switch (f.s.file) {
   case TARGI_FILE_CONST:
      // The same register file covers two blocks, and the presence of a second index selects
      // between them. The -1 marks the file as not being a constant buffer.
      return ReadConstantFile(
         st, &st->extraConstants[f.hasIndex1 ? SPIRV_EXTRA_EXTRA : SPIRV_EXTRA_FLOAT], f, -1);
   case TARGI_FILE_CONSTSCRATCH:
      return ReadConstantFile(st, &st->extraConstants[SPIRV_EXTRA_SCRATCH], f, -1);
   case TARGI_FILE_CONSTBOOL:
      return ReadConstantFile(st, &st->extraConstants[SPIRV_EXTRA_BOOL], f, -1);
   case TARGI_FILE_CONSTINT:
      return ReadConstantFile(st, &st->extraConstants[SPIRV_EXTRA_INT], f, -1);
   case TARGI_FILE_CB: {
      // The second index names the buffer and the first the element in it; with no second index
      // the operand refers to buffer 0.
      int32_t slot = f.hasIndex1 ? TARGIFormat_Index1Value(f.index1) : 0;
      if (f.hasIndex1 && TARGIFormat_Index1Relative(f.index1)) {
         if (!gDynamicCBLogged) {
            gDynamicCBLogged = true;
            Log("targi2spirv: Dynamic constant buffers are not supported.They will always be "
                "mapped to buffer 0.\n");
         }
         slot = 0;
      }
      if (slot < 0 || slot >= 16) {
         return T2S_Fail(st);
      }
      return ReadConstantFile(st, &st->constantBuffers[slot], f, slot);
   }
   case TARGI_FILE_TEMP: {
      if (st->tempArrayVar == 0) {
         return T2S_Fail(st);
      }
      // The sign is tested before the cast, and only constant indices are judged here. A relative
      // operand may have a base that is out of range by itself, since the address register is
      // still to be added.
      if (!f.s.relative && (f.s.index < 0 || (uint32_t)f.s.index >= st->tempCount)) {
         return T2S_Fail(st);
      }
      uint32_t index = T2S_IndexValue(st, f.s.index, f.s.relative, f.addr0, f.addr0s);
      return LoadPrivateElement(st, st->tempArrayVar, st->tempCount, SPIRV_CLASS_FLOAT4, index,
                                f.s.relative);
   }
   case TARGI_FILE_TEMPX: {
      // The second index picks one of the separately declared arrays and the first an element of
      // it. Each array has its own length, so the bounds come from the table entry and not from a
      // shared count.
      int32_t n = f.hasIndex1 ? TARGIFormat_Index1Value(f.index1) : 0;
      if (n < 0 || (uint32_t)n >= st->tempxCount || st->tempxTable == nullptr ||
          st->tempxTable[n].variable == 0) {
         return T2S_Fail(st);
      }
      const T2STempx &a = st->tempxTable[n];
      if (!f.s.relative && (f.s.index < 0 || (uint32_t)f.s.index >= a.length)) {
         return T2S_Fail(st);
      }
      uint32_t index = T2S_IndexValue(st, f.s.index, f.s.relative, f.addr0, f.addr0s);
      return LoadPrivateElement(st, a.variable, a.length, SPIRV_CLASS_FLOAT4, index, f.s.relative);
   }
   case TARGI_FILE_IMM: {
      // Immediates are separate constants with no array behind them, so a run-time index has
      // nothing to address and is refused. Relative access to literal data goes through the array
      // file below.
      if (f.s.relative || f.s.index < 0 || (uint32_t)f.s.index >= st->immediateCount) {
         return T2S_Fail(st);
      }
      const T2SImmediate &imm = st->immediates[f.s.index];
      if (imm.typeClass == SPIRV_CLASS_FLOAT4) {
         return imm.constantId;
      }
      return T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, imm.constantId);
   }
   case TARGI_FILE_IMMX: {
      if (st->icbVar == 0) {
         return T2S_Fail(st);
      }
      if (!f.s.relative && (f.s.index < 0 || (uint32_t)f.s.index >= st->icbLength)) {
         return T2S_Fail(st);
      }
      uint32_t index = T2S_IndexValue(st, f.s.index, f.s.relative, f.addr0, f.addr0s);
      return LoadPrivateElement(st, st->icbVar, st->icbLength, SPIRV_CLASS_INT4, index,
                                f.s.relative);
   }
   case TARGI_FILE_IN:
   case TARGI_FILE_INPUT_CONTROL_POINT:
   case TARGI_FILE_INPUT_PATCH_CONSTANT:
   case TARGI_FILE_OUTPUT_CONTROL_POINT:
      if (st->stage == T2S_COMP) {
         return T2S_Fail(st);
      }
      *swizzled = true;
      return ReadIO(st, rec, f.s.file, f);
   case TARGI_FILE_PRIMID:
      return SplatIntVar(st, T2S_PrimitiveIdVar(st));
   case TARGI_FILE_OUTPUT_CONTROL_POINT_ID:
      // Unlike the built-ins fetched through `OnDemand`, this variable is not created here; a
      // program reading it before it exists is refused.
      if (st->hullInvocationIdVar == 0) {
         return T2S_Fail(st);
      }
      return SplatIntVar(st, st->hullInvocationIdVar);
   case TARGI_FILE_INPUT_FORK_INSTANCE_ID:
   case TARGI_FILE_INPUT_JOIN_INSTANCE_ID:
      if (st->hullControlPointVar == 0) {
         return T2S_Fail(st);
      }
      return SplatIntVar(st, st->hullControlPointVar);
   case TARGI_FILE_INPUT_GS_INSTANCE_ID:
      return SplatIntVar(st, OnDemand(st, &st->gsInvocationIdVar, spv::BuiltInInvocationId,
                                      SPIRV_CLASS_INT));
   case TARGI_FILE_INPUT_DOMAIN_POINT: {
      uint32_t v = T2S_Load(st, Type(st, SPIRV_CLASS_FLOAT3),
                            OnDemand(st, &st->tessCoordVar, spv::BuiltInTessCoord,
                                     SPIRV_CLASS_FLOAT3));
      // The constant is made before the instruction is appended, so nothing else is emitted
      // between reserving its words and filling them in.
      uint32_t one = SPIRVEmit_ConstantFloat(e, 1.0f);
      uint32_t id = SPIRVEmit_NewId(e);
      // The vector is built from a float3 and a scalar, which SPIR-V allows: x, y and z come from
      // the tessellation coordinate and w is 1.0.
      uint32_t *w = SPIRVEmit_AppendInstruction(e, SPIRV_SECTION_CODE, spv::OpCompositeConstruct, 4);
      w[0] = Float4(st);
      w[1] = id;
      w[2] = v;
      w[3] = one;
      return id;
   }
   case TARGI_FILE_INPUT_COVERAGE_MASK: {
      uint32_t c = st->key->fixedCoverageMask;
      // A nonzero mask in the key overrides the built-in: the read becomes a constant and no input
      // variable is declared.
      if (c != 0) {
         return T2S_Bitcast(st, SPIRV_CLASS_FLOAT4,
                            SPIRVEmit_ConstantInt4(e, (int32_t)c, (int32_t)c, (int32_t)c, (int32_t)c));
      }
      // SPIR-V requires the sample mask to be an array of integers, so `OnDemand`, which declares
      // plain classes, does not fit. A one-element array is created on first use and element 0 is
      // read.
      if (st->sampleMaskInVar == 0) {
         uint32_t ptr = SPIRVEmit_ArrayType(e, Type(st, SPIRV_CLASS_INT), 0, 1, 0, T2S_SC_INPUT);
         st->sampleMaskInVar = T2S_Variable(st, ptr, T2S_SC_INPUT, 0);
         T2S_Decorate1(st, st->sampleMaskInVar, spv::DecorationBuiltIn, spv::BuiltInSampleMask);
         T2S_AddInterfaceId(st, st->sampleMaskInVar);
      }
      uint32_t p = T2S_AccessChain(st, st->inputPtr[SPIRV_CLASS_INT], st->sampleMaskInVar,
                                   ConstInt(st, 0), 0);
      return SplatIntVar(st, p);
   }
   case TARGI_FILE_INPUT_THREAD_ID:
      return T2S_LoadUint3AsFloat4(st, OnDemand(st, &st->globalInvocationIdVar,
                                                spv::BuiltInGlobalInvocationId, SPIRV_CLASS_UINT3));
   case TARGI_FILE_INPUT_THREAD_GROUP_ID:
      return T2S_LoadUint3AsFloat4(
         st, OnDemand(st, &st->workgroupIdVar, spv::BuiltInWorkgroupId, SPIRV_CLASS_UINT3));
   case TARGI_FILE_INPUT_THREAD_ID_IN_GROUP:
      return T2S_LoadUint3AsFloat4(st, OnDemand(st, &st->localInvocationIdVar,
                                                spv::BuiltInLocalInvocationId, SPIRV_CLASS_UINT3));
   case TARGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED: {
      uint32_t var = OnDemand(st, &st->localInvocationIndexVar, spv::BuiltInLocalInvocationIndex,
                              SPIRV_CLASS_UINT);
      return T2S_SplatFloatBits(st, T2S_Load(st, Type(st, SPIRV_CLASS_UINT), var));
   }
   default: {
      // OUT is not readable and the other files have no read path; a guest
      // program that reads them is refused.
      const char *name = TARGINames_Name(TARGI_NAMES_FILE, f.s.file);
      Warning("TARGI FILE %s not implemented\n", name != nullptr ? name : "?");
      return T2S_Fail(st);
   }
   }
}

// Modifiers work on the swizzled value, absolute before negate, so having both gives -|x|: -3
// becomes 3 and then -3 again. The class tells how to interpret the bits; the value goes in and
// comes out as float4.
uint32_t ApplyModifiers(TARGI2SPIRVState *st, uint32_t v, uint32_t cls, bool absolute, bool negate)
{
   SPIRVEmitContext *e = &st->emit;
   bool doubles = cls == TARGI_SRC_DOUBLE;
   bool f64 = doubles && st->options->hasFloat64;
   if (absolute) {
      if (f64) {
         uint32_t d = T2S_Bitcast(st, SPIRV_CLASS_DOUBLE2, v);
         d = T2S_Unary(st, 10000 + GLSLstd450FAbs, SPIRV_CLASS_DOUBLE2, d);
         v = T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, d);
      } else if (doubles) {
         uint32_t u = T2S_Bitcast(st, SPIRV_CLASS_UINT4, v);
         // Without float64 support a double is two 32-bit words, the high word second. Clearing
         // the top bit of y and w drops the two sign bits and leaves the remaining bits alone.
         uint32_t m[4] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu};
         u = T2S_Binary(st, spv::OpBitwiseAnd, SPIRV_CLASS_UINT4, u,
                        SPIRVEmit_ConstantVector(e, SPIRV_CLASS_UINT4, m));
         v = T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, u);
      } else {
         v = T2S_Unary(st, 10000 + GLSLstd450FAbs, SPIRV_CLASS_FLOAT4, v);
      }
   }
   if (!negate) {
      return v;
   }
   switch (cls) {
   case TARGI_SRC_DOUBLE:
      if (f64) {
         uint32_t d = T2S_Bitcast(st, SPIRV_CLASS_DOUBLE2, v);
         d = T2S_Unary(st, spv::OpFNegate, SPIRV_CLASS_DOUBLE2, d);
         return T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, d);
      } else {
         uint32_t u = T2S_Bitcast(st, SPIRV_CLASS_UINT4, v);
         // Flipping only the top bit of y and w changes the sign of both doubles without any
         // double arithmetic.
         uint32_t m[4] = {0, 0x80000000u, 0, 0x80000000u};
         u = T2S_Binary(st, spv::OpBitwiseXor, SPIRV_CLASS_UINT4, u,
                        SPIRVEmit_ConstantVector(e, SPIRV_CLASS_UINT4, m));
         return T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, u);
      }
   case TARGI_SRC_UNTYPED:
   case TARGI_SRC_FLOAT:
      return T2S_Unary(st, spv::OpFNegate, SPIRV_CLASS_FLOAT4, v);
   // Negating a condition means logical not: components equal to zero become 1.0 and the others
   // 0.0. The comparison is ordered, so a NaN counts as nonzero and gives 0.0.
   case TARGI_SRC_IF: {
      uint32_t isZero = T2S_Binary(st, spv::OpFOrdEqual, SPIRV_CLASS_BOOL4, v, Zero4(st));
      return T2S_Select(st, SPIRV_CLASS_FLOAT4, isZero,
                        SPIRVEmit_ConstantOne(e, SPIRV_CLASS_FLOAT4), Zero4(st));
   }
   case TARGI_SRC_INT:
   case TARGI_SRC_UINT: {
      uint32_t i = T2S_Bitcast(st, SPIRV_CLASS_INT4, v);
      // Both forms give the same two's complement result, for example 5 becomes 0xFFFFFFFB; the
      // option only chooses which instruction is emitted.
      if (st->options->negateBySubtract) {
         i = T2S_Binary(st, spv::OpISub, SPIRV_CLASS_INT4,
                        SPIRVEmit_ConstantZero(e, SPIRV_CLASS_INT4), i);
      } else {
         i = T2S_Unary(st, spv::OpSNegate, SPIRV_CLASS_INT4, i);
      }
      return T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, i);
   }
   case TARGI_SRC_HALF: {
      uint32_t u = T2S_Bitcast(st, SPIRV_CLASS_UINT4, v);
      // A half occupies the low 16 bits of each component, so its sign is bit 15; the upper 16
      // bits are left as they were.
      uint32_t m[4] = {0x8000, 0x8000, 0x8000, 0x8000};
      u = T2S_Binary(st, spv::OpBitwiseXor, SPIRV_CLASS_UINT4, u,
                     SPIRVEmit_ConstantVector(e, SPIRV_CLASS_UINT4, m));
      return T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, u);
   }
   default:
      return T2S_Fail(st);  // flow operands carry no negation
   }
}

}  // namespace

// Reads the register, applies the swizzle and then the modifiers. That order matters for doubles,
// whose sign masks expect the high words in y and w of the final arrangement.
uint32_t T2S_LoadSrcOperand(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i)
{
   if (i >= TARGIToken_NumSrc(*t)) {
      return T2S_Fail(st);
   }
   const uint32_t *rec = t->src[i];
   SrcFields f;
   f.s = TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]);
   f.addr0 = rec[TARGI_SRC_ADDR0];
   f.addr0s = rec[TARGI_SRC_ADDR0_SECOND];
   f.index1 = rec[TARGI_SRC_INDEX1];
   f.hasIndex1 = f.s.hasIndex1;
   uint32_t opcode = TARGIFormat_InstrOpcode(t->first);
   uint32_t cls = TARGIOpcodes_GetSrcType(opcode);
   if (opcode == TARGI_OP_DMOVC && i == 0) {  // DMOVC's condition is an integer
      cls = TARGI_SRC_UINT;
   }
   bool swizzled = false;
   uint32_t v = ReadRegister(st, t, i, f, &swizzled);
   // 0 is never a valid SPIR-V id, so a read that returned it is turned into a failure even if the
   // flag was not yet set.
   if (st->failed || v == 0) {
      return T2S_Fail(st);
   }
   if (!swizzled && f.s.swizzle != TARGI_SWIZZLE_XYZW) {
      v = T2S_SwizzleFloat4(st, v, f.s.swizzle);
   }
   return ApplyModifiers(st, v, cls, f.s.absolute, f.s.negate);
}

// `pointer` must point to a float4 in Private storage, since the component pointers made here have
// that storage class. Bit c of the mask enables component c; a mask of 0 stores nothing.
void T2S_StoreMasked(TARGI2SPIRVState *st, uint32_t pointer, uint32_t mask, uint32_t value)
{
   if (mask == 15) {
      T2S_Store(st, pointer, value);
      return;
   }
   // Each enabled component gets its own store, so the others keep their contents without being
   // read back. Mask 10 (binary 1010) writes y and w only.
   for (uint32_t c = 0; c < 4; c++) {
      if (!((mask >> c) & 1)) {
         continue;
      }
      uint32_t x = T2S_Extract(st, SPIRV_CLASS_FLOAT, value, c);
      uint32_t p = T2S_AccessChain(st, st->privatePtr[SPIRV_CLASS_FLOAT], pointer, ConstInt(st, (int32_t)c), 0);
      T2S_Store(st, p, x);
   }
}

namespace {

// Element `index` of a Private float4 array; a relative index outside the
// array skips the store.
void StorePrivateElement(TARGI2SPIRVState *st, uint32_t var, uint32_t length, uint32_t index,
                         bool relative, uint32_t mask, uint32_t value)
{
   if (!relative) {
      uint32_t ptr = T2S_AccessChain(st, st->privatePtr[SPIRV_CLASS_FLOAT4], var, index, 0);
      T2S_StoreMasked(st, ptr, mask, value);
      return;
   }
   T2SCheckedIndex ci = T2S_CheckIndex(st, index, length);
   // A write cannot be repaired afterwards as a read can, so it is put inside a branch. Within
   // that branch the original index is known to be in range and can be used directly; the block
   // must be closed by the matching `SPIRVEmit_EndIf`.
   SPIRVEmit_If(&st->emit, ci.inBounds, false);
   uint32_t ptr = T2S_AccessChain(st, st->privatePtr[SPIRV_CLASS_FLOAT4], var, index, 0);
   T2S_StoreMasked(st, ptr, mask, value);
   SPIRVEmit_EndIf(&st->emit);
}

// Encodes red, green and blue with a two-piece curve, linear for small values and a scaled power
// with an offset above, and passes alpha through unchanged.
uint32_t Srgb(TARGI2SPIRVState *st, uint32_t value)
{
   SPIRVEmitContext *e = &st->emit;
   // Takes the raw bits of a float, not its numeric value, and repeats them in three channels.
   auto bits3 = [&](uint32_t b) {
      uint32_t w[4] = {b, b, b, 0};
      return SPIRVEmit_ConstantVector(e, SPIRV_CLASS_FLOAT3, w);
   };
   uint32_t c = T2S_Shuffle(st, SPIRV_CLASS_FLOAT3, value, value, 0, 1, 2, 0);
   uint32_t small = T2S_Binary(st, spv::OpFOrdLessThan, SPIRV_CLASS_BOOL3, c, bits3(0x3B4D2E1C));
   uint32_t lin = T2S_Binary(st, spv::OpFMul, SPIRV_CLASS_FLOAT3, c, bits3(0x414EB852));
   uint32_t pw = T2S_Binary(st, 10000 + GLSLstd450Pow, SPIRV_CLASS_FLOAT3, c, bits3(0x3ED55476));
   uint32_t curve =
      T2S_Ternary(st, 10000 + GLSLstd450Fma, SPIRV_CLASS_FLOAT3, bits3(0x3F870A3D), pw,
                  bits3(0xBD6147AE));
   // Both pieces are computed for all channels and the select picks one per channel, so no branch
   // is needed.
   uint32_t sel = T2S_Select(st, SPIRV_CLASS_FLOAT3, small, lin, curve);
   sel = T2S_NClamp01(st, SPIRV_CLASS_FLOAT3, sel);
   // Shuffle indices count through both operands: `sel` supplies 0 to 2 and `value` 3 to 6, so 6
   // is the original alpha.
   return T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, sel, value, 0, 1, 2, 6);
}

// A relative store that no register array backs (its register lies outside
// the table's index range, or the table has none, as for the tessellation
// factors, which live in built-in arrays): the index names a register of the
// table's register file directly, so the store goes to the one register
// whose number it equals, each a constant-index store of its own. An index
// that names no register of the file writes nothing.
void StoreSelectedOutput(TARGI2SPIRVState *st, const uint32_t *rec, const T2SResolved &res,
                         int32_t reg, uint32_t mask, uint32_t value)
{
   const T2SIOTable *t = &st->io[res.table];
   uint32_t index =
      T2S_IndexValue(st, reg, true, rec[TARGI_DST_ADDR0], rec[TARGI_DST_ADDR0_SECOND]);
   if (st->failed) {
      return;
   }
   for (uint32_t r = 0; r < t->registerCount && r < 32; r++) {
      bool declared = false;
      for (uint32_t c = 0; c < 4; c++) {
         // A register counts as declared if at least one component being written has a semantic.
         // With mask 5, register 3 is judged by entries 12 and 14.
         declared |= ((mask >> c) & 1) && t->semantics[4 * r + c] != T2S_SEM_UNUSED;
      }
      bool ranged = t->rangeVar != 0 && r >= t->rangeFirst && r < t->rangeEnd;
      // Registers that are neither declared nor in the range get no branch, which keeps the
      // emitted chain short and makes an index naming them write nothing.
      if (!declared && !ranged) {
         continue;
      }
      uint32_t hit = T2S_Binary(st, spv::OpIEqual, SPIRV_CLASS_BOOL, index, ConstInt(st, (int32_t)r));
      SPIRVEmit_If(&st->emit, hit, false);
      // `r` is a constant inside this branch, so the range index is 0 and the register number
      // alone selects the array element.
      uint32_t ptr = ranged ? T2S_AccessIndexedIORegister(st, res.table, res.vertexIndex, 0, (int32_t)r) : 0;
      if (ptr != 0) {
         T2S_StoreMasked(st, ptr, mask, value);
      } else {
         T2S_StoreIORegister(st, value, res.table, res.vertexIndex, (int32_t)r, mask);
      }
      SPIRVEmit_EndIf(&st->emit);
   }
}

// Depth and coverage are handled first, as they go to built-ins and use only the x component.
// Colour and other outputs are then adjusted for the target format, resolved to a table and stored
// through a range array, a per-register selection or single components.
void StoreOutputOperand(TARGI2SPIRVState *st, const uint32_t *rec, uint32_t value)
{
   TARGIDstWord d = TARGIFormat_DecodeDst(rec[TARGI_DST_D0]);
   uint32_t mask = d.mask;
   switch (d.file) {
   case TARGI_FILE_OUTDEPTH:
   case TARGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case TARGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      if (st->stage != T2S_FRAG) {
         T2S_Fail(st);
         return;
      }
      if (st->fragDepthVar == 0) {
         st->fragDepthVar = T2S_DeclareBuiltInVariable(st, spv::BuiltInFragDepth, SPIRV_CLASS_FLOAT,
                                                       T2S_SC_OUTPUT);
      }
      // Writing the depth replaces it, whatever the scan saw of the register
      // (a depth register with a negative index is not counted there).
      st->depthReplacing = 1;
      T2S_Store(st, st->fragDepthVar, T2S_Extract(st, SPIRV_CLASS_FLOAT, value, 0));
      return;
   case TARGI_FILE_OUTPUT_COVERAGE_MASK: {
      if (st->stage != T2S_FRAG) {
         T2S_Fail(st);
         return;
      }
      if (st->sampleMaskOutVar == 0) {
         uint32_t ptr =
            SPIRVEmit_ArrayType(&st->emit, Type(st, SPIRV_CLASS_INT), 0, 1, 0, T2S_SC_OUTPUT);
         st->sampleMaskOutVar = T2S_Variable(st, ptr, T2S_SC_OUTPUT, 0);
         T2S_Decorate1(st, st->sampleMaskOutVar, spv::DecorationBuiltIn, spv::BuiltInSampleMask);
         T2S_AddInterfaceId(st, st->sampleMaskOutVar);
      }
      uint32_t p = T2S_AccessChain(st, st->outputPtr[SPIRV_CLASS_INT], st->sampleMaskOutVar,
                                   ConstInt(st, 0), 0);
      uint32_t x = T2S_Bitcast(st, SPIRV_CLASS_INT, T2S_Extract(st, SPIRV_CLASS_FLOAT, value, 0));
      T2S_Store(st, p, x);
      return;
   }
   default:
      break;
   }
   // The empty mask has to leave here, because `__builtin_ctz` below is undefined for 0.
   if (mask == 0 || st->stage == T2S_COMP) {
      return;
   }
   if (st->stage == T2S_FRAG) {
      // Masking makes a negative index a large one, for example -1 becomes 31, so the `r < 8`
      // tests also keep it out of the per-target key bits.
      uint32_t r = (uint32_t)d.index & 31;
      if (r < 8 && ((st->key->srgbOutputMask >> r) & 1)) {
         // Encoding comes before the channel moves below, so a luminance target receives encoded
         // red while alpha is moved as it was written.
         value = Srgb(st, value);
      }
      if (r < 8 && ((st->key->alphaReplicateMask >> r) & 1)) {
         // Only alpha reaches such a target, so a write without it has no effect. With it, all
         // four channels are written, whatever the other mask bits were.
         if (!(mask & 8)) {
            return;
         }
         uint32_t w = T2S_Extract(st, SPIRV_CLASS_FLOAT, value, 3);
         value = T2S_Splat4(st, SPIRV_CLASS_FLOAT4, w);
         mask = 15;
      } else if (r < 8 && ((st->key->luminanceAlphaMask >> r) & 1)) {
         // A two-channel image that holds luminance and alpha: red goes to
         // its first channel, alpha to its second.
         const uint32_t m = (mask & 1) | ((mask & 8) >> 2);
         if (m == 0) {
            return;
         }
         value = T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, value, value, 0, 3, 2, 3);
         mask = m;
      }
   }
   T2SResolved res;
   uint32_t first = (uint32_t)__builtin_ctz(mask);
   if (!T2S_ResolveIORegister(st, rec, false, TARGI_FILE_OUT, d.index, first, &res)) {
      return;
   }
   const T2SIOTable *t = &st->io[res.table];
   // The array path needs a run-time index, a range variable and a base register inside the range.
   // When one of the last two is missing, the relative store falls to the per-register selection
   // that follows.
   if (res.rangeIndex != 0 && t->rangeVar != 0 && d.index >= t->rangeFirst && d.index < t->rangeEnd) {
      T2SCheckedIndex ci =
         T2S_CheckIndex(st, res.rangeIndex, (uint32_t)(t->rangeEnd - t->rangeFirst));
      SPIRVEmit_If(&st->emit, ci.inBounds, false);
      uint32_t ptr = T2S_AccessIndexedIORegister(st, res.table, res.vertexIndex, res.rangeIndex,
                                                 d.index);
      T2S_StoreMasked(st, ptr, mask, value);
      SPIRVEmit_EndIf(&st->emit);
      return;
   }
   if (res.rangeIndex != 0) {
      StoreSelectedOutput(st, rec, res, d.index, mask, value);
      return;
   }
   // From here on the register number is constant. A zero pointer means no array holds it, so it
   // is written through its own variables instead.
   uint32_t ptr = T2S_AccessIndexedIORegister(st, res.table, res.vertexIndex, 0, d.index);
   if (ptr != 0) {
      T2S_StoreMasked(st, ptr, mask, value);
      return;
   }
   T2S_StoreIORegister(st, value, res.table, res.vertexIndex, d.index, mask);
}

}  // namespace

void T2S_StoreDstOperand(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t dst, uint32_t value,
                         bool saturate, bool isDouble)
{
   // Failing again after an earlier failure lets callers emit a whole instruction without testing
   // the state between operands.
   if (st->failed || dst >= TARGIToken_NumDst(*t)) {
      T2S_Fail(st);
      return;
   }
   const uint32_t *rec = t->dst[dst];
   TARGIDstWord d = TARGIFormat_DecodeDst(rec[TARGI_DST_D0]);
   // Discarding a result is legal, so this comes before the file check and returns without failing
   // or emitting anything.
   if (d.file == TARGI_FILE_NULL) {
      return;
   }
   if (!T2S_FileAllowed(st->stage, d.file)) {
      T2S_Fail(st);
      return;
   }
   // Saturation is applied to the full value before the mask and any format change, so each path
   // below stores clamped components.
   if (saturate) {
      if (!isDouble) {
         value = T2S_NClamp01(st, SPIRV_CLASS_FLOAT4, value);
      } else if (st->options->hasFloat64) {
         uint32_t v = T2S_Bitcast(st, SPIRV_CLASS_DOUBLE2, value);
         v = T2S_NClamp01(st, SPIRV_CLASS_DOUBLE2, v);
         value = T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, v);
      } else {
         // With no double type to clamp in, the value goes through the conversion helpers and the
         // clamp is done on floats in between.
         uint32_t f = T2S_CallDoubleToFloatHelper(st, value);
         f = T2S_NClamp01(st, SPIRV_CLASS_FLOAT4, f);
         value = T2S_CallFloatToDoubleHelper(st, f);
      }
   }
   switch (d.file) {
   case TARGI_FILE_OUT:
   case TARGI_FILE_OUTDEPTH:
   case TARGI_FILE_OUTPUT_COVERAGE_MASK:
   case TARGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case TARGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      StoreOutputOperand(st, rec, value);
      return;
   case TARGI_FILE_TEMP: {
      // As with reads, a constant index out of range fails the translation, while a relative one
      // is left to the run-time check in `StorePrivateElement`.
      if (st->tempArrayVar == 0 || (!d.relative && (d.index < 0 || (uint32_t)d.index >= st->tempCount))) {
         T2S_Fail(st);
         return;
      }
      uint32_t index =
         T2S_IndexValue(st, d.index, d.relative, rec[TARGI_DST_ADDR0], rec[TARGI_DST_ADDR0_SECOND]);
      if (st->failed) {
         return;
      }
      StorePrivateElement(st, st->tempArrayVar, st->tempCount, index, d.relative, d.mask, value);
      return;
   }
   case TARGI_FILE_TEMPX: {
      int32_t n = d.hasIndex1 ? TARGIFormat_Index1Value(rec[TARGI_DST_INDEX1]) : 0;
      if (n < 0 || (uint32_t)n >= st->tempxCount || st->tempxTable == nullptr ||
          st->tempxTable[n].variable == 0) {
         T2S_Fail(st);
         return;
      }
      const T2STempx &a = st->tempxTable[n];
      if (!d.relative && (d.index < 0 || (uint32_t)d.index >= a.length)) {
         T2S_Fail(st);
         return;
      }
      uint32_t index =
         T2S_IndexValue(st, d.index, d.relative, rec[TARGI_DST_ADDR0], rec[TARGI_DST_ADDR0_SECOND]);
      if (st->failed) {
         return;
      }
      StorePrivateElement(st, a.variable, a.length, index, d.relative, d.mask, value);
      return;
   }
   default:
      T2S_Fail(st);  // no write path
      return;
   }
}
