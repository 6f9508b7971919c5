// hostwin_script: a host-window back end for tests. It records every call
// ("connect", "setCursorImage WxH" with the image's size, "grabInput pointer"
// or "grabInput keyboard") and answers as scripted.
#pragma once

#include <string>
#include <vector>

struct HostWinScript {
   bool connectAnswer = false;
   bool cursorImageAnswer = false;
   bool grabAnswer = false;
   std::vector<std::string> calls;
};

// Installs the script back end with a fresh script; Uninstall puts the
// headless back end back.
HostWinScript &HostWinScript_Install(void);
void HostWinScript_Uninstall(void);
