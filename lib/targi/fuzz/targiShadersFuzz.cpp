// Guest-derived inputs of the built-in shaders: byte 0 picks the road.
//   even: the rest is a conversion key (the video blit fills it from guest
//         surface formats and options); keys the library accepts must build.
//   odd:  the rest declares a vertex program's outputs, four bytes each
//         (register, semantic, index, mask), whose position-last list feeds
//         both wide-line geometry shaders in the form of byte 0's bit 1.
// Every program built must pass the bounded reader. No stop is expected on
// either road: one is a finding.
#include <cstdint>
#include <cstring>

#include "lib/targi/targiParse.h"
#include "lib/targi/targiShaders.h"
#include "public/targiEmit.h"

namespace {

void Check(TARGIProgram *p)
{
   if (p == nullptr || !TARGIParse_Validate(p, TARGIFormat_ProgramLength(p))) {
      __builtin_trap();
   }
   TARGIEmit_FreeProgram(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   uint8_t mode = data[0];
   data++;
   size--;
   if ((mode & 1) == 0) {
      TARGIShadersConvertKey key{};
      std::memcpy(&key, data, size < sizeof key ? size : sizeof key);
      if (TARGIShaders_IsFormatConvertSupported(&key)) {
         Check(TARGIShaders_BuildFormatConvertPS(&key));
      }
      return 0;
   }
   // The vertex stage declares at most 32 registers, of the semantics the
   // name table knows.
   TARGIEmitContext *vs = TARGIEmit_Create(TARGI_SHADER_VERT);
   for (size_t i = 0; i + 4 <= size && TARGIEmit_GetNumOutputs(vs) < TARGI_MAX_OUTPUTS; i += 4) {
      TARGIEmit_OutputAtRegister(vs, data[i + 1] % TARGI_SEM_COUNT, data[i + 2], data[i] % 32, data[i + 3] & 0xF);
   }
   uint32_t n = TARGIEmit_GetNumOutputs(vs);
   static TARGIShadersOutputEntry list[TARGI_MAX_OUTPUTS + 1];
   bool position = TARGIEmit_GetOutputsPositionLast(vs, list, n);
   TARGIEmit_Destroy(vs);
   if (!position) {
      return 0;
   }
   uint32_t count = 0;
   while (count < n && list[count].semantic != TARGI_SEM_POSITION) {
      count++;
   }
   count++;  // the position entry
   uint32_t form = (mode >> 1) & 1;
   Check(TARGIShaders_BuildWideLineGS(list, count, form));
   Check(TARGIShaders_BuildWideLineTriangleGS(list, count, form));
   return 0;
}
