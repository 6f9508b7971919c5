// The declaration flush of a section, the reset of the section state, and
// finishing a program.
#include <cstring>

#include "lib/stateFFP/targiEmitInt.h"
#include "platform/qelbase/panic.h"

// ---------------------------------------------------------------- reset

void TARGIEmit_ResetDeclarations(TARGIEmitContext *ctx)
{
   // Empties the declaration records before a new section. For most arrays a count of 0 is enough,
   // since entries past the count are not read. Immediates with their written mark, the constant
   // references and the split mode are left alone and carry over.
   std::memset(ctx->inputs, 0, sizeof ctx->inputs);
   ctx->numInputs = 0;
   ctx->numInputCPs = 0;
   ctx->numOutputCPs = 0;
   ctx->numPatchConsts = 0;
   ctx->numOutputs = 0;
   ctx->sysFlags = 0;
   ctx->domainPointMask = 0;
   ctx->threadIdMask = 0;
   ctx->threadGroupIdMask = 0;
   ctx->threadIdInGroupMask = 0;
   ctx->depthKind = 0;
   // The range lists keep their counts inside, and the constant buffers have a declared flag for
   // each slot, so both need real clearing.
   std::memset(ctx->constRanges, 0, sizeof ctx->constRanges);
   std::memset(ctx->cbs, 0, sizeof ctx->cbs);
   // The entries may stay stale: TARGIEmit_DeclareIndexableTemp clears them before the mark passes
   // them again.
   ctx->tempxHigh = 0;
   std::memset(ctx->tempMap, 0, sizeof ctx->tempMap);
   ctx->tempCount = 0;
   ctx->immArrayCount = 0;
   ctx->numSamplers = 0;
   ctx->numResources = 0;
   ctx->numUAVs = 0;
   ctx->numFunctionBodies = 0;
   ctx->numFunctionTables = 0;
   ctx->numInterfaces = 0;
   ctx->numIndexRanges = 0;
   TARGIEmit_SetSectionDefaults(ctx);
}

// Sets each property to a value that stands for not set. The flush compares against the same
// values, so a default changed here must be changed in FlushTypeSpecific too, or unset properties
// would be written out.
void TARGIEmit_SetSectionDefaults(TARGIEmitContext *ctx)
{
   ctx->gsInputPrimitive = -1;
   for (uint32_t &p : ctx->gsOutputPrimitive) {
      // 3 marks a stream without an output primitive; 0 would be written as a real value.
      p = 3;
   }
   ctx->gsMaxOutputVertices = -1;
   ctx->fsKind = 0;
   ctx->inputCPCount = -1;
   ctx->outputCPCount = -1;
   ctx->tessDomain = 3;
   ctx->tessPartitioning = 4;
   ctx->tessOutputPrimitive = 4;
   ctx->hsMaxTessFactor = 0.0f;
   ctx->hsForkInstanceCount = -1;
   ctx->hsJoinInstanceCount = -1;
   ctx->gsInstanceCount = -1;
}

// ---------------------------------------------------------------- token writers

namespace {

// Appends one declaration at a time to a word stream. Write lays out the words in a fixed order:
// header, register range, optional word A, optional semantic, then the extra words. The other
// methods are shorthands for the common shapes.
struct DclWriter {
   TARGIWordStream *s;

   void Write(uint32_t file, uint32_t mask, uint32_t first, uint32_t last, const uint32_t *wordA,
              const uint32_t *semantic, uint32_t interpolation, bool comparison, const uint32_t *extra,
              uint32_t extraCount)
   {
      // The count must match the words stored below exactly, since that much is reserved. A plain
      // range takes 2 words, an array input with its size and semantic 4, and a function table
      // with 3 bodies 2 + 1 + 3 = 6.
      uint32_t n = 2 + (wordA ? 1 : 0) + (semantic ? 1 : 0) + extraCount;
      uint32_t *w = TARGIEmit_Reserve(s, n);
      TARGIDclWord d{};
      d.length = n;  // 7 bits: long function tables cannot state it; readers do not use it
      d.file = file;
      d.mask = mask;
      d.interpolation = interpolation;
      d.comparison = comparison;
      // These two bits tell a reader which of the optional words follow the range.
      d.hasWordA = wordA != nullptr;
      d.hasSemantic = semantic != nullptr;
      uint32_t k = 0;
      w[k++] = TARGIFormat_EncodeDcl(d);
      w[k++] = TARGIFormat_EncodeRange(first, last);
      if (wordA) {
         w[k++] = *wordA;
      }
      if (semantic) {
         w[k++] = *semantic;
      }
      for (uint32_t i = 0; i < extraCount; i++) {
         w[k++] = extra[i];
      }
   }

   // Both ends are inclusive, so a single register passes the same number twice.
   void Range(uint32_t file, uint32_t mask, uint32_t first, uint32_t last)
   {
      Write(file, mask, first, last, nullptr, nullptr, 0, false, nullptr, 0);
   }

   // Interpolation and stream are parameters and not read from the record, because only pixel
   // inputs state the first and only geometry outputs state the second.
   void Semantic(uint32_t file, const TARGIRegisterDecl &d, uint32_t interpolation, uint32_t stream)
   {
      uint32_t sem = TARGIFormat_EncodeSemantic(d.semantic, d.semanticIndex, stream);
      Write(file, d.mask, d.reg, d.reg, nullptr, &sem, interpolation, false, nullptr, 0);
   }

   void Array(uint32_t file, const TARGIRegisterDecl &d)
   {
      // Word A carries the array size here, while Sized uses it for the slot or array number.
      uint32_t a = d.arraySize;
      uint32_t sem = TARGIFormat_EncodeSemantic(d.semantic, d.semanticIndex, 0);
      Write(file, d.mask, d.reg, d.reg, &a, &sem, 0, false, nullptr, 0);
   }

   void Sized(uint32_t file, uint32_t mask, uint32_t wordA, uint32_t size)
   {
      // The size becomes an inclusive range: slot 2 with size 16 gives word A 2 and range 0 to 15.
      // The size must be at least 1, as 0 would wrap to the largest 32-bit number.
      Write(file, mask, 0, size - 1, &wordA, nullptr, 0, false, nullptr, 0);
   }
};

void WriteProperty(TARGIWordStream *s, uint32_t id, const uint32_t *values, uint32_t count)
{
   uint32_t *w = TARGIEmit_Reserve(s, 1 + count);
   // The stated length includes the header word, so a property with two values has length 3.
   w[0] = TARGIFormat_EncodeProperty(1 + count, id);
   for (uint32_t i = 0; i < count; i++) {
      w[1 + i] = values[i];
   }
}

void WriteIntProperty(TARGIWordStream *s, uint32_t id, int32_t value, int32_t unset)
{
   // The caller passes the same marker that TARGIEmit_SetSectionDefaults stored; a property still
   // holding it is left out of the stream.
   if (value != unset) {
      uint32_t v = (uint32_t)value;
      WriteProperty(s, id, &v, 1);
   }
}

}  // namespace

// ---------------------------------------------------------------- flush

static void FlushTypeSpecific(TARGIEmitContext *ctx, DclWriter &dw)
{
   TARGIWordStream *s = &ctx->main;
   // Covers what depends on the shader type: inputs, control points, patch constants, thread
   // values and the properties. Records that do not belong to the type are passed over, so a
   // compute shader, for example, gets no declarations from the input list.
   switch (ctx->shaderType) {
   case TARGI_SHADER_VERT:
      for (uint32_t i = 0; i < ctx->numInputs; i++) {
         dw.Semantic(TARGI_FILE_IN, ctx->inputs[i], 0, 0);
      }
      break;
   case TARGI_SHADER_FRAG:
      for (uint32_t i = 0; i < ctx->numInputs; i++) {
         dw.Semantic(TARGI_FILE_IN, ctx->inputs[i], ctx->inputs[i].interpolation, 0);
      }
      WriteIntProperty(s, TARGI_PROP_FS_KIND, (int32_t)ctx->fsKind, 0);
      break;
   case TARGI_SHADER_GEOM:
      for (uint32_t i = 0; i < ctx->numInputs; i++) {
         dw.Array(TARGI_FILE_IN, ctx->inputs[i]);
      }
      WriteIntProperty(s, TARGI_PROP_GS_INPUT_PRIMITIVE, ctx->gsInputPrimitive, -1);
      for (uint32_t stream = 0; stream < 4; stream++) {
         // Each stream in use gets its own property holding the primitive and then the stream
         // number. Streams still at 3 are skipped.
         if (ctx->gsOutputPrimitive[stream] != 3) {
            uint32_t v[2] = {ctx->gsOutputPrimitive[stream], stream};
            WriteProperty(s, TARGI_PROP_GS_OUTPUT_PRIMITIVE, v, 2);
         }
      }
      WriteIntProperty(s, TARGI_PROP_GS_MAX_OUTPUT_VERTICES, ctx->gsMaxOutputVertices, -1);
      WriteIntProperty(s, TARGI_PROP_GS_INSTANCE_COUNT, ctx->gsInstanceCount, -1);
      break;
   case TARGI_SHADER_HULL: {
      for (uint32_t i = 0; i < ctx->numInputs; i++) {
         dw.Array(TARGI_FILE_IN, ctx->inputs[i]);
      }
      for (uint32_t i = 0; i < ctx->numInputCPs; i++) {
         dw.Array(TARGI_FILE_INPUT_CONTROL_POINT, ctx->inputCPs[i]);
      }
      for (uint32_t i = 0; i < ctx->numOutputCPs; i++) {
         dw.Array(TARGI_FILE_OUTPUT_CONTROL_POINT, ctx->outputCPs[i]);
      }
      for (uint32_t i = 0; i < ctx->numPatchConsts; i++) {
         const TARGIRegisterDecl &d = ctx->patchConsts[i];
         // A hull shader states only register and components for its patch constants, even if a
         // semantic was recorded.
         dw.Range(TARGI_FILE_INPUT_PATCH_CONSTANT, d.mask, d.reg, d.reg);
      }
      WriteIntProperty(s, TARGI_PROP_INPUT_CONTROL_POINT_COUNT, ctx->inputCPCount, -1);
      WriteIntProperty(s, TARGI_PROP_OUTPUT_CONTROL_POINT_COUNT, ctx->outputCPCount, -1);
      WriteIntProperty(s, TARGI_PROP_TESS_DOMAIN, (int32_t)ctx->tessDomain, 3);
      WriteIntProperty(s, TARGI_PROP_TESS_PARTITIONING, (int32_t)ctx->tessPartitioning, 4);
      WriteIntProperty(s, TARGI_PROP_TESS_OUTPUT_PRIMITIVE, (int32_t)ctx->tessOutputPrimitive, 4);
      if (!(ctx->hsMaxTessFactor == 0.0f)) {  // a NaN is written too
         uint32_t bits;
         // The property word holds the bit pattern of the float and not a converted integer: 64.0
         // is written as 0x42800000.
         std::memcpy(&bits, &ctx->hsMaxTessFactor, 4);
         WriteProperty(s, TARGI_PROP_HS_MAX_TESS_FACTOR, &bits, 1);
      }
      WriteIntProperty(s, TARGI_PROP_HS_FORK_INSTANCE_COUNT, ctx->hsForkInstanceCount, -1);
      WriteIntProperty(s, TARGI_PROP_HS_JOIN_INSTANCE_COUNT, ctx->hsJoinInstanceCount, -1);
      break;
   }
   case TARGI_SHADER_DOMA:
      for (uint32_t i = 0; i < ctx->numInputCPs; i++) {
         dw.Array(TARGI_FILE_INPUT_CONTROL_POINT, ctx->inputCPs[i]);
      }
      for (uint32_t i = 0; i < ctx->numPatchConsts; i++) {
         const TARGIRegisterDecl &d = ctx->patchConsts[i];
         // Records from TARGIEmit_DeclarePatchConstantRegister have no semantic to state.
         if (d.semantic != TARGI_SEM_NONE) {
            dw.Semantic(TARGI_FILE_INPUT_PATCH_CONSTANT, d, 0, 0);
         } else {
            dw.Range(TARGI_FILE_INPUT_PATCH_CONSTANT, d.mask, d.reg, d.reg);
         }
      }
      // A mask of 0 means that the shader never asked for the domain point. The thread id masks
      // below follow the same rule.
      if (ctx->domainPointMask != 0) {
         dw.Range(TARGI_FILE_INPUT_DOMAIN_POINT, ctx->domainPointMask, 0, 0);
      }
      WriteIntProperty(s, TARGI_PROP_INPUT_CONTROL_POINT_COUNT, ctx->inputCPCount, -1);
      WriteIntProperty(s, TARGI_PROP_TESS_DOMAIN, (int32_t)ctx->tessDomain, 3);
      break;
   case TARGI_SHADER_COMP:
      if (ctx->threadIdMask != 0) {
         dw.Range(TARGI_FILE_INPUT_THREAD_ID, ctx->threadIdMask, 0, 0);
      }
      if (ctx->threadGroupIdMask != 0) {
         dw.Range(TARGI_FILE_INPUT_THREAD_GROUP_ID, ctx->threadGroupIdMask, 0, 0);
      }
      if (ctx->threadIdInGroupMask != 0) {
         dw.Range(TARGI_FILE_INPUT_THREAD_ID_IN_GROUP, ctx->threadIdInGroupMask, 0, 0);
      }
      if (ctx->sysFlags & TARGI_SYS_THREAD_ID_IN_GROUP_FLATTENED) {
         dw.Range(TARGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED, TARGI_MASK_XYZW, 0, 0);
      }
      for (uint32_t r = 0; r < ctx->tgsmHigh; r++) {
         const TARGITGSMDecl &t = ctx->tgsm[r];
         // tgsmHigh is only an upper bound, so numbers below it may be undeclared.
         if (!t.declared) {
            continue;
         }
         if (t.raw) {
            // The first extra word tells the two layouts apart. Raw memory is 0 and a byte count;
            // structured memory is 1, the stride and the element count.
            uint32_t extra[2] = {0, t.strideOrBytes};
            dw.Write(TARGI_FILE_THREAD_GROUP_SHARED_MEMORY, TARGI_MASK_XYZW, r, r, nullptr, nullptr, 0, false, extra, 2);
         } else {
            uint32_t extra[3] = {1, t.strideOrBytes, t.count};
            dw.Write(TARGI_FILE_THREAD_GROUP_SHARED_MEMORY, TARGI_MASK_XYZW, r, r, nullptr, nullptr, 0, false, extra, 3);
         }
      }
      break;
   default:
      NOT_REACHED();
   }
}

// Appends everything recorded for the section to the main stream. The records themselves are only
// read, so starting another section takes a call to TARGIEmit_ResetDeclarations; just the mark for
// written immediates moves on here.
void TARGIEmit_FlushDeclarations(TARGIEmitContext *ctx)
{
   TARGIWordStream *s = &ctx->main;
   DclWriter dw{s};

   FlushTypeSpecific(ctx, dw);

   for (uint32_t i = 0; i < ctx->numFunctionBodies; i++) {
      dw.Range(TARGI_FILE_FUNCTION_BODY, TARGI_MASK_XYZW, ctx->functionBodies[i], ctx->functionBodies[i]);
   }
   for (uint32_t i = 0; i < ctx->numFunctionTables; i++) {
      const TARGIFunctionTable &t = ctx->functionTables[i];
      // One word for the count and up to 256 bodies, so a table must not hold more than 256.
      uint32_t extra[1 + 256];
      extra[0] = t.count;
      std::memcpy(extra + 1, t.bodies, (size_t)t.count * 4);
      dw.Write(TARGI_FILE_FUNCTION_TABLE, TARGI_MASK_XYZW, t.number, t.number, nullptr, nullptr, 0, false, extra,
               1 + t.count);
   }
   for (uint32_t i = 0; i < ctx->numInterfaces; i++) {
      const TARGIInterfaceDecl &d = ctx->interfaces[i];
      // Four leading words and up to 256 table numbers; the table count is stated in the third
      // word so that a reader knows how many follow.
      uint32_t extra[4 + 256];
      extra[0] = d.dynamicallyIndexed ? 1 : 0;
      extra[1] = d.callSites;
      extra[2] = d.tableCount;
      extra[3] = d.arrayLength;
      std::memcpy(extra + 4, d.tables, (size_t)d.tableCount * 4);
      dw.Write(TARGI_FILE_INTERFACE, TARGI_MASK_XYZW, d.number, d.number, nullptr, nullptr, 0, false, extra,
               4 + d.tableCount);
   }

   for (uint32_t i = 0; i < ctx->numOutputs; i++) {
      const TARGIRegisterDecl &d = ctx->outputs[i];
      // Only geometry shaders have several streams; for the others the stream is written as 0.
      dw.Semantic(TARGI_FILE_OUT, d, 0, ctx->shaderType == TARGI_SHADER_GEOM ? d.stream : 0);
   }

   // Without temporaries nothing may be written, since a count of 0 would make the last index
   // wrap. The limit keeps the last index at 65535 or below, so it fits in 16 bits.
   if (ctx->tempCount != 0) {
      VERIFY(ctx->tempCount <= 0x10000);
      dw.Range(TARGI_FILE_TEMP, TARGI_MASK_XYZW, 0, ctx->tempCount - 1);
   }

   static constexpr uint32_t kConstFiles[4] = {TARGI_FILE_CONST, TARGI_FILE_CONSTSCRATCH, TARGI_FILE_CONSTINT,
                                               TARGI_FILE_CONSTBOOL};
   // The list number selects the file, in the order used by the constant register functions. A
   // list with several ranges gives one declaration for each.
   for (uint32_t f = 0; f < 4; f++) {
      const TARGIRangeList &l = ctx->constRanges[f];
      for (uint32_t i = 0; i < l.count; i++) {
         dw.Range(kConstFiles[f], TARGI_MASK_XYZW, l.ranges[i].first, l.ranges[i].last);
      }
   }

   for (uint32_t slot = 0; slot < TARGI_MAX_CB_SLOTS; slot++) {
      if (ctx->cbs[slot].declared) {
         dw.Sized(TARGI_FILE_CB, TARGI_MASK_XYZW, slot, ctx->cbs[slot].size);
      }
   }
   for (uint32_t a = 0; a < ctx->tempxHigh; a++) {
      if (ctx->tempx[a].declared) {
         dw.Sized(TARGI_FILE_TEMPX, ctx->tempx[a].mask, a, ctx->tempx[a].size);
      }
   }

   // Immediates outlive a section, so only those added since the last flush are written. With 3
   // already written and 5 in total, slots 3 and 4 go out now. Each takes a header and four value
   // words.
   for (uint32_t i = ctx->immsWritten; i < ctx->numImms; i++) {
      const TARGIImmSlot &slot = ctx->imms[i];
      uint32_t *w = TARGIEmit_Reserve(s, 5);
      w[0] = TARGIFormat_EncodeImm(5, slot.type);
      std::memcpy(w + 1, slot.values, 16);
   }
   ctx->immsWritten = ctx->numImms;

   // The immediate array goes out as one token with all its words. It has no written mark; the
   // reset between sections empties it instead.
   if (ctx->immArrayCount > 0) {
      uint32_t *w = TARGIEmit_Reserve(s, 1 + ctx->immArrayCount);
      w[0] = TARGIFormat_EncodeImm(1 + ctx->immArrayCount, TARGI_IMM_ARRAY32);
      std::memcpy(w + 1, ctx->immArray, (size_t)ctx->immArrayCount * 4);
   }

   for (uint32_t i = 0; i < ctx->numSamplers; i++) {
      const TARGISamplerDecl &d = ctx->samplers[i];
      // The comparison setting is a bit in the header, so samplers need no extra words.
      dw.Write(TARGI_FILE_SAMP, TARGI_MASK_XYZW, d.index, d.index, nullptr, nullptr, 0, d.comparison, nullptr, 0);
   }
   for (uint32_t i = 0; i < ctx->numResources; i++) {
      const TARGIResourceDecl &d = ctx->resources[i];
      uint32_t extra[2] = {d.word, d.stride};
      dw.Write(TARGI_FILE_RES, TARGI_MASK_XYZW, d.index, d.index, nullptr, nullptr, 0, false, extra, 2);
   }
   for (uint32_t i = 0; i < ctx->numUAVs; i++) {
      const TARGIResourceDecl &d = ctx->uavs[i];
      uint32_t extra[2] = {d.word, d.stride};
      dw.Write(TARGI_FILE_UAV, TARGI_MASK_XYZW, d.index, d.index, nullptr, nullptr, 0, false, extra, 2);
   }

   // These values have no register number, so each is declared as the single index 0, and only if
   // its flag was set.
   if (ctx->sysFlags & TARGI_SYS_PRIMID) {
      dw.Range(TARGI_FILE_PRIMID, TARGI_MASK_XYZW, 0, 0);
   }
   if (ctx->sysFlags & TARGI_SYS_INPUT_COVERAGE_MASK) {
      dw.Range(TARGI_FILE_INPUT_COVERAGE_MASK, TARGI_MASK_XYZW, 0, 0);
   }
   if (ctx->sysFlags & TARGI_SYS_GS_INSTANCE_ID) {
      dw.Range(TARGI_FILE_INPUT_GS_INSTANCE_ID, TARGI_MASK_XYZW, 0, 0);
   }
   if (ctx->depthKind != 0) {
      // depthKind holds the register file itself, so the requested kind of depth output is
      // declared directly; 0 means that there is none.
      dw.Range(ctx->depthKind, TARGI_MASK_XYZW, 0, 0);
   }
   if (ctx->sysFlags & TARGI_SYS_OUTPUT_COVERAGE_MASK) {
      dw.Range(TARGI_FILE_OUTPUT_COVERAGE_MASK, TARGI_MASK_XYZW, 0, 0);
   }
   if (ctx->sysFlags & TARGI_SYS_OUTPUT_CONTROL_POINT_ID) {
      dw.Range(TARGI_FILE_OUTPUT_CONTROL_POINT_ID, TARGI_MASK_XYZW, 0, 0);
   }
   if (ctx->sysFlags & TARGI_SYS_FORK_INSTANCE_ID) {
      dw.Range(TARGI_FILE_INPUT_FORK_INSTANCE_ID, TARGI_MASK_XYZW, 0, 0);
   }
   if (ctx->sysFlags & TARGI_SYS_JOIN_INSTANCE_ID) {
      dw.Range(TARGI_FILE_INPUT_JOIN_INSTANCE_ID, TARGI_MASK_XYZW, 0, 0);
   }

   for (uint32_t i = 0; i < ctx->numIndexRanges; i++) {
      // Each index range is passed on as its four recorded words.
      WriteProperty(s, TARGI_PROP_INDEX_RANGE, ctx->indexRanges[i], 4);
   }
}

// ---------------------------------------------------------------- finish

void TARGIEmit_Finish(TARGIEmitContext *ctx, TARGIEmitOutput *out, TARGIOutputSignature *signature)
{
   // The declarations of the last section must go in before its instructions, and both before the
   // length is taken.
   TARGIEmit_FlushDeclarations(ctx);
   TARGIEmit_FlushInstructions(ctx);
   // The first two words of the stream are not part of the body length.
   uint32_t body = ctx->main.length - 2;
   // The body length has 24 bits; a longer program cannot be stated.
   VERIFY(body <= TARGI_MAX_BODY_LENGTH);
   // The low 8 bits of the first word stay and the length takes the upper 24. With a body of 0x120
   // words and a low byte of 2 the word becomes 0x12002.
   ctx->main.words[0] = (ctx->main.words[0] & 0xFF) | body << 8;

   // The word buffer passes to the caller together with its capacity. Clearing the stream
   // afterwards leaves the context without a pointer to it, so the buffer has one holder.
   out->program = ctx->main.words;
   out->bufferWords = ctx->main.capacity;
   StateRef_Move(&ctx->constRefs, &out->constRefs);
   ctx->main = TARGIWordStream{};

   // The signature is optional. Outputs are listed in the order they were declared, and the
   // entries array needs room for all of them. Register, semantic and index are narrowed to 8
   // bits.
   if (signature != nullptr) {
      signature->count = ctx->numOutputs;
      for (uint32_t i = 0; i < ctx->numOutputs; i++) {
         const TARGIRegisterDecl &d = ctx->outputs[i];
         signature->entries[i] = {(uint8_t)d.reg, (uint8_t)d.semantic, (uint8_t)d.semanticIndex, d.mask};
      }
   }
}

// Copies up to n outputs in declaration order but moves the position to the end, and returns
// whether there was one. Outputs A, POSITION, B come out as A, B, POSITION.
bool TARGIEmit_GetOutputsPositionLast(const TARGIEmitContext *ctx, TARGIOutputSignatureEntry *entries, uint32_t n)
{
   // Entries past the output count do not exist; reading them would look
   // like POSITION outputs at register 0.
   if (n > ctx->numOutputs) {
      n = ctx->numOutputs;
   }
   bool found = false;
   uint32_t positionReg = 0;
   uint32_t k = 0;
   for (uint32_t i = 0; i < n; i++) {
      const TARGIRegisterDecl &d = ctx->outputs[i];
      if (d.semantic == TARGI_SEM_POSITION) {
         found = true;
         // Should several records be positions, the last register wins and a single entry is
         // written.
         positionReg = d.reg;
         continue;
      }
      entries[k++] = {(uint8_t)d.reg, (uint8_t)d.semantic, (uint8_t)d.semanticIndex, d.mask};
   }
   if (found) {
      // Finding a position means that at least one output was skipped, so k is below n and this
      // entry stays within the n slots. It states index 0 and all four components, whatever the
      // record held.
      entries[k] = {(uint8_t)positionReg, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW};
   }
   return found;
}

// ---------------------------------------------------------------- fixed-function constants

static TARGIOperand ScratchFor(TARGIEmitContext *ctx, uint32_t kind, uint32_t id, uint32_t index)
{
   // The slot that StateRef_Add returns for this kind, id and index is used directly as the
   // scratch register number. This ties the shader's register to the reference list that
   // TARGIEmit_Finish hands out.
   uint32_t slot = StateRef_Add(&ctx->constRefs, StateRef{kind, id, index});
   return TARGIEmit_ConstScratchRegister(ctx, slot);
}

TARGIOperand TARGIEmit_FFPDerived(TARGIEmitContext *ctx, uint32_t id)
{
   return ScratchFor(ctx, STATEREF_DERIVED, id, 0);
}
TARGIOperand TARGIEmit_FFPCombiner(TARGIEmitContext *ctx, uint32_t id, uint32_t stage)
{
   return ScratchFor(ctx, STATEREF_COMBINER, id, stage);
}
TARGIOperand TARGIEmit_FFPMatrix(TARGIEmitContext *ctx, uint32_t id, uint32_t part)
{
   return ScratchFor(ctx, STATEREF_MATRIX, id, part);
}
TARGIOperand TARGIEmit_FFPLight(TARGIEmitContext *ctx, uint32_t id, uint32_t light)
{
   return ScratchFor(ctx, STATEREF_LIGHT, id, light);
}

static TARGIOperand GuestConst(TARGIEmitContext *ctx, uint32_t kind, uint32_t type, uint32_t index)
{
   StateRef ref{kind, type, index};
   // The type picks both the StateRef function that supplies the register number and the constant
   // file the operand refers to. The two must stay paired, or the operand would address another
   // register file.
   switch (type) {
   case STATEREF_CONST_FLOAT:
      return TARGIEmit_ConstRegister(ctx, StateRef_UseFloatConst(&ctx->constRefs, ref));
   case STATEREF_CONST_BOOL:
      return TARGIEmit_ConstBoolRegister(ctx, StateRef_UseBoolConst(&ctx->constRefs, ref));
   case STATEREF_CONST_INT:
      return TARGIEmit_ConstIntRegister(ctx, StateRef_UseIntConst(&ctx->constRefs, ref));
   default:
      NOT_REACHED();
   }
}

TARGIOperand TARGIEmit_VSConstRef(TARGIEmitContext *ctx, uint32_t type, uint32_t index)
{
   return GuestConst(ctx, STATEREF_VSCONST, type, index);
}
TARGIOperand TARGIEmit_PSConstRef(TARGIEmitContext *ctx, uint32_t type, uint32_t index)
{
   return GuestConst(ctx, STATEREF_PSCONST, type, index);
}

void TARGIEmit_DeclareVSConstRange(TARGIEmitContext *ctx, uint32_t first, uint32_t count)
{
   // A count of 0 is treated as 1, so at least the first register is referenced. First 10 with
   // count 3 covers 10, 11 and 12.
   uint32_t n = count <= 1 ? 1 : count;
   for (uint32_t i = 0; i < n; i++) {
      // The operand is dropped; the call is made for what it records, namely the reference and the
      // declared constant register.
      TARGIEmit_VSConstRef(ctx, STATEREF_CONST_FLOAT, first + i);
   }
}

void TARGIEmit_AddDefConst(TARGIEmitContext *ctx, uint32_t reg, const uint32_t value[4])
{
   // The value is passed as four raw 32-bit words. It goes into the same reference list that
   // TARGIEmit_Finish moves out, so it has to be added before that call to reach the finished
   // program.
   StateRef_AddDefConstant(&ctx->constRefs, reg, value);
}
