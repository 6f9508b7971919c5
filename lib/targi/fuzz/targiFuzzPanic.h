// Fuzz and stop tests: the program's `Panic` throws this, so that a harness
// can count a documented stop and go on.
#pragma once

#include <string>

struct TARGIFuzzStop {
   std::string message;
};
