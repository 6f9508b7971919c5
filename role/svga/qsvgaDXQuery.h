// Queries of DX and legacy contexts, in one table under DX object keys. A
// query remembers what the guest asked of it (`status`) and where its
// renderer query stands (`state`), so that a renderer query can be recreated
// and driven to the same point after a renderer switch, and so that ending
// and reading a result happen once.
//
// A query whose owner has no renderer context (DX context gone, legacy
// tables absent, legacy context absent or unloaded) gets no renderer query:
// its load counts SVGA_ErrorDriver and leaves state 0xFF; a later load
// retries.
#pragma once

#include <cstdint>

struct SVGADXContext;

inline constexpr uint32_t SVGADX_QUERY_RESULT_BYTES = 88;

// status: what the guest asked.
enum : uint8_t {
   SVGADX_QUERY_CREATED = 0,
   SVGADX_QUERY_BEGUN = 1,
   SVGADX_QUERY_PENDING = 2,   // ended, result owed to the peer
   SVGADX_QUERY_AVAILABLE = 3, // ended, result available
};

// state: where the renderer query stands.
enum : uint8_t {
   SVGADX_QSTATE_NONE = 0xFF,
   SVGADX_QSTATE_CREATED = 0,
   SVGADX_QSTATE_BEGUN = 1,
   SVGADX_QSTATE_ENDED = 2,
   SVGADX_QSTATE_READ = 3,
};

// The definition the define-query commands pass.
struct SVGADXQueryDef {
   uint8_t type;
   uint8_t reserved[2];
   uint8_t status;
   uint32_t flags;
   uint32_t words[2];
};

struct SVGADXQuery {
   uint32_t key;
   int32_t rendererId;       // -1 while no renderer query exists
   uint32_t dxContextId;     // -1 for a legacy-context query
   uint32_t legacyContextId; // -1 for a DX query
   uint8_t status;
   uint8_t state;
   uint32_t type;
   uint32_t flags;
   uint32_t words[2];
   uint8_t result[SVGADX_QUERY_RESULT_BYTES]; // the renderer writes here
};

// Creates the query table (called by SVGADX_InitTables).
void SVGADX_InitQueryTable(void);

// A define that fails a gate returns NULL, counts SVGA_ErrorDriver and
// allocates nothing; a live key is destroyed first (without predication
// unbinding).
SVGADXQuery *SVGA_DefineDXQuery(uint32_t dxContextId, uint32_t legacyContextId, uint32_t key,
                                const SVGADXQueryDef *def);
SVGADXQuery *SVGA_LookupDXQuery(uint32_t key);
// Load: a renderer that cannot make the query stops the process; the try
// form returns false instead and leaves the query unloaded.
void SVGA_LoadDXQuery(SVGADXQuery *query);
bool SVGA_TryLoadDXQuery(SVGADXQuery *query);
void SVGA_ReadDXQueryResult(SVGADXQuery *query, bool restart);
// Reads the result, then tells the replay role when it is still owed.
void SVGA_FinishDXQuery(SVGADXQuery *query, bool restart);
void SVGA_UnloadDXQuery(SVGADXQuery *query);
void SVGA_DestroyDXQuery(SVGADXQuery *query, bool unbindPredication);
void SVGA_UnloadAllDXQuery(void);
// Every query whose owning DX context is `cid` (unloading a DX context).
void SVGADX_UnloadQueriesOfContext(uint32_t cid);
void SVGA_EvictDXQuery(SVGADXQuery *query);
void SVGA_EvictAllDXQuery(void);
// Evicts the context's queries, then runs the evict-all of every other
// context-object table (each stops when it still holds objects).
void SVGA_EvictAllCOTablesOnContext(SVGADXContext *context);
// Not part of this device model: stops the process.
void SVGA_FetchDXQuery(uint32_t key);
uint32_t SVGA_DXQueryResultSize(const SVGADXQuery *query);

