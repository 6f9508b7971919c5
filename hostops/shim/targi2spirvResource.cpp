// TARGI-to-SPIR-V translator: the instructions on resources, samplers,
// UAVs and thread-group shared memory, and the queries on them and on the
// rasterizer. The variables were declared by the globals pass; this file
// loads them and writes the image instructions.
//
// The variant key says per resource whether a view is bound, arrayed or
// multisampled; an unbound resource reads as zero and a write to an unbound
// UAV is dropped. Forms with no translation (relative resources, cube
// constant offsets, gradients on dimensions without a gradient form, size
// queries on buffers, typed coordinates of raw or structured buffers and
// modifiers on the operand of the sample queries) write float4(0) and log
// once per process.
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/targi2spirvInt.h"
#include "lib/targi/targiOpcodes.h"
#include "platform/qelbase/log.h"

namespace {

constexpr uint32_t kCode = SPIRV_SECTION_CODE;
constexpr uint32_t kFormatA8Unorm = 135;
constexpr uint32_t kSampleTableEntries = 16;  // n + i stays below the 32 entries

// Opcodes this translator tests under its own names; the rest use the TARGI_OP_ names. The two
// compare entries have to equal TARGI_OP_ATOMIC_CMP_STORE and TARGI_OP_IMM_ATOMIC_CMP_EXCH:
// AtomicOp selects OpAtomicCompareExchange by those names while TranslateATOMIC selects the
// eight-word layout by these, so a mismatch would write that instruction two words short.
enum : uint32_t {
   kOpLoadMs = 70,
   kOpSampleB = 72,
   kOpSampleD = 75,
   kOpSampleL = 76,
   kOpResinfo = 78,
   kOpLod = 93,
   kOpBufinfo = 97,
   kOpLdUavTyped = 118,
   kOpAtomicCmpStore = 127,
   kOpImmAtomicCmpExch = 140,
};

// Bits of the SPIR-V image operands mask. The operand ids after the mask must stand in rising bit
// order, so callers add Bias or Lod first, then Grad, the offset, Sample and finally MinLod.
enum : uint32_t {
   kImgBias = 0x1,
   kImgLod = 0x2,
   kImgGrad = 0x4,
   kImgConstOffset = 0x8,
   kImgOffset = 0x10,
   kImgSample = 0x40,
   kImgMinLod = 0x80,
};

// One-per-process log lines, one flag per message.
enum DropReason : uint32_t {
   DROP_INDIRECT_LOAD,
   DROP_INDIRECT_SAMPLE,
   DROP_INDIRECT_GATHER,
   DROP_CUBE_OFFSET,
   DROP_GRADIENT,
   DROP_RESINFO_BUFFER,
   DROP_UNTYPED_COORDINATES,
   DROP_QUERY_MODIFIER,
   DROP_ATOMIC_FORMAT,
   DROP_COMPARE_3D,
   DROP_COUNT,
};

// Indexed by DropReason, so the strings stand in the order of the enumerators. A reason added
// before DROP_COUNT without its string would shift the messages or leave a null pointer for Log.
constexpr const char *kDropMessages[DROP_COUNT] = {
   "targi2spirv: Indirect resources are not supported, dropping instruction.\n",
   "targi2spirv: TranslateSAMPLE:: Indirect resources/samplers are not supported, dropping "
   "instruction.\n",
   "targi2spirv: TranslateGATHER:: Indirect resources/samplers are not supported, dropping "
   "instruction.\n",
   "targi2spirv: Constant texel offsets on cube resources are not supported, dropping "
   "instruction.\n",
   "targi2spirv: Gradients on this resource dimension are not supported, dropping instruction.\n",
   "targi2spirv: RESINFO on a buffer is not supported, dropping instruction.\n",
   "targi2spirv: Typed coordinates of raw or structured buffers are not supported, dropping "
   "instruction.\n",
   "targi2spirv: Modifiers on the operand of a sample query are not supported, dropping "
   "instruction.\n",
   "targi2spirv: Atomics on this UAV format are not supported, dropping instruction.\n",
   "targi2spirv: Comparison samples of 3D resources are not supported, dropping instruction.\n",
};

// Shared by the translations of the whole process: once a reason has been logged, a second shader
// dropped for the same reason is silent.
bool gDropLogged[DROP_COUNT];

// The vector classes follow their scalar class in order, and the code below relies on it: cls + 3
// is the four-component vector of cls, and SPIRV_CLASS_INT + n - 1 is the int vector with n
// components.
uint32_t Type(TARGI2SPIRVState *st, uint32_t cls)
{
   return st->emit.typeIds[cls];
}

uint32_t Zero4(TARGI2SPIRVState *st)
{
   return SPIRVEmit_ConstantZero(&st->emit, SPIRV_CLASS_FLOAT4);
}

uint32_t ConstInt(TARGI2SPIRVState *st, int32_t v)
{
   return SPIRVEmit_ConstantInt(&st->emit, v);
}

uint32_t ConstUint(TARGI2SPIRVState *st, uint32_t v)
{
   return SPIRVEmit_ConstantUint(&st->emit, v);
}

bool Saturate(const TARGIToken *t)
{
   return (t->first & TARGI_INSTR_SATURATE) != 0;
}

// Tests bit i of a mask of four words: i = 70 reads word 2, bit 6. An index of 128 or more gives
// false without touching the mask, which ResourceBound uses as its range test.
bool Bit128(const uint32_t *mask, uint32_t i)
{
   return i < 128 && ((mask[i / 32] >> (i % 32)) & 1) != 0;
}

// Nothing is stored once the program has been refused: the helpers return id 0 after a failure,
// and that value must not end up in an instruction.
void Store(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t dst, uint32_t value, bool sat)
{
   if (!st->failed) {
      T2S_StoreDstOperand(st, t, dst, value, sat, false);
   }
}

// Drops the instruction: its destination (if any) receives float4(0).
void Drop(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t dst, DropReason why)
{
   // Only the log line is limited to once; the destination is written at every drop, because later
   // instructions may read that register. The program itself goes on, unlike after T2S_Fail, which
   // refuses it.
   if (!gDropLogged[why]) {
      gDropLogged[why] = true;
      Log("%s", kDropMessages[why]);
   }
   if (dst != ~0u) {
      Store(st, t, dst, Zero4(st), false);
   }
}

// A resource-like operand (RES, SAMP, UAV, TGSM or RASTERIZER).
struct ResOperand {
   uint32_t file;
   uint32_t index;
   // Two bits per component for a source operand. DecodeDstRes puts the write mask here instead,
   // so the meaning depends on which decoder filled the struct.
   uint32_t swizzle;
   // The register number then depends on a run-time value, so CheckRes and CheckSampler leave the
   // index unchecked and the instruction has to be dropped afterwards.
   bool relative;
   bool modified;  // absolute or negate
};

// Decodes source i into the common operand form. A missing operand or a negative index refuses the
// program; the sign is tested before the cast, since -1 would otherwise become 4294967295.
bool DecodeSrcRes(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i, ResOperand *out)
{
   if (i >= TARGIToken_NumSrc(*t)) {
      T2S_Fail(st);
      return false;
   }
   TARGISrcWords s = TARGIFormat_DecodeSrc(t->src[i][TARGI_SRC_S0], t->src[i][TARGI_SRC_S1]);
   if (s.index < 0) {
      T2S_Fail(st);
      return false;
   }
   *out = {s.file, (uint32_t)s.index, s.swizzle, s.relative, s.absolute || s.negate};
   return true;
}

// Counterpart of DecodeSrcRes for destinations that name a resource, as stores and atomics do. The
// write mask goes into `swizzle`, and `modified` is false because the code takes no modifier from
// a destination.
bool DecodeDstRes(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i, ResOperand *out)
{
   if (i >= TARGIToken_NumDst(*t)) {
      T2S_Fail(st);
      return false;
   }
   TARGIDstWord d = TARGIFormat_DecodeDst(t->dst[i][TARGI_DST_D0]);
   if (d.index < 0) {
      T2S_Fail(st);
      return false;
   }
   *out = {d.file, (uint32_t)d.index, d.mask, d.relative, false};
   return true;
}

// A RES operand below the declared count; false (program refused) else.
bool CheckRes(TARGI2SPIRVState *st, const ResOperand &r)
{
   // A relative index passes without a range test. ResOperands, or the query translators that call
   // this directly, test `relative` next and drop the instruction.
   if (r.file != TARGI_FILE_RES || (!r.relative && r.index >= st->resourceCount)) {
      T2S_Fail(st);
      return false;
   }
   return true;
}

bool CheckSampler(TARGI2SPIRVState *st, const ResOperand &s)
{
   // The limit of 16 matches the test SampledImage makes before it indexes samplerVars.
   if (s.file != TARGI_FILE_SAMP || (!s.relative && s.index >= 16)) {
      T2S_Fail(st);
      return false;
   }
   return true;
}

// Requires both the key bit and a declared variable, either a separate image or a combined
// image-sampler. The mask test comes first, so r >= 128 does not reach the arrays. LoadResImage
// depends on this having returned true, since otherwise it could load from variable id 0.
bool ResourceBound(TARGI2SPIRVState *st, uint32_t r)
{
   return Bit128(st->key->resourceBoundMask, r) &&
          (st->resourceImageVars[r] != 0 || st->resourceSampledVars[r] != 0);
}

// The test u < 64 has to come first: it guards the array reads here, and the later shifts of the
// 64-bit UAV masks by u are defined only below 64.
bool UavBound(TARGI2SPIRVState *st, uint32_t u)
{
   return u < 64 && st->key->uavFormats[u] != 0 && st->uavVars[u] != 0;
}

// A RES operand below the declared count or a UAV operand below 64; false
// (program refused) else.
bool CheckResOrUav(TARGI2SPIRVState *st, const ResOperand &r)
{
   const bool uav = r.file == TARGI_FILE_UAV;
   if ((!uav && !CheckRes(st, r)) || (uav && r.index >= 64)) {
      T2S_Fail(st);
      return false;
   }
   return true;
}

// A UAV operand below 64; false (program refused) else.
bool CheckUav(TARGI2SPIRVState *st, const ResOperand &r)
{
   if (r.file != TARGI_FILE_UAV || r.index >= 64) {
      T2S_Fail(st);
      return false;
   }
   return true;
}

// Where a resource instruction finds its operands: the resource operand is
// source (or, with dst, destination) `operand`, the sampler (when asked for)
// the source after it; a relative index drops the instruction, its
// destination `dropDst` (~0u: none) receiving float4(0).
struct ResPrologue {
   bool dst;
   uint32_t operand;
   // Loads and queries pass 0, stores pass ~0u because they have no register to fill, and atomics
   // choose between the two by whether the old value is returned.
   uint32_t dropDst;
   DropReason why;
   // The raw, structured, typed UAV and atomic translators pass null and test the file themselves
   // afterwards, because what they accept or do next depends on the file or on whether a view is
   // bound.
   bool (*check)(TARGI2SPIRVState *, const ResOperand &);  // null: none
};

// Decodes and checks the operands of a resource instruction; false when the
// instruction is refused or dropped, and its translation ends there.
bool ResOperands(TARGI2SPIRVState *st, const TARGIToken *t, const ResPrologue &p, ResOperand *res,
                 ResOperand *samp = nullptr)
{
   if (!(p.dst ? DecodeDstRes(st, t, p.operand, res) : DecodeSrcRes(st, t, p.operand, res))) {
      return false;
   }
   if (samp != nullptr && !DecodeSrcRes(st, t, p.operand + 1, samp)) {
      return false;
   }
   // The checks run before the relative test, so an operand of the wrong file refuses the program
   // even when its index is relative; dropping is left for operands that are well formed but have
   // no translation.
   if (p.check != nullptr && !p.check(st, *res)) {
      return false;
   }
   if (samp != nullptr && !CheckSampler(st, *samp)) {
      return false;
   }
   if (res->relative || (samp != nullptr && samp->relative)) {
      Drop(st, t, p.dropDst, p.why);
      return false;
   }
   return true;
}

const SPIRVImageTypeRecord &ResImage(TARGI2SPIRVState *st, uint32_t r)
{
   return st->emit.imageTypes[st->resourceImageType[r]];
}

// Registers are float4 by type and carry integers as raw bits. This reinterprets the bits and
// converts nothing: a component whose bits are 5 becomes the integer 5. Returns 0 when the load
// failed, so callers test st->failed before using the id.
uint32_t SrcInt4(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i)
{
   uint32_t v = T2S_LoadSrcOperand(st, t, i);
   return st->failed ? 0 : T2S_Bitcast(st, SPIRV_CLASS_INT4, v);
}

uint32_t SrcIntX(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i)
{
   uint32_t v = SrcInt4(st, t, i);
   return st->failed ? 0 : T2S_Extract(st, SPIRV_CLASS_INT, v, 0);
}

uint32_t SrcUintX(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i)
{
   uint32_t v = T2S_LoadSrcOperand(st, t, i);
   return st->failed ? 0 : T2S_Bitcast(st, SPIRV_CLASS_UINT, T2S_Extract(st, SPIRV_CLASS_FLOAT, v, 0));
}

uint32_t SrcFloatX(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i)
{
   uint32_t v = T2S_LoadSrcOperand(st, t, i);
   return st->failed ? 0 : T2S_Extract(st, SPIRV_CLASS_FLOAT, v, 0);
}

// The image of a resource (for fetches and queries); a combined
// image-sampler variable is loaded and its image taken.
uint32_t LoadResImage(TARGI2SPIRVState *st, uint32_t r)
{
   // Callers make sure of ResourceBound first. With no separate image variable, the combined one
   // is loaded and OpImage takes its image part, because fetches and size queries work on an image
   // and not on a sampled image.
   const SPIRVImageTypeRecord &img = ResImage(st, r);
   if (st->resourceImageVars[r] != 0) {
      return T2S_Load(st, img.imageTypeId, st->resourceImageVars[r]);
   }
   uint32_t si = T2S_Load(st, img.sampledImageTypeId, st->resourceSampledVars[r]);
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op3(&st->emit, kCode, spv::OpImage, img.imageTypeId, id, si);
   return id;
}

// The clamp value of a resource's view, or 0 when it has none.
uint32_t ResourceMinLod(TARGI2SPIRVState *st, uint32_t r)
{
   // Clamps are stored only for resources whose mask bit is set, packed four to a constant element
   // from minLodBase on. The rank n of r among the set bits selects element n / 4 and component n
   // % 4. With bits 1, 4, 5, 7 and 9 set, r = 9 has rank 4 and reads component 0 of the second
   // element.
   const uint32_t *mask = st->key->minLodMask;
   if (!Bit128(mask, r) || st->minLodBase == -1) {
      return 0;
   }
   uint32_t n = 0;
   for (uint32_t i = 0; i < r; i++) {
      n += Bit128(mask, i) ? 1 : 0;
   }
   const SPIRVConstantBuffer *cb = &st->extraConstants[SPIRV_EXTRA_EXTRA];
   uint32_t element = (uint32_t)st->minLodBase + n / 4;
   // A key that names a clamp the constant buffer has no room for refuses the program. The result
   // is then no usable value, so callers have to test st->failed and not take it for "no clamp".
   if (cb->variableId == 0 || element >= cb->length) {
      return T2S_Fail(st);
   }
   uint32_t p = T2S_AccessChain(st, cb->elementPointerTypeId, cb->variableId, cb->zeroId,
                                ConstInt(st, (int32_t)element));
   uint32_t v = T2S_Load(st, cb->elementTypeId, p);
   return T2S_Extract(st, SPIRV_CLASS_FLOAT, v, n % 4);
}

// The slice range (first, count) of a 3D UAV view as an int4, or 0.
uint32_t LoadUavSliceInfo(TARGI2SPIRVState *st, uint32_t u)
{
   // One element per UAV in the mask, found by the count of set bits below u: with bits 0, 1 and 3
   // set, u = 3 reads element uavSliceBase + 2. The result 0 means the view has no slice range and
   // z is used as given.
   uint64_t mask = st->key->uavSliceMask;
   if (!((mask >> u) & 1) || st->uavSliceBase == -1) {
      return 0;
   }
   uint32_t n = (uint32_t)__builtin_popcountll(mask & ((1ull << u) - 1));
   const SPIRVConstantBuffer *cb = &st->extraConstants[SPIRV_EXTRA_EXTRA];
   uint32_t element = (uint32_t)st->uavSliceBase + n;
   if (cb->variableId == 0 || element >= cb->length) {
      return T2S_Fail(st);
   }
   uint32_t p = T2S_AccessChain(st, cb->elementPointerTypeId, cb->variableId, cb->zeroId,
                                ConstInt(st, (int32_t)element));
   return T2S_Bitcast(st, SPIRV_CLASS_INT4, T2S_Load(st, cb->elementTypeId, p));
}

bool IsMs(uint32_t d)
{
   return d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY;
}

bool IsRawOrStructured(uint32_t d)
{
   return d == TARGI_DIM_RAW_BUFFER || d == TARGI_DIM_STRUCTURED_BUFFER;
}

bool IsArrayed(uint32_t d)
{
   return d == TARGI_DIM_1DARRAY || d == TARGI_DIM_2DARRAY || d == TARGI_DIM_2DMSARRAY ||
          d == TARGI_DIM_CUBEARRAY;
}

// Integer coordinates of dimension `d` from the int4 `a`; with a slice
// range (3D UAVs), the slice is offset and `inRange` receives z < count.
uint32_t TexelCoordinates(TARGI2SPIRVState *st, uint32_t d, uint32_t a, uint32_t slice,
                          uint32_t *inRange)
{
   *inRange = 0;
   uint32_t x = T2S_Extract(st, SPIRV_CLASS_INT, a, 0);
   uint32_t y = T2S_Extract(st, SPIRV_CLASS_INT, a, 1);
   uint32_t zero = ConstInt(st, 0);
   uint32_t ids[4];
   uint32_t n;
   // One-dimensional images are 2D images with a single row, so their row is 0 and the layer of a
   // 1D array moves from y to z: (5, 3) becomes (5, 0, 3).
   switch (d) {
   case TARGI_DIM_1D:
      ids[0] = x, ids[1] = zero, n = 2;
      break;
   case TARGI_DIM_2D:
   case TARGI_DIM_2DMS:
      ids[0] = x, ids[1] = y, n = 2;
      break;
   case TARGI_DIM_3D:
   case TARGI_DIM_CUBE:
   case TARGI_DIM_2DARRAY:
   case TARGI_DIM_2DMSARRAY: {
      uint32_t z = T2S_Extract(st, SPIRV_CLASS_INT, a, 2);
      // The test uses z before the offset and compares unsigned, so negative slices fail too. With
      // first 4 and count 3, z = 2 addresses slice 6 and is in range, while z = 3 or z = -1 is
      // not. The coordinate itself is not clamped, so the caller has to guard the access or its
      // result.
      if (slice != 0 && d == TARGI_DIM_3D) {
         uint32_t first = T2S_Extract(st, SPIRV_CLASS_INT, slice, 0);
         uint32_t count = T2S_Extract(st, SPIRV_CLASS_INT, slice, 1);
         *inRange = T2S_Binary(st, spv::OpULessThan, SPIRV_CLASS_BOOL, z, count);
         z = T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_INT, z, first);
      }
      ids[0] = x, ids[1] = y, ids[2] = z, n = 3;
      break;
   }
   case TARGI_DIM_1DARRAY:
      ids[0] = x, ids[1] = zero, ids[2] = y, n = 3;
      break;
   case TARGI_DIM_BUFFER:
      // Buffer images take a scalar coordinate, so no vector is built.
      return x;
   case TARGI_DIM_CUBEARRAY:
      return a;
   default:
      return T2S_Fail(st);
   }
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   // The count covers the result type, the result id and the n components, which are exactly the
   // words w[0] to w[n + 1] filled below.
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpCompositeConstruct, 2 + n);
   w[0] = Type(st, SPIRV_CLASS_INT + n - 1);
   w[1] = id;
   for (uint32_t i = 0; i < n; i++) {
      w[2 + i] = ids[i];
   }
   return id;
}

// The texel-offset constant for dimension `d`; 0 where there is none.
uint32_t ConstTexelOffset(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t d)
{
   int32_t u = TARGIFormat_OffsetU(t->offsets);
   int32_t v = TARGIFormat_OffsetV(t->offsets);
   int32_t w = TARGIFormat_OffsetW(t->offsets);
   switch (d) {
   case TARGI_DIM_1D:
   case TARGI_DIM_1DARRAY:
      // The image has one row, so the row offset stays 0 whatever V holds.
      return SPIRVEmit_ConstantInt2(&st->emit, u, 0);
   case TARGI_DIM_2D:
   case TARGI_DIM_2DARRAY:
   case TARGI_DIM_2DMS:
   case TARGI_DIM_2DMSARRAY:
      return SPIRVEmit_ConstantInt2(&st->emit, u, v);
   case TARGI_DIM_3D: {
      uint32_t words[4] = {(uint32_t)u, (uint32_t)v, (uint32_t)w, 0};
      return SPIRVEmit_ConstantVector(&st->emit, SPIRV_CLASS_INT3, words);
   }
   default:
      // An id of 0 is not valid in SPIR-V, so callers rule out cubes and buffers before they add
      // the offset operand.
      return 0;
   }
}

bool HasOffsets(const TARGIToken *t)
{
   // Offsets that are present but zero count as none. A cube sample with zero offsets is therefore
   // translated normally instead of being dropped.
   return (t->first & TARGI_INSTR_HAS_OFFSETS) != 0 && (t->offsets & 0xFFF) != 0;
}

bool IsCube(uint32_t d)
{
   return d == TARGI_DIM_CUBE || d == TARGI_DIM_CUBEARRAY;
}

// An image instruction: result type, image operand(s) and the image
// operands in SPIR-V order.
struct ImageOperands {
   uint32_t mask = 0;
   // Add and Add2 do not check the room. The longest list built here is that of SAMPLE_D with two
   // gradients, an offset and a clamp: four ids.
   uint32_t ids[8];
   uint32_t count = 0;
   // Appends in call order and does not sort, so calls have to come in rising bit order.
   void Add(uint32_t bit, uint32_t id)
   {
      mask |= bit;
      ids[count++] = id;
   }
   // For Grad, where a single mask bit stands for two ids, the x and the y derivative.
   void Add2(uint32_t bit, uint32_t a, uint32_t b)
   {
      mask |= bit;
      ids[count++] = a;
      ids[count++] = b;
   }
};

uint32_t ImageInstr(TARGI2SPIRVState *st, uint32_t op, uint32_t resultType, const uint32_t *args,
                    uint32_t argCount, const ImageOperands &io)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   // The mask word is present only when there are image operands. A fetch with just a level takes
   // 2 words for type and result, 2 for image and coordinate, 1 for the mask and 1 for the level:
   // 6.
   uint32_t n = 2 + argCount + (io.mask != 0 ? 1 + io.count : 0);
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, op, n);
   w[0] = resultType;
   w[1] = id;
   for (uint32_t i = 0; i < argCount; i++) {
      w[2 + i] = args[i];
   }
   if (io.mask != 0) {
      w[2 + argCount] = io.mask;
      for (uint32_t i = 0; i < io.count; i++) {
         w[3 + argCount + i] = io.ids[i];
      }
   }
   return id;
}

// Class-of-resource result as float4 bits.
uint32_t AsFloat4(TARGI2SPIRVState *st, uint32_t cls, uint32_t value)
{
   // Takes a four-component value of class `cls`. Integer results keep their bits and only change
   // type, because registers are stored as float4.
   return cls == SPIRV_CLASS_FLOAT ? value : T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, value);
}

uint32_t SwizzleBy(TARGI2SPIRVState *st, uint32_t value, const ResOperand &r)
{
   return r.swizzle == TARGI_SWIZZLE_XYZW ? value : T2S_SwizzleFloat4(st, value, r.swizzle);
}

uint32_t Levels(TARGI2SPIRVState *st, uint32_t image)
{
   return T2S_Unary(st, spv::OpImageQueryLevels, SPIRV_CLASS_INT, image);
}

// float(levels - 1) < v
uint32_t LevelsBelow(TARGI2SPIRVState *st, uint32_t image, uint32_t v)
{
   // Tells whether the clamp lies past the last level. With 5 levels the top is 4, so a clamp of
   // 4.5 gives true and a clamp of 4.0 gives false.
   uint32_t top = T2S_Binary(st, spv::OpISub, SPIRV_CLASS_INT, Levels(st, image), ConstInt(st, 1));
   uint32_t f = T2S_Unary(st, spv::OpConvertSToF, SPIRV_CLASS_FLOAT, top);
   return T2S_Binary(st, spv::OpFOrdLessThan, SPIRV_CLASS_BOOL, f, v);
}

uint32_t ZeroIf(TARGI2SPIRVState *st, uint32_t cond, uint32_t value)
{
   // The scalar condition is widened to four components to match the float4 operands of the
   // select.
   uint32_t cond4 = T2S_Splat4(st, SPIRV_CLASS_BOOL4, cond);
   return T2S_Select(st, SPIRV_CLASS_FLOAT4, cond4, Zero4(st), value);
}

// ------------------------------------------------------------ LOAD

void TranslateLOAD(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t op)
{
   ResOperand res;
   if (!ResOperands(st, t, {false, 1, 0, DROP_INDIRECT_LOAD, CheckRes}, &res)) {
      return;
   }
   uint32_t r = res.index;
   // An unbound resource has no variable to load, so this test comes ahead of the code that looks
   // at the image type or emits a load.
   if (!ResourceBound(st, r)) {
      Store(st, t, 0, Zero4(st), Saturate(t));
      return;
   }
   // The declared dimension says how the shader laid out its address, the keyed dimension says
   // what the bound view is. The two can differ, for instance a declared 2D array with a plain 2D
   // view, and the code below uses each for its own part.
   uint32_t decl = st->scan->resourceDims[r];
   uint32_t d = T2S_ResourceDimensionForKey(st->key, st->scan, r);
   if (IsRawOrStructured(d)) {
      Drop(st, t, 0, DROP_UNTYPED_COORDINATES);
      return;
   }
   if (IsCube(d)) {
      Drop(st, t, 0, DROP_CUBE_OFFSET);  // cube images have no texel fetch
      return;
   }
   uint32_t a = SrcInt4(st, t, 0);
   if (st->failed) {
      return;
   }
   uint32_t cls = ResImage(st, r).componentClass;
   uint32_t image = LoadResImage(st, r);
   ImageOperands io;
   uint32_t lod = 0, minLod = 0;
   bool mipped = decl == TARGI_DIM_1D || decl == TARGI_DIM_2D || decl == TARGI_DIM_3D ||
                 decl == TARGI_DIM_CUBE || decl == TARGI_DIM_1DARRAY || decl == TARGI_DIM_2DARRAY;
   // The fourth address component is a level only if the declaration has mip levels, and a Lod
   // operand is allowed only if the view is not multisampled. A shader written for a multisampled
   // texture but bound to a plain view therefore fetches without a level operand.
   if (mipped && !IsMs(d) && d != TARGI_DIM_BUFFER) {
      lod = T2S_Extract(st, SPIRV_CLASS_INT, a, 3);
      io.Add(kImgLod, lod);
      minLod = ResourceMinLod(st, r);
   }
   uint32_t inRange;
   uint32_t coord = TexelCoordinates(st, d, a, 0, &inRange);
   // The offset is added after Lod and before Sample to keep the operands in mask order.
   if (HasOffsets(t) && d != TARGI_DIM_BUFFER) {
      io.Add(kImgConstOffset, ConstTexelOffset(st, t, d));
   }
   // A multisampled image needs a sample operand. LOAD_MS takes it from source 2; a plain LOAD has
   // no such source and reads sample 0.
   if (op == kOpLoadMs && IsMs(d)) {
      uint32_t sample = SrcIntX(st, t, 2);
      io.Add(kImgSample, sample);
   } else if (IsMs(d)) {
      io.Add(kImgSample, ConstInt(st, 0));
   }
   if (st->failed) {
      return;
   }
   uint32_t args[2] = {image, coord};
   uint32_t v = ImageInstr(st, spv::OpImageFetch, Type(st, cls + 3), args, 2, io);
   v = AsFloat4(st, cls, v);
   // A view without layers behaves as an array of one. The layer the shader asked for is no longer
   // in the coordinate, so it is tested here: layer 0 keeps the texel and other layers read as
   // zero. It sits in y for 1D arrays and in z otherwise.
   if (IsArrayed(decl) && !IsArrayed(d)) {
      uint32_t slice = T2S_Extract(st, SPIRV_CLASS_INT, a, decl == TARGI_DIM_1DARRAY ? 1 : 2);
      v = ZeroIf(st, T2S_Binary(st, spv::OpINotEqual, SPIRV_CLASS_BOOL, slice, ConstInt(st, 0)), v);
   }
   // The shader expects integers from this view while the image delivers normalized floats: 1.0
   // becomes 255, and its integer bits are carried on in the float4.
   if (Bit128(st->key->unormAsUintMask, r)) {
      uint32_t scaled = T2S_Binary(st, spv::OpVectorTimesScalar, SPIRV_CLASS_FLOAT4, v,
                                   SPIRVEmit_ConstantFloat(&st->emit, 255.0f));
      v = T2S_Bitcast(st, SPIRV_CLASS_FLOAT4,
                      T2S_Unary(st, spv::OpConvertFToU, SPIRV_CLASS_UINT4, scaled));
   }
   v = SwizzleBy(st, v, res);
   // With a clamp, the texel becomes zero if the clamp is past the last level or the requested
   // level is below the clamp's integer part. A clamp of 2.5 converts to 2, so level 1 reads zero
   // and level 2 is kept.
   if (minLod != 0) {
      uint32_t below = LevelsBelow(st, image, minLod);
      uint32_t lodLow = T2S_Binary(st, spv::OpSLessThan, SPIRV_CLASS_BOOL, lod,
                                   T2S_Unary(st, spv::OpConvertFToS, SPIRV_CLASS_INT, minLod));
      v = ZeroIf(st, T2S_Binary(st, spv::OpLogicalOr, SPIRV_CLASS_BOOL, below, lodLow), v);
   }
   Store(st, t, 0, v, Saturate(t));
}

// ------------------------------------------------------------ sampling

// The sampled image of (resource, sampler); `image` receives the image and
// `minLod` the clamp, both 0 with combined image-samplers.
uint32_t SampledImage(TARGI2SPIRVState *st, uint32_t r, uint32_t s, uint32_t *image,
                      uint32_t *minLod)
{
   const SPIRVImageTypeRecord &img = ResImage(st, r);
   *image = 0;
   *minLod = 0;
   if (img.sampledImageTypeId == 0) {
      return T2S_Fail(st);
   }
   // Any set bit in the mask switches all sampling to combined variables. No separate image id
   // exists then, and the level clamp stays 0 because the test against the level count needs that
   // image.
   if (st->key->combinedSamplerMask != 0) {
      if (st->resourceSampledVars[r] == 0) {
         return T2S_Fail(st);
      }
      return T2S_Load(st, img.sampledImageTypeId, st->resourceSampledVars[r]);
   }
   // These failures refuse the program. The resource was found bound earlier, but separate
   // sampling also needs an image variable and a declared sampler.
   if (st->resourceImageVars[r] == 0 || s >= 16 || st->samplerVars[s] == 0) {
      return T2S_Fail(st);
   }
   *image = T2S_Load(st, img.imageTypeId, st->resourceImageVars[r]);
   *minLod = ResourceMinLod(st, r);
   uint32_t sampler = T2S_Load(st, st->samplerType, st->samplerVars[s]);
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op4(&st->emit, kCode, spv::OpSampledImage, img.sampledImageTypeId, id, *image,
                 sampler);
   return id;
}

// The coordinates of a sampling instruction for dimension `d`.
uint32_t AdjustOneDimCoord(TARGI2SPIRVState *st, uint32_t d, uint32_t c)
{
   // One-dimensional images are single-row 2D images, so 0.5 addresses the middle of that row. A
   // 1D array turns (x, layer) into (x, 0.5, layer); other dimensions keep their float4 unchanged.
   uint32_t half = SPIRVEmit_ConstantFloat(&st->emit, 0.5f);
   uint32_t x = T2S_Extract(st, SPIRV_CLASS_FLOAT, c, 0);
   if (d == TARGI_DIM_1D) {
      uint32_t id = SPIRVEmit_NewId(&st->emit);
      SPIRVEmit_Op4(&st->emit, kCode, spv::OpCompositeConstruct, Type(st, SPIRV_CLASS_FLOAT2), id,
                    x, half);
      return id;
   }
   if (d == TARGI_DIM_1DARRAY) {
      uint32_t y = T2S_Extract(st, SPIRV_CLASS_FLOAT, c, 1);
      uint32_t id = SPIRVEmit_NewId(&st->emit);
      uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpCompositeConstruct, 5);
      w[0] = Type(st, SPIRV_CLASS_FLOAT3);
      w[1] = id;
      w[2] = x;
      w[3] = half;
      w[4] = y;
      return id;
   }
   return c;
}

// The first `n` components of a float4 (n 2 or 3).
uint32_t FloatN(TARGI2SPIRVState *st, uint32_t v, uint32_t n)
{
   return T2S_Shuffle(st, SPIRV_CLASS_FLOAT + n - 1, v, v, 0, 1, 2, 3);
}

// A multisampled view read through a sampling instruction: sample 0 of the
// texel under the coordinate.
uint32_t SampleMsAsFetch(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t r, uint32_t d,
                         uint32_t coord)
{
   uint32_t cls = ResImage(st, r).componentClass;
   uint32_t image = LoadResImage(st, r);
   bool arrayed = d == TARGI_DIM_2DMSARRAY;
   // A multisampled image has one level, so the size query without a level is the right form. For
   // arrays the third component is the layer count, which is not used for scaling.
   uint32_t size = T2S_Unary(st, spv::OpImageQuerySize,
                             arrayed ? SPIRV_CLASS_INT3 : SPIRV_CLASS_INT2, image);
   uint32_t w = T2S_Unary(st, spv::OpConvertSToF, SPIRV_CLASS_FLOAT,
                          T2S_Extract(st, SPIRV_CLASS_INT, size, 0));
   uint32_t h = T2S_Unary(st, spv::OpConvertSToF, SPIRV_CLASS_FLOAT,
                          T2S_Extract(st, SPIRV_CLASS_INT, size, 1));
   uint32_t one = SPIRVEmit_ConstantFloat(&st->emit, 1.0f);
   // Normalized x and y are scaled to texels and the layer is kept by a factor of 1. On a 1920 by
   // 1080 view, (0.5, 0.25) becomes texel (960, 270).
   uint32_t scale = T2S_Construct4(st, SPIRV_CLASS_FLOAT4, w, h, one, one);
   uint32_t texel = T2S_Unary(st, spv::OpConvertFToS, SPIRV_CLASS_INT4,
                              T2S_Binary(st, spv::OpFMul, SPIRV_CLASS_FLOAT4, coord, scale));
   uint32_t inRange;
   uint32_t c = TexelCoordinates(st, d, texel, 0, &inRange);
   ImageOperands io;
   if (HasOffsets(t)) {
      io.Add(kImgConstOffset, ConstTexelOffset(st, t, d));
   }
   // Sample follows ConstOffset in mask order.
   io.Add(kImgSample, ConstInt(st, 0));
   uint32_t args[2] = {image, c};
   return AsFloat4(st, cls, ImageInstr(st, spv::OpImageFetch, Type(st, cls + 3), args, 2, io));
}

void TranslateSAMPLE(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t op)
{
   ResOperand res, samp;
   if (!ResOperands(st, t, {false, 1, 0, DROP_INDIRECT_SAMPLE, CheckRes}, &res, &samp)) {
      return;
   }
   uint32_t r = res.index;
   uint32_t d = T2S_ResourceDimensionForKey(st->key, st->scan, r);
   if (!ResourceBound(st, r)) {
      Store(st, t, 0, Zero4(st), Saturate(t));
      return;
   }
   // Buffer views have no sampled form, so the result is zero. This warning goes through a
   // throttle instead of the once-only flags Drop uses.
   if (d == TARGI_DIM_BUFFER || IsRawOrStructured(d)) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "targi2spirv: Shaders can't sample from buffer resources.\n");
      Store(st, t, 0, Zero4(st), Saturate(t));
      return;
   }
   bool dref = op == TARGI_OP_SAMPLE_C || op == TARGI_OP_SAMPLE_C_LZ;
   if (dref && d == TARGI_DIM_3D) {
      Drop(st, t, 0, DROP_COMPARE_3D);  // depth comparison exists for 1D, 2D and cube images only
      return;
   }
   if (HasOffsets(t) && IsCube(d)) {
      Drop(st, t, 0, DROP_CUBE_OFFSET);
      return;
   }
   // Number of gradient components the image needs. One-dimensional images count as 2D and cubes
   // take a direction, so the widths are 2 and 3; array layers have no gradient. The 0 left for
   // multisampled views drops the instruction before any operand is loaded.
   uint32_t gradWidth = 0;
   if (op == kOpSampleD) {
      gradWidth = (d == TARGI_DIM_1D || d == TARGI_DIM_2D || d == TARGI_DIM_1DARRAY ||
                   d == TARGI_DIM_2DARRAY)
                     ? 2
                  : (d == TARGI_DIM_3D || IsCube(d)) ? 3
                                                      : 0;
      if (gradWidth == 0) {
         Drop(st, t, 0, DROP_GRADIENT);
         return;
      }
   }
   uint32_t coord = T2S_LoadSrcOperand(st, t, 0);
   if (st->failed) {
      return;
   }
   uint32_t v;
   uint32_t cls = ResImage(st, r).componentClass;
   // Multisampled images cannot be sampled in SPIR-V. The view is fetched instead, and the sampler
   // operand has no effect on the result.
   if (IsMs(d)) {
      v = SampleMsAsFetch(st, t, r, d, coord);
   } else {
      uint32_t image, minLod;
      uint32_t si = SampledImage(st, r, samp.index, &image, &minLod);
      if (st->failed) {
         return;
      }
      uint32_t c = AdjustOneDimCoord(st, d, coord);
      // Implicit levels come from derivatives, which exist only in the fragment stage. In the
      // other stages SAMPLE and SAMPLE_C turn into explicit-level forms at level 0.
      bool pixel = st->stage == T2S_FRAG;
      ImageOperands io;
      uint32_t spvOp;
      // Both hold an instruction id, with 0 for "none". A level of 0.0 is the id of a constant and
      // so is not 0, which lets the test below tell "level zero" from "no level".
      uint32_t explicitLod = 0;
      uint32_t refId = 0;
      switch (op) {
      case TARGI_OP_SAMPLE:
         spvOp = pixel ? spv::OpImageSampleImplicitLod : spv::OpImageSampleExplicitLod;
         if (!pixel) {
            explicitLod = SPIRVEmit_ConstantFloat(&st->emit, 0.0f);
         }
         break;
      case kOpSampleB:
         // Outside pixel shaders the implicit level is 0, so the bias is
         // the level.
         spvOp = pixel ? spv::OpImageSampleImplicitLod : spv::OpImageSampleExplicitLod;
         if (pixel) {
            io.Add(kImgBias, SrcFloatX(st, t, 3));
         } else {
            explicitLod = SrcFloatX(st, t, 3);
         }
         break;
      case TARGI_OP_SAMPLE_C:
         spvOp = pixel ? spv::OpImageSampleDrefImplicitLod : spv::OpImageSampleDrefExplicitLod;
         // The reference value has no place among the image operands; it is the third fixed
         // argument of the Dref instructions.
         refId = SrcFloatX(st, t, 3);
         if (!pixel) {
            explicitLod = SPIRVEmit_ConstantFloat(&st->emit, 0.0f);
         }
         break;
      case TARGI_OP_SAMPLE_C_LZ:
         spvOp = spv::OpImageSampleDrefExplicitLod;
         refId = SrcFloatX(st, t, 3);
         explicitLod = SPIRVEmit_ConstantFloat(&st->emit, 0.0f);
         break;
      case kOpSampleL:
         spvOp = spv::OpImageSampleExplicitLod;
         explicitLod = SrcFloatX(st, t, 3);
         break;
      default: {  // SAMPLE_D
         spvOp = spv::OpImageSampleExplicitLod;
         // Sources 3 and 4 are the x and y derivatives. Grad counts as an explicit level in
         // SPIR-V, so explicitLod stays 0 here and no Lod operand is added beside it.
         uint32_t gx = T2S_LoadSrcOperand(st, t, 3);
         uint32_t gy = T2S_LoadSrcOperand(st, t, 4);
         if (st->failed) {
            return;
         }
         io.Add2(kImgGrad, FloatN(st, gx, gradWidth), FloatN(st, gy, gradWidth));
         break;
      }
      }
      if (st->failed) {
         return;
      }
      if (explicitLod != 0) {
         // SPIR-V does not accept MinLod together with Lod, so the clamp is folded into the level:
         // level 0.0 with a clamp of 2.5 samples at 2.5.
         if (minLod != 0) {
            explicitLod = T2S_Binary(st, 10000 + GLSLstd450FMax, SPIRV_CLASS_FLOAT, explicitLod,
                                     minLod);
         }
         // Lod goes before Grad and ConstOffset; Bias is never with it.
         ImageOperands withLod;
         withLod.Add(kImgLod, explicitLod);
         for (uint32_t i = 0; i < io.count; i++) {
            withLod.ids[withLod.count++] = io.ids[i];
         }
         withLod.mask |= io.mask;
         io = withLod;
      }
      if (HasOffsets(t)) {
         io.Add(kImgConstOffset, ConstTexelOffset(st, t, d));
      }
      // Reached with a clamp for implicit levels and for gradients, the two cases that accept
      // MinLod. With an explicit level the maximum above has already applied the clamp.
      if (minLod != 0 && explicitLod == 0 && op != kOpSampleD) {
         io.Add(kImgMinLod, minLod);
      } else if (minLod != 0 && op == kOpSampleD) {
         io.Add(kImgMinLod, minLod);
      }
      uint32_t args[3] = {si, c, refId};
      // Comparison samples return one scalar, which is spread over four components before the
      // swizzle. The other forms return a vector and take no reference, so only two arguments are
      // passed.
      if (dref) {
         uint32_t s = ImageInstr(st, spvOp, Type(st, cls), args, 3, io);
         v = T2S_Splat4(st, cls + 3, s);
      } else {
         v = ImageInstr(st, spvOp, Type(st, cls + 3), args, 2, io);
      }
      v = AsFloat4(st, cls, v);
      v = SwizzleBy(st, v, res);
      // The clamp operand limits the level but does not give zero when the clamp lies past the
      // last level, so that case is selected here. `image` is valid because minLod is nonzero only
      // with separate images.
      if (minLod != 0) {
         v = ZeroIf(st, LevelsBelow(st, image, minLod), v);
      }
      Store(st, t, 0, v, Saturate(t));
      return;
   }
   Store(st, t, 0, SwizzleBy(st, v, res), Saturate(t));
}

// ------------------------------------------------------------ gather

void TranslateGATHER(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t op)
{
   // The PO forms carry a run-time offset as source 1, which moves the resource to source 2, the
   // sampler to 3 and the reference to 4. The other forms use 1, 2 and 3.
   bool po = op == TARGI_OP_GATHER4_PO || op == TARGI_OP_GATHER4_PO_C;
   bool dref = op == TARGI_OP_GATHER4_C || op == TARGI_OP_GATHER4_PO_C;
   uint32_t resSrc = po ? 2 : 1;
   ResOperand res, samp;
   if (!ResOperands(st, t, {false, resSrc, 0, DROP_INDIRECT_GATHER, CheckRes}, &res, &samp)) {
      return;
   }
   uint32_t r = res.index;
   uint32_t d = T2S_ResourceDimensionForKey(st->key, st->scan, r);
   if (!ResourceBound(st, r)) {
      Store(st, t, 0, Zero4(st), Saturate(t));
      return;
   }
   bool gatherable = d == TARGI_DIM_1D || d == TARGI_DIM_2D || d == TARGI_DIM_1DARRAY ||
                     d == TARGI_DIM_2DARRAY || IsCube(d);
   if (!gatherable) {
      Drop(st, t, 0, DROP_GRADIENT);  // gathers exist for 2D and cube images only
      return;
   }
   if (HasOffsets(t) && IsCube(d) && !po) {
      Drop(st, t, 0, DROP_CUBE_OFFSET);
      return;
   }
   uint32_t coord = T2S_LoadSrcOperand(st, t, 0);
   if (st->failed) {
      return;
   }
   uint32_t image, minLod;
   uint32_t si = SampledImage(st, r, samp.index, &image, &minLod);
   if (st->failed) {
      return;
   }
   uint32_t c = AdjustOneDimCoord(st, d, coord);
   uint32_t third;
   // The third argument is the reference value for comparing gathers. Otherwise it is the
   // component to gather, taken from the first selector of the sampler's swizzle: a swizzle
   // starting with z gives 2.
   if (dref) {
      third = SrcFloatX(st, t, po ? 4 : 3);
   } else {
      third = ConstInt(st, (int32_t)(samp.swizzle & 3));
   }
   ImageOperands io;
   if (po) {
      // Cube images take no offset. The constant-offset test above leaves out the PO forms, so
      // they are dropped here.
      if (IsCube(d)) {
         Drop(st, t, 0, DROP_CUBE_OFFSET);
         return;
      }
      uint32_t off = SrcInt4(st, t, 1);
      if (st->failed) {
         return;
      }
      // Only the low six bits of each offset count and they are sign-extended, giving -32 to 31:
      // 0x3F becomes -1 and 0x20 becomes -32.
      uint32_t xy = T2S_Shuffle(st, SPIRV_CLASS_INT2, off, off, 0, 1, 0, 0);
      uint32_t six = ConstInt(st, 6);
      uint32_t sext = T2S_Ternary(st, spv::OpBitFieldSExtract, SPIRV_CLASS_INT2, xy, ConstInt(st, 0),
                                  six);
      if (d == TARGI_DIM_1D || d == TARGI_DIM_1DARRAY) {
         // One-dimensional images are 2D rows: no offset across rows.
         sext = T2S_Insert(st, SPIRV_CLASS_INT2, ConstInt(st, 0), sext, 1);
      }
      // A run-time value needs Offset, while ConstOffset requires a constant instruction. The two
      // branches exclude each other.
      io.Add(kImgOffset, sext);
   } else if (HasOffsets(t)) {
      io.Add(kImgConstOffset, ConstTexelOffset(st, t, d));
   }
   if (st->failed) {
      return;
   }
   uint32_t cls = ResImage(st, r).componentClass;
   uint32_t args[3] = {si, c, third};
   uint32_t v = ImageInstr(st, dref ? spv::OpImageDrefGather : spv::OpImageGather,
                           Type(st, cls + 3), args, 3, io);
   v = SwizzleBy(st, AsFloat4(st, cls, v), res);
   if (minLod != 0) {
      // A gather reads level 0, so a clamp of 1 or more excludes the level it would use. The
      // result is zero then, as it is when the clamp lies past the last level.
      uint32_t one = SPIRVEmit_ConstantFloat(&st->emit, 1.0f);
      uint32_t high = T2S_Binary(st, spv::OpFOrdGreaterThanEqual, SPIRV_CLASS_BOOL, minLod, one);
      v = ZeroIf(st, T2S_Binary(st, spv::OpLogicalOr, SPIRV_CLASS_BOOL,
                                LevelsBelow(st, image, minLod), high),
                 v);
   }
   Store(st, t, 0, v, Saturate(t));
}

// ------------------------------------------------------------ queries

uint32_t Int4Of(TARGI2SPIRVState *st, uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
   // Packs four integers and reinterprets them as float4, the form in which registers keep integer
   // results.
   return T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, T2S_Construct4(st, SPIRV_CLASS_INT4, a, b, c, d));
}

void TranslateRESINFO(TARGI2SPIRVState *st, const TARGIToken *t)
{
   ResOperand res;
   if (!ResOperands(st, t, {false, 1, 0, DROP_INDIRECT_LOAD, CheckResOrUav}, &res)) {
      return;
   }
   bool uav = res.file == TARGI_FILE_UAV;
   uint32_t i = res.index;
   // This test comes before the dimension is looked at: an unbound view yields zeros without a
   // drop message.
   if ((uav && !UavBound(st, i)) || (!uav && !ResourceBound(st, i))) {
      Store(st, t, 0, Zero4(st), false);
      return;
   }
   uint32_t d = uav ? st->scan->viewDims[i] : T2S_ResourceDimensionForKey(st->key, st->scan, i);
   if (d == TARGI_DIM_BUFFER || IsRawOrStructured(d) || d == TARGI_DIM_UNKNOWN ||
       d >= TARGI_DIM_COUNT) {
      Drop(st, t, 0, DROP_RESINFO_BUFFER);
      return;
   }
   uint32_t lod = SrcIntX(st, t, 0);
   if (st->failed) {
      return;
   }
   uint32_t image = uav ? T2S_Load(st, st->emit.imageTypes[st->uavImageType[i]].imageTypeId,
                                   st->uavVars[i])
                        : LoadResImage(st, i);
   // Components of the size vector: width and height for views without layers or depth, plus a
   // third for depth or layer count. A 1D view has 2 because its image is a single-row 2D image.
   uint32_t n = (d == TARGI_DIM_1D || d == TARGI_DIM_2D || d == TARGI_DIM_CUBE ||
                 d == TARGI_DIM_2DMS)
                   ? 2
                   : 3;
   uint32_t size;
   // Storage and multisampled images have no level to choose, so SPIR-V requires the query without
   // one; the level operand is ignored for them. The level count below is 1 for the same reason.
   if (uav || IsMs(d)) {
      size = T2S_Unary(st, spv::OpImageQuerySize, SPIRV_CLASS_INT + n - 1, image);
   } else {
      size = T2S_Binary(st, spv::OpImageQuerySizeLod, SPIRV_CLASS_INT + n - 1, image, lod);
   }
   uint32_t m = (uav || IsMs(d)) ? ConstInt(st, 1) : Levels(st, image);
   uint32_t zero = ConstInt(st, 0);
   uint32_t w = T2S_Extract(st, SPIRV_CLASS_INT, size, 0);
   uint32_t h = T2S_Extract(st, SPIRV_CLASS_INT, size, 1);
   uint32_t v;
   // A view on part of a 3D texture reports its own slice count as depth, to match the range typed
   // loads and stores accept. Without a stored range, the image's full depth is reported.
   if (uav && d == TARGI_DIM_3D && ((st->key->uavSliceMask >> i) & 1)) {
      uint32_t slice = LoadUavSliceInfo(st, i);
      if (st->failed) {
         return;
      }
      uint32_t count = slice != 0 ? T2S_Extract(st, SPIRV_CLASS_INT, slice, 1)
                                  : T2S_Extract(st, SPIRV_CLASS_INT, size, 2);
      v = Int4Of(st, w, h, count, ConstInt(st, 1));
   } else {
      switch (d) {
      case TARGI_DIM_1D:
         v = Int4Of(st, w, zero, zero, m);
         break;
      case TARGI_DIM_1DARRAY:
         // The layer count is the third size component because the second is the single row; it is
         // returned in y.
         v = Int4Of(st, w, T2S_Extract(st, SPIRV_CLASS_INT, size, 2), zero, m);
         break;
      case TARGI_DIM_2D:
      case TARGI_DIM_CUBE:
      case TARGI_DIM_2DMS: {
         // A shader that declared an array but got a view without layers sees one layer. If the
         // declaration has no layers either, z is 0.
         uint32_t decl = uav ? d : st->scan->resourceDims[i];
         v = Int4Of(st, w, h, ConstInt(st, IsArrayed(decl) ? 1 : 0), m);
         break;
      }
      default:
         v = Int4Of(st, w, h, T2S_Extract(st, SPIRV_CLASS_INT, size, 2), m);
         break;
      }
   }
   Store(st, t, 0, v, false);
}

void TranslateBUFINFO(TARGI2SPIRVState *st, const TARGIToken *t)
{
   ResOperand res;
   if (!ResOperands(st, t, {false, 0, 0, DROP_INDIRECT_LOAD, CheckResOrUav}, &res)) {
      return;
   }
   bool uav = res.file == TARGI_FILE_UAV;
   uint32_t i = res.index;
   if ((uav && !UavBound(st, i)) || (!uav && !ResourceBound(st, i))) {
      Store(st, t, 0, Zero4(st), Saturate(t));
      return;
   }
   // The declared dimension is used for resources here, as it tells which unit the shader expects:
   // texels, bytes or structures.
   uint32_t d = uav ? st->scan->viewDims[i] : st->scan->resourceDims[i];
   bool buffer = d == TARGI_DIM_BUFFER || IsRawOrStructured(d);
   const SPIRVImageTypeRecord &img =
      st->emit.imageTypes[uav ? st->uavImageType[i] : st->resourceImageType[i]];
   // The declaration alone is not enough: the image behind it must be a buffer image too, or the
   // size query below would return a vector instead of a scalar.
   if (!buffer || img.dim != spv::DimBuffer) {
      Store(st, t, 0, Zero4(st), Saturate(t));  // not a buffer view
      return;
   }
   uint32_t image = uav ? T2S_Load(st, img.imageTypeId, st->uavVars[i]) : LoadResImage(st, i);
   // The query counts texels. Raw and structured buffers are images with one 32-bit word per
   // texel, so this is a word count for them.
   uint32_t n = T2S_Unary(st, spv::OpImageQuerySize, SPIRV_CLASS_INT, image);
   if (d == TARGI_DIM_RAW_BUFFER) {
      // Words to bytes: 64 words are reported as 256.
      n = T2S_Binary(st, spv::OpShiftLeftLogical, SPIRV_CLASS_INT, n, ConstInt(st, 2));
   } else if (d == TARGI_DIM_STRUCTURED_BUFFER) {
      // The stride is in words, so dividing gives whole structures: 100 words at a stride of 8 are
      // 12. A stride of 0 refuses the program before the division is written.
      uint32_t stride = uav ? st->uavStride[i] : st->resourceStride[i];
      if (stride == 0) {
         T2S_Fail(st);
         return;
      }
      n = T2S_Binary(st, spv::OpSDiv, SPIRV_CLASS_INT, n, ConstInt(st, (int32_t)stride));
   }
   Store(st, t, 0, T2S_Bitcast(st, SPIRV_CLASS_FLOAT4, T2S_Splat4(st, SPIRV_CLASS_INT4, n)),
         Saturate(t));
}

// Writes one instruction of the extended set whose id is in privateSetId. The four leading words
// are result type, result id, set and instruction number; `ops` may be null when n is 0.
uint32_t PrivateInst(TARGI2SPIRVState *st, uint32_t inst, uint32_t cls, const uint32_t *ops,
                     uint32_t n)
{
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpExtInst, 4 + n);
   w[0] = Type(st, cls);
   w[1] = id;
   w[2] = st->emit.privateSetId;
   w[3] = inst;
   for (uint32_t i = 0; i < n; i++) {
      w[4 + i] = ops[i];
   }
   return id;
}

void TranslateSAMPLE_INFO(TARGI2SPIRVState *st, const TARGIToken *t)
{
   ResOperand res;
   if (!DecodeSrcRes(st, t, 0, &res)) {
      return;
   }
   if (res.modified) {
      Drop(st, t, 0, DROP_QUERY_MODIFIER);
      return;
   }
   uint32_t count;
   // The rasterizer's sample count is not a property of an image. It comes from the private
   // instruction or, without it, from the key, where it becomes a constant of this variant.
   if (res.file == TARGI_FILE_RASTERIZER) {
      count = st->options->usePrivateExtInst
                 ? PrivateInst(st, 3, SPIRV_CLASS_INT, nullptr, 0)
                 : ConstInt(st, st->key->rasterizerSampleCount);
   } else {
      if (!CheckRes(st, res)) {
         return;
      }
      if (res.relative) {
         Drop(st, t, 0, DROP_INDIRECT_LOAD);
         return;
      }
      uint32_t r = res.index;
      uint32_t d = T2S_ResourceDimensionForKey(st->key, st->scan, r);
      // An unbound resource reports 0 samples and a view that is not multisampled reports 1. Only
      // multisampled images may be queried, so the last case is a constant.
      if (!ResourceBound(st, r)) {
         count = ConstInt(st, 0);
      } else if (IsMs(d)) {
         count = T2S_Unary(st, spv::OpImageQuerySamples, SPIRV_CLASS_INT, LoadResImage(st, r));
      } else {
         count = ConstInt(st, 1);
      }
   }
   uint32_t zero = ConstInt(st, 0);
   uint32_t v = Int4Of(st, count, zero, zero, zero);
   Store(st, t, 0, SwizzleBy(st, v, res), false);
}

// Entry n + i of the sample-position table when i is a sample of n and n
// is a pattern the table holds; entry 0 (0, 0) otherwise.
uint32_t SamplePositionEntry(TARGI2SPIRVState *st, uint32_t n, uint32_t i)
{
   // The positions for n samples start at entry n, so counts 2, 4, 8 and 16 fill entries 2-3, 4-7,
   // 8-15 and 16-31 without overlap. Sample 3 of 8 reads entry 11. The comparison is unsigned, so
   // a negative i fails and reads entry 0.
   uint32_t below = T2S_Binary(st, spv::OpULessThan, SPIRV_CLASS_BOOL, i, n);
   uint32_t fits = T2S_Binary(st, spv::OpULessThanEqual, SPIRV_CLASS_BOOL, n,
                              ConstInt(st, (int32_t)kSampleTableEntries));
   uint32_t ok = T2S_Binary(st, spv::OpLogicalAnd, SPIRV_CLASS_BOOL, below, fits);
   uint32_t sum = T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_INT, n, i);
   // The index is chosen before the access, so an out-of-range sample number does not form an
   // address outside the table.
   uint32_t index = T2S_Select(st, SPIRV_CLASS_INT, ok, sum, ConstInt(st, 0));
   uint32_t p = T2S_AccessChain(st, st->privatePtr[SPIRV_CLASS_FLOAT4], st->samplePositionsVar,
                                index, 0);
   return T2S_Load(st, Type(st, SPIRV_CLASS_FLOAT4), p);
}

void TranslateSAMPLE_POS(TARGI2SPIRVState *st, const TARGIToken *t)
{
   ResOperand res;
   if (!DecodeSrcRes(st, t, 0, &res)) {
      return;
   }
   bool rasterizer = res.file == TARGI_FILE_RASTERIZER;
   if (!rasterizer && !CheckRes(st, res)) {
      return;
   }
   if (res.modified) {
      Drop(st, t, 0, DROP_QUERY_MODIFIER);
      return;
   }
   if (!rasterizer && res.relative) {
      Drop(st, t, 0, DROP_INDIRECT_LOAD);
      return;
   }
   uint32_t r = res.index;
   bool msBound = !rasterizer && ResourceBound(st, r) &&
                  IsMs(T2S_ResourceDimensionForKey(st->key, st->scan, r));
   uint32_t v;
   // With the private set, the position is computed by an instruction that takes the sample
   // operand as loaded. The table and the position fields of the key are not used on this path.
   if (st->options->usePrivateExtInst) {
      uint32_t s1 = T2S_LoadSrcOperand(st, t, 1);
      if (st->failed) {
         return;
      }
      if (rasterizer) {
         v = PrivateInst(st, 1, SPIRV_CLASS_FLOAT4, &s1, 1);
      } else if (ResourceBound(st, r)) {
         uint32_t ops[2] = {LoadResImage(st, r), s1};
         v = PrivateInst(st, 2, SPIRV_CLASS_FLOAT4, ops, 2);
      } else {
         v = Zero4(st);
      }
   } else {
      // An n of 0 means no sample pattern and gives zeros. It stays 0 for a rasterizer count below
      // 2, for a resource that is unbound or not multisampled, and for one whose bit is set in
      // samplePosZeroMask.
      uint32_t n = 0;
      if (rasterizer) {
         if (st->key->samplePositionCount >= 2) {
            n = ConstInt(st, st->key->samplePositionCount);
         }
      } else if (msBound && !Bit128(st->key->samplePosZeroMask, r)) {
         n = T2S_Unary(st, spv::OpImageQuerySamples, SPIRV_CLASS_INT, LoadResImage(st, r));
      }
      if (n == 0 || st->samplePositionsVar == 0) {
         v = Zero4(st);
      } else {
         // The sample number is loaded only when the table is used; the zero result above does not
         // need it.
         uint32_t i = SrcIntX(st, t, 1);
         if (st->failed) {
            return;
         }
         v = SamplePositionEntry(st, n, i);
      }
   }
   Store(st, t, 0, SwizzleBy(st, v, res), false);
}

void TranslateLOD(TARGI2SPIRVState *st, const TARGIToken *t)
{
   ResOperand res, samp;
   if (!ResOperands(st, t, {false, 1, 0, DROP_INDIRECT_SAMPLE, CheckRes}, &res, &samp)) {
      return;
   }
   uint32_t r = res.index;
   uint32_t d = T2S_ResourceDimensionForKey(st->key, st->scan, r);
   // The level query exists only where derivatives do.
   if (!ResourceBound(st, r) || st->stage != T2S_FRAG || d == TARGI_DIM_BUFFER ||
       IsRawOrStructured(d) || IsMs(d)) {
      Store(st, t, 0, Zero4(st), false);
      return;
   }
   uint32_t coord = T2S_LoadSrcOperand(st, t, 0);
   if (st->failed) {
      return;
   }
   uint32_t image, minLod;
   uint32_t si = SampledImage(st, r, samp.index, &image, &minLod);
   if (st->failed) {
      return;
   }
   uint32_t c = AdjustOneDimCoord(st, d, coord);
   // The coordinate without the array layer.
   uint32_t width = (d == TARGI_DIM_3D || IsCube(d)) ? 3 : 2;
   // The level query takes no array layer, so it is cut off: (x, 0.5, layer) of a 1D array becomes
   // (x, 0.5). The 1D coordinate is already a float2 and is left alone.
   if (d == TARGI_DIM_1D) {
      width = 2;
   } else {
      c = FloatN(st, c, width);
   }
   // The query returns two floats, the level that would be accessed and the unclamped level. They
   // go to x and y, and z and w are zero.
   uint32_t q = T2S_Binary(st, spv::OpImageQueryLod, SPIRV_CLASS_FLOAT2, si, c);
   uint32_t zero = SPIRVEmit_ConstantFloat(&st->emit, 0.0f);
   uint32_t v = T2S_Construct4(st, SPIRV_CLASS_FLOAT4, T2S_Extract(st, SPIRV_CLASS_FLOAT, q, 0),
                               T2S_Extract(st, SPIRV_CLASS_FLOAT, q, 1), zero, zero);
   Store(st, t, 0, SwizzleBy(st, v, res), false);
}

// ------------------------------------------------------------ raw and structured

// TGSM register `g`, or null (program refused).
const T2STGSM *Tgsm(TARGI2SPIRVState *st, uint32_t g)
{
   // A register without a variable counts as undeclared. On null the program has already been
   // refused, so callers just return.
   if (st->tgsmTable == nullptr || g >= st->tgsmCount || st->tgsmTable[g].variable == 0) {
      T2S_Fail(st);
      return nullptr;
   }
   return &st->tgsmTable[g];
}

// uint(byte.x) >> 2, plus uint(index.x) * stride.
uint32_t BufferWordIndex(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t byteSrc,
                         int32_t indexSrc, uint32_t stride)
{
   // The byte offset is cut down to a whole word and the stride is already in words. Byte offset
   // 12 with index 2 and stride 8 gives 3 + 16 = word 19. Raw callers pass -1 and 0 to leave out
   // the index.
   uint32_t b = SrcUintX(st, t, byteSrc);
   if (st->failed) {
      return 0;
   }
   uint32_t w = T2S_Binary(st, spv::OpShiftRightLogical, SPIRV_CLASS_UINT, b, ConstUint(st, 2));
   if (stride != 0 && indexSrc >= 0) {
      uint32_t i = SrcUintX(st, t, (uint32_t)indexSrc);
      if (st->failed) {
         return 0;
      }
      uint32_t s = T2S_Binary(st, spv::OpIMul, SPIRV_CLASS_UINT, i, ConstUint(st, stride));
      w = T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_UINT, w, s);
   }
   return w;
}

// A TGSM word read, 0 when the index is past the array.
uint32_t TgsmRead(TARGI2SPIRVState *st, const T2STGSM *g, uint32_t index)
{
   // The load goes through the `safe` index, so the access stays inside the array even when the
   // requested index does not. The value is replaced by 0 afterwards; with no inBounds id there is
   // no condition to select on.
   T2SCheckedIndex ci =
         T2S_CheckIndex(st, T2S_Bitcast(st, SPIRV_CLASS_INT, index), (uint32_t)g->lengthWords);
   uint32_t p = T2S_AccessChain(st, st->workgroupUintPtr, g->variable, ci.safe, 0);
   uint32_t v = T2S_Load(st, Type(st, SPIRV_CLASS_UINT), p);
   if (ci.inBounds != 0) {
      v = T2S_Select(st, SPIRV_CLASS_UINT, ci.inBounds, v, ConstUint(st, 0));
   }
   return v;
}

void TranslateLD_RAW(TARGI2SPIRVState *st, const TARGIToken *t, bool structured)
{
   uint32_t resSrc = structured ? 2 : 1;
   ResOperand res;
   if (!ResOperands(st, t, {false, resSrc, 0, DROP_INDIRECT_LOAD, nullptr}, &res)) {
      return;
   }
   uint32_t image = 0, stride = 0;
   const T2STGSM *g = nullptr;
   uint32_t readOp = spv::OpImageFetch;
   switch (res.file) {
   case TARGI_FILE_RES: {
      if (!CheckRes(st, res)) {
         return;
      }
      uint32_t r = res.index;
      if (!ResourceBound(st, r)) {
         Store(st, t, 0, Zero4(st), Saturate(t));
         return;
      }
      uint32_t d = st->scan->resourceDims[r];
      // The later code reads x as a 32-bit word, so the image has to be a buffer of uint class and
      // the opcode has to match the declared kind. A mismatch refuses the program.
      if (d != (structured ? TARGI_DIM_STRUCTURED_BUFFER : TARGI_DIM_RAW_BUFFER) ||
          ResImage(st, r).dim != spv::DimBuffer || ResImage(st, r).componentClass != SPIRV_CLASS_UINT) {
         T2S_Fail(st);
         return;
      }
      stride = st->resourceStride[r];
      image = LoadResImage(st, r);
      break;
   }
   case TARGI_FILE_UAV: {
      uint32_t u = res.index;
      if (u >= 64) {
         T2S_Fail(st);
         return;
      }
      if (!UavBound(st, u)) {
         Store(st, t, 0, Zero4(st), Saturate(t));
         return;
      }
      uint32_t d = st->scan->viewDims[u];
      const SPIRVImageTypeRecord &img = st->emit.imageTypes[st->uavImageType[u]];
      if (d != (structured ? TARGI_DIM_STRUCTURED_BUFFER : TARGI_DIM_RAW_BUFFER) ||
          img.dim != spv::DimBuffer || img.componentClass != SPIRV_CLASS_UINT) {
         T2S_Fail(st);
         return;
      }
      stride = st->uavStride[u];
      image = T2S_Load(st, img.imageTypeId, st->uavVars[u]);
      // A UAV is a storage image, which SPIR-V reads with OpImageRead; OpImageFetch is for sampled
      // images.
      readOp = spv::OpImageRead;
      break;
   }
   case TARGI_FILE_THREAD_GROUP_SHARED_MEMORY:
      g = Tgsm(st, res.index);
      if (g == nullptr) {
         return;
      }
      stride = (uint32_t)g->strideWords;
      // A stride of 0 marks shared memory declared as raw. Structured opcodes on raw memory, or
      // the reverse, refuse the program.
      if (structured != (stride != 0)) {
         T2S_Fail(st);
         return;
      }
      break;
   default:
      T2S_Fail(st);
      return;
   }
   // Structured loads have the index in source 0 and the byte offset in source 1; raw loads have
   // only the byte address in source 0.
   uint32_t base = structured ? BufferWordIndex(st, t, 1, 0, stride) : BufferWordIndex(st, t, 0, -1, 0);
   if (st->failed) {
      return;
   }
   TARGIDstWord dw = TARGIFormat_DecodeDst(t->dst[0][TARGI_DST_D0]);
   // Caches the id of each word already read, 0 meaning not read. A swizzle of xxyy with a full
   // mask then causes two reads, not four.
   uint32_t words[4] = {0, 0, 0, 0};
   uint32_t comps[4];
   uint32_t zero = SPIRVEmit_ConstantFloat(&st->emit, 0.0f);
   for (uint32_t c = 0; c < 4; c++) {
      comps[c] = zero;
      if (!((dw.mask >> c) & 1)) {
         continue;
      }
      // The swizzle picks the word: component c receives word base + k. Components outside the
      // write mask are skipped, so no read is written for them.
      uint32_t k = (res.swizzle >> (2 * c)) & 3;
      if (words[k] == 0) {
         uint32_t index = k == 0 ? base
                                 : T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_UINT, base, ConstUint(st, k));
         uint32_t word;
         if (g != nullptr) {
            word = TgsmRead(st, g, index);
         } else {
            uint32_t args[2] = {image, index};
            // Each read returns four components, of which x is the stored word.
            uint32_t v4 = ImageInstr(st, readOp, Type(st, SPIRV_CLASS_UINT4), args, 2, ImageOperands{});
            word = T2S_Extract(st, SPIRV_CLASS_UINT, v4, 0);
         }
         words[k] = T2S_Bitcast(st, SPIRV_CLASS_FLOAT, word);
      }
      comps[c] = words[k];
   }
   uint32_t v = T2S_Construct4(st, SPIRV_CLASS_FLOAT4, comps[0], comps[1], comps[2], comps[3]);
   Store(st, t, 0, v, Saturate(t));
}

uint32_t MaskCount(uint32_t mask)
{
   return (uint32_t)__builtin_popcount(mask & 0xF);
}

void TranslateSTORE_RAW(TARGI2SPIRVState *st, const TARGIToken *t, bool structured)
{
   ResOperand dst;
   if (!ResOperands(st, t, {true, 0, ~0u, DROP_INDIRECT_LOAD, nullptr}, &dst)) {
      return;
   }
   // Only the number of written components matters, not their positions: n words are stored from
   // the base address on, taken from the value's components in order from x.
   uint32_t n = MaskCount(dst.swizzle);  // the destination's write mask
   uint32_t valueSrc = structured ? 2 : 1;
   if (dst.file == TARGI_FILE_UAV) {
      uint32_t u = dst.index;
      if (u >= 64) {
         T2S_Fail(st);
         return;
      }
      // A write to an unbound UAV is left out before its operands are loaded; there is no register
      // to fill.
      if (!UavBound(st, u)) {
         return;  // dropped
      }
      uint32_t d = st->scan->viewDims[u];
      const SPIRVImageTypeRecord &img = st->emit.imageTypes[st->uavImageType[u]];
      if (d != (structured ? TARGI_DIM_STRUCTURED_BUFFER : TARGI_DIM_RAW_BUFFER) ||
          img.dim != spv::DimBuffer || img.componentClass != SPIRV_CLASS_UINT) {
         T2S_Fail(st);
         return;
      }
      uint32_t base = structured ? BufferWordIndex(st, t, 1, 0, st->uavStride[u])
                                 : BufferWordIndex(st, t, 0, -1, 0);
      uint32_t value = T2S_LoadSrcOperand(st, t, valueSrc);
      if (st->failed) {
         return;
      }
      uint32_t u4 = T2S_Bitcast(st, SPIRV_CLASS_UINT4, value);
      uint32_t image = T2S_Load(st, img.imageTypeId, st->uavVars[u]);
      for (uint32_t c = 0; c < n; c++) {
         uint32_t index =
            c == 0 ? base : T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_UINT, base, ConstUint(st, c));
         // OpImageWrite takes a texel vector, so the word is spread over four components; the
         // image keeps x.
         uint32_t word = T2S_Splat4(st, SPIRV_CLASS_UINT4, T2S_Extract(st, SPIRV_CLASS_UINT, u4, c));
         SPIRVEmit_Op3(&st->emit, kCode, spv::OpImageWrite, image, index, word);
      }
      return;
   }
   if (dst.file != TARGI_FILE_THREAD_GROUP_SHARED_MEMORY) {
      T2S_Fail(st);
      return;
   }
   const T2STGSM *g = Tgsm(st, dst.index);
   if (g == nullptr) {
      return;
   }
   // Raw and structured opcodes are told apart by the stride, as in TranslateLD_RAW.
   if (structured != (g->strideWords != 0)) {
      T2S_Fail(st);
      return;
   }
   uint32_t base = structured ? BufferWordIndex(st, t, 1, 0, (uint32_t)g->strideWords)
                              : BufferWordIndex(st, t, 0, -1, 0);
   uint32_t value = T2S_LoadSrcOperand(st, t, valueSrc);
   if (st->failed) {
      return;
   }
   uint32_t u4 = T2S_Bitcast(st, SPIRV_CLASS_UINT4, value);
   for (uint32_t c = 0; c < n; c++) {
      uint32_t index =
         c == 0 ? base : T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_UINT, base, ConstUint(st, c));
      // A word past the array is not written.
      T2SCheckedIndex ci =
         T2S_CheckIndex(st, T2S_Bitcast(st, SPIRV_CLASS_INT, index), (uint32_t)g->lengthWords);
      // Each word gets a guard of its own, so a store that crosses the end still writes the words
      // inside. Without an inBounds id the store is written unguarded.
      if (ci.inBounds != 0) {
         SPIRVEmit_If(&st->emit, ci.inBounds, false);
      }
      uint32_t p = T2S_AccessChain(st, st->workgroupUintPtr, g->variable, ci.safe, 0);
      T2S_Store(st, p, T2S_Extract(st, SPIRV_CLASS_UINT, u4, c));
      if (ci.inBounds != 0) {
         SPIRVEmit_EndIf(&st->emit);
      }
   }
}

// ------------------------------------------------------------ typed UAVs

struct UavTyped {
   // Filled by TypedUav only when it returns true. `img` points into the emitter's image type
   // table.
   uint32_t u;
   uint32_t cls;
   uint32_t dim;
   const SPIRVImageTypeRecord *img;
};

// Checks a typed UAV operand; false when the program is refused or (with
// `*bound` false) when no view is bound.
bool TypedUav(TARGI2SPIRVState *st, const ResOperand &r, UavTyped *out, bool *bound)
{
   *bound = false;
   if (r.file != TARGI_FILE_UAV || r.index >= 64) {
      T2S_Fail(st);
      return false;
   }
   // Returns false without refusing the program. The caller tells the cases apart by st->failed or
   // `*bound`: a load stores zeros, a store does nothing.
   if (!UavBound(st, r.index)) {
      return false;
   }
   uint32_t d = st->scan->viewDims[r.index];
   if (d == TARGI_DIM_UNKNOWN || d >= TARGI_DIM_COUNT) {
      T2S_Fail(st);
      return false;
   }
   // The image's class (the capture UAV's image is float whatever the
   // declaration says).
   const SPIRVImageTypeRecord *img = &st->emit.imageTypes[st->uavImageType[r.index]];
   *out = {r.index, img->componentClass, d, img};
   *bound = true;
   return true;
}

void TranslateLD_UAV_TYPED(TARGI2SPIRVState *st, const TARGIToken *t)
{
   ResOperand res;
   if (!ResOperands(st, t, {false, 1, 0, DROP_INDIRECT_LOAD, nullptr}, &res)) {
      return;
   }
   UavTyped ut;
   bool bound;
   if (!TypedUav(st, res, &ut, &bound)) {
      // When the program was not refused, the UAV is merely unbound, and the register still has to
      // receive a value.
      if (!st->failed) {
         Store(st, t, 0, Zero4(st), false);
      }
      return;
   }
   if (IsRawOrStructured(ut.dim)) {
      Drop(st, t, 0, DROP_UNTYPED_COORDINATES);
      return;
   }
   uint32_t a = SrcInt4(st, t, 0);
   if (st->failed) {
      return;
   }
   uint32_t slice = ut.dim == TARGI_DIM_3D ? LoadUavSliceInfo(st, ut.u) : 0;
   uint32_t inRange;
   uint32_t coord = TexelCoordinates(st, ut.dim, a, slice, &inRange);
   if (st->failed) {
      return;
   }
   uint32_t image = T2S_Load(st, ut.img->imageTypeId, st->uavVars[ut.u]);
   uint32_t args[2] = {image, coord};
   uint32_t v = ImageInstr(st, spv::OpImageRead, Type(st, ut.cls + 3), args, 2, ImageOperands{});
   v = AsFloat4(st, ut.cls, v);
   if (st->key->uavFormats[ut.u] == kFormatA8Unorm && !st->options->a8AsRgba8) {
      // An R8 image: alpha is in x; every other component reads y (0).
      uint32_t sel[4];
      for (uint32_t c = 0; c < 4; c++) {
         // A swizzle of wxyz gives selectors 0, 1, 1, 1: the first component gets alpha and the
         // others zero. This replaces SwizzleBy, so the swizzle must not be applied again.
         sel[c] = ((res.swizzle >> (2 * c)) & 3) == 3 ? 0 : 1;
      }
      v = T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, v, v, sel[0], sel[1], sel[2], sel[3]);
   } else {
      v = SwizzleBy(st, v, res);
   }
   // Reads past the view's slice range become zero. The range is tested on the result, so the read
   // itself is written without a branch.
   v = T2S_ZeroUnless(st, inRange, v);
   Store(st, t, 0, v, false);
}

void TranslateSTORE_UAV_TYPED(TARGI2SPIRVState *st, const TARGIToken *t)
{
   ResOperand dst;
   if (!ResOperands(st, t, {true, 0, ~0u, DROP_INDIRECT_LOAD, nullptr}, &dst)) {
      return;
   }
   UavTyped ut;
   bool bound;
   if (!TypedUav(st, dst, &ut, &bound)) {
      return;
   }
   if (IsRawOrStructured(ut.dim)) {
      Drop(st, t, ~0u, DROP_UNTYPED_COORDINATES);
      return;
   }
   uint32_t a = SrcInt4(st, t, 0);
   uint32_t value = T2S_LoadSrcOperand(st, t, 1);
   if (st->failed) {
      return;
   }
   uint32_t slice = ut.dim == TARGI_DIM_3D ? LoadUavSliceInfo(st, ut.u) : 0;
   uint32_t inRange;
   uint32_t coord = TexelCoordinates(st, ut.dim, a, slice, &inRange);
   if (st->failed) {
      return;
   }
   // Alpha is the only channel and the R8 image keeps it in x, so w moves there. This mirrors the
   // selection in TranslateLD_UAV_TYPED.
   if (st->key->uavFormats[ut.u] == kFormatA8Unorm && !st->options->a8AsRgba8) {
      value = T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, value, value, 3, 0, 0, 0);
   }
   // The register's float bits are reinterpreted in the image's component class, because the texel
   // type must agree with the image's sampled type.
   if (ut.cls != SPIRV_CLASS_FLOAT) {
      value = T2S_Bitcast(st, ut.cls + 3, value);
   }
   // Unlike a load, a store cannot be corrected afterwards, so a slice outside the view is skipped
   // by a branch. inRange is 0 for views without a slice range, and the write is then
   // unconditional.
   if (inRange != 0) {
      SPIRVEmit_If(&st->emit, inRange, false);
   }
   uint32_t image = T2S_Load(st, ut.img->imageTypeId, st->uavVars[ut.u]);
   SPIRVEmit_Op3(&st->emit, kCode, spv::OpImageWrite, image, coord, value);
   if (inRange != 0) {
      SPIRVEmit_EndIf(&st->emit);
   }
}

// ------------------------------------------------------------ atomics

uint32_t AtomicOp(uint32_t op)
{
   // The forms with and without a returned value share one opcode, as SPIR-V atomics yield the old
   // value either way; TranslateATOMIC decides whether it is stored. Signed and unsigned minimum
   // and maximum stay separate.
   switch (op) {
   case TARGI_OP_ATOMIC_AND: case TARGI_OP_IMM_ATOMIC_AND: return spv::OpAtomicAnd;
   case TARGI_OP_ATOMIC_OR: case TARGI_OP_IMM_ATOMIC_OR: return spv::OpAtomicOr;
   case TARGI_OP_ATOMIC_XOR: case TARGI_OP_IMM_ATOMIC_XOR: return spv::OpAtomicXor;
   case TARGI_OP_ATOMIC_CMP_STORE:
   case TARGI_OP_IMM_ATOMIC_CMP_EXCH: return spv::OpAtomicCompareExchange;
   case TARGI_OP_ATOMIC_IADD: case TARGI_OP_IMM_ATOMIC_IADD: return spv::OpAtomicIAdd;
   case TARGI_OP_ATOMIC_IMAX: case TARGI_OP_IMM_ATOMIC_IMAX: return spv::OpAtomicSMax;
   case TARGI_OP_ATOMIC_IMIN: case TARGI_OP_IMM_ATOMIC_IMIN: return spv::OpAtomicSMin;
   case TARGI_OP_ATOMIC_UMAX: case TARGI_OP_IMM_ATOMIC_UMAX: return spv::OpAtomicUMax;
   case TARGI_OP_ATOMIC_UMIN: case TARGI_OP_IMM_ATOMIC_UMIN: return spv::OpAtomicUMin;
   case TARGI_OP_IMM_ATOMIC_EXCH: return spv::OpAtomicExchange;
   default: return 0;
   }
}

void TranslateATOMIC(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t op)
{
   // The forms that return the old value are numbered from here on. They have the result register
   // as destination 0 and the target as destination 1; the others have the target as destination
   // 0.
   bool imm = op >= TARGI_OP_IMM_ATOMIC_IADD;
   bool cmp = op == kOpAtomicCmpStore || op == kOpImmAtomicCmpExch;
   uint32_t spvOp = AtomicOp(op);
   uint32_t resultDst = imm ? 0 : ~0u;
   ResOperand target;
   if (!ResOperands(st, t, {true, imm ? 1u : 0u, resultDst, DROP_INDIRECT_LOAD, nullptr}, &target)) {
      return;
   }
   uint32_t cls, pointer = 0, scope, semantics;
   uint32_t inRange = 0;
   if (target.file == TARGI_FILE_UAV) {
      uint32_t u = target.index;
      if (u >= 64) {
         T2S_Fail(st);
         return;
      }
      // An IMM_ form still has to fill its result register, so it gets zeros; the other forms are
      // just left out.
      if (!UavBound(st, u)) {
         if (imm) {
            Store(st, t, 0, Zero4(st), false);
         }
         return;
      }
      uint32_t d = st->scan->viewDims[u];
      cls = st->emit.imageTypes[st->uavImageType[u]].componentClass;
      // Image atomics exist for 32-bit single-channel formats only, and on
      // floats only as an exchange.
      uint32_t format = st->emit.imageTypes[st->uavImageType[u]].imageFormat;
      bool atomicFormat = format == spv::ImageFormatR32i || format == spv::ImageFormatR32ui ||
                          format == spv::ImageFormatR32f;
      if (!atomicFormat || (cls == SPIRV_CLASS_FLOAT && spvOp != spv::OpAtomicExchange)) {
         Drop(st, t, resultDst, DROP_ATOMIC_FORMAT);
         return;
      }
      uint32_t a = SrcInt4(st, t, 0);
      if (st->failed) {
         return;
      }
      uint32_t coord;
      if (d == TARGI_DIM_RAW_BUFFER || d == TARGI_DIM_STRUCTURED_BUFFER) {
         uint32_t au = T2S_Bitcast(st, SPIRV_CLASS_UINT4, a);
         uint32_t x = T2S_Extract(st, SPIRV_CLASS_UINT, au, 0);
         // The address is (structure index, byte offset) and the stride is in words. Index 2,
         // offset 12 and stride 8 give 2 * 32 + 12 = 76 bytes, which is word 19. Raw buffers have
         // the byte address in x.
         if (d == TARGI_DIM_STRUCTURED_BUFFER) {
            uint32_t y = T2S_Extract(st, SPIRV_CLASS_UINT, au, 1);
            x = T2S_Binary(st, spv::OpIMul, SPIRV_CLASS_UINT, x,
                           ConstUint(st, (uint32_t)st->uavStride[u] * 4));
            x = T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_UINT, x, y);
         }
         coord = T2S_Binary(st, spv::OpShiftRightLogical, SPIRV_CLASS_UINT, x, ConstUint(st, 2));
      } else {
         uint32_t slice = d == TARGI_DIM_3D ? LoadUavSliceInfo(st, u) : 0;
         coord = TexelCoordinates(st, d, a, slice, &inRange);
      }
      if (st->failed) {
         return;
      }
      // Opens a branch that stays open across the shared code below and is closed at the end of
      // the function. What follows is written inside it, including the operand loads.
      if (inRange != 0) {
         SPIRVEmit_If(&st->emit, inRange, true);
      }
      uint32_t ptrType = cls == SPIRV_CLASS_FLOAT ? st->imageFloatPtr
                         : cls == SPIRV_CLASS_INT ? st->imageIntPtr
                                                  : st->imageUintPtr;
      // Image atomics work on a pointer to one texel, made from the image variable itself and not
      // from a loaded image. Its type has to match the component class; the last word is the
      // sample, 0 here.
      pointer = SPIRVEmit_NewId(&st->emit);
      uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spv::OpImageTexelPointer, 5);
      w[0] = ptrType;
      w[1] = pointer;
      w[2] = st->uavVars[u];
      w[3] = coord;
      w[4] = ConstUint(st, 0);
      scope = spv::ScopeDevice;
      semantics = 0x808;
   } else if (target.file == TARGI_FILE_THREAD_GROUP_SHARED_MEMORY) {
      const T2STGSM *g = Tgsm(st, target.index);
      if (g == nullptr) {
         return;
      }
      cls = SPIRV_CLASS_UINT;
      uint32_t a = SrcInt4(st, t, 0);
      if (st->failed) {
         return;
      }
      uint32_t au = T2S_Bitcast(st, SPIRV_CLASS_UINT4, a);
      uint32_t x = T2S_Extract(st, SPIRV_CLASS_UINT, au, 0);
      // Same address arithmetic as for structured buffers: the stride in words times 4, plus the
      // byte offset, then down to a word index.
      if (g->strideWords != 0) {
         uint32_t y = T2S_Extract(st, SPIRV_CLASS_UINT, au, 1);
         x = T2S_Binary(st, spv::OpIMul, SPIRV_CLASS_UINT, x,
                        ConstUint(st, (uint32_t)g->strideWords * 4));
         x = T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_UINT, x, y);
      }
      uint32_t word = T2S_Binary(st, spv::OpShiftRightLogical, SPIRV_CLASS_UINT, x, ConstUint(st, 2));
      // A word past the array is not touched; IMM_ forms then return 0.
      T2SCheckedIndex ci =
         T2S_CheckIndex(st, T2S_Bitcast(st, SPIRV_CLASS_INT, word), (uint32_t)g->lengthWords);
      inRange = ci.inBounds;
      if (inRange != 0) {
         SPIRVEmit_If(&st->emit, inRange, true);
      }
      pointer = T2S_AccessChain(st, st->workgroupUintPtr, g->variable, ci.safe, 0);
      scope = spv::ScopeWorkgroup;
      semantics = 0x108;
   } else {
      T2S_Fail(st);
      return;
   }
   uint32_t valueCls = cls == SPIRV_CLASS_FLOAT ? SPIRV_CLASS_FLOAT : cls;
   // The compare forms have the comparator in source 1 and the new value in source 2, which moves
   // the value one place.
   uint32_t value = T2S_LoadSrcOperand(st, t, cmp ? 2 : 1);
   uint32_t comparator = cmp ? T2S_LoadSrcOperand(st, t, 1) : 0;
   if (st->failed) {
      return;
   }
   value = T2S_Extract(st, SPIRV_CLASS_FLOAT, value, 0);
   if (valueCls != SPIRV_CLASS_FLOAT) {
      value = T2S_Bitcast(st, valueCls, value);
   }
   if (cmp) {
      comparator = T2S_Bitcast(st, valueCls, T2S_Extract(st, SPIRV_CLASS_FLOAT, comparator, 0));
   }
   uint32_t scopeId = ConstUint(st, scope);
   uint32_t semId = ConstUint(st, semantics);
   uint32_t old = SPIRVEmit_NewId(&st->emit);
   if (cmp) {
      // Compare-exchange has two words more: the semantics for an unequal comparison, relaxed
      // here, and the comparator, which SPIR-V puts after the new value although the source
      // instruction has it first.
      uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spvOp, 8);
      w[0] = Type(st, valueCls);
      w[1] = old;
      w[2] = pointer;
      w[3] = scopeId;
      w[4] = semId;
      w[5] = ConstUint(st, 0);
      w[6] = value;
      w[7] = comparator;
   } else {
      uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode, spvOp, 6);
      w[0] = Type(st, valueCls);
      w[1] = old;
      w[2] = pointer;
      w[3] = scopeId;
      w[4] = semId;
      w[5] = value;
   }
   if (imm) {
      // The old value is one scalar. Its bits are spread over all four components, and the write
      // mask of the destination picks among them.
      uint32_t f = valueCls == SPIRV_CLASS_FLOAT ? old : T2S_Bitcast(st, SPIRV_CLASS_FLOAT, old);
      Store(st, t, 0, T2S_Splat4(st, SPIRV_CLASS_FLOAT4, f), false);
   }
   if (inRange != 0) {
      // The result register is written in both branches, so it has a defined value whether or not
      // the access was made. For the forms without a result the else branch stays empty.
      SPIRVEmit_Else(&st->emit);
      if (imm) {
         Store(st, t, 0, Zero4(st), false);
      }
      SPIRVEmit_EndIf(&st->emit);
   }
}

void TranslateCounter(TARGI2SPIRVState *st, const TARGIToken *t, bool alloc)
{
   ResOperand res;
   if (!ResOperands(st, t, {false, 0, 0, DROP_INDIRECT_LOAD, CheckUav}, &res)) {
      return;
   }
   uint32_t u = res.index;
   // Needs a bound view, a counter bit in the key and a counter variable; lacking one of them, the
   // result is zero and no counter is touched. UavBound comes first and keeps u below 64 for the
   // shift.
   if (!UavBound(st, u) || !((st->key->counterUavMask >> u) & 1) || st->uavCounterVars[u] == 0) {
      Store(st, t, 0, Zero4(st), false);
      return;
   }
   uint32_t p = T2S_AccessChain(st, st->storageCounterPtr, st->uavCounterVars[u], ConstInt(st, 0), 0);
   uint32_t old = SPIRVEmit_NewId(&st->emit);
   uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, kCode,
                                             alloc ? spv::OpAtomicIAdd : spv::OpAtomicISub, 6);
   w[0] = Type(st, SPIRV_CLASS_UINT);
   w[1] = old;
   w[2] = p;
   w[3] = ConstUint(st, spv::ScopeDevice);
   w[4] = ConstUint(st, 0x48);
   w[5] = ConstUint(st, 1);
   // Both atomics yield the value before the change. Allocation returns it, consumption returns
   // the value after the decrement: with a counter at 5, allocation gives 5 and leaves 6,
   // consumption gives 4 and leaves 4.
   uint32_t v = alloc ? old : T2S_Binary(st, spv::OpISub, SPIRV_CLASS_UINT, old, ConstUint(st, 1));
   Store(st, t, 0, T2S_Splat4(st, SPIRV_CLASS_FLOAT4, T2S_Bitcast(st, SPIRV_CLASS_FLOAT, v)), false);
}

}  // namespace

// Returns whether the opcode belongs here, not whether it was translated: a refused or dropped
// instruction also gives true. Callers have to look at st->failed for errors; false leaves the
// token for another translator.
bool T2S_TranslateResource(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t op = TARGIFormat_InstrOpcode(t->first);
   switch (op) {
   case TARGI_OP_LOAD:
   case kOpLoadMs:
      TranslateLOAD(st, t, op);
      return true;
   case TARGI_OP_SAMPLE:
   case kOpSampleB:
   case TARGI_OP_SAMPLE_C:
   case TARGI_OP_SAMPLE_C_LZ:
   case kOpSampleD:
   case kOpSampleL:
      TranslateSAMPLE(st, t, op);
      return true;
   case TARGI_OP_GATHER4:
   case TARGI_OP_GATHER4_C:
   case TARGI_OP_GATHER4_PO:
   case TARGI_OP_GATHER4_PO_C:
      TranslateGATHER(st, t, op);
      return true;
   case kOpResinfo:
      TranslateRESINFO(st, t);
      return true;
   case TARGI_OP_SAMPLE_POS:
      TranslateSAMPLE_POS(st, t);
      return true;
   case TARGI_OP_SAMPLE_INFO:
      TranslateSAMPLE_INFO(st, t);
      return true;
   case kOpLod:
      TranslateLOD(st, t);
      return true;
   case kOpBufinfo:
      TranslateBUFINFO(st, t);
      return true;
   case kOpLdUavTyped:
      TranslateLD_UAV_TYPED(st, t);
      return true;
   case TARGI_OP_STORE_UAV_TYPED:
      TranslateSTORE_UAV_TYPED(st, t);
      return true;
   case TARGI_OP_LD_RAW:
   case TARGI_OP_LD_STRUCTURED:
      TranslateLD_RAW(st, t, op == TARGI_OP_LD_STRUCTURED);
      return true;
   case TARGI_OP_STORE_RAW:
   case TARGI_OP_STORE_STRUCTURED:
      TranslateSTORE_RAW(st, t, op == TARGI_OP_STORE_STRUCTURED);
      return true;
   case TARGI_OP_IMM_ATOMIC_ALLOC:
   case TARGI_OP_IMM_ATOMIC_CONSUME:
      TranslateCounter(st, t, op == TARGI_OP_IMM_ATOMIC_ALLOC);
      return true;
   default:
      // The atomics are recognised by two opcode ranges, so an opcode numbered inside them must
      // also have a case in AtomicOp, which otherwise gives 0 as the SPIR-V opcode. The counter
      // opcodes have cases of their own above.
      if ((op >= TARGI_OP_ATOMIC_AND && op <= TARGI_OP_ATOMIC_UMIN) ||
          (op >= TARGI_OP_IMM_ATOMIC_IADD && op <= TARGI_OP_IMM_ATOMIC_UMIN)) {
         TranslateATOMIC(st, t, op);
         return true;
      }
      return false;
   }
}
