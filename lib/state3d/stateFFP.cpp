// Fixed-function state snapshot and its text.
#include "lib/state3d/stateFFP.h"

#include <cstdlib>
#include <cstring>

#include "lib/state3d/shaderDump.h"
#include "lib/svga/svga3dUtil.h"
#include "platform/qelbase/util.h"
#include "public/diagText.h"

namespace {

// The first assert may be an inequality because the render-state copy is sized by the context's
// array: a shorter source leaves zeros at the end of the snapshot's. The stage assert runs the
// other way, since the context may hold more stages than the eight taken. The remaining sizes must
// match exactly for the block copies in StateFFPDump_TakeSnapshot.
static_assert(QEL3D_MAX_RENDER_STATES <= kStateFFPRenderStates);
static_assert(QEL3D_MAX_TEXTURE_STAGES >= kStateFFPTextureStages);
static_assert(QEL3D_MAX_TEXTURE_STATE_NAMES == kStateFFPTextureStateNames);
static_assert(QEL3D_MAX_TRANSFORMS == kStateFFPMatrices);
static_assert(QEL3D_MAX_LIGHTS == kStateFFPLights);
static_assert(sizeof(StateFFPShaderConsts) == sizeof(QEL3dShaderConsts));

// Shader types 1 (vertex) and 2 (pixel) of the context record.
constexpr uint32_t kVertexSlot = 0;
constexpr uint32_t kPixelSlot = 1;

// Open does not check this bound. The deepest nesting in use is 4: root, shaderConsts,
// vertexShader, fValues. Raise it before nesting past 8.
constexpr uint32_t kMaxDepth = 8;

// Members one per line, indented four spaces per level, separated by ",\n".
struct Writer {
   // Must be set up with DynBuf_Init before the first Append.
   DynBuf out;
   uint32_t depth = 0;
   // first[d] is true while the open container at level d has no member yet. The extra entry makes
   // index kMaxDepth valid.
   bool first[kMaxDepth + 1] = {};
};

void Append(Writer &w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void Append(Writer &w, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   DiagText_VPrintf<512>(&w.out, fmt, args);
   va_end(args);
}

// Writes the separator before an item instead of after it, so the last member gets no trailing
// comma. At depth 1, "zero" gets four spaces alone, while "viewport" after it gets ",\n" and then
// four spaces.
void StartItem(Writer &w)
{
   if (!w.first[w.depth]) {
      Append(w, ",\n");
   }
   w.first[w.depth] = false;
   for (uint32_t i = 0; i < w.depth; i++) {
      Append(w, "    ");
   }
}

void Open(Writer &w, const char *key, char bracket)
{
   StartItem(w);
   if (key != nullptr) {
      Append(w, "\"%s\" : ", key);
   }
   Append(w, "%c\n", bracket);
   // The depth rises after the bracket is written, so the key stands at the parent's indentation
   // and the members one level further in.
   w.depth++;
   w.first[w.depth] = true;
}

// The depth drops first, to line the bracket up with the line that opened it. No newline follows
// the bracket: the next StartItem or the enclosing Close writes it. The parent's first flag is
// already false, because Open went through StartItem.
void Close(Writer &w, char bracket)
{
   w.depth--;
   Append(w, "\n");
   for (uint32_t i = 0; i < w.depth; i++) {
      Append(w, "    ");
   }
   Append(w, "%c", bracket);
}

// Starts a member whose value the caller appends on the same line. A null key makes an array
// element, which has no name.
void Key(Writer &w, const char *key)
{
   StartItem(w);
   if (key != nullptr) {
      Append(w, "\"%s\" : ", key);
   }
}

double D(float f)
{
   return static_cast<double>(f);
}

void StateFFPDump_PrintUint(Writer &w, const char *key, uint32_t v)
{
   Key(w, key);
   Append(w, "%u", v);
}

void StateFFPDump_PrintFloat(Writer &w, const char *key, float v)
{
   Key(w, key);
   // Nine significant digits are enough for any finite float to read back to the same bits: 0.1f
   // prints as 0.100000001.
   Append(w, "%.9g", D(v));
}

void StateFFPDump_PrintFloat2(Writer &w, const char *key, const float v[2])
{
   Key(w, key);
   Append(w, "[%.9g, %.9g]", D(v[0]), D(v[1]));
}

void StateFFPDump_PrintInt4(Writer &w, const char *key, const int32_t v[4])
{
   Key(w, key);
   Append(w, "[%d, %d, %d, %d]", v[0], v[1], v[2], v[3]);
}

void StateFFPDump_PrintFloat4(Writer &w, const char *key, const float v[4])
{
   Key(w, key);
   Append(w, "[%.9g, %.9g, %.9g, %.9g]", D(v[0]), D(v[1]), D(v[2]), D(v[3]));
}

// Float and integer registers take one line per register, while the sixteen booleans share a
// single line and print as raw numbers.
void StateFFPDump_ShaderConsts(Writer &w, const char *key, const StateFFPShaderConsts &c)
{
   Open(w, key, '{');
   Open(w, "fValues", '[');
   for (const auto &f : c.f) {
      StateFFPDump_PrintFloat4(w, nullptr, f);
   }
   Close(w, ']');
   Open(w, "iValues", '[');
   for (const auto &i : c.i) {
      StateFFPDump_PrintInt4(w, nullptr, i);
   }
   Close(w, ']');
   Key(w, "bValues");
   Append(w, "[");
   for (uint32_t i = 0; i < 16; i++) {
      // The comma is written by hand because StartItem would put a line break between the values.
      Append(w, "%s%u", i == 0 ? "" : ", ", c.b[i]);
   }
   Append(w, "]");
   Close(w, '}');
}

// Writes two members, the token count and the disassembly. The second is a quoted string that
// starts on its own line and holds real line breaks, so readers of the text must not expect one
// line for it. Without tokens it is "".
void Shader(Writer &w, const char *countKey, const char *tokensKey, const StateFFPShader &s)
{
   StateFFPDump_PrintUint(w, countKey, s.numTokens);
   StartItem(w);
   Append(w, "\"%s\" :\n\"", tokensKey);
   if (s.tokens != nullptr && s.numTokens != 0) {
      char *text = ShaderDumpSM3_Program(s.tokens, s.numTokens);
      // The program text can be long, so it goes straight into the buffer and not through Append's
      // formatting.
      DynBuf_SafeAppend(&w.out, text, std::strlen(text));
      std::free(text);
   }
   Append(w, "\"");
}

bool CopyShader(const QEL3dShaderBinding &b, StateFFPShader *s)
{
   // A context id of -1 becomes 0xFFFFFFFF here, which is kStateFFPNoShader. The id is kept even
   // when there are no tokens to copy; numTokens and tokens then keep the zeros that the caller's
   // memset left.
   s->id = static_cast<uint32_t>(b.shaderId);
   if (s->id == kStateFFPNoShader || b.tokens == nullptr || b.tokenBytes / 4 == 0) {
      return true;
   }
   // Whole tokens count: 10 bytes give 2 tokens and the last two bytes are dropped.
   s->numTokens = b.tokenBytes / 4;
   s->tokens = static_cast<uint32_t *>(UtilSafeMalloc0(size_t{s->numTokens} * 4));
   std::memcpy(s->tokens, b.tokens, size_t{s->numTokens} * 4);
   return true;
}

}  // namespace

bool StateFFPDump_TakeSnapshot(const QEL3dContext *state, StateFFPSnapshot *snapshot)
{
   // Later steps rely on this: the third constant block, the tail of renderStates and the token
   // pointers of absent shaders are not written again. It also overwrites old token pointers
   // without freeing them, so a snapshot in use must go through StateFFPDump_FreeSnapshot before
   // it is taken again.
   std::memset(snapshot, 0, sizeof(*snapshot));
   StateFFPSnapshot &s = *snapshot;
   const QEL3dRect32 &v = state->viewport, &r = state->scissorRect;
   // The casts reinterpret large values as signed: 0xFFFFFFFF becomes -1.
   const int32_t viewport[4] = {int32_t(v.x), int32_t(v.y), int32_t(v.w), int32_t(v.h)};
   const int32_t scissor[4] = {int32_t(r.x), int32_t(r.y), int32_t(r.w), int32_t(r.h)};
   std::memcpy(s.viewport, viewport, sizeof(viewport));
   std::memcpy(s.scissorRect, scissor, sizeof(scissor));
   s.zRange[0] = state->zRange[0];
   s.zRange[1] = state->zRange[1];
   std::memcpy(s.renderStates, state->renderStates, sizeof(state->renderStates));
   s.numTextureStages = kStateFFPTextureStages;
   for (uint32_t t = 0; t < kStateFFPTextureStages; t++) {
      std::memcpy(s.textureStages[t], state->textureStages[t], sizeof(s.textureStages[t]));
   }
   const QEL3dMaterial &m = state->material;
   // The context keeps the face inside the material; the snapshot and its text hold it beside the
   // material.
   s.face = m.face;
   std::memcpy(s.material.diffuse, m.diffuse, sizeof(m.diffuse));
   std::memcpy(s.material.ambient, m.ambient, sizeof(m.ambient));
   std::memcpy(s.material.specular, m.specular, sizeof(m.specular));
   std::memcpy(s.material.emissive, m.emissive, sizeof(m.emissive));
   s.material.shininess = m.shininess;
   std::memcpy(s.clipPlanes, state->clipPlanes, sizeof(s.clipPlanes));
   std::memcpy(s.matrices, state->transforms, sizeof(s.matrices));
   s.numLights = kStateFFPLights;
   // Copied field by field because the context keeps enabled outside the nested data record, so
   // the two layouts need not agree.
   for (uint32_t i = 0; i < kStateFFPLights; i++) {
      const QEL3dLight &in = state->lights[i];
      StateFFPLight &out = s.lights[i];
      out.enabled = in.enabled;
      out.type = in.data.type;
      out.inWorldSpace = in.data.inWorldSpace;
      std::memcpy(out.diffuse, in.data.diffuse, sizeof(out.diffuse));
      std::memcpy(out.specular, in.data.specular, sizeof(out.specular));
      std::memcpy(out.ambient, in.data.ambient, sizeof(out.ambient));
      std::memcpy(out.position, in.data.position, sizeof(out.position));
      std::memcpy(out.direction, in.data.direction, sizeof(out.direction));
      out.range = in.data.range;
      out.falloff = in.data.falloff;
      out.attenuation0 = in.data.attenuation0;
      out.attenuation1 = in.data.attenuation1;
      out.attenuation2 = in.data.attenuation2;
      out.theta = in.data.theta;
      out.phi = in.data.phi;
   }
   // Whole-block copies, valid because the sizes are asserted equal above. Index 0 is vertex and 1
   // is pixel, the order StateFFPDump_ToText expects.
   std::memcpy(&s.shaderConsts[0], &state->vsConsts, sizeof(state->vsConsts));
   std::memcpy(&s.shaderConsts[1], &state->psConsts, sizeof(state->psConsts));
   if (!CopyShader(state->shaders[kVertexSlot], &s.vertexShader) ||
       !CopyShader(state->shaders[kPixelSlot], &s.pixelShader)) {
      StateFFPDump_FreeSnapshot(snapshot);
      return false;
   }
   return true;
}

// Calling it again on the same snapshot does nothing more, since the zeroed pointers are null and
// free ignores null.
void StateFFPDump_FreeSnapshot(StateFFPSnapshot *snapshot)
{
   std::free(snapshot->vertexShader.tokens);
   std::free(snapshot->pixelShader.tokens);
   std::memset(snapshot, 0, sizeof(*snapshot));
}

char *StateFFPDump_ToText(const StateFFPSnapshot *snapshot)
{
   const StateFFPSnapshot &s = *snapshot;
   Writer w;
   DynBuf_Init(&w.out);
   // Open sets the flag just for the level it enters, so the root's must be set here, or the text
   // would begin with ",\n".
   w.first[0] = true;
   Open(w, nullptr, '{');
   StateFFPDump_PrintUint(w, "zero", 0);
   StateFFPDump_PrintInt4(w, "viewport", s.viewport);
   StateFFPDump_PrintInt4(w, "scissorRect", s.scissorRect);
   StateFFPDump_PrintFloat2(w, "zRange", s.zRange);
   Open(w, "renderStates", '{');
   // Entry 0 is not printed. The bound 98 stays inside the 100 entries of the array.
   for (uint32_t rs = 1; rs <= 98; rs++) {
      StateFFPDump_PrintUint(w, SVGA3dUtil_RenderStateName(rs), s.renderStates[rs]);
   }
   Close(w, '}');
   // The loop is clamped to the array, but the printed count is the stored one: a count of 9 would
   // print as 9 above eight stages.
   const uint32_t stages = s.numTextureStages < kStateFFPTextureStages ? s.numTextureStages
                                                                       : kStateFFPTextureStages;
   StateFFPDump_PrintUint(w, "numTextureStages", s.numTextureStages);
   Open(w, "textureStages", '[');
   for (uint32_t t = 0; t < stages; t++) {
      Open(w, nullptr, '{');
      for (uint32_t ts = 1; ts <= 32; ts++) {
         StateFFPDump_PrintUint(w, SVGA3dUtil_TextureStateName(ts), s.textureStages[t][ts]);
      }
      Close(w, '}');
   }
   Close(w, ']');
   StateFFPDump_PrintUint(w, "face", s.face);
   Open(w, "material", '{');
   StateFFPDump_PrintFloat4(w, "diffuse", s.material.diffuse);
   StateFFPDump_PrintFloat4(w, "ambient", s.material.ambient);
   StateFFPDump_PrintFloat4(w, "specular", s.material.specular);
   StateFFPDump_PrintFloat4(w, "emissive", s.material.emissive);
   StateFFPDump_PrintFloat(w, "shininess", s.material.shininess);
   Close(w, '}');
   Open(w, "clipPlanes", '[');
   for (const auto &plane : s.clipPlanes) {
      StateFFPDump_PrintFloat4(w, nullptr, plane);
   }
   Close(w, ']');
   Open(w, "matrices", '{');
   for (uint32_t m = 1; m <= 14; m++) {
      Open(w, SVGA3dUtil_TransformTypeName(m), '[');
      for (uint32_t row = 0; row < 4; row++) {
         // Sixteen consecutive floats are printed as four rows; row 3 starts at element 12.
         StateFFPDump_PrintFloat4(w, nullptr, &s.matrices[m][4 * row]);
      }
      Close(w, ']');
   }
   Close(w, '}');
   const uint32_t lights = s.numLights < kStateFFPLights ? s.numLights : kStateFFPLights;
   StateFFPDump_PrintUint(w, "numLights", s.numLights);
   Open(w, "lights", '[');
   for (uint32_t i = 0; i < lights; i++) {
      const StateFFPLight &l = s.lights[i];
      Open(w, nullptr, '{');
      StateFFPDump_PrintUint(w, "enabled", l.enabled);
      StateFFPDump_PrintUint(w, "type", l.type);
      StateFFPDump_PrintUint(w, "inWorldSpace", l.inWorldSpace);
      StateFFPDump_PrintFloat4(w, "diffuse", l.diffuse);
      StateFFPDump_PrintFloat4(w, "specular", l.specular);
      StateFFPDump_PrintFloat4(w, "ambient", l.ambient);
      StateFFPDump_PrintFloat4(w, "position", l.position);
      StateFFPDump_PrintFloat4(w, "direction", l.direction);
      StateFFPDump_PrintFloat(w, "range", l.range);
      StateFFPDump_PrintFloat(w, "falloff", l.falloff);
      StateFFPDump_PrintFloat(w, "attenuation0", l.attenuation0);
      StateFFPDump_PrintFloat(w, "attenuation1", l.attenuation1);
      StateFFPDump_PrintFloat(w, "attenuation2", l.attenuation2);
      StateFFPDump_PrintFloat(w, "theta", l.theta);
      StateFFPDump_PrintFloat(w, "phi", l.phi);
      Close(w, '}');
   }
   Close(w, ']');
   Open(w, "shaderConsts", '{');
   StateFFPDump_ShaderConsts(w, "vertexShader", s.shaderConsts[0]);
   StateFFPDump_ShaderConsts(w, "fragmentShader", s.shaderConsts[1]);
   Close(w, '}');
   // The pixel shader comes before the vertex shader here, the reverse of the constants above. The
   // member order is pinned by the snapshot test.
   Shader(w, "pixelShaderNumTokens", "pixelShaderTokens", s.pixelShader);
   Shader(w, "vertexShaderNumTokens", "vertexShaderTokens", s.vertexShader);
   Close(w, '}');
   // Close leaves the line open, so the text's last newline is written here.
   Append(w, "\n");
   return DynBuf_DetachString(&w.out);
}
