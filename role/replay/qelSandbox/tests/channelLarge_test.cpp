// Data channels at the 4 GB limit (sparse regions; a few seconds each).
#include <gtest/gtest.h>

#include "tools/testpeer/testPeerSession.h"

namespace {

TEST(ChannelLarge, FourGigabytesAcceptedOneByteMoreRefused)
{
   {
      Session s;
      TestPeerOptions o;
      o.dataChannelBytes = 4ull << 30;
      RunSession(CORVEL_PROGRAM, s, o, Stage2);
      EXPECT_EQ(s.status, 0) << s.Dump();
   }
   {
      Session s;
      TestPeerOptions o;
      o.dataChannelBytes = (4ull << 30) + 1;
      RunSession(CORVEL_PROGRAM, s, o, Stage2);
      EXPECT_TRUE(s.Has("QELSandboxComm: Invalid data channel size (size=4294967297)")) << s.Dump();
      EXPECT_EQ(s.status, 255);
   }
}

}  // namespace
