// Resolver process and DNS messages (RFC 1035: header, question, resource
// records, name compression), with RFC 5452's defences against forged
// answers: a random id and source port per query, and an answer taken only
// when it matches both and asks the entry's name. One query per name is
// outstanding at a time;
// a name is asked at most DNS_MAX_QUERIES times on the growing schedule of
// dns_poll, then fails.
#include "netsvc/dns.h"

#include <cstring>

#include "kernel/log.h"
#include "net/tcpip.h"
#include "platform/platform.h"

std::array<dns_entry, DNS_ENTRIES> dns_table;
u8 dns_found_event;

namespace {

u8 dns_counter;            // query counter, wraps
udp_conn* dns_conn;        // to the server, null until one is set
ip_addr dns_next_server;   // the copy handed to the process with DNS_EV_SET_SERVER

constexpr u16 DNS_HEADER_LEN = 12;
constexpr u8 DNS_TYPE_A = 1;
constexpr u8 DNS_CLASS_IN = 1;

u16 dns_get16(std::span<const u8> m, std::size_t at) {
  return static_cast<u16>(m[at] << 8 | m[at + 1]);
}

// Position after the name that starts at pos, or 0 if it runs past the end
// (no name ends before the header does, so 0 is never a valid result). A
// compression pointer ends the name where it stands: it is not followed,
// since the record after it is all we want.
std::size_t dns_skip_name(std::span<const u8> m, std::size_t pos) {
  while (pos < m.size()) {
    u8 len = m[pos];
    if ((len & 0xC0) != 0) return pos + 2 <= m.size() ? pos + 2 : 0;
    if (len == 0) return pos + 1;
    pos += 1u + len;
  }
  return 0;
}

void dns_broadcast(dns_entry& e) {
  ek_queue_event(EK_ID_ALL, dns_found_event, e.name);
}

// A new identification and source port for e (RFC 5452): 16 and 15 random
// bits a forger must hit at once, where the table index and a counted port
// took at most 256 tries. The port is one no other record holds.
void dns_draw(dns_entry& e) {
  u32 r = plat_random_u32();
  e.query_id = static_cast<u16>(r);
  for (int tries = 0; tries < 16; ++tries) {
    u16 port = net_htons(static_cast<u16>(DNS_PORT_FIRST + ((r >> 16) & 0x7FFF)));
    bool taken = false;
    for (const udp_conn& u : udp_conns) taken = taken || (u.local_port == port && &u != dns_conn);
    e.query_port = port;
    if (!taken) return;
    r = plat_random_u32();
  }
}

// The record's port becomes the entry's, so answers to an entry asked
// earlier land on a port nobody holds: only the query last sent can be
// answered. Its repeats keep id and port, so a slow answer still counts.
void dns_send(dns_entry& e) {
  dns_conn->local_port = e.query_port;
  app_send_len = dns_build_query(std::span<u8>(app_data, UDP_PAYLOAD_ROOM), e.query_id, e.name);
}

// One poll: the first entry that needs a query gets it; the entries after it
// wait for the next poll (their countdowns too). With polls every 500 ms a
// name is asked after 0, 1, 2, 4, 7, 11, 16 and 22 polls and fails at 29.
void dns_poll() {
  for (u8 i = 0; i < DNS_ENTRIES; ++i) {
    dns_entry& e = dns_table[i];
    if (e.state == DNS_NEW) {
      e.state = DNS_ASKING;
      e.countdown = 1;
      e.retries = 0;
      dns_draw(e);
      dns_send(e);
      return;
    }
    if (e.state != DNS_ASKING) continue;
    if (--e.countdown > 0) continue;
    if (++e.retries == DNS_MAX_QUERIES) {
      e.state = DNS_ERROR;
      dns_broadcast(e);
      continue;
    }
    e.countdown = e.retries;
    dns_send(e);
    return;
  }
}

void dns_read_answer() {
  dns_answer a{};
  dns_answer_kind kind = dns_parse_answer(std::span<const u8>(app_data, pkt_len), &a);
  if (pkt_len < DNS_HEADER_LEN) {
    log_line("dns: malformed answer.");
    return;
  }
  // Late duplicates, answers to a replaced entry and forgeries that miss
  // the port, the id or the name all end here. The stack has matched the
  // server's address and port 53.
  dns_entry* found = nullptr;
  for (dns_entry& e : dns_table) {
    if (e.state == DNS_ASKING && e.query_port == dns_conn->local_port && e.query_id == a.id &&
        dns_answer_asks(std::span<const u8>(app_data, pkt_len), e.name)) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) return;
  dns_entry& e = *found;
  switch (kind) {
    case DNS_ANSWER_MALFORMED:
      // Dropped like any malformed packet; the name goes on being asked.
      log_line("dns: malformed answer.");
      return;
    case DNS_ANSWER_ADDRESS:
      e.state = DNS_DONE;
      e.error = 0;
      std::memcpy(&e.address, a.address.data(), a.address.size());
      break;
    case DNS_ANSWER_ERROR:
    case DNS_ANSWER_NO_ADDRESS:
      // A name without an address has failed as surely as one the server
      // refused; waiting programs must hear of it either way.
      e.state = DNS_ERROR;
      e.error = a.rcode;
      break;
  }
  dns_broadcast(e);
}

void dns_handler(u8 ev, ek_data data) {
  if (ev == DNS_EV_SET_SERVER) {
    if (dns_conn != nullptr) dns_conn->local_port = 0;
    dns_conn = tcpip_udp_new(static_cast<const ip_addr*>(data), net_htons(DNS_PORT), nullptr);
    // Pending names are asked of the new server as new queries.
    if (dns_conn != nullptr) {
      for (dns_entry& e : dns_table) {
        if (e.state == DNS_ASKING) dns_draw(e);
      }
    }
    return;
  }
  if (ev != tcpip_event || dns_conn == nullptr || cur_conn != nullptr || cur_udp_conn != dns_conn) return;
  if ((app_flags & APPF_NEWDATA) != 0) dns_read_answer();
  if ((app_flags & APPF_POLL) != 0) dns_poll();
}

}  // namespace

ek_process dns_process = ek_process_record("DNS resolver", dns_handler);

void dns_start(ek_data arg) {
  ek_arg_free(arg);
  for (dns_entry& e : dns_table) e = dns_entry{};
  dns_counter = 0;
  dns_conn = nullptr;
  ek_launch(&dns_process);
  dns_found_event = ek_new_event_number();
}

void dns_query(const char* name) {
  u8 slot = 0;
  bool found_unused = false;
  for (u8 i = 0; i < DNS_ENTRIES; ++i) {
    if (dns_table[i].state == DNS_UNUSED) {
      slot = i;
      found_unused = true;
      break;
    }
  }
  if (!found_unused) {
    // The oldest is the one filled the most queries ago; the byte
    // subtraction wraps with the counter, so just after a wrap an old entry
    // can look new. The first of equals is taken.
    u8 oldest_age = 0;
    for (u8 i = 0; i < DNS_ENTRIES; ++i) {
      u8 age = static_cast<u8>(dns_counter - dns_table[i].sequence);
      if (age > oldest_age) {
        oldest_age = age;
        slot = i;
      }
    }
  }
  // Through a copy: the name may be an entry's own text (the data of
  // dns_found_event, asked again), and strncpy over itself is undefined.
  char copy[DNS_NAME_MAX + 1];
  std::strncpy(copy, name, DNS_NAME_MAX);
  copy[DNS_NAME_MAX] = '\0';
  dns_entry& e = dns_table[slot];
  std::memcpy(e.name, copy, sizeof copy);
  e.state = DNS_NEW;
  e.sequence = dns_counter++;
  if (dns_conn != nullptr) tcpip_poll_udp(dns_conn);
}

const ip_addr* dns_lookup(const char* name) {
  for (const dns_entry& e : dns_table) {
    if (e.state == DNS_DONE && std::strcmp(e.name, name) == 0) return &e.address;
  }
  return nullptr;
}

const ip_addr* dns_server() { return dns_conn != nullptr ? &dns_conn->remote_addr : nullptr; }

void dns_set_server(const ip_addr* addr) {
  dns_next_server = *addr;
  // Before dns_start the id is EK_ID_ALL, which as a receiver means every
  // process: event 0 is private, and others would read it as their own.
  if (dns_process.id < EK_MAX_PROCESSES) ek_queue_event(dns_process.id, DNS_EV_SET_SERVER, &dns_next_server);
}

u16 dns_build_query(std::span<u8> out, u16 id, const char* name) {
  std::size_t name_len = strnlen(name, DNS_NAME_MAX);
  if (out.size() < DNS_HEADER_LEN + name_len + 1 + 5) return 0;
  std::size_t pos = 0;
  const u8 header[DNS_HEADER_LEN] = {static_cast<u8>(id >> 8), static_cast<u8>(id), 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::memcpy(out.data(), header, sizeof header);
  pos = sizeof header;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name_len; ++i) {
    if (i < name_len && name[i] != '.') continue;
    std::size_t len = i - start;
    if (len > 0) {
      out[pos++] = static_cast<u8>(len);
      std::memcpy(&out[pos], name + start, len);
      pos += len;
    }
    start = i + 1;
  }
  const u8 tail[5] = {0, 0, DNS_TYPE_A, 0, DNS_CLASS_IN};
  std::memcpy(&out[pos], tail, sizeof tail);
  return static_cast<u16>(pos + sizeof tail);
}

bool dns_answer_asks(std::span<const u8> m, const char* name) {
  u8 want[DNS_QUERY_MAX];
  u16 len = dns_build_query(want, 0, name);
  if (len == 0 || m.size() < len || dns_get16(m, 4) != 1) return false;
  for (u16 i = DNS_HEADER_LEN; i < len; ++i) {
    u8 a = m[i];
    u8 b = want[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<u8>(a + ('a' - 'A'));
    if (b >= 'A' && b <= 'Z') b = static_cast<u8>(b + ('a' - 'A'));
    if (a != b) return false;
  }
  return true;
}

dns_answer_kind dns_parse_answer(std::span<const u8> m, dns_answer* out) {
  if (m.size() < DNS_HEADER_LEN) return DNS_ANSWER_MALFORMED;
  out->id = dns_get16(m, 0);
  out->rcode = m[3] & 0x0F;
  if (out->rcode != 0) return DNS_ANSWER_ERROR;
  u16 answers = dns_get16(m, 6);
  // The one question we asked comes back first.
  std::size_t pos = dns_skip_name(m, DNS_HEADER_LEN);
  if (pos == 0 || pos + 4 > m.size()) return DNS_ANSWER_MALFORMED;
  pos += 4;
  for (u16 i = 0; i < answers; ++i) {
    pos = dns_skip_name(m, pos);
    if (pos == 0 || pos + 10 > m.size()) return DNS_ANSWER_MALFORMED;
    u16 type = dns_get16(m, pos);
    u16 cls = dns_get16(m, pos + 2);
    u16 rdlength = dns_get16(m, pos + 8);
    pos += 10;
    if (pos + rdlength > m.size()) return DNS_ANSWER_MALFORMED;
    if (type == DNS_TYPE_A && cls == DNS_CLASS_IN && rdlength == 4) {
      std::memcpy(out->address.data(), &m[pos], 4);
      return DNS_ANSWER_ADDRESS;
    }
    pos += rdlength;
  }
  return DNS_ANSWER_NO_ADDRESS;
}
