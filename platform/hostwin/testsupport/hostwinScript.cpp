#include "platform/hostwin/testsupport/hostwinScript.h"

#include "platform/hostwin/hostwin.h"

namespace {

HostWinScript gScript;

bool ScriptConnect(void)
{
   gScript.calls.emplace_back("connect");
   return gScript.connectAnswer;
}

constexpr HostWinBackend kScript = {
   .name = "script",
   .connect = ScriptConnect,
};

}  // namespace

HostWinScript &HostWinScript_Install(void)
{
   gScript = HostWinScript{};
   HostWin_SetBackend(&kScript);
   return gScript;
}

void HostWinScript_Uninstall(void)
{
   HostWin_SetBackend(nullptr);
}
