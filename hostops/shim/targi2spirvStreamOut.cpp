// TARGI-to-SPIR-V translator: stream output. The declaration in the key's
// linkage record says which output components go to which transform-feedback
// buffer; this file decides what is captured within the device budgets,
// finds locations for captured components that are not rasterized, declares
// their extra output variables and decorates everything for Xfb.
#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/targi2spirvInt.h"
#include "platform/qelbase/log.h"

namespace {

// The masks are arrays of 32-bit words. Component c of location loc is bit 4 * loc + c, so
// location 9, component 2 is bit 38: word 1, bit 6.
bool Bit(const uint32_t *mask, uint32_t i)
{
   return (mask[i / 32] >> (i % 32)) & 1;
}

void Clear(uint32_t *mask, uint32_t i)
{
   mask[i / 32] &= ~(1u << (i % 32));
}

// A location is full once all four of its component bits are clear. The 16 words of freeComponents
// hold 512 bits, so loc must stay below 128.
bool LocationFull(const T2SSoTable *so, uint32_t loc)
{
   for (uint32_t c = 0; c < 4; c++) {
      if (Bit(so->freeComponents, 4 * loc + c)) {
         return false;
      }
   }
   return true;
}

// Entries that index outside the 4 x 32 tables refuse the program.
bool LinkageValid(const SPIRVStreamOutLinkage *l)
{
   // The count is tested before the loop, so an oversized one never drives the reads of entries.
   if (l->entryCount > SPIRV_SO_MAX_ENTRIES) {
      return false;
   }
   for (uint32_t i = 0; i < l->entryCount; i++) {
      const SPIRVStreamOutEntry &e = l->entries[i];
      // These ranges are what lets the caller index its per-buffer and per-stream arrays and the
      // 32 registers without further checks. An empty mask is refused too.
      if (e.buffer > 3 || e.stream > 3 || e.reg > 31 || e.mask == 0 || e.mask > 15) {
         return false;
      }
   }
   return true;
}

}  // namespace

// The masks keep the index inside the table but wrap it: stream 5 reads the record of stream 1, so
// callers must pass a stream below 4 and a register below 32.
const T2SSoRecord *T2S_SoRecord(const TARGI2SPIRVState *st, uint32_t stream, uint32_t reg)
{
   return &st->soTable->records[stream & 3][reg & 31];
}

// Works in passes whose order matters: choose captures, find groups, give the rasterized stream
// its own registers, fit the other streams around it, then give duplicates what is left. Buffer,
// location and component are stored plus one so that 0 means none. Only the free masks are reset
// here; records and duplicateCount are added to, so the table must arrive zeroed.
void T2S_FindLocForSoVars(TARGI2SPIRVState *st)
{
   const SPIRVStreamOutLinkage *l = st->key->linkage;
   T2SSoTable *so = st->soTable;
   for (uint32_t i = 0; i < 4; i++) {
      so->freeLocations[i] = ~0u;
   }
   for (uint32_t i = 0; i < 16; i++) {
      so->freeComponents[i] = ~0u;
   }
   if (l == nullptr) {
      return;
   }
   if (!LinkageValid(l)) {
      T2S_Fail(st);
      return;
   }
   const SPIRVTranslateOptions *o = st->options;
   uint32_t streamBudget[4], bufferBudget[4], offset[4] = {0, 0, 0, 0};
   for (uint32_t i = 0; i < 4; i++) {
      // Device limits come in bytes and are spent in 4-byte components: 64 bytes pay for 16.
      streamBudget[i] = o->maxTransformFeedbackStreamDataSize / 4;
      bufferBudget[i] = o->maxTransformFeedbackBufferDataSize / 4;
   }
   // The component limit becomes a register count, capped at 32 because the records and the output
   // masks have 32 registers per stream.
   uint32_t limit = st->io[T2S_TABLE_OUT].componentLimit / 4;
   if (limit > 32) {
      limit = 32;
   }
   for (uint32_t i = 0; i < l->entryCount; i++) {
      const SPIRVStreamOutEntry &e = l->entries[i];
      if (e.reg >= limit) {
         // The register is not captured, but its components still take their space, so later
         // entries for this buffer keep their offsets. A mask of 7 moves the offset on by 3.
         offset[e.buffer] += (uint32_t)__builtin_popcount(e.mask);
         continue;
      }
      T2SSoRecord &rec = so->records[e.stream][e.reg];
      for (uint32_t c = 0; c < 4; c++) {
         if (!((e.mask >> c) & 1)) {
            continue;
         }
         // The offset advances for every named component, captured or not. With mask 15 and only x
         // and y declared, offsets 0 and 1 are captured and the next entry still starts at 4.
         uint32_t off = offset[e.buffer]++;
         bool declared = Bit(st->streamOutputMasks[e.stream], 4 * e.reg + c);
         // The offset is kept in 16 bits, hence the upper bound.
         if (declared && streamBudget[e.stream] > 0 && bufferBudget[e.buffer] > 0 && off <= 0xFFFF) {
            streamBudget[e.stream]--;
            bufferBudget[e.buffer]--;
            if ((rec.capturedMask >> c) & 1) {
               // Named again: a capture of its own at this entry's offset.
               T2SSoDuplicate &d = so->duplicates[so->duplicateCount++];
               d = {(uint8_t)e.stream, (uint8_t)e.reg, (uint8_t)c, (uint8_t)e.buffer, (uint16_t)off, 0, 0};
               continue;
            }
            rec.capturedMask |= (uint8_t)(1u << c);
            rec.buffer[c] = (uint8_t)(e.buffer + 1);
            rec.offset[c] = (uint16_t)off;
         }
      }
   }
   // Only a geometry shader can have several streams; any other stage uses stream 0 alone.
   uint32_t streams = st->stage == T2S_GEOM ? st->streamMask : 1;
   for (uint32_t s = 0; s < 4; s++) {
      if (!((streams >> s) & 1)) {
         continue;
      }
      for (uint32_t r = 0; r < 32; r++) {
         T2SSoRecord &rec = so->records[s][r];
         rec.groupWidth = 0;
         // A group has to start at x. Without x captured the width stays 0 and each component gets
         // a scalar variable.
         if (!(rec.capturedMask & 1)) {
            continue;
         }
         uint32_t j = 1;
         while (j < 4 && ((rec.capturedMask >> j) & 1) && rec.buffer[j] == rec.buffer[0] &&
                rec.offset[j] == rec.offset[0] + j) {
            j++;
         }
         // The run must cover everything captured. Mask 7 at offsets 4, 5, 6 of one buffer gives
         // width 3; mask 11 stops at j = 2, and since 11 is not 3 the register stays ungrouped.
         if (j > 1 && rec.capturedMask == (1u << j) - 1) {
            rec.groupWidth = (uint8_t)j;
         }
      }
   }
   bool avoid = T2S_SettingAvoidLocationConflict();
   uint32_t rs = l->rasterizedStream;
   // The rasterized stream keeps its register numbers as locations and claims them before the
   // others search. A value above 3 means no stream is rasterized, and then all active streams go
   // through the loop below.
   if (rs <= 3) {
      for (uint32_t r = 0; r < 32; r++) {
         T2SSoRecord &rec = so->records[rs][r];
         for (uint32_t c = 0; c < 4; c++) {
            if (!Bit(st->streamOutputMasks[rs], 4 * r + c)) {
               continue;
            }
            // Declared components take their location even when not captured. The exception is a
            // register with no capture at all while rangeAll is set.
            if (st->io[T2S_TABLE_OUT].rangeAll && rec.capturedMask == 0) {
               continue;
            }
            rec.location[c] = (uint8_t)(r + 1);
            rec.component[c] = (uint8_t)(c + 1);
            Clear(so->freeComponents, 4 * r + c);
         }
         if (avoid && LocationFull(so, r)) {
            Clear(so->freeLocations, r);
         }
      }
   }
   for (uint32_t s = 0; s < 4; s++) {
      if (s == rs || !((streams >> s) & 1)) {
         continue;
      }
      for (uint32_t r = 0; r < 32; r++) {
         T2SSoRecord &rec = so->records[s][r];
         if (rec.capturedMask == 0) {
            continue;
         }
         // Without the setting the other streams also use their register numbers, even where the
         // rasterized stream has the same ones.
         if (!avoid) {
            for (uint32_t c = 0; c < 4; c++) {
               if ((rec.capturedMask >> c) & 1) {
                  rec.location[c] = (uint8_t)(r + 1);
                  rec.component[c] = (uint8_t)(c + 1);
               }
            }
            continue;
         }
         if (rec.groupWidth > 0) {
            uint32_t w = rec.groupWidth;
            // The search crosses locations off a copy: one too fragmented for this width must stay
            // in freeLocations for narrower variables.
            uint32_t candidates[4] = {so->freeLocations[0], so->freeLocations[1],
                                      so->freeLocations[2], so->freeLocations[3]};
            bool placed = false;
            for (uint32_t loc = 0; loc < 128 && !placed; loc++) {
               if (!Bit(candidates, loc)) {
                  continue;
               }
               // A vector variable needs consecutive components of one location, so j + w may not
               // pass 4. Width 3 tries starts 0 and 1; width 2 with x taken lands on y and z.
               for (uint32_t j = 0; j + w <= 4 && !placed; j++) {
                  bool freeRun = true;
                  for (uint32_t k = 0; k < w; k++) {
                     freeRun &= Bit(so->freeComponents, 4 * loc + j + k);
                  }
                  if (!freeRun) {
                     continue;
                  }
                  for (uint32_t k = 0; k < w; k++) {
                     rec.location[k] = (uint8_t)(loc + 1);
                     rec.component[k] = (uint8_t)(j + k + 1);
                     Clear(so->freeComponents, 4 * loc + j + k);
                  }
                  if (LocationFull(so, loc)) {
                     Clear(so->freeLocations, loc);
                  }
                  placed = true;
               }
               Clear(candidates, loc);
            }
            if (!placed) {
               Warning("%s: WWWWW\n\t CANNOT find a location for\t\t stream= %u, regIndex = %u\n",
                       "FindLocForSoVars", s, r);
               // Leaving here keeps this group, the registers after it and the duplicates at
               // location 0, which the declaring functions take as none and skip.
               return;
            }
            continue;
         }
         // Ungrouped components become scalars, so each may land in a different location.
         for (uint32_t c = 0; c < 4; c++) {
            if (!((rec.capturedMask >> c) & 1)) {
               continue;
            }
            bool placed = false;
            for (uint32_t loc = 0; loc < 128 && !placed; loc++) {
               if (!Bit(so->freeLocations, loc)) {
                  continue;
               }
               for (uint32_t k = 0; k < 4 && !placed; k++) {
                  if (Bit(so->freeComponents, 4 * loc + k)) {
                     rec.location[c] = (uint8_t)(loc + 1);
                     rec.component[c] = (uint8_t)(k + 1);
                     Clear(so->freeComponents, 4 * loc + k);
                     placed = true;
                  }
               }
               if (LocationFull(so, loc)) {
                  Clear(so->freeLocations, loc);
               }
            }
            if (!placed) {
               // Every location is full: the component gets none and is not captured.
               rec.capturedMask &= (uint8_t)~(1u << c);
            }
         }
      }
   }
   // Duplicates come last and get only leftovers, below the register limit instead of 128. Here
   // location is stored plus one but locComponent is not.
   for (uint32_t i = 0; i < so->duplicateCount; i++) {
      T2SSoDuplicate &d = so->duplicates[i];
      for (uint32_t loc = 0; loc < limit && d.location == 0; loc++) {
         for (uint32_t k = 0; k < 4 && d.location == 0; k++) {
            if (Bit(so->freeComponents, 4 * loc + k)) {
               d.location = (uint8_t)(loc + 1);
               d.locComponent = (uint8_t)k;
               Clear(so->freeComponents, 4 * loc + k);
            }
         }
      }
      // With no free component left the duplicate is not captured.
   }
}

// Each placed duplicate becomes a scalar float output. The list entry keeps the stream, register
// and component it mirrors, next to its variable.
void T2S_DeclareStreamOutDuplicates(TARGI2SPIRVState *st, uint32_t streams)
{
   const T2SSoTable *so = st->soTable;
   for (uint32_t i = 0; i < so->duplicateCount; i++) {
      const T2SSoDuplicate &d = so->duplicates[i];
      if (d.location == 0 || !((streams >> d.stream) & 1)) {
         continue;
      }
      uint32_t var = T2S_Variable(st, st->outputPtr[SPIRV_CLASS_FLOAT], T2S_SC_OUTPUT, 0);
      T2S_AddInterfaceId(st, var);
      T2S_DecorateLocation(st, var, d.location - 1u, d.locComponent);
      // Offsets are counted in components up to here; offset 5 becomes byte 20.
      T2S_DecorateXfb(st, var, d.buffer, d.offset * 4u, d.stream);
      st->soDuplicates[st->soDuplicateCount++] = {var, d.stream, d.reg, d.component};
   }
}

void T2S_DecorateXfb(TARGI2SPIRVState *st, uint32_t variable, uint32_t buffer, uint32_t byteOffset,
                     uint32_t stream)
{
   const SPIRVStreamOutLinkage *l = st->key->linkage;
   T2S_Decorate1(st, variable, spv::DecorationXfbBuffer, buffer);
   T2S_Decorate1(st, variable, spv::DecorationXfbStride, l != nullptr ? l->strides[buffer & 3] : 0);
   T2S_Decorate1(st, variable, spv::DecorationOffset, byteOffset);
   // The Stream decoration needs the GeometryStreams capability, so modules with fewer than two
   // streams go without it.
   if (st->streamCount >= 2) {
      T2S_Decorate1(st, variable, spv::DecorationStream, stream);
   }
}

void T2S_DeclareStreamOutOutputs(TARGI2SPIRVState *st, uint32_t capturedMask, uint32_t stream,
                                 uint32_t reg, bool grouped)
{
   const T2SSoRecord &rec = *T2S_SoRecord(st, stream, reg);
   uint32_t step = grouped ? (rec.groupWidth > 1 ? rec.groupWidth : 1) : 1;
   // A declared group is stepped over as a whole: mask 7 with width 3 declares one variable at c =
   // 0 and goes on at c = 3.
   for (uint32_t c = 0; c < 4; c += (((capturedMask >> c) & 1) ? step : 1)) {
      if (!((capturedMask >> c) & 1)) {
         continue;
      }
      if (rec.location[c] == 0) {
         continue;  // no location was found for it
      }
      // Relies on the float classes being consecutive, one to four components.
      uint32_t cls = SPIRV_CLASS_FLOAT + step - 1;
      uint32_t var = T2S_Variable(st, st->outputPtr[cls], T2S_SC_OUTPUT, 0);
      T2S_AddInterfaceId(st, var);
      // Only the first component of a group gets an entry. T2S_EmitStreamCopies finds the
      // variables through this table and the register mask below.
      st->soVars[stream][reg][c] = {var, step};
      st->soRegisterMaskPerStream[stream] |= 1u << reg;
      // A variable decorated as a built-in may not also carry a Location, so it is one or the
      // other.
      if (step == 4 && reg == 0 && st->rasterizedStream <= 3 && !st->noRasterizedStream) {
         T2S_Decorate1(st, var, spv::DecorationBuiltIn, spv::BuiltInPosition);
      } else {
         T2S_DecorateLocation(st, var, rec.location[c] - 1u, rec.component[c] - 1u);
      }
      T2S_DecorateXfb(st, var, rec.buffer[c] - 1u, rec.offset[c] * 4u, stream);
   }
}

// Run after the outputs are declared: it loads each register in the stream's mask once from the
// output range variable and stores the parts into the capture variables. Without a range variable
// there is nothing to copy from.
void T2S_EmitStreamCopies(TARGI2SPIRVState *st, uint32_t stream)
{
   const T2SIOTable *out = &st->io[T2S_TABLE_OUT];
   if (stream > 3 || out->rangeVar == 0) {
      return;
   }
   for (uint32_t r = 0; r < 32; r++) {
      if (!((st->soRegisterMaskPerStream[stream] >> r) & 1)) {
         continue;
      }
      uint32_t ptr = T2S_AccessIndexedIORegister(st, T2S_TABLE_OUT, 0, 0, (int32_t)r);
      if (ptr == 0) {
         continue;
      }
      uint32_t value = T2S_Load(st, st->emit.typeIds[SPIRV_CLASS_FLOAT4], ptr);
      for (uint32_t c = 0; c < 4; c++) {
         const T2SSoVar &sv = st->soVars[stream][r][c];
         if (sv.variable == 0) {
            continue;
         }
         // Width 3 at c = 0 takes x, y and z; width 1 at c = 2 takes z alone.
         uint32_t part = T2S_ExtractComponents(st, SPIRV_CLASS_FLOAT + sv.width - 1, value, c);
         T2S_Store(st, sv.variable, part);
      }
   }
}
