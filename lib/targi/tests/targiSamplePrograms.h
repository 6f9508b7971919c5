// Emitter-built programs that the printer and the parser must carry through
// unchanged: one per shader type, one per statement kind, and seeded random
// instruction programs. Shared by the round-trip tests and the seed writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SampleProgram {
   std::string name;
   std::vector<uint32_t> words;
};

std::vector<SampleProgram> TARGISamples_RoundTrip();
// A program of `count` random instructions from `seed`.
std::vector<uint32_t> TARGISamples_Random(uint32_t seed, uint32_t count);
