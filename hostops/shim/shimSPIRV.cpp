// The SPIR-V shader path: scan, dense bindings and the generic variant key,
// one translation, the module handed to the host with its binding map.
//
// How the binding groups land in the translator's records:
//   legacy constant files  -> layout.extraCounts / extraBindings of classes
//                             0 float (CONST), 1 scratch, 2 bool, 3 int
//   constant buffers       -> no layout field: firstConstantBufferBinding and
//                             the binding map only
//   texture resources      -> layout.firstTextureBinding
//   buffer resources       -> layout.firstTexelBufferBinding
//   samplers               -> layout.firstSamplerBinding
//   texture UAVs           -> layout.firstStorageImageBinding (key.uavFormats
//                             from the return type)
//   buffer UAVs            -> layout.firstStorageBufferBinding (key.bufferUavMask;
//                             key.uavFormats: typed ones from the return type,
//                             raw and structured ones R32_UINT, the texel
//                             format the translator declares them with)
//   UAV counters           -> layout.firstCounterBinding (key.counterUavMask)
// An empty group's first binding is the next free number.
#include "hostops/shim/shimSPIRV.h"

#include <cstdlib>
#include <cstring>

#include "hostops/shim/shimInt.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiScan.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/shaderSM4.h"
#include "public/shim3dHostOps.h"

namespace {

bool IsBufferDim(uint32_t d)
{
   return d == TARGI_DIM_BUFFER || d == TARGI_DIM_RAW_BUFFER || d == TARGI_DIM_STRUCTURED_BUFFER;
}

// Eight dimension bytes, all TARGI_DIM_UNKNOWN (0).
bool AllUnknown(const uint8_t *dims)
{
   uint64_t eight;
   memcpy(&eight, dims, sizeof eight);
   return eight == 0;
}

bool IsMultisampleDim(uint32_t d)
{
   return d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY;
}

bool IsArrayDim(uint32_t d)
{
   return d == TARGI_DIM_1DARRAY || d == TARGI_DIM_2DARRAY || d == TARGI_DIM_2DMSARRAY ||
          d == TARGI_DIM_CUBEARRAY;
}

uint8_t StorageFormat(uint32_t returnType)
{
   switch (returnType) {
   case TARGI_RET_SNORM: return SVGA3D_R8G8B8A8_SNORM;
   case TARGI_RET_SINT: return SVGA3D_R32G32B32A32_SINT;
   case TARGI_RET_UINT: return SVGA3D_R32G32B32A32_UINT;
   case TARGI_RET_FLOAT: return SVGA3D_R32G32B32A32_FLOAT;
   default: return SVGA3D_R8G8B8A8_UNORM; // UNORM and anything else
   }
}

void SetBit(uint32_t (&mask)[4], uint32_t i)
{
   mask[i / 32] |= 1u << (i % 32);
}

struct BindingList {
   Shim3DSPIRVBindings *out;
   uint32_t Add(uint32_t slot)
   {
      VERIFY(out->count < SHIM3D_SPIRV_MAX_BINDINGS);
      out->slots[out->count] = uint8_t(slot);
      return out->count++;
   }
   uint32_t Next() const { return out->count; }
};

constexpr struct {
   uint32_t file;
   uint32_t extraClass;
} kLegacyFiles[] = {
   {TARGI_FILE_CONST, SPIRV_EXTRA_FLOAT},
   {TARGI_FILE_CONSTSCRATCH, SPIRV_EXTRA_SCRATCH},
   {TARGI_FILE_CONSTBOOL, SPIRV_EXTRA_BOOL},
   {TARGI_FILE_CONSTINT, SPIRV_EXTRA_INT},
};

void FillStageKey(uint32_t type, const TARGIScanInfo *scan, SPIRVVariantKey *key)
{
   switch (type) {
   case TARGI_SHADER_FRAG:
      for (uint32_t r = 0; r < 8; r++) {
         key->registerTypes[r] = SPIRV_REG_FLOAT;
      }
      break;
   case TARGI_SHADER_VERT:
      for (uint8_t &t : key->registerTypes) {
         t = SPIRV_REG_FLOAT;
      }
      key->enabledAttribMask = 0xFFFFFFFFu;
      break;
   case TARGI_SHADER_HULL:
   case TARGI_SHADER_DOMA: {
      key->registerMask = 0xFFFFFFFFu;
      key->patchRegisterCount = 32;
      // Patch constants are located after the program's control-point
      // registers, as a renderer lays them out; at 0 they would share
      // locations with the control points.
      const uint32_t cp = type == TARGI_SHADER_HULL
                              ? SPIRV_GenericHullControlPoints(scan->hasControlPointPhase != 0,
                                                               scan->controlPointOutputs,
                                                               scan->highestIndex[TARGI_FILE_INPUT_CONTROL_POINT])
                              : scan->domainControlPoints;
      key->patchLocationBase = SPIRV_GenericPatchLocationBase(cp);
      break;
   }
   default:
      break;
   }
}

// Every device limit at its maximum; doubles, 64-bit integers, signed zeros
// and the private instruction set on; every workaround off.
void FillOptions(SPIRVTranslateOptions *o)
{
   memset(o, 0, sizeof *o);
   o->hasFloat64 = 1;
   o->hasInt64 = 1;
   o->signedZeroInfNanPreserve = 1;
   o->usePrivateExtInst = 1;
   uint32_t *limits[] = {
      &o->maxVertexInputAttributes,
      &o->maxVertexInputAttributeOffset,
      &o->maxVertexOutputComponents,
      &o->maxFragmentOutputAttachments,
      &o->maxFragmentInputComponents,
      &o->maxGeometryInputComponents,
      &o->maxGeometryTotalOutputComponents,
      &o->maxGeometryOutputVertices,
      &o->maxGeometryOutputComponents,
      &o->maxGeometryShaderInvocations,
      &o->maxTessellationGenerationLevel,
      &o->maxTessellationPatchSize,
      &o->maxTessellationControlPerVertexInputComponents,
      &o->maxTessellationControlPerVertexOutputComponents,
      &o->maxTessellationControlPerPatchOutputComponents,
      &o->maxTessellationControlTotalOutputComponents,
      &o->maxTessellationEvaluationInputComponents,
      &o->maxTessellationEvaluationOutputComponents,
      &o->maxTransformFeedbackBufferDataStride,
      &o->maxTransformFeedbackBuffers,
      &o->maxTransformFeedbackStreamDataSize,
      &o->maxTransformFeedbackBufferDataSize,
   };
   for (uint32_t *l : limits) {
      *l = 0xFFFFFFFFu;
   }
}

} // namespace

void Shim3D_SignatureToLinkage(const SM4Program *sm4, TARGILinkageSignature *sig)
{
   struct List {
      uint32_t count;
      const SM4SignatureEntry *entries;
   };
   const List lists[TARGI_SIG_KINDS] = {
      {sm4->numInputSignature, sm4->inputSignature},
      {sm4->numPatchConstantSignature, sm4->patchConstantSignature},
      {sm4->numOutputSignature, sm4->outputSignature},
   };
   for (uint32_t k = 0; k < TARGI_SIG_KINDS; k++) {
      uint32_t n = lists[k].entries == nullptr ? 0 : lists[k].count;
      n = n > TARGI_SIG_MAX_ENTRIES ? TARGI_SIG_MAX_ENTRIES : n;
      sig->count[k] = n;
      for (uint32_t i = 0; i < n; i++) {
         const SM4SignatureEntry &e = lists[k].entries[i];
         sig->entries[k][i] = {e.registerIndex, e.semanticName, e.mask};
      }
   }
}

void Shim3D_BuildSPIRVBindings(uint32_t type, const TARGIScanInfo *scan,
                               const TARGIScanResourceInfo *resources, Shim3DSPIRVBindings *out)
{
   memset(out, 0, sizeof *out);
   SPIRVVariantKey &key = out->key;
   SPIRVBindingLayout &layout = out->layout;
   BindingList list{out};

   // 1: legacy constant files, one binding each
   for (const auto &f : kLegacyFiles) {
      int32_t highest = scan->highestIndex[f.file];
      if (highest < 0) {
         continue;
      }
      layout.extraCounts[f.extraClass] = uint16_t(highest + 1);
      layout.extraBindings[f.extraClass] = uint8_t(list.Add(f.extraClass));
   }
   // 2: constant buffers
   out->firstConstantBufferBinding = list.Next();
   for (uint32_t slot = 0; slot < 16; slot++) {
      if ((scan->constantBuffers >> slot) & 1) {
         list.Add(slot);
      }
   }
   // 3: resources of texture kinds, then of buffer kinds
   for (uint32_t pass = 0; pass < 2; pass++) {
      if (pass == 0) {
         layout.firstTextureBinding = uint8_t(list.Next());
      } else {
         layout.firstTexelBufferBinding = uint8_t(list.Next());
      }
      for (uint32_t r = 0; r < 128; r++) {
         if (r % 8 == 0 && AllUnknown(scan->resourceDims + r)) {
            r += 7;
            continue;
         }
         uint32_t d = scan->resourceDims[r];
         if (d == TARGI_DIM_UNKNOWN || IsBufferDim(d) != (pass == 1)) {
            continue;
         }
         list.Add(r);
         SetBit(key.resourceBoundMask, r);
         if (IsMultisampleDim(d)) {
            SetBit(key.msMask, r);
         }
         if (IsArrayDim(d)) {
            SetBit(key.arrayMask, r);
         }
      }
   }
   // 4: samplers
   layout.firstSamplerBinding = uint8_t(list.Next());
   for (uint32_t s = 0; s < 16; s++) {
      if ((scan->samplers >> s) & 1) {
         list.Add(s);
      }
   }
   // 5: UAVs of texture kinds (with a storage format), then of buffer kinds
   for (uint32_t pass = 0; pass < 2; pass++) {
      if (pass == 0) {
         layout.firstStorageImageBinding = uint8_t(list.Next());
      } else {
         layout.firstStorageBufferBinding = uint8_t(list.Next());
      }
      for (uint32_t u = 0; u < 64; u++) {
         if (u % 8 == 0 && AllUnknown(scan->viewDims + u)) {
            u += 7;
            continue;
         }
         uint32_t d = scan->viewDims[u];
         if (d == TARGI_DIM_UNKNOWN || IsBufferDim(d) != (pass == 1)) {
            continue;
         }
         list.Add(u);
         key.uavMask |= uint64_t(1) << u;
         // The translator declares every UAV with a storage format, buffers too.
         key.uavFormats[u] = d == TARGI_DIM_BUFFER || pass == 0
                                ? StorageFormat(resources->viewReturnTypes[u])
                                : uint8_t(SVGA3D_R32_UINT);
         if (pass == 1) {
            key.bufferUavMask |= uint64_t(1) << u;
         }
      }
   }
   // 6: the UAV counters
   layout.firstCounterBinding = uint16_t(list.Next());
   for (uint64_t m = scan->viewCounters; m != 0; m &= m - 1) {
      list.Add(uint32_t(__builtin_ctzll(m)));
   }
   key.counterUavMask = scan->viewCounters;

   FillStageKey(type, scan, &key);
   key.captureUav = -1;
   FillOptions(&out->options);
}

const char *Shim3D_SPIRVRouteRefusal(uint32_t type, const TARGIScanInfo *scan)
{
   constexpr uint32_t kHighRegisters = 0xC0000000u;  // 30 and 31
   switch (type) {
   case TARGI_SHADER_GEOM:
      // Only the rasterized stream's outputs are interface variables of the
      // generic module: the other streams could not be captured.
      return (scan->streams & ~1u) != 0 ? "geometry streams past stream 0" : nullptr;
   case TARGI_SHADER_HULL:
      for (uint32_t r = 30; r < 32; r++) {
         for (uint32_t c = 0; c < 4; c++) {
            if (scan->outputSemantics[r][c] != TARGI_SCAN_NO_SEMANTIC) {
               return "hull outputs in registers 30-31";
            }
         }
      }
      return nullptr;
   case TARGI_SHADER_DOMA:
      // A renderer may pass these patch constants per control point, which
      // the generic module cannot become.
      return ((scan->inputRegs | scan->domainControlPoints) & kHighRegisters) != 0
                ? "domain inputs in registers 30-31"
                : nullptr;
   default:
      return nullptr;
   }
}

bool Shim3D_DefineSPIRVProgram(uint32_t type, uint32_t id, const TARGIProgram *program,
                               const SM4Program *signature)
{
   // Records of this call only: on the stack (each is filled before it is
   // read). The scan goes straight into the record handed to the host, which
   // copies what it keeps (the binding map points at `bindings`).
   SPIRVShader shader;
   TARGIScanInfo &scan = shader.scan;
   TARGIScanResourceInfo resources;
   if (!TARGIScan_ScanProgram(program, type, &scan, nullptr, &resources)) {
      return false;
   }
   if (const char *why = Shim3D_SPIRVRouteRefusal(type, &scan)) {
      static bool logged;
      if (!logged) {
         logged = true;
         Log("Shim3D: programs with %s are defined as TARGI programs.\n", why);
      }
      gShim3D.hostOps.DefineShader(type, id, program, signature);
      return true;
   }
   uint32_t linkedOutputs[4];
   if (signature != nullptr) {
      TARGILinkageSignature linkage{};
      Shim3D_SignatureToLinkage(signature, &linkage);
      TARGIScan_ApplySignature(&linkage, type, &scan, linkedOutputs);
   } else {
      TARGIScan_ApplySignature(nullptr, type, &scan, linkedOutputs);
   }
   Shim3DSPIRVBindings bindings;
   Shim3D_BuildSPIRVBindings(type, &scan, &resources, &bindings);
   SPIRVWords words = TARGI2SPIRV_Translate(id, type, program, &scan, &bindings.layout, &bindings.key,
                                            linkedOutputs, nullptr, &bindings.options);
   bool defined = false;
   if (words.sizeBytes != 0) {
      shader.stage = type;
      shader.bindingMap = bindings.count != 0 ? bindings.slots : nullptr;
      shader.bindingMapBytes = bindings.count;
      shader.words = words.words;
      shader.sizeBytes = words.sizeBytes;
      gShim3D.hostOps.DefineSPIRVShader(type, id, &shader, signature);
      defined = true;
   }
   free(words.words);
   return defined;
}
