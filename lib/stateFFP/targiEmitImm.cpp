// Immediates, samplers, resources, views, shared memory, interfaces and
// properties of the emitter.
#include <cstring>

#include "lib/stateFFP/targiEmitInt.h"
#include "platform/qelbase/panic.h"

// Records what a shader program declares (immediate constants, samplers, resources, UAVs, shared
// memory, function tables, interfaces, index ranges) in the fixed tables of the emit context, and
// returns operands for those that instructions refer to. Immediates go through FindOrAddImmediate,
// which shares and packs components; samplers, resources and UAVs are looked up by index first, so
// a repeated declaration yields the existing operand. The Set calls store a value in the context
// and some also raise a bit in stagePropertiesSeen, while the TARGIEmit_Property calls append
// words to the main stream at once.
static_assert((uint32_t)TARGI_MAX_IMMEDIATE_VECTORS == (uint32_t)TARGI_MAX_IMM_SLOTS);
// indexRanges is sized by TARGI_MAX_INDEX_RANGES, so the build stops if the two names for this
// limit ever drift apart.
static_assert((uint32_t)TARGI_MAX_SECTION_INDEX_RANGES == (uint32_t)TARGI_MAX_INDEX_RANGES);

// ---------------------------------------------------------------- immediates

static uint32_t SlotCapacity(uint32_t type)
{
   // A BOOL slot holds a single value; the other types pack up to four 32-bit words.
   return type == TARGI_IMM_BOOL ? 1 : 4;
}

// Looks only at the first used components, because the rest of the slot holds no value yet.
// Returns the component number, or -1 when the value is absent.
static int FindValue(const TARGIImmSlot &slot, uint32_t used, uint32_t value)
{
   for (uint32_t c = 0; c < used; c++) {
      if (slot.values[c] == value) {
         return (int)c;
      }
   }
   return -1;
}

// Builds the operand that reads the chosen components of a slot. Unused positions repeat the first
// selection, so a scalar is replicated: select {2, 0} with count 2 becomes the swizzle (2, 0, 2,
// 2).
static TARGIOperand ImmOperand(uint32_t slot, const uint32_t *select, uint32_t count)
{
   TARGIOperand op = TARGIEmit_MakeOperand(TARGI_FILE_IMM, 1, (int32_t)slot);
   uint32_t sel[4];
   for (uint32_t c = 0; c < 4; c++) {
      sel[c] = c < count ? select[c] : select[0];
   }
   op.swizzle = TARGI_Swizzle(sel[0], sel[1], sel[2], sel[3]);
   return op;
}

// Tries to place the values into one slot: shared values are found among the
// slot's components, the others are appended into its free components.
static bool PackImmediate(TARGIImmSlot *slot, const uint32_t *values, uint32_t count, bool share, uint32_t *select)
{
   // Work happens on a copy, so a failed attempt leaves the slot untouched. With a, b, c stored
   // and b, d, e wanted, b is found at 1 and d takes 3, but e has no room, and the real slot still
   // holds three values.
   TARGIImmSlot trial = *slot;
   uint32_t cap = SlotCapacity(trial.type);
   for (uint32_t i = 0; i < count; i++) {
      // Without sharing even equal values get components of their own, which keeps the words in
      // the order given.
      int c = share ? FindValue(trial, trial.used, values[i]) : -1;
      if (c < 0) {
         if (trial.used >= cap) {
            return false;
         }
         c = (int)trial.used;
         trial.values[trial.used++] = values[i];
      }
      select[i] = (uint32_t)c;
   }
   *slot = trial;
   return true;
}

// Searches in three steps: a slot that already holds all the values, then a slot that can still
// take the absent ones, then a new slot. With share false it goes straight to a new slot, so the
// slots follow the order of the calls.
static TARGIOperand FindOrAddImmediate(TARGIEmitContext *ctx, const uint32_t *values, uint32_t count, uint32_t type,
                                       bool share)
{
   uint32_t select[4] = {};
   if (share) {
      for (uint32_t s = 0; s < ctx->numImms; s++) {
         const TARGIImmSlot &slot = ctx->imms[s];
         // Values are compared as raw bits, so an integer 0 and a float 0.0 would look equal; the
         // type check keeps them in separate slots.
         if (slot.type != type) {
            continue;
         }
         bool all = true;
         for (uint32_t i = 0; i < count && all; i++) {
            int c = FindValue(slot, slot.used, values[i]);
            all = c >= 0;
            // A miss stores -1 converted to unsigned here, but that entry is never used: either a
            // later slot matches fully, or PackImmediate rewrites the first count entries before
            // it reports success.
            select[i] = (uint32_t)c;
         }
         if (all) {
            return ImmOperand(s, select, count);
         }
      }
      // Slots below immsWritten may be reused as they stand, as in the loop above, but must not
      // gain components, so appending starts at that mark.
      for (uint32_t s = ctx->immsWritten; s < ctx->numImms; s++) {
         if (ctx->imms[s].type == type && PackImmediate(&ctx->imms[s], values, count, true, select)) {
            return ImmOperand(s, select, count);
         }
      }
   }
   if (ctx->numImms >= TARGI_MAX_IMM_SLOTS) {
      NOT_REACHED();
   }
   TARGIImmSlot fresh{};
   fresh.type = type;
   // An empty slot can refuse the values only if count exceeds the capacity of the type, which the
   // callers rule out.
   if (!PackImmediate(&fresh, values, count, share, select)) {
      NOT_REACHED();
   }
   uint32_t s = ctx->numImms++;
   ctx->imms[s] = fresh;
   return ImmOperand(s, select, count);
}

TARGIOperand TARGIEmit_ImmFloat(TARGIEmitContext *ctx, const float *values, uint32_t count)
{
   VERIFY(count >= 1 && count <= 4);
   uint32_t bits[4];
   // Copying the bits makes sharing exact: 0.0 and -0.0 stay distinct, while two NaNs with the
   // same bits share a component.
   std::memcpy(bits, values, count * 4);
   return FindOrAddImmediate(ctx, bits, count, TARGI_IMM_FLT32, true);
}

TARGIOperand TARGIEmit_ImmInt(TARGIEmitContext *ctx, const int32_t *values, uint32_t count)
{
   VERIFY(count >= 1 && count <= 4);
   uint32_t bits[4];
   std::memcpy(bits, values, count * 4);
   return FindOrAddImmediate(ctx, bits, count, TARGI_IMM_INT32, true);
}

TARGIOperand TARGIEmit_ImmBool(TARGIEmitContext *ctx, bool flag)
{
   uint32_t v = flag ? 1 : 0;
   return FindOrAddImmediate(ctx, &v, 1, TARGI_IMM_BOOL, true);
}

TARGIOperand TARGIEmit_Immediate(TARGIEmitContext *ctx, const uint32_t *values, uint32_t count, uint32_t type)
{
   // One immediate vector: 1-4 words, exactly one for BOOL; the array has its own call.
   VERIFY(type < TARGI_IMM_COUNT && type != TARGI_IMM_ARRAY32);
   // This check also guards the fixed four-entry select array in FindOrAddImmediate.
   VERIFY(count >= 1 && count <= SlotCapacity(type));
   return FindOrAddImmediate(ctx, values, count, type, false);
}

// Each double fills two neighbouring words, a in components 0 and 1, b in 2 and 3. Sharing is off
// because matching single words could split a pair or fold equal halves together, for instance
// when a equals b.
TARGIOperand TARGIEmit_ImmDouble2(TARGIEmitContext *ctx, double a, double b)
{
   uint32_t words[4];
   std::memcpy(words, &a, 8);
   std::memcpy(words + 2, &b, 8);
   return FindOrAddImmediate(ctx, words, 4, TARGI_IMM_DOUBLE, false);
}

uint32_t TARGIEmit_GetNumImmediates(const TARGIEmitContext *ctx)
{
   return ctx->numImms;
}

// Replaces the whole array and its count rather than appending. A count of 0 empties it, and words
// is then not read, so it may be null.
void TARGIEmit_SetImmediateArray(TARGIEmitContext *ctx, const uint32_t *words, uint32_t count)
{
   VERIFY(count <= TARGI_MAX_IMM_ARRAY);
   if (count > 0) {
      std::memcpy(ctx->immArray, words, (size_t)count * 4);
   }
   ctx->immArrayCount = count;
}

// ---------------------------------------------------------------- samplers, resources, views

TARGIOperand TARGIEmit_SamplerEx(TARGIEmitContext *ctx, uint32_t index, bool comparison)
{
   for (uint32_t i = 0; i < ctx->numSamplers; i++) {
      if (ctx->samplers[i].index == index) {
         return ctx->samplers[i].op;  // the first declaration holds
      }
   }
   if (ctx->numSamplers >= TARGI_MAX_SAMPLERS) {
      ASSERT(!"sampler table full");
      return ctx->samplers[0].op;
   }
   TARGISamplerDecl &d = ctx->samplers[ctx->numSamplers++];
   d.op = TARGIEmit_MakeOperand(TARGI_FILE_SAMP, 1, (int32_t)index);
   d.index = index;
   d.comparison = comparison;
   return d.op;
}

// Returns false for an index that is not declared yet, since there is nothing to conflict with.
bool TARGIEmit_SamplerDeclaredOtherwise(const TARGIEmitContext *ctx, uint32_t index, bool comparison)
{
   for (uint32_t i = 0; i < ctx->numSamplers; i++) {
      if (ctx->samplers[i].index == index) {
         return ctx->samplers[i].comparison != comparison;
      }
   }
   return false;
}

TARGIOperand TARGIEmit_Sampler(TARGIEmitContext *ctx, uint32_t index)
{
   return TARGIEmit_SamplerEx(ctx, index, false);
}

// The common path of the three resource kinds. The index alone is the key, so a second declaration
// with another kind, dimension or stride returns the first one's operand and changes nothing.
TARGIOperand TARGIEmit_ResourceEx(TARGIEmitContext *ctx, uint32_t kind, uint32_t index, uint32_t dim,
                                  uint32_t retX, uint32_t retY, uint32_t retZ, uint32_t retW, uint32_t samples,
                                  uint32_t stride)
{
   for (uint32_t i = 0; i < ctx->numResources; i++) {
      if (ctx->resources[i].index == index) {
         return ctx->resources[i].op;
      }
   }
   if (ctx->numResources >= TARGI_MAX_RESOURCES) {
      return ctx->resources[0].op;
   }
   TARGIResourceDecl &d = ctx->resources[ctx->numResources++];
   d.op = TARGIEmit_MakeOperand(TARGI_FILE_RES, 1, (int32_t)index);
   d.index = index;
   // Kind, dimension, return types and sample count are folded into one encoded word; the stride
   // has no place in it and is kept beside it.
   d.word = TARGIFormat_EncodeRes(TARGIResWord{dim, {retX, retY, retZ, retW}, samples, kind});
   d.stride = stride;
   return d.op;
}

TARGIOperand TARGIEmit_ResourceTyped(TARGIEmitContext *ctx, uint32_t index, uint32_t dim, uint32_t retX,
                                     uint32_t retY, uint32_t retZ, uint32_t retW, uint32_t samples)
{
   ASSERT(samples <= 8);
   return TARGIEmit_ResourceEx(ctx, TARGI_RES_TYPED, index, dim, retX, retY, retZ, retW, samples, 0);
}

TARGIOperand TARGIEmit_ResourceStructured(TARGIEmitContext *ctx, uint32_t index, uint32_t stride)
{
   return TARGIEmit_ResourceEx(ctx, TARGI_RES_STRUCTURED, index, TARGI_DIM_UNKNOWN, TARGI_RET_MIXED,
                               TARGI_RET_MIXED, TARGI_RET_MIXED, TARGI_RET_MIXED, 0, stride);
}

TARGIOperand TARGIEmit_ResourceRaw(TARGIEmitContext *ctx, uint32_t index)
{
   return TARGIEmit_ResourceEx(ctx, TARGI_RES_RAW, index, TARGI_DIM_UNKNOWN, TARGI_RET_MIXED, TARGI_RET_MIXED,
                               TARGI_RET_MIXED, TARGI_RET_MIXED, 0, 0);
}

// Works like TARGIEmit_ResourceEx but on its own table, so UAV 0 and resource 0 can exist side by
// side.
static TARGIOperand UAVEx(TARGIEmitContext *ctx, uint32_t index, const TARGIUAVWord &w, uint32_t stride)
{
   for (uint32_t i = 0; i < ctx->numUAVs; i++) {
      if (ctx->uavs[i].index == index) {
         return ctx->uavs[i].op;
      }
   }
   if (ctx->numUAVs >= TARGI_MAX_UAVS) {
      return ctx->uavs[0].op;
   }
   TARGIResourceDecl &d = ctx->uavs[ctx->numUAVs++];
   d.op = TARGIEmit_MakeOperand(TARGI_FILE_UAV, 1, (int32_t)index);
   d.index = index;
   d.word = TARGIFormat_EncodeUAV(w);
   d.stride = stride;
   return d.op;
}

TARGIOperand TARGIEmit_UAVTyped(TARGIEmitContext *ctx, uint32_t index, uint32_t dim, uint32_t retType, bool glc)
{
   return UAVEx(ctx, index, TARGIUAVWord{TARGI_UAV_TYPED, dim, retType, glc, false}, 0);
}

TARGIOperand TARGIEmit_UAVRaw(TARGIEmitContext *ctx, uint32_t index, bool glc)
{
   return UAVEx(ctx, index, TARGIUAVWord{TARGI_UAV_RAW, 0, 0, glc, false}, 0);
}

TARGIOperand TARGIEmit_UAVStructured(TARGIEmitContext *ctx, uint32_t index, uint32_t stride, bool glc, bool opc)
{
   // Of the three UAV kinds only this one passes on opc and a stride; the others give false and 0.
   return UAVEx(ctx, index, TARGIUAVWord{TARGI_UAV_STRUCTURED, 0, 0, glc, opc}, stride);
}

// The slot of a shared-memory register, the ones below it zeroed when the
// high-water mark rises past them.
static TARGITGSMDecl &TGSMSlot(TARGIEmitContext *ctx, uint32_t reg)
{
   // The bound has to be checked before the memset, whose length grows with reg.
   VERIFY(reg < TARGI_MAX_TGSM);
   if (reg >= ctx->tgsmHigh) {
      // The table starts uninitialised, so skipped entries must read as not declared. With a mark
      // of 2 and reg 5, entries 2 to 5 are cleared and the mark becomes 6; a reg below the mark
      // keeps its contents.
      std::memset(&ctx->tgsm[ctx->tgsmHigh], 0, (reg + 1 - ctx->tgsmHigh) * sizeof ctx->tgsm[0]);
      ctx->tgsmHigh = reg + 1;
   }
   return ctx->tgsm[reg];
}

TARGIOperand TARGIEmit_DeclareTGSMRaw(TARGIEmitContext *ctx, uint32_t reg, uint32_t byteCount)
{
   TARGITGSMDecl &d = TGSMSlot(ctx, reg);
   d.declared = 1;
   d.raw = 1;
   d.reg = reg;
   // The field is 16 bits wide, and the mask makes the narrowing explicit. A raw block stores its
   // size in bytes here, a structured one its stride.
   d.strideOrBytes = byteCount & 0xFFFF;
   d.count = 0;
   return TARGIEmit_MakeOperand(TARGI_FILE_THREAD_GROUP_SHARED_MEMORY, 1, (int32_t)reg);
}

// Declaring the same register again overwrites its entry, whichever form was used before, because
// all the fields are set anew.
TARGIOperand TARGIEmit_DeclareTGSMStructured(TARGIEmitContext *ctx, uint32_t reg, uint32_t stride, uint32_t count)
{
   TARGITGSMDecl &d = TGSMSlot(ctx, reg);
   d.declared = 1;
   d.raw = 0;
   d.reg = reg;
   d.strideOrBytes = stride & 0xFFFF;
   d.count = count & 0xFFFF;
   return TARGIEmit_MakeOperand(TARGI_FILE_THREAD_GROUP_SHARED_MEMORY, 1, (int32_t)reg);
}

void TARGIEmit_DeclareFunctionBody(TARGIEmitContext *ctx, uint32_t number)
{
   VERIFY(ctx->numFunctionBodies < TARGI_MAX_FUNCTION_BODIES);
   ctx->functionBodies[ctx->numFunctionBodies++] = number;
}

void TARGIEmit_DeclareFunctionTable(TARGIEmitContext *ctx, uint32_t table, uint32_t count, const uint32_t *bodies)
{
   VERIFY(ctx->numFunctionTables < TARGI_MAX_FUNCTION_TABLES);
   // 256 is the length of the bodies array that the memcpy below fills.
   VERIFY(count <= 256);
   TARGIFunctionTable &t = ctx->functionTables[ctx->numFunctionTables++];
   t.number = table;
   t.count = count;
   if (count > 0) {
      std::memcpy(t.bodies, bodies, (size_t)count * 4);
   }
}

void TARGIEmit_DeclareInterface(TARGIEmitContext *ctx, bool dynamicallyIndexed, uint32_t number,
                                uint32_t callSites, uint32_t tableCount, uint32_t arrayLength, const uint32_t *tables)
{
   VERIFY(ctx->numInterfaces < TARGI_MAX_INTERFACES);
   VERIFY(tableCount <= 256);
   TARGIInterfaceDecl &d = ctx->interfaces[ctx->numInterfaces++];
   d.dynamicallyIndexed = dynamicallyIndexed;
   d.number = number;
   d.callSites = callSites;
   // Narrowing to 16 bits loses nothing, since tableCount was checked against 256 above.
   d.tableCount = (uint16_t)tableCount;
   d.arrayLength = (uint16_t)arrayLength;
   if (tableCount > 0) {
      std::memcpy(d.tables, tables, (size_t)tableCount * 4);
   }
}

// ---------------------------------------------------------------- properties

void TARGIEmit_SetGSInputPrimitive(TARGIEmitContext *ctx, uint32_t primitive)
{
   ctx->gsInputPrimitive = (int32_t)primitive;
   ctx->stagePropertiesSeen |= TARGI_EMIT_SAW_GS_INPUT;
}
void TARGIEmit_SetGSOutputPrimitive(TARGIEmitContext *ctx, uint32_t topology, uint32_t stream)
{
   ASSERT(ctx->shaderType == TARGI_SHADER_GEOM);
   VERIFY(stream < 4);
   ctx->gsOutputPrimitive[stream] = topology;
   // The topology is stored either way, but a stream that declares none must not count as a
   // declared output. The bit is only ever added, so one real stream is enough to set it.
   if (topology != 3) {  // 3: the stream declares none
      ctx->stagePropertiesSeen |= TARGI_EMIT_SAW_GS_OUTPUT;
   }
}
void TARGIEmit_SetGSMaxOutputVertices(TARGIEmitContext *ctx, uint32_t count)
{
   ctx->gsMaxOutputVertices = (int32_t)count;
   // A count of 0 is stored but not counted as a declaration.
   if (count != 0) {
      ctx->stagePropertiesSeen |= TARGI_EMIT_SAW_GS_VERTICES;
   }
}
void TARGIEmit_SetGSInstanceCount(TARGIEmitContext *ctx, uint32_t count)
{
   ctx->gsInstanceCount = (int32_t)count;
}
void TARGIEmit_SetFSKind(TARGIEmitContext *ctx, uint32_t kind)
{
   ctx->fsKind = kind;
}
void TARGIEmit_SetInputControlPointCount(TARGIEmitContext *ctx, uint32_t count)
{
   ctx->inputCPCount = (int32_t)count;
}
void TARGIEmit_SetOutputControlPointCount(TARGIEmitContext *ctx, uint32_t count)
{
   ctx->outputCPCount = (int32_t)count;
   ctx->stagePropertiesSeen |= TARGI_EMIT_SAW_OUTPUT_CPS;
}
void TARGIEmit_SetTessDomain(TARGIEmitContext *ctx, uint32_t domain)
{
   ctx->tessDomain = domain;
   // Out-of-range values are stored yet leave the bit clear, so the bit stands for a usable
   // domain. The partitioning and output primitive setters follow the same rule.
   if (domain < TARGI_DOMAIN_COUNT) {
      ctx->stagePropertiesSeen |= TARGI_EMIT_SAW_DOMAIN;
   }
}
void TARGIEmit_SetTessPartitioning(TARGIEmitContext *ctx, uint32_t partitioning)
{
   ctx->tessPartitioning = partitioning;
   if (partitioning < TARGI_PARTITION_COUNT) {
      ctx->stagePropertiesSeen |= TARGI_EMIT_SAW_PARTITIONING;
   }
}
void TARGIEmit_SetTessOutputPrimitive(TARGIEmitContext *ctx, uint32_t primitive)
{
   ctx->tessOutputPrimitive = primitive;
   if (primitive < TARGI_TESSOUT_COUNT) {
      ctx->stagePropertiesSeen |= TARGI_EMIT_SAW_TESS_OUTPUT;
   }
}
void TARGIEmit_SetHSMaxTessFactor(TARGIEmitContext *ctx, float factor)
{
   ctx->hsMaxTessFactor = factor;
}
void TARGIEmit_SetHSForkInstanceCount(TARGIEmitContext *ctx, uint32_t count)
{
   ctx->hsForkInstanceCount = (int32_t)count;
}
void TARGIEmit_SetHSJoinInstanceCount(TARGIEmitContext *ctx, uint32_t count)
{
   ctx->hsJoinInstanceCount = (int32_t)count;
}

// Appends a property to the main stream straight away, so its place there follows the order of the
// calls. The length in the first word includes that word: a thread group count takes 4 words, the
// header and then x, y and z.
static void WritePropertyNow(TARGIEmitContext *ctx, uint32_t id, const uint32_t *values, uint32_t count)
{
   uint32_t *w = TARGIEmit_Reserve(&ctx->main, 1 + count);
   w[0] = TARGIFormat_EncodeProperty(1 + count, id);
   for (uint32_t i = 0; i < count; i++) {
      w[1 + i] = values[i];
   }
}

void TARGIEmit_PropertyRefactoringAllowed(TARGIEmitContext *ctx)
{
   WritePropertyNow(ctx, TARGI_PROP_REFACTORING_ALLOWED, nullptr, 0);
}
void TARGIEmit_PropertyEnableRawAndStructuredBuffers(TARGIEmitContext *ctx)
{
   WritePropertyNow(ctx, TARGI_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS, nullptr, 0);
}
void TARGIEmit_PropertyEnableDoublePrecisionFloatOps(TARGIEmitContext *ctx)
{
   WritePropertyNow(ctx, TARGI_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS, nullptr, 0);
}
void TARGIEmit_PropertyForceEarlyDepthStencil(TARGIEmitContext *ctx)
{
   WritePropertyNow(ctx, TARGI_PROP_FORCE_EARLY_DEPTH_STENCIL, nullptr, 0);
}
void TARGIEmit_PropertyThreadGroupCount(TARGIEmitContext *ctx, uint32_t x, uint32_t y, uint32_t z)
{
   uint32_t v[3] = {x, y, z};
   WritePropertyNow(ctx, TARGI_PROP_THREAD_GROUP_COUNT, v, 3);
}

// Each range takes four words. The one-dimensional form keeps first in word 1 and 0 in word 2,
// whereas the 2D form has the outer index in word 1 and first in word 2, so a reader needs the
// flag encoded in word 0 to tell them apart. Word 3 is a count, not a last index.
void TARGIEmit_DeclareIndexRange(TARGIEmitContext *ctx, uint32_t file, uint32_t mask, uint32_t first,
                                 uint32_t count)
{
   VERIFY(ctx->numIndexRanges < TARGI_MAX_INDEX_RANGES);
   uint32_t *r = ctx->indexRanges[ctx->numIndexRanges++];
   r[0] = TARGIFormat_EncodeIndexRange0(file, mask, false);
   r[1] = first;
   r[2] = 0;
   r[3] = count;
}

void TARGIEmit_DeclareIndexRange2D(TARGIEmitContext *ctx, uint32_t file, uint32_t mask, uint32_t outer,
                                   uint32_t first, uint32_t count)
{
   VERIFY(ctx->numIndexRanges < TARGI_MAX_INDEX_RANGES);
   uint32_t *r = ctx->indexRanges[ctx->numIndexRanges++];
   r[0] = TARGIFormat_EncodeIndexRange0(file, mask, true);
   r[1] = outer;
   r[2] = first;
   r[3] = count;
}

uint32_t TARGIEmit_GetNumIndexRanges(const TARGIEmitContext *ctx)
{
   return ctx->numIndexRanges;
}
