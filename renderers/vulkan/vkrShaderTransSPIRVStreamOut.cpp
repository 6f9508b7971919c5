// The SPIR-V specialiser: stream output. Outputs the bound layout captures
// only partly are split into several variables, stores and access chains
// to them are redirected, and captured variables get transform-feedback
// decorations. In debug builds the layout is also written into the module
// as strings.
#define SPV_ENABLE_UTILITY_CODE 1
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/qelbase/log.h"
#include "public/qelBuild.h"
#include "platform/qelbase/panic.h"
#include "public/spirvEmit.h"
#include "public/spirvParse.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrShaderTransSPIRVInt.h"

#if QEL_BUILD_DEBUG
namespace {

// The text of stream-output entry i, its length without the terminator.
uint32_t StreamOutputEntryText(uint32_t i, const SPIRVStreamOutEntry &e, char (&text)[1000])
{
   // Indexed by the four-bit component mask, bit 0 being x: mask 5 gives "xz". A mask of 16 or
   // more is outside the table and is printed in hex instead.
   static const char *const kMasks[16] = {"",  "x",  "y",  "xy",  "z",  "xz",  "yz",  "xyz",
                                          "w", "xw", "yw", "xyw", "zw", "xzw", "yzw", "xyzw"};
   char mask[16];
   if (e.mask < 16) {
      snprintf(mask, sizeof mask, "%s", kMasks[e.mask]);
   } else {
      snprintf(mask, sizeof mask, "0x%x", e.mask);
   }
   int n;
   if (e.reg == 255) {
      n = snprintf(text, sizeof text, "soEntry[%u] = GAP.%s, buffer %u, stream %u", i, mask,
                   e.buffer, e.stream);
   } else {
      n = snprintf(text, sizeof text, "soEntry[%u] = OUT[%u].%s, buffer %u, stream %u", i, e.reg,
                   mask, e.buffer, e.stream);
   }
   // snprintf returns the length the full text would have had, so a cut text is reported as 999,
   // the characters really in the buffer. A failed format counts as empty.
   return n < 0 ? 0 : std::min<uint32_t>(uint32_t(n), sizeof text - 1);
}

}  // namespace
#endif

// Writes one string per entry through the builder while a module is still being made.
// VKR_TransSPIRV_AddStreamOutputStrings does the same for a finished binary. Outside debug builds
// it emits nothing.
void VKR_DumpStreamOutputDecl(SPIRVEmitContext *builder, const SPIRVStreamOutEntry *entries,
                              uint32_t count)
{
#if QEL_BUILD_DEBUG
   VERIFY(count <= SPIRV_SO_MAX_ENTRIES);
   for (uint32_t i = 0; i < count; i++) {
      char text[1000];
      const uint32_t length = StreamOutputEntryText(i, entries[i], text);
      SPIRVEmit_String(builder, text, length);
   }
#else
   (void)builder;
   (void)entries;
   (void)count;
#endif
}

// Splices one OpString per entry into a finished module by building a larger copy. On success the
// old words are released with free, so they must come from malloc, and pointers into them become
// stale. On failure the module is left as it was. An empty list succeeds without a change.
bool VKR_TransSPIRV_AddStreamOutputStrings(SPIRVWords *module, const SPIRVStreamOutEntry *entries,
                                           uint32_t count)
{
#if QEL_BUILD_DEBUG
   if (count == 0) {
      return true;
   }
   if (count > SPIRV_SO_MAX_ENTRIES || module->words == nullptr || module->sizeBytes % 4 != 0) {
      return false;
   }
   const uint32_t *w = module->words;
   const size_t n = module->sizeBytes / 4;
   // Five words is the SPIR-V header: magic, version, generator, bound and schema. The bound in
   // w[3] is read further down, so a shorter module has to be refused here.
   if (n < 5 || w[0] != spv::MagicNumber) {
      return false;
   }
   // The strings open the debug section: after the capabilities,
   // extensions, imports, memory model, entry points and execution modes.
   size_t at = 5;
   // Steps over the leading sections instruction by instruction; the first opcode of another kind
   // marks the insertion point. If there is none, `at` ends at n and the strings go at the end of
   // the module.
   while (at < n) {
      const uint32_t op = w[at] & 0xFFFFu;
      const uint32_t wc = w[at] >> 16;
      // A word count of zero would keep `at` in place forever, and one past the end would put the
      // insertion point outside the module.
      if (wc == 0 || at + wc > n) {
         return false;
      }
      if (op != spv::OpCapability && op != spv::OpExtension && op != spv::OpExtInstImport &&
          op != spv::OpMemoryModel && op != spv::OpEntryPoint && op != spv::OpExecutionMode &&
          op != spv::OpExecutionModeId) {
         break;
      }
      at += wc;
   }
   std::vector<uint32_t> strings;
   // The header bound is one above the highest id in use, so it serves as the first new id. Each
   // string takes one, and the raised bound must go back into the header or the new ids would be
   // out of range.
   uint32_t bound = w[3];
   for (uint32_t i = 0; i < count; i++) {
      char text[1000];
      const uint32_t length = StreamOutputEntryText(i, entries[i], text);
      // Integer division plus one leaves room for the terminator: 7 characters need 7 / 4 + 1 = 2
      // words, while 8 need 3, the last being all zero.
      const uint32_t textWords = length / 4 + 1;  // with the terminator
      // The instruction length counts the opcode word and the result id besides the text, hence
      // the 2.
      strings.push_back(((2 + textWords) << 16) | spv::OpString);
      strings.push_back(bound++);
      const size_t first = strings.size();
      // Filling with zeros first supplies the terminator and the padding bytes, since the memcpy
      // brings the characters alone.
      strings.resize(first + textWords, 0);
      memcpy(strings.data() + first, text, length);
   }
   auto *out = static_cast<uint32_t *>(malloc((n + strings.size()) * 4));
   if (out == nullptr) {
      return false;
   }
   memcpy(out, w, at * 4);
   memcpy(out + at, strings.data(), strings.size() * 4);
   memcpy(out + at + strings.size(), w + at, (n - at) * 4);
   out[3] = bound;
   free(module->words);
   module->words = out;
   module->sizeBytes = uint32_t((n + strings.size()) * 4);
   return true;
#else
   (void)module;
   (void)entries;
   (void)count;
   return true;
#endif
}

namespace {

// The stream an output is decorated with, 0 when it has no decoration record. The mask with 3
// keeps the result within the four rows of declaredMask and split.
uint32_t StreamOf(VKRTransSPIRVContext *c, uint32_t id)
{
   const SPIRVParseDecoration *d = VKR_TransSPIRV_Decoration(c, id);
   return d != nullptr ? (d->packed >> SPIRV_DECO_STREAM_SHIFT) & 3 : 0;
}

// The location an output variable had in the base module (built-ins made
// from a location keep it in the parse record).
int32_t OutputRegister(VKRTransSPIRVContext *c, uint32_t id)
{
   const SPIRVParseDecoration *d = VKR_TransSPIRV_Decoration(c, id);
   // A location of 32 or more counts as none, so a result that is not -1 lies in 0..31 and can be
   // used as a bit number in the 32-bit location masks and as an index into the tables.
   if (d == nullptr || d->builtIn == SPIRV_BUILTIN_PRIVATE || d->location >= 32) {
      return -1;
   }
   // Position is the one built-in let through, because captures can name the location it was made
   // from. Other built-ins cannot be matched to an entry by location.
   if (d->builtIn != SPIRV_BUILTIN_NONE && d->builtIn != spv::BuiltInPosition) {
      return -1;
   }
   return d->location;
}

}  // namespace

// Decides from the base module's parse record, not from the rewritten variable, so the answer
// stays the same after the variable has been dropped. It depends on splitMask and is therefore
// false for all ids until VKR_TransSPIRV_ClassifyStreamOutput has run.
bool VKR_TransSPIRV_IsSplitOutput(VKRTransSPIRVContext *c, uint32_t id)
{
   if (!c->streamOut) {
      return false;
   }
   const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
   if (r == nullptr || r->kind != SPIRV_KIND_VARIABLE || r->extra != spv::StorageClassOutput) {
      return false;
   }
   const int32_t L = OutputRegister(c, id);
   return L >= 0 && ((c->splitMask >> L) & 1) != 0;
}

// The entry offsets and, per stream and location, the declared components.
void VKR_TransSPIRV_PrepareStreamOutput(VKRTransSPIRVContext *c)
{
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   c->streamOut = c->key->streamOutCount != 0 && so != nullptr && so->entryCount != 0;
   if (!c->streamOut) {
      return;
   }
   VERIFY(so->entryCount <= SPIRV_SO_MAX_ENTRIES);
   // Bytes laid out so far in each buffer. Entries pack in list order, 4 bytes per component, and
   // gaps advance the offset too: for one buffer, OUT[1].xyz, a gap of x and OUT[2].xy get offsets
   // 0, 12 and 16.
   uint32_t running[4] = {};
   for (uint32_t i = 0; i < so->entryCount; i++) {
      const SPIRVStreamOutEntry &e = so->entries[i];
      VERIFY(e.buffer < 4 && e.stream < 4 && (e.reg < 32 || e.reg == 255));
      // One offset is pushed per entry, gaps included, so that DecorateXfb can look it up by entry
      // index. The list must be empty on arrival.
      c->soOffsets.push_back(running[e.buffer]);
      running[e.buffer] += 4 * uint32_t(std::popcount(uint32_t(e.mask & 15)));
   }
   for (uint32_t id : c->variables) {
      const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
      if (r->extra != spv::StorageClassOutput) {
         continue;
      }
      const int32_t L = OutputRegister(c, id);
      const uint32_t cls = VKR_TransSPIRV_ClassOf(c, r->info);
      if (L < 0 || cls == kNoClass) {
         continue;
      }
      const uint32_t comp = VKR_TransSPIRV_ComponentOf(c, id);
      // Shifts the variable's components to where they sit in the location: three components
      // starting at component 1 give 7 << 1 = 14, that is yzw. The masks are merged because
      // several variables can share a location.
      c->declaredMask[StreamOf(c, id)][L] |=
          uint8_t(((1u << VKR_TransSPIRV_Components(cls)) - 1) << comp);
   }
}

// Sorts the captured locations into whole and split by comparing entry masks with the declared
// components, so VKR_TransSPIRV_PrepareStreamOutput must have filled declaredMask first. The
// linkage is read without a null test: call this with streamOut set.
void VKR_TransSPIRV_ClassifyStreamOutput(VKRTransSPIRVContext *c)
{
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   for (uint32_t i = 0; i < so->entryCount; i++) {
      const SPIRVStreamOutEntry &e = so->entries[i];
      if (e.reg == 255) {
         continue;
      }
      // With xyzw declared (15), an entry of xyzw makes the location whole and an entry of xy (3)
      // makes it split. The two result masks have no stream index, so a split on one stream holds
      // for that location on the others too.
      if (c->declaredMask[e.stream][e.reg] == (e.mask & 15)) {
         c->wholeMask |= 1u << e.reg;
      } else {
         c->splitMask |= 1u << e.reg;
      }
   }
   // A location both captured whole by one entry and split by another is split.
   c->wholeMask &= ~c->splitMask;
}

namespace {

// Fills the table that stores, chains and repeats use to find the variable holding a component.
// For mask 6 (yz) with count 2, component 1 maps to index 0 of `var` and component 2 to index 1. A
// single component gets 255, as a scalar cannot be indexed.
void RecordSplitOutput(VKRTransSPIRVContext *c, uint32_t L, uint32_t mask, uint32_t count,
                       uint32_t stream, uint32_t var)
{
   uint32_t k = 0;
   for (uint32_t comp = 0; comp < 4; comp++) {
      if ((mask >> comp) & 1) {
         c->split[stream][L][comp] = {var, uint8_t(count == 1 ? 255 : k)};
         k++;
      }
   }
   c->declaredMask[stream][L] |= uint8_t(mask);
   if (var != 0) {
      c->splitVars.push_back(var);
   }
}

// Ties a variable to the buffer, stride and byte offset of one entry. A variable can carry one
// such set, which is why an output captured twice needs a second variable.
void DecorateXfb(VKRTransSPIRVContext *c, uint32_t var, uint32_t entry)
{
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   const SPIRVStreamOutEntry &e = so->entries[entry];
   constexpr uint32_t A = SPIRV_SECTION_ANNOTATIONS;
   SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, var, spv::DecorationXfbBuffer, e.buffer);
   SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, var, spv::DecorationXfbStride,
                 so->strides[e.buffer]);
   SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, var, spv::DecorationOffset, c->soOffsets[entry]);
}

// A new output of `count` components of the base's scalar class.
uint32_t SplitVariable(VKRTransSPIRVContext *c, uint32_t baseScalar, uint32_t count, uint32_t L,
                       uint32_t component, uint32_t stream, bool located)
{
   // Classes come in groups of four by component count, the scalar first, so adding count - 1
   // selects the vector of that width: 3 components are the scalar class plus 2.
   const uint32_t cls = baseScalar + count - 1;
   const uint32_t id = VKR_TransSPIRV_NewId(c);
   SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_GLOBALS, spv::OpVariable,
                 VKR_TransSPIRV_OutputPointerType(c, cls), id, spv::StorageClassOutput);
   constexpr uint32_t A = SPIRV_SECTION_ANNOTATIONS;
   if (located) {
      SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, id, spv::DecorationLocation, L);
      // Component 0 is what SPIR-V assumes when the decoration is absent.
      if (component != 0) {
         SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, id, spv::DecorationComponent, component);
      }
   }
   if (c->geometryStreams) {
      SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, id, spv::DecorationStream, stream);
   }
   // Registers the new id like a declared variable, so that helpers looking up its variable record
   // or its pointer type find it.
   VKRTransSPIRVVar &v = c->vars[id];
   v.present = true;
   v.storage = spv::StorageClassOutput;
   v.pointee = v.basePointee = VKR_TransSPIRV_Type(c, cls);
   c->typeOf[id] = VKR_TransSPIRV_OutputPointerType(c, cls);
   return id;
}

// A location no declared or captured output uses, taken; 32 when none is left.
uint32_t FreeCaptureLocation(VKRTransSPIRVContext *c)
{
   for (uint32_t l = 0; l < 32; l++) {
      bool used = (((c->wholeMask | c->splitMask | c->captureLocations) >> l) & 1) != 0;
      for (uint32_t st = 0; st < 4; st++) {
         used |= c->declaredMask[st][l] != 0;
      }
      if (!used) {
         c->captureLocations |= 1u << l;
         return l;
      }
   }
   return 32;
}

}  // namespace

// An output variable at a captured location; true when it was handled
// (copied with decorations, or replaced by split variables).
bool VKR_TransSPIRV_StreamOutputVariable(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   const uint32_t id = in.w[2];
   const int32_t L = OutputRegister(c, id);
   if (L < 0 || (((c->wholeMask | c->splitMask) >> L) & 1) == 0) {
      return false;
   }
   const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
   const uint32_t cls = VKR_TransSPIRV_ClassOf(c, r->info);
   // Splitting handles classes below the double ones. Arrays, structs and doubles at a captured
   // location end the whole call.
   if (cls == kNoClass || cls >= SPIRV_CLASS_DOUBLE) {
      return VKR_TransSPIRV_Fail(c);
   }
   const uint32_t s = StreamOf(c, id);
   const bool builtIn = VKR_TransSPIRV_BuiltInOf(c, id) != SPIRV_BUILTIN_NONE;
   const bool whole = ((c->wholeMask >> L) & 1) != 0;
   // The captured parts of a built-in go to a location no declared output
   // uses (the next stage reads nothing there).
   uint32_t location = uint32_t(L);
   if (builtIn && !whole) {
      location = FreeCaptureLocation(c);
      if (location == 32) {
         return VKR_TransSPIRV_Fail(c);
      }
   }
   const SPIRVStreamOutLinkage *so = c->key->linkage;
   const uint8_t declared = c->declaredMask[s][L];
   uint8_t captured = 0;
   for (uint32_t i = 0; i < so->entryCount; i++) {
      const SPIRVStreamOutEntry &e = so->entries[i];
      // The same location can be declared on several streams; entries of another stream belong to
      // another variable.
      if (e.reg != uint32_t(L) || e.stream != s) {
         continue;
      }
      const uint32_t mask = e.mask & 15;
      // The base variable already carries an earlier entry's decorations. The copy has the base's
      // full width and is filled by VKR_TransSPIRV_CopyRepeats, with `id` as the source to load
      // from.
      if (whole && captured != 0) {
         // Named again: a copy of its own, at a location nothing reads.
         const uint32_t at = FreeCaptureLocation(c);
         if (at == 32) {
            return VKR_TransSPIRV_Fail(c);
         }
         const uint32_t var =
             SplitVariable(c, cls - cls % 4, VKR_TransSPIRV_Components(cls), at, 0, s, true);
         c->splitVars.push_back(var);
         c->repeats.push_back({var, id, VKR_TransSPIRV_Type(c, cls), s, 0, 0, 0, 0});
         DecorateXfb(c, var, i);
      } else if (whole) {
         DecorateXfb(c, id, i);
      } else if (mask != 0) {
         const uint32_t n = uint32_t(std::popcount(mask));
         const uint32_t first = uint32_t(std::countr_zero(mask));
         // One variable covers one unbroken run of components. Mask 6 passes: first is 1, n is 2,
         // and 6 >> 1 equals 3. Mask 5 fails: it also has n = 2, but 5 >> 0 is not 3.
         if ((mask >> first) != (1u << n) - 1) {
            return VKR_TransSPIRV_Fail(c);  // a capture of components that are not consecutive
         }
         if ((mask & captured) != 0) {
            // Components an earlier entry captures: a copy of their parts
            // of its own, at a location nothing reads.
            const uint32_t at = FreeCaptureLocation(c);
            if (at == 32) {
               return VKR_TransSPIRV_Fail(c);
            }
            const uint32_t scalar = cls - cls % 4;
            const uint32_t var = SplitVariable(c, scalar, n, at, 0, s, true);
            c->splitVars.push_back(var);
            // A source of 0 tells VKR_TransSPIRV_CopyRepeats to gather the value from the split
            // table, from component `first` on.
            c->repeats.push_back(
                {var, 0, VKR_TransSPIRV_Type(c, scalar + n - 1), s, uint32_t(L), first, n, scalar});
            DecorateXfb(c, var, i);
            // Skips the update of `captured` on purpose of the remainder below: after xy, an entry
            // of yz overlaps in y, and a z that is declared but not otherwise captured still gets
            // its own split variable there, from which the copy reads it.
            continue;
         }
         const uint32_t var = SplitVariable(c, cls - cls % 4, n, location, first, s, true);
         RecordSplitOutput(c, uint32_t(L), mask, n, s, var);
         DecorateXfb(c, var, i);
      }
      captured |= uint8_t(mask);
   }
   if (whole || builtIn || (captured & declared) == declared) {
      // Whole, a built-in that still feeds the rasterizer, or every
      // component captured: the base variable stays.
      VKR_TransSPIRV_Copy(c, SPIRV_SECTION_GLOBALS, in);
      if (!whole) {
         c->keptSplitBases.insert(id);
      }
      return true;
   }
   const uint32_t comp0 = VKR_TransSPIRV_ComponentOf(c, id);
   const uint32_t own = ((1u << VKR_TransSPIRV_Components(cls)) - 1) << comp0;
   // Components of this variable that no entry took still need an output, as a later stage may
   // read them. They become one undecorated variable per run: with xyzw declared and y captured,
   // rest is 13, which gives x at component 0 and then zw at component 2.
   uint32_t rest = own & ~captured;
   while (rest != 0) {
      const uint32_t first = uint32_t(std::countr_zero(rest));
      uint32_t n = 0;
      while (first + n < 4 && ((rest >> (first + n)) & 1)) {
         n++;
      }
      const uint32_t mask = ((1u << n) - 1) << first;
      const uint32_t var = SplitVariable(c, cls - cls % 4, n, uint32_t(L), first, s, true);
      RecordSplitOutput(c, uint32_t(L), mask, n, s, var);
      rest &= ~mask;
   }
   // The base declaration is not copied, so its id is marked as left out of the variant. Stores
   // and access chains that name it have to go through VKR_TransSPIRV_StoreSplit and
   // VKR_TransSPIRV_ChainSplit.
   c->vars[id].dropped = true;
   VKR_TransSPIRV_DropId(c, id);
   return true;
}

// A store to a split output, component by component.
bool VKR_TransSPIRV_StoreSplit(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   const uint32_t ptr = in.w[1];
   const uint32_t value = in.w[2];
   const VKRTransSPIRVVar *v = VKR_TransSPIRV_VarOf(c, ptr);
   const int32_t L = OutputRegister(c, ptr);
   // The stored value has the type the base module gave the output, so the class comes from
   // basePointee and not from the pointee as declared now.
   const uint32_t cls = VKR_TransSPIRV_ClassOf(c, v->basePointee);
   if (cls == kNoClass || L < 0) {
      return VKR_TransSPIRV_Fail(c);
   }
   if (c->keptSplitBases.count(ptr) != 0 &&
       VKR_TransSPIRV_BuiltInOf(c, ptr) != SPIRV_BUILTIN_NONE) {
      VKR_TransSPIRV_CopyCode(c, in);  // still feeds the rasterizer
   }
   const uint32_t s = StreamOf(c, ptr);
   const uint32_t comp0 = VKR_TransSPIRV_ComponentOf(c, ptr);
   const uint32_t base = cls - cls % 4;
   // `i` counts components of the value and comp0 + i components of the location: a two-component
   // output at component 2 writes entries 2 and 3. The second bound keeps the index inside the
   // split table.
   for (uint32_t i = 0; i < VKR_TransSPIRV_Components(cls) && comp0 + i < 4; i++) {
      const VKRTransSPIRVContext::Split &t = c->split[s][L][comp0 + i];
      // No split variable holds this component. For a built-in with just xy captured, z and w
      // reach the built-in through the copied store above and nothing else.
      if (t.var == 0) {
         continue;
      }
      // A scalar value has no components to extract, so it is stored directly.
      const uint32_t x = VKR_TransSPIRV_Components(cls) == 1
                             ? value
                             : VKR_TransSPIRV_EmitExtract(c, base, value, i);
      uint32_t target = t.var;
      if (t.index != 255) {
         const uint32_t idx = VKR_TransSPIRV_Int(c, t.index);
         target = VKR_TransSPIRV_AccessChain(c, VKR_TransSPIRV_OutputPointerType(c, base), t.var,
                                             &idx, 1);
      }
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, target, x);
   }
   return true;
}

// An access chain into a split output with a constant component.
bool VKR_TransSPIRV_ChainSplit(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   const uint32_t rt = in.w[1];
   const uint32_t id = in.w[2];
   const uint32_t base = in.w[3];
   const int32_t L = OutputRegister(c, base);
   bool known = false;
   // A count of 5 means exactly one index. With another number of indices `known` stays false and
   // the test below fails the call.
   const uint32_t k = in.count == 5 ? VKR_TransSPIRV_ConstantValue(c, in.w[4], &known) : 0;
   if (!known || L < 0 || k > 3) {
      return VKR_TransSPIRV_Fail(c);  // only constant components can be redirected
   }
   // The chain's index is relative to the variable, the table's to the location: index 1 into an
   // output at component 2 is component 3. `k` was limited to 3 beforehand, so this sum cannot
   // wrap around.
   const uint32_t comp = k + VKR_TransSPIRV_ComponentOf(c, base);
   if (comp > 3) {
      return VKR_TransSPIRV_Fail(c);
   }
   const VKRTransSPIRVContext::Split &t = c->split[StreamOf(c, base)][L][comp];
   if (t.var == 0) {
      return VKR_TransSPIRV_Fail(c);
   }
   // A scalar split variable is already the wanted element, so the chain's id becomes a copy of
   // its pointer. Otherwise a chain with the new index is emitted. Both keep the original result
   // id, so later uses of it need no change.
   if (t.index == 255) {
      VKR_TransSPIRV_CopyObject(c, rt, id, t.var);
   } else {
      uint32_t *w = VKR_TransSPIRV_Code(c, in.op, 4);
      w[0] = rt;
      w[1] = id;
      w[2] = t.var;
      w[3] = VKR_TransSPIRV_Int(c, t.index);
      c->typeOf[id] = rt;
   }
   if (c->keptSplitBases.count(base) != 0 &&
       VKR_TransSPIRV_BuiltInOf(c, base) != SPIRV_BUILTIN_NONE) {
      // The built-in still feeds the rasterizer: the same element of it
      // is written beside the split copy.
      const uint32_t shadow = VKR_TransSPIRV_NewId(c);
      // Word 2 is the chain's result id: the original chain is emitted again under a new id, since
      // `id` now points into the split variable. shadowChains links the two.
      VKR_TransSPIRV_EmitReplaced(c, in, 2, shadow);
      c->shadowChains[id] = shadow;
   }
   return true;
}

// The second captures of an output take its value as it stands.
void VKR_TransSPIRV_CopyRepeats(VKRTransSPIRVContext *c, uint32_t stream)
{
   for (const VKRTransSPIRVContext::Repeat &r : c->repeats) {
      // Other streams' copies are left for the call that names their stream.
      if (r.stream != stream) {
         continue;
      }
      if (r.source != 0) {
         SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, r.var,
                       VKR_TransSPIRV_Load(c, r.type, r.source));
         continue;
      }
      uint32_t parts[4];
      for (uint32_t k = 0; k < r.count; k++) {
         const VKRTransSPIRVContext::Split &t = c->split[r.stream][r.location][r.first + k];
         // A component without a split variable is captured as zero, for instance z when the
         // output declares just x and y and a repeated entry names yz.
         if (t.var == 0) {
            parts[k] = SPIRVEmit_ConstantScalar(&c->emit, r.scalar, 0);
         } else if (t.index == 255) {
            parts[k] = VKR_TransSPIRV_Load(c, VKR_TransSPIRV_Type(c, r.scalar), t.var);
         } else {
            const uint32_t idx = VKR_TransSPIRV_Int(c, t.index);
            parts[k] = VKR_TransSPIRV_Load(
                c, VKR_TransSPIRV_Type(c, r.scalar),
                VKR_TransSPIRV_AccessChain(c, VKR_TransSPIRV_OutputPointerType(c, r.scalar), t.var,
                                           &idx, 1));
         }
      }
      // A composite needs at least two parts, so a single component is stored as loaded.
      const uint32_t value =
          r.count == 1 ? parts[0] : VKR_TransSPIRV_Construct(c, r.type, parts, r.count);
      SPIRVEmit_Op2(&c->emit, SPIRV_SECTION_CODE, spv::OpStore, r.var, value);
   }
}
