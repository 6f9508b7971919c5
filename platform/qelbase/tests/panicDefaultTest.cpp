// The weak default Panic: the message reaches stderr, then the process ends.
// In a libFuzzer build it ends by abort(), so that the fuzzer records the
// stop as a crash and writes its input; elsewhere by exit status 255.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/qelbase/panic.h"

namespace {

TEST(PanicDefault, PrintsTheMessageThenEnds)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(QEL_FUZZ_BUILD) && QEL_FUZZ_BUILD
   EXPECT_EXIT(Panic("VERIFY %s:%d\n", "here.cpp", 12), ::testing::KilledBySignal(SIGABRT), "VERIFY here.cpp:12");
#else
   EXPECT_EXIT(Panic("VERIFY %s:%d\n", "here.cpp", 12), ::testing::ExitedWithCode(255), "VERIFY here.cpp:12");
#endif
}

TEST(PanicDefault, InvariantMacrosStopThroughIt)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   volatile bool bad = true;
#if defined(QEL_FUZZ_BUILD) && QEL_FUZZ_BUILD
   EXPECT_EXIT(VERIFY(!bad), ::testing::KilledBySignal(SIGABRT), "VERIFY .*panicDefaultTest.cpp");
   EXPECT_EXIT(NOT_REACHED(), ::testing::KilledBySignal(SIGABRT), "NOT_REACHED .*panicDefaultTest.cpp");
#else
   EXPECT_EXIT(VERIFY(!bad), ::testing::ExitedWithCode(255), "VERIFY .*panicDefaultTest.cpp");
   EXPECT_EXIT(NOT_REACHED(), ::testing::ExitedWithCode(255), "NOT_REACHED .*panicDefaultTest.cpp");
#endif
}

}  // namespace
