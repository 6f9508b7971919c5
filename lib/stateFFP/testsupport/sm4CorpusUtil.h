// The shared corpus as the SM4 tests read it: the manifest's DXBC rows, the
// valid shaders that the parser refuses on purpose (by reason), and the
// files read in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "public/shaderSM4.h"

namespace sm4test {

struct CorpusEntry {
   std::string file;
   std::string stage;    // vs ps gs hs ds cs
   std::string version;  // 4.0 4.1 5.0 5.1
   std::string expect;   // valid invalid unknown
};

// Valid shaders that the parser refuses on purpose, by reason.
enum Refusal {
   kOpcodeAbove217,  // tiled-resource opcodes past the 218-row table
   kMinPrecision,    // extended operand tokens with precision bits
   kTypeAbove40,     // stencil-reference and inner-coverage operands
   kHullIcbInDecls,  // an icb in the hull declaration phase
   kSharedSignatureComponents,  // depth and coverage both outside registers with mask x
   kRefusalCount,
};

inline const char *RefusalName(Refusal r)
{
   static const char *const names[kRefusalCount] = {
      "opcode above 217", "minimum-precision operand", "operand type above 40", "icb in the hull declarations",
      "shared signature components"};
   return names[r];
}

struct KnownRefusal {
   const char *file;
   Refusal reason;
};

inline constexpr KnownRefusal kKnownRefusals[] = {
   {"sm4/03b848f57046.dxbc", kOpcodeAbove217},
   {"sm4/121594c72aa1.dxbc", kOpcodeAbove217},
   {"sm4/15ba8e5ff621.dxbc", kOpcodeAbove217},
   {"sm4/68b25c6e8538.dxbc", kOpcodeAbove217},
   {"sm4/69ba5dbe10b5.dxbc", kOpcodeAbove217},
   {"sm4/721c2bf5e43a.dxbc", kOpcodeAbove217},
   {"sm4/7debf1fecc14.dxbc", kOpcodeAbove217},
   {"sm4/a39d8e85ffcb.dxbc", kOpcodeAbove217},
   {"sm4/a51a55d7573f.dxbc", kOpcodeAbove217},
   {"sm4/bcc5a07165fd.dxbc", kOpcodeAbove217},
   {"sm4/c443463b6a52.dxbc", kOpcodeAbove217},
   {"sm4/d07fce98c13c.dxbc", kOpcodeAbove217},
   {"sm4/d751159677eb.dxbc", kOpcodeAbove217},
   {"sm4/59e5c2526091.dxbc", kMinPrecision},
   {"sm4/6b209085604f.dxbc", kMinPrecision},
   {"sm4/c35960d8c372.dxbc", kMinPrecision},
   {"sm4/c9c7d93ffe8d.dxbc", kMinPrecision},
   {"sm4/ff9e735d8935.dxbc", kMinPrecision},
   {"sm4/41e24a076387.dxbc", kTypeAbove40},
   {"sm4/a5a1c48c2b5c.dxbc", kTypeAbove40},
   {"sm4/2b8d9663eca7.dxbc", kHullIcbInDecls},
   {"sm4/5058694b310c.dxbc", kHullIcbInDecls},
   {"sm4/63534d9a8134.dxbc", kHullIcbInDecls},
   {"sm4/b0330ca44996.dxbc", kHullIcbInDecls},
   {"sm4/6b4209523a36.dxbc", kSharedSignatureComponents},
   {"sm4/c60fed9f0e16.dxbc", kSharedSignatureComponents},
   {"sm4/d7721dd542e1.dxbc", kSharedSignatureComponents},
};

inline const KnownRefusal *FindKnownRefusal(const std::string &file)
{
   for (const KnownRefusal &k : kKnownRefusals) {
      if (file == k.file) {
         return &k;
      }
   }
   return nullptr;
}

// The corpus folder: CORVEL_CORPUS_DIR from the environment, else the one
// the build was configured with.
inline std::filesystem::path CorpusDir(const char *configured)
{
   const char *env = std::getenv("CORVEL_CORPUS_DIR");
   return env != nullptr && *env != '\0' ? std::filesystem::path(env) : std::filesystem::path(configured);
}

inline std::vector<CorpusEntry> ReadManifest(const std::filesystem::path &dir)
{
   std::vector<CorpusEntry> entries;
   std::ifstream in(dir / "manifest.tsv");
   std::string line;
   std::getline(in, line);  // header
   while (std::getline(in, line)) {
      std::vector<std::string> cols;
      std::stringstream ss(line);
      std::string col;
      while (std::getline(ss, col, '\t')) {
         cols.push_back(col);
      }
      if (cols.size() >= 11 && cols[1] == "dxbc") {
         entries.push_back({cols[0], cols[2], cols[3], cols[10]});
      }
   }
   return entries;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path &p)
{
   std::ifstream in(p, std::ios::binary);
   return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// SM4ProgramType of the manifest's stage column; compute for anything else.
inline uint32_t ProgramTypeOfStage(const std::string &stage)
{
   if (stage == "vs") return SM4_PROGRAM_VERTEX;
   if (stage == "ps") return SM4_PROGRAM_PIXEL;
   if (stage == "gs") return SM4_PROGRAM_GEOMETRY;
   if (stage == "hs") return SM4_PROGRAM_HULL;
   if (stage == "ds") return SM4_PROGRAM_DOMAIN;
   return SM4_PROGRAM_COMPUTE;
}

}  // namespace sm4test
