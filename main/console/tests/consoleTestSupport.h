// A small fixture for the console-side services: the process locks, the
// settings block, the log groups of these modules opened up, the main loop
// replaced by a recorder, and the recording stand-ins cleared.
#pragma once

#include <gtest/gtest.h>
#include <map>
#include <string>

#include "main/console/qelControlMgr.h"
#include "main/tests/spineTestSupport.h"

class ConsoleTest : public ::testing::Test {
protected:
   void SetUp() override;
   void TearDown() override;
   // Loads the settings block again with these keys (defaults elsewhere).
   void Settings(const std::map<std::string, std::string> &settings);

   SpineTestLoopRecorder loop_;
};

// A console-control record from its bytes (the rest zero).
QELInputMapping ConsoleTest_Record(std::initializer_list<uint8_t> bytes);
// The little-endian bytes of a keyboard usage (page 7).
#define CT_USAGE(u) 0x07, 0x00, uint8_t(u), 0x00
