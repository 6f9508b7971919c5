// The rows of the DX definition rules for states and views: per rule one
// valid body and a row per condition (each row changes one field of the valid
// body, a capability or a format set), with what the rule answers on the
// device of the rules' own tests (every capability and format on, but those a
// row turns off). The device-model tests run them against that device; the
// Vulkan tests define every row the rule accepts on a real device through
// the renderer.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "lib/svga/svga3dDevCapIndex.h"
#include "lib/svga/svga3dFormatTable.h"
#include "public/qelDXDesc.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"

namespace checktest {

// Builds tables that pair a descriptor body the rules accept with small edits of it and the
// expected answer. Tex and SetFlag assemble the surfaces that view rows refer to by id, and the
// functions ending in Rows return the body, the rows and, for views, those surfaces. A runner has
// to apply each change to a fresh copy of the valid body, or edits pile up from row to row. State
// rows list the capabilities to turn off as data, while view rows write gReplayFifoCaps themselves
// through HostCap and Remove, so those globals need restoring between rows.
inline constexpr uint32_t kRGBA8 = SVGA3D_R8G8B8A8_UNORM;
// NaN compares false with every number, so a check written as "below zero" or "min above max" lets
// it through. The NaN rows therefore fail only if the rule tests for it on purpose.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// As a max LOD, infinity passes the ordering test against a min LOD of 0, so the row that uses it
// depends on a separate test for finite values.
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// Flag numbers run across two 32-bit words: bit 24 goes to flagsLow, and bit 37 becomes bit 5 of
// flagsHigh. The split is needed because shifting a 32-bit value by 32 or more is undefined, which
// also means the number must stay below 64.
inline void SetFlag(QSVGASurfaceDef &d, uint32_t bit)
{
   if (bit < 32) {
      d.flagsLow |= 1u << bit;
   } else {
      d.flagsHigh |= 1u << (bit - 32);
   }
}

// The set holds 64 formats per word, so format 70 would be bit 6 of word 1. The index is not
// checked against the size of the set. Rows pass the global sets here, so the format stays removed
// until the caller restores them.
inline void Remove(SVGAUseCapsFormats &set, uint32_t format) { set.words[format / 64] &= ~(1ull << (format % 64)); }

// Writes the global capability table, not a copy, so the value outlives the row that set it.
inline void HostCap(uint32_t cap, uint32_t value) { SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, cap, value); }

// A surface definition: flags by bit number.
inline QSVGASurfaceDef Tex(uint32_t w, uint32_t h, uint32_t format, std::initializer_list<uint32_t> flags,
                           uint32_t arraySize = 1, uint32_t mips = 1, uint32_t depth = 1)
{
   // Zeroing everything leaves bufferByteStride at 0. The rows for untyped views without a stride
   // rely on that, and structured buffers set their stride after this call.
   QSVGASurfaceDef d{};
   d.format = format;
   // The count is taken as given and not compared with the size, which lets a row ask for 40 mips
   // of a 1 x 1 x 2 volume.
   d.numMipLevels = mips;
   d.size = {w, h, depth};
   d.pitchMarker = -1;
   d.arraySize = arraySize;
   for (uint32_t b : flags) {
      SetFlag(d, b);
   }
   return d;
}

// ---- states ----

template <typename Desc> struct StateRow {
   // The default for the last argument lets most rows be written with three values; a row adds a
   // fourth only when its answer depends on a missing capability.
   StateRow(const char *n, std::function<void(Desc &)> c, bool o, std::vector<uint32_t> off = std::vector<uint32_t>())
       : name(n), change(std::move(c)), ok(o), capsOff(std::move(off))
   {
   }
   // The pointer is kept without a copy, so the text has to outlive the row; the tables here pass
   // string literals.
   const char *name;
   // Edits the body in place and touches nothing else, so it must be handed a copy of the valid
   // body.
   std::function<void(Desc &)> change;
   // The answer expected with the capabilities in capsOff turned off, not with the full set. The
   // same edit can appear twice with opposite answers, as the logic op rows do.
   bool ok;
   std::vector<uint32_t> capsOff; // capabilities the row turns off
};

// The first row of each table leaves the body unchanged and expects it to be accepted. If that row
// fails, the refusals in the other rows prove nothing about the field they change.
template <typename Desc> struct StateRows {
   Desc valid;
   std::vector<StateRow<Desc>> rows;
};

// The accepting rows sit on the edge of a range next to a refusing one: factor 19 passes and 20
// fails, op 5 passes and 6 fails. Rows meant to pass on a range edge or with logic ops change all
// targets alike, so that they do not also test whether targets may differ.
inline StateRows<QELDXBlendStateDesc> BlendRows(void)
{
   using D = QELDXBlendStateDesc;
   D valid{};
   // Every target needs real values even though blending is off: factor 0 in target 3 alone is
   // enough for a refusal, so a zeroed target would spoil the body. Filling all of them alike also
   // keeps the body valid for the rows without SM41, where a difference between targets matters.
   for (QELDXBlendTarget &t : valid.targets) {
      t.srcBlend = 2;  // ONE
      t.destBlend = 1; // ZERO
      t.blendOp = 1;   // ADD
      t.srcBlendAlpha = 2;
      t.destBlendAlpha = 1;
      t.blendOpAlpha = 1;
      // 0xF is the largest mask with only the low four bits set; the row with 16 sets the next bit
      // and is refused.
      t.renderTargetWriteMask = 0xF;
   }
   return {valid,
           {
              {"valid", [](D &) {}, true},
              {"alpha to coverage 2", [](D &d) { d.alphaToCoverageEnable = 2; }, false},
              {"independent blend 2", [](D &d) { d.independentBlendEnable = 2; }, false},
              {"blend factor 0", [](D &d) { d.targets[3].srcBlend = 0; }, false},
              {"blend factor 19", [](D &d) { for (auto &t : d.targets) t.destBlendAlpha = 19; }, true},
              {"blend factor 20", [](D &d) { d.targets[0].destBlend = 20; }, false},
              {"blend op 5", [](D &d) { for (auto &t : d.targets) t.blendOp = 5; }, true},
              {"blend op 6", [](D &d) { d.targets[0].blendOpAlpha = 6; }, false},
              {"write mask 16", [](D &d) { d.targets[0].renderTargetWriteMask = 16; }, false},
              {"blend enable 2", [](D &d) { d.targets[0].blendEnable = 2; }, false},
              {"logic op 16", [](D &d) { d.targets[0].logicOp = 16; }, false},
              {"logic ops on every target", [](D &d) { for (auto &t : d.targets) t.logicOpEnable = 1; }, true},
              {"logic ops without the cap",
               [](D &d) { for (auto &t : d.targets) t.logicOpEnable = 1; }, false,
               {SVGA3D_DEVCAP_LOGIC_BLENDOPS}},
              {"blend and logic ops in one target",
               [](D &d) {
                  // Blending and logic ops exclude each other within a target, even with the logic
                  // op capability present.
                  d.targets[0].blendEnable = 1;
                  d.targets[0].logicOpEnable = 1;
               },
               false},
              {"target 1 logic ops while target 0 blends",
               [](D &d) {
                  // The exclusion also holds across targets. No single target has both enabled
                  // here, so a check that looks at one target at a time would wrongly accept this
                  // body.
                  d.targets[0].blendEnable = 1;
                  d.targets[1].logicOpEnable = 1;
               },
               false},
              {"target 1 blends while target 0 uses logic ops",
               [](D &d) {
                  // The mirror image of the row before: it catches a check that only compares
                  // later targets with a blending target 0.
                  d.targets[0].logicOpEnable = 1;
                  d.targets[1].blendEnable = 1;
               },
               false},
              {"targets differ with SM41", [](D &d) { d.targets[5].srcBlend = 5; }, true},
              {"targets differ without SM41", [](D &d) { d.targets[5].srcBlend = 5; }, false,
               {SVGA3D_DEVCAP_SM41}},
              {"blend enable differs, independent blend off, without SM41",
               [](D &d) { d.targets[2].blendEnable = 1; }, false, {SVGA3D_DEVCAP_SM41}},
              {"blend enable differs, independent blend on, without SM41",
               [](D &d) {
                  // The previous row makes the same change to target 2 with this field at 0 and is
                  // refused. Setting it to 1 is what permits the difference when SM41 is off.
                  d.independentBlendEnable = 1;
                  d.targets[2].blendEnable = 1;
               },
               true, {SVGA3D_DEVCAP_SM41}},
           }};
}

// Enables and the depth write mask are refused at 2, and the comparison functions at both 0 and 9,
// so the rows cover the lower and the upper end. The stencil read mask takes an arbitrary pattern,
// 0x5A, to show that masks are left alone.
inline StateRows<QELDXDepthStencilStateDesc> DepthStencilRows(void)
{
   using D = QELDXDepthStencilStateDesc;
   // The values are positional, so inserting or reordering a field in QELDXDepthStencilStateDesc
   // shifts them without a compile error. Check this line whenever that struct changes.
   return {D{1, 1, 2, 0, 0, 0, 0xFF, 0xFF, 1, 1, 1, 8, 1, 1, 1, 8},
           {
              {"valid", [](D &) {}, true},
              {"depth enable 2", [](D &d) { d.depthEnable = 2; }, false},
              {"depth write mask 2", [](D &d) { d.depthWriteMask = 2; }, false},
              {"stencil enable 2", [](D &d) { d.stencilEnable = 2; }, false},
              {"front enable 2", [](D &d) { d.frontEnable = 2; }, false},
              {"back enable 2", [](D &d) { d.backEnable = 2; }, false},
              {"depth function 0", [](D &d) { d.depthFunc = 0; }, false},
              {"depth function 9", [](D &d) { d.depthFunc = 9; }, false},
              {"front fail op 9", [](D &d) { d.frontStencilFailOp = 9; }, false},
              {"back stencil function 0", [](D &d) { d.backStencilFunc = 0; }, false},
              {"masks are not checked", [](D &d) { d.stencilReadMask = 0x5A; }, true},
           }};
}

// One value can change its answer with a capability: multisample 2 passes with SM41 and fails
// without it, while 3 fails even with it. Forced sample counts are tried at 3, which is no power
// of two, at 8, which passes, and at 16, which exceeds the cap.
inline StateRows<QELDXRasterizerStateDesc> RasterizerRows(void)
{
   using D = QELDXRasterizerStateDesc;
   // Zeroing leaves stipple off with an empty pattern and no forced sample count. The stipple rows
   // start from that state, since a pattern of 1 with stipple off is already refused.
   D valid{};
   // 3 is the upper edge of the fill modes: the rows expect 4 and 0 to be refused.
   valid.fillMode = 3;
   valid.cullMode = 1;
   valid.depthClipEnable = 1;
   valid.lineWidth = 1.0f;
   return {valid,
           {
              {"valid", [](D &) {}, true},
              {"fill mode 4", [](D &d) { d.fillMode = 4; }, false},
              {"fill mode 0", [](D &d) { d.fillMode = 0; }, false},
              {"cull mode 4", [](D &d) { d.cullMode = 4; }, false},
              {"front counter-clockwise 2", [](D &d) { d.frontCounterClockwise = 2; }, false},
              {"scissor 2", [](D &d) { d.scissorEnable = 2; }, false},
              {"multisample 2 with SM41", [](D &d) { d.multisampleEnable = 2; }, true},
              {"multisample 2 without SM41", [](D &d) { d.multisampleEnable = 2; }, false, {SVGA3D_DEVCAP_SM41}},
              {"multisample 3", [](D &d) { d.multisampleEnable = 3; }, false},
              {"negative line width", [](D &d) { d.lineWidth = -1.0f; }, false},
              {"NaN line width", [](D &d) { d.lineWidth = kNaN; }, false},
              {"stipple pattern without stipple", [](D &d) { d.lineStipplePattern = 1; }, false},
              {"stipple pattern with stipple",
               [](D &d) {
                  // The pattern is only acceptable together with the enable, so this row has to
                  // set the fields as a group; dropping this line would turn it into the refused
                  // case above.
                  d.lineStippleEnable = 1;
                  d.lineStipplePattern = 0xF0F0;
                  d.lineStippleFactor = 2;
               },
               true},
              {"forced sample count 3", [](D &d) { d.forcedSampleCount = 3; }, false},
              {"forced sample count 8", [](D &d) { d.forcedSampleCount = 8; }, true},
              {"forced sample count 16 above the cap", [](D &d) { d.forcedSampleCount = 16; }, false},
           }};
}

// Address modes are probed at both ends, 0 and 7 refused and 6 accepted, with a different axis in
// each row so that a check missing on U, V or W shows up.
inline StateRows<QELDXSamplerStateDesc> SamplerRows(void)
{
   using D = QELDXSamplerStateDesc;
   D valid{};
   valid.addressU = valid.addressV = valid.addressW = 1;
   valid.comparisonFunc = 8;
   valid.minLOD = 0.0f;
   // Large but finite, because an infinite max LOD is refused. It also leaves room for rows that
   // raise only the min LOD.
   valid.maxLOD = 1000.0f;
   return {valid,
           {
              {"valid", [](D &) {}, true},
              {"address U 0", [](D &d) { d.addressU = 0; }, false},
              {"address V 6", [](D &d) { d.addressV = 6; }, true},
              {"address W 7", [](D &d) { d.addressW = 7; }, false},
              {"comparison 9", [](D &d) { d.comparisonFunc = 9; }, false},
              {"min LOD 2, max LOD 1",
               [](D &d) {
                  // Both ends must change: with max LOD still at 1000, a min LOD of 2 would be in
                  // order and the body accepted. The limits may be equal, as the row with 3 and 3
                  // shows.
                  d.minLOD = 2.0f;
                  d.maxLOD = 1.0f;
               },
               false},
              {"equal LODs", [](D &d) { d.minLOD = d.maxLOD = 3.0f; }, true},
              {"NaN min LOD", [](D &d) { d.minLOD = kNaN; }, false},
              {"infinite max LOD", [](D &d) { d.maxLOD = kInf; }, false},
           }};
}

// ---- views ----

template <typename Desc> struct ViewRow {
   const char *name;
   // Matches the first member of a pair in ViewRows::surfaces. An id without an entry, such as 99,
   // tests a view of an undefined surface.
   uint32_t sid;
   // Because of that, a runner has to put the capabilities and format sets back after each row, or
   // a format removed by one row makes later rows fail.
   std::function<void(Desc &)> change; // may change gReplayFifoCaps too
   bool ok;
};

// The surfaces have to be defined under their ids before the rows run, since the answer depends on
// the view and its surface together.
template <typename Desc> struct ViewRows {
   std::vector<std::pair<uint32_t, QSVGASurfaceDef>> surfaces;
   Desc valid;
   std::vector<ViewRow<Desc>> rows;
};

// Some rows give the resource dimension as a number: 1 is a buffer, 3 a 2D and 4 a 3D texture. For
// volumes the slice range is measured against the depth of the chosen mip: depth 8 at mip 2 leaves
// 8 >> 2 = 2 slices, so first slice 1 with one slice fits and with two does not.
inline ViewRows<QELDXRTViewDesc> RTViewRows(void)
{
   using D = QELDXRTViewDesc;
   D valid{};
   valid.format = kRGBA8;
   valid.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   // Mip 0, first slice 0, four slices: all of surface 1. Starting at slice 3, one slice ends at 4
   // and fits, two end at 5 and do not. With first slice 1 and count 0xFFFFFFFF the 32-bit sum
   // wraps to 0, so a plain comparison of the sum would accept it.
   valid.tex = {0, 0, 4};
   // Surface 4 has 256 bytes, or 64 elements of R32_FLOAT: 60 + 4 just fits and 60 + 5 does not.
   // Surface 5 reaches mip 35, where shifting a 32-bit depth by the mip number would be undefined,
   // yet one slice is expected.
   return {{
              {1, Tex(16, 16, kRGBA8, {24, 19}, 4, 3)},
              {2, Tex(16, 16, kRGBA8, {23})},
              {3, Tex(16, 16, kRGBA8, {24, 15}, 1, 4, 8)},
              {4, Tex(256, 1, QSVGA_BUFFER_FORMAT, {24})},
              // Many mips of a volume: the gates allow counts the rules would not.
              {5, Tex(1, 1, kRGBA8, {24, 15}, 1, 40, 2)},
           },
           valid,
           {
              {"2D array", 1, [](D &) {}, true},
              {"no surface", 99, [](D &) {}, false},
              {"no render-target bind", 2, [](D &) {}, false},
              {"view format outside the render-target set", 1,
               [](D &) { Remove(gReplayFifoCaps.useCaps.renderTarget, kRGBA8); }, false},
              {"view format the surface cannot take", 1, [](D &d) { d.format = SVGA3D_R32_FLOAT; }, false},
              {"dimension 0", 1, [](D &d) { d.resourceDimension = 0; }, false},
              {"dimension 6", 1, [](D &d) { d.resourceDimension = 6; }, false},
              {"1D view of a 2D surface", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE1D; }, false},
              {"mip 2", 1, [](D &d) { d.tex.mipSlice = 2; }, true},
              {"mip 3 of 3", 1, [](D &d) { d.tex.mipSlice = 3; }, false},
              {"last slice", 1, [](D &d) { d.tex.firstArraySlice = 3, d.tex.arraySize = 1; }, true},
              {"past the array size", 1, [](D &d) { d.tex.firstArraySlice = 3, d.tex.arraySize = 2; }, false},
              {"first slice at the array size", 1, [](D &d) { d.tex.firstArraySlice = 4, d.tex.arraySize = 1; },
               false},
              {"no slices", 1, [](D &d) { d.tex.arraySize = 0; }, false},
              {"a count that wraps", 1, [](D &d) { d.tex.firstArraySlice = 1, d.tex.arraySize = 0xFFFFFFFF; },
               false},
              {"3D: every slice of mip 0", 3, [](D &d) { d.resourceDimension = 4, d.tex = {0, 0, 8}; }, true},
              {"3D: mip 2 has 2 slices", 3, [](D &d) { d.resourceDimension = 4, d.tex = {2, 1, 1}; }, true},
              {"3D: past the slices of mip 2", 3, [](D &d) { d.resourceDimension = 4, d.tex = {2, 1, 2}; }, false},
              {"3D: mip 35 of 40 has one slice", 5, [](D &d) { d.resourceDimension = 4, d.tex = {35, 0, 1}; },
               true},
              {"3D: mip 40 of 40", 5, [](D &d) { d.resourceDimension = 4, d.tex = {40, 0, 1}; }, false},
              {"buffer: the last elements", 4,
               [](D &d) { d.format = SVGA3D_R32_FLOAT, d.resourceDimension = 1, d.buffer = {60, 4, 0}; }, true},
              {"buffer: past the elements", 4,
               [](D &d) { d.format = SVGA3D_R32_FLOAT, d.resourceDimension = 1, d.buffer = {60, 5, 0}; }, false},
           }};
}

// The slice range and mip sit directly in this descriptor, not in a tex member. Flags are accepted
// up to 3, the low two bits, and refused at 4.
inline ViewRows<QELDXDSViewDesc> DSViewRows(void)
{
   using D = QELDXDSViewDesc;
   D valid{};
   valid.format = SVGA3D_D32_FLOAT;
   valid.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   // Covers both slices of surface 1, so moving only the first slice to 1 gives 1 + 2 = 3 and runs
   // past the array.
   valid.arraySize = 2;
   return {{
              {1, Tex(16, 16, SVGA3D_D32_FLOAT, {25, 19}, 2)},
              {2, Tex(16, 16, SVGA3D_D32_FLOAT, {23})},
           },
           valid,
           {
              {"2D array", 1, [](D &) {}, true},
              {"no depth-stencil bind", 2, [](D &) {}, false},
              {"flags 3", 1, [](D &d) { d.flags = 3; }, true},
              {"flags 4", 1, [](D &d) { d.flags = 4; }, false},
              {"3D dimension", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE3D; }, false},
              {"mip 1 of 1", 1, [](D &d) { d.mipSlice = 1; }, false},
              {"past the array size", 1, [](D &d) { d.firstArraySlice = 1; }, false},
              {"view format outside the depth-stencil set", 1,
               [](D &) { Remove(gReplayFifoCaps.useCaps.depthStencil, SVGA3D_D32_FLOAT); }, false},
           }};
}

// The rule for a cube view's first slice depends on the capabilities. With GL43 slice 3 is
// accepted, as 3 + 6 = 9 fits in 12; with SM41 alone it is refused and slice 6 accepted; with
// neither, 6 is refused as well and 0 accepted. Seven slices fail even from slice 0, since cubes
// come in sixes.
inline ViewRows<QELDXSRViewDesc> SRViewOfTextureRows(void)
{
   using D = QELDXSRViewDesc;
   D valid{};
   valid.format = kRGBA8;
   valid.resourceDimension = QELDX_RESOURCE_TEXTURECUBE;
   // Most detailed mip 0, three mips, first slice 6, six slices: the second cube of surface 1.
   // From mip 1 two levels end exactly at 3, while three would end at 4.
   valid.tex = {0, 3, 6, 6};
   // The row lambdas have no capture list and may read these only because they are constexpr and
   // HostCap takes its arguments by value.
   constexpr uint32_t sm41 = SVGA3D_DEVCAP_SM41, gl43 = SVGA3D_DEVCAP_GL43;
   // Surface 2 has a single mip, so its rows lower mipLevels to 1; with the three of the valid
   // body they would fail for the wrong reason. Surfaces 4 and 5 differ only in width, 16 against
   // 15, to isolate the refusal of odd YUY2 widths.
   return {{
              {1, Tex(4, 4, kRGBA8, {23, 0, 19}, 12, 3)},
              {2, Tex(16, 16, kRGBA8, {23, 19}, 12)},
              {3, Tex(16, 16, kRGBA8, {23, 15}, 1, 1, 4)},
              {4, Tex(16, 16, SVGA3D_YUY2, {23})},
              {5, Tex(15, 16, SVGA3D_YUY2, {23})},
              {6, Tex(16, 16, kRGBA8, {24})},
           },
           valid,
           {
              {"cube view of slices 6..11 of a cube array of 12", 1, [](D &) { HostCap(gl43, 0); }, true},
              {"the same with GL43", 1, [](D &) {}, true},
              {"first slice 3 with SM41", 1, [](D &d) { HostCap(gl43, 0), d.tex.firstArraySlice = 3; }, false},
              {"first slice 3 with GL43", 1, [](D &d) { d.tex.firstArraySlice = 3; }, true},
              {"7 slices", 1, [](D &d) { d.tex.firstArraySlice = 0, d.tex.arraySize = 7; }, false},
              {"first slice 6 without SM41", 1, [](D &) { HostCap(gl43, 0), HostCap(sm41, 0); }, false},
              {"first slice 0 of 6 without SM41", 1,
               [](D &d) { HostCap(gl43, 0), HostCap(sm41, 0), d.tex.firstArraySlice = 0; }, true},
              {"2D view of a cube", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE2D; }, true},
              {"3D view of a cube", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE3D; }, false},
              {"mips 1..2", 1, [](D &d) { d.tex.mostDetailedMip = 1, d.tex.mipLevels = 2; }, true},
              {"mips 1..3 of 3", 1, [](D &d) { d.tex.mostDetailedMip = 1, d.tex.mipLevels = 3; }, false},
              {"no mips", 1, [](D &d) { d.tex.mipLevels = 0; }, false},
              {"cube-array view of a 2D array with GL43", 2, [](D &d) { d.tex.mipLevels = 1; }, true},
              {"cube-array view of a 2D array without GL43", 2, [](D &d) { d.tex.mipLevels = 1, HostCap(gl43, 0); },
               false},
              {"3D view", 3, [](D &d) { d.resourceDimension = 4, d.tex = {0, 1, 0, 1}; }, true},
              {"3D view from slice 1", 3, [](D &d) { d.resourceDimension = 4, d.tex = {0, 1, 1, 1}; }, false},
              {"YUY2 as 2D", 4, [](D &d) { d.resourceDimension = 3, d.tex = {0, 1, 0, 1}; }, true},
              {"YUY2 as 1D", 4, [](D &d) { d.resourceDimension = 2, d.tex = {0, 1, 0, 1}; }, false},
              {"YUY2 of odd width", 5, [](D &d) { d.resourceDimension = 3, d.tex = {0, 1, 0, 1}; }, false},
              {"no shader-resource bind", 6, [](D &d) { d.resourceDimension = 3, d.tex = {0, 1, 0, 1}; }, false},
           }};
}

inline ViewRows<QELDXSRViewDesc> SRViewOfBufferRows(void)
{
   using D = QELDXSRViewDesc;
   QSVGASurfaceDef structured = Tex(256, 1, QSVGA_BUFFER_FORMAT, {23, 37});
   // 256 bytes at 16 each make 16 structures, so element 15 is the last one and a count of 2 from
   // there runs past the end.
   structured.bufferByteStride = 16;
   D valid{};
   valid.format = SVGA3D_R32_FLOAT;
   valid.resourceDimension = QELDX_RESOURCE_BUFFER;
   // First element 63, one element. At four bytes per R32_FLOAT the buffer holds 64, so this is
   // the last, and raising only the count to 2 is refused.
   valid.buffer = {63, 1, 0, 0};
   // Raw rows use surface 3. First element 4 is accepted and 2 refused; with four-byte elements
   // these start at bytes 16 and 8.
   return {{
              {1, Tex(256, 1, QSVGA_BUFFER_FORMAT, {23})},
              {2, structured},
              {3, Tex(256, 1, QSVGA_BUFFER_FORMAT, {23, 36})},
           },
           valid,
           {
              {"typed: the last element", 1, [](D &) {}, true},
              {"typed: past the elements", 1, [](D &d) { d.buffer.numElements = 2; }, false},
              {"untyped without a stride", 1, [](D &d) { d.format = QSVGA_BUFFER_FORMAT; }, false},
              {"structured: the last element", 2,
               [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer.firstElement = 15; }, true},
              {"structured: past the elements", 2,
               [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer = {15, 2, 0, 0}; }, false},
              {"raw", 3,
               [](D &d) { d.format = SVGA3D_R32_TYPELESS, d.resourceDimension = 6, d.buffer = {4, 4, 1, 0}; }, true},
              {"raw from element 2", 3,
               [](D &d) { d.format = SVGA3D_R32_TYPELESS, d.resourceDimension = 6, d.buffer = {2, 4, 1, 0}; },
               false},
              {"extended flags 2", 3,
               [](D &d) { d.format = SVGA3D_R32_TYPELESS, d.resourceDimension = 6, d.buffer = {4, 4, 2, 0}; },
               false},
              {"extended without SM5", 3,
               [](D &d) {
                  d.format = SVGA3D_R32_TYPELESS, d.resourceDimension = 6, d.buffer = {4, 4, 1, 0};
                  // Repeats the body of the accepted raw row, so the missing capability is the
                  // only reason for refusal.
                  HostCap(SVGA3D_DEVCAP_SM5, 0);
               },
               false},
              {"a texture view of a buffer", 1, [](D &d) { d.resourceDimension = QELDX_RESOURCE_TEXTURE2D; },
               false},
           }};
}

// The buffer flags select the kind of view: 1 raw, 2 append, 4 counter. Typed views take none of
// them and no initial count, while a structured view with a counter may have one. Append and raw
// together, flags 3, are refused.
inline ViewRows<QELDXUAViewDesc> UAViewRows(void)
{
   using D = QELDXUAViewDesc;
   QSVGASurfaceDef structured = Tex(256, 1, QSVGA_BUFFER_FORMAT, {33, 37});
   // Gives 16 structures: 0 + 16 takes the whole buffer, 1 + 16 runs past it.
   structured.bufferByteStride = 16;
   D valid{};
   valid.format = SVGA3D_R32_TYPELESS;
   valid.resourceDimension = QELDX_RESOURCE_BUFFER;
   // First element 4, four elements, raw flag, no initial count. The rows for typed views have to
   // clear the flag, because R32_UINT with the raw flag still set is refused.
   valid.buffer = {4, 4, 1, 0};
   constexpr uint32_t kR32Uint = SVGA3D_R32_UINT;
   // Surface 3 has two mips and two slices, so mip 1 is the last valid one. Surface 4 is 8 deep
   // and has 2 slices left at mip 2. Surface 5 gets a typed body that surface 1 accepts, which
   // pins the refusal on the missing bind flag.
   return {{
              {1, Tex(256, 1, QSVGA_BUFFER_FORMAT, {33, 36})},
              {2, structured},
              {3, Tex(16, 16, kRGBA8, {33, 19}, 2, 2)},
              {4, Tex(16, 16, kRGBA8, {33, 15}, 1, 3, 8)},
              {5, Tex(256, 1, QSVGA_BUFFER_FORMAT, {23})},
           },
           valid,
           {
              {"raw", 1, [](D &) {}, true},
              {"raw from element 2", 1, [](D &d) { d.buffer.firstElement = 2; }, false},
              {"raw of a surface without raw views", 2, [](D &d) { d.buffer.firstElement = 0; }, false},
              {"raw of R32_UINT", 1, [](D &d) { d.format = kR32Uint; }, false},
              {"flags 3", 1, [](D &d) { d.buffer.flags = 3; }, false},
              {"typed", 1, [](D &d) { d.format = kR32Uint, d.buffer.flags = 0; }, true},
              {"typed with append", 1, [](D &d) { d.format = kR32Uint, d.buffer.flags = 2; }, false},
              {"typed with an initial count", 1, [](D &d) { d.format = kR32Uint, d.buffer = {4, 4, 0, 5}; }, false},
              {"typed past the elements", 1, [](D &d) { d.format = kR32Uint, d.buffer = {60, 5, 0, 0}; }, false},
              {"untyped without a stride", 1, [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer.flags = 0; },
               false},
              {"structured with a counter and an initial count", 2,
               [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer = {0, 16, 4, 5}; }, true},
              {"structured past the elements", 2,
               [](D &d) { d.format = QSVGA_BUFFER_FORMAT, d.buffer = {1, 16, 2, 0}; }, false},
              {"a trailing word", 1, [](D &d) { d.trailingWord = 1; }, false},
              {"without the second device word's bit", 1, [](D &) { gReplayFifoCaps.useCaps.deviceWord2 = 0; },
               false},
              {"without SM5", 1, [](D &) { HostCap(SVGA3D_DEVCAP_SM5, 0); }, false},
              {"no UA bind", 5, [](D &d) { d.format = kR32Uint, d.buffer.flags = 0; }, false},
              {"2D array", 3, [](D &d) { d.format = kRGBA8, d.resourceDimension = 3, d.tex = {1, 0, 2, 0}; }, true},
              {"2D: a word past the slices", 3,
               [](D &d) { d.format = kRGBA8, d.resourceDimension = 3, d.tex = {1, 0, 2, 9}; }, false},
              {"2D: mip 2 of 2", 3, [](D &d) { d.format = kRGBA8, d.resourceDimension = 3, d.tex = {2, 0, 2, 0}; },
               false},
              {"2D: a view format without UA views", 3,
               [](D &d) { d.format = SVGA3D_R8G8B8A8_UNORM_SRGB, d.resourceDimension = 3, d.tex = {0, 0, 1, 0}; },
               false},
              {"3D: mip 2 has 2 slices", 4,
               [](D &d) { d.format = kRGBA8, d.resourceDimension = 4, d.tex = {2, 1, 1, 0}; }, true},
              {"3D: past the slices of mip 2", 4,
               [](D &d) { d.format = kRGBA8, d.resourceDimension = 4, d.tex = {2, 1, 2, 0}; }, false},
              {"cube dimension", 3, [](D &d) { d.format = kRGBA8, d.resourceDimension = 5, d.tex = {0, 0, 1, 0}; },
               false},
           }};
}

} // namespace checktest
