// A connection from a real Linux peer through the real packet driver: the
// whole system is booted on the driver, a test listener answers on one port,
// and tests/e2e/lab_listener.sh connects to it from the lab's LAN. Elsewhere
// (no VELMORA_LAB_ADAPTER) it is skipped.
//
// The listener answers each line with ten copies of it, sent from its own
// buffer, so the reply is gathered by the driver into frames larger than
// the request and must arrive whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boot.h"
#include "console/con_mem.h"
#include "kernel/clock.h"
#include "net/tcpip.h"
#include "tests/support/lab_boot.h"

namespace {

constexpr u16 LAB_PORT = 7007;
constexpr int LAB_COPIES = 10;

struct lab_listener_state {
  char reply[NET_BUF_SIZE];
  u16 reply_len;
  bool connected;
  bool answered;  // the reply was acknowledged
  bool closed;
  std::string heard;
};
lab_listener_state lab;

void lab_listener(u8 ev, ek_data) {
  if (ev == EK_EV_START) {
    tcpip_listen(net_htons(LAB_PORT));
    return;
  }
  if (ev != tcpip_event || cur_conn == nullptr) return;
  if ((app_flags & APPF_CONNECTED) != 0) {
    tcpip_attach(cur_conn, &lab);
    lab.connected = true;
  }
  if ((app_flags & APPF_ACKED) != 0 && lab.reply_len != 0) lab.answered = true;
  if ((app_flags & APPF_NEWDATA) != 0 && lab.reply_len == 0) {
    lab.heard.assign(reinterpret_cast<const char*>(app_data), pkt_len);
    std::size_t n = std::min<std::size_t>(pkt_len, TCP_MSS / LAB_COPIES);
    for (int i = 0; i < LAB_COPIES; ++i) std::memcpy(lab.reply + i * n, app_data, n);
    lab.reply_len = static_cast<u16>(n * LAB_COPIES);
  }
  if ((app_flags & (APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT)) != 0) {
    lab.closed = true;
    return;
  }
  if ((app_flags & (APPF_NEWDATA | APPF_REXMIT)) != 0 && lab.reply_len != 0 && !lab.answered) {
    app_send_data = reinterpret_cast<const u8*>(lab.reply);
    app_send_len = lab.reply_len;
  }
}
ek_process lab_process = ek_process_record("Lab listener", lab_listener);

TEST(PktdrvLab, ConnectionFromTheLanReachesAListener) {
  const char* adapter = std::getenv("VELMORA_LAB_ADAPTER");
  if (adapter == nullptr) {
    GTEST_SKIP() << "not in a lab: VELMORA_LAB_ADAPTER is not set; tests/e2e/lab_listener.sh (ctest --preset e2e) "
                    "runs this test inside a lab of its own, with a LAN peer";
  }

  lab_boot_on_adapter(adapter);
  (void)ek_launch(&lab_process);

  // The peer has 20 s to connect, talk and close; passes are counted as
  // well as time so the loop ends either way.
  const u32 start = clock_ms();
  for (int pass = 0; pass < 2000000 && !lab.closed && clock_ms() - start < 20000; ++pass) boot_loop_pass(1);
  std::printf("listener heard %zu bytes: %s\n", lab.heard.size(), lab.heard.c_str());
  EXPECT_TRUE(lab.connected);
  EXPECT_FALSE(lab.heard.empty());
  EXPECT_TRUE(lab.answered) << "the reply was never acknowledged";
  EXPECT_TRUE(lab.closed);
}

}  // namespace
