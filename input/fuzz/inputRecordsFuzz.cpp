// Input records from outside: raw record images or streams of record
// operations go through the structure check, the remote-input queue entry,
// the quote, hard-ungrab, one-to-one, coordinate-converter and key-delayer
// filter steps (on a copy, with a quote binding, mappings and delayer masks
// taken from the input) and the converters, with the converter's remembered state carried from record
// to record. A record of another kind ends the input (the drain would stop on
// it).
//
// With mode bit 2 every valid record also goes through the whole test
// pipeline (the filter chain, the outgoing queue and the converters).
//
// Oracles: the sanitizers; every record that the operations or a conversion
// leave behind passes the structure check; every reported key code occurred
// in an entry; the queue never holds more than 256 records; in the pipeline
// every record leaving a stage passes the structure check and no record
// reaches a stage with a chain.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "input/qelCoordinateConverter.h"
#include "input/qelGamingMouse.h"
#include "input/qelInputConverter.h"
#include "input/qelInputInt.h"
#include "input/qelKeyDelayer.h"
#include "input/qelOneToOneMapper.h"
#include "input/qelQuote.h"
#include "input/testsupport/qelInputTestPipeline.h"
#include "main/qelLocks.h"
#include "main/qelMainLoop.h"
#include "main/qelPollClients.h"
#include "main/qelRoleCommon.h"
#include "main/qelThreadLocks.h"
#include "swb/swb.h"
#include "swb/testsupport/swbTestSupport.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

std::set<uint32_t> gCodes;  // codes of every entry seen in this input

void Check(bool ok)
{
   if (!ok) {
      abort();
   }
}

void KeyCb(uint32_t code, uint32_t down)
{
   Check(gCodes.count(code) == 1);
   Check(down <= 1);
}

void PointerCb(const QELPointerEvent *) {}

void NoteCodes(QELInputState *s)
{
   QELInputStateIter it;
   QELInputStateIter_Init(s, &it);
   while (QELInputEntry *e = QELInputStateIter_Next(&it)) {
      gCodes.insert(e->code);
   }
}

uint32_t PickCode(FuzzReader &r, uint32_t kind)
{
   static const uint32_t kCodes[] = {
      QELInput_HIDCode(7, 4), QELInput_HIDCode(7, 5), QELInput_HIDCode(7, 0xE0),
      QELInput_HIDCode(7, 0xE5), QELInput_HIDCode(9, 1), QELInput_HIDCode(9, 16),
      QELInput_HIDCode(9, 17), QELINPUT_CODE_X, QELINPUT_CODE_WHEEL, QELINPUT_CODE_IN_RANGE,
      QELINPUT_CODE_INVERT,
   };
   uint8_t b = r.U8();
   if (b == 0xFF) {
      return r.U32BE();
   }
   (void)kind;
   return kCodes[b % std::size(kCodes)];
}

// One record built by operations that keep it well formed.
void BuildRecord(FuzzReader &r, QELInputState *s)
{
   QELInputState_Init(s);
   s->kind = r.U8() & 1;
   uint8_t ops = r.U8() % 32;
   for (uint8_t i = 0; i < ops && !r.Empty(); i++) {
      uint8_t op = r.U8();
      switch (op % 8) {
      case 0:
      case 1: {  // append; at most one keypress and one typematic entry
         QELInputEntry e = {PickCode(r, s->kind), r.U32BE() & 0xC106, 1};
         if ((e.flags & QELINPUTENTRY_FLAG_KEYPRESS) && QELInputState_CountKeypress(s)) {
            e.flags &= ~QELINPUTENTRY_FLAG_KEYPRESS;
         }
         if ((e.flags & QELINPUTENTRY_FLAG_TYPEMATIC) &&
             (QELInputState_CountTypematic(s) || s->kind == QELINPUT_KIND_POINTER)) {
            e.flags &= ~QELINPUTENTRY_FLAG_TYPEMATIC;
         }
         uint32_t count = 0;
         QELInputStateIter it;
         QELInputStateIter_Init(s, &it);
         while (QELInputStateIter_Next(&it) != nullptr) {
            count++;
         }
         if ((op & 0x80) && count < QELINPUTSTATE_MAX_ENTRIES) {
            QELInputState_PrependEntry(s, &e);
         } else {
            QELInputState_AddEntry(s, &e);
         }
         break;
      }
      case 2: {  // remove the k-th entry
         uint8_t k = r.U8() % 21;
         QELInputStateIter it;
         QELInputStateIter_Init(s, &it);
         for (uint8_t j = 0; QELInputStateIter_Next(&it) != nullptr; j++) {
            if (j == k) {
               QELInputStateIter_RemoveCurrent(&it);
               break;
            }
         }
         break;
      }
      case 3:
         if (s->kind == QELINPUT_KIND_POINTER) {
            static const uint32_t kControls[] = {QELINPUT_CODE_X, QELINPUT_CODE_Y, QELINPUT_CODE_WHEEL,
                                                 QELINPUT_CODE_PAN};
            uint32_t c = kControls[r.U8() % 4];
            QELInputState_SetControlValue(s, c, int32_t(r.U32BE()));
            (void)QELInputState_GetControlValue(s, c);
         }
         break;
      case 4:
         s->absolute = r.U8() & 1;
         s->targetId = int32_t(r.U8() % 4) - 1;
         s->flags = r.U32BE();
         break;
      case 5: {  // merge a copy of itself
         QELInputState copy;
         QELInputState_Copy(&copy, s);
         QELInputState_ClearFlags(&copy, 0);
         QELInputState_Reset(s);
         QELInputState_Merge(s, &copy);
         break;
      }
      case 6:
         s->contactCount = r.U8() % 9;
         for (int32_t j = 0; j < s->contactCount; j++) {
            s->contacts[j].flags = r.U8() & 1 ? QELTOUCH_FLAG_PRIMARY : 0;
         }
         break;
      case 7:
         QELInputState_Reset(s);
         break;
      }
      Check(QELInputState_Validate(s));
   }
}

struct Fixture {
   Fixture()
   {
      QELSpineLock_Init();
      SWB_Init();
      // The input core powers every stage on, in the pipeline's order, before the
      // screens exist (the cursor position has no screen events here).
      QELMainLoop_Init(nullptr);
      QEL_Lock();
      QELInput_PowerOn();
      QEL_Unlock();
      SWBTest_AddScreen({0, 0, 1920, 1080, 0, 0});
      SWBTest_AddScreen({1, 0, 1280, 1024, 1920, 0});
      SWBWindowDef w = SWBTest_Window(3, {0, 0, 640, 512}, {0, 0, 1280, 1024});
      w.srcScreenId = 1;
      SWBTest_AddWindow(w);
   }
};

// The filter steps on a copy of a well-formed record: it stays well formed.
void RunFilters(const QELInputState &s)
{
   QELInputState f;
   std::memcpy(static_cast<void *>(&f), &s, sizeof f);
   QELInput_Lock();
   Check(QELQuote_Filter(&f));
   Check(QELInputState_Validate(&f));
   Check(QELHardUngrabFilter_Filter(&f));
   Check(QELOneToOneMapper_Filter(&f));
   Check(QELInputState_Validate(&f));
   Check(QELCoordinateConverter_Filter(&f));
   Check(QELInputState_Validate(&f));
   Check(f.contactCount >= 0 && f.contactCount <= int32_t(QELINPUTSTATE_MAX_CONTACTS));
   // The delayers may hold the record back or put a chain in its place;
   // every record of the chain stays well formed.
   for (bool hotKey : {true, false}) {
      if (hotKey ? QELKeyDelayer_HotKeyFilter(&f) : QELKeyDelayer_EatKeysFilter(&f)) {
         for (QELInputState *c = &f; c != nullptr; c = c->next) {
            QELInputState v;
            std::memcpy(static_cast<void *>(&v), c, sizeof v);
            v.next = nullptr;
            Check(QELInputState_Validate(&v));
         }
      } else {
         Check(QELInputState_IsEmpty(&f));
      }
      QELInputState_FreeChain(&f);
      f.next = nullptr;
   }
   Check(QELKeyDelayer_CapsLockFilter(&f));
   QELInput_Unlock();
}

// A quote binding and up to three one-to-one mappings from the input.
void SetBindings(FuzzReader &r)
{
   uint8_t spec[4];
   for (uint8_t &b : spec) {
      b = r.U8() & 0x1F;
   }
   uint32_t quoteKey = PickCode(r, 0);
   QELQuote_SetBinding((r.U8() & 1) != 0, spec, &quoteKey);
   QELKeyDelayer_SetHotKeyModifiers(r.U8());
   QELKeyDelayer_SetEatKeys(r.U8());
   for (uint8_t i = r.U8() % 4; i > 0; i--) {
      uint32_t kind = r.U8() & 1;
      uint32_t from = PickCode(r, kind);
      QELOneToOneMapper_SetMapping(kind, from, PickCode(r, kind));
   }
}

void ClearBindings(void)
{
   QELQuote_SetBinding(false, nullptr, nullptr);
   QELOneToOneMapper_PowerOff();
   QELOneToOneMapper_PowerOn();
   QELInput_Lock();
   QELKeyDelayer_HotKeyPowerOff();
   QELKeyDelayer_HotKeyPowerOn();
   QELKeyDelayer_EatKeysPowerOff();
   QELKeyDelayer_EatKeysPowerOn();
   QELKeyDelayer_CapsLockPowerOff();
   QELKeyDelayer_CapsLockPowerOn();
   QELGamingMouse_PowerOff();
   QELGamingMouse_PowerOn();
   QELInput_Unlock();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static Fixture fixture;
   FuzzReader r = {data, size};
   gCodes.clear();
   QELRoleCommon_PowerOn();
   QELInputConverter conv;
   QELInputConverter_Init(&conv);
   const uint8_t mode = r.U8();
   const bool raw = (mode & 1) == 0;
   const bool pipeline = (mode & 2) != 0;
   SetBindings(r);
   if (pipeline) {
      const uint8_t hint[2] = {1, 0};
      QELRoleCommon_SetPointerCaps(mode >> 2 & 1, mode >> 3 & 1, 0, hint);
      QELInputTestPipeline_Start();
   }
   while (!r.Empty()) {
      QELInputState s;
      if (raw) {
         if (r.n < sizeof s) {
            break;
         }
         std::memcpy(static_cast<void *>(&s), r.p, sizeof s);
         r.p += sizeof s;
         r.n -= sizeof s;
      } else {
         BuildRecord(r, &s);
      }
      bool valid = QELInputState_Validate(&s);
      if (s.kind != QELINPUT_KIND_KEYBOARD && s.kind != QELINPUT_KIND_POINTER) {
         break;  // the drain stops on it
      }
      QELInputState before;
      std::memcpy(static_cast<void *>(&before), &s, sizeof s);
      QELRoleCommon_QueueRemoteInput(&s);
      Check(std::memcmp(&before, &s, sizeof s) == 0);
      Check(QELRoleCommon_QueuedCount() <= QELROLECOMMON_MAX_QUEUED);
      if (!valid || !QELInputConverter_CheckPreconditions(&s)) {
         continue;
      }
      RunFilters(s);
      if (pipeline) {
         QEL_Lock();
         QELInputTestPipeline_Run(&s);
         QEL_Unlock();
         const QELInputTestPipelineFaults faults = QELInputTestPipeline_Faults();
         Check(faults.invalidRecords == 0 && faults.chainedRecords == 0);
         for (const QELInputState &out : QELInputTestPipeline_Take().outgoing) {
            Check(QELInputState_Validate(&out));
         }
      }
      NoteCodes(&s);
      NoteCodes(&conv.remembered);
      if (s.kind == QELINPUT_KIND_KEYBOARD) {
         QELInputConverter_ConvertKeyboard(&conv, &s, KeyCb);
         Check(QELInputState_IsEmpty(&s));
      } else if ((s.flags & QELINPUTSTATE_FLAG_TOUCH) == 0) {
         QELInputConverter_ConvertPointer(&conv, &s, PointerCb, r.U8() & 1);
      }
      Check(QELInputState_Validate(&s));
      Check(QELInputState_Validate(&conv.remembered));
   }
   QELInputConverter_Destroy(&conv);
   if (pipeline) {
      QELInputTestPipeline_Stop();
   }
   ClearBindings();
   QELRoleCommon_PowerOff();
   QELPoll_Exit();  // gives the queue client's slot back
   return 0;
}
