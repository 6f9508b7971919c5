// The SPIR-V specialiser: the declarations pass, from the module header to
// the entry function's OpFunction. Interface variables, resources and
// their decorations are re-declared for the variant's key and bindings.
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

namespace {

// Rewrites a shader module's declarations by walking its instructions once, from the word after
// the header to the first OpFunction, and sending each one to a section of the emitter, to saved
// header words, or nowhere. SPIR-V puts decorations before variables, and the pass leans on that
// order: Decorate chooses built-ins and widening first and stores them in `c->vars` and the
// parser's decorations, then Variable reads them when it declares each variable with the type the
// key asks for. Resource bindings are handed out from counters in the context as their decorations
// go by, so the result depends on module order. A failure at any step ends the pass.
uint32_t BuiltInForSemantic(VKRTransSPIRVContext *c, uint32_t storage, uint32_t semantic)
{
   const uint32_t stage = c->in->stage;
   // A vertex shader's position input is an ordinary attribute and a pixel shader's keeps its
   // location, so both are left out. Hull, domain and geometry stages accept the semantic on
   // inputs as well as on outputs.
   if (semantic == TARGI_SEM_POSITION && stage != TARGI_SHADER_FRAG && stage != TARGI_SHADER_COMP &&
       !(stage == TARGI_SHADER_VERT && storage == spv::StorageClassInput)) {
      return spv::BuiltInPosition;
   }
   if (stage == TARGI_SHADER_VERT && storage == spv::StorageClassInput) {
      if (semantic == TARGI_SEM_VERTEXID) {
         return spv::BuiltInVertexIndex;
      }
      if (semantic == TARGI_SEM_INSTANCEID) {
         return spv::BuiltInInstanceIndex;
      }
   }
   return SPIRV_BUILTIN_NONE;
}

// True for the PointCoord variable of a pixel shader with a non-zero register mask. Decorate then
// leaves out the location, because Variable emits the built-in decoration itself when it
// redeclares the variable.
bool PointSpriteBuiltIn(VKRTransSPIRVContext *c, uint32_t id)
{
   return VKR_TransSPIRV_IsPixel(c) && c->key->registerMask != 0 &&
          VKR_TransSPIRV_BuiltInOf(c, id) == spv::BuiltInPointCoord;
}

// Follows the variable to its struct and the struct to the array it holds, and returns the array's
// length. A missing record or another shape gives 0, which the caller stores as the length without
// failing.
uint32_t ConstantBufferLength(VKRTransSPIRVContext *c, uint32_t var)
{
   const SPIRVParseIdRecord *v = VKR_TransSPIRV_Record(c, var);
   const SPIRVParseIdRecord *s = v != nullptr ? VKR_TransSPIRV_Record(c, v->info) : nullptr;
   if (s == nullptr || s->kind != SPIRV_KIND_STRUCT || s->info == 0) {
      return 0;
   }
   const SPIRVParseIdRecord *a = VKR_TransSPIRV_Record(c, s->info);
   return a != nullptr && a->kind == SPIRV_KIND_ARRAY ? SPIRVParse_ArrayLength(a->info) : 0;
}

// The value indexes `bindingCounters` and selects the base in FirstBinding, so a new class needs
// room in the one and a case in the other.
enum BindingClass : uint32_t { BIND_TEXTURE, BIND_TEXEL_BUFFER, BIND_SAMPLER, BIND_STORAGE_IMAGE,
                               BIND_STORAGE_BUFFER, BIND_COUNTER };

uint32_t FirstBinding(VKRTransSPIRVContext *c, uint32_t cls)
{
   const SPIRVBindingLayout &l = *c->in->layout;
   switch (cls) {
   case BIND_TEXTURE: return l.firstTextureBinding;
   case BIND_TEXEL_BUFFER: return l.firstTexelBufferBinding;
   case BIND_SAMPLER: return l.firstSamplerBinding;
   case BIND_STORAGE_IMAGE: return l.firstStorageImageBinding;
   case BIND_STORAGE_BUFFER: return l.firstStorageBufferBinding;
   // Reached by BIND_COUNTER; a class added without its own case would share the counter range.
   default: return l.firstCounterBinding;
   }
}

}  // namespace

// Storage images and counters disappear when unbound, while an unbound texture or sampler stays
// declared. Decorations, names and the variable itself all ask this same question, so that nothing
// is left referring to an id that is not declared.
bool VKR_TransSPIRV_IsDroppedVar(VKRTransSPIRVContext *c, uint32_t id)
{
   const VKRTransSPIRVVar *v = VKR_TransSPIRV_VarOf(c, id);
   return v != nullptr && (v->dropped || ((v->storageImage || v->counter) && v->unbound));
}

namespace {

// Vulkan's Position is a float4 (an array of them per vertex): only a
// variable of that type at component 0 becomes the built-in. Any other
// variable with the semantic keeps its location.
bool FitsBuiltIn(VKRTransSPIRVContext *c, uint32_t id, uint32_t builtIn)
{
   if (builtIn != spv::BuiltInPosition) {
      return true;
   }
   const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
   // The built-in covers the whole vector, so a variable that starts at a later component of its
   // location cannot stand for it.
   if (r == nullptr || r->kind != SPIRV_KIND_VARIABLE || VKR_TransSPIRV_ComponentOf(c, id) != 0) {
      return false;
   }
   if (VKR_TransSPIRV_ClassOf(c, r->info) == SPIRV_CLASS_FLOAT4) {
      return true;
   }
   const SPIRVParseIdRecord *a = VKR_TransSPIRV_Record(c, r->info);
   // An outer length of 0 means the array is not nested; only a single per-vertex level of float4
   // fits.
   return a != nullptr && a->kind == SPIRV_KIND_ARRAY &&
          SPIRVParse_ArrayOuterLength(a->info) == 0 &&
          SPIRVParse_ArrayElementKind(a->info) == SPIRV_CLASS_FLOAT4;
}

// A float output narrower than four components at component 0, outside a
// pixel shader, that the TARGI route gives the Position built-in: it is
// widened into a float4 whose missing components hold (0, 0, 0, 1). Hull
// shaders' single outputs are patch constants, and captured locations keep
// their layout: those keep their locations.
bool WidensToPosition(VKRTransSPIRVContext *c, uint32_t id, uint32_t location)
{
   const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
   // The location limit also protects the shift below, where the stream output masks have one bit
   // for each of 32 locations.
   if (r == nullptr || r->kind != SPIRV_KIND_VARIABLE || r->extra != spv::StorageClassOutput ||
       VKR_TransSPIRV_ComponentOf(c, id) != 0 || c->in->stage == TARGI_SHADER_HULL ||
       location >= 32) {
      return false;
   }
   const uint32_t cls = VKR_TransSPIRV_ClassOf(c, r->info);
   // The float classes run upwards by component count, so those below FLOAT4 are the narrower
   // ones. Float4 itself has already been accepted by FitsBuiltIn.
   if (cls == kNoClass || cls >= SPIRV_CLASS_FLOAT4) {
      return false;
   }
   if (c->streamOut && (((c->wholeMask | c->splitMask) >> location) & 1) != 0) {
      return false;
   }
   // This test has a side effect: it marks the variable for widening, so call it only when the
   // built-in will really be applied. The added one keeps 0 free to mean "not widened", which is
   // what Variable checks.
   c->vars[id].widenedFrom = uint8_t(cls + 1);
   return true;
}

// A hull shader's output or a domain shader's input that is no per-vertex
// array: a patch constant (the generic key makes none per control point).
bool IsPatchConstant(VKRTransSPIRVContext *c, uint32_t id, uint32_t storage)
{
   const uint32_t stage = c->in->stage;
   if (!(stage == TARGI_SHADER_HULL && storage == spv::StorageClassOutput) &&
       !(stage == TARGI_SHADER_DOMA && storage == spv::StorageClassInput)) {
      return false;
   }
   // The record's `info` leads from the variable to the type it points to. With no type record the
   // answer is false, and the location is then copied unchanged.
   const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
   const SPIRVParseIdRecord *t = r != nullptr ? VKR_TransSPIRV_Record(c, r->info) : nullptr;
   return t != nullptr && t->kind != SPIRV_KIND_ARRAY;
}

bool Decorate(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   if (in.count < 3) {
      return VKR_TransSPIRV_Fail(c);
   }
   const uint32_t target = in.w[1];
   const uint32_t deco = in.w[2];
   // Skipping a dropped target here also means that it uses up no binding number further down.
   if (VKR_TransSPIRV_IsDroppedVar(c, target) || VKR_TransSPIRV_IsDroppedId(c, target)) {
      return true;
   }
   const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, target);
   const bool isVar = r != nullptr && r->kind == SPIRV_KIND_VARIABLE;
   // Zero is also the value of StorageClassUniformConstant, so a case that compares `storage` with
   // that class has to test `isVar` first, as the binding case does.
   const uint32_t storage = isVar ? r->extra : 0;
   // A split output's own location and component are never copied. Its other decorations go on to
   // the switch below.
   if (VKR_TransSPIRV_IsSplitOutput(c, target)) {
      if (deco == spv::DecorationLocation || deco == spv::DecorationComponent) {
         // Built-ins made from a location keep their built-in.
         if (deco == spv::DecorationLocation && in.count >= 4) {
            const uint32_t comp = VKR_TransSPIRV_ComponentOf(c, target);
            const uint32_t sem = in.w[3] < 32 ? c->in->scan->outputSemantics[in.w[3]][comp]
                                              : uint32_t(TARGI_SCAN_NO_SEMANTIC);
            const uint32_t b = BuiltInForSemantic(c, storage, sem);
            if (b != SPIRV_BUILTIN_NONE && FitsBuiltIn(c, target, b)) {
               SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, target,
                             spv::DecorationBuiltIn, b);
               // Later steps ask the parser's record which built-in a variable has, so the choice
               // must be written there as well as emitted.
               SPIRVParseDecoration *d = SPIRVParse_LookupDecoration(&c->parse, target);
               if (d != nullptr) {
                  d->builtIn = uint16_t(b);
               }
            }
         }
         return true;
      }
   }
   const bool io = storage == spv::StorageClassInput || storage == spv::StorageClassOutput;
   const uint32_t value = in.count >= 4 ? in.w[3] : 0;
   constexpr uint32_t A = SPIRV_SECTION_ANNOTATIONS;
   switch (deco) {
   case spv::DecorationLocation: {
      if (!isVar || in.count < 4) {
         break;
      }
      // Dual source blending feeds one attachment from two outputs, so the old location becomes
      // the index: the output at location 1 is decorated with Location 0 and Index 1. Higher
      // locations go on to the ordinary rules.
      if (VKR_TransSPIRV_IsPixel(c) && storage == spv::StorageClassOutput &&
          c->key->dualSourceBlend && VKR_TransSPIRV_BuiltInOf(c, target) == SPIRV_BUILTIN_NONE &&
          value <= 1) {
         SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationLocation, 0);
         SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationIndex, value);
         return true;
      }
      if (PointSpriteBuiltIn(c, target)) {
         return true;
      }
      if (io && VKR_TransSPIRV_BuiltInOf(c, target) == SPIRV_BUILTIN_NONE) {
         const uint32_t comp = VKR_TransSPIRV_ComponentOf(c, target);
         uint32_t sem = TARGI_SCAN_NO_SEMANTIC;
         // The scan tables hold 32 locations; a higher one has no semantic and stays an ordinary
         // location.
         if (value < 32) {
            sem = storage == spv::StorageClassInput ? c->in->scan->inputSemantics[value][comp]
                                                    : c->in->scan->outputSemantics[value][comp];
         }
         const uint32_t b = BuiltInForSemantic(c, storage, sem);
         // The order matters: FitsBuiltIn accepts every built-in but Position, so
         // WidensToPosition, which marks the variable, runs only for a Position that does not fit.
         if (b != SPIRV_BUILTIN_NONE &&
             (FitsBuiltIn(c, target, b) || WidensToPosition(c, target, value))) {
            SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationBuiltIn, b);
            // No Location decoration is emitted on this path, so the old location survives only in
            // this record. Variable needs the built-in stored here to recognise a widened
            // position.
            SPIRVParseDecoration *d = SPIRVParse_LookupDecoration(&c->parse, target);
            if (d != nullptr) {
               d->builtIn = uint16_t(b);
               d->location = uint8_t(value);
            }
            return true;
         }
      }
      if (io && VKR_TransSPIRV_BuiltInOf(c, target) == SPIRV_BUILTIN_NONE &&
          IsPatchConstant(c, target, storage)) {
         // Patch constants move from the generic module's first location
         // to the variant's, where the other stage of the draw has them.
         const TARGIScanInfo &sc = *c->in->scan;
         // The base is worked out from the scan's control point counts, so it has to agree with
         // the way the generic module numbered its patch constants.
         const uint32_t from = SPIRV_GenericPatchLocationBase(
            c->in->stage == TARGI_SHADER_HULL
               ? SPIRV_GenericHullControlPoints(sc.hasControlPointPhase != 0, sc.controlPointOutputs,
                                                sc.highestIndex[TARGI_FILE_INPUT_CONTROL_POINT])
               : sc.domainControlPoints);
         // The first test keeps the unsigned subtraction from wrapping, the second keeps the shift
         // within the 32-bit mask, and the third bounds the new location. With `from` 8, a
         // `patchLocationBase` of 4 and `value` 10, this is patch constant 2 and it moves to
         // location 6.
         if (value < from || value - from >= 32 || value - from + c->key->patchLocationBase >= 64 ||
             ((c->key->perControlPointPatchMask >> (value - from)) & 1) != 0) {
            // A patch constant passed per control point is an array the
            // generic module does not have; Shim3D defines programs with
            // such registers as TARGI programs.
            return VKR_TransSPIRV_Fail(c);
         }
         SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationLocation,
                       value - from + c->key->patchLocationBase);
         return true;
      }
      break;
   }
   case spv::DecorationComponent:
      if (isVar && io) {
         // The Location case has recorded the built-in by the time a Component after it arrives.
         // Variables with no built-in, and those marked SPIRV_BUILTIN_PRIVATE, keep their
         // component.
         const uint32_t b = VKR_TransSPIRV_BuiltInOf(c, target);
         if (b != SPIRV_BUILTIN_NONE && b != SPIRV_BUILTIN_PRIVATE) {
            // A built-in made from a location (or PointCoord) takes no component.
            return true;
         }
      }
      break;
   case spv::DecorationBinding: {
      if (!isVar || in.count < 4) {
         return VKR_TransSPIRV_Fail(c);
      }
      // The class comes from what the variable is, not from its old binding number. A
      // buffer-dimension image counts as a storage buffer if it is written as a storage image, and
      // as a texel buffer otherwise.
      const VKRTransSPIRVVar *v = VKR_TransSPIRV_VarOf(c, target);
      uint32_t cls;
      if (v != nullptr && v->image) {
         const uint32_t dim = c->emit.imageTypes[v->Record()].dim;
         cls = v->storageImage ? (dim == spv::DimBuffer ? BIND_STORAGE_BUFFER : BIND_STORAGE_IMAGE)
                               : (dim == spv::DimBuffer ? BIND_TEXEL_BUFFER : BIND_TEXTURE);
      } else if (v != nullptr && v->counter) {
         cls = BIND_COUNTER;
      } else if (v != nullptr && storage == spv::StorageClassUniformConstant) {
         cls = BIND_SAMPLER;
      } else if (storage == spv::StorageClassUniform) {
         // Constant buffers keep the module's binding number and are only noted in `c->cbs`. A
         // slot of -1 marks a binding that the layout lists among its extra ones; any other must
         // map to a slot below VKR_SHADER_MAX_CONSTANT_BUFFERS, or there is no variant.
         VKRTransSPIRVConstantBuffer cb{target, value, ConstantBufferLength(c, target), -1};
         bool registerFile = false;
         for (uint32_t k = 0; k < 4; k++) {
            registerFile |= c->in->layout->extraCounts[k] != 0 &&
                            c->in->layout->extraBindings[k] == value;
         }
         uint32_t slot;
         if (!registerFile) {
            if (!VKR_TransSPIRV_SlotOf(c, value, VKR_SHADER_MAX_CONSTANT_BUFFERS, &slot)) {
               return VKR_TransSPIRV_Fail(c);
            }
            cb.slot = int32_t(slot);
         }
         c->cbs.push_back(cb);
         break;
      } else {
         // A binding on anything else is no resource this renderer binds.
         return VKR_TransSPIRV_Fail(c);
      }
      // The module's own number is discarded. Each class counts up from its first binding in the
      // order its decorations appear: with a first texture binding of 16, the third texture kept
      // gets 18. Whoever fills the descriptor sets has to follow the same order.
      const uint32_t n = FirstBinding(c, cls) + c->bindingCounters[cls]++;
      SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationBinding, n);
      return true;
   }
   case spv::DecorationDescriptorSet:
      if (in.count < 4) {
         return VKR_TransSPIRV_Fail(c);
      }
      // The set depends on the shader stage alone, and constant buffers take it too although their
      // binding number is kept.
      SPIRVEmit_Op3(&c->emit, A, spv::OpDecorate, target, spv::DecorationDescriptorSet,
                    VKR_TransSPIRV_StageSet(c->in->stage));
      return true;
   default:
      break;
   }
   // Whatever broke out of the switch is copied word for word, which includes locations that no
   // rule above has changed.
   VKR_TransSPIRV_Copy(c, A, in);
   return true;
}

}  // namespace

// Vulkan defines these inputs as 32-bit integers, so Variable retypes an input that declares them
// as something else.
bool VKR_TransSPIRV_IsIndexBuiltIn(uint32_t builtIn)
{
   return builtIn == spv::BuiltInVertexIndex || builtIn == spv::BuiltInInstanceIndex ||
          builtIn == spv::BuiltInPrimitiveId;
}

namespace {

// An index built-in input that is not a 32-bit integer scalar becomes one,
// keeping its shape: a per-vertex array (geometry, hull and domain inputs)
// stays an array of the same length, of uint elements; an integer array is
// already what Vulkan reads. A float array is retyped and its element
// chains are converted back in the body (CHAIN_INPUT); any other shape
// gives no module.
bool RetypeIndexBuiltIn(VKRTransSPIRVContext *c, uint32_t id, uint32_t storage)
{
   VKRTransSPIRVVar &v = c->vars[id];
   const SPIRVParseIdRecord *a = VKR_TransSPIRV_Record(c, v.pointee);
   // A pointee without an array record becomes a single uint, whatever its class was.
   if (a == nullptr || a->kind != SPIRV_KIND_ARRAY) {
      VKR_TransSPIRV_Redeclare(c, id, storage, VKR_TransSPIRV_InputPointerType(c, SPIRV_CLASS_UINT),
                               VKR_TransSPIRV_Type(c, SPIRV_CLASS_UINT));
      return true;
   }
   const uint32_t ek = SPIRVParse_ArrayElementKind(a->info);
   const uint32_t length = SPIRVParse_ArrayLength(a->info);
   // Nested arrays and arrays without a known length cannot be rebuilt here.
   if (SPIRVParse_ArrayOuterLength(a->info) != 0 || length == 0) {
      return VKR_TransSPIRV_Fail(c);
   }
   // False has two meanings for the caller: with `c->failed` clear, the declaration should be
   // copied; with it set, the pass must stop.
   if (ek == SPIRV_CLASS_INT || ek == SPIRV_CLASS_UINT) {
      return false;  // copied as it is
   }
   if (ek != SPIRV_CLASS_FLOAT) {
      return VKR_TransSPIRV_Fail(c);
   }
   const SPIRVArrayTypeRecord *ar = SPIRVEmit_ArrayTypeRecord(
       &c->emit, VKR_TransSPIRV_Type(c, SPIRV_CLASS_UINT), 0, length, 0, spv::StorageClassInput);
   const uint32_t arrayType = ar->arrayTypeId;
   VKR_TransSPIRV_Redeclare(c, id, storage, ar->resultId, arrayType);
   // The new type id needs a parser record, or later lookups would not see an array. `info` holds
   // the element class in the low six bits and the length above them, so a length of 3 adds 3 <<
   // 6, or 192.
   if (!SPIRVParse_PutId(&c->parse, arrayType, {SPIRV_KIND_ARRAY, SPIRV_CLASS_UINT | (length << 6), 0})) {
      return VKR_TransSPIRV_Fail(c);
   }
   return true;
}

// Handles one module-scope variable. The cases are tried in order and the first that declares,
// defers or drops the variable returns; one that matches none of them is copied unchanged at the
// end.
bool Variable(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   if (in.count < 4) {
      return VKR_TransSPIRV_Fail(c);
   }
   const uint32_t id = in.w[2];
   const uint32_t storage = in.w[3];
   const SPIRVParseIdRecord *r = VKR_TransSPIRV_Record(c, id);
   VKRTransSPIRVVar &v = c->vars[id];
   v.present = true;
   v.storage = storage;
   // Both fields start as the type the module declared, unless they were set before. Widening
   // replaces `pointee` alone, so `basePointee` still tells what the body was written against.
   if (v.basePointee == 0 && r != nullptr) {
      v.pointee = v.basePointee = r->info;
   }
   c->typeOf[id] = in.w[1];
   if (VKR_TransSPIRV_IsDroppedVar(c, id)) {
      v.dropped = true;
      VKR_TransSPIRV_DropId(c, id);
      return true;
   }
   const uint32_t builtIn = VKR_TransSPIRV_BuiltInOf(c, id);
   const uint32_t cls = VKR_TransSPIRV_ClassOf(c, v.pointee);
   const SPIRVVariantKey &k = *c->key;
   // Only the bookkeeping changes here: the id's pointer type, its pointee and the parser's record
   // all become float4, so that code which asks later sees the widened type. No OpVariable is
   // emitted yet.
   if (v.widenedFrom != 0 && storage == spv::StorageClassOutput &&
       builtIn == spv::BuiltInPosition) {
      // Declared after every constant (DeclareWidenedPositions): its
      // initializer may reuse one that the module defines further on.
      c->typeOf[id] = VKR_TransSPIRV_OutputPointerType(c, SPIRV_CLASS_FLOAT4);
      v.pointee = VKR_TransSPIRV_Type(c, SPIRV_CLASS_FLOAT4);
      v.retyped = true;
      if (SPIRVParseIdRecord *pr = SPIRVParse_LookupId(&c->parse, id).record) {
         pr->info = v.pointee;
      }
      c->widenedPositions.push_back(id);
      return true;
   }
   if (c->streamOut && storage == spv::StorageClassOutput && !VKR_TransSPIRV_IsPixel(c)) {
      // True means the variable was dealt with there. False with `c->failed` clear means it is not
      // a special case and goes on to the rules below.
      if (VKR_TransSPIRV_StreamOutputVariable(c, in)) {
         return !c->failed;
      }
      if (c->failed) {
         return false;
      }
   }
   if (VKR_TransSPIRV_IsPixel(c) && storage == spv::StorageClassOutput &&
       builtIn == SPIRV_BUILTIN_NONE) {
      // The location indexes `registerTypes` and `outClass`, so it is checked first; a pixel
      // output must lie in 0 to 7.
      const int32_t L = VKR_TransSPIRV_OutputLocation(c, id);
      if (L < 0 || L >= 8) {
         return VKR_TransSPIRV_Fail(c);
      }
      const uint8_t rc = k.registerTypes[L];
      if (rc > SPIRV_REG_UINT) {
         NOT_IMPLEMENTED();
      }
      // Starts as unchanged, so that only an output that really gets a new type is marked for
      // conversion.
      c->outClass[L] = kUnchanged;
      if (rc != SPIRV_REG_ABSENT && cls != kNoClass && cls < SPIRV_CLASS_DOUBLE) {
         // Keeps the component count and swaps the scalar type. A three-component float output
         // bound to a UINT register gives the uint base plus 3 - 1, which is the three-component
         // uint class. Doubles and types without a class are left alone.
         const uint32_t want =
             VKR_TransSPIRV_BaseOfRegisterClass(rc) + VKR_TransSPIRV_Components(cls) - 1;
         if (want != cls) {
            VKR_TransSPIRV_Redeclare(c, id, storage, VKR_TransSPIRV_OutputPointerType(c, want),
                                     VKR_TransSPIRV_Type(c, want));
            c->outClass[L] = uint8_t(want);
            c->retypedOutputs = true;
            return true;
         }
      }
   } else if (VKR_TransSPIRV_IsPixel(c) && storage == spv::StorageClassInput &&
              builtIn == spv::BuiltInPointCoord && k.registerMask != 0) {
      // Vulkan's PointCoord has two components, so the input is redeclared as float2. The
      // decoration is added here because Decorate left out the location this input had.
      VKR_TransSPIRV_Redeclare(c, id, storage,
                               VKR_TransSPIRV_InputPointerType(c, SPIRV_CLASS_FLOAT2),
                               VKR_TransSPIRV_Type(c, SPIRV_CLASS_FLOAT2));
      SPIRVEmit_Op3(&c->emit, SPIRV_SECTION_ANNOTATIONS, spv::OpDecorate, id,
                    spv::DecorationBuiltIn, spv::BuiltInPointCoord);
      return true;
   } else if (VKR_TransSPIRV_IsVertex(c) && storage == spv::StorageClassInput &&
              builtIn == SPIRV_BUILTIN_NONE) {
      // The same lookup serves vertex inputs, which may use locations 0 to 31.
      const int32_t L = VKR_TransSPIRV_OutputLocation(c, id);
      if (L < 0 || L >= 32) {
         return VKR_TransSPIRV_Fail(c);
      }
      const uint8_t rc = k.registerTypes[L];
      if (rc > SPIRV_REG_UINT) {
         NOT_IMPLEMENTED();
      }
      // Unlike the pixel outputs above, an absent register is not excepted: the base class for it
      // is applied like any other.
      const uint32_t base = VKR_TransSPIRV_BaseOfRegisterClass(rc);
      if (cls != kNoClass && cls < SPIRV_CLASS_DOUBLE) {
         const uint32_t want = base + VKR_TransSPIRV_Components(cls) - 1;
         if (want != cls) {
            VKR_TransSPIRV_Redeclare(c, id, storage, VKR_TransSPIRV_InputPointerType(c, want),
                                     VKR_TransSPIRV_Type(c, want));
            return true;
         }
      } else if (r != nullptr) {
         const SPIRVParseIdRecord *a = VKR_TransSPIRV_Record(c, v.pointee);
         // A one-dimensional array input keeps its length and changes only the element class, by
         // the same sum as for a plain vector.
         if (a != nullptr && a->kind == SPIRV_KIND_ARRAY &&
             SPIRVParse_ArrayOuterLength(a->info) == 0) {
            const uint32_t ek = SPIRVParse_ArrayElementKind(a->info);
            const uint32_t length = SPIRVParse_ArrayLength(a->info);
            if (ek < SPIRV_CLASS_DOUBLE && length != 0 &&
                base + VKR_TransSPIRV_Components(ek) - 1 != ek) {
               const SPIRVArrayTypeRecord *ar = SPIRVEmit_ArrayTypeRecord(
                   &c->emit, VKR_TransSPIRV_Type(c, base + VKR_TransSPIRV_Components(ek) - 1), 0,
                   length, 0, spv::StorageClassInput);
               const uint32_t arrayType = ar->arrayTypeId;
               VKR_TransSPIRV_Redeclare(c, id, storage, ar->resultId, arrayType);
               // The replacement array gets a parser record packed as in RetypeIndexBuiltIn, with
               // the class in the low six bits and the length above.
               const SPIRVParseIdRecord rec = {
                   SPIRV_KIND_ARRAY, (base + VKR_TransSPIRV_Components(ek) - 1) | (length << 6), 0};
               if (!SPIRVParse_PutId(&c->parse, arrayType, rec)) {
                  return VKR_TransSPIRV_Fail(c);
               }
               return true;
            }
         }
      }
   }
   // Plain int and uint inputs already suit Vulkan. An array has no class of its own, so it passes
   // this test and RetypeIndexBuiltIn looks at its elements.
   if (storage == spv::StorageClassInput && VKR_TransSPIRV_IsIndexBuiltIn(builtIn) &&
       !(VKR_TransSPIRV_IsPixel(c) && k.registerMask != 0) && cls != SPIRV_CLASS_INT &&
       cls != SPIRV_CLASS_UINT) {
      if (RetypeIndexBuiltIn(c, id, storage)) {
         return true;
      }
      if (c->failed) {
         return false;
      }
   }
   // The module's own image types and pointers to them are dropped during the walk, so the
   // variable must point to the emitter's types; copying it would refer to ids that no longer
   // exist.
   if (v.image) {
      const SPIRVImageTypeRecord &rec = c->emit.imageTypes[v.Record()];
      const uint32_t ptr = v.sampledImageVar ? rec.sampledImagePointerId : rec.imagePointerId;
      const uint32_t pointee = v.sampledImageVar ? rec.sampledImageTypeId : rec.imageTypeId;
      // A zero id means that this image type was never given a pointer of the kind the variable
      // needs.
      if (ptr == 0) {
         return VKR_TransSPIRV_Fail(c);
      }
      VKR_TransSPIRV_Redeclare(c, id, storage, ptr, pointee);
      return true;
   }
   VKR_TransSPIRV_Copy(c, SPIRV_SECTION_GLOBALS, in);
   return true;
}

// The emitter already holds the basic types, so their declarations are checked here and not
// copied. The module must use the very id the emitter has for the class, since copied instructions
// go on naming it.
bool RequiredTypeIsSeeded(VKRTransSPIRVContext *c, const VKRTransSPIRVInst &in)
{
   if (in.count < 2) {
      return false;
   }
   const uint32_t id = in.w[1];
   const uint32_t cls = VKR_TransSPIRV_ClassOf(c, id);
   if (cls == kNoClass || c->emit.typeIds[cls] != id) {
      return false;
   }
   // The id alone does not prove the width: integers must be 32 bits of either sign or 64 bits
   // unsigned, and floats 32 or 64 bits.
   if (in.op == spv::OpTypeInt) {
      return in.count >= 4 && (in.w[2] == 32 || (in.w[2] == 64 && in.w[3] == 0));
   }
   if (in.op == spv::OpTypeFloat) {
      return in.count >= 3 && (in.w[2] == 32 || in.w[2] == 64);
   }
   return true;
}

}  // namespace

// From the header to the entry function's OpFunction; `*at` is left on it.
bool VKR_TransSPIRV_RewriteDeclarations(VKRTransSPIRVContext *c, size_t *at)
{
   uint32_t version = 0;
   uint32_t generator = 0;
   if (!SPIRVParse_ReadHeader(&c->parse, &version, &generator)) {
      NOT_REACHED();
   }
   SPIRVEmit_WriteHeader(&c->emit, version, generator);
   // Has to run before the walk, because Decorate and the OpName case already ask which outputs
   // are split or captured.
   if (c->streamOut) {
      VKR_TransSPIRV_ClassifyStreamOutput(c);
      VKR_TransSPIRV_RequireCapability(c, spv::CapabilityTransformFeedback);
   }
   // A SPIR-V header is five words long, so the first instruction starts at word 5.
   size_t pos = 5;
   const size_t end = c->in->sizeBytes / 4;
   while (pos < end) {
      VKRTransSPIRVInst in;
      if (!VKR_TransSPIRV_ReadInst(c, pos, &in)) {
         return VKR_TransSPIRV_Fail(c);
      }
      switch (in.op) {
      case spv::OpCapability:
         if (in.count < 2) {
            return VKR_TransSPIRV_Fail(c);
         }
         // The signed zero capability is passed on only if the device supports it; the extension
         // and the execution mode below are tested against the same flag.
         if (in.w[1] != spv::CapabilitySignedZeroInfNanPreserve ||
             c->in->signedZeroInfNanPreserve) {
            VKR_TransSPIRV_RequireCapability(c, in.w[1]);
         }
         c->geometryStreams |= in.w[1] == spv::CapabilityGeometryStreams;
         break;
      case spv::OpExtension:
         // The sizes are in bytes: 4 for the instruction's first word, then 22 characters and
         // their terminating zero. The extension still goes into `headerTail`, with its place and
         // word count noted so that it can be found again.
         if (!c->in->signedZeroInfNanPreserve && in.count * 4 >= 4 + 23 &&
             memcmp(in.w + 1, "SPV_KHR_float_controls", 23) == 0) {
            c->floatControlsAt = c->headerTail.size();
            c->floatControlsWords = in.count;
         }
         c->headerTail.insert(c->headerTail.end(), in.w, in.w + in.count);
         break;
      case spv::OpMemoryModel:
         c->headerTail.insert(c->headerTail.end(), in.w, in.w + in.count);
         break;
      case spv::OpExtInstImport:
         if (in.count >= 2 && in.w[1] != c->privateSet) {
            // One private set a module: the parser keeps the last import of
            // the name, and another one would stay in the variant under it.
            if (in.count >= 4 && memcmp(in.w + 2, "TSN.001", 8) == 0) {
               return VKR_TransSPIRV_Fail(c);
            }
            c->headerTail.insert(c->headerTail.end(), in.w, in.w + in.count);
         }
         break;
      case spv::OpEntryPoint:
         if (!c->entryWords.empty() || in.count < 4) {
            return VKR_TransSPIRV_Fail(c);  // one entry point a module
         }
         if (in.w[1] != VKR_TransSPIRV_ExecutionModelOf(c->in->stage)) {
            return VKR_TransSPIRV_Fail(c);  // the rules of one stage applied to another's module
         }
         c->execModel = in.w[1];
         c->entryWords.assign(in.w, in.w + in.count);
         // The entry point ends with a list of interface variables, and the walk has not yet
         // reached their declarations. Its words are therefore held back, and only the place where
         // they belong among the header words is noted.
         c->entryPointAt = c->headerTail.size();
         break;
      case spv::OpExecutionMode:
      case spv::OpExecutionModeId:
         // Shim3D asks for signed zeros everywhere; a device without them
         // gets the mode left out.
         if (in.count >= 3 && in.w[2] == spv::ExecutionModeSignedZeroInfNanPreserve &&
             !c->in->signedZeroInfNanPreserve) {
            break;
         }
         // Remembers that the module already declares the transform feedback mode, which is copied
         // with the others.
         c->hasXfbMode |= in.count >= 3 && in.w[2] == spv::ExecutionModeXfb;
         VKR_TransSPIRV_Copy(c, SPIRV_SECTION_EXECUTION_MODE, in);
         break;
      case spv::OpString:
      case spv::OpSource:
      case spv::OpSourceExtension:
      case spv::OpSourceContinued:
      case spv::OpModuleProcessed:
         VKR_TransSPIRV_Copy(c, SPIRV_SECTION_STRINGS, in);
         break;
      case spv::OpName:
         // A name must not outlive its id, so dropped variables, dropped ids and split outputs
         // lose theirs.
         if (in.count >= 2 && !VKR_TransSPIRV_IsDroppedVar(c, in.w[1]) &&
             !VKR_TransSPIRV_IsDroppedId(c, in.w[1]) && !VKR_TransSPIRV_IsSplitOutput(c, in.w[1])) {
            VKR_TransSPIRV_Copy(c, SPIRV_SECTION_NAMES, in);
         }
         break;
      case spv::OpMemberName:
         VKR_TransSPIRV_Copy(c, SPIRV_SECTION_NAMES, in);
         break;
      case spv::OpDecorate:
         if (!Decorate(c, in)) {
            return false;
         }
         break;
      case spv::OpMemberDecorate:
      case spv::OpDecorateString:
         VKR_TransSPIRV_Copy(c, SPIRV_SECTION_ANNOTATIONS, in);
         break;
      case spv::OpDecorationGroup:
      case spv::OpGroupDecorate:
      case spv::OpGroupMemberDecorate:
      case spv::OpDecorateId:
         return VKR_TransSPIRV_Fail(
             c); // never made by the translator; ids could hide dropped variables
      case spv::OpTypeBool:
      case spv::OpTypeInt:
      case spv::OpTypeFloat:
      case spv::OpTypeVector:
         if (!RequiredTypeIsSeeded(c, in)) {
            return VKR_TransSPIRV_Fail(c);
         }
         break;
      // Image types come from the emitter's own records, so the module's ids for them are retired
      // here.
      case spv::OpTypeImage:
      case spv::OpTypeSampledImage:
         if (in.count >= 2) {
            VKR_TransSPIRV_DropId(c, in.w[1]);
         }
         break;
      case spv::OpTypePointer: {
         if (in.count < 4) {
            return VKR_TransSPIRV_Fail(c);
         }
         const SPIRVParseIdRecord *p = VKR_TransSPIRV_Record(c, in.w[3]);
         // Pointers to images go with the image types they name. Other pointers in the same
         // storage class, such as those to samplers, are kept.
         if (in.w[2] == spv::StorageClassUniformConstant && p != nullptr &&
             (p->kind == SPIRV_KIND_IMAGE || p->kind == SPIRV_KIND_SAMPLED_IMAGE)) {
            VKR_TransSPIRV_DropId(c, in.w[1]);
            break;
         }
         VKR_TransSPIRV_Copy(c, SPIRV_SECTION_GLOBALS, in);
         break;
      }
      case spv::OpConstant:
      case spv::OpConstantTrue:
      case spv::OpConstantFalse:
         VKR_TransSPIRV_NoteType(c, in);
         VKR_TransSPIRV_Copy(c, SPIRV_SECTION_CONSTANTS, in);
         break;
      case spv::OpVariable:
         if (!Variable(c, in)) {
            return false;
         }
         break;
      case spv::OpExtInst:
         // The test against 0 covers a module that imports no private set.
         if (in.count >= 4 && in.w[3] == c->privateSet && c->privateSet != 0) {
            break;  // applied by the parser
         }
         VKR_TransSPIRV_NoteType(c, in);
         VKR_TransSPIRV_Copy(c, SPIRV_SECTION_GLOBALS, in);
         break;
      // Line marks carry only debug information, so leaving them out changes nothing in the
      // declarations.
      case spv::OpLine:
      case spv::OpNoLine:
         break;
      case spv::OpFunction:
         *at = pos;
         return true;
      default:
         // Types, composite constants and other global instructions keep their module order in one
         // section, so each still follows the ids it uses.
         VKR_TransSPIRV_NoteType(c, in);
         VKR_TransSPIRV_Copy(c, SPIRV_SECTION_GLOBALS, in);
         break;
      }
      pos += in.count;
   }
   *at = pos;
   // A module with no function also ends in success, with `*at` at the end of its words and not on
   // an OpFunction.
   return true;
}
