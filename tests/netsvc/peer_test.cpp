// The scripted peer's own faults: messages of failing lines, split points,
// repeated bytes that differ, the name server, a connection back from
// another address, and the end check. The client here is a test process
// in the shape of the clients to come.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/con_mem.h"
#include "kernel/clock.h"
#include "net/tcpip.h"
#include "netsvc/dns.h"
#include "tests/support/peer_fixture.h"
#include "tests/support/tcp_script.h"

namespace {

// Connects to the server, sends its text once connected (and a retransmission
// text when asked to repeat it), optionally closes once that is acknowledged.
struct hello_client {
  std::string text = "HELO x\r\n";
  std::string again;  // what a retransmission request gets; empty: text
  bool close_when_acked = false;
  netf_app* app = nullptr;
  tcp_conn* mine = nullptr;  // connections it accepts get nothing from it

  void start(ip_addr server, u16 port) {
    app = &netf_app_launch("hello client");
    app->answer = [this](netf_app&) {
      if (cur_conn != mine) return;
      const std::string* out = nullptr;
      if ((app_flags & APPF_CONNECTED) != 0) out = &text;
      if ((app_flags & APPF_REXMIT) != 0) out = again.empty() ? &text : &again;
      if ((app_flags & APPF_ACKED) != 0 && close_when_acked) app_flags = APPF_CLOSE;
      if (out != nullptr) {
        app_send_data = reinterpret_cast<const u8*>(out->data());
        app_send_len = static_cast<u16>(out->size());
      }
    };
    netf_as(*app, [&] { mine = tcpip_connect(&server, net_htons(port), nullptr); });
  }
};

// Texts of the calls that brought new data.
std::vector<std::string> new_data(const netf_app& app) {
  std::vector<std::string> out;
  for (const netf_call& c : app.calls) {
    if ((c.flags & APPF_NEWDATA) != 0 && !c.data.empty()) out.emplace_back(c.data.begin(), c.data.end());
  }
  return out;
}

TEST(PeerScript, FailingLinesNameTheLineTheConnectionAndBothTexts) {
  struct fail_case {
    const char* what;
    const char* client_text;
    bool client_closes;
    const char* script;
    std::string message;
  };
  const std::vector<fail_case> cases = {
      {"other bytes", "HELO \x01x\r\n", false, "accept 25\nexpect \"HELO\\ty\\r\\n\"",
       "line 2 `expect \"HELO\\ty\\r\\n\"`: connection 25: expected \"HELO\\ty\\r\\n\", received "
       "\"HELO \\x01x\\r\\n\""},
      {"nothing more comes", "HELO x\r\n", false, "accept 25 as mail\nexpect \"HELO x\\r\\n\"\nexpect \"MAIL\"",
       "line 3 `expect \"MAIL\"`: connection mail: expected \"MAIL\", received \"\" (waited 30000 ms)"},
      {"the client closes first", "HE", true, "accept 25\nexpect \"HELO\"",
       "line 2 `expect \"HELO\"`: connection 25: expected \"HELO\", received \"HE\" (the client closed the "
       "connection)"},
      {"no connection comes", "", false, "accept 10.10.0.2:26",
       "line 1 `accept 10.10.0.2:26`: waited 30000 ms for a connection to 10.10.0.2:26"},
      {"a broken line", "", false, "send \"abc", "line 1 `send \"abc`: a text without its closing quote"},
  };
  for (const fail_case& c : cases) {
    peer_boot();
    hello_client client;
    client.text = c.client_text;
    client.close_when_acked = c.client_closes;
    client.start(NETF_PEER, 25);
    u32 started = netf_now_ms;
    EXPECT_FALSE(peer_run(c.script)) << c.what;
    ASSERT_FALSE(peer_errors.empty()) << c.what;
    EXPECT_EQ(peer_errors.front(), c.message) << c.what;
    // Every wait is bounded: the connection's own wait and one more.
    EXPECT_LE(netf_now_ms - started, 2 * PEER_WAIT_MS) << c.what;
    peer_shutdown();
  }
}

class PeerFixtureTest : public PeerTest {};

TEST_F(PeerFixtureTest, SplitPointsAndTheClientsMssMakeSeparateSegments) {
  hello_client client;
  client.start(NETF_PEER, 25);
  run(R"(
    accept 25
    expect "HELO x\r\n"
    send "250-a\r\n" | "250 b\r\n"
  )");
  peer_send({std::string(1000, 'z')});
  EXPECT_EQ(new_data(*client.app),
            (std::vector<std::string>{"250-a\r\n", "250 b\r\n", std::string(746, 'z'), std::string(254, 'z')}));
  run(R"(
    send "221 bye\r\n" fin
    expect close
  )");
  const netf_call& last = client.app->calls.back();
  EXPECT_EQ(last.flags, APPF_CLOSE);  // the peer's ACK of the client's FIN ended it
}

TEST(PeerScript, BytesRepeatedDifferentlyAreAnErrorOfTheLine) {
  peer_boot();
  hello_client client;
  client.again = "HELO y\r\n";
  client.start(NETF_PEER, 25);
  // Held acknowledgements are not given by the peer's own data either.
  EXPECT_FALSE(peer_run(R"(acks off
    accept 25
    expect "HELO x\r\n"
    send "250 hi\r\n"
    expect repeat)"));
  ASSERT_FALSE(peer_errors.empty());
  EXPECT_EQ(peer_errors.front(),
            "line 5 `expect repeat`: connection 25: the client repeated \"HELO x\\r\\n\" as \"HELO y\\r\\n\"");
  peer_shutdown();
}

TEST_F(PeerFixtureTest, RefusedDroppedAndUnheardOfPorts) {
  hello_client refused;
  refused.start(NETF_PEER, 25);
  run("refuse 25");
  EXPECT_EQ(refused.app->calls.back().flags, APPF_ABORT);
  hello_client dropped;
  dropped.start(NETF_PEER, 26);
  run("drop 26\nwait 60000");
  EXPECT_EQ(dropped.app->calls.back().flags, APPF_TIMEDOUT);
  run("open 7 refused");  // nothing listens on Velmora's port 7
}

TEST_F(PeerFixtureTest, DelayedAcknowledgementsGoOutOnTheClock) {
  hello_client client;
  client.start(NETF_PEER, 25);
  run("acks delay 1000\naccept 25\nexpect \"HELO x\\r\\n\"");
  tcp_conn* slot = peer_slot(*peer_current());
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->unacked_len, 8);
  run("wait 500");
  EXPECT_EQ(slot->unacked_len, 8);
  run("wait 500");
  EXPECT_EQ(slot->unacked_len, 0);
  run("rst");
}

class PeerNamesTest : public PeerTest {
 protected:
  PeerNamesTest() {
    boot.resolver = true;
    boot.toolkit = true;
  }
};

TEST_F(PeerNamesTest, NamesAnswerAsTheScriptSays) {
  // The toolkit came up too, and has drawn its desktop.
  EXPECT_NE(ek_find_process("VWT Velmora GUI"), EK_ID_ALL);
  EXPECT_GT(con_mem_writes(), 0u);
  run(R"(
    resolve www.lab 10.10.0.5
    resolve nx.lab fails
    resolve slow.lab silent
  )");
  for (const char* n : {"www.lab", "nx.lab", "slow.lab", "other.lab"}) dns_query(n);
  peer_wait(3000);
  const ip_addr* www = dns_lookup("www.lab");
  ASSERT_NE(www, nullptr);
  EXPECT_TRUE(net_ip_eq(*www, net_ip(10, 10, 0, 5)));
  struct state_case {
    const char* name;
    u8 state;
  };
  for (const state_case& c : {state_case{"www.lab", DNS_DONE}, state_case{"nx.lab", DNS_ERROR},
                              state_case{"slow.lab", DNS_ASKING}, state_case{"other.lab", DNS_ERROR}}) {
    const dns_entry* e = nullptr;
    for (const dns_entry& d : dns_table) {
      if (std::string(d.name) == c.name) e = &d;
    }
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->state, c.state) << c.name;
  }
  // One query each, and the silent name asked again on its schedule.
  const std::vector<std::string>& asked = peer_dns_asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "www.lab"), 1);
  EXPECT_GT(std::count(asked.begin(), asked.end(), "slow.lab"), 1);
}

TEST_F(PeerFixtureTest, DataConnectionBackFromAnotherAddress) {
  // The control connection goes to an address the client has never heard
  // of, so its first SYN is lost to ARP; the data connection comes from yet
  // another one, which the peer announces first, so it loses nothing.
  hello_client control;
  control.text = "PORT 10,10,0,11,25,110\n";
  control.start(net_ip(10, 10, 0, 7), 21);
  netf_as(*control.app, [] { tcpip_listen(net_htons(6510)); });
  run(R"(
    accept 10.10.0.7:21 as control
    expect "PORT 10,10,0,11,25,110\n"
  )");
  u32 before = netf_now_ms;
  run("open 10.10.0.8:20 -> 6510 as data");
  EXPECT_EQ(netf_now_ms, before);
  tcp_conn* data = peer_slot(*peer_find("data"));
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(net_ip_eq(data->remote_addr, net_ip(10, 10, 0, 8)));
  EXPECT_EQ(net_htons(data->remote_port), 20);
  run(R"(
    send "a.txt\r\n" fin
    expect close
    on control
    fin
    expect close
  )");
  EXPECT_EQ(new_data(*control.app), std::vector<std::string>{"a.txt\r\n"});
}

TEST(PeerScript, EndCheckFindsWhatWasLeft) {
  peer_boot();
  hello_client client;
  client.start(NETF_PEER, 25);
  block_pool_storage<int, 2> storage;
  block_pool pool{sizeof(int), 2, storage.bytes};
  block_pool_init(&pool);
  (void)block_pool_alloc(&pool);
  peer_watch_pool(&pool, "records");
  EXPECT_TRUE(peer_run("accept 25"));
  std::string left = peer_end_check();
  for (const char* part : {"connection 25: received \"HELO x\\r\\n\" that no expect read; ",
                           "connection 25 still open on the peer's side; ", "slot 0 still ESTABLISHED; ",
                           "pool records: 1 blocks in use; "}) {
    EXPECT_NE(left.find(part), std::string::npos) << part << " in " << left;
  }
  // The client ended with the check, and its connection with it.
  EXPECT_EQ(tcp_leftovers(), "");
  peer_shutdown();
}

}  // namespace
