// The sixteen object tables of the device model: one row each with its name,
// memory pool, bucket count, maximum of objects, start-bucket formula and
// rehash trigger. The start-bucket function of a row is the one formula that
// define, lookup and rehash use for that table.
#pragma once

#include <cstdint>

#include "main/qelMemMgr.h"
#include "role/svga/svgaCacheHT.h"

enum SVGATableId : uint32_t {
   SVGA_TABLE_SURFACE = 0,
   SVGA_TABLE_SHADER,
   SVGA_TABLE_CONTEXT,
   SVGA_TABLE_DX_RTVIEW,
   SVGA_TABLE_DX_DSVIEW,
   SVGA_TABLE_DX_SRVIEW,
   SVGA_TABLE_DX_UAVIEW,
   SVGA_TABLE_DX_ELEMENTLAYOUT,
   SVGA_TABLE_DX_BLENDSTATE,
   SVGA_TABLE_DX_DEPTHSTENCIL,
   SVGA_TABLE_DX_RASTERIZER,
   SVGA_TABLE_DX_SAMPLER,
   SVGA_TABLE_DX_CONTEXT,
   SVGA_TABLE_DX_SHADER,
   SVGA_TABLE_DX_STREAMOUT,
   SVGA_TABLE_DX_QUERY,
   SVGA_TABLE_COUNT,
};

inline constexpr uint32_t SVGA_FIRST_DX_TABLE = SVGA_TABLE_DX_RTVIEW;
inline constexpr uint32_t SVGA_NUM_DX_TABLES = SVGA_TABLE_COUNT - SVGA_FIRST_DX_TABLE;

// ---- start buckets (all arithmetic wraps at 32 bits) ----

inline uint32_t SVGA_SurfaceStartBucket(uint32_t sid, uint32_t buckets)
{
   return (sid * 3u) & (buckets - 1);
}

inline uint32_t SVGA_ContextStartBucket(uint32_t cid, uint32_t = 512)
{
   return (cid * 3u) & 0x1FFu;
}

// Legacy shader key: type 1 (vertex) or 2 (pixel) in bits 28..31, the context
// id in bits 16..27, the shader id in bits 0..15. Defines refuse parts that do
// not fit (`SVGA_ShaderKeyAdmitted`), so the key is unique per shader.
inline uint32_t SVGA_ShaderKey(uint32_t type, uint32_t cid, uint32_t shid)
{
   return (type << 28) | (cid << 16) | shid;
}

inline bool SVGA_ShaderKeyAdmitted(uint32_t type, uint32_t cid, uint32_t shid)
{
   return (type == 1 || type == 2) && cid <= 0xFFF && shid <= 0xFFFF;
}

// Low 16 bits of key x 32497 + type x 5 + cid x 131. For an admitted key this
// equals (shid x 32497 + type x 5 + cid x 131) mod 2^16, since the bits of key
// above 15 only add multiples of 2^16 to key x 32497.
inline uint32_t SVGA_ShaderStartBucket(uint32_t key, uint32_t = 0x10000)
{
   return (key * 32497u + (key >> 28) * 5u + ((key >> 16) & 0xFFFu) * 131u) & 0xFFFFu;
}

// DX object key: (owning DX context id << 16) | object id.
inline uint32_t SVGADX_StartBucket(uint32_t id, uint32_t hashBuckets)
{
   return ((id & 0xFFFFu) * 5u + (id >> 16) * 131u) & (hashBuckets - 1);
}

// ---- rehash triggers, tested after a define or destroy stored its change ----
// `bytes` is the table's byte total where the trigger reads one (legacy
// shaders), else ignored.

inline bool SVGA_SurfaceTrigger(uint32_t usedBuckets, uint32_t buckets, uint32_t)
{
   return buckets - usedBuckets < 0x20000u;
}

inline bool SVGA_ShaderTrigger(uint32_t usedBuckets, uint32_t, uint32_t bytes)
{
   return uint32_t(0xC000u - usedBuckets) <= 2u || uint32_t(0x800000u - bytes) <= 0x7FFFFu;
}

inline bool SVGA_ContextTrigger(uint32_t usedBuckets, uint32_t, uint32_t)
{
   return usedBuckets >= 256u;
}

inline bool SVGADX_Trigger(uint32_t usedBuckets, uint32_t buckets, uint32_t)
{
   return usedBuckets >= buckets / 2;
}

struct SVGATableDesc {
   SVGATableId id;
   const char *name;
   QELMMPoolId pool;
   uint32_t buckets;
   uint32_t maxObjects;
   SVGACacheHTHashFn startBucket;
   bool (*trigger)(uint32_t usedBuckets, uint32_t buckets, uint32_t bytes);
};

inline constexpr SVGATableDesc kSVGATables[] = {
   {SVGA_TABLE_SURFACE, "SVGA3dSurfaceHT", QELMM_POOL_SVGASURFACETABLE, 0x40000, 0x20000,
    SVGA_SurfaceStartBucket, SVGA_SurfaceTrigger},
   {SVGA_TABLE_SHADER, "SVGA3dShaderHT", QELMM_POOL_SVGASHADERTABLE, 0x10000, 0x10000,
    SVGA_ShaderStartBucket, SVGA_ShaderTrigger},
   {SVGA_TABLE_CONTEXT, "SVGA3dContextHT", QELMM_POOL_SVGACONTEXTCACHE, 512, 256,
    SVGA_ContextStartBucket, SVGA_ContextTrigger},
   {SVGA_TABLE_DX_RTVIEW, "SVGADXRTViewCache", QELMM_POOL_SVGADXRTVIEWTABLE, 4096, 4096,
    SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_DSVIEW, "SVGADXDSViewCache", QELMM_POOL_SVGADXDSVIEWTABLE, 2048, 2048,
    SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_SRVIEW, "SVGADXSRViewCache", QELMM_POOL_SVGADXSRVIEWTABLE, 0x20000, 0x20000,
    SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_UAVIEW, "SVGADXUAViewCache", QELMM_POOL_SVGADXUAVIEWTABLE, 8192, 8192,
    SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_ELEMENTLAYOUT, "SVGADXElementLayoutCache", QELMM_POOL_SVGADXELEMENTLAYOUTTABLE,
    2048, 2048, SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_BLENDSTATE, "SVGADXBlendStateCache", QELMM_POOL_SVGADXBLENDSTATETABLE, 2048,
    2048, SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_DEPTHSTENCIL, "SVGADXDepthStencilCache", QELMM_POOL_SVGADXDEPTHSTENCILTABLE,
    2048, 2048, SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_RASTERIZER, "SVGADXRasterCache", QELMM_POOL_SVGADXRASTERIZERSTATETABLE, 2048,
    2048, SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_SAMPLER, "SVGADXSamplerCache", QELMM_POOL_SVGADXSAMPLERTABLE, 8192, 8192,
    SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_CONTEXT, "SVGADXContextCache", QELMM_POOL_SVGADXCONTEXTTABLE, 1024, 1024,
    SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_SHADER, "SVGADXShaderCache", QELMM_POOL_SVGADXSHADERTABLE, 0x8000, 0x8000,
    SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_STREAMOUT, "SVGADXStreamOutCache", QELMM_POOL_SVGADXSTREAMOUTTABLE, 2048, 2048,
    SVGADX_StartBucket, SVGADX_Trigger},
   {SVGA_TABLE_DX_QUERY, "SVGADXQueryCache", QELMM_POOL_SVGADXQUERYTABLE, 8192, 8192,
    SVGADX_StartBucket, SVGADX_Trigger},
};

constexpr bool SVGATablesInOrder()
{
   for (uint32_t i = 0; i < SVGA_TABLE_COUNT; i++) {
      const SVGATableDesc &t = kSVGATables[i];
      if (t.id != i || t.buckets == 0 || (t.buckets & (t.buckets - 1)) != 0 ||
          t.maxObjects == 0 || t.maxObjects > t.buckets) {
         return false;
      }
   }
   return true;
}
static_assert(sizeof kSVGATables / sizeof kSVGATables[0] == SVGA_TABLE_COUNT);
static_assert(SVGATablesInOrder(), "one row per table, in id order, power-of-two buckets");

// The wrapper of each DX table; the thirteen lie in one array in the order
// of the DX rows above.
struct SVGAObjectCache {
   SVGACacheHT table;
   uint32_t hashBuckets;     // the bucket count the start-bucket formula masks with
   uint32_t rehashThreshold; // half the bucket count
   uint8_t initialised;
};

// Creates a table from its row.
inline void SVGATable_Init(SVGACacheHT *table, SVGATableId id, uint32_t objectSize)
{
   const SVGATableDesc &d = kSVGATables[id];
   SVGACacheHT_Init(table, d.name, d.buckets, d.maxObjects, d.pool, objectSize);
}
