// The browser with the scripted peer (tests/support/peer.h) as the web
// server and the name server: the stack on the test wire, the resolver
// asking the peer, the memory console of 80 x 40 and the toolkit, and the
// browser started as the desktop starts it. At the end of every test the
// peer's end check ends the browser and proves every connection closed on
// both sides and everything the browser sent read.
#pragma once

#include <string>
#include <vector>

#include "net/net.h"
#include "tests/support/peer_fixture.h"

// Kept page row r as text, without the spaces at its end.
std::string page_text_row(int r);

// The request the browser sends for path on host ("name" or "name:port").
std::string http_request(const std::string& path, const std::string& host);

class BrowserTest : public PeerTest {
 protected:
  BrowserTest() {
    boot.resolver = true;
    boot.toolkit = true;
    boot.height = 40;
  }
  void SetUp() override;

 public:
  // Keys to the browser's window, then everything they cause (no time passes).
  static void keys(const std::vector<u8>& k);
  static void type(const std::string& text);
  // Types the address into the address entry, in place of what it holds,
  // and presses Enter.
  static void go(const std::string& address);
  // A widget of the browser activated, as Enter on it does.
  static void activate(const void* widget);
  static std::string status();
  static std::string address_bar();
  // Accepts the browser's next connection to port (named name) and reads
  // its request for path on host, whole.
  static void accept_request(const std::string& path, const std::string& host, u16 port = 80,
                             std::string_view name = {});
  // One whole exchange on port 80 of the peer: the request for path on host,
  // the response in one piece with the server's close.
  static void serve(const std::string& path, const std::string& host, const std::string& response);
};
