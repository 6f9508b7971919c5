// DX context and word-array dumps.
#include "lib/state3d/qelContextDump.h"

#include <cstdarg>
#include <iterator>

#include "lib/svga/svga3dUtil.h"
#include "public/diagText.h"

namespace {

// Renders a bound-state record, or an array of words, as text in a growing buffer that each entry
// point creates, fills and detaches. The context dump walks the record section by section, from
// the shader stages to predication, while small helpers append an id, a list or a nested record.
// All text passes through one printf wrapper, so calls must run in output order and supply their
// own commas and brackets. Slot arrays are written at full size, used or not. An id with all bits
// set, kNoId, means nothing is bound.
constexpr uint32_t kNoId = 0xFFFFFFFFu;

// Stage records are kept VS, PS, GS, HS, DS, CS and printed in this order.
constexpr struct {
   const char *label;
   // Index into the context's stages array, which can differ from the row's place here: the fourth
   // row is DS and reads stages[4], the fifth is HS and reads stages[3].
   uint32_t stage;
} kStages[] = {{"VS", 0}, {"PS", 1}, {"GS", 2}, {"DS", 4}, {"HS", 3}, {"CS", 5}};
// The table above is written by hand for six stages, so a change in the count has to stop the
// build rather than leave a stage out of the dump.
static_assert(QEL3D_DX_NUM_STAGES == 6);

// The attribute lets the compiler check each call's values, from parameter 3 on, against the
// format in parameter 2.
void QELContextDump_Printf(DynBuf *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void QELContextDump_Printf(DynBuf *out, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   DiagText_VPrintf<2048>(out, fmt, args);
   va_end(args);
}

// An object id: null when unbound.
void Id(DynBuf *out, int32_t id)
{
   // Compared as unsigned, so a signed id of -1 matches 0xFFFFFFFF.
   if (static_cast<uint32_t>(id) == kNoId) {
      QELContextDump_Printf(out, "null");
   } else {
      QELContextDump_Printf(out, "%u", static_cast<uint32_t>(id));
   }
}

// The separator goes before each element but the first, so a count of 0 gives [] and ids 7 and -1
// give [7, null].
void QELContextDump_IdArray(DynBuf *out, const int32_t *ids, uint32_t count)
{
   QELContextDump_Printf(out, "[");
   for (uint32_t i = 0; i < count; i++) {
      QELContextDump_Printf(out, "%s", i == 0 ? "" : ", ");
      Id(out, ids[i]);
   }
   QELContextDump_Printf(out, "]");
}

void QELContextDump_VertexBuffer(DynBuf *out, int32_t buffer, uint32_t stride, uint32_t offset)
{
   QELContextDump_Printf(out, "{ \"buffer\": ");
   Id(out, buffer);
   QELContextDump_Printf(out, ", \"stride\": %u, \"offset\": %u }", stride, offset);
}

// Constant buffer and view ids go through Id and can read null. The shader and sampler ids are
// printed as plain unsigned numbers, so -1 appears there as 4294967295.
void QELContextDump_Shader(DynBuf *out, const QEL3dDXStage &s)
{
   QELContextDump_Printf(out, "{ \"shaderId\": %u, \"constantBuffers\": [",
                         static_cast<uint32_t>(s.shaderId));
   for (uint32_t i = 0; i < QEL3D_DX_MAX_CONSTANT_BUFFERS; i++) {
      const QEL3dDXConstantBuffer &cb = s.constantBuffers[i];
      QELContextDump_Printf(out, "%s{ \"sid\": ", i == 0 ? "" : ", ");
      Id(out, cb.sid);
      QELContextDump_Printf(out, ", \"offsetInBytes\": %u, \"sizeInBytes\": %u }", cb.offsetInBytes,
                            cb.sizeInBytes);
   }
   QELContextDump_Printf(out, "], \"shaderResources\": ");
   QELContextDump_IdArray(out, s.shaderResourceViews, QEL3D_DX_MAX_SRVIEWS);
   QELContextDump_Printf(out, ", \"samplers\": [");
   for (uint32_t i = 0; i < QEL3D_DX_MAX_SAMPLERS; i++) {
      QELContextDump_Printf(out, "%s%u", i == 0 ? "" : ", ", static_cast<uint32_t>(s.samplers[i]));
   }
   // The context record keeps no code size.
   QELContextDump_Printf(out, "], \"codeSize\": %u }", 0u);
}

// Spells out the widening that a variadic call applies to a float anyway. The %.9g used with it
// keeps nine significant digits, enough to read the same float back.
double D(float f)
{
   return static_cast<double>(f);
}

}  // namespace

// The context must not be null, as it is dereferenced at once. Brackets opened in one format
// string are closed in a later one, so moving or dropping a section means adjusting the strings on
// both sides of it.
char *QELContextDump_DXContext(const QEL3dDXContext *context)
{
   const QEL3dDXContext &c = *context;
   DynBuf out;
   DynBuf_Init(&out);
   QELContextDump_Printf(&out, "{ \"shader\": { ");
   for (uint32_t i = 0; i < std::size(kStages); i++) {
      QELContextDump_Printf(&out, "%s\"%s\": ", i == 0 ? "" : ", ", kStages[i].label);
      QELContextDump_Shader(&out, c.stages[kStages[i].stage]);
   }
   QELContextDump_Printf(&out, " }, \"inputAssembly\": { \"layout\": %u, \"vertexBuffers\": [",
                         static_cast<uint32_t>(c.elementLayoutId));
   for (uint32_t i = 0; i < QEL3D_DX_MAX_VERTEX_BUFFERS; i++) {
      const QEL3dDXVertexBuffer &vb = c.vertexBuffers[i];
      QELContextDump_Printf(&out, "%s", i == 0 ? "" : ", ");
      QELContextDump_VertexBuffer(&out, vb.sid, vb.stride, vb.offset);
   }
   // The index buffer in the vertex buffers' shape: its format stands
   // where their stride does.
   QELContextDump_Printf(&out, "], \"indexBuffer\": ");
   QELContextDump_VertexBuffer(&out, c.indexBuffer.sid, c.indexBuffer.format, c.indexBuffer.offset);
   // The topology value is the whole word, but its name is looked up from the low byte alone:
   // 0x0103 prints the value 259 with the name of type 3.
   QELContextDump_Printf(&out,
                         ", \"indexBufferFormat\": { \"value\": %u, \"text\": \"%s\" }, "
                         "\"topology\": { \"value\": %u, \"text\": \"%s\" } }",
                         c.indexBuffer.format, SVGA3dUtil_FormatName(c.indexBuffer.format),
                         c.topology, SVGA3dUtil_PrimitiveTypeName(c.topology & 0xFF));
   QELContextDump_Printf(&out,
                         ", \"renderState\": { \"blend\": %u, \"blendFactor\": [%.9g, %.9g, %.9g, %.9g], "
                         "\"sampleMask\": %u, \"depthStencil\": %u, \"stencilRef\": %u, "
                         "\"rasterizer\": %u, \"depthStencilView\": %u, \"renderTargetViews\": ",
                         static_cast<uint32_t>(c.blendStateId), D(c.blendFactor[0]),
                         D(c.blendFactor[1]), D(c.blendFactor[2]), D(c.blendFactor[3]), c.sampleMask,
                         static_cast<uint32_t>(c.depthStencilStateId), c.stencilRef,
                         static_cast<uint32_t>(c.rasterizerStateId),
                         static_cast<uint32_t>(c.depthStencilViewId));
   QELContextDump_IdArray(&out, c.renderTargetViewIds, QEL3D_DX_MAX_RENDER_TARGETS);
   QELContextDump_Printf(&out, " }, \"streamOut\": { \"targets\": [");
   for (uint32_t i = 0; i < QEL3D_DX_MAX_SOTARGETS; i++) {
      QELContextDump_Printf(&out, "%s%u", i == 0 ? "" : ", ", static_cast<uint32_t>(c.soTargets[i]));
   }
   QELContextDump_Printf(&out, "], \"soid\": ");
   Id(&out, c.streamOutputId);
   QELContextDump_Printf(&out, " }, \"viewports\": [");
   for (uint32_t i = 0; i < QEL3D_DX_MAX_VIEWPORTS; i++) {
      const QEL3dDXViewport &v = c.viewports[i];
      QELContextDump_Printf(&out,
                            "%s{ \"x\": %.9g, \"y\": %.9g, \"width\": %.9g, \"height\": %.9g, "
                            "\"minDepth\": %.9g, \"maxDepth\": %.9g }",
                            i == 0 ? "" : ", ", D(v.x), D(v.y), D(v.width), D(v.height),
                            D(v.minDepth), D(v.maxDepth));
   }
   // Neither count limits the loops around it. Both arrays are printed in full, and the counts are
   // given beside them for the reader to apply.
   QELContextDump_Printf(&out, "], \"numViewports\": %u, \"numScissorRects\": %u, \"scissorRects\": [",
                         c.viewportCount, c.scissorCount);
   for (uint32_t i = 0; i < QEL3D_DX_MAX_SCISSORRECTS; i++) {
      const QEL3dDXSignedRect &r = c.scissorRects[i];
      QELContextDump_Printf(&out, "%s{ \"left\": %d, \"top\": %d, \"right\": %d, \"bottom\": %d }",
                            i == 0 ? "" : ", ", r.left, r.top, r.right, r.bottom);
   }
   QELContextDump_Printf(&out, "], \"predication\": { \"queryId\": ");
   Id(&out, c.predicate.queryId);
   QELContextDump_Printf(&out, ", \"predicateValue\": %u } }", c.predicate.value);
   return DynBuf_DetachString(&out);
}

// With a count of 0 the words are not read and the braces come out empty.
char *QELContextDump_Binary(const uint32_t *words, uint32_t count)
{
   DynBuf out;
   DynBuf_Init(&out);
   QELContextDump_Printf(&out, "binary\n[] = {");
   for (uint32_t i = 0; i < count; i++) {
      // Six words to a row: indexes 0, 6, 12 and so on start a new indented line, the rest follow
      // a space. The last word keeps its comma too, which a C initializer allows.
      QELContextDump_Printf(&out, "%s0x%08x,", i % 6 == 0 ? "\n   " : " ", words[i]);
   }
   QELContextDump_Printf(&out, "\n};\n");
   return DynBuf_DetachString(&out);
}
