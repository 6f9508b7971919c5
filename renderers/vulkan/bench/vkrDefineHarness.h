// A guest DX shader driven from the device model's define-time check through
// Shim3D's DXDefineShader to its first draw-time variant, on either shader
// route, with no device: a shader-module stand-in keeps the variant's words
// in place of vkCreateShaderModule. Shared by the define benchmark, the
// words check and the tool that records the words' hashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/targi/targiScan.h"

namespace vkrdefine {

enum Route : uint32_t { kTARGI = 0, kSPIRV = 1, kRouteCount };
inline const char *const kRouteNames[kRouteCount] = {"targi", "spirv"};

enum Stage : uint32_t { kCheck = 0, kDefine, kVariant, kTotal, kStageCount };
inline const char *const kStageNames[kStageCount] = {"check", "define", "variant", "total"};

struct Payload {
   std::string file;
   uint32_t type;  // SVGA3D shader type 1..6
   std::vector<uint32_t> tokens;
   std::vector<uint8_t> container;  // the whole DXBC file
   // What the first draw binds: every declared resource and UAV, from the
   // TARGI route's program (views are draw state, not measured).
   std::unique_ptr<TARGIScanInfo> scan;
   std::unique_ptr<TARGIScanResourceInfo> resources;
};

struct Times {
   double ns[kStageCount] = {};
   bool ok = false;
};

// The device-less renderer behind Shim3D (once per process).
void Start(void);
void UseRoute(Route r);

// Check, define and first variant of `p` on the current route; the shader
// is destroyed afterwards (not timed). The variant's words stay in
// KeptWords() until the next define.
Times DefineOnce(const Payload &p);
std::span<const uint32_t> KeptWords(void);

// The corpus shaders (manifest order) that pass the check and reach a
// module on both routes; `found` false when there is no corpus.
std::vector<Payload> LoadCorpus(const std::filesystem::path &dir, uint32_t *checked, bool *found);

// 64-bit FNV-1a over the words' bytes.
uint64_t HashWords(std::span<const uint32_t> words);

// One line per shader: its file, then each route's words hash in hex.
std::string WordsLine(const Payload &p, const uint64_t (&hashes)[kRouteCount]);

}  // namespace vkrdefine
