// The scan pass: one walk over the tokens that summarises registers,
// resources, properties and features. Every register number is checked
// against the record it indexes; a number outside it refuses the program.
#include "lib/targi/targiScan.h"

#include <cstring>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiParse.h"
#include "platform/qelbase/panic.h"

namespace {

// State carried from token to token during one scan. All three pointers belong to the caller;
// iface and res may be null, and are tested before use.
struct Scan {
   TARGIScanInfo *info;
   TARGIScanInterfaceInfo *iface;
   TARGIScanResourceInfo *res;
   // Number from the last section token, 0 until one is met. It decides how the same register file
   // is recorded in ScanDcl and ScanProperty.
   uint32_t section;
   uint32_t immNumber;
};

bool IsTessFactor(uint32_t semantic)
{
   return semantic >= 21 && semantic <= 32;
}

void RaiseHighest(TARGIScanInfo *info, uint32_t file, int64_t r)
{
   // highestIndex holds 16-bit signed values, so larger numbers stop at 32767; 40000 would
   // otherwise be stored as a negative number.
   if (r > 32767) {
      r = 32767;
   }
   if (r > info->highestIndex[file]) {
      info->highestIndex[file] = (int16_t)r;
   }
}

// One semantic is kept per component, so a mask of 0x5 writes components 0 and 2 and leaves 1 and
// 3 as an earlier declaration set them. The caller must have checked r.
void SetSemantics(uint8_t (*table)[4], uint32_t r, uint32_t mask, uint32_t semantic)
{
   for (uint32_t c = 0; c < 4; c++) {
      if (mask & (1u << c)) {
         table[r][c] = (uint8_t)semantic;
      }
   }
}

bool ScanDcl(Scan &s, const TARGIToken &t)
{
   TARGIScanInfo *info = s.info;
   TARGIDclWord w = TARGIFormat_DecodeDcl(t.first);
   uint32_t first = TARGIFormat_RangeFirst(t.dclRange);
   uint32_t last = TARGIFormat_RangeLast(t.dclRange);
   // The file number indexes highestIndex, so it has to be checked before the register loop.
   if (w.file >= TARGI_FILE_COUNT) {
      return false;
   }
   // An inverted range declares nothing and is accepted; it also skips the interface bookkeeping
   // below the loop.
   if (first > last) {
      return true;
   }
   uint32_t semantic = w.hasSemantic ? TARGIFormat_SemanticName(t.dclSemantic) : TARGI_SEM_GENERIC;
   switch (w.file) {
   case TARGI_FILE_IN:
   case TARGI_FILE_OUT:
   case TARGI_FILE_INPUT_CONTROL_POINT:
   case TARGI_FILE_INPUT_PATCH_CONSTANT:
   case TARGI_FILE_OUTPUT_CONTROL_POINT:
      // These registers become bits of 32-bit masks and rows of the semantic tables, so 31 is the
      // last usable one; a shift by 32 would be undefined.
      if (last > 31) {
         return false;
      }
      break;
   case TARGI_FILE_RES:
      if (last > 127) {
         return false;
      }
      break;
   case TARGI_FILE_UAV:
      if (last > 63) {
         return false;
      }
      break;
   case TARGI_FILE_CB:
      // A constant buffer's slot is in dclWordA, not in the range, and must fit the 16-bit slot
      // masks.
      if (t.dclWordA > 15) {
         return false;
      }
      break;
   default:
      break;
   }
   for (uint32_t r = first; r <= last; r++) {
      RaiseHighest(info, w.file, r);
      switch (w.file) {
      case TARGI_FILE_INPUT_CONTROL_POINT:
         // Before any section token, control points go to domainControlPoints alone and get no
         // semantics; inside a section they are recorded like ordinary inputs.
         if (s.section == 0) {
            info->domainControlPoints |= 1u << r;
            break;
         }
         [[fallthrough]];
      case TARGI_FILE_IN:
         info->inputRegs |= 1u << r;
         SetSemantics(info->inputSemantics, r, w.mask, semantic);
         if (semantic == TARGI_SEM_SAMPLE || w.interpolation == TARGI_INTERP_LINEAR_SAMPLE ||
             w.interpolation == TARGI_INTERP_PERSPECTIVE_SAMPLE) {
            info->perSampleInput = 1;
         }
         break;
      case TARGI_FILE_OUT:
         // Outputs of the control point phase are kept out of outputRegs and outputSemantics, so
         // ScanProperty must not look up semantics for them.
         if (s.section == TARGI_SECTION_HS_CONTROL_POINT_PHASE) {
            info->controlPointOutputs |= 1u << r;
         } else {
            info->outputRegs |= 1u << r;
            SetSemantics(info->outputSemantics, r, w.mask, semantic);
         }
         break;
      case TARGI_FILE_INPUT_PATCH_CONSTANT:
         if (s.section == 0) {
            info->inputRegs |= 1u << r;
            // Of the patch constants, only tessellation factors keep their semantic; the rest
            // become generic. ScanProperty later uses this to leave factors out of the index
            // ranges.
            SetSemantics(info->inputSemantics, r, w.mask, IsTessFactor(semantic) ? semantic : TARGI_SEM_GENERIC);
         }
         break;
      case TARGI_FILE_TEMPX:
         // dclWordA is the array's number, so the count is the highest number plus one: array 3
         // alone gives 4.
         if (t.dclWordA + 1 > info->tempxArrays) {
            info->tempxArrays = t.dclWordA + 1;
         }
         break;
      case TARGI_FILE_RES: {
         TARGIResWord rw = TARGIFormat_DecodeRes(t.dclResource);
         uint32_t dim = rw.dim;
         bool untyped = rw.kind == TARGI_RES_RAW || rw.kind == TARGI_RES_STRUCTURED;
         // Raw and structured resources that state no dimension get a buffer dimension of their
         // own; a stated one is kept.
         if (dim == 0 && rw.kind == TARGI_RES_RAW) {
            dim = TARGI_DIM_RAW_BUFFER;
         } else if (dim == 0 && rw.kind == TARGI_RES_STRUCTURED) {
            dim = TARGI_DIM_STRUCTURED_BUFFER;
         }
         info->resourceDims[r] = (uint8_t)dim;
         if (s.res) {
            // Raw and structured resources are recorded as UINT; for the others the first
            // component's return type stands for all.
            s.res->resourceReturnTypes[r] = (uint8_t)(untyped ? TARGI_RET_UINT : rw.ret[0]);
         }
         break;
      }
      case TARGI_FILE_CB:
         info->constantBuffers |= (uint16_t)(1u << t.dclWordA);
         // For a constant buffer the range spans its elements: slot 2 with range 0 to 15 sets bit
         // 2 and gives size 16. Each pass of the loop stores the same value.
         info->constantBufferSizes[t.dclWordA] = (uint16_t)(last + 1);
         break;
      case TARGI_FILE_UAV: {
         TARGIUAVWord v = TARGIFormat_DecodeUAV(t.dclView);
         // Unlike resources, a raw or structured view takes its buffer dimension whatever
         // dimension its word states.
         uint32_t dim = v.kind == TARGI_UAV_RAW          ? TARGI_DIM_RAW_BUFFER
                        : v.kind == TARGI_UAV_STRUCTURED ? TARGI_DIM_STRUCTURED_BUFFER
                                                         : v.dim;
         info->viewDims[r] = (uint8_t)dim;
         if (s.res) {
            s.res->viewReturnTypes[r] = (uint8_t)v.retType;
         }
         break;
      }
      case TARGI_FILE_OUTPUT_CONTROL_POINT:
         info->outputControlPoints |= 1u << r;
         break;
      default:
         break;
      }
   }
   // This stands outside the register loop so that a declaration counts once, however many
   // registers it spans.
   if (w.file == TARGI_FILE_FUNCTION_BODY || w.file == TARGI_FILE_FUNCTION_TABLE || w.file == TARGI_FILE_INTERFACE) {
      info->interfaces = 1;
      if (s.iface) {
         if (w.file == TARGI_FILE_FUNCTION_TABLE) {
            s.iface->functionTableCount++;
         } else if (w.file == TARGI_FILE_INTERFACE && s.iface->count < TARGI_SCAN_MAX_INTERFACES) {
            s.iface->entries[s.iface->count++] = {first, t.dclIfaceArrayLength, t.dclValue0};
         }
      }
   }
   return true;
}

// A source or destination register with a constant index: its number, or
// -1 when relative or absent.
int32_t ConstantIndex(bool relative, int32_t index)
{
   return relative ? -1 : index;
}

// Records a resource with the sampler it is used with, 0xFF meaning none; needs s.res. A use
// without sampler adds nothing if the resource already has a pair, and its entry is filled in by a
// later sampler: (5, none), (5, 2), (5, none) leave the single pair (5, 2), and (5, 3) then adds a
// second.
bool AddPair(Scan &s, uint32_t resource, uint32_t sampler, bool comparison)
{
   TARGIScanResourceInfo *res = s.res;
   for (uint32_t i = 0; i < res->pairCount; i++) {
      TARGIScanResourcePair &p = res->pairs[i];
      // Comparison is part of the match, so a resource used both with and without it gets separate
      // pairs.
      if (p.resource == resource && p.comparison == comparison) {
         if (p.sampler == sampler) {
            return true;
         }
         if (p.sampler == 0xFF) {
            p.sampler = (uint8_t)sampler;
            return true;
         }
         if (sampler == 0xFF) {
            return true;
         }
      }
   }
   // A guest program can pair its 128 resources with 16 samplers each: one
   // that uses more combinations than the table holds cannot be used.
   if (res->pairCount >= 128) {
      return false;
   }
   res->pairs[res->pairCount++] = {(uint8_t)resource, (uint8_t)sampler, (uint8_t)comparison};
   return true;
}

bool ScanInstr(Scan &s, const TARGIToken &t)
{
   TARGIScanInfo *info = s.info;
   uint32_t op = TARGIFormat_InstrOpcode(t.first);
   if (op >= TARGI_OP_COUNT) {
      return false;
   }
   uint32_t numDst = TARGIToken_NumDst(t), numSrc = TARGIToken_NumSrc(t);
   bool comparison = op == TARGI_OP_SAMPLE_C || op == TARGI_OP_SAMPLE_C_LZ || op == TARGI_OP_GATHER4_C ||
                     op == TARGI_OP_GATHER4_PO_C;
   switch (op) {
   case TARGI_OP_DISCARDC: info->discard = 1; break;
   case TARGI_OP_BGNSUB: info->subroutines++; break;
   // A conditional call falls through on purpose and counts in both conditionalCalls and calls.
   case TARGI_OP_CALLC: info->conditionalCalls++; [[fallthrough]];
   case TARGI_OP_CAL: info->calls++; break;
   case TARGI_OP_SAMPLE_POS: info->samplePosition = 1; break;
   default: break;
   }

   for (uint32_t i = 0; i < numDst; i++) {
      TARGIDstWord d = TARGIFormat_DecodeDst(t.dst[i][TARGI_DST_D0]);
      if (d.file == TARGI_FILE_OUT && d.relative) {
         info->relativeOutput = 1;
      }
      if (d.file == TARGI_FILE_UAV) {
         // A view needs a constant index: a relative one turns into -1 and refuses the program, as
         // it does for sources below.
         int32_t u = ConstantIndex(d.relative, d.index);
         if (u < 0 || u > 63) {
            return false;
         }
         info->viewsUsed |= 1ull << u;
         // Opcodes 124 to 132 mark the view in destination 0 and 135 to 144 the one in destination
         // 1. The limits are plain numbers, so renumbering the opcodes means changing this line
         // too.
         bool atomic = (op >= 124 && op <= 132 && i == 0) || (op >= 135 && op <= 144 && i == 1);
         if (atomic) {
            info->viewAtomics |= 1ull << u;
         }
      }
   }

   // These keep the constant indices found among the sources, -1 meaning none; if several appear,
   // the last one wins.
   int32_t resource = -1, sampler = -1;
   for (uint32_t i = 0; i < numSrc; i++) {
      const uint32_t *rec = t.src[i];
      TARGISrcWords sw = TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]);
      int32_t idx = ConstantIndex(sw.relative, sw.index);
      switch (sw.file) {
      case TARGI_FILE_IN:
         if (sw.relative) {
            // A relative input index is only flagged, since its register is not known here; a
            // constant one must lie in 0 to 31.
            info->relativeInput = 1;
         } else if (sw.index < 0 || sw.index > 31) {
            return false;
         }
         break;
      case TARGI_FILE_SAMP:
         // A relatively indexed sampler sets no bits and leaves sampler at -1, so the resource is
         // paired as if it had none.
         if (!sw.relative) {
            if (idx < 0 || idx > 15) {
               return false;
            }
            info->samplers |= (uint16_t)(1u << idx);
            // The two masks can overlap: a sampler used both ways by different instructions is set
            // in each.
            if (comparison) {
               info->comparisonSamplers |= (uint16_t)(1u << idx);
            } else {
               info->plainSamplers |= (uint16_t)(1u << idx);
            }
            sampler = idx;
         }
         break;
      case TARGI_FILE_RES:
         if (!sw.relative) {
            if (idx < 0 || idx > 127) {
               return false;
            }
            resource = idx;
            if (comparison) {
               // One bit per resource in 32-bit words: resource 70 is bit 6 of word 2.
               info->comparisonResources[idx / 32] |= 1u << (idx % 32);
            }
         }
         break;
      case TARGI_FILE_CB: {
         // The slot is in index 1 and the main index addresses within the buffer. A relative slot
         // could select any buffer, so every one declared so far is marked dynamic; this depends
         // on declarations coming before the instructions.
         bool slotRelative = sw.hasIndex1 && TARGIFormat_Index1Relative(rec[TARGI_SRC_INDEX1]);
         if (slotRelative) {
            info->dynamicConstantBuffers |= info->constantBuffers;
         } else if (sw.relative) {
            // Without a second index the operand refers to slot 0.
            int32_t slot = sw.hasIndex1 ? TARGIFormat_Index1Value(rec[TARGI_SRC_INDEX1]) : 0;
            if (slot < 0 || slot > 15) {
               return false;
            }
            info->dynamicConstantBuffers |= (uint16_t)(1u << slot);
         }
         // A constant slot is range-checked even when the access is not relative and nothing is
         // recorded.
         if (!slotRelative && sw.hasIndex1) {
            int32_t slot = TARGIFormat_Index1Value(rec[TARGI_SRC_INDEX1]);
            if (slot < 0 || slot > 15) {
               return false;
            }
         }
         break;
      }
      case TARGI_FILE_INPUT_CONTROL_POINT:
         if (sw.relative) {
            info->relativeControlPoint = 1;
         }
         break;
      case TARGI_FILE_INPUT_PATCH_CONSTANT:
         if (sw.relative) {
            info->relativePatchConstant = 1;
         }
         break;
      case TARGI_FILE_UAV:
         if (idx < 0 || idx > 63) {
            return false;
         }
         info->viewsUsed |= 1ull << idx;
         if (i == 0 && (op == TARGI_OP_IMM_ATOMIC_ALLOC || op == TARGI_OP_IMM_ATOMIC_CONSUME)) {
            info->viewCounters |= 1ull << idx;
         }
         break;
      case TARGI_FILE_RASTERIZER:
         // Only these two opcodes count as a use of the rasterizer, and they raise its highest
         // index to 0 from the initial -1.
         if (op == TARGI_OP_SAMPLE_POS) {
            info->rasterizerSamplePosition = 1;
            RaiseHighest(info, TARGI_FILE_RASTERIZER, 0);
         } else if (op == TARGI_OP_SAMPLE_INFO) {
            info->rasterizerSampleInfo = 1;
            RaiseHighest(info, TARGI_FILE_RASTERIZER, 0);
         }
         break;
      default:
         break;
      }
   }
   // Nothing is paired without a constant resource index. When the caller passes no resource
   // record, pairs are not tracked, so their limit cannot refuse the program either.
   if (s.res && resource >= 0) {
      s.res->resourcesUsed[resource / 32] |= 1u << (resource % 32);
      return AddPair(s, (uint32_t)resource, sampler >= 0 ? (uint32_t)sampler : 0xFF, comparison);
   }
   return true;
}

bool ScanProperty(Scan &s, const TARGIToken &t)
{
   TARGIScanInfo *info = s.info;
   uint32_t id = TARGIFormat_PropertyId(t.first);
   // Only ids below 32 have a bit in the mask; the switch below still sees the others.
   if (id < 32) {
      info->properties |= 1u << id;
   }
   // Values the property did not carry read 0, so the fixed positions used below can be read
   // whatever its length.
   const uint32_t *v = t.propValues;
   switch (id) {
   case TARGI_PROP_TESS_DOMAIN:
      info->domain = (uint8_t)v[0];
      break;
   case TARGI_PROP_GS_OUTPUT_PRIMITIVE:
      info->outputTopology = (uint8_t)v[0];
      // Streams add up over several properties, a value of 2 adding bit 2; masking with 7 keeps
      // the shift inside the 8-bit field.
      info->streams |= (uint8_t)(1u << (v[1] & 7));
      break;
   case TARGI_PROP_INDEX_RANGE: {
      uint32_t file = TARGIFormat_IndexRangeFile(v[0]);
      uint32_t mask = TARGIFormat_IndexRangeMask(v[0]);
      bool twoD = TARGIFormat_IndexRange2D(v[0]);
      uint32_t first = twoD ? v[2] : v[1];
      uint32_t count = v[3];
      if (file >= TARGI_FILE_COUNT) {
         return false;
      }
      // The file is noted before the early exit, so even a range of a single register marks it.
      info->indexRangeFiles |= 1ull << file;
      if (count <= 1) {
         break;
      }
      // The 64-bit sum cannot wrap, and 30 + 4 is refused as above 32. Passing this also makes
      // first a valid row for the semantic lookup below.
      if ((uint64_t)first + count > 32) {
         return false;
      }
      uint32_t which;
      bool outputs = false, neverLeftOut = false;
      bool forkJoin = s.section == TARGI_SECTION_HS_FORK_PHASE || s.section == TARGI_SECTION_HS_JOIN_PHASE;
      switch (file) {
      case TARGI_FILE_IN:
         which = TARGI_SCAN_INDEX_RANGE_INPUT;
         break;
      case TARGI_FILE_INPUT_CONTROL_POINT:
         which = TARGI_SCAN_INDEX_RANGE_INPUT;
         // neverLeftOut marks the registers for which ScanDcl stores no semantics, so the
         // tessellation factor test has nothing to go by and is skipped.
         neverLeftOut = s.section == 0;
         break;
      case TARGI_FILE_OUTPUT_CONTROL_POINT:
         which = TARGI_SCAN_INDEX_RANGE_OUTPUT;
         outputs = true;
         break;
      case TARGI_FILE_OUT:
         which = forkJoin ? TARGI_SCAN_INDEX_RANGE_PATCH : TARGI_SCAN_INDEX_RANGE_OUTPUT;
         outputs = true;
         neverLeftOut = s.section == TARGI_SECTION_HS_CONTROL_POINT_PHASE;
         break;
      case TARGI_FILE_INPUT_PATCH_CONSTANT:
         which = TARGI_SCAN_INDEX_RANGE_PATCH;
         break;
      default:
         // A guest's program can name any file here; only the interface
         // files have ranges.
         return false;
      }
      // The mask must not be 0 here, as __builtin_ctz is undefined for it. The lowest component
      // set stands for the range: mask 0xC looks at component 2.
      if (!neverLeftOut && mask != 0) {
         uint32_t c = (uint32_t)__builtin_ctz(mask);
         uint32_t sem = outputs ? info->outputSemantics[first][c] : info->inputSemantics[first][c];
         // A range that starts on a tessellation factor is left out. The register must have been
         // declared before this property for the factor to be recognised.
         if (IsTessFactor(sem)) {
            break;
         }
      }
      // Each entry grows to one span covering all its ranges, with end exclusive: 4 to 6 and 10 to
      // 11 give first 4 and end 12, gap included.
      TARGIScanIndexRange &r = info->indexRanges[which];
      uint32_t end = first + count;
      if (first < r.first) {
         r.first = (uint8_t)first;
      }
      if (end > r.end) {
         r.end = (uint8_t)end;
      }
      r.mask |= (uint8_t)mask;
      break;
   }
   default:
      break;
   }
   return true;
}

}  // namespace

// The outputs are cleared before anything can fail; interfaces and resources may be null, info may
// not. After a false return they hold whatever was gathered up to the refused token, so they must
// not be taken for a full summary.
bool TARGIScan_ScanProgram(const TARGIProgram *program, uint32_t expectedType, TARGIScanInfo *info,
                           TARGIScanInterfaceInfo *interfaces, TARGIScanResourceInfo *resources)
{
   std::memset(info, 0, sizeof *info);
   std::memset(info->inputSemantics, TARGI_SCAN_NO_SEMANTIC, sizeof info->inputSemantics);
   std::memset(info->outputSemantics, TARGI_SCAN_NO_SEMANTIC, sizeof info->outputSemantics);
   for (int16_t &h : info->highestIndex) {
      // Starting at -1 lets register 0 count as a use and tells an untouched file apart from it.
      h = -1;
   }
   for (TARGIScanIndexRange &r : info->indexRanges) {
      // The start is the largest 8-bit value, so the first range recorded always lowers it; end
      // starts at 0 from the clearing above.
      r.first = 255;
   }
   if (interfaces) {
      std::memset(interfaces, 0, sizeof *interfaces);
   }
   if (resources) {
      std::memset(resources, 0, sizeof *resources);
   }

   TARGIReader reader;
   if (!TARGIParse_Init(&reader, program) || TARGIParse_GetShaderType(&reader) != expectedType) {
      return false;
   }
   info->programLength = TARGIParse_EndPosition(&reader);
   Scan s{info, interfaces, resources, 0, 0};
   while (!TARGIParse_AtEnd(&reader)) {
      if (!TARGIParse_Next(&reader)) {
         return false;
      }
      const TARGIToken &t = reader.token;
      bool ok = true;
      switch (TARGIToken_Kind(t)) {
      case TARGI_TOKEN_DCL:
         ok = ScanDcl(s, t);
         break;
      case TARGI_TOKEN_IMM:
         // Immediate vectors are numbered over the vector tokens; the array is IMMX.
         if (TARGIFormat_ImmType(t.first) == TARGI_IMM_ARRAY32) {
            // The array takes the current number without advancing it: after two vectors it raises
            // IMMX to 2, and the next vector is still number 2.
            RaiseHighest(info, TARGI_FILE_IMMX, s.immNumber);
         } else {
            RaiseHighest(info, TARGI_FILE_IMM, s.immNumber);
            s.immNumber++;
         }
         break;
      case TARGI_TOKEN_INSTR:
         ok = ScanInstr(s, t);
         break;
      case TARGI_TOKEN_PROPERTY:
         ok = ScanProperty(s, t);
         break;
      case TARGI_TOKEN_SECTION:
         s.section = TARGIFormat_SectionNumber(t.first);
         if (s.section == TARGI_SECTION_HS_CONTROL_POINT_PHASE) {
            info->hasControlPointPhase = 1;
         }
         break;
      default:
         break;
      }
      if (!ok) {
         return false;
      }
   }
   return true;
}
