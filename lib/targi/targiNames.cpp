// Name tables of the codes of the program format, indexed by code. The
// printer and the text parser share them, so their contents cannot drift.
#include <cstring>

#include "lib/targi/targiOpcodes.h"

namespace {

// In these tables the position of a name is its code: FRAG is 1 and COMP is 5. Inserting, removing
// or moving an entry changes the codes of the names around it, for printing and for lookup alike.
constexpr const char *kShaderTypes[] = {"VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP"};
constexpr const char *kSections[] = {"DEFAULT", "HS_DECLS", "HS_CONTROL_POINT_PHASE", "HS_FORK_PHASE",
                                     "HS_JOIN_PHASE"};
// Names are unique within a table but not across tables: IN is 2 here and 0 in kSigKinds, so a
// lookup needs the right table id. The first entry is the text NULL, not a null pointer.
constexpr const char *kFiles[] = {
   "NULL", "CONST", "IN", "OUT", "TEMP", "SAMP", "IMM", "IMMX", "TEMPX", "RES",
   "CONSTINT", "CONSTBOOL", "CB", "PRIMID", "CONSTSCRATCH", "OUTDEPTH", "RASTERIZER",
   "OUTPUT_COVERAGE_MASK", "OUTPUT_CONTROL_POINT_ID", "INPUT_FORK_INSTANCE_ID", "INPUT_DOMAIN_POINT",
   "INPUT_CONTROL_POINT", "STREAM", "INPUT_GS_INSTANCE_ID", "INPUT_PATCH_CONSTANT", "UAV",
   "INPUT_COVERAGE_MASK", "INPUT_JOIN_INSTANCE_ID", "OUTPUT_CONTROL_POINT", "OUTPUT_DEPTH_GREATER_EQUAL",
   "OUTPUT_DEPTH_LESS_EQUAL", "INPUT_THREAD_ID", "INPUT_THREAD_GROUP_ID", "INPUT_THREAD_ID_IN_GROUP",
   "INPUT_THREAD_ID_IN_GROUP_FLATTENED", "THREAD_GROUP_SHARED_MEMORY", "FUNCTION_BODY", "FUNCTION_TABLE",
   "INTERFACE", "THIS_POINTER"};
constexpr const char *kProperties[] = {
   "GS_INPUT_PRIMITIVE", "GS_OUTPUT_PRIMITIVE", "GS_MAX_OUTPUT_VERTICES", "INDEX_RANGE", "FS_KIND",
   "INPUT_CONTROL_POINT_COUNT", "OUTPUT_CONTROL_POINT_COUNT", "TESS_DOMAIN", "TESS_PARTITIONING",
   "TESS_OUTPUT_PRIMITIVE", "HS_MAX_TESS_FACTOR", "HS_FORK_INSTANCE_COUNT", "HS_JOIN_INSTANCE_COUNT",
   "GS_INSTANCE_COUNT", "REFACTORING_ALLOWED", "ENABLE_RAW_AND_STRUCTURED_BUFFERS",
   "ENABLE_DOUBLE_PRECISION_FLOAT_OPS", "FORCE_EARLY_DEPTH_STENCIL", "THREAD_GROUP_COUNT"};
constexpr const char *kImmTypes[] = {"FLT32", "UINT32", "INT32", "BOOL", "ARRAY32", "DOUBLE"};
// DOUBLE is 6 here but 5 in kImmTypes, so a code of one table must not be used with the other.
constexpr const char *kReturnTypes[] = {"UNORM", "SNORM", "SINT", "UINT", "FLOAT", "MIXED", "DOUBLE",
                                        "CONTINUED", "UNUSED"};
constexpr const char *kDimensions[] = {"UNKNOWN", "1D", "2D", "3D", "CUBE", "1DARRAY", "2DARRAY",
                                       "BUFFER", "2DMS", "2DMSARRAY", "CUBEARRAY", "RAW_BUFFER",
                                       "STRUCTURED_BUFFER"};
constexpr const char *kInterpolations[] = {"CONSTANT", "LINEAR", "PERSPECTIVE", "LINEAR_CENTROID",
                                           "LINEAR_SAMPLE", "PERSPECTIVE_CENTROID", "PERSPECTIVE_SAMPLE"};
constexpr const char *kSemantics[] = {
   "POSITION", "COLOR", "FOG", "PSIZE", "GENERIC", "NORMAL", "PRIM_ID", "INSTANCEID", "BLENDWEIGHT",
   "BLENDINDICES", "TANGENT", "BINORMAL", "TESSFACTOR", "DEPTH", "SAMPLE", "VIEWPORTINDEX", "VERTEXID",
   "LAYER", "CLIP_DISTANCE", "CULL_DISTANCE", "IS_FRONTFACE", "FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR", "FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR",
   "FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR", "FINAL_QUAD_U_INSIDE_TESSFACTOR", "FINAL_QUAD_V_INSIDE_TESSFACTOR",
   "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_INSIDE_TESSFACTOR", "FINAL_LINE_DETAIL_TESSFACTOR", "FINAL_LINE_DENSITY_TESSFACTOR"};
// Numbered apart from kSemantics even where the names agree: POSITION is 1 here and 0 there, and
// the run from FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR to the end starts at 11 here and at 21 there.
// Some spellings differ too, such as IS_FRONT_FACE here and IS_FRONTFACE there.
constexpr const char *kSysValues[] = {
   "UNDEFINED", "POSITION", "CLIP_DISTANCE", "CULL_DISTANCE", "RENDER_TARGET_ARRAY_INDEX",
   "VIEWPORT_ARRAY_INDEX", "VERTEX_ID", "PRIMITIVE_ID", "INSTANCE_ID", "IS_FRONT_FACE", "SAMPLE_INDEX",
   "FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR", "FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_QUAD_U_EQ_1_EDGE_TESSFACTOR", "FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR", "FINAL_QUAD_U_INSIDE_TESSFACTOR",
   "FINAL_QUAD_V_INSIDE_TESSFACTOR", "FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR",
   "FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR", "FINAL_TRI_INSIDE_TESSFACTOR", "FINAL_LINE_DETAIL_TESSFACTOR",
   "FINAL_LINE_DENSITY_TESSFACTOR"};
// The five plain primitives take codes 0 to 4, so PATCH_n has code n + 4: PATCH_1 is 5 and
// PATCH_32 is 36.
constexpr const char *kInputPrimitives[] = {
   "POINT", "LINE", "TRIANGLE", "LINE_ADJACENCY", "TRIANGLE_ADJACENCY",
   "PATCH_1", "PATCH_2", "PATCH_3", "PATCH_4", "PATCH_5", "PATCH_6", "PATCH_7", "PATCH_8",
   "PATCH_9", "PATCH_10", "PATCH_11", "PATCH_12", "PATCH_13", "PATCH_14", "PATCH_15", "PATCH_16",
   "PATCH_17", "PATCH_18", "PATCH_19", "PATCH_20", "PATCH_21", "PATCH_22", "PATCH_23", "PATCH_24",
   "PATCH_25", "PATCH_26", "PATCH_27", "PATCH_28", "PATCH_29", "PATCH_30", "PATCH_31", "PATCH_32"};
constexpr const char *kTopologies[] = {"POINTS", "LINE_STRIP", "TRIANGLE_STRIP"};
constexpr const char *kStreams[] = {"STREAM_0", "STREAM_1", "STREAM_2", "STREAM_3"};
constexpr const char *kDomains[] = {"ISOLINE", "TRI", "QUAD"};
constexpr const char *kPartitionings[] = {"INTEGER", "POW2", "FRACTIONAL_ODD", "FRACTIONAL_EVEN"};
constexpr const char *kTessOutputs[] = {"POINT", "LINE", "TRIANGLE_CW", "TRIANGLE_CCW"};
constexpr const char *kUAVKinds[] = {"TYPED", "RAW", "STRUCTURED"};
constexpr const char *kComponents[] = {"x", "y", "z", "w"};
constexpr const char *kSigKinds[] = {"IN", "PC", "OUT"};
// Only 0 and 1 have a name. Any other nonzero value gets null from TARGINames_Name, so a flag has
// to be reduced to 0 or 1 before it is looked up.
constexpr const char *kBools[] = {"false", "true"};

// The length comes from sizeof, so the argument must be the array itself; with a pointer the
// division would give a wrong count.
#define TABLE(t) TARGINameTable{t, (uint32_t)(sizeof(t) / sizeof(t[0]))}
// Indexed by TARGINameTableId, so the rows must stand in the order of that enum. Two swapped rows
// would still compile and would answer with names of the wrong table.
constexpr TARGINameTable kTables[] = {
   TABLE(kShaderTypes), TABLE(kSections), TABLE(kFiles), TABLE(kProperties), TABLE(kImmTypes),
   TABLE(kReturnTypes), TABLE(kDimensions), TABLE(kInterpolations), TABLE(kSemantics), TABLE(kSysValues),
   TABLE(kInputPrimitives), TABLE(kTopologies), TABLE(kStreams), TABLE(kDomains), TABLE(kPartitionings),
   TABLE(kTessOutputs), TABLE(kUAVKinds), TABLE(kComponents), TABLE(kSigKinds), TABLE(kBools),
};
#undef TABLE
// TARGINames_Get checks an id against TARGI_NAMES_COUNT only, so this equality is what keeps its
// index inside kTables.
static_assert(sizeof(kTables) / sizeof(kTables[0]) == TARGI_NAMES_COUNT, "one entry per name table");
// The arrays take their size from their initialisers, so a forgotten name, or a missing comma that
// joins two strings into one, makes the count too small and stops the build here. The asserts
// compare lengths only; the order of the names has to be checked by eye.
static_assert(sizeof(kShaderTypes) / sizeof(kShaderTypes[0]) == TARGI_SHADER_COUNT);
static_assert(sizeof(kSections) / sizeof(kSections[0]) == TARGI_SECTION_COUNT);
static_assert(sizeof(kFiles) / sizeof(kFiles[0]) == TARGI_FILE_COUNT);
static_assert(sizeof(kProperties) / sizeof(kProperties[0]) == TARGI_PROP_COUNT);
static_assert(sizeof(kImmTypes) / sizeof(kImmTypes[0]) == TARGI_IMM_COUNT);
static_assert(sizeof(kReturnTypes) / sizeof(kReturnTypes[0]) == TARGI_RET_COUNT);
static_assert(sizeof(kDimensions) / sizeof(kDimensions[0]) == TARGI_DIM_COUNT);
static_assert(sizeof(kInterpolations) / sizeof(kInterpolations[0]) == TARGI_INTERP_COUNT);
static_assert(sizeof(kSemantics) / sizeof(kSemantics[0]) == TARGI_SEM_COUNT);
static_assert(sizeof(kSysValues) / sizeof(kSysValues[0]) == TARGI_SV_COUNT);
static_assert(sizeof(kInputPrimitives) / sizeof(kInputPrimitives[0]) == TARGI_PRIM_COUNT);
static_assert(sizeof(kTopologies) / sizeof(kTopologies[0]) == TARGI_TOPO_COUNT);
static_assert(sizeof(kStreams) / sizeof(kStreams[0]) == TARGI_STREAM_COUNT);
static_assert(sizeof(kDomains) / sizeof(kDomains[0]) == TARGI_DOMAIN_COUNT);
static_assert(sizeof(kPartitionings) / sizeof(kPartitionings[0]) == TARGI_PARTITION_COUNT);
static_assert(sizeof(kTessOutputs) / sizeof(kTessOutputs[0]) == TARGI_TESSOUT_COUNT);
static_assert(sizeof(kUAVKinds) / sizeof(kUAVKinds[0]) == TARGI_UAV_KIND_COUNT);

}  // namespace

// Returns a reference to static data, so the result can be kept and is never null.
const TARGINameTable &TARGINames_Get(TARGINameTableId id)
{
   // An id out of range falls back to row 0, the shader types, instead of reading past the table.
   return kTables[id < TARGI_NAMES_COUNT ? (uint32_t)id : 0u];
}

// For TARGI_NAMES_DIMENSION, code 4 gives CUBE and code 13, one past the last entry, gives null.
// Callers have to handle the null before they print the result.
const char *TARGINames_Name(TARGINameTableId id, uint32_t code)
{
   const TARGINameTable &t = TARGINames_Get(id);
   return code < t.count ? t.names[code] : nullptr;
}

// Linear search that returns the index of the match, so it is the inverse of TARGINames_Name for
// the same id. The name needs no terminator, as only length bytes of it are read. Case matters:
// TRUE is not found among the bools.
int32_t TARGINames_Find(TARGINameTableId id, const char *name, uint32_t length)
{
   const TARGINameTable &t = TARGINames_Get(id);
   for (uint32_t i = 0; i < t.count; i++) {
      // Comparing lengths first keeps memcmp inside both strings and rules out prefixes: 2D with
      // length 2 skips 1D, matches entry 2 and is never taken for 2DARRAY. No entry is empty, so
      // length 0 gives -1.
      if (std::strlen(t.names[i]) == length && std::memcmp(t.names[i], name, length) == 0) {
         return (int32_t)i;
      }
   }
   return -1;
}
