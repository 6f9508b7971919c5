/*
 * Checks two key and value stores: the preferences, read from a text file and overridden by
 * strings, and the dictionary, saved as a binary blob. Preferences are process-wide, so the
 * fixture empties them around each test and names the file through CORVEL_PREFERENCES, which has
 * to be set before Preference_Init reads it. The typed getters fall back to the caller's default
 * when a value does not parse. Dictionary tests build blobs by hand with small helpers, which lets
 * them state counts and lengths that the bytes do not back up.
 */
#include "platform/qelbase/preference.h"
#include "platform/qelbase/dictionary.h"
#include "platform/qelbase/logCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class PreferenceTest : public ::testing::Test {
 protected:
   void SetUp() override
   {
      // Drops settings left by earlier code in the process, so that each test starts empty.
      Preference_Exit();
      char name[] = "/tmp/qelbasePrefsXXXXXX";
      // mkstemp fills in the X characters and creates the file; only the name is needed, so the
      // descriptor is closed at once.
      int fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      close(fd);
      path_ = name;
   }
   void TearDown() override
   {
      Preference_Exit();
      unlink(path_.c_str());
      unsetenv("CORVEL_PREFERENCES");
   }
   // Call it before Preference_Init. The temporary stream is closed at the end of its statement,
   // so the text is on disk before the variable names the file.
   void WriteFile(const std::string &text)
   {
      std::ofstream(path_) << text;
      setenv("CORVEL_PREFERENCES", path_.c_str(), 1);
   }
   // Takes ownership of the string and frees it, so a getter can be checked in one expression.
   // Null becomes "(null)" to keep it apart from an empty value.
   static std::string Str(char *s)
   {
      std::string out = s ? s : "(null)";
      free(s);
      return out;
   }
   std::string path_;
};

// With true, SetFromString beats the file whether it comes before or after Init; with false it
// only fills a gap. Keys match without regard to case, so QEL.B replaces the file's qel.b. The
// line without an equals sign does not make Init fail.
TEST_F(PreferenceTest, PrecedenceFileOverrideDefault)
{
   WriteFile("# comment\n"
             "qel.a = \"from file\"\n"
             "qel.b = file\n"
             "qel.c=file\n"
             "not a setting\n");
   // An override made before the file is read still wins.
   ASSERT_TRUE(Preference_SetFromString("qel.c=early", true));
   ASSERT_TRUE(Preference_Init());
   ASSERT_TRUE(Preference_SetFromString("QEL.B=override", true));
   ASSERT_TRUE(Preference_SetFromString("qel.a=soft", false)); // does not replace
   ASSERT_TRUE(Preference_SetFromString("qel.d=soft", false)); // fills a missing key
   EXPECT_FALSE(Preference_SetFromString("no equals sign", true));

   EXPECT_EQ(Str(Preference_GetString("dflt", "qel.a")), "from file");
   EXPECT_EQ(Str(Preference_GetString("dflt", "Qel.B")), "override");
   EXPECT_EQ(Str(Preference_GetString("dflt", "qel.c")), "early");
   EXPECT_EQ(Str(Preference_GetString("dflt", "qel.d")), "soft");
   EXPECT_EQ(Str(Preference_GetString("dflt", "qel.missing")), "dflt");
   EXPECT_EQ(Str(Preference_GetString(nullptr, "qel.missing")), "(null)");
   // The Config getters read the same store, so they see the override as well.
   EXPECT_EQ(Str(Config_GetString(nullptr, "qel.b")), "override");
   EXPECT_TRUE(Preference_NotSet("qel.missing"));
   EXPECT_FALSE(Preference_NotSet("QEL.A"));
}

TEST_F(PreferenceTest, UnsetFileIsNoFileAndMissingFileFails)
{
   unsetenv("CORVEL_PREFERENCES");
   EXPECT_TRUE(Preference_Init());
   // A file that is named but cannot be found is an error, unlike no name at all.
   setenv("CORVEL_PREFERENCES", "/nonexistent/prefs", 1);
   EXPECT_FALSE(Preference_Init());
}

TEST_F(PreferenceTest, BooleanAndTriStateTable)
{
   // One value read with three defaults. Where the text is not a known boolean word, the columns
   // show the defaults themselves: false, true and -1. That is how "2", the empty string and an
   // unset key come out alike.
   struct Case {
      const char *value; // NULL: unset
      bool boolDefFalse;
      bool boolDefTrue;
      int32_t tri;
   };
   const Case cases[] = {
       {"TRUE", true, true, 1},    {"true", true, true, 1}, {"1", true, true, 1},
       {"yes", true, true, 1},     {"YES", true, true, 1},  {"FALSE", false, false, 0},
       {"0", false, false, 0},     {"no", false, false, 0}, {"No", false, false, 0},
       {"maybe", false, true, -1}, {"", false, true, -1},   {"2", false, true, -1},
       {nullptr, false, true, -1},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.value ? c.value : "(unset)");
      // Clears the previous row's value; without it the last row would find "2" instead of an
      // unset key.
      Preference_Exit();
      if (c.value != nullptr) {
         ASSERT_TRUE(Preference_SetFromString((std::string("k.flag=") + c.value).c_str(), true));
      }
      EXPECT_EQ(Preference_GetBool(false, "k.flag"), c.boolDefFalse);
      EXPECT_EQ(Preference_GetBool(true, "k.flag"), c.boolDefTrue);
      EXPECT_EQ(Preference_GetTriState(-1, "k.flag"), c.tri);
      EXPECT_EQ(Config_GetBool(false, "K.FLAG"), c.boolDefFalse);
   }
}

TEST_F(PreferenceTest, NumbersTable)
{
   struct Case {
      const char *value;
      int32_t asLong;  // default 42
      int64_t asInt64; // default 42
   };
   // The whole text must be a number that fits the type, otherwise the default 42 is returned.
   // 4294967296 is 2^32, so the 32-bit getter gives 42, not a truncated 0, while the 64-bit getter
   // returns it. "12abc" is refused instead of being read as 12.
   const Case cases[] = {
       {"17", 17, 17},    {"-5", -5, -5}, {"0x10", 16, 16},  {"4294967296", 42, 4294967296LL},
       {"12abc", 42, 42}, {"", 42, 42},   {"$HOME", 42, 42}, // taken literally, not expanded
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.value);
      Preference_Exit();
      ASSERT_TRUE(Preference_SetFromString((std::string("n=") + c.value).c_str(), true));
      EXPECT_EQ(Preference_GetLong(42, "n"), c.asLong);
      EXPECT_EQ(Preference_GetInt64(42, "n"), c.asInt64);
      EXPECT_EQ(Config_GetLong(42, "n"), c.asLong);
   }
   Preference_SetFromString("path=$HOME/x", true);
   char *p = Preference_GetPathName(nullptr, "path");
   EXPECT_STREQ(p, "$HOME/x");
   free(p);
}

// A key is judged by its last dot-separated part, in any letter case: serverPassword, key and
// apiToken are hidden, while canDelayLControl is printed even though "keyboard" comes before it.
TEST_F(PreferenceTest, LogRedactsSecrets)
{
   WriteFile("RemoteDisplay.serverPassword = hunter2\n"
             "RemoteDisplay.vnc.key = c2VjcmV0a2V5\n"
             "qel.keyboard.canDelayLControl = TRUE\n"
             "svc.apiToken = t0k3n\n"
             "host.sslThumbprint = AB:CD\n"
             "app.clientSecret = s3\n");
   ASSERT_TRUE(Preference_Init());
   // Starts after Init, so the checks cover what Preference_Log writes.
   LogCapture capture;
   Preference_Log();
   EXPECT_TRUE(capture.Contains("RemoteDisplay.serverPassword = <redacted>\n"));
   EXPECT_TRUE(capture.Contains("RemoteDisplay.vnc.key = <redacted>\n"));
   EXPECT_TRUE(capture.Contains("qel.keyboard.canDelayLControl = TRUE\n"));
   EXPECT_TRUE(capture.Contains("svc.apiToken = <redacted>"));
   EXPECT_TRUE(capture.Contains("host.sslThumbprint = <redacted>"));
   EXPECT_TRUE(capture.Contains("app.clientSecret = <redacted>"));
   // Searches the whole capture, so a secret printed beside its redacted line would also be found.
   // The newline in "s3\n" ties that short value to the end of a line.
   for (const char *secret : {"hunter2", "c2VjcmV0a2V5", "t0k3n", "AB:CD", "s3\n"}) {
      EXPECT_FALSE(capture.Contains(secret)) << secret;
   }
   // Only the last component counts: a "key" earlier in the name is harmless.
   EXPECT_FALSE(Preference_IsSecretKey("qel.keyboard.layout"));
   EXPECT_TRUE(Preference_IsSecretKey("PASSWORD"));
}

// Dictionary ---------------------------------------------------------------

void U32(std::vector<uint8_t> *b, uint32_t v)
{
   // Lowest byte first, whatever the host order: 3 becomes 03 00 00 00.
   for (int i = 0; i < 4; i++) {
      b->push_back(static_cast<uint8_t>(v >> (8 * i)));
   }
}

// Appends key length, key, value length and value, with no terminators. "k" and "v" take 4 + 1 + 4
// + 1 = 10 bytes.
void Entry(std::vector<uint8_t> *b, const std::string &k, const std::string &v)
{
   U32(b, static_cast<uint32_t>(k.size()));
   b->insert(b->end(), k.begin(), k.end());
   U32(b, static_cast<uint32_t>(v.size()));
   b->insert(b->end(), v.begin(), v.end());
}

// Four magic bytes and the entry count, 8 bytes in all. The count is the caller's claim and is not
// compared with what is appended later.
std::vector<uint8_t> Header(uint32_t count)
{
   std::vector<uint8_t> b = {'Q', 'D', 'C', '1'};
   U32(&b, count);
   return b;
}

// Frees the returned copy and shows null as "(null)", so a missing key differs from an empty
// value.
std::string Get(Dictionary *d, const char *key)
{
   char *s = Dict_GetString(d, nullptr, key);
   std::string out = s ? s : "(null)";
   free(s);
   return out;
}

TEST(Dictionary, RoundTrip)
{
   Dictionary *d = Dictionary_Create();
   ASSERT_TRUE(Dictionary_Set(d, "qel.vk.forceDevice", "GPU \xC3\xA9"));
   ASSERT_TRUE(Dictionary_Set(d, "displayName", ""));
   ASSERT_TRUE(Dictionary_Set(d, "RemoteDisplay.serverPassword", "x=y"));
   // Both refused calls must leave nothing behind: the reloaded dictionary has 3 entries. "\xC3"
   // starts a two-byte UTF-8 sequence that never ends.
   EXPECT_FALSE(Dictionary_Set(d, "", "empty key"));
   EXPECT_FALSE(Dictionary_Set(d, "bad", "\xC3"));
   void *blob = nullptr;
   size_t len = 0;
   ASSERT_TRUE(Dictionary_WriteToBuffer(d, &blob, &len));
   Dictionary *back = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromBuffer(back, blob, len, 0));
   EXPECT_EQ(Dictionary_Count(back), 3u);
   EXPECT_EQ(Get(back, "qel.vk.forceDevice"), "GPU \xC3\xA9");
   EXPECT_EQ(Get(back, "displayName"), "");
   EXPECT_EQ(Get(back, "RemoteDisplay.serverPassword"), "x=y");
   EXPECT_EQ(Get(back, "absent"), "(null)");
   char *dflt = Dict_GetString(back, "fallback", "absent");
   EXPECT_STREQ(dflt, "fallback");
   free(dflt);
   // The written blob belongs to the caller, who frees it.
   free(blob);
   Dictionary_Free(back);
   Dictionary_Free(d);
}

TEST(Dictionary, DuplicatesAndTrailingBytes)
{
   // The count of 3 covers the repeated key, yet 2 entries remain and the later value wins.
   // Reading stops after the third entry, so the extra bytes do no harm.
   std::vector<uint8_t> b = Header(3);
   Entry(&b, "a", "first");
   Entry(&b, "b", "bee");
   Entry(&b, "a", "last");
   b.push_back(0xEE); // ignored
   b.push_back(0xEE);
   Dictionary *d = Dictionary_Create();
   ASSERT_TRUE(Dictionary_LoadFromBuffer(d, b.data(), b.size(), 0));
   EXPECT_EQ(Dictionary_Count(d), 2u);
   EXPECT_EQ(Get(d, "a"), "last");
   Dictionary_Free(d);
}

// Loading is all or nothing: after each refusal the dictionary must still hold just the entry set
// before the call.
TEST(Dictionary, MalformedBlobsAreRefusedWithNothingLoaded)
{
   struct Case {
      const char *what;
      std::vector<uint8_t> blob;
   };
   std::vector<Case> cases;
   {
      cases.push_back({"empty", {}});
      cases.push_back({"short header", {'Q', 'D', 'C', '1', 1, 0}});
      std::vector<uint8_t> b = Header(1);
      // Only the last magic byte is changed and the entry is well formed, so nothing else can
      // cause the refusal.
      b[3] = '2';
      Entry(&b, "k", "v");
      cases.push_back({"bad magic", b});
   }
   {
      std::vector<uint8_t> b = Header(1);
      U32(&b, 100); // key length past the end
      b.push_back('k');
      cases.push_back({"key length past the end", b});
   }
   {
      std::vector<uint8_t> b = Header(1);
      U32(&b, 1);
      b.push_back('k');
      // The value would start at offset 17 (8 + 4 + 1 + 4). Added in 32 bits, 17 + 0xFFFFFFFF
      // wraps to 16, which looks as if it were inside the blob, so the length has to be compared
      // with the bytes left.
      U32(&b, 0xFFFFFFFF); // value length past the end
      cases.push_back({"value length past the end", b});
   }
   {
      std::vector<uint8_t> b = Header(2);
      Entry(&b, "k", "v");
      cases.push_back({"count beyond the bytes", b});
   }
   {
      // The count must not be used as a size before it is checked against the bytes present.
      std::vector<uint8_t> b = Header(0xFFFFFFFF);
      Entry(&b, "k", "v");
      cases.push_back({"huge count", b});
   }
   {
      std::vector<uint8_t> b = Header(1);
      // The explicit length keeps the NUL; built from the literal alone, the string would end at
      // "a".
      Entry(&b, "k", std::string("a\0b", 3));
      cases.push_back({"NUL in a value", b});
   }
   {
      std::vector<uint8_t> b = Header(1);
      Entry(&b, std::string("k\0", 2), "v");
      cases.push_back({"NUL in a key", b});
   }
   {
      std::vector<uint8_t> b = Header(1);
      Entry(&b, "", "v");
      cases.push_back({"empty key", b});
   }
   {
      std::vector<uint8_t> b = Header(1);
      Entry(&b, "k", "\xFF\xFE");
      cases.push_back({"not UTF-8", b});
   }
   {
      std::vector<uint8_t> b = Header(2);
      // A complete first entry comes before the cut one, so this shows that entries already parsed
      // are not kept when a later one fails.
      Entry(&b, "ok", "fine");
      U32(&b, 3); // second entry cut inside its key
      b.push_back('x');
      cases.push_back({"second entry cut", b});
   }
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      Dictionary *d = Dictionary_Create();
      ASSERT_TRUE(Dictionary_Set(d, "kept", "yes"));
      // Copy into an exact-size heap block so that asan sees any read past it.
      uint8_t *exact = static_cast<uint8_t *>(malloc(c.blob.size() + (c.blob.empty() ? 1 : 0)));
      // An empty blob gets one spare byte, because malloc(0) may return null; the length passed to
      // the loader is still 0.
      if (!c.blob.empty()) {
         memcpy(exact, c.blob.data(), c.blob.size());
      }
      EXPECT_FALSE(Dictionary_LoadFromBuffer(d, exact, c.blob.size(), 0));
      EXPECT_EQ(Dictionary_Count(d), 1u);
      EXPECT_EQ(Get(d, "kept"), "yes");
      free(exact);
      Dictionary_Free(d);
   }
}

} // namespace
