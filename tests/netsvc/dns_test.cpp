/*
 * Tests the DNS resolver at two levels. The message tests call the query builder and the answer
 * parser directly on byte buffers. The process tests run the resolver on the test wire: they ask
 * for a name, pick the query out of the sent frames, answer it and then look at dns_table,
 * dns_lookup and the broadcast event. A query's identification ties these together: its low byte
 * is the index of the entry in the table and its high byte is drawn at random, so answers are
 * built from the query captured before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "net/tcpip.h"
#include "netsvc/dns.h"
#include "tests/support/dns_msg.h"
#include "tests/support/net_frames.h"

namespace {

// ---------------------------------------------------------------------------
// Messages.

TEST(DnsMessage, QueryLayout) {
  u8 out[DNS_QUERY_MAX];
  u16 n = dns_build_query(out, 0xA502, "www.example.com");
  // The identification goes out high byte first. The flags 0x0100 ask for recursion and one
  // question is counted. Each label follows its length, a 0 ends the name, and the last four bytes
  // are type 1 (A) and class 1 (Internet).
  const netf_bytes expected = {0xA5, 0x02, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                               3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
                               0, 1, 0, 1};
  EXPECT_EQ(netf_bytes(out, out + n), expected);
}

TEST(DnsMessage, QueryNamesAreCutAndEmptyLabelsLeftOut) {
  u8 out[DNS_QUERY_MAX];
  u16 n = dns_build_query(out, 1, ".a..bc.");
  // Leading, doubled and trailing dots each enclose an empty label. Written out, it would be a
  // length of 0, which ends a name on the wire, so everything after it would be misread.
  const netf_bytes labels = {1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1};
  EXPECT_EQ(netf_bytes(out + 12, out + n), labels);

  const std::string longest(DNS_NAME_MAX + 8, 'x');
  n = dns_build_query(out, 1, longest.c_str());
  // The 12 byte header, one length byte, the cut name as a single label, the closing 0, then 4
  // bytes of type and class.
  EXPECT_EQ(n, 12 + 1 + DNS_NAME_MAX + 1 + 4);
  EXPECT_EQ(out[12], DNS_NAME_MAX);
  // Too small a buffer is refused rather than overrun.
  EXPECT_EQ(dns_build_query(std::span<u8>(out, 20), 1, "www.example.com"), 0);
}

// The address counts only when kind is DNS_ANSWER_ADDRESS; the other rows leave it empty.
struct answer_case {
  const char* what;
  netf_bytes msg;
  dns_answer_kind kind;
  std::array<u8, 4> address;
};

std::vector<answer_case> answer_cases() {
  const netf_bytes q = dnsm_name("www.lab");
  const netf_bytes cname_rdata = dnsm_name("real.lab");
  std::vector<answer_case> cases = {
      {"plain A", dnsm_answer(7, "www.lab", {dnsm_a(q, 10, 9, 0, 5)}), DNS_ANSWER_ADDRESS, {10, 9, 0, 5}},
      {"compressed name", dnsm_answer(7, "www.lab", {dnsm_a(dnsm_ptr(), 10, 9, 0, 6)}), DNS_ANSWER_ADDRESS,
       {10, 9, 0, 6}},
      {"CNAME before A",
       dnsm_answer(7, "www.lab",
                   {dnsm_record(dnsm_ptr(), 5, 1, cname_rdata), dnsm_a(dnsm_name("real.lab"), 10, 9, 0, 7)}),
       DNS_ANSWER_ADDRESS, {10, 9, 0, 7}},
      {"other class and AAAA skipped",
       dnsm_answer(7, "www.lab",
                   {dnsm_record(dnsm_ptr(), 1, 3, {1, 2, 3, 4}), dnsm_record(dnsm_ptr(), 28, 1, netf_bytes(16, 1)),
                    dnsm_a(dnsm_ptr(), 10, 9, 0, 8)}),
       DNS_ANSWER_ADDRESS, {10, 9, 0, 8}},
      {"A with five bytes is no address", dnsm_answer(7, "www.lab", {dnsm_record(dnsm_ptr(), 1, 1, {1, 2, 3, 4, 5})}),
       DNS_ANSWER_NO_ADDRESS, {}},
      {"only a CNAME", dnsm_answer(7, "www.lab", {dnsm_record(dnsm_ptr(), 5, 1, cname_rdata)}), DNS_ANSWER_NO_ADDRESS,
       {}},
      {"no answers", dnsm_answer(7, "www.lab", {}), DNS_ANSWER_NO_ADDRESS, {}},
      {"name error", dnsm_answer(7, "www.lab", {}, 3), DNS_ANSWER_ERROR, {}},
      {"CNAME length reaching past the end",
       dnsm_answer(7, "www.lab", {dnsm_record(dnsm_ptr(), 5, 1, cname_rdata, 200), dnsm_a(dnsm_ptr(), 1, 2, 3, 4)}),
       DNS_ANSWER_MALFORMED, {}},
      {"more answers counted than present",
       dnsm_answer(7, "www.lab", {dnsm_record(dnsm_ptr(), 5, 1, cname_rdata)}, 0, 3), DNS_ANSWER_MALFORMED, {}},
      {"header only", netf_bytes{0, 7, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0}, DNS_ANSWER_MALFORMED, {}},
  };
  // The same answer cut inside the A record's data, inside its fixed part,
  // after the first byte of a compression pointer and inside the question.
  netf_bytes full = dnsm_answer(7, "www.lab", {dnsm_a(dnsm_ptr(), 10, 9, 0, 5)});
  // The A record takes 16 bytes: a 2 byte pointer, 10 fixed bytes and 4 of address. Cutting 1 byte
  // leaves 3 of the address, cutting 6 removes the data length as well, and cutting 15 leaves half
  // the pointer. At 16 bytes the message stops right after the "www" label of the question.
  for (std::size_t cut : {full.size() - 1, full.size() - 6, full.size() - 15, std::size_t{16}}) {
    cases.push_back({"truncated", netf_bytes(full.begin(), full.begin() + static_cast<long>(cut)),
                     DNS_ANSWER_MALFORMED, {}});
  }
  // A question whose label length runs past the datagram.
  netf_bytes lying = dnsm_answer(7, "www.lab", {});
  // Byte 12 is the length of the first label, 3 for "www". 60 is still a plain label length, as
  // pointers have the two top bits set, but the message has only 25 bytes.
  lying[12] = 60;
  cases.push_back({"question label past the end", lying, DNS_ANSWER_MALFORMED, {}});
  return cases;
}

TEST(DnsMessage, AnswerTable) {
  for (const answer_case& c : answer_cases()) {
    // An exact-size copy, so that the sanitizer sees any read past the end.
    std::vector<u8> exact(c.msg);
    dns_answer a{};
    EXPECT_EQ(dns_parse_answer(std::span<const u8>(exact.data(), exact.size()), &a), c.kind) << c.what;
    if (c.kind == DNS_ANSWER_ADDRESS) {
      EXPECT_EQ(a.address, c.address) << c.what;
    }
    // A malformed message still yields its identification if the header is whole, so only the row
    // of 11 bytes is left out.
    if (c.kind != DNS_ANSWER_MALFORMED || exact.size() >= 12) {
      EXPECT_EQ(a.id, 7) << c.what;
    }
  }
  // The table checks only the kind; here the server's own code must come through as well.
  dns_answer a{};
  ASSERT_EQ(dns_parse_answer(dnsm_answer(7, "x", {}, 2), &a), DNS_ANSWER_ERROR);
  EXPECT_EQ(a.rcode, 2);
}

// ---------------------------------------------------------------------------
// The resolver process on the test wire.

std::vector<std::string> found_names;
// The event's data is the entry's own text, which a later query may overwrite, so the name is
// copied while the event is being handled.
void listener_handler(u8 ev, ek_data data) {
  if (ev == dns_found_event) found_names.emplace_back(static_cast<const char*>(data));
}
ek_process listener = ek_process_record("DNS listener", listener_handler);

constexpr ip_addr SERVER = NETF_PEER;
constexpr ip_addr OTHER_SERVER = NETF_ROUTER;

// Starts each test with a running resolver that has a server set, a listener recording the names
// it broadcasts, and an empty list of sent frames. Queries and answers are handled only when the
// stack runs, hence the netf_run calls after each step in the tests.
class DnsProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    netf_boot();
    // Both servers share one hardware address on this wire. Knowing it beforehand lets a query to
    // the second server leave without an ARP exchange.
    arp_learn(OTHER_SERVER, NETF_PEER_MAC);
    dns_start(nullptr);
    // The list is global and would still hold the names of the test before.
    found_names.clear();
    (void)ek_launch(&listener);
    dns_set_server(&SERVER);
    netf_run();
    netf_sent.clear();
  }
  void TearDown() override { netf_shutdown(); }

  // The queries sent since the last call, oldest first.
  std::vector<netf_frame> take_queries() {
    // Clearing netf_sent at the end makes every query appear in one call only, so an empty result
    // means that nothing was asked since. Frames that are not queries are dropped along with it.
    std::vector<netf_frame> q;
    for (netf_frame& f : netf_sent) {
      if (f.at(NET_IP_PROTO) == NET_PROTO_UDP && f.get16(NET_UDP_DSTPORT) == DNS_PORT) q.push_back(f);
    }
    netf_sent.clear();
    return q;
  }

  static u16 query_id(const netf_frame& f) { return static_cast<u16>(f.udp_payload().at(0) << 8 | f.udp_payload().at(1)); }

  // An answer from the server at the port the query came from.
  void answer(const netf_frame& query, const netf_bytes& payload, ip_addr from = SERVER) {
    // The reply goes to the port its query came from. Passing an older query therefore aims at the
    // record that was in use then, which the change of server test relies on.
    netf_ip h;
    h.src = from;
    h.proto = NET_PROTO_UDP;
    netf_receive_ip(netf_ipv4(h, netf_udp(DNS_PORT, query.get16(NET_UDP_SRCPORT), payload)));
    netf_run();
  }
};

TEST_F(DnsProcessTest, QueryLeavesAtOnceAndTheAnswerIsBroadcast) {
  EXPECT_EQ(dns_server() != nullptr && net_ip_eq(*dns_server(), SERVER), true);
  dns_query("www.lab");
  netf_run();
  std::vector<netf_frame> q = take_queries();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].get32(NET_IP_DST), 0x0A0A0002u);
  netf_bytes expected_question = dnsm_name("www.lab");
  netf_bytes payload = q[0].udp_payload();
  // Between the 12 byte header and the 4 bytes of type and class lies just the encoded name.
  EXPECT_EQ(netf_bytes(payload.begin() + 12, payload.end() - 4), expected_question);
  // The first name takes entry 0 of the table.
  EXPECT_EQ(query_id(q[0]) & 0xFF, 0);
  EXPECT_EQ(dns_lookup("www.lab"), nullptr);  // still being asked

  answer(q[0], dnsm_answer(query_id(q[0]), "www.lab", {dnsm_a(dnsm_ptr(), 10, 9, 0, 5)}));
  const ip_addr* a = dns_lookup("www.lab");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(net_ip_eq(*a, net_ip(10, 9, 0, 5)));
  EXPECT_EQ(dns_lookup("WWW.lab"), nullptr);  // names compare exactly
  EXPECT_EQ(found_names, std::vector<std::string>{"www.lab"});
}

TEST_F(DnsProcessTest, ForeignAndLateAnswersAreIgnored) {
  dns_query("www.lab");
  netf_run();
  std::vector<netf_frame> q = take_queries();
  ASSERT_EQ(q.size(), 1u);
  u16 id = query_id(q[0]);
  const netf_bytes good_a = dnsm_a(dnsm_ptr(), 10, 9, 0, 5);
  // The right index under another high byte, an index that is not asking,
  // and an index out of the table.
  for (u16 forged : {static_cast<u16>(id ^ 0x0100), static_cast<u16>(id | 1), static_cast<u16>(id | 4)}) {
    // Address, port and question are all right here, so only the identification can give the
    // answer away. For an id of 0xA500 the three would be 0xA400, 0xA501 and 0xA504; with four
    // entries, 4 is the first index outside the table.
    answer(q[0], dnsm_answer(forged, "www.lab", {dnsm_a(dnsm_ptr(), 6, 6, 6, 6)}));
  }
  EXPECT_EQ(dns_lookup("www.lab"), nullptr);
  EXPECT_TRUE(found_names.empty());
  // A forged answer must not end the asking either, or the genuine one below would come too late.
  EXPECT_EQ(dns_table[0].state, DNS_ASKING);

  answer(q[0], dnsm_answer(id, "www.lab", {good_a}));
  ASSERT_NE(dns_lookup("www.lab"), nullptr);
  // A duplicate of the answer after the name is resolved changes nothing.
  answer(q[0], dnsm_answer(id, "www.lab", {dnsm_a(dnsm_ptr(), 6, 6, 6, 6)}));
  // The address stays the first one, and the listener has heard of the name once, not twice.
  EXPECT_TRUE(net_ip_eq(*dns_lookup("www.lab"), net_ip(10, 9, 0, 5)));
  EXPECT_EQ(found_names.size(), 1u);
}

TEST_F(DnsProcessTest, EveryAskingDrawsItsOwnHighByte) {
  // With a fixed high byte a forger needs only the index. Eight draws that
  // all come out alike: 1 in 2^56.
  std::set<u8> high_bytes;
  // Eight names go round the four entries twice, so the fifth, h4.lab, lands in entry 0 again and
  // must get a new draw there.
  for (int i = 0; i < 8; ++i) {
    const std::string name = "h" + std::to_string(i) + ".lab";
    dns_query(name.c_str());
    netf_run();
    std::vector<netf_frame> q = take_queries();
    ASSERT_EQ(q.size(), 1u) << name;
    // The four slots in turn, the oldest replaced once all are taken.
    EXPECT_EQ(query_id(q[0]) & 0xFF, i % DNS_ENTRIES) << name;
    high_bytes.insert(static_cast<u8>(query_id(q[0]) >> 8));
    // Answered, so that the next prompt sends the next name.
    answer(q[0], dnsm_answer(query_id(q[0]), name, {dnsm_a(dnsm_ptr(), 10, 9, 0, 5)}));
    EXPECT_NE(dns_lookup(name.c_str()), nullptr) << name;
  }
  // Two different values are enough. Asking for eight different ones would fail now and then, as
  // random bytes may repeat.
  EXPECT_GT(high_bytes.size(), 1u);
}

TEST_F(DnsProcessTest, FailedAnswersFailTheNameAndAreBroadcast) {
  struct fail_case {
    const char* name;
    u8 rcode;
    std::vector<netf_bytes> records;
  };
  // One name is refused by the server with code 3. The other gets a successful answer holding only
  // an IPv6 address, which is of no use to this resolver and counts as a failure too.
  const std::vector<fail_case> cases = {
      {"nx.lab", 3, {}},
      {"v6only.lab", 0, {dnsm_record(dnsm_ptr(), 28, 1, netf_bytes(16, 1))}},
  };
  for (const fail_case& c : cases) {
    found_names.clear();
    dns_query(c.name);
    netf_run();
    std::vector<netf_frame> q = take_queries();
    ASSERT_EQ(q.size(), 1u) << c.name;
    answer(q[0], dnsm_answer(query_id(q[0]), c.name, c.records, c.rcode));
    EXPECT_EQ(found_names, std::vector<std::string>{c.name});
    EXPECT_EQ(dns_lookup(c.name), nullptr) << c.name;
    // The second name sits in the next entry, so the index is taken from the query and not assumed
    // to be 0.
    const dns_entry& e = dns_table[query_id(q[0]) & 0xFF];
    EXPECT_EQ(e.state, DNS_ERROR) << c.name;
    // For v6only.lab the code is 0 although the name failed, so error alone does not tell success
    // from failure; state does.
    EXPECT_EQ(e.error, c.rcode) << c.name;
  }
}

TEST_F(DnsProcessTest, MalformedAnswerIsDroppedAndAskingGoesOn) {
  dns_query("www.lab");
  netf_run();
  std::vector<netf_frame> q = take_queries();
  ASSERT_EQ(q.size(), 1u);
  u16 id = query_id(q[0]);
  netf_bytes cut = dnsm_answer(id, "www.lab", {dnsm_a(dnsm_ptr(), 10, 9, 0, 5)});
  // Two of the four address bytes are left, while the record still claims all four.
  cut.resize(cut.size() - 2);
  answer(q[0], cut);
  EXPECT_EQ(dns_table[0].state, DNS_ASKING);
  EXPECT_TRUE(found_names.empty());
  EXPECT_NE(std::find(netf_log.begin(), netf_log.end(), "dns: malformed answer."), netf_log.end());
  // The entry kept its identification, so a whole answer to the same query is still good.
  answer(q[0], dnsm_answer(id, "www.lab", {dnsm_a(dnsm_ptr(), 10, 9, 0, 5)}));
  EXPECT_NE(dns_lookup("www.lab"), nullptr);
}

TEST_F(DnsProcessTest, RetryScheduleToFailure) {
  dns_query("silent.lab");
  netf_run();
  std::vector<int> sent_at;
  std::vector<u16> ids;
  // The first query left in netf_run, before any poll, and is entered as time 0.
  for (const netf_frame& f : take_queries()) {
    sent_at.push_back(0);
    ids.push_back(query_id(f));
  }
  int failed_at = -1;
  // The bound of 40 lies well past the expected 29, so the loop ends even if the failure is never
  // reported.
  for (int poll = 1; poll <= 40 && failed_at < 0; ++poll) {
    netf_ticks(1);
    for (const netf_frame& f : take_queries()) {
      sent_at.push_back(poll);
      ids.push_back(query_id(f));
    }
    if (!found_names.empty()) failed_at = poll;
  }
  // The gaps between queries are 1, 1, 2, 3, 4, 5 and 6 polls, and failure follows 7 polls after
  // the last. At 500 ms a poll, the 29 polls make 14.5 seconds.
  EXPECT_EQ(sent_at, (std::vector<int>{0, 1, 2, 4, 7, 11, 16, 22}));
  EXPECT_EQ(failed_at, 29);
  EXPECT_EQ(found_names, std::vector<std::string>{"silent.lab"});
  EXPECT_EQ(dns_table[0].state, DNS_ERROR);
  // Every repeat carries the same identification, so a late answer to an
  // earlier one is still taken while asking.
  for (u16 id : ids) EXPECT_EQ(id, ids.front());
}

TEST_F(DnsProcessTest, FifthNameReplacesTheOldest) {
  for (const char* n : {"a.lab", "b.lab", "c.lab", "d.lab"}) dns_query(n);
  netf_run();
  // No name has been answered, so the oldest entry is given up while it is still being asked. Its
  // replacement starts as DNS_NEW because the stack has not run since.
  dns_query("e.lab");
  EXPECT_STREQ(dns_table[0].name, "e.lab");
  EXPECT_EQ(dns_table[0].state, DNS_NEW);
  dns_query("f.lab");
  EXPECT_STREQ(dns_table[1].name, "f.lab");
  EXPECT_STREQ(dns_table[2].name, "c.lab");
  // A long name is cut to the entry's size and stays terminated.
  const std::string longest(40, 'n');
  // With entries 0 and 1 just refilled, c.lab in entry 2 is now the oldest.
  dns_query(longest.c_str());
  EXPECT_EQ(std::string(dns_table[2].name), longest.substr(0, DNS_NAME_MAX));
}

TEST_F(DnsProcessTest, NewServerGetsANewRecordAndPendingNamesFollow) {
  dns_query("www.lab");
  netf_run();
  std::vector<netf_frame> first = take_queries();
  ASSERT_EQ(first.size(), 1u);
  // Records keep their port in network byte order while get16 returns the plain number, so it is
  // converted before the two are compared.
  const u16 old_port = net_htons(first[0].get16(NET_UDP_SRCPORT));
  auto records_on = [](u16 port) {
    int n = 0;
    for (const udp_conn& c : udp_conns) n += c.local_port == port ? 1 : 0;
    return n;
  };
  ASSERT_EQ(records_on(old_port), 1);

  // The name is still unanswered at this point. It keeps its entry and its place in the retry
  // schedule; only the destination of its next query changes.
  dns_set_server(&OTHER_SERVER);
  netf_run();
  EXPECT_EQ(records_on(old_port), 0);  // released
  ASSERT_NE(dns_server(), nullptr);
  EXPECT_TRUE(net_ip_eq(*dns_server(), OTHER_SERVER));

  netf_ticks(1);  // the entry's next query is due at poll 1
  std::vector<netf_frame> next = take_queries();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].get32(NET_IP_DST), 0x0A0A0001u);
  // A different local port keeps the two servers apart: a late datagram to the old port finds no
  // record any more.
  EXPECT_NE(next[0].get16(NET_UDP_SRCPORT), first[0].get16(NET_UDP_SRCPORT));
  // The old server's answer no longer reaches the resolver.
  answer(first[0], dnsm_answer(query_id(first[0]), "www.lab", {dnsm_a(dnsm_ptr(), 6, 6, 6, 6)}));
  EXPECT_EQ(dns_lookup("www.lab"), nullptr);
  answer(next[0], dnsm_answer(query_id(next[0]), "www.lab", {dnsm_a(dnsm_ptr(), 10, 9, 0, 5)}), OTHER_SERVER);
  EXPECT_NE(dns_lookup("www.lab"), nullptr);
}

TEST_F(DnsProcessTest, WithoutAServerNothingIsAsked) {
  // A fresh resolver has no server until one is set.
  netf_boot();
  // SetUp has already set a server, so the stack and the resolver are started again to get back to
  // the state before that.
  dns_start(nullptr);
  netf_run();
  EXPECT_EQ(dns_server(), nullptr);
  dns_query("www.lab");
  netf_ticks(3);
  EXPECT_TRUE(take_queries().empty());
  // With a server, queries would have left by now. The name stays DNS_NEW, so the wait uses up
  // none of its retries.
  EXPECT_EQ(dns_table[0].state, DNS_NEW);
}

}  // namespace
