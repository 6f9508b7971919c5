// Test sink of the input sources (rules in input/qelInput.h) and the fixture
// of the input tests.
#pragma once

#include "input/qelInput.h"

// Installs the test sink in place of the default one, which stops.
void QELInputTest_InstallSink(void);
void QELInputTest_RemoveSink(void);
