// The browser on the test wire: the kernel, the TCP/IP process with the
// capturing driver, the resolver (no server: names are put into its cache
// by the test), the memory console of 80 x 40 and the toolkit, and the
// browser started as the desktop starts it.
//
// A test plays the web server with a web_peer: it answers the browser's SYN
// on the peer host (10.10.0.2), reads the request, sends the response in the
// pieces the test chooses, and closes or resets. At the end of every test
// the browser is ended and every connection slot must be back to CLOSED.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/net.h"
#include "tests/support/net_fixture.h"

// Page row r as text: a zero cell (where a button or a field draws its
// frame) reads as '.', a row's unused cells are left off.
std::string page_text_row(int r);

struct web_peer {
  u16 port = 80;
  tcp_conn* conn = nullptr;
  std::string received;  // what the browser sent on this connection, in order
  bool reset_seen = false;

  // Answers the browser's SYN to port with a SYN-ACK (the given MSS); false
  // when no SYN went out.
  bool accept(u16 port = 80, u16 mss = 536);
  // Takes what the browser sent since the last look and acknowledges it.
  void take();
  // Sends a piece of the response and takes the answer.
  void send(const std::string& data);
  // Sends FIN (with the last piece, if any) and completes the close.
  void close(const std::string& data = "");
  // Resets the connection.
  void reset();
  // The slot is back to CLOSED.
  bool closed() const;
};

class BrowserTest : public NetTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 public:
  // A name the resolver knows, as if a query had been answered.
  static void resolved(const char* name, ip_addr addr = NETF_PEER);
  // The resolver's broadcast for name.
  static void announce(const char* name);
  // Keys to the browser's window, then everything they cause.
  static void keys(const std::vector<u8>& k);
  static void type(const std::string& text);
  // Types the address into the (focused) address entry and presses Enter.
  static void go(const std::string& address);
  static std::string status();
  static std::string address_bar();
  // A whole exchange: accept, check the request's first line, answer with
  // the response in one piece and close.
  static std::string serve(const std::string& response, u16 port = 80);
  static int open_connections();
};
