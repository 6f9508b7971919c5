/*
 * Checks the bounded string helpers and the strict number parsers, mostly by running tables of
 * inputs. The copy and format tables fill the buffer with 'Z' before each case, so a 'Z' still
 * found at index size shows that the helper stayed within the size it was given. The unsigned
 * parser table preloads its output, which separates a rejected text from one parsed as 0.
 */
#include "platform/qelbase/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Str, SnprintfTruncationKeepsTerminator)
{
   struct Case {
      size_t size;
      const char *text;
      int result;
      const char *kept;
   };
   const Case cases[] = {
       {8, "abc", 3, "abc"}, {4, "abc", 3, "abc"}, // exactly fits with terminator
       {3, "abc", -1, "ab"},                       // one short
       {1, "abc", -1, ""},                         // room for the terminator only
       {16, "", 0, ""},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.size);
      // Must be larger than the largest size in the table (16), because buf[c.size] is read below.
      char buf[32];
      memset(buf, 'Z', sizeof buf);
      EXPECT_EQ(Str_Snprintf(buf, c.size, "%s", c.text), c.result);
      EXPECT_STREQ(buf, c.kept);
      EXPECT_EQ(buf[c.size], 'Z'); // nothing written past the size
   }
   char none = 'Z';
   // With size 0 there is no room even for the terminator, so the call reports -1 and leaves the
   // byte alone.
   EXPECT_EQ(Str_Snprintf(&none, 0, "abc"), -1);
   EXPECT_EQ(none, 'Z');
}

TEST(Str, SprintfCountsWhatWasKept)
{
   char buf[6];
   // The full text "123-456" has 7 characters; 6 bytes hold 5 of them and the terminator. The
   // result is the kept length 5, where Str_Snprintf would report -1.
   EXPECT_EQ(Str_Sprintf(buf, sizeof buf, "%d-%d", 123, 456), 5);
   EXPECT_STREQ(buf, "123-4");
   EXPECT_EQ(Str_Sprintf(buf, sizeof buf, "%d", 7), 1);
}

TEST(Str, CopyAndConcatTable)
{
   struct Case {
      const char *start; // NULL: Str_Strcpy of add
      const char *add;
      size_t size;
      const char *want;
   };
   const Case cases[] = {
       {nullptr, "hello", 8, "hello"}, {nullptr, "hello", 5, "hell"}, {nullptr, "hello", 1, ""},
       {"ab", "cd", 8, "abcd"},        {"ab", "cdef", 5, "abcd"},     {"abcd", "x", 5, "abcd"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.want);
      char buf[16];
      memset(buf, 'Z', sizeof buf);
      if (c.start == nullptr) {
         Str_Strcpy(buf, c.add, c.size);
      } else {
         // Both calls get the total buffer size, not the space left: "abcd" and its terminator
         // already fill 5 bytes, so adding "x" changes nothing.
         Str_Strcpy(buf, c.start, c.size);
         Str_Strcat(buf, c.add, c.size);
      }
      EXPECT_STREQ(buf, c.want);
      EXPECT_EQ(buf[c.size], 'Z');
   }
   // A destination without terminator within its size is cut, not overrun.
   char raw[4] = {'a', 'b', 'c', 'd'};
   Str_Strcat(raw, "x", sizeof raw);
   EXPECT_EQ(std::string(raw, 3), "abc");
   EXPECT_EQ(raw[3], '\0');
}

TEST(Str, StrlenStopsAtLimit)
{
   const char unterminated[3] = {'a', 'b', 'c'};
   // The array holds no terminator, so only the limit can end the scan.
   EXPECT_EQ(Str_Strlen(unterminated, sizeof unterminated), 3u);
   EXPECT_EQ(Str_Strlen("ab", 10), 2u);
   char out[4];
   Str_Strncpy(out, sizeof out, unterminated, sizeof unterminated);
   EXPECT_STREQ(out, "abc");
}

TEST(Str, StrToUintTable)
{
   struct Case {
      const char *text;
      bool ok;
      uint32_t value;
   };
   const Case cases[] = {
       {"0", true, 0},           {"4294967295", true, 4294967295u},
       {"4294967296", false, 0}, {"", false, 0},
       {"12a", false, 0},        {"-1", false, 0},
       {" 1", false, 0},         {"+1", false, 0},
       {"007", true, 7},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.text);
      // No case expects 99, so finding it afterwards proves that a rejected text leaves the output
      // untouched.
      uint32_t v = 99;
      EXPECT_EQ(StrUtil_StrToUint(&v, c.text), c.ok);
      if (c.ok) {
         EXPECT_EQ(v, c.value);
      } else {
         EXPECT_EQ(v, 99u);
      }
   }
   int64_t i64;
   // The 64-bit range is lopsided: 9223372036854775808 fits with a minus sign but is one too large
   // without it.
   EXPECT_TRUE(StrUtil_StrToInt64(&i64, "-9223372036854775808"));
   EXPECT_EQ(i64, INT64_MIN);
   EXPECT_FALSE(StrUtil_StrToInt64(&i64, "9223372036854775808"));
   int32_t i32;
   EXPECT_TRUE(StrUtil_StrToInt(&i32, "-5"));
   EXPECT_EQ(i32, -5);
}

} // namespace
