// Fixed-function state key: field operations, and the hash and equality
// callbacks of the variant caches.
#include "lib/stateFFP/stateFFPKey.h"

#include <algorithm>
#include <atomic>

#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/panic.h"

namespace {

// Written by the key build, read by the PS callbacks (same thread in use;
// atomic so that a test or a second context never races on it).
std::atomic<bool> gHostLinkage{false};

// Bytes of the VS part that the VS variant depends on: the fixed fields, and
// for fixed-function vertex processing the texture coordinates and the
// declaration's elements.
size_t VSHashedBytes(const StateFFPKey *key)
{
   // With a guest vertex shader the length is 20 bytes, which still covers vsState and vsId;
   // differing texture coordinates or elements then cannot split the cache.
   if (StateFFPKey_VSId(key) != STATEFFPKEY_NO_SHADER) {
      return offsetof(StateFFPKeyVS, texCoords);
   }
   // Three elements give 52 + 12 = 64 bytes, and the maximum of 32 gives 180, exactly where
   // inputMask begins. Entries past the count may be left from an earlier draw and stay out.
   return offsetof(StateFFPKeyVS, elements) + 4 * size_t(StateFFPKey_ElementCount(key));
}

// Bytes of the PS part before the sampler block that the PS variant depends
// on: the fixed fields, and for fixed-function pixel processing the active
// stages.
size_t PSHashedBytes(const StateFFPKeyPS *ps)
{
   if (StateFFPKey_PSId(ps) != STATEFFPKEY_NO_SHADER) {
      return offsetof(StateFFPKeyPS, stages);
   }
   // Two active stages give 20 + 16 = 36 bytes. The count is capped at eight, so the range ends at
   // 84 at the latest, before the samplers.
   return offsetof(StateFFPKeyPS, stages) + 8 * size_t(StateFFPKey_StageCount(ps));
}

} // namespace

uint32_t StateFFPKey_ElementCount(const StateFFPKey *key)
{
   uint32_t s = StateFFPKey_VSState(key);
   // A count of 32 has its low five bits at zero and bit 25 set. Bit 25 together with low bits
   // would read as more than 32, so the result is capped to the array size.
   uint32_t n = (s & STATEFFPKEY_VSS_ELEMENTS_MASK) | ((s & STATEFFPKEY_VSS_ELEMENTS_BIT5) ? 32u : 0u);
   return std::min(n, uint32_t(STATEFFPKEY_NUM_ELEMENTS));
}

void StateFFPKey_SetElementCount(StateFFPKey *key, uint32_t count)
{
   count = std::min(count, uint32_t(STATEFFPKEY_NUM_ELEMENTS));
   uint32_t s = StateFFPKey_VSState(key) & ~(STATEFFPKEY_VSS_ELEMENTS_MASK | STATEFFPKEY_VSS_ELEMENTS_BIT5);
   s |= count & STATEFFPKEY_VSS_ELEMENTS_MASK;
   if (count & 32u) {
      s |= STATEFFPKEY_VSS_ELEMENTS_BIT5;
   }
   StateFFPKey_Store32(key->vs.vsState, s);
}

void StateFFPKey_SetContextId(StateFFPKey *key, uint32_t cid)
{
   StateFFPKey_Store32(key->vs.contextId, cid);
   StateFFPKey_Store32(key->gs.contextId, cid);
   StateFFPKey_Store32(key->ps.contextId, cid);
}

void StateFFPKey_SetPrimitiveClass(StateFFPKey *key, uint32_t primClass)
{
   VERIFY(primClass <= STATEFFPKEY_GSS_PRIM_MASK);
   uint16_t s = StateFFPKey_GSState(key);
   s = uint16_t((s & ~STATEFFPKEY_GSS_PRIM_MASK) | primClass);
   StateFFPKey_Store16(key->gs.gsState, s);
}

uint32_t StateFFPKey_PackVertexElement(const StateFFPVertexElement *e)
{
   uint32_t count = 0;
   uint32_t conv = 0;
   // Float texture coordinates carry their component count and no conversion code; other elements
   // carry count 0. TEXCOORD 1 of type 1 packs to 2 | 5 << 8 | 1 << 16 = 0x00010502.
   if (e->usage == STATEFFP_DECLUSAGE_TEXCOORD && e->type <= STATEFFP_DECLTYPE_FLOAT4) {
      count = e->type + 1;
   } else if (e->type == STATEFFP_DECLTYPE_UBYTE4) {
      conv = 4;
   } else if (e->type == STATEFFP_DECLTYPE_SHORT2 || e->type == STATEFFP_DECLTYPE_SHORT4) {
      conv = 2;
   } else if (e->type == STATEFFP_DECLTYPE_UDEC3) {
      conv = 5;
   }
   return (count << STATEFFPKEY_EL_COUNT_SHIFT) | ((e->usage & 0xFF) << STATEFFPKEY_EL_USAGE_SHIFT) |
          ((e->usageIndex & 0xFF) << STATEFFPKEY_EL_INDEX_SHIFT) | (conv << STATEFFPKEY_EL_CONV_SHIFT);
}

uint32_t StateFFPKey_TexTransformCount(const StateFFPKey *key, uint32_t stage)
{
   VERIFY(stage < STATEFFPKEY_NUM_TEXCOORDS);
   uint32_t flags = (StateFFPKey_Load32(key->vs.texCoords[stage]) >> STATEFFPKEY_TC_TRANSFORM_SHIFT) & 0xF;
   if (flags & 8) {
      return 4;
   }
   if (flags & 4) {
      return 3;
   }
   if (flags & 1) {
      return 2;
   }
   if (flags & 2) {
      return 1;
   }
   return 0;
}

void StateFFPKey_StoreHostCaps(const Shim3DHostCaps *caps)
{
   // Relaxed order is enough because the flag guards no other data. A change of the flag changes
   // which bytes the PS hash covers for keys whose linkageKind is not 1.
   gHostLinkage.store(StateFFPHostCaps_vsPsLinkage(caps), std::memory_order_relaxed);
}

bool StateFFPKey_HostLinkage(void)
{
   return gHostLinkage.load(std::memory_order_relaxed);
}

uint64_t StateFFPKey_HashVS(const StateFFPKey *key)
{
   // inputMask lies behind the element array, outside the variable-length range, so it is hashed
   // apart and added.
   return CityHash64(&key->vs, VSHashedBytes(key)) + CityHash64(key->vs.inputMask, sizeof key->vs.inputMask);
}

uint64_t StateFFPKey_HashGSPart(const StateFFPKey *key, uint64_t vsHash)
{
   // Taking the VS hash as an argument spares a caller that already has it from hashing the VS
   // part again.
   return vsHash + CityHash64(&key->gs, sizeof key->gs);
}

uint64_t StateFFPKey_HashGS(const StateFFPKey *key)
{
   return StateFFPKey_HashGSPart(key, StateFFPKey_HashVS(key));
}

uint64_t StateFFPKey_HashPS(const StateFFPKeyPS *ps)
{
   uint64_t h = CityHash64(ps, PSHashedBytes(ps)) + CityHash64(ps->samplers, sizeof ps->samplers);
   // linkageKind itself is not hashed; keys that differ just there may share a hash, and
   // StateFFPKey_EqualPS tells them apart.
   if (ps->linkageKind == 1) {
      h += CityHash64(ps->ps3Linkage, sizeof ps->ps3Linkage);
   } else if (StateFFPKey_HostLinkage()) {
      h += CityHash64(ps->ps2Linkage, sizeof ps->ps2Linkage);
   }
   return h;
}

bool StateFFPKey_EqualVS(const StateFFPKey *a, const StateFFPKey *b)
{
   // The length comes from a alone. That suffices because vsState and vsId lie inside even the
   // shortest prefix, so a key b with another element count or shader id already differs there.
   return memcmp(&a->vs, &b->vs, VSHashedBytes(a)) == 0 &&
          memcmp(a->vs.inputMask, b->vs.inputMask, sizeof a->vs.inputMask) == 0;
}

bool StateFFPKey_EqualGS(const StateFFPKey *a, const StateFFPKey *b)
{
   return StateFFPKey_EqualVS(a, b) && memcmp(&a->gs, &b->gs, sizeof a->gs) == 0;
}

bool StateFFPKey_EqualPS(const StateFFPKeyPS *a, const StateFFPKeyPS *b)
{
   if (memcmp(a, b, PSHashedBytes(a)) != 0 || memcmp(a->samplers, b->samplers, sizeof a->samplers) != 0 ||
       a->linkageKind != b->linkageKind) {
      return false;
   }
   if (a->linkageKind == 1) {
      return memcmp(a->ps3Linkage, b->ps3Linkage, sizeof a->ps3Linkage) == 0;
   }
   // This choice of linkage bytes must match the one in StateFFPKey_HashPS, or keys that compare
   // equal could hash apart.
   if (StateFFPKey_HostLinkage()) {
      return memcmp(a->ps2Linkage, b->ps2Linkage, sizeof a->ps2Linkage) == 0;
   }
   return true;
}
