/*
 * Checks the zeroing and non-null promises of the heap helpers, the ways a process can end, and
 * the backtrace output. Calls that end the process run as death tests in a child process, so the
 * runner survives and can compare the exit status.
 */
#include "platform/qelbase/util.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/vthread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

TEST(UtilSafe, BlocksAreZeroedAndNeverNull)
{
   auto *p = static_cast<uint8_t *>(UtilSafeCalloc0(16, 4));
   for (int i = 0; i < 64; i++) {
      ASSERT_EQ(p[i], 0);
   }
   // Only the last byte is written, to show that the block reaches 4096 bytes; the grown part has
   // no defined content.
   p = static_cast<uint8_t *>(UtilSafeRealloc0(p, 4096));
   p[4095] = 1;
   free(p);
   void *zero = UtilSafeMalloc0(0);
   EXPECT_NE(zero, nullptr);
   free(zero);
   char *s = UtilSafeStrdup0("abc");
   EXPECT_STREQ(s, "abc");
   free(s);
   EXPECT_EQ(UtilSafeStrdup0(nullptr), nullptr);
}

TEST(UtilSafeDeath, CallocOverflowPanics)
{
   EXPECT_EXIT(UtilSafeCalloc0(SIZE_MAX / 2, 3), testing::ExitedWithCode(255),
               "UtilSafeCalloc0: .* overflows");
}

TEST(UtilExitDeath, ExitProcessAbruptlyMinusOneIs255)
{
   EXPECT_EXIT(Util_ExitProcessAbruptly(-1), testing::ExitedWithCode(255), "");
   EXPECT_EXIT(Util_ExitProcessAbruptly(1), testing::ExitedWithCode(1), "");
}

TEST(UtilExitDeath, MainThreadExitThreadEndsProcessWithZero)
{
   // Status 1 is passed but 0 is expected: on the main thread the argument does not become the
   // process's exit status.
   EXPECT_EXIT(
       {
          ASSERT_TRUE(VThread_IsMainThread());
          VThread_ExitThread(1);
       },
       testing::ExitedWithCode(0), "");
}

TEST(UtilBacktrace, LogsFrames)
{
   LogCapture capture;
   Util_Backtrace(0);
   EXPECT_TRUE(capture.Contains("Backtrace[0]"));
}

} // namespace
