// Small builders and views of input records for the input tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "input/qelInputState.h"

// Builds key and button codes and whole input records for tests, and reads a record's entries back
// as vectors. MakeState adds entries in the order given; Codes and Entries walk a record with the
// same iterator the filters use.
constexpr uint32_t Key(uint32_t usage) { return QELInput_HIDCode(7, usage); }
constexpr uint32_t Button(uint32_t n) { return QELInput_HIDCode(9, n); }
constexpr uint32_t kKeyA = Key(0x04), kKeyB = Key(0x05), kKeyD = Key(0x07), kKeyZ = Key(0x1D);
constexpr uint32_t kLeftCtrl = Key(0xE0), kLeftShift = Key(0xE1);

// Flags default to 0, which the filters take as not down. A test that needs a held or pressed key
// must pass the flags itself.
struct TestEntry {
   uint32_t code;
   uint32_t flags = 0;
   int32_t value = 1;
};

inline QELInputState MakeState(uint32_t kind, std::vector<TestEntry> entries = {})
{
   QELInputState s;
   QELInputState_Init(&s);
   s.kind = kind;
   for (const TestEntry &e : entries) {
      QELInputEntry entry = {e.code, e.flags, e.value};
      QELInputState_AddEntry(&s, &entry);
   }
   return s;
}

inline std::vector<uint32_t> Codes(QELInputState *s)
{
   std::vector<uint32_t> out;
   QELInputStateIter it;
   QELInputStateIter_Init(s, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      out.push_back(e->code);
   }
   return out;
}

inline std::vector<QELInputEntry> Entries(QELInputState *s)
{
   std::vector<QELInputEntry> out;
   QELInputStateIter it;
   QELInputStateIter_Init(s, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      out.push_back(*e);
   }
   return out;
}
