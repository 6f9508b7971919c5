// Fuzzes the SM1-3 token reader: arbitrary bytes for both shader kinds, once
// as given and once behind an accepted version token. The reader must stop
// within one step per token and never leave [start, end].
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/svga/shaderSM3.h"

namespace {

constexpr uint32_t kVersions[] = {0xFFFE0100, 0xFFFE0101, 0xFFFE0200, 0xFFFE0201, 0xFFFE0300,
                                  0xFFFF0100, 0xFFFF0101, 0xFFFF0102, 0xFFFF0103, 0xFFFF0104,
                                  0xFFFF0200, 0xFFFF0201, 0xFFFF0300};

void Check(bool cond)
{
   if (!cond) {
      std::abort();
   }
}

void Walk(const uint8_t *data, size_t size, bool pixel)
{
   ShaderReaderSM3 r;
   if (!ShaderParse_InitSM3(data, size, pixel, &r)) {
      Check(r.flags & SHADER_READER_SM3_ERROR);
      return;
   }
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   size_t steps = 0;
   const uint8_t *before = r.cursor;
   while (ShaderParse_NextInstructionSM3(&r, &inst, &info)) {
      Check(r.cursor > before && r.cursor <= r.end);
      before = r.cursor;
      Check(++steps <= size / 4);
      Check(ShaderOpcodeInfoSM3_SrcCount(info) <= 4);
   }
   Check(r.cursor >= r.start && r.cursor <= r.end);
   // A clean stop happens only at the end token in the last position.
   if (!(r.flags & SHADER_READER_SM3_ERROR)) {
      Check(r.cursor == r.end);
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Walk(data, size, false);
   Walk(data, size, true);
   if (size >= 1) {
      // Exactly sized: version token chosen by the first byte, then the rest.
      std::vector<uint8_t> buf(size - 1 + 4);
      const uint32_t v = kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])];
      std::memcpy(buf.data(), &v, 4);
      if (size > 1) {
         std::memcpy(buf.data() + 4, data + 1, size - 1);
      }
      Walk(buf.data(), buf.size(), (v >> 16) == 0xFFFF);
   }
   return 0;
}
