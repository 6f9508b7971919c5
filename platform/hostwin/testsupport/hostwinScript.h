// hostwin_script: a host-window back end for tests. It records every call
// ("connect") and answers as scripted.
#pragma once

#include <string>
#include <vector>

struct HostWinScript {
   bool connectAnswer = false;
   std::vector<std::string> calls;
};

// Installs the script back end with a fresh script; Uninstall puts the
// headless back end back.
HostWinScript &HostWinScript_Install(void);
void HostWinScript_Uninstall(void);
