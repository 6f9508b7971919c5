// TARGI-to-SPIR-V translator: declarations, immediates, and the global
// declarations made once before the first instruction (constant buffers,
// extra constants, resources, samplers, UAVs with their counters, vertex
// texel-buffer attributes, the TEMP array and the sample-position table).
#include <spirv/unified1/spirv.hpp>

#include <cstring>
#include <initializer_list>

#include "hostops/shim/targi2spirvInt.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"

namespace {

// Turns shader declarations and immediates into SPIR-V types, constants and module-level
// variables. T2S_TranslateDeclaration handles one declaration at a time: some create a variable at
// once, while resources and UAVs only have their component class, stride and coherence noted in
// the state. T2S_DeclareGlobals later combines those notes with the scan results, the variant key
// and the binding layout to create the bound variables, so it must run after the declarations have
// been translated. Bindings are handed out by running counters, so the order in which slots are
// visited is part of the contract with whoever fills the descriptor sets.
constexpr uint32_t kGlobals = SPIRV_SECTION_GLOBALS;

// Per TARGI resource dimension 1..12.
struct DimRow {
   uint32_t dim;  // SPIR-V Dim
   bool arrayed;
   bool multisampled;
   bool buffer;
};
// Indexed directly by the TARGI dimension value, so the row order must follow that enumeration.
// One-dimensional textures are declared as 2D, and raw and structured buffers are texel buffers
// like the typed ones.
constexpr DimRow kDims[TARGI_DIM_COUNT] = {
   {0, false, false, false},                  // UNKNOWN
   {spv::Dim2D, false, false, false},         // 1D
   {spv::Dim2D, false, false, false},         // 2D
   {spv::Dim3D, false, false, false},         // 3D
   {spv::DimCube, false, false, false},       // CUBE
   {spv::Dim2D, true, false, false},          // 1DARRAY
   {spv::Dim2D, true, false, false},          // 2DARRAY
   {spv::DimBuffer, false, false, true},      // BUFFER
   {spv::Dim2D, false, true, false},          // 2DMS
   {spv::Dim2D, true, true, false},           // 2DMSARRAY
   {spv::DimCube, true, false, false},        // CUBEARRAY
   {spv::DimBuffer, false, false, true},      // RAW_BUFFER
   {spv::DimBuffer, false, false, true},      // STRUCTURED_BUFFER
};

// Indexed by the key's register type; DeclareBufferAttribs checks the value before the lookup.
constexpr uint32_t kRegisterTypeClass[4] = {SPIRV_CLASS_FLOAT, SPIRV_CLASS_FLOAT, SPIRV_CLASS_INT,
                                            SPIRV_CLASS_UINT};

// Reads one bit of a mask spread over four words: bit 37 is bit 5 of word 1.
bool Bit128(const uint32_t *mask, uint32_t i)
{
   return (mask[i / 32] >> (i % 32)) & 1;
}

uint32_t Type(TARGI2SPIRVState *st, uint32_t cls)
{
   return st->emit.typeIds[cls];
}

// A declared-once built-in of `cls` (or an array of `arrayLength`) in
// `storageClass`, added to the interface.
uint32_t BuiltIn(TARGI2SPIRVState *st, uint32_t *var, uint32_t builtIn, uint32_t cls,
                 uint32_t storageClass, uint32_t arrayLength)
{
   // Several declarations can ask for the same built-in, and a second variable must not be made
   // for it. A nonzero id means the work is already done.
   if (*var != 0) {
      return *var;
   }
   if (arrayLength == 0) {
      *var = T2S_DeclareBuiltInVariable(st, builtIn, cls, storageClass);
      return *var;
   }
   // The array form is assembled by hand: the variable needs both the BuiltIn decoration and an
   // entry in the interface list.
   uint32_t ptr = SPIRVEmit_ArrayType(&st->emit, Type(st, cls), 0, arrayLength, 0, storageClass);
   *var = T2S_Variable(st, ptr, storageClass, 0);
   T2S_Decorate1(st, *var, spv::DecorationBuiltIn, builtIn);
   T2S_AddInterfaceId(st, *var);
   return *var;
}

// Converts a byte stride to 32-bit words, so 48 becomes 12. Zero and strides that are not whole
// words fail, and the upper limit lets callers store the result in 16 bits.
uint32_t StrideWords(TARGI2SPIRVState *st, uint32_t stride)
{
   if (stride == 0 || stride % 4 != 0 || stride / 4 > 0xFFFF) {
      return T2S_Fail(st);
   }
   return stride / 4;
}

void DeclareResourceClass(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t reg)
{
   if (reg >= 128) {
      T2S_Fail(st);
      return;
   }
   TARGIResWord rw = TARGIFormat_DecodeRes(t->dclResource);
   // This key mask takes precedence over the declared kind: the register gets the float class and
   // no stride is recorded for it.
   if (Bit128(st->key->unormAsUintMask, reg)) {
      st->resourceClass[reg] = SPIRV_CLASS_FLOAT;
   } else if (rw.kind == TARGI_RES_RAW || rw.kind == TARGI_RES_STRUCTURED) {
      // Raw and structured buffers are read as plain 32-bit words, whatever the shader later makes
      // of the bits.
      st->resourceClass[reg] = SPIRV_CLASS_UINT;
      if (rw.kind == TARGI_RES_STRUCTURED) {
         st->resourceStride[reg] = (uint16_t)StrideWords(st, t->dclValue0);
      }
   } else {
      // The first component's return type decides the class for the whole resource; the other
      // components are not compared with it.
      uint32_t cls = T2S_ReturnTypeClass(rw.ret[0]);
      if (cls == T2S_NO_CLASS) {
         T2S_Fail(st);
         return;
      }
      st->resourceClass[reg] = cls;
   }
}

void DeclareUavClass(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t reg)
{
   if (reg >= 64) {
      T2S_Fail(st);
      return;
   }
   TARGIUAVWord uw = TARGIFormat_DecodeUAV(t->dclView);
   // Coherence is noted before the kind is examined, since it applies to typed, raw and structured
   // views alike. DeclareUavs turns the bit into a decoration.
   if (uw.globallyCoherent) {
      st->coherentUavMask |= 1ull << reg;
   }
   if (uw.kind == TARGI_UAV_RAW || uw.kind == TARGI_UAV_STRUCTURED) {
      st->uavClass[reg] = SPIRV_CLASS_UINT;
      if (uw.kind == TARGI_UAV_STRUCTURED) {
         st->uavStride[reg] = (uint16_t)StrideWords(st, t->dclValue0);
      }
   } else {
      uint32_t cls = T2S_ReturnTypeClass(uw.retType);
      if (cls == T2S_NO_CLASS) {
         T2S_Fail(st);
         return;
      }
      st->uavClass[reg] = cls;
   }
}

void DeclareTempx(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t n = t->dclWordA;
   // The array is sized from register 0 to the last declared register, so a range ending at 7
   // gives 8 elements even if it starts above 0.
   uint32_t length = TARGIFormat_RangeLast(t->dclRange) + 1;
   if (n >= st->tempxCount) {
      T2S_Fail(st);  // more arrays than the scan counted
      return;
   }
   // The table is allocated at the first such declaration, zeroed and sized by the scan's count,
   // so entries not yet declared have variable 0.
   if (st->tempxTable == nullptr) {
      st->tempxTable = static_cast<T2STempx *>(
         QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, st->tempxCount, sizeof(T2STempx)));
   }
   uint32_t ptr = SPIRVEmit_ArrayType(&st->emit, Type(st, SPIRV_CLASS_FLOAT4), 16, length, 0,
                                      T2S_SC_PRIVATE);
   // SPIRVEmit_ArrayType returns the pointer type, but the null constant needs the array type
   // itself. Looking up the record with the same arguments finds it, so the two argument lists
   // must stay identical.
   const SPIRVArrayTypeRecord *rec = SPIRVEmit_ArrayTypeRecord(
      &st->emit, Type(st, SPIRV_CLASS_FLOAT4), 16, length, 0, T2S_SC_PRIVATE);
   // A null initializer: Private memory must not show anything but zeros.
   uint32_t null = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op2(&st->emit, kGlobals, spv::OpConstantNull, rec->arrayTypeId, null);
   st->tempxTable[n].length = length;
   st->tempxTable[n].variable = T2S_Variable(st, ptr, T2S_SC_PRIVATE, null);
}

void DeclareTGSM(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t reg)
{
   if (reg >= st->tgsmCount) {
      T2S_Fail(st);
      return;
   }
   // The size is worked out in 64 bits because stride times element count can exceed 32. A
   // structured block with a 16-byte stride and 100 elements takes 4 * 100 = 400 words.
   uint64_t words;
   uint32_t stride = 0;
   if (t->dclTGSMKind == 1) {
      stride = StrideWords(st, t->dclValue0);
      words = (uint64_t)stride * t->dclValue1;
   } else {
      // A raw block gives its size in bytes, which must be a whole number of words. Its stride
      // stays 0 in the table.
      if (t->dclValue0 % 4 != 0) {
         T2S_Fail(st);
         return;
      }
      words = t->dclValue0 / 4;
   }
   if (words == 0 || words > 0x7FFF) {
      T2S_Fail(st);  // beyond what a 16-bit signed length holds
      return;
   }
   if (st->tgsmTable == nullptr) {
      st->tgsmTable = static_cast<T2STGSM *>(
         QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, st->tgsmCount, sizeof(T2STGSM)));
   }
   // Both kinds of shared memory become a flat array of uint words in Workgroup storage; a
   // structured access has to combine element index and stride itself.
   uint32_t ptr = SPIRVEmit_ArrayType(&st->emit, Type(st, SPIRV_CLASS_UINT), 4, (uint32_t)words, 0,
                                      T2S_SC_WORKGROUP);
   st->tgsmTable[reg] = {(int32_t)words, (int32_t)stride, T2S_Variable(st, ptr, T2S_SC_WORKGROUP, 0)};
}

// Interface declarations, recorded for DeclareInterface.
void RecordInterface(TARGI2SPIRVState *st, uint32_t file, const TARGIToken *t, uint32_t first,
                     uint32_t last)
{
   // Declarations inside fork and join phases leave no record here.
   if (st->currentSection == TARGI_SECTION_HS_FORK_PHASE ||
       st->currentSection == TARGI_SECTION_HS_JOIN_PHASE) {
      return;
   }
   // The interface tables cover 32 registers. A reversed range is rejected too, as the loop below
   // would otherwise skip it silently.
   if (last >= 32 || first > last) {
      T2S_Fail(st);
      return;
   }
   TARGIDclWord w = TARGIFormat_DecodeDcl(t->first);
   for (uint32_t r = first; r <= last; r++) {
      switch (file) {
      case TARGI_FILE_IN:
         if (w.interpolation >= TARGI_INTERP_COUNT) {
            T2S_Fail(st);
            return;
         }
         st->interpolation[r] = (uint8_t)w.interpolation;
         break;
      case TARGI_FILE_OUT: {
         uint32_t stream = TARGIFormat_SemanticStream(t->dclSemantic);
         // Four mask bits are kept per register. Register 9 starts at bit 36, which is bit 4 of
         // word 1; since the start is a multiple of 4, a register's bits never straddle two words.
         uint32_t bit = 4 * r;
         st->streamOutputMasks[stream][bit / 32] |= w.mask << (bit % 32);
         // Write masks are kept for each stream, but semantics only for the stream that is
         // rasterized. A declaration without a semantic counts as generic, and an unknown semantic
         // value is stored as unused.
         if (stream == st->rasterizedStream) {
            uint32_t sem = w.hasSemantic ? TARGIFormat_SemanticName(t->dclSemantic)
                                         : (uint32_t)TARGI_SEM_GENERIC;
            for (uint32_t c = 0; c < 4; c++) {
               if ((w.mask >> c) & 1) {
                  st->rasterizedSemantics[bit + c] =
                     (uint8_t)(sem < TARGI_SEM_COUNT ? sem : T2S_SEM_UNUSED);
               }
            }
         }
         break;
      }
      case TARGI_FILE_INPUT_CONTROL_POINT:
         // Eight registers of four bits fill one word, the same packing as the output masks.
         st->inputControlPointMask[r / 8] |= w.mask << (4 * (r % 8));
         break;
      case TARGI_FILE_OUTPUT_CONTROL_POINT:
         // HullEpilogue emits its control barrier only when this is set.
         st->hasOutputControlPointDecl = 1;
         break;
      default:
         break;
      }
   }
}

}  // namespace

// Maps a declared return type to the scalar class used for the image. Normalized formats read as
// float, while mixed and double data are taken as uint so that their bits stay untouched. Callers
// must check for T2S_NO_CLASS.
uint32_t T2S_ReturnTypeClass(uint32_t returnType)
{
   switch (returnType) {
   case TARGI_RET_UNORM:
   case TARGI_RET_SNORM:
   case TARGI_RET_FLOAT:
      return SPIRV_CLASS_FLOAT;
   case TARGI_RET_SINT:
      return SPIRV_CLASS_INT;
   case TARGI_RET_UINT:
   case TARGI_RET_MIXED:
   case TARGI_RET_DOUBLE:
      return SPIRV_CLASS_UINT;
   default:
      return T2S_NO_CLASS;
   }
}

// Dispatches on the register file after checking that the stage may use it. Files whose registers
// are fully described by the scan are accepted without any output, while an unknown file fails the
// translation.
void T2S_TranslateDeclaration(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t file = TARGIFormat_DclFile(t->first);
   uint32_t first = TARGIFormat_RangeFirst(t->dclRange);
   uint32_t last = TARGIFormat_RangeLast(t->dclRange);
   if (!T2S_FileAllowed(st->stage, file)) {
      T2S_Fail(st);
      return;
   }
   switch (file) {
   case TARGI_FILE_IN:
   case TARGI_FILE_OUT:
   case TARGI_FILE_INPUT_CONTROL_POINT:
   case TARGI_FILE_INPUT_PATCH_CONSTANT:
   case TARGI_FILE_OUTPUT_CONTROL_POINT:
      RecordInterface(st, file, t, first, last);
      break;
   case TARGI_FILE_TEMPX:
      DeclareTempx(st, t);
      break;
   case TARGI_FILE_RES:
      DeclareResourceClass(st, t, first);
      break;
   case TARGI_FILE_PRIMID:
      T2S_PrimitiveIdVar(st);
      // Called for its effect of declaring the variable; the returned id is not needed here.
      break;
   case TARGI_FILE_OUTDEPTH:
   case TARGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case TARGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      // The three depth files share one FragDepth variable, and depthReplacing records that the
      // shader writes depth itself.
      BuiltIn(st, &st->fragDepthVar, spv::BuiltInFragDepth, SPIRV_CLASS_FLOAT, T2S_SC_OUTPUT, 0);
      st->depthReplacing = 1;
      break;
   case TARGI_FILE_OUTPUT_COVERAGE_MASK:
      // SPIR-V defines SampleMask as an array of 32-bit words, hence the length of 1 here and for
      // the input mask.
      BuiltIn(st, &st->sampleMaskOutVar, spv::BuiltInSampleMask, SPIRV_CLASS_INT, T2S_SC_OUTPUT, 1);
      break;
   case TARGI_FILE_INPUT_DOMAIN_POINT:
      BuiltIn(st, &st->tessCoordVar, spv::BuiltInTessCoord, SPIRV_CLASS_FLOAT3, T2S_SC_INPUT, 0);
      break;
   case TARGI_FILE_INPUT_GS_INSTANCE_ID:
      BuiltIn(st, &st->gsInvocationIdVar, spv::BuiltInInvocationId, SPIRV_CLASS_INT, T2S_SC_INPUT,
              0);
      break;
   case TARGI_FILE_UAV:
      DeclareUavClass(st, t, first);
      break;
   case TARGI_FILE_INPUT_COVERAGE_MASK:
      // With a fixed mask in the key, the built-in input is not declared at all.
      if (st->key->fixedCoverageMask == 0) {
         BuiltIn(st, &st->sampleMaskInVar, spv::BuiltInSampleMask, SPIRV_CLASS_INT, T2S_SC_INPUT,
                 1);
      }
      break;
   case TARGI_FILE_INPUT_THREAD_ID:
      BuiltIn(st, &st->globalInvocationIdVar, spv::BuiltInGlobalInvocationId, SPIRV_CLASS_UINT3,
              T2S_SC_INPUT, 0);
      break;
   case TARGI_FILE_INPUT_THREAD_GROUP_ID:
      BuiltIn(st, &st->workgroupIdVar, spv::BuiltInWorkgroupId, SPIRV_CLASS_UINT3, T2S_SC_INPUT, 0);
      break;
   case TARGI_FILE_INPUT_THREAD_ID_IN_GROUP:
      BuiltIn(st, &st->localInvocationIdVar, spv::BuiltInLocalInvocationId, SPIRV_CLASS_UINT3,
              T2S_SC_INPUT, 0);
      break;
   case TARGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      BuiltIn(st, &st->localInvocationIndexVar, spv::BuiltInLocalInvocationIndex, SPIRV_CLASS_UINT,
              T2S_SC_INPUT, 0);
      break;
   case TARGI_FILE_THREAD_GROUP_SHARED_MEMORY:
      DeclareTGSM(st, t, first);
      break;
   case TARGI_FILE_CONST:
   case TARGI_FILE_TEMP:
   case TARGI_FILE_SAMP:
   case TARGI_FILE_IMM:
   case TARGI_FILE_IMMX:
   case TARGI_FILE_CONSTINT:
   case TARGI_FILE_CONSTBOOL:
   case TARGI_FILE_CB:
   case TARGI_FILE_CONSTSCRATCH:
   case TARGI_FILE_OUTPUT_CONTROL_POINT_ID:
   case TARGI_FILE_INPUT_FORK_INSTANCE_ID:
   case TARGI_FILE_INPUT_JOIN_INSTANCE_ID:
      break;  // the scan's counts suffice
   default:
      Warning("Declaration Type Not Yet Implemented: %u\n", file);
      T2S_Fail(st);
      break;
   }
}

// Handles both forms of immediates. The array form becomes one initialised Private array for
// indexed access; the others become separate four-word constants, appended in order so that an
// immediate's index is its position in the table.
void T2S_TranslateImmediates(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t type = TARGIFormat_ImmType(t->first);
   uint32_t count = t->immCount;
   const uint32_t *v = t->immValues;
   if (type == TARGI_IMM_ARRAY32) {
      // Each array element is four words, so 12 words give 3 elements. An empty or partial array
      // fails, as does a second one, because the state has room for a single icbVar.
      uint32_t n = count / 4;
      if (n == 0 || count % 4 != 0 || st->icbVar != 0) {
         T2S_Fail(st);
         return;
      }
      // Scratch list of element ids, released once the array constant has been built from it.
      uint32_t *ids = static_cast<uint32_t *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, n, 4));
      for (uint32_t i = 0; i < n; i++) {
         // The words are stored as int4 whatever they represent, so a reader wanting floats has to
         // reinterpret the bits.
         ids[i] = SPIRVEmit_ConstantVector(&st->emit, SPIRV_CLASS_INT4, v + 4 * i);
      }
      st->icbConst = SPIRVEmit_ConstantArray(&st->emit, Type(st, SPIRV_CLASS_INT4), T2S_SC_PRIVATE,
                                             n, ids);
      QELMM_Free(QELMM_POOL_SHIM3DEMIT, ids);
      uint32_t ptr =
         SPIRVEmit_ArrayType(&st->emit, Type(st, SPIRV_CLASS_INT4), 16, n, 0, T2S_SC_PRIVATE);
      // Beside its constant (section 9), initialised by it.
      st->icbVar = SPIRVEmit_NewId(&st->emit);
      SPIRVEmit_Op4(&st->emit, SPIRV_SECTION_ARRAY_CONSTANTS, spv::OpVariable, ptr, st->icbVar,
                    T2S_SC_PRIVATE, st->icbConst);
      st->icbLength = n;
      return;
   }
   if (type > TARGI_IMM_DOUBLE || count == 0 || count % 4 != 0) {
      T2S_Fail(st);
      return;
   }
   // One declaration can carry several immediates: a count of 8 appends two entries.
   for (uint32_t g = 0; g < count / 4; g++) {
      const uint32_t *w = v + 4 * g;
      if (st->immediateCount == st->immCapacity) {
         // Capacity grows 0, 4, 12, 28 and so on. The reallocation may move the table, so a
         // pointer to an entry must not be kept across an append.
         st->immCapacity = st->immCapacity * 2 + 4;
         st->immediates = static_cast<T2SImmediate *>(QELMM_SafeRealloc(
            QELMM_POOL_SHIM3DEMIT, st->immediates, (size_t)st->immCapacity * sizeof(T2SImmediate)));
      }
      T2SImmediate *imm = &st->immediates[st->immediateCount++];
      // The raw words are kept beside the constant id, whatever class the constant gets.
      std::memcpy(imm->words, w, 16);
      switch (type) {
      case TARGI_IMM_FLT32:
         imm->typeClass = SPIRV_CLASS_FLOAT4;
         imm->constantId = SPIRVEmit_ConstantVector(&st->emit, SPIRV_CLASS_FLOAT4, w);
         break;
      case TARGI_IMM_DOUBLE:
         if (st->options->hasFloat64) {
            // Four words hold two doubles; copying the bytes avoids reading the words through a
            // pointer of the wrong type.
            double d[2];
            std::memcpy(d, w, 16);
            imm->typeClass = SPIRV_CLASS_DOUBLE2;
            imm->constantId = SPIRVEmit_ConstantDouble2(&st->emit, d[0], d[1]);
         } else {
            // The bit patterns stay; the double helpers read them.
            imm->typeClass = SPIRV_CLASS_FLOAT4;
            imm->constantId = SPIRVEmit_ConstantVector(&st->emit, SPIRV_CLASS_FLOAT4, w);
         }
         break;
      default:
         // The remaining types share the signed class, as the 32-bit patterns are the same either
         // way.
         imm->typeClass = SPIRV_CLASS_INT4;
         imm->constantId = SPIRVEmit_ConstantVector(&st->emit, SPIRV_CLASS_INT4, w);
         break;
      }
   }
}

// ------------------------------------------------------------ DeclareGlobals

namespace {

void DeclareConstantBuffers(TARGI2SPIRVState *st)
{
   uint32_t set = T2S_DescriptorSet(st);
   // Bindings are packed over the slots in use: slots 0, 2 and 5 get bindings 0, 1 and 2. The slot
   // number itself is passed along separately.
   uint32_t binding = 0;
   for (uint32_t slot = 0; slot < 16; slot++) {
      if (!((st->scan->constantBuffers >> slot) & 1)) {
         continue;
      }
      uint32_t size = st->scan->constantBufferSizes[slot];
      // An array in SPIR-V must have at least one element, so a size of 0 is raised to 1.
      SPIRVEmit_DeclareConstantBuffer(&st->emit, &st->constantBuffers[slot], "cb",
                                      SPIRV_CLASS_FLOAT4, st->uniformFloat4Ptr, slot,
                                      size == 0 ? 1 : size, set, binding++);
   }
}

// Places each non-empty class of extra constants either in its own uniform buffer or, if the key's
// mask selects it, in one push-constant block shared by all selected classes. memberClass
// remembers which class each block member stands for, since skipped classes make the two
// numberings differ.
void DeclareExtraConstants(TARGI2SPIRVState *st)
{
   const SPIRVBindingLayout *l = st->layout;
   uint32_t set = T2S_DescriptorSet(st);
   uint32_t members[SPIRV_EXTRA_CLASS_COUNT];
   uint32_t memberClass[SPIRV_EXTRA_CLASS_COUNT];
   uint32_t memberCount = 0;
   for (uint32_t k = 0; k < SPIRV_EXTRA_CLASS_COUNT; k++) {
      uint32_t count = l->extraCounts[k];
      if (count == 0) {
         continue;
      }
      uint32_t cls = k == SPIRV_EXTRA_INT ? SPIRV_CLASS_INT4 : SPIRV_CLASS_FLOAT4;
      if ((st->key->pushConstantMask >> k) & 1) {
         members[memberCount] =
            SPIRVEmit_ArrayType(&st->emit, Type(st, cls), 16, count, 0, T2S_SC_PUSH_CONSTANT);
         memberClass[memberCount] = k;
         memberCount++;
      } else {
         SPIRVEmit_DeclareConstantBuffer(
            &st->emit, &st->extraConstants[k], "extra", cls,
            cls == SPIRV_CLASS_INT4 ? st->uniformInt4Ptr : st->uniformFloat4Ptr, k, count, set,
            l->extraBindings[k]);
      }
   }
   if (memberCount == 0) {
      return;
   }
   uint32_t block = SPIRVEmit_TypeStruct(&st->emit, kGlobals, memberCount, members);
   // Members follow each other without gaps, 16 bytes per element. Starting at offset 0 with 4
   // elements in the first member, the second begins at 64.
   uint32_t offset = st->key->pushConstantOffset;
   for (uint32_t i = 0; i < memberCount; i++) {
      SPIRVEmit_Op4(&st->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpMemberDecorate, block, i,
                    spv::DecorationOffset, offset);
      offset += 16 * l->extraCounts[memberClass[i]];
   }
   T2S_Decorate(st, block, spv::DecorationBlock);
   uint32_t ptr = T2S_PointerType(st, T2S_SC_PUSH_CONSTANT, block);
   uint32_t var = T2S_Variable(st, ptr, T2S_SC_PUSH_CONSTANT, 0);
   // Every pushed class gets a buffer record like that of a uniform buffer, but all of them name
   // the same block and variable.
   for (uint32_t i = 0; i < memberCount; i++) {
      uint32_t k = memberClass[i];
      bool isInt = k == SPIRV_EXTRA_INT;
      SPIRVConstantBuffer *cb = &st->extraConstants[k];
      cb->structTypeId = block;
      cb->arrayTypeId = members[i];
      cb->pointerTypeId = ptr;
      cb->elementTypeId = Type(st, isInt ? SPIRV_CLASS_INT4 : SPIRV_CLASS_FLOAT4);
      cb->elementPointerTypeId = isInt ? st->pushInt4Ptr : st->pushFloat4Ptr;
      cb->slot = k;
      cb->variableId = var;
      // For a pushed class this holds the member's index rather than always 0, because an access
      // through the shared block must first select the member.
      cb->zeroId = SPIRVEmit_ConstantInt(&st->emit, (int32_t)i);
      cb->length = l->extraCounts[k];
   }
}

void DeclareResources(TARGI2SPIRVState *st)
{
   uint32_t set = T2S_DescriptorSet(st);
   // Textures and texel buffers draw from separate binding ranges. A register without a dimension
   // is skipped and uses up no binding, so numbers depend on the registers before it.
   uint32_t textureBinding = st->layout->firstTextureBinding;
   uint32_t bufferBinding = st->layout->firstTexelBufferBinding;
   for (uint32_t r = 0; r < st->resourceCount; r++) {
      uint32_t d = T2S_ResourceDimensionForKey(st->key, st->scan, r);
      if (d == TARGI_DIM_UNKNOWN) {
         continue;
      }
      if (d >= TARGI_DIM_COUNT) {
         T2S_Fail(st);
         return;
      }
      const DimRow &row = kDims[d];
      // Raw and structured buffers name a 32-bit uint format; typed resources leave it unknown so
      // that it comes from the bound view.
      uint32_t format = row.buffer && d != TARGI_DIM_BUFFER ? spv::ImageFormatR32ui
                                                            : spv::ImageFormatUnknown;
      uint32_t index = SPIRVEmit_DeclareImageType(&st->emit, row.dim, format, row.arrayed,
                                                  st->resourceClass[r], row.multisampled, true);
      const SPIRVImageTypeRecord &img = st->emit.imageTypes[index];
      st->resourceImageType[r] = (uint8_t)index;
      uint32_t binding = row.buffer ? bufferBinding++ : textureBinding++;
      uint32_t var;
      // The modulo keeps the shift within 32 bits, and the r < 32 test then stops register 33 from
      // borrowing the bit of register 1. An image type without a combined form falls back to a
      // plain image.
      if (((st->key->combinedSamplerMask >> (r % 32)) & 1) && r < 32 &&
          img.sampledImagePointerId != 0) {
         var = T2S_Variable(st, img.sampledImagePointerId, T2S_SC_UNIFORM_CONSTANT, 0);
         st->resourceSampledVars[r] = var;
      } else {
         var = T2S_Variable(st, img.imagePointerId, T2S_SC_UNIFORM_CONSTANT, 0);
         st->resourceImageVars[r] = var;
      }
      T2S_DecorateBinding(st, var, set, binding);
   }
}

void DeclareSamplers(TARGI2SPIRVState *st)
{
   // Any combined sampler in the key rules out separate samplers for the whole shader.
   if (st->key->combinedSamplerMask != 0 || st->scan->samplers == 0) {
      return;
   }
   uint32_t set = T2S_DescriptorSet(st);
   st->samplerType = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op1(&st->emit, kGlobals, spv::OpTypeSampler, st->samplerType);
   st->samplerPtr = T2S_PointerType(st, T2S_SC_UNIFORM_CONSTANT, st->samplerType);
   // Like constant buffers, samplers are packed: using only s1 and s4 gives the first two bindings
   // of the range.
   uint32_t binding = st->layout->firstSamplerBinding;
   for (uint32_t s = 0; s < 16; s++) {
      if ((st->scan->samplers >> s) & 1) {
         st->samplerVars[s] = T2S_Variable(st, st->samplerPtr, T2S_SC_UNIFORM_CONSTANT, 0);
         T2S_DecorateBinding(st, st->samplerVars[s], set, binding++);
      }
   }
}

void DeclareUavs(TARGI2SPIRVState *st)
{
   const SPIRVVariantKey *k = st->key;
   uint32_t set = T2S_DescriptorSet(st);
   uint32_t bufferIndex = 0, imageIndex = 0, counterIndex = 0;
   for (uint32_t u = 0; u < 64; u++) {
      if (!((k->uavMask >> u) & 1)) {
         continue;
      }
      uint32_t index;
      // The capture buffer is written by VertexCapture and has no declaration in the shader, so
      // its type is fixed here as float texels. Its bit must also be set in uavMask, or no
      // variable is made and the capture fails.
      if ((int32_t)u == k->captureUav) {
         index = SPIRVEmit_DeclareImageType(&st->emit, spv::DimBuffer, spv::ImageFormatRgba32f,
                                            false, SPIRV_CLASS_FLOAT, false, false);
      } else {
         uint32_t d = st->scan->viewDims[u];
         // The image type needs a dimension found by the scan and a surface format that storage
         // images support; without either the translation fails.
         if (d == 0 || d >= TARGI_DIM_COUNT || !SPIRVEmit_HasStorageImageFormat(k->uavFormats[u])) {
            T2S_Fail(st);
            return;
         }
         const DimRow &row = kDims[d];
         index = SPIRVEmit_DeclareImageType(
            &st->emit, row.dim, SPIRVEmit_ImageFormatFromSurfaceFormat(k->uavFormats[u], st->options->a8AsRgba8),
            row.arrayed, st->uavClass[u], false, false);
      }
      st->uavImageType[u] = (uint8_t)index;
      st->uavVars[u] = T2S_Variable(st, st->emit.imageTypes[index].imagePointerId,
                                    T2S_SC_UNIFORM_CONSTANT, 0);
      if ((st->coherentUavMask >> u) & 1) {
         T2S_Decorate(st, st->uavVars[u], spv::DecorationCoherent);
      }
      // Buffers and images count separately. If UAVs 0 and 3 are buffers and 1 is an image, they
      // get buffer 0, buffer 1 and image 0 of their ranges.
      uint32_t binding = ((k->bufferUavMask >> u) & 1)
                            ? st->layout->firstStorageBufferBinding + bufferIndex++
                            : st->layout->firstStorageImageBinding + imageIndex++;
      T2S_DecorateBinding(st, st->uavVars[u], set, binding);
      // Counters are packed in a third range, and only made when the counter block type has been
      // set up.
      if (((k->counterUavMask >> u) & 1) && st->counterBlockPtr != 0) {
         st->uavCounterVars[u] = T2S_Variable(st, st->counterBlockPtr, T2S_SC_STORAGE_BUFFER, 0);
         T2S_DecorateBinding(st, st->uavCounterVars[u], set,
                             st->layout->firstCounterBinding + counterIndex++);
      }
   }
}

// Declares a texel buffer for each vertex attribute that the shader fetches itself. The key lists
// the input registers, and bufferAttribOfReg is the way back from a register to its entry.
void DeclareBufferAttribs(TARGI2SPIRVState *st)
{
   const SPIRVVariantKey *k = st->key;
   uint32_t n = k->vertexBufferAttribCount;
   if (n > T2S_MAX_BUFFER_ATTRIBS) {
      T2S_Fail(st);
      return;
   }
   for (uint32_t i = 0; i < n; i++) {
      uint32_t reg = k->vertexBufferAttribs[i];
      if (reg >= 32 || k->vertexBufferSlots[i] >= 8) {
         T2S_Fail(st);
         return;
      }
      uint32_t type = k->registerTypes[reg];
      // Guards the lookup in the four-entry class table on the next line.
      VERIFY(type <= SPIRV_REG_UINT);
      uint32_t cls = kRegisterTypeClass[type];
      uint32_t index = SPIRVEmit_DeclareImageType(&st->emit, spv::DimBuffer,
                                                  spv::ImageFormatUnknown, false, cls, false, true);
      T2SBufferAttrib *a = &st->bufferAttribs[i];
      a->imageType = index;
      a->typeClass = cls;
      a->variable = T2S_Variable(st, st->emit.imageTypes[index].imagePointerId,
                                 T2S_SC_UNIFORM_CONSTANT, 0);
      // The binding follows the position in the key's list, not the register or the buffer slot.
      // The set is always 0.
      T2S_DecorateBinding(st, a->variable, 0, st->layout->firstVertexBufferBinding + i);
      st->bufferAttribOfReg[reg] = (int8_t)i;
   }
}

// Keeps all temporaries in one Private float4 array. The null initializer makes a temporary that
// is read before it is written yield zero; as in DeclareTempx, the array type comes from a lookup
// that must repeat the same arguments.
void DeclareTempArray(TARGI2SPIRVState *st)
{
   if (st->tempCount == 0) {
      return;
   }
   uint32_t f4 = Type(st, SPIRV_CLASS_FLOAT4);
   uint32_t ptr = SPIRVEmit_ArrayType(&st->emit, f4, 16, st->tempCount, 0, T2S_SC_PRIVATE);
   const SPIRVArrayTypeRecord *rec =
      SPIRVEmit_ArrayTypeRecord(&st->emit, f4, 16, st->tempCount, 0, T2S_SC_PRIVATE);
   uint32_t null = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op2(&st->emit, kGlobals, spv::OpConstantNull, rec->arrayTypeId, null);
   st->tempArrayVar = T2S_Variable(st, ptr, T2S_SC_PRIVATE, null);
}

// Standard sample positions per pattern of n = 1, 2, 4, 8, 16 samples, in
// sixteenths of a pixel from the centre; entry n + i is sample i of n.
constexpr int8_t kSamplePositions[32][2] = {
   {0, 0},   {0, 0},                                                   // 0, 1
   {4, 4},   {-4, -4},                                                 // 2
   {-2, -6}, {6, -2}, {-6, 2}, {2, 6},                                 // 4
   {1, -3},  {-1, 3}, {5, 1}, {-3, -5}, {-5, 5}, {-7, -1}, {3, 7}, {7, -7},  // 8
   {1, 1},   {-1, -3}, {-3, 2}, {4, -1}, {-5, -2}, {2, 5}, {5, 3}, {3, -5},
   {-2, 6},  {0, -7}, {-4, -6}, {-6, 4}, {-8, 0}, {7, -4}, {6, 7}, {-7, -8},  // 16
};

void DeclareSamplePositions(TARGI2SPIRVState *st)
{
   // With the private extended instructions enabled no table is emitted, nor when the scan found
   // no use of sample positions.
   if (!st->scan->samplePosition || st->options->usePrivateExtInst) {
      return;
   }
   uint32_t ids[32];
   // All patterns go into one array, so the shader can index it with sample count plus sample
   // number. Sample 2 of 4 is entry 6, (-6, 2), which becomes (-0.375, 0.125).
   for (uint32_t i = 0; i < 32; i++) {
      ids[i] = SPIRVEmit_ConstantFloat4(&st->emit, kSamplePositions[i][0] / 16.0f,
                                        kSamplePositions[i][1] / 16.0f, 0.0f, 0.0f);
   }
   uint32_t f4 = Type(st, SPIRV_CLASS_FLOAT4);
   st->samplePositionsConst = SPIRVEmit_ConstantArray(&st->emit, f4, T2S_SC_PRIVATE, 32, ids);
   uint32_t ptr = SPIRVEmit_ArrayType(&st->emit, f4, 16, 32, 0, T2S_SC_PRIVATE);
   st->samplePositionsVar = SPIRVEmit_NewId(&st->emit);
   // The variable goes in the same section as its constant, because an initializer must be defined
   // before the variable that uses it.
   SPIRVEmit_Op4(&st->emit, SPIRV_SECTION_ARRAY_CONSTANTS, spv::OpVariable, ptr,
                 st->samplePositionsVar, T2S_SC_PRIVATE, st->samplePositionsConst);
}

// Checks the positions of three groups within the extra constants. -1 means the group is absent;
// otherwise the base must lie inside the array, so with a count of 3 only 0, 1 and 2 pass. Only
// the first element is checked, not the length of a group.
bool ExtraBasesValid(const TARGI2SPIRVState *st)
{
   int32_t count = st->layout->extraCounts[SPIRV_EXTRA_EXTRA];
   for (int32_t b : {st->cbSizeBase, st->minLodBase, st->uavSliceBase}) {
      if (b != -1 && (b < 0 || b >= count)) {
         return false;
      }
   }
   return true;
}

}  // namespace

void T2S_DeclareGlobals(TARGI2SPIRVState *st)
{
   // Checked before anything is emitted, so a bad layout leaves no partial set of globals.
   if (!ExtraBasesValid(st)) {
      T2S_Fail(st);
      return;
   }
   DeclareConstantBuffers(st);
   DeclareExtraConstants(st);
   DeclareResources(st);
   DeclareSamplers(st);
   DeclareUavs(st);
   // Only the vertex stage fetches attributes from texel buffers.
   if (st->stage == T2S_VERT) {
      DeclareBufferAttribs(st);
   }
   DeclareTempArray(st);
   DeclareSamplePositions(st);
}
