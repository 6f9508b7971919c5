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

#include "lib/stateFFP/stateFFPKey.h"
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

// ---- SM1-3 streams: the legacy define and the first draw-time variant ----
// A guest SM1-3 stream is checked and kept by the device model, bound in a
// device-model context and built at the first draw's flush (its key from the
// context, the stream translated to TARGI, the program defined with the
// renderer; the other stage takes the fixed-function variant it needs). The
// draw declares one FLOAT4 element per declared vertex input (a position
// alone for pixel streams) and draws one triangle on the no-op host; the
// renderer then makes the stage's first variant.

enum LegacyStage : uint32_t { kLCheck = 0, kLDefine, kLFlush, kLVariant, kLTotal, kLegacyStageCount };
inline const char *const kLegacyStageNames[kLegacyStageCount] = {"check", "define", "flush", "variant",
                                                                  "total"};

struct LegacyPayload {
   std::string file;
   std::string kind;  // "vs 2.0", "ps 1.4", ...
   uint32_t type;     // SVGA3D shader type: 1 vertex, 2 pixel
   std::vector<uint32_t> tokens;
   std::vector<StateFFPVertexElement> decls;
   std::unique_ptr<TARGIScanInfo> scan;
   std::unique_ptr<TARGIScanResourceInfo> resources;
};

struct LegacyTimes {
   double ns[kLegacyStageCount] = {};
   bool ok = false;
};

// Check, define, first draw and first variant of `p` on the current route;
// the shader is destroyed afterwards with its variants (not timed). The
// variant's words stay in KeptWords().
LegacyTimes LegacyDefineOnce(const LegacyPayload &p);

// The corpus's valid SM1-3 streams (manifest order) that pass the device
// model's check and reach a module on both routes.
std::vector<LegacyPayload> LoadLegacyCorpus(const std::string &dir, uint32_t *checked, bool *found);

std::string WordsLine(const std::string &file, const uint64_t (&hashes)[kRouteCount]);

// Every corpus shader's words line: the SM4/5 containers, then the SM1-3
// streams; `problem` names the first shader that reached no module on a
// route where it did before. Empty when there is no corpus.
std::vector<std::string> WordsTable(const std::filesystem::path &dir, std::string *problem);

}  // namespace vkrdefine
