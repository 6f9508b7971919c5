/*
 * Lists the built-in shaders as named entries, each holding a callable that builds a fresh program
 * on demand. The list is assembled once, on the first request, and shared afterwards; no shader is
 * built until an entry is called. Entries for shaders with parameters wrap the builder in a lambda
 * that captures the arguments by value, and those that need an output list or source program
 * create it inside the lambda. The helpers at the end supply these inputs and the format numbers
 * that the conversion entries combine.
 */
#include "lib/targi/tests/builtinCatalog.h"

#include "lib/targi/targiOpcodes.h"
#include "public/targiEmit.h"

namespace {

// Zero-initialises the key, so a field not set here stays 0. rowScale is 480 for every conversion
// entry.
TARGIProgram *Convert(uint8_t src, uint8_t dst, uint8_t snap, uint8_t parity, uint8_t colorSpace, uint8_t range)
{
   TARGIShadersConvertKey key{};
   key.srcFormat = src;
   key.dstFormat = dst;
   key.fieldSnap = snap;
   key.fieldParity = parity;
   key.colorSpace = colorSpace;
   key.range = range;
   key.rowScale = 480;
   return TARGIShaders_BuildFormatConvertPS(&key);
}

std::vector<BuiltinShader> Build()
{
   std::vector<BuiltinShader> v;
   // e.build is copied into the entry, so it does not depend on the loop variable.
   for (const TARGIShadersQuadBlitEntry &e : TARGIShaders_QuadBlitTable) {
      v.push_back({"slot " + std::to_string(e.slot) + " " + e.name, TARGI_SHADER_FRAG, e.build});
   }
   v.push_back({"SolidColorPS1", TARGI_SHADER_FRAG, TARGIShaders_BuildSolidColorPS1});
   v.push_back({"BlitPS3D", TARGI_SHADER_FRAG, TARGIShaders_BuildBlitPS3D});
   v.push_back({"BlitPS2DArray", TARGI_SHADER_FRAG, TARGIShaders_BuildBlitPS2DArray});
   v.push_back({"BlitPS2DModulate", TARGI_SHADER_FRAG, TARGIShaders_BuildBlitPS2DModulate});
   v.push_back({"BlitPS2DColorKeyRGB", TARGI_SHADER_FRAG, TARGIShaders_BuildBlitPS2DColorKeyRGB});
   v.push_back({"BlitPS2DColorKeyRGBA", TARGI_SHADER_FRAG, TARGIShaders_BuildBlitPS2DColorKeyRGBA});
   v.push_back({"BlitPS2DSwapRB", TARGI_SHADER_FRAG, TARGIShaders_BuildBlitPS2DSwapRB});
   v.push_back({"BlitVS", TARGI_SHADER_VERT, TARGIShaders_BuildBlitVS});

   // Pairs each of the 8 sources with each of the 12 destinations, 96 entries, including pairs
   // where both formats are equal. std::to_string promotes the uint8_t to int, so the names show
   // numbers and not characters.
   for (uint8_t src : TARGIBuiltins_ConvertSources()) {
      for (uint8_t dst : TARGIBuiltins_ConvertDestinations()) {
         v.push_back({"FormatConvert " + std::to_string(src) + "->" + std::to_string(dst), TARGI_SHADER_FRAG,
                      [=] { return Convert(src, dst, 0, 0, 0, 0); }});
      }
   }
   // Sets fieldSnap, which the pairs above leave at 0, and covers both parities for two sources.
   // The suffix keeps these names apart from the plain "->141" entries.
   for (uint8_t src : {(uint8_t)93, (uint8_t)68}) {
      for (uint8_t parity : {(uint8_t)1, (uint8_t)0}) {
         v.push_back({"FormatConvert " + std::to_string(src) + "->141 snap parity " + std::to_string(parity),
                      TARGI_SHADER_FRAG, [=] { return Convert(src, 141, 1, parity, 0, 0); }});
      }
   }
   // With both values 0 the key equals that of the plain 100->141 entry; only the name differs.
   for (uint8_t cs : {(uint8_t)0, (uint8_t)4}) {
      for (uint8_t range : {(uint8_t)0, (uint8_t)2}) {
         v.push_back({"FormatConvert 100->141 colour space " + std::to_string(cs) + " range " + std::to_string(range),
                      TARGI_SHADER_FRAG, [=] { return Convert(100, 141, 0, 0, cs, range); }});
      }
   }

   for (uint32_t list = 0; list < TARGI_BUILTINS_OUTPUT_LISTS; list++) {
      // form serves both as the builder's last argument and as the name suffix: 0 is "axis", 1 is
      // "rectangle".
      for (uint32_t form = 0; form < 2; form++) {
         std::string suffix = " list " + std::to_string(list) + (form ? " rectangle" : " axis");
         // Captures by value because the loops have ended by the time an entry is called;
         // references to list and form would dangle.
         v.push_back({"WideLineGS" + suffix, TARGI_SHADER_GEOM, [=] {
                         // The vector has to live until the builder returns, since the builder
                         // gets a bare pointer into it.
                         auto l = TARGIBuiltins_OutputList(list);
                         return TARGIShaders_BuildWideLineGS(l.data(), (uint32_t)l.size(), form);
                      }});
         v.push_back({"WideLineTriangleGS" + suffix, TARGI_SHADER_GEOM, [=] {
                         auto l = TARGIBuiltins_OutputList(list);
                         return TARGIShaders_BuildWideLineTriangleGS(l.data(), (uint32_t)l.size(), form);
                      }});
      }
   }
   // The upper bound is inclusive, so TARGI_PRIM_TRIANGLE itself gets entries, one without and one
   // with the id.
   for (uint32_t prim = 0; prim <= TARGI_PRIM_TRIANGLE; prim++) {
      for (bool flag : {false, true}) {
         v.push_back({"PassthroughGS primitive " + std::to_string(prim) + (flag ? " with id" : ""), TARGI_SHADER_GEOM,
                      [=] {
                         std::vector<uint32_t> src = TARGIBuiltins_PassthroughSource();
                         return TARGIShaders_BuildPassthroughGS(src.data(), (uint32_t)src.size(), prim, flag);
                      }});
      }
   }
   v.push_back({"TrianglePatchHS", TARGI_SHADER_HULL, TARGIShaders_BuildTrianglePatchHS});
   v.push_back({"TrianglePatchDS", TARGI_SHADER_DOMA, TARGIShaders_BuildTrianglePatchDS});
   v.push_back({"ChangeMapVS", TARGI_SHADER_VERT, TARGIShaders_BuildChangeMapVS});
   v.push_back({"ChangeMapComparePS", TARGI_SHADER_FRAG, TARGIShaders_BuildChangeMapComparePS});
   v.push_back({"ChangeMapReducePS", TARGI_SHADER_FRAG, TARGIShaders_BuildChangeMapReducePS});
   // The name repeats the two arguments, so a failing test shows which variant it was.
   v.push_back({"MultiPlanePS (0, 3)", TARGI_SHADER_FRAG, [] { return TARGIShaders_BuildMultiPlanePS(false, 3); }});
   v.push_back({"MultiPlanePS (1, 3)", TARGI_SHADER_FRAG, [] { return TARGIShaders_BuildMultiPlanePS(true, 3); }});
   v.push_back({"MultiPlanePS (1, 1)", TARGI_SHADER_FRAG, [] { return TARGIShaders_BuildMultiPlanePS(true, 1); }});
   v.push_back({"ResolvePS", TARGI_SHADER_FRAG, TARGIShaders_BuildResolvePS});
   return v;
}

}  // namespace

const std::vector<BuiltinShader> &TARGIBuiltins_Catalog()
{
   // A function-local static is initialised once, even with several threads calling, and the
   // returned reference stays valid until the program's static objects are destroyed.
   static const std::vector<BuiltinShader> catalog = Build();
   return catalog;
}

// A value other than 0 or 1 gives the long list, so an index past the last list is not rejected.
std::vector<TARGIShadersOutputEntry> TARGIBuiltins_OutputList(uint32_t which)
{
   switch (which) {
   case 0:
      return {{1, TARGI_SEM_COLOR, 0, TARGI_MASK_XYZW},
              {2, TARGI_SEM_GENERIC, 0, TARGI_MASK_XY},
              {0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW}};
   case 1:
      return {{0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW}};
   default: {
      std::vector<TARGIShadersOutputEntry> v;
      // Each of these registers yields four entries with the masks 1, 2, 4 and 8, all with the
      // register number as semantic index. That makes 32 entries; the 7 whole registers below and
      // POSITION bring the list to 40.
      for (uint8_t reg = 1; reg <= 8; reg++) {
         for (uint8_t c = 0; c < 4; c++) {
            v.push_back({reg, TARGI_SEM_GENERIC, reg, (uint8_t)(1u << c)});
         }
      }
      for (uint8_t reg = 9; reg <= 15; reg++) {
         v.push_back({reg, TARGI_SEM_GENERIC, reg, TARGI_MASK_XYZW});
      }
      v.push_back({0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW});
      return v;
   }
   }
}

// Declares the input and the outputs first, then writes every output from the one input, so no
// output is left unwritten. END has to come before the program is finished.
std::vector<uint32_t> TARGIBuiltins_PassthroughSource()
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   TARGIOperand in = TARGIEmit_InputRegister(ctx, 0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
   TARGIOperand outs[3] = {
      TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_POSITION, 0, 0, TARGI_MASK_XYZW),
      TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_GENERIC, 0, 1, TARGI_MASK_XYZW),
      TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_GENERIC, 1, 2, TARGI_MASK_XY),
   };
   for (const TARGIOperand &o : outs) {
      TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &o, 1, &in, TARGIInstrExtras{});
   }
   TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   TARGIProgram *p = TARGIShaders_Finish(ctx);
   // Copies the words out before the program is freed; the caller then owns a plain vector and has
   // nothing to release.
   std::vector<uint32_t> words(p, p + TARGIFormat_ProgramLength(p));
   TARGIEmit_FreeProgram(p);
   return words;
}

std::vector<uint8_t> TARGIBuiltins_ConvertSources()
{
   return {152, 100, 68, 93, 141, 142, 115, 117};
}

std::vector<uint8_t> TARGIBuiltins_ConvertDestinations()
{
   return {2, 68, 69, 113, 115, 117, 123, 126, 141, 142, 84, 93};
}
