// Fixed-function draws on the GPU runner (test support).
#include "lib/stateFFP/tests/ffpRender.h"

#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>

#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/tests/targiDecoded.h"

namespace {

// Copies the raw bit patterns, four bytes for each float in host order, so values reach the GPU
// buffers without any conversion.
std::vector<uint8_t> Bytes(const std::vector<float> &v)
{
   std::vector<uint8_t> b(v.size() * 4);
   std::memcpy(b.data(), v.data(), b.size());
   return b;
}

// The vertex program for a pixel program: position from attribute 0, and
// every GENERIC[i] input of the pixel program (i 0 or 1) from attribute 1 + i
// at the same register, so that the interfaces match exactly.
std::string VSText(const std::vector<uint32_t> &ps, std::string *error)
{
   // Builds the text by walking the pixel program's declared inputs. For one that reads GENERIC[1]
   // at register 2, the loop adds "DCL OUT[2], GENERIC[1]" and "1: MOV OUT[2], IN[2]", and the
   // program closes with "2: END".
   const DecodedProgram d = TARGIDecode(ps.data(), static_cast<uint32_t>(ps.size()));
   std::string dcl = "VERT DCL IN[0], GENERIC[0] DCL IN[1], GENERIC[1] DCL IN[2], GENERIC[2] DCL OUT[0], POSITION ";
   std::string code = "0: MOV OUT[0], IN[0] ";
   // Instruction numbers go on from the position move, which is number 0.
   uint32_t n = 1;
   for (const DecodedDcl *in : d.DclsOf(TARGI_FILE_IN)) {
      if (!in->hasSemantic || in->semantic == TARGI_SEM_POSITION) {
         continue;  // the pixel position comes from the rasterizer
      }
      // Only two attributes follow the position, so a generic index above 1 has no source.
      // Register 0 is refused because OUT[0] already holds the position.
      if (in->semantic != TARGI_SEM_GENERIC || in->semanticIndex > 1 || in->first == 0) {
         *error = "pixel input the runner does not feed";
         // The empty string is the failure signal; FFPRender_Draw tests for it and returns with
         // the error set here.
         return "";
      }
      const std::string r = std::to_string(in->first);
      dcl += "DCL OUT[" + r + "], GENERIC[" + std::to_string(in->semanticIndex) + "] ";
      code += std::to_string(n++) + ": MOV OUT[" + r + "], IN[" + std::to_string(1 + in->semanticIndex) + "] ";
   }
   return dcl + code + std::to_string(n) + ": END";
}

// The program's text parsed and scanned, its scan merged as the renderer
// merges it before translating (no neighbour signature).
SpirvProgram Parse(const std::vector<uint32_t> &words)
{
   // The dump hands over a heap string that must be released with free once it has been parsed.
   char *text = TARGIDump_ToStringPlain(words.data());
   SpirvProgram p = SpirvVariant_Parse(text);
   std::free(text);
   // A program that did not parse comes back with scanned false and its scan unmerged, so every
   // caller checks scanned before using the result. The patch map is required by the call but not
   // used afterwards.
   if (p.scanned) {
      uint32_t patchMap[4];
      TARGIScan_ApplySignature(nullptr, TARGIFormat_ShaderType(p.program.data()), &p.scan, patchMap);
   }
   return p;
}

}  // namespace

FFPRenderResult FFPRender_DrawPixels(const std::vector<uint32_t> &psProgram, const float (*scratch)[4],
                                     uint32_t numScratch, const std::vector<FFPRenderPixel> &pixels)
{
   // An empty vertex stage makes FFPRender_Draw generate a pass-through program that matches the
   // pixel program's inputs.
   return FFPRender_Draw(FFPRenderStage{}, FFPRenderStage{psProgram, scratch, numScratch}, pixels);
}

// Translates both stages, draws one triangle per requested pixel into a 4 x 4 float target and
// reads the whole target back. Each failing step returns early with error set and no pixels, so
// callers look at error first.
FFPRenderResult FFPRender_Draw(const FFPRenderStage &vs, const FFPRenderStage &ps,
                               const std::vector<FFPRenderPixel> &pixels)
{
   FFPRenderResult res;
   const std::vector<uint32_t> &psProgram = ps.program;
   const float (*scratch)[4] = ps.scratch;
   const uint32_t numScratch = ps.numScratch;
   // Vertex program: three attributes from texel buffers 0..2, per vertex.
   std::string vsText;
   if (vs.program.empty()) {
      vsText = VSText(psProgram, &res.error);
   } else {
      char *t = TARGIDump_ToStringPlain(vs.program.data());
      vsText = t;
      std::free(t);
   }
   if (vsText.empty()) {
      return res;
   }
   SpirvProgram vp = SpirvVariant_Parse(vsText.c_str());
   // The same merge as in Parse, done here directly because this program may exist only as
   // generated text and not as words.
   if (vp.scanned) {
      uint32_t patchMap[4];
      TARGIScan_ApplySignature(nullptr, TARGI_SHADER_VERT, &vp.scan, patchMap);
   }
   if (!vp.scanned) {
      res.error = "vertex program did not parse";
      return res;
   }
   SPIRVVariantKey vkey = SpirvVariant_GenericKey(TARGI_SHADER_VERT, vp.scan, vp.resources);
   SPIRVBindingLayout vlayout = SpirvVariant_DenseLayout(vp.scan, vkey);
   // Attribute i reads slot i and advances once per vertex. These fields are filled in after the
   // dense layout was derived, so the buffer bindings are set by hand below.
   vkey.vertexBufferAttribCount = 3;
   for (uint8_t i = 0; i < 3; i++) {
      vkey.vertexBufferAttribs[i] = i;
      vkey.vertexBufferSlots[i] = i;
      vkey.perVertexSlots[i] = 1;
   }
   // Puts the attribute buffers at bindings 0, 1 and 2, the same numbers the draw's binding list
   // uses.
   vlayout.firstVertexBufferBinding = 0;
   const uint32_t vsSlots = vs.numScratch;
   if (vsSlots != 0) {
      vlayout.extraCounts[SPIRV_EXTRA_SCRATCH] = static_cast<uint16_t>(vsSlots);
      vlayout.extraBindings[SPIRV_EXTRA_SCRATCH] = 3;  // after the three attribute buffers
   }
   SpirvCall vcall;
   vcall.key = &vkey;
   vcall.layout = &vlayout;
   SpirvTranslation vt = SpirvVariant_Translate(vp, vcall);
   // Either missing words or a reported problem counts as failure; "refused" fills in when the
   // translator gave no message.
   if (vt.words.empty() || !vt.problem.empty()) {
      res.error = "vertex program: " + (vt.problem.empty() ? std::string("refused") : vt.problem);
      return res;
   }

   // Pixel program through its text, CONSTSCRATCH at binding 0 of its set.
   SpirvProgram pp = Parse(psProgram);
   if (!pp.scanned) {
      res.error = "pixel program did not parse";
      return res;
   }
   SPIRVVariantKey pkey = SpirvVariant_GenericKey(TARGI_SHADER_FRAG, pp.scan, pp.resources);
   SPIRVBindingLayout playout = SpirvVariant_DenseLayout(pp.scan, pkey);
   // At least one slot is declared even without constants, so the uniform buffer bound below is
   // never empty.
   const uint32_t slots = numScratch == 0 ? 1 : numScratch;
   playout.extraCounts[SPIRV_EXTRA_SCRATCH] = static_cast<uint16_t>(slots);
   // The binding equals the number of constant buffers the program declares: 0 with none, 2 when
   // two bits of the mask are set.
   playout.extraBindings[SPIRV_EXTRA_SCRATCH] =
      static_cast<uint8_t>(__builtin_popcount(pp.scan.constantBuffers));
   SpirvCall pcall;
   pcall.key = &pkey;
   pcall.layout = &playout;
   SpirvTranslation pt = SpirvVariant_Translate(pp, pcall);
   if (pt.words.empty() || !pt.problem.empty()) {
      res.error = "pixel program: " + (pt.problem.empty() ? std::string("refused") : pt.problem);
      return res;
   }
   // Stored before the draw, so the translated words are still there for the caller when the draw
   // itself fails.
   res.psWords = pt.words;

   // One small triangle around each pixel centre (a pixel is 0.5 wide in
   // clip space on the 4 x 4 target).
   std::vector<float> pos, col, extra;
   // Pixel i sits at column i % 4 and row i / 4, and entries past the sixteenth are ignored. For i
   // = 5 both centre coordinates are -1 + 0.5 + 0.25 = -0.25, the middle of pixel (1, 1).
   for (size_t i = 0; i < pixels.size() && i < 16; i++) {
      const float cx = -1.0f + 0.5f * static_cast<float>(i % 4) + 0.25f;
      const float cy = -1.0f + 0.5f * static_cast<float>(i / 4) + 0.25f;
      // A pixel reaches 0.25 from its centre in clip space, so 0.15 keeps the triangle inside its
      // own pixel while still covering the centre where the sample is taken.
      const float d = 0.15f;
      const float v[3][2] = {{cx - d, cy - d}, {cx + d, cy - d}, {cx, cy + d}};
      for (const auto &p : v) {
         // With w at 1 the depth is z itself. All three corners carry the same z, colour and
         // extra, so interpolation gives the pixel program exactly the requested values.
         pos.insert(pos.end(), {p[0], p[1], pixels[i].z, 1.0f});
         col.insert(col.end(), pixels[i].color.begin(), pixels[i].color.end());
         extra.insert(extra.end(), pixels[i].extra.begin(), pixels[i].extra.end());
      }
   }
   // Starts at zero and is sized by slots, not numScratch: without constants the copy loop does
   // nothing and one zero register is bound.
   std::vector<float> cb(static_cast<size_t>(slots) * 4, 0.0f);
   for (uint32_t s = 0; s < numScratch; s++) {
      std::memcpy(&cb[s * 4], scratch[s], 16);
   }
   GpuDraw d;
   d.shaders = {{TARGI_SHADER_VERT, vt.words}, {TARGI_SHADER_FRAG, pt.words}};
   // Set 0 belongs to the vertex stage and set 1 to the pixel stage. The buffer order fixes the
   // attributes: position is IN[0], color is IN[1] and extra is IN[2], so in the generated program
   // they feed GENERIC[0] and GENERIC[1].
   d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(pos)},
                 {GpuBindingKind::UniformTexelBuffer, 0, 1, VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(col)},
                 {GpuBindingKind::UniformTexelBuffer, 0, 2, VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(extra)},
                 {GpuBindingKind::UniformBuffer, 1, playout.extraBindings[SPIRV_EXTRA_SCRATCH], 0, Bytes(cb)}};
   // Bound under the same condition, and at the same binding 3, as the layout entry made before
   // translation; the two must change together.
   if (vsSlots != 0) {
      std::vector<float> vcb(static_cast<size_t>(vsSlots) * 4);
      std::memcpy(vcb.data(), vs.scratch, vcb.size() * 4);
      d.bindings.push_back({GpuBindingKind::UniformBuffer, 0, 3, 0, Bytes(vcb)});
   }
   d.vertexCount = static_cast<uint32_t>(pos.size() / 4);
   // A 32-bit float target returns results without clamping or quantisation to a normalised
   // format.
   d.target = GpuTarget::Rgba32Float;
   GpuResult r = GpuRun_Draw(d);
   if (!r.error.empty()) {
      res.error = r.error;
      return res;
   }
   // All sixteen pixels are returned however many were requested; those past the end of the list
   // were not covered by any triangle.
   for (uint32_t i = 0; i < 16; i++) {
      std::array<float, 4> p{};
      for (uint32_t c = 0; c < 4; c++) {
         p[c] = GpuRun_PixelFloat(r, i % 4, i / 4, c);
      }
      res.pixels.push_back(p);
   }
   return res;
}

// The runner's messages without the validation layer's performance
// warnings about vertex-stage outputs the pixel stage does not read.
static std::string WithoutUnreadOutputWarnings(const std::string &messages)
{
   std::string kept;
   size_t at = 0;
   while (at < messages.size()) {
      size_t nl = messages.find('\n', at);
      // The newline stays with its line, and a last line without one runs to the end of the text,
      // so kept lines are joined back unchanged.
      nl = nl == std::string::npos ? messages.size() : nl + 1;
      const std::string line = messages.substr(at, nl - at);
      if (line.find("UNASSIGNED-CoreValidation-Shader-OutputNotConsumed") == std::string::npos) {
         kept += line;
      }
      at = nl;
   }
   return kept;
}

// Runs the vertex program, and the geometry program if there is one, with transform feedback on
// the last of them, then unpacks the captured words into 32 registers per vertex. A pixel program
// is optional and adds the 4 x 4 target to the result.
FFPRenderVertexResult FFPRender_DrawVertices(const FFPRenderVertexDraw &draw)
{
   FFPRenderVertexResult res;
   SpirvProgram vp = Parse(draw.vs.program);
   if (!vp.scanned) {
      res.error = "vertex program did not parse";
      return res;
   }
   const uint32_t numInputs = static_cast<uint32_t>(draw.inputs.size());
   // Checked before the input count is narrowed to uint8_t and used to index the key's attribute
   // arrays.
   if (numInputs > 16 || draw.vertexCount == 0) {
      res.error = "bad vertex list";
      return res;
   }
   // The last stage before the rasterizer: its every declared output
   // component, register by register, goes to buffer 0.
   SpirvProgram gp;
   if (!draw.gsProgram.empty()) {
      gp = Parse(draw.gsProgram);
      if (!gp.scanned) {
         res.error = "geometry program did not parse";
         return res;
      }
   }
   const TARGIScanInfo &captured = draw.gsProgram.empty() ? vp.scan : gp.scan;
   bool writesPointSize = false;
   SPIRVStreamOutLinkage link{};
   link.rasterizedStream = 0;
   uint32_t words = 0;
   for (uint32_t r = 0; r < 32; r++) {
      uint8_t mask = 0;
      for (uint32_t c = 0; c < 4; c++) {
         const uint8_t sem = captured.outputSemantics[r][c];
         if (sem != TARGI_SCAN_NO_SEMANTIC) {
            // Noted before the filter below, because the point size mode depends on whether the
            // program writes a size, not on whether that size is captured.
            writesPointSize |= sem == TARGI_SEM_PSIZE;
            if (!draw.captureBuiltins && (sem == TARGI_SEM_PSIZE || sem == TARGI_SEM_CLIP_DISTANCE)) {
               continue;
            }
            mask = static_cast<uint8_t>(mask | 1u << c);
         }
      }
      // Kept in the result because the unpacking at the end walks these same masks to find where
      // each captured word belongs.
      res.outputMasks[r] = mask;
      if (mask != 0) {
         link.entries[link.entryCount++] = {0, static_cast<uint8_t>(r), mask, 0};
         words += static_cast<uint32_t>(__builtin_popcount(mask));
      }
   }
   if (words == 0) {
      res.error = "program without outputs";
      return res;
   }
   // Captured components are packed without gaps, four bytes each. A full register and one with
   // only x and y give 4 + 2 = 6 words, a stride of 24.
   link.strides[0] = static_cast<uint16_t>(4 * words);

   SPIRVVariantKey vkey = SpirvVariant_GenericKey(TARGI_SHADER_VERT, vp.scan, vp.resources);
   SPIRVBindingLayout vlayout = SpirvVariant_DenseLayout(vp.scan, vkey);
   vkey.vertexBufferAttribCount = static_cast<uint8_t>(numInputs);
   for (uint8_t i = 0; i < numInputs; i++) {
      vkey.vertexBufferAttribs[i] = i;
      vkey.vertexBufferSlots[i] = i;
      vkey.perVertexSlots[i] = 1;
   }
   vlayout.firstVertexBufferBinding = 0;
   if (draw.vs.numScratch != 0) {
      vlayout.extraCounts[SPIRV_EXTRA_SCRATCH] = static_cast<uint16_t>(draw.vs.numScratch);
      // The first binding after the attribute buffers; the buffer pushed further down uses
      // numInputs as well.
      vlayout.extraBindings[SPIRV_EXTRA_SCRATCH] = static_cast<uint8_t>(numInputs);
   }
   // Only the last stage before the rasterizer may carry the capture linkage, so with a geometry
   // program the vertex key is left without it.
   if (draw.gsProgram.empty()) {
      vkey.linkage = &link;
      vkey.streamOutCount = static_cast<uint16_t>(link.entryCount);
      vkey.pointSizeMode = writesPointSize ? 2 : 1;
   }
   SpirvCall vcall;
   vcall.key = &vkey;
   vcall.layout = &vlayout;
   SpirvTranslation vt = SpirvVariant_Translate(vp, vcall);
   if (vt.words.empty() || !vt.problem.empty()) {
      res.error = "vertex program: " + (vt.problem.empty() ? std::string("refused") : vt.problem);
      return res;
   }
   res.vsWords = vt.words;

   GpuDraw d;
   d.shaders = {{TARGI_SHADER_VERT, vt.words}};
   if (!draw.gsProgram.empty()) {
      SPIRVVariantKey gkey = SpirvVariant_GenericKey(TARGI_SHADER_GEOM, gp.scan, gp.resources);
      SPIRVBindingLayout glayout = SpirvVariant_DenseLayout(gp.scan, gkey);
      const uint32_t gsSlots = draw.numGsScratch == 0 ? 1 : draw.numGsScratch;
      glayout.extraCounts[SPIRV_EXTRA_SCRATCH] = static_cast<uint16_t>(gsSlots);
      // Takes the first number after the dense ranges; the geometry buffer is bound under the same
      // number in set 2.
      glayout.extraBindings[SPIRV_EXTRA_SCRATCH] = static_cast<uint8_t>(glayout.firstVertexBufferBinding);
      gkey.linkage = &link;
      gkey.streamOutCount = static_cast<uint16_t>(link.entryCount);
      // Points out of the geometry stage need a size.
      gkey.pointSizeMode = writesPointSize ? 2 : (gp.scan.outputTopology == TARGI_TOPO_POINTS ? 1 : 0);
      SpirvCall gcall;
      gcall.key = &gkey;
      gcall.layout = &glayout;
      SpirvTranslation gt = SpirvVariant_Translate(gp, gcall);
      if (gt.words.empty() || !gt.problem.empty()) {
         res.error = "geometry program: " + (gt.problem.empty() ? std::string("refused") : gt.problem);
         return res;
      }
      res.gsWords = gt.words;
      d.shaders.push_back({TARGI_SHADER_GEOM, gt.words});
      std::vector<float> gcb(static_cast<size_t>(gsSlots) * 4, 0.0f);
      if (draw.numGsScratch != 0) {
         std::memcpy(gcb.data(), draw.gsScratch, static_cast<size_t>(draw.numGsScratch) * 16);
      }
      d.bindings.push_back({GpuBindingKind::UniformBuffer, 2, glayout.firstVertexBufferBinding, 0, Bytes(gcb)});
   }
   for (uint32_t j = 0; j < numInputs; j++) {
      // Every input buffer covers the full vertex count. A list that is too short leaves zeros in
      // all four components, w included, and surplus entries are dropped.
      std::vector<float> v(static_cast<size_t>(draw.vertexCount) * 4, 0.0f);
      for (uint32_t i = 0; i < draw.vertexCount && i < draw.inputs[j].size(); i++) {
         std::memcpy(&v[4 * i], draw.inputs[j][i].data(), 16);
      }
      d.bindings.push_back({GpuBindingKind::UniformTexelBuffer, 0, j, VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(v)});
   }
   if (draw.vs.numScratch != 0) {
      std::vector<float> cb(static_cast<size_t>(draw.vs.numScratch) * 4);
      std::memcpy(cb.data(), draw.vs.scratch, cb.size() * 4);
      d.bindings.push_back({GpuBindingKind::UniformBuffer, 0, numInputs, 0, Bytes(cb)});
   }
   if (!draw.psProgram.empty()) {
      SpirvProgram pp = Parse(draw.psProgram);
      if (!pp.scanned) {
         res.error = "pixel program did not parse";
         return res;
      }
      SPIRVVariantKey pkey = SpirvVariant_GenericKey(TARGI_SHADER_FRAG, pp.scan, pp.resources);
      SPIRVBindingLayout playout = SpirvVariant_DenseLayout(pp.scan, pkey);
      // CONSTSCRATCH after the dense ranges.
      const uint32_t psSlots = draw.numPsScratch == 0 ? 1 : draw.numPsScratch;
      const uint32_t scratchBinding = playout.firstVertexBufferBinding;
      playout.extraCounts[SPIRV_EXTRA_SCRATCH] = static_cast<uint16_t>(psSlots);
      playout.extraBindings[SPIRV_EXTRA_SCRATCH] = static_cast<uint8_t>(scratchBinding);
      SpirvCall pcall;
      pcall.key = &pkey;
      pcall.layout = &playout;
      SpirvTranslation pt = SpirvVariant_Translate(pp, pcall);
      if (pt.words.empty() || !pt.problem.empty()) {
         res.error = "pixel program: " + (pt.problem.empty() ? std::string("refused") : pt.problem);
         return res;
      }
      res.psWords = pt.words;
      d.shaders.push_back({TARGI_SHADER_FRAG, pt.words});
      std::vector<float> pcb(static_cast<size_t>(psSlots) * 4, 0.0f);
      if (draw.numPsScratch != 0) {
         std::memcpy(pcb.data(), draw.psScratch, static_cast<size_t>(draw.numPsScratch) * 16);
      }
      d.bindings.push_back({GpuBindingKind::UniformBuffer, 1, scratchBinding, 0, Bytes(pcb)});
      // Resources and samplers take their bindings in register order among
      // the declared ones (the dense layout).
      for (const FFPRenderTexture &t : draw.textures) {
         // Counts the declared resources and samplers below this register. With both declared at
         // 0, 2 and 3, a texture for register 3 gets rank 2, so its bindings are the two first
         // bindings plus 2.
         uint32_t resourceRank = 0, samplerRank = 0;
         for (uint32_t r = 0; r < t.sampler; r++) {
            resourceRank += pp.scan.resourceDims[r] != 0;
            samplerRank += (pp.scan.samplers >> r) & 1;
         }
         // An undeclared register has no place in the dense layout, and binding it would reuse the
         // number of the next declared one.
         if (pp.scan.resourceDims[t.sampler] == 0 || ((pp.scan.samplers >> t.sampler) & 1) == 0) {
            continue;  // the program does not sample it
         }
         GpuBinding image{GpuBindingKind::SampledImage, 1, playout.firstTextureBinding + resourceRank, t.format,
                          t.data};
         image.image = t.image;
         GpuBinding sampler{GpuBindingKind::Sampler, 1, playout.firstSamplerBinding + samplerRank, 0, {}};
         sampler.sampler = t.filter;
         d.bindings.push_back(image);
         d.bindings.push_back(sampler);
      }
   } else {
      // Without a pixel program nothing is rasterized and only the captured outputs come back.
      d.rasterizerDiscard = true;
   }
   d.topology = draw.topology;
   d.vertexCount = draw.vertexCount;
   d.target = GpuTarget::Rgba32Float;
   // A geometry program can emit more or fewer vertices than it receives, so the caller states the
   // expected number; otherwise it is one per input vertex.
   const uint32_t capturedVertices = draw.gsProgram.empty() ? draw.vertexCount : draw.capturedVertices;
   // The size is in bytes: 6 words for 3 vertices need 72.
   d.xfbBufferSizes = {4 * words * capturedVertices};
   GpuResult r = GpuRun_Draw(d);
   // Has to come before the error test, so that a run whose only messages are those warnings
   // counts as a success.
   if (draw.allowUnreadOutputs) {
      r.error = WithoutUnreadOutputWarnings(r.error);
   }
   if (!r.error.empty()) {
      res.error = r.error;
      return res;
   }
   // Guards the raw reads below, which trust the buffer to hold words floats for each captured
   // vertex.
   if (r.xfb.size() != 1 || r.xfb[0].size() < 4u * words * capturedVertices) {
      res.error = "transform feedback buffer missing";
      return res;
   }
   const float *f = reinterpret_cast<const float *>(r.xfb[0].data());
   for (uint32_t i = 0; i < capturedVertices; i++) {
      std::array<std::array<float, 4>, 32> regs{};
      // Reads in the order the linkage was built, registers first and then components, moving on
      // only for captured ones. With masks 0xF and 0x3 on registers 0 and 1, word 4 lands in
      // regs[1][0]; components not captured stay zero.
      const float *v = f + static_cast<size_t>(i) * words;
      for (uint32_t r2 = 0; r2 < 32; r2++) {
         for (uint32_t c = 0; c < 4; c++) {
            if (res.outputMasks[r2] & (1u << c)) {
               regs[r2][c] = *v++;
            }
         }
      }
      res.outputs.push_back(regs);
   }
   if (!draw.psProgram.empty()) {
      for (uint32_t i = 0; i < 16; i++) {
         std::array<float, 4> p{};
         for (uint32_t c = 0; c < 4; c++) {
            p[c] = GpuRun_PixelFloat(r, i % 4, i / 4, c);
         }
         res.pixels.push_back(p);
      }
   }
   return res;
}
