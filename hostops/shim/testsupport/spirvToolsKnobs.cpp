// A stand-in SPIR-V tools library with knobs, for the bridge's tests: the
// validation result is set by SPIRVToolsKnobs_SetValidateResult, and the
// context is null while SPIRV_KNOBS_NULL_CONTEXT is set. Built a second
// time without spvDiagnosticDestroy (SPIRV_KNOBS_WITHOUT_DIAGNOSTIC_DESTROY).
#include <spirv-tools/libspirv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct spv_context_t {
   spv_target_env env;
};

namespace {

// Process-wide: a value set by one test stays until the next call to the setter.
int gValidateResult = SPV_SUCCESS;

spv_diagnostic NewDiagnostic(const char *text)
{
   auto *d = new spv_diagnostic_t{};
   // Copied to the heap because callers may pass a stack buffer; spvDiagnosticDestroy releases it
   // with free.
   d->error = strdup(text);
   return d;
}

}  // namespace

extern "C" {

// Exported explicitly so that a test can look it up even when the library is built with hidden
// visibility.
__attribute__((visibility("default"))) void SPIRVToolsKnobs_SetValidateResult(int result)
{
   gValidateResult = result;
}

spv_context spvContextCreate(spv_target_env env)
{
   // Only the variable's presence counts, so an empty value also yields the null context.
   if (std::getenv("SPIRV_KNOBS_NULL_CONTEXT") != nullptr) {
      return nullptr;
   }
   return new spv_context_t{env};
}

void spvContextDestroy(spv_context context)
{
   delete context;
}

// Ignores the module words; the outcome depends on the knob alone.
spv_result_t spvValidateBinary(const spv_const_context, const uint32_t *, const size_t,
                               spv_diagnostic *diagnostic)
{
   if (gValidateResult != SPV_SUCCESS && diagnostic != nullptr) {
      char text[64];
      // The longest int takes 11 characters, so the text needs at most 24 bytes with its
      // terminator.
      std::snprintf(text, sizeof(text), "knob result %d", gValidateResult);
      *diagnostic = NewDiagnostic(text);
   }
   return static_cast<spv_result_t>(gValidateResult);
}

spv_result_t spvBinaryToText(const spv_const_context, const uint32_t *, const size_t, const uint32_t,
                             spv_text *, spv_diagnostic *diagnostic)
{
   if (diagnostic != nullptr) {
      *diagnostic = NewDiagnostic("knob disassembly");
   }
   // Fails unconditionally and leaves the text output unwritten, so callers must not read it.
   return SPV_ERROR_INVALID_BINARY;
}

spv_result_t spvTextToBinaryWithOptions(const spv_const_context, const char *, const size_t,
                                        const uint32_t, spv_binary *, spv_diagnostic *diagnostic)
{
   if (diagnostic != nullptr) {
      *diagnostic = NewDiagnostic("knob assembly");
   }
   // As with disassembly, no binary is produced and only the diagnostic is filled.
   return SPV_ERROR_INVALID_TEXT;
}

void spvTextDestroy(spv_text text)
{
   delete text;
}

void spvBinaryDestroy(spv_binary binary)
{
   delete binary;
}

#ifndef SPIRV_KNOBS_WITHOUT_DIAGNOSTIC_DESTROY
void spvDiagnosticDestroy(spv_diagnostic diagnostic)
{
   if (diagnostic != nullptr) {
      // The string came from strdup and the struct from new, so each needs its own kind of
      // release.
      std::free(diagnostic->error);
      delete diagnostic;
   }
}
#endif

}  // extern "C"
