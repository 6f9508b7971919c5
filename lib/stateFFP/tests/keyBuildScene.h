// Test support for the key build and the legacy road of a draw: a legacy
// context from the device model's defaults with every state dirty, a
// declaration, a primitive type, host caps and a small table of surfaces
// (id -> dimension and format) behind the two surface callbacks.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "lib/svga/svga3dFormatTable.h"
#include "public/qel3dContext.h"

namespace KeyBuildScene {

enum : uint32_t { kSurfaces = 32 };

struct Surface {
   uint32_t dimension = 2;
   uint32_t format = SVGA3D_A8R8G8B8;
};
// Global because the two surface callbacks receive nothing but an id. All scenes share it and
// constructing a Scene resets it, so a scene's surfaces must not be needed after another scene is
// made.
inline Surface gSurfaces[kSurfaces];

// An id outside the table, such as 0xFFFFFFFF, yields 0 instead of an out-of-bounds read.
inline uint32_t SurfaceDimension(uint32_t sid) { return sid < kSurfaces ? gSurfaces[sid].dimension : 0; }
inline uint32_t SurfaceFormat(uint32_t sid) { return sid < kSurfaces ? gSurfaces[sid].format : 0; }

inline uint32_t FloatBits(float f)
{
   // Render states are stored as 32-bit words; memcpy takes the float's bit pattern without
   // breaking the aliasing rules.
   uint32_t u;
   std::memcpy(&u, &f, sizeof u);
   return u;
}

inline StateFFPVertexElement Element(uint32_t type, uint32_t usage, uint32_t index = 0, uint32_t offset = 0)
{
   StateFFPVertexElement e{};
   e.type = type;
   e.usage = usage;
   e.usageIndex = index;
   e.surfaceId = 0xFFFFFFFF;
   e.offset = offset;
   return e;
}

enum : uint32_t {
   DECL_FLOAT2 = 1,
   DECL_FLOAT3 = 2,
   DECL_FLOAT4 = 3,
   DECL_D3DCOLOR = 4,
   USAGE_POSITION = 0,
   USAGE_NORMAL = 3,
   USAGE_PSIZE = 4,
   USAGE_TEXCOORD = 5,
   USAGE_POSITIONT = 9,
   USAGE_COLOR = 10,
};

struct Scene {
   QEL3dContext L;
   QEL3dContextDirty D;
   Shim3DHostCaps caps{};
   std::vector<StateFFPVertexElement> decl;
   bool hasDecl = true;
   bool pretransformed = false;
   uint32_t prim = 1; // triangle list
   StateFFPKey key{};

   // Starts from the context defaults with everything marked dirty and a lone FLOAT3 position as
   // declaration. The shared surface table is reset too, so nothing bound by an earlier scene
   // leaks into this one.
   Scene()
   {
      QEL3dContext_Init(&L);
      QEL3dContext_MarkAllDirty(&D);
      decl = {Element(DECL_FLOAT3, USAGE_POSITION)};
      for (Surface &s : gSurfaces) {
         s = Surface{};
      }
   }
   Scene &RS(uint32_t state, uint32_t value)
   {
      L.renderStates[state] = value;
      return *this;
   }
   Scene &RSf(uint32_t state, float value) { return RS(state, FloatBits(value)); }
   Scene &TS(uint32_t stage, uint32_t name, uint32_t value)
   {
      L.textureStages[stage][name] = value;
      return *this;
   }
   // Registers the surface under sid and binds it to the stage. The index is not checked: sid must
   // be below kSurfaces.
   Scene &Bind(uint32_t stage, uint32_t sid, uint32_t dimension, uint32_t format)
   {
      gSurfaces[sid] = {dimension, format};
      return TS(stage, SVGA3D_TS_BIND_TEXTURE, sid);
   }
   Scene &ColorTarget(uint32_t sid, uint32_t format)
   {
      gSurfaces[sid] = {2, format};
      // Slot 2 of the render targets is the one that receives the colour surface here.
      L.renderTargets[2].sid = int32_t(sid);
      return *this;
   }
   Scene &Shader(uint32_t type, int32_t id, const std::vector<uint32_t> &tokens)
   {
      // The binding keeps a pointer into tokens, not a copy, so the vector must outlive every use
      // of the scene. The size is in bytes: 25 words are stored as 100.
      L.shaders[type] = {id, uint32_t(tokens.size() * 4), tokens.empty() ? nullptr : tokens.data()};
      return *this;
   }
   const StateFFPVertexElement *Decls() const { return hasDecl ? decl.data() : nullptr; }
   uint32_t NumDecls() const { return hasDecl ? uint32_t(decl.size()) : 0; }
   // Build writes the key and reports nothing, while Update passes the same arguments and hands
   // back the result of StateFFPKey_Update.
   void Build()
   {
      StateFFPKey_Build(&L, NumDecls(), Decls(), pretransformed, &D, SurfaceDimension, SurfaceFormat, prim, &caps,
                        &key);
   }
   bool Update()
   {
      return StateFFPKey_Update(&L, NumDecls(), Decls(), pretransformed, &D, SurfaceDimension, SurfaceFormat, prim,
                                &caps, &key);
   }
   void Clean() { QEL3dContext_ClearDirty(&D); }
   void DirtyRS(uint32_t state)
   {
      D.flags |= QEL3D_DIRTY_RENDERSTATES;
      // One bit per state in 64-bit words: state 70 sets bit 6 of word 1. The flag above is set
      // along with it, so both levels of the dirty record agree.
      D.renderStates[state / 64] |= uint64_t(1) << (state % 64);
   }

   uint32_t VSState() const { return StateFFPKey_VSState(&key); }
   uint64_t PSState() const { return StateFFPKey_PSState(&key.ps); }
   uint16_t GSState() const { return StateFFPKey_GSState(&key); }
   uint32_t Sampler(uint32_t s) const { return StateFFPKey_Load32(key.ps.samplers[s].bits); }
   // Three bits per sampler, packed upwards from the shift: sampler 2 is read 6 bits above sampler
   // 0.
   uint32_t TexKind(uint32_t s) const { return uint32_t(PSState() >> (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * s)) & 7; }
};

} // namespace KeyBuildScene
