// Test sink of the input sources (rules in input/qelInput.h) and the fixture
// of the input tests.
#pragma once

#include <span>

#include "input/qelInput.h"

// Installs the test sink in place of the default one, which stops.
void QELInputTest_InstallSink(void);
void QELInputTest_RemoveSink(void);

// Hand-broken records, one row per rule of QELInputState_Validate and of the
// converters' preconditions: take QELInputTest_GoodRecord(kind), apply
// breakIt. Rows with passesValidate break a precondition only.
struct QELInputTestBrokenRecord {
   const char *rule;
   uint32_t kind;
   bool passesValidate;
   void (*breakIt)(QELInputState *s);
};
// A valid record of the kind: keyboard {A keypress, B typematic, D}, pointer
// {button 1 keypress, button 2, button 3}, absolute on screen 0 (flag 0x200),
// 8 contacts.
QELInputState QELInputTest_GoodRecord(uint32_t kind);
std::span<const QELInputTestBrokenRecord> QELInputTest_BrokenRecords(void);
