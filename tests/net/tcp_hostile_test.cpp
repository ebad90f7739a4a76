// Malformed segments for an established connection: each is dropped with
// its log line, nothing is sent, nobody is called, and the connection goes
// on exactly where it was (the next proper segment is taken in order).
#include <gtest/gtest.h>

#include "tests/support/tcp_fixture.h"

namespace {

struct tcp_hostile_case {
  const char* name;
  const char* segment;  // a "<" line
  const char* log;
};

const tcp_hostile_case tcp_hostile_cases[] = {
    {"BadChecksum", "< PA data=xx badsum", "tcp: bad checksum."},
    {"DataOffsetZero", "< PA off=0 data=xxxxxxxx", "tcp: bad header length."},
    {"DataOffsetBelowFive", "< PA off=4 data=xxxxxxxx", "tcp: bad header length."},
    // The header would be 60 bytes; the packet has 20 + 2.
    {"DataOffsetPastThePacket", "< PA off=15 data=xx", "tcp: bad header length."},
    {"SynWithOffsetPastThePacket", "< S off=15", "tcp: bad header length."},
    {"FinWithOffsetPastThePacket", "< FA off=6", "tcp: bad header length."},
};

class TcpHostile : public TcpTest, public ::testing::WithParamInterface<tcp_hostile_case> {};

TEST_P(TcpHostile, DroppedWithoutATrace) {
  const tcp_hostile_case& c = GetParam();
  s.fixture(TCP_ESTABLISHED);
  run(std::string("listen 80\n") + c.segment + "\n > -\n no-call\n log " + c.log +
      "\n state ESTABLISHED\n conn unacked=0 mss=746\n"
      " < PA data=ok\n call NEWDATA data=ok\n > A seq=1 ack=3\n"
      " < R\n call ABORT\n state CLOSED");
}

INSTANTIATE_TEST_SUITE_P(Segments, TcpHostile, ::testing::ValuesIn(tcp_hostile_cases),
                         [](const ::testing::TestParamInfo<tcp_hostile_case>& i) { return std::string(i.param.name); });

}  // namespace
