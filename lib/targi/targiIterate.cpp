// The visitor: walks a program with the reader and calls one callback per
// token kind.
#include "lib/targi/targiParse.h"

// Callbacks run in the order begin, one per token in program order, end. A null callback is passed
// over; one that returns false ends the walk with false, and end is then not called.
bool TARGIIterate_Walk(const TARGIProgram *program, TARGIIterateOps *ops)
{
   TARGIReader reader;
   if (!TARGIParse_Init(&reader, program)) {
      return false;
   }
   // Set before begin runs, so that begin can already read it from ops.
   ops->shaderType = TARGIParse_GetShaderType(&reader);
   if (ops->begin != nullptr && !ops->begin(ops, program)) {
      return false;
   }
   while (!TARGIParse_AtEnd(&reader)) {
      if (!TARGIParse_Next(&reader)) {
         return false;
      }
      TARGIIterateTokenFn fn = nullptr;
      switch (TARGIToken_Kind(reader.token)) {
      case TARGI_TOKEN_DCL:
         fn = ops->declaration;
         break;
      case TARGI_TOKEN_IMM:
         fn = ops->immediate;
         break;
      case TARGI_TOKEN_INSTR:
         fn = ops->instruction;
         break;
      case TARGI_TOKEN_PROPERTY:
         fn = ops->property;
         break;
      case TARGI_TOKEN_SECTION:
         fn = ops->section;
         break;
      // Other kinds leave fn null and are skipped without an error.
      default:
         break;
      }
      // The token lives in the local reader, so a callback must copy what it needs after the walk.
      if (fn != nullptr && !fn(ops, &reader.token)) {
         return false;
      }
   }
   TARGIParse_Cleanup(&reader);
   return ops->end != nullptr ? ops->end(ops) : true;
}
