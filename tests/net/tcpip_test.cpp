#include <gtest/gtest.h>

#include <cstring>

#include "net/pktdrv_service.h"
#include "tests/support/net_fixture.h"

namespace {

class TcpipTest : public NetTest {
 protected:
  // A connection slot as the stack leaves it when the handshake completes.
  static tcp_conn* established(std::size_t slot, u16 local_port, u8 owner = EK_ID_ALL, void* state = nullptr) {
    tcp_conn& c = tcp_conns.at(slot);
    c = tcp_conn{};
    c.remote_addr = NETF_PEER;
    c.local_port = net_htons(local_port);
    c.remote_port = net_htons(40000);
    c.mss = c.initial_mss = TCP_MSS;
    c.rto = TCP_RTO_INIT;
    c.tcp_state = TCP_ESTABLISHED;
    c.owner_pid = owner;
    c.app_state = state;
    return &c;
  }
  // The application call the stack makes, with its per-call globals.
  static void app_call(tcp_conn* c, u8 flags) {
    cur_conn = c;
    cur_udp_conn = nullptr;
    app_flags = flags;
    app_send_len = 0;
    pkt_len = 0;
    tcpip_app_call();
  }
  static int listed(u16 port) {
    int n = 0;
    for (u16 p : listen_ports) n += p == net_htons(port);
    return n;
  }
  static void ping() {
    netf_ip h;
    h.proto = NET_PROTO_ICMP;
    netf_receive_ip(netf_ipv4(h, netf_icmp_echo(8, 1, 1, {})));
  }
};

// Each listener gets the connections accepted on its port, unbound until
// the handshake completes and with a null state in that first call.
TEST_F(TcpipTest, AcceptedConnectionsGoToTheListenerOfTheirPort) {
  netf_app& web = netf_app_launch("web");
  netf_app& ftp = netf_app_launch("ftp");
  netf_as(web, [] { tcpip_listen(net_htons(80)); });
  netf_as(ftp, [] { tcpip_listen(net_htons(21)); });
  EXPECT_EQ(listed(80), 1);
  EXPECT_EQ(listed(21), 1);
  int mine = 0;
  web.answer = [&](netf_app&) { tcpip_attach(cur_conn, &mine); };

  tcp_conn* conns[2] = {};
  const u16 ports[2] = {80, 21};
  for (int i = 0; i < 2; ++i) {
    netf_tcp syn;
    syn.src_port = static_cast<u16>(40000 + i);
    syn.dst_port = ports[i];
    syn.flags = TCP_SYN;
    netf_receive_ip(netf_tcp_packet(netf_ip{}, syn));
    ASSERT_EQ(netf_sent.size(), static_cast<std::size_t>(i + 1));
    conns[i] = cur_conn;
    ASSERT_NE(conns[i], nullptr);
    EXPECT_EQ(conns[i]->owner_pid, EK_ID_ALL);  // not bound while half open
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conns[i]), netf_tcp_from(*conns[i])));
  }
  ASSERT_EQ(web.calls.size(), 1u);
  ASSERT_EQ(ftp.calls.size(), 1u);
  EXPECT_EQ(web.calls[0].conn, conns[0]);
  EXPECT_EQ(web.calls[0].flags & APPF_CONNECTED, APPF_CONNECTED);
  EXPECT_EQ(web.calls[0].state, nullptr);
  EXPECT_EQ(ftp.calls[0].conn, conns[1]);
  EXPECT_EQ(conns[0]->owner_pid, web.id());
  EXPECT_EQ(conns[1]->owner_pid, ftp.id());

  // Later calls carry the state the program attached.
  web.answer = nullptr;
  netf_tcp data = netf_tcp_from(*conns[0]);
  data.flags = TCP_PSH | TCP_ACK;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*conns[0]), data, netf_text("GET /")));
  ASSERT_EQ(web.calls.size(), 2u);
  EXPECT_EQ(web.calls[1].state, &mine);
  EXPECT_EQ(web.calls[1].data, netf_text("GET /"));
}

// An opened connection belongs to its caller with the given state; its
// first SYN leaves from the TCP/IP process's own turn. A program that opens
// and ends at once leaves nothing behind and nothing is sent.
TEST_F(TcpipTest, OpenedConnectionsAreBoundAndDieWithTheirProcess) {
  netf_app& a = netf_app_launch("a");
  int state = 0;
  tcp_conn* c = nullptr;
  netf_as(a, [&] { c = tcpip_connect(&NETF_PEER, net_htons(80), &state); });
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->owner_pid, a.id());
  EXPECT_EQ(c->app_state, &state);
  netf_ticks(2);
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].at(NET_TCP_FLAGS), TCP_SYN);

  netf_app& b = netf_app_launch("b");
  tcp_conn* d = nullptr;
  netf_as(b, [&] { d = tcpip_connect(&NETF_PEER, net_htons(80), nullptr); });
  ASSERT_NE(d, nullptr);
  netf_app_exit(b);
  EXPECT_EQ(d->tcp_state, TCP_CLOSED);
  forget();
  netf_ticks(4);
  for (const netf_frame& f : netf_sent) EXPECT_NE(f.get16(NET_TCP_SRCPORT), net_htons(d->local_port));
}

// The listener ended between the SYN and the ACK: nobody owns the new
// connection, so no call is made and it is reset rather than left open.
TEST_F(TcpipTest, ConnectionWhoseListenerEndedIsReset) {
  netf_app& web = netf_app_launch("web");
  netf_as(web, [] { tcpip_listen(net_htons(80)); });
  netf_tcp syn;
  syn.dst_port = 80;
  netf_receive_ip(netf_tcp_packet(netf_ip{}, syn));
  tcp_conn* c = cur_conn;
  ASSERT_NE(c, nullptr);
  netf_app_exit(web);
  netf_app& next = netf_app_launch("next");  // takes the ended process's id
  forget();
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*c), netf_tcp_from(*c)));
  EXPECT_TRUE(next.calls.empty());
  EXPECT_TRUE(web.calls.empty());
  EXPECT_EQ(c->tcp_state, TCP_CLOSED);
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].at(NET_TCP_FLAGS), TCP_RST | TCP_ACK);
}

// An opened connection whose local port happens to be listened on is
// handed to the listener as well: the scan is made for every APPF_CONNECTED.
TEST_F(TcpipTest, ConnectedAlwaysScansTheListeners) {
  netf_app& opener = netf_app_launch("opener");
  netf_app& listener = netf_app_launch("listener");
  netf_as(listener, [] { tcpip_listen(net_htons(1025)); });
  int state = 0;
  tcp_conn* c = established(0, 1025, opener.id(), &state);
  app_call(c, APPF_CONNECTED);
  EXPECT_TRUE(opener.calls.empty());
  ASSERT_EQ(listener.calls.size(), 1u);
  EXPECT_EQ(listener.calls[0].state, nullptr);
}

TEST_F(TcpipTest, UnlistenTouchesOnlyTheCallersOwnPort) {
  netf_app& a = netf_app_launch("a");
  netf_app& b = netf_app_launch("b");
  netf_as(a, [] { tcpip_listen(net_htons(80)); });
  netf_as(b, [] { tcpip_unlisten(net_htons(80)); });
  EXPECT_EQ(listed(80), 1);
  EXPECT_EQ(tcpip_listeners[0].pid, a.id());

  // Twice by the same process, once taken back: still listed.
  netf_as(a, [] { tcpip_listen(net_htons(80)); });
  netf_as(a, [] { tcpip_unlisten(net_htons(80)); });
  EXPECT_EQ(listed(80), 1);
  netf_as(a, [] { tcpip_unlisten(net_htons(80)); });
  EXPECT_EQ(listed(80), 0);
  for (const tcpip_listener& l : tcpip_listeners) EXPECT_EQ(l.port, 0);
}

TEST_F(TcpipTest, FortyListenersFillTheTableAndTheNextIsIgnored) {
  netf_app& a = netf_app_launch("a");
  netf_as(a, [] {
    for (u16 p = 1; p <= TCPIP_LISTENERS; ++p) tcpip_listen(net_htons(p));
    tcpip_listen(net_htons(9999));
    tcpip_listen(0);  // never a listener: 0 marks a free entry
  });
  EXPECT_EQ(listed(9999), 0);
  for (u16 p = 1; p <= TCPIP_LISTENERS; ++p) EXPECT_EQ(listed(p), 1) << p;
  for (const tcpip_listener& l : tcpip_listeners) EXPECT_EQ(l.pid, a.id());
}

// An ended process leaves nothing behind: its listeners, connections and
// UDP records go, nothing is sent to any peer, and no later call reaches
// it or its state. Another process's records stay.
TEST_F(TcpipTest, EndedProcessIsCleanedUp) {
  netf_app& gone = netf_app_launch("gone");
  netf_app& stays = netf_app_launch("stays");
  int state = 0;
  netf_as(gone, [] { tcpip_listen(net_htons(80)); });
  netf_as(stays, [] { tcpip_listen(net_htons(23)); });
  tcp_conn* c = established(0, 80, gone.id(), &state);
  tcp_conn* keep = established(1, 23, stays.id());
  udp_conn* u = nullptr;
  udp_conn* ukeep = nullptr;
  netf_as(gone, [&] { u = tcpip_udp_new(&NETF_PEER, net_htons(53), &state); });
  netf_as(stays, [&] { ukeep = tcpip_udp_new(&NETF_PEER, net_htons(53), nullptr); });
  ASSERT_NE(u, nullptr);
  ASSERT_NE(ukeep, nullptr);

  netf_app_exit(gone);
  EXPECT_EQ(listed(80), 0);
  EXPECT_EQ(listed(23), 1);
  EXPECT_EQ(c->tcp_state, TCP_CLOSED);
  EXPECT_EQ(c->owner_pid, EK_ID_ALL);
  EXPECT_EQ(keep->tcp_state, TCP_ESTABLISHED);
  EXPECT_EQ(u->local_port, 0);
  EXPECT_NE(ukeep->local_port, 0);
  for (const tcpip_listener& l : tcpip_listeners) {
    if (l.port != 0) {
      EXPECT_EQ(l.pid, stays.id());
    }
  }

  netf_ticks(2);
  EXPECT_TRUE(netf_sent.empty());
  EXPECT_TRUE(gone.calls.empty());

  // The id is handed out again; the new process inherits nothing.
  netf_app& next = netf_app_launch("next");
  EXPECT_EQ(next.id(), gone.id());
  app_call(c, APPF_ABORT);
  EXPECT_TRUE(next.calls.empty());
}

// A connection without an owner gets no call. One that becomes established
// with neither owner nor listener is told to abort, so it does not hold a
// slot that nobody serves.
TEST_F(TcpipTest, CallsWithoutAnOwnerAreNotDelivered) {
  netf_app& a = netf_app_launch("a");
  int old_state = 0;
  tcp_conn* c = established(0, 80, EK_ID_ALL, &old_state);
  for (u8 flags : {APPF_ABORT, APPF_TIMEDOUT, APPF_POLL, APPF_CLOSE}) {
    app_call(c, flags);
    EXPECT_EQ(app_flags, flags);
  }
  app_call(c, APPF_CONNECTED | APPF_NEWDATA);
  EXPECT_EQ(app_flags, APPF_ABORT);
  EXPECT_TRUE(a.calls.empty());

  udp_conn u{NETF_PEER, net_htons(7), 0, EK_ID_ALL, &old_state};
  cur_conn = nullptr;
  cur_udp_conn = &u;
  app_flags = APPF_POLL;
  tcpip_app_call();
  EXPECT_TRUE(a.calls.empty());
}

// Without a running packet driver the output is dropped silently and the
// stack goes on; once a driver is back, packets leave again.
TEST_F(TcpipTest, NoDriverMeansSilentDrops) {
  netf_driver_stop();
  ping();
  netf_ticks(2);
  EXPECT_TRUE(netf_sent.empty());
  EXPECT_TRUE(netf_log.empty());
  netf_driver_publish();
  ping();
  EXPECT_EQ(netf_sent.size(), 1u);
}

// The driver's id is cached. Once the driver has ended, the id can belong to
// another service whose table also starts with a 1: it must not be called
// as a driver.
u8 impostor_calls;
void impostor_output(u8*, u16, const u8*, u16) { ++impostor_calls; }
constexpr pktdrv_interface impostor_iface = {1, impostor_output};
void impostor_handler(u8, ek_data) {}
ek_process impostor = ek_process_record("Filesystem", impostor_handler, nullptr, &impostor_iface);

TEST_F(TcpipTest, AnotherProcessOnTheDriversOldIdIsNotADriver) {
  ping();
  ASSERT_EQ(netf_sent.size(), 1u);
  impostor_calls = 0;
  netf_driver_stop();
  impostor = ek_process_record("Filesystem", impostor_handler, nullptr, &impostor_iface);
  (void)ek_launch(&impostor);
  ping();
  EXPECT_EQ(impostor_calls, 0);
  netf_driver_publish();
  ping();
  EXPECT_EQ(netf_sent.size(), 2u);
}

// A wrong interface version: nothing is sent.
TEST_F(TcpipTest, DriverOfAnotherVersionIsNotUsed) {
  impostor_calls = 0;
  static constexpr pktdrv_interface v2 = {2, impostor_output};
  static ek_process drv2;
  drv2 = ek_process_record("Packet driver", impostor_handler, nullptr, &v2);
  netf_driver_stop();
  (void)ek_service_publish(PKTDRV_SERVICE_NAME, &drv2);
  ping();
  EXPECT_EQ(impostor_calls, 0);
}

// A replacement process takes over the listeners and the event number
// through the argument buffer and releases it; with the buffer taken the
// replacement is refused rather than losing the listeners.
void replacement_handler(u8 ev, ek_data data) { tcpip_process.event_handler(ev, data); }
ek_process replacement;

TEST_F(TcpipTest, ReplacementHandsOverThroughTheArgumentBuffer) {
  netf_app& a = netf_app_launch("a");
  netf_as(a, [] { tcpip_listen(net_htons(80)); });
  u8 ev = tcpip_event;
  u8 id = tcpip_process.id;

  void* held = ek_arg_alloc(10);
  ASSERT_NE(held, nullptr);
  replacement = ek_process_record("TCP/IP stack", replacement_handler, tcpip_process.poll_handler);
  ek_deliver_now(id, EK_EV_SERVICE_REPLACE, &replacement);
  EXPECT_EQ(ek_process_by_id(id), &tcpip_process);
  EXPECT_EQ(netf_log, std::vector<std::string>{"tcpip: replacement refused, argument buffer taken."});
  ek_arg_free(held);

  ek_deliver_now(id, EK_EV_SERVICE_REPLACE, &replacement);
  netf_run();
  EXPECT_EQ(ek_process_by_id(id), &replacement);
  EXPECT_EQ(tcpip_event, ev);
  EXPECT_EQ(tcpip_listeners[0].port, net_htons(80));
  EXPECT_EQ(tcpip_listeners[0].pid, a.id());
  void* again = ek_arg_alloc(EK_ARG_SIZE);
  EXPECT_NE(again, nullptr) << "the new process released the buffer";
  ek_arg_free(again);
  // The periodic processing runs on in the new process.
  udp_conn* u = nullptr;
  netf_as(a, [&] { u = tcpip_udp_new(&NETF_PEER, 9, nullptr); });
  ASSERT_NE(u, nullptr);
  netf_ticks(1);
  EXPECT_EQ(a.calls.size(), 1u);
}

// Only slots of the tables become cur_conn / cur_udp_conn.
TEST_F(TcpipTest, PollRequestsForForeignRecordsAreIgnored) {
  netf_app& a = netf_app_launch("a");
  static udp_conn fake{NETF_PEER, net_htons(9), net_htons(9), 0, nullptr};
  fake.owner_pid = a.id();
  (void)ek_queue_event(tcpip_process.id, TCPIP_EV_POLL_UDP, &fake);
  static tcp_conn fake_tcp{};
  (void)ek_queue_event(tcpip_process.id, TCPIP_EV_POLL_TCP, &fake_tcp);
  netf_run();
  EXPECT_TRUE(a.calls.empty());
  EXPECT_NE(cur_udp_conn, &fake);
  EXPECT_NE(cur_conn, &fake_tcp);
}

// The initial sequence number is seeded from the host's random source at
// every boot rather than starting from 0, then counts on per tick.
TEST_F(TcpipTest, InitialSequenceNumberIsSeededAtBoot) {
  u32 first = netf_seq(tcp_isn);
  net_init();
  u32 second = netf_seq(tcp_isn);
  net_init();
  u32 third = netf_seq(tcp_isn);
  // Three equal 32-bit draws would be a broken source, not bad luck.
  EXPECT_FALSE(first == second && second == third);
  EXPECT_FALSE(first == 0 && second == 0 && third == 0);
  // From there it keeps its increments: one per slot and tick.
  netf_ticks(2);
  EXPECT_EQ(netf_seq(tcp_isn), third + 2u * TCP_CONNS);
}

}  // namespace
