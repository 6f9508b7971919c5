// The debug build's listing of a rejected SM4/5 program: installed as the
// parser's dump hook, it logs the partly parsed program between two marker
// lines right after the parser's translation-error warning.
#include "lib/stateFFP/shaderDumpSM4.h"

#include "platform/qelbase/log.h"
#include "public/qelBuild.h"

#if QEL_BUILD_DEBUG

void ShaderParseSM4_DumpOnError(const SM4Program *program)
{
   Log("PROGRAM DUMP FOLLOWS ---\n");
   ShaderDumpSM4_Log(program);
   Log("---\n");
}

#endif
