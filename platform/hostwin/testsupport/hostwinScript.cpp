/*
 * Keeps one script that the three operations share: each appends a line to its call list and
 * returns the answer set there. Installing clears the script before making its table current.
 */
#include "platform/hostwin/testsupport/hostwinScript.h"

#include "platform/hostwin/hostwin.h"
#include "platform/qelbase/raster.h"

namespace {

HostWinScript gScript;

bool ScriptConnect(void)
{
   gScript.calls.emplace_back("connect");
   return gScript.connectAnswer;
}

bool ScriptSetCursorImage(const RasterCursor *image)
{
   gScript.calls.push_back("setCursorImage " + std::to_string(image->width) + "x" +
                           std::to_string(image->height));
   return gScript.cursorImageAnswer;
}

bool ScriptGrabInput(HostWinGrabKind kind)
{
   gScript.calls.emplace_back(kind == HOSTWIN_GRAB_POINTER ? "grabInput pointer" : "grabInput keyboard");
   return gScript.grabAnswer;
}

constexpr HostWinBackend kScript = {
   .name = "script",
   .connect = ScriptConnect,
   .setCursorImage = ScriptSetCursorImage,
   .grabInput = ScriptGrabInput,
};

}  // namespace

HostWinScript &HostWinScript_Install(void)
{
   // Assigned in place, so a reference from an earlier install stays valid but sees its answers
   // and calls reset.
   gScript = HostWinScript{};
   HostWin_SetBackend(&kScript);
   return gScript;
}

void HostWinScript_Uninstall(void)
{
   // The script itself is kept, so its calls can still be read afterwards.
   HostWin_SetBackend(nullptr);
}
