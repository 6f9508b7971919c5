// TARGI-to-SPIR-V translator: the small instruction helpers every part
// shares, the dimension a resource takes for the bound view, and the two
// functions that convert doubles to floats and back when the device has no
// 64-bit floats.
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/targi2spirvInt.h"
#include "public/qelConfig.h"

namespace {

// Appends SPIR-V instructions to the module in st->emit and hands back result ids, so a caller
// builds an expression by passing ids from one call to the next. The result type is named by a
// class, which TypeOf turns into a type id. Code goes to the code section, variables and pointer
// types to the globals, decorations to the annotations. Id 0 is not valid in SPIR-V and stands for
// absent or failed. The double conversions use the same helpers inside functions of their own,
// written at the first call and reused afterwards.
constexpr uint32_t kCode = SPIRV_SECTION_CODE;
constexpr uint32_t kGlobals = SPIRV_SECTION_GLOBALS;

// A type id of 0 means the type is not declared yet, so the types must be set up before the
// helpers run. This reads a table and appends nothing, which lets callers use it while they fill a
// new instruction.
uint32_t TypeOf(TARGI2SPIRVState *st, uint32_t cls)
{
   VERIFY(cls < SPIRV_CLASS_COUNT && st->emit.typeIds[cls] != 0);
   return st->emit.typeIds[cls];
}

// Relies on class numbers running in groups of four, widths one to four in order: low bits 01 mean
// two components, 11 mean four.
uint32_t Width(uint32_t cls)
{
   return (cls & 3) + 1;
}

// OpExtInst of a "GLSL.std.450" (code 10000 + n) or "TSN.001" (20000 + n)
// instruction with `n` operands.
uint32_t ExtInst(TARGI2SPIRVState *st, uint32_t code, uint32_t cls, const uint32_t *ops, uint32_t n)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   // Code 10043 selects instruction 43 of the standard set, 20005 instruction 5 of the private
   // one.
   uint32_t set = code >= 20000 ? st->emit.privateSetId : st->emit.glslStd450Id;
   uint32_t inst = code >= 20000 ? code - 20000 : code - 10000;
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpExtInst, 4 + n);
   w[0] = TypeOf(st, cls);
   w[1] = id;
   w[2] = set;
   w[3] = inst;
   for (uint32_t i = 0; i < n; i++) {
      w[4 + i] = ops[i];
   }
   return id;
}

}  // namespace

// Returns 0 so that a function yielding an id can fail and return in one statement.
uint32_t T2S_Fail(TARGI2SPIRVState *st)
{
   st->failed = true;
   return 0;
}

// cls is the class of the result, not of the operand, which matters where they differ, as in a
// bitcast. Codes below 10000 are core opcodes, written as they are.
uint32_t T2S_Unary(TARGI2SPIRVState *st, uint32_t code, uint32_t cls, uint32_t a)
{
   if (code >= 10000) {
      return ExtInst(st, code, cls, &a, 1);
   }
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op3(&st->emit, kCode, code, TypeOf(st, cls), id, a);
   return id;
}

// Comparisons pass a bool class here although a and b are numbers; matching operand types are the
// caller's duty.
uint32_t T2S_Binary(TARGI2SPIRVState *st, uint32_t code, uint32_t cls, uint32_t a, uint32_t b)
{
   if (code >= 10000) {
      uint32_t ops[2] = {a, b};
      return ExtInst(st, code, cls, ops, 2);
   }
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op4(&st->emit, kCode, code, TypeOf(st, cls), id, a, b);
   return id;
}

// OpSelect takes the condition as a; the clamps take value, lower limit and upper limit in that
// order.
uint32_t T2S_Ternary(TARGI2SPIRVState *st, uint32_t code, uint32_t cls, uint32_t a, uint32_t b,
                     uint32_t c)
{
   if (code >= 10000) {
      uint32_t ops[3] = {a, b, c};
      return ExtInst(st, code, cls, ops, 3);
   }
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, code, 5);
   w[0] = TypeOf(st, cls);
   w[1] = id;
   w[2] = a;
   w[3] = b;
   w[4] = c;
   return id;
}

uint32_t T2S_Quaternary(TARGI2SPIRVState *st, uint32_t op, uint32_t cls, uint32_t a, uint32_t b,
                        uint32_t c, uint32_t d)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, op, 6);
   w[0] = TypeOf(st, cls);
   w[1] = id;
   w[2] = a;
   w[3] = b;
   w[4] = c;
   w[5] = d;
   return id;
}

// Selectors count through v1 and then v2: with two float4 inputs, 0 to 3 pick from v1 and 4 to 7
// from v2. Selectors past the width of cls are ignored, so callers pass 0 for them.
uint32_t T2S_Shuffle(TARGI2SPIRVState *st, uint32_t cls, uint32_t v1, uint32_t v2, uint32_t s0,
                     uint32_t s1, uint32_t s2, uint32_t s3)
{
   uint32_t n = Width(cls);
   // OpVectorShuffle yields a vector, so a scalar has to be taken with T2S_Extract.
   VERIFY(n >= 2);
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpVectorShuffle, 4 + n);
   w[0] = TypeOf(st, cls);
   w[1] = id;
   w[2] = v1;
   w[3] = v2;
   uint32_t sel[4] = {s0, s1, s2, s3};
   for (uint32_t i = 0; i < n; i++) {
      w[4 + i] = sel[i];
   }
   return id;
}

// Two bits per component, x lowest: 0x1B gives 3, 2, 1, 0 and reverses the vector. The identity
// 0xE4 still emits a shuffle here.
uint32_t T2S_SwizzleFloat4(TARGI2SPIRVState *st, uint32_t value, uint32_t swizzle)
{
   return T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, value, value, swizzle & 3, (swizzle >> 2) & 3,
                      (swizzle >> 4) & 3, (swizzle >> 6) & 3);
}

// The identity order costs no instruction, so the result may be the id of value itself and not a
// new one.
uint32_t T2S_SwizzleFloat4IfNeeded(TARGI2SPIRVState *st, uint32_t value, uint32_t s0, uint32_t s1,
                                   uint32_t s2, uint32_t s3)
{
   if (s0 == 0 && s1 == 1 && s2 == 2 && s3 == 3) {
      return value;
   }
   return T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, value, value, s0, s1, s2, s3);
}

// component is a literal written into the instruction, not an id, so it must be known at
// translation time.
uint32_t T2S_Extract(TARGI2SPIRVState *st, uint32_t cls, uint32_t value, uint32_t component)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op4(&st->emit, kCode, spv::OpCompositeExtract, TypeOf(st, cls), id, value, component);
   return id;
}

// The result is a copy of composite with one component replaced; the old id keeps its contents.
uint32_t T2S_Insert(TARGI2SPIRVState *st, uint32_t cls, uint32_t object, uint32_t composite,
                    uint32_t component)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpCompositeInsert, 5);
   w[0] = TypeOf(st, cls);
   w[1] = id;
   w[2] = object;
   w[3] = composite;
   w[4] = component;
   return id;
}

// Takes a run of components as wide as cls: a two-wide class with first 2 gives components 2 and
// 3. The run must stay inside the vector, since a higher selector would wrap into the second
// operand, the same value again. A four-wide class returns value as it is and ignores first.
uint32_t T2S_ExtractComponents(TARGI2SPIRVState *st, uint32_t cls, uint32_t value, uint32_t first)
{
   switch (Width(cls)) {
   case 1:
      return T2S_Extract(st, cls, value, first);
   case 2:
      return T2S_Shuffle(st, cls, value, value, first, first + 1, 0, 0);
   case 3:
      return T2S_Shuffle(st, cls, value, value, first, first + 1, first + 2, 0);
   default:
      return value;
   }
}

// Both indices are ids, not literals. An index2 of 0 means a chain one level deep; to reach
// element 0 at the second level, pass the id of a constant 0.
uint32_t T2S_AccessChain(TARGI2SPIRVState *st, uint32_t pointerType, uint32_t base, uint32_t index1,
                         uint32_t index2)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   if (index2 == 0) {
      SPIRVEmit_Op4(&st->emit, kCode, spv::OpAccessChain, pointerType, id, base, index1);
   } else {
      uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpAccessChain, 5);
      w[0] = pointerType;
      w[1] = id;
      w[2] = base;
      w[3] = index1;
      w[4] = index2;
   }
   return id;
}

// typeId is a type id and not a class, and must be the type that pointer points to.
uint32_t T2S_Load(TARGI2SPIRVState *st, uint32_t typeId, uint32_t pointer)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op3(&st->emit, kCode, spv::OpLoad, typeId, id, pointer);
   return id;
}

void T2S_Store(TARGI2SPIRVState *st, uint32_t pointer, uint32_t value)
{
   SPIRVEmit_Op2(&st->emit, kCode, spv::OpStore, pointer, value);
}

// Keeps the bits and changes their type, so both sides need the same total size: float 1.0 becomes
// uint 0x3F800000, not 1.
uint32_t T2S_Bitcast(TARGI2SPIRVState *st, uint32_t cls, uint32_t value)
{
   return T2S_Unary(st, spv::OpBitcast, cls, value);
}

uint32_t T2S_Construct4(TARGI2SPIRVState *st, uint32_t cls, uint32_t a, uint32_t b, uint32_t c,
                        uint32_t d)
{
   return T2S_Quaternary(st, spv::OpCompositeConstruct, cls, a, b, c, d);
}

uint32_t T2S_Splat4(TARGI2SPIRVState *st, uint32_t cls, uint32_t scalar)
{
   return T2S_Construct4(st, cls, scalar, scalar, scalar, scalar);
}

// Copies bits, not the number: an integer 1 becomes four floats with the bits 0x00000001, not 1.0.
uint32_t T2S_SplatFloatBits(TARGI2SPIRVState *st, uint32_t scalarId)
{
   uint32_t f = T2S_Bitcast(st, SPIRV_CLASS_FLOAT, scalarId);
   return T2S_Splat4(st, SPIRV_CLASS_FLOAT4, f);
}

uint32_t T2S_LoadUint3AsFloat4(TARGI2SPIRVState *st, uint32_t pointer)
{
   uint32_t v = T2S_Load(st, TypeOf(st, SPIRV_CLASS_UINT3), pointer);
   uint32_t f = T2S_Bitcast(st, SPIRV_CLASS_FLOAT3, v);
   uint32_t zero = SPIRVEmit_ConstantFloat(&st->emit, 0.0f);
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   // OpCompositeConstruct accepts vectors as parts, so a float3 and one scalar fill the float4.
   // The constant is made beforehand, so nothing else is emitted while w is being filled.
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpCompositeConstruct, 4);
   w[0] = TypeOf(st, SPIRV_CLASS_FLOAT4);
   w[1] = id;
   w[2] = f;
   w[3] = zero;
   return id;
}

// With a vector condition OpSelect chooses per component, so cond has to be as wide as cls.
// T2S_ZeroUnless widens a scalar bool for this reason.
uint32_t T2S_Select(TARGI2SPIRVState *st, uint32_t cls, uint32_t cond, uint32_t a, uint32_t b)
{
   return T2S_Ternary(st, spv::OpSelect, cls, cond, a, b);
}

// Written to the globals, so it can be asked for in the middle of a function; the Function storage
// class has no place there. An initializer of 0 means none.
uint32_t T2S_Variable(TARGI2SPIRVState *st, uint32_t pointerType, uint32_t storageClass,
                      uint32_t initializer)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   if (initializer != 0) {
      SPIRVEmit_Op4(&st->emit, kGlobals, spv::OpVariable, pointerType, id, storageClass,
                    initializer);
   } else {
      SPIRVEmit_Op3(&st->emit, kGlobals, spv::OpVariable, pointerType, id, storageClass);
   }
   return id;
}

// Declares a new type at each call without looking for an equal one. Two ids are two types in
// SPIR-V, so a caller that needs the type again keeps the id.
uint32_t T2S_PointerType(TARGI2SPIRVState *st, uint32_t storageClass, uint32_t typeId)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op3(&st->emit, kGlobals, spv::OpTypePointer, id, storageClass, typeId);
   return id;
}

// The search comes first, so a variable already listed passes even when the table is full, while a
// new one then fails the translation.
void T2S_AddInterfaceId(TARGI2SPIRVState *st, uint32_t variable)
{
   for (uint32_t i = 0; i < st->interfaceIdCount; i++) {
      if (st->interfaceIds[i] == variable) {
         return;
      }
   }
   if (st->interfaceIdCount >= T2S_MAX_INTERFACE_IDS) {
      T2S_Fail(st);
      return;
   }
   st->interfaceIds[st->interfaceIdCount++] = variable;
}

// SPIR-V places annotations before types and code and lets them name an id defined later, so a
// target can be decorated while code is being written.
void T2S_Decorate(TARGI2SPIRVState *st, uint32_t target, uint32_t decoration)
{
   SPIRVEmit_Op2(&st->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, target, decoration);
}

void T2S_Decorate1(TARGI2SPIRVState *st, uint32_t target, uint32_t decoration, uint32_t value)
{
   SPIRVEmit_Op3(&st->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, target, decoration, value);
}

void T2S_DecorateBinding(TARGI2SPIRVState *st, uint32_t variable, uint32_t set, uint32_t binding)
{
   T2S_Decorate1(st, variable, spv::DecorationDescriptorSet, set);
   T2S_Decorate1(st, variable, spv::DecorationBinding, binding);
}

void T2S_DecorateLocation(TARGI2SPIRVState *st, uint32_t variable, uint32_t location,
                          uint32_t component)
{
   T2S_Decorate1(st, variable, spv::DecorationLocation, location);
   // Component 0 is the default in SPIR-V and is left out. A variable that starts at z of location
   // 3 gets Location 3 and Component 2.
   if (component != 0) {
      T2S_Decorate1(st, variable, spv::DecorationComponent, component);
   }
}

void T2S_StorePointSizeOne(TARGI2SPIRVState *st)
{
   if (st->pointSizeVar != 0) {
      T2S_Store(st, st->pointSizeVar, SPIRVEmit_ConstantFloat(&st->emit, 1.0f));
   }
}

// The compare is unsigned so that one test covers both ends: -1 becomes 4294967295 and fails like
// an index past the end. With length 8, index 9 gives index 0 and a false condition, with which
// T2S_ZeroUnless can replace the value read. length must be at least 1, or index 0 would be
// outside as well.
T2SCheckedIndex T2S_CheckIndex(TARGI2SPIRVState *st, uint32_t index, uint32_t length)
{
   uint32_t asUint = T2S_Bitcast(st, SPIRV_CLASS_UINT, index);
   uint32_t cond = T2S_Binary(st, spv::OpULessThan, SPIRV_CLASS_BOOL, asUint,
                              SPIRVEmit_ConstantUint(&st->emit, length));
   uint32_t safe = T2S_Select(st, SPIRV_CLASS_INT, cond, index, SPIRVEmit_ConstantInt(&st->emit, 0));
   return {safe, cond};
}

// A condition id of 0 means that there is no check and counts as true. Two of them give 0 again,
// and a single real one is returned without an instruction.
uint32_t T2S_AndBool(TARGI2SPIRVState *st, uint32_t a, uint32_t b)
{
   if (a == 0) {
      return b;
   }
   if (b == 0) {
      return a;
   }
   return T2S_Binary(st, spv::OpLogicalAnd, SPIRV_CLASS_BOOL, a, b);
}

// The value has been read by now, so this hides the result of a read that failed its check and
// does not prevent the read.
uint32_t T2S_ZeroUnless(TARGI2SPIRVState *st, uint32_t inBounds, uint32_t value)
{
   if (inBounds == 0) {
      return value;
   }
   uint32_t cond4 = T2S_Splat4(st, SPIRV_CLASS_BOOL4, inBounds);
   return T2S_Select(st, SPIRV_CLASS_FLOAT4, cond4, value,
                     SPIRVEmit_ConstantZero(&st->emit, SPIRV_CLASS_FLOAT4));
}

// Stages 0 to 4 have a set each, so their binding numbers cannot clash; stage 5 uses set 0 again.
// The table ends there, so stage must be below 6.
uint32_t T2S_DescriptorSet(const TARGI2SPIRVState *st)
{
   static constexpr uint32_t kSets[6] = {0, 1, 2, 3, 4, 0};
   return kSets[st->stage];
}

bool T2S_NvidiaClampWorkaround(void)
{
   return QELConfig.qel_vk_nvidiaClampWorkaround != 0;
}

uint32_t T2S_NClamp01(TARGI2SPIRVState *st, uint32_t cls, uint32_t value)
{
   uint32_t zero = SPIRVEmit_ConstantZero(&st->emit, cls);
   uint32_t one = cls == SPIRV_CLASS_FLOAT3 ? SPIRVEmit_ConstantFloat3(&st->emit, 1.0f, 1.0f, 1.0f)
                                           : SPIRVEmit_ConstantOne(&st->emit, cls);
   // NClamp gives 0 for a NaN, while FClamp leaves that result undefined, so FClamp is used just
   // when both the option and the setting ask for it.
   uint32_t code = (st->options->nvidiaWorkarounds && T2S_NvidiaClampWorkaround())
                      ? 10000 + GLSLstd450FClamp
                      : 10000 + GLSLstd450NClamp;
   return T2S_Ternary(st, code, cls, value, zero, one);
}

// Combines the program's declaration in scan with the bits in key. Multisampling is settled first,
// then arrays: a 2D declaration with both bits set gives 2DMSARRAY, a CUBEARRAY declaration with
// both clear gives CUBE. Dimensions without a counterpart stay as declared.
uint32_t T2S_ResourceDimensionForKey(const SPIRVVariantKey *key, const TARGIScanInfo *scan,
                                     uint32_t r)
{
   uint32_t d = scan->resourceDims[r & 127];
   // One bit per resource, 32 to a word: resource 37 is bit 5 of word 1.
   bool ms = (key->msMask[r / 32] >> (r % 32)) & 1;
   bool arr = (key->arrayMask[r / 32] >> (r % 32)) & 1;
   if (ms) {
      if (d == TARGI_DIM_2D || d == TARGI_DIM_2DARRAY) {
         return arr ? TARGI_DIM_2DMSARRAY : TARGI_DIM_2DMS;
      }
   } else if (d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY) {
      return arr ? TARGI_DIM_2DARRAY : TARGI_DIM_2D;
   }
   if (arr) {
      switch (d) {
      case TARGI_DIM_1D:
      case TARGI_DIM_2D:
         return TARGI_DIM_2DARRAY;
      case TARGI_DIM_2DMS:
         return TARGI_DIM_2DMSARRAY;
      case TARGI_DIM_CUBE:
         return TARGI_DIM_CUBEARRAY;
      default:
         return d;
      }
   }
   switch (d) {
   case TARGI_DIM_1DARRAY:
   case TARGI_DIM_2DARRAY:
      return TARGI_DIM_2D;
   case TARGI_DIM_2DMSARRAY:
      return TARGI_DIM_2DMS;
   case TARGI_DIM_CUBEARRAY:
      return TARGI_DIM_CUBE;
   default:
      return d;
   }
}

// ------------------------------------------------------------ double helpers

namespace {

// Writes a body that reads the float4 parameter and returns the id of its float4 result. Both
// bodies are a single block, with selects in place of branches.
typedef uint32_t (*T2SHelperBody)(TARGI2SPIRVState *st, uint32_t param);

// SPIR-V functions cannot nest, and a helper is first asked for while another function is being
// written. The code is therefore sent to the helper section until the pop. helperFunctionType must
// describe one float4 in and one out.
uint32_t DefineHelperFunction(TARGI2SPIRVState *st, T2SHelperBody body)
{
   SPIRVEmitContext *e = &st->emit;
   SPIRVEmit_PushCodeSection(e, SPIRV_SECTION_HELPERS);
   uint32_t fn = SPIRVEmit_NewId(e);
   uint32_t f4 = TypeOf(st, SPIRV_CLASS_FLOAT4);
   SPIRVEmit_Op4(e, kCode, spv::OpFunction, f4, fn, spv::FunctionControlMaskNone,
                 st->helperFunctionType);
   uint32_t param = SPIRVEmit_NewId(e);
   SPIRVEmit_Op2(e, kCode, spv::OpFunctionParameter, f4, param);
   SPIRVEmit_Label(e, SPIRVEmit_NewId(e));
   uint32_t result = body(st, param);
   SPIRVEmit_Op1(e, kCode, spv::OpReturnValue, result);
   // The return ended the block, which is recorded here by hand.
   e->blockOpen = 0;
   SPIRVEmit_AppendInstruction(e, kCode, spv::OpFunctionEnd, 0);
   SPIRVEmit_PopCodeSection(e);
   return fn;
}

uint32_t U2(TARGI2SPIRVState *st, uint32_t v)
{
   uint32_t words[4] = {v, v, 0, 0};
   return SPIRVEmit_ConstantVector(&st->emit, SPIRV_CLASS_UINT2, words);
}

// Works on both lanes at once, so one run of the body converts two numbers. C++ may evaluate
// nested calls in the arguments in either order; operands are still emitted before the instruction
// that uses them.
uint32_t Op2(TARGI2SPIRVState *st, uint32_t op, uint32_t a, uint32_t b)
{
   return T2S_Binary(st, op, SPIRV_CLASS_UINT2, a, b);
}

uint32_t Test2(TARGI2SPIRVState *st, uint32_t op, uint32_t a, uint32_t b)
{
   return T2S_Binary(st, op, SPIRV_CLASS_BOOL2, a, b);
}

uint32_t Sel2(TARGI2SPIRVState *st, uint32_t cond, uint32_t a, uint32_t b)
{
   return T2S_Select(st, SPIRV_CLASS_UINT2, cond, a, b);
}

// Both helpers work on 32-bit words, so they need no 64-bit types: a double
// lane is its low word (x or z) and its high word (y or w).
//
// Two doubles to two floats in x and y. Zeros, denormals and doubles below
// the smallest normal float give a signed zero; doubles above the largest
// float give a signed infinity, as a native conversion does; infinities stay
// and NaNs keep a non-zero mantissa. Normal results round to nearest even.
uint32_t EmitDoubleToFloatBody(TARGI2SPIRVState *st, uint32_t param)
{
   // Take 0.1, with high word 0x3FB99999 and low word 0x9999999A. The exponent 1019 becomes 123,
   // the mantissa 0x4CCCCC, and the rest 0xCCCCCCD0 is over half, so 0x3DCCCCCC is raised to
   // 0x3DCCCCCD.
   uint32_t u = T2S_Bitcast(st, SPIRV_CLASS_UINT4, param);
   uint32_t lo = T2S_Shuffle(st, SPIRV_CLASS_UINT2, u, u, 0, 2, 0, 0);
   uint32_t hi = T2S_Shuffle(st, SPIRV_CLASS_UINT2, u, u, 1, 3, 0, 0);
   uint32_t sign = Op2(st, spv::OpBitwiseAnd, hi, U2(st, 0x80000000u));
   uint32_t e = Op2(st, spv::OpBitwiseAnd, Op2(st, spv::OpShiftRightLogical, hi, U2(st, 20)),
                    U2(st, 0x7FF));
   uint32_t mhi = Op2(st, spv::OpBitwiseAnd, hi, U2(st, 0xFFFFF));
   uint32_t isMaxE = Test2(st, spv::OpIEqual, e, U2(st, 2047));
   // Normal floats have rebased exponents 1..254: e in 897..1150.
   uint32_t underflow = Test2(st, spv::OpULessThan, e, U2(st, 897));
   // Exponent 2047 is left out because it marks infinities and NaNs, which are told apart below.
   uint32_t overflow = Test2(st, spv::OpLogicalAnd, Test2(st, spv::OpUGreaterThan, e, U2(st, 1150)),
                             T2S_Unary(st, spv::OpLogicalNot, SPIRV_CLASS_BOOL2, isMaxE));
   uint32_t special = Test2(st, spv::OpLogicalOr, Test2(st, spv::OpLogicalOr, underflow, overflow),
                            isMaxE);
   uint32_t normal = T2S_Unary(st, spv::OpLogicalNot, SPIRV_CLASS_BOOL2, special);
   // 896 is the difference of the two biases, 1023 and 127: 1.0 has 1023 and gets 127. For small
   // exponents the subtraction wraps, and the select throws that result away.
   uint32_t exponent = Sel2(st, normal, Op2(st, spv::OpISub, e, U2(st, 896)), U2(st, 0));
   exponent = Sel2(st, Test2(st, spv::OpLogicalOr, isMaxE, overflow), U2(st, 255), exponent);
   // The float mantissa is the top 23 bits of the double's 52; the 29 bits
   // below, shifted to the top of a word, decide the rounding.
   uint32_t fm = Op2(st, spv::OpBitwiseOr, Op2(st, spv::OpShiftLeftLogical, mhi, U2(st, 3)),
                     Op2(st, spv::OpShiftRightLogical, lo, U2(st, 29)));
   // The shift drops the three bits already in fm, and 0x80000000 is exactly half. A lo of
   // 0x10000000 is a tie with fm even and stays; 0x30000000 is a tie with fm odd and rounds up.
   uint32_t rest = Op2(st, spv::OpShiftLeftLogical, lo, U2(st, 3));
   uint32_t mNonZero = Test2(st, spv::OpINotEqual, Op2(st, spv::OpBitwiseOr, mhi, lo), U2(st, 0));
   uint32_t nan = Test2(st, spv::OpLogicalAnd, isMaxE, mNonZero);
   // The order matters: the mantissa is cleared for the special cases, which makes an overflow an
   // infinity, and then set again for NaNs. A NaN loses its payload but keeps its sign.
   fm = Sel2(st, normal, fm, U2(st, 0));
   fm = Sel2(st, nan, U2(st, 0x7FFFFF), fm);
   uint32_t half = U2(st, 0x80000000u);
   uint32_t odd = Test2(st, spv::OpINotEqual, Op2(st, spv::OpBitwiseAnd, fm, U2(st, 1)), U2(st, 0));
   // Limited to normal results, because the low bits of the others may still exceed half: adding 1
   // to 0x7F800000 would turn an infinity into a NaN.
   uint32_t roundUp = Test2(
      st, spv::OpLogicalAnd, normal,
      Test2(st, spv::OpLogicalOr, Test2(st, spv::OpUGreaterThan, rest, half),
            Test2(st, spv::OpLogicalAnd, Test2(st, spv::OpIEqual, rest, half), odd)));
   // Added rather than or-ed, so that a carry out of the mantissa raises the
   // exponent (the largest float then rounds to infinity).
   uint32_t body = Op2(st, spv::OpIAdd, Op2(st, spv::OpShiftLeftLogical, exponent, U2(st, 23)), fm);
   body = Sel2(st, roundUp, Op2(st, spv::OpIAdd, body, U2(st, 1)), body);
   uint32_t bits = Op2(st, spv::OpBitwiseOr, sign, body);
   uint32_t f2 = T2S_Bitcast(st, SPIRV_CLASS_FLOAT2, bits);
   uint32_t zero2 = SPIRVEmit_ConstantZero(&st->emit, SPIRV_CLASS_FLOAT2);
   return T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, f2, zero2, 0, 1, 2, 3);
}

// Two floats in x and y to two doubles (bit patterns in xy and zw).
// Denormal floats give a signed zero; infinities and NaNs stay.
uint32_t EmitFloatToDoubleBody(TARGI2SPIRVState *st, uint32_t param)
{
   // Nothing is rounded, as a double has 52 mantissa bits and a float 23. For example, 0x3F800001
   // has exponent 127 and mantissa 1 and gives high word 0x3FF00000 and low word 0x20000000.
   uint32_t u4 = T2S_Bitcast(st, SPIRV_CLASS_UINT4, param);
   uint32_t u = T2S_Shuffle(st, SPIRV_CLASS_UINT2, u4, u4, 0, 1, 0, 0);
   uint32_t sign = Op2(st, spv::OpBitwiseAnd, u, U2(st, 0x80000000u));
   uint32_t e = Op2(st, spv::OpBitwiseAnd, Op2(st, spv::OpShiftRightLogical, u, U2(st, 23)),
                    U2(st, 0xFF));
   uint32_t m = Op2(st, spv::OpBitwiseAnd, u, U2(st, 0x7FFFFF));
   uint32_t isZeroE = Test2(st, spv::OpIEqual, e, U2(st, 0));
   uint32_t isMaxE = Test2(st, spv::OpIEqual, e, U2(st, 255));
   m = Sel2(st, isZeroE, U2(st, 0), m);
   // 127 becomes 1023. The two selects that follow replace 896 by 0 and 1151 by 2047, since zero
   // and infinity have fixed exponents in both formats.
   uint32_t exponent = Op2(st, spv::OpIAdd, e, U2(st, 896));
   exponent = Sel2(st, isZeroE, U2(st, 0), exponent);
   exponent = Sel2(st, isMaxE, U2(st, 2047), exponent);
   // The high word has room for 20 mantissa bits, so the upper 20 of the 23 go there and the lower
   // 3 to the top of lo.
   uint32_t hi = Op2(st, spv::OpBitwiseOr, sign,
                     Op2(st, spv::OpBitwiseOr, Op2(st, spv::OpShiftLeftLogical, exponent, U2(st, 20)),
                         Op2(st, spv::OpShiftRightLogical, m, U2(st, 3))));
   uint32_t lo = Op2(st, spv::OpShiftLeftLogical, m, U2(st, 29));
   // Selectors 0 and 1 are the low words, 2 and 3 the high ones, so the result runs low, high,
   // low, high.
   uint32_t words = T2S_Shuffle(st, SPIRV_CLASS_UINT4, lo, hi, 0, 2, 1, 3);
   return T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, words);
}

}  // namespace

// The function id is kept in st, so a program that never converts has no such function and one
// with many conversions has it once.
uint32_t T2S_CallDoubleToFloatHelper(TARGI2SPIRVState *st, uint32_t value)
{
   if (st->doubleToFloatFn == 0) {
      st->doubleToFloatFn = DefineHelperFunction(st, EmitDoubleToFloatBody);
   }
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op4(&st->emit, kCode, spv::OpFunctionCall, TypeOf(st, SPIRV_CLASS_FLOAT4), id,
                 st->doubleToFloatFn, value);
   return id;
}

// Reads x and y of value; z and w do not affect the result.
uint32_t T2S_CallFloatToDoubleHelper(TARGI2SPIRVState *st, uint32_t value)
{
   if (st->floatToDoubleFn == 0) {
      st->floatToDoubleFn = DefineHelperFunction(st, EmitFloatToDoubleBody);
   }
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op4(&st->emit, kCode, spv::OpFunctionCall, TypeOf(st, SPIRV_CLASS_FLOAT4), id,
                 st->floatToDoubleFn, value);
   return id;
}

// Files that are not listed pass in every stage, so a file bound to certain stages needs its own
// case here.
bool T2S_FileAllowed(uint32_t stage, uint32_t file)
{
   switch (file) {
   case TARGI_FILE_OUTDEPTH:
   case TARGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case TARGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
   case TARGI_FILE_OUTPUT_COVERAGE_MASK:
   case TARGI_FILE_INPUT_COVERAGE_MASK:
      return stage == T2S_FRAG;
   case TARGI_FILE_INPUT_DOMAIN_POINT:
      return stage == T2S_DOMA;
   case TARGI_FILE_INPUT_GS_INSTANCE_ID:
      return stage == T2S_GEOM;
   case TARGI_FILE_PRIMID:
      return stage != T2S_VERT && stage != T2S_COMP;
   case TARGI_FILE_INPUT_THREAD_ID:
   case TARGI_FILE_INPUT_THREAD_GROUP_ID:
   case TARGI_FILE_INPUT_THREAD_ID_IN_GROUP:
   case TARGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      return stage == T2S_COMP;
   case TARGI_FILE_OUTPUT_CONTROL_POINT_ID:
   case TARGI_FILE_INPUT_FORK_INSTANCE_ID:
   case TARGI_FILE_INPUT_JOIN_INSTANCE_ID:
   case TARGI_FILE_OUTPUT_CONTROL_POINT:
      return stage == T2S_HULL;
   case TARGI_FILE_INPUT_CONTROL_POINT:
   case TARGI_FILE_INPUT_PATCH_CONSTANT:
      return stage == T2S_HULL || stage == T2S_DOMA;
   case TARGI_FILE_IN:
   case TARGI_FILE_OUT:
      return stage != T2S_COMP;
   default:
      return true;
   }
}
