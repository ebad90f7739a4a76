// The HTTP client through the browser, with the scripted peer as the web
// server: the request's exact bytes (and a lost piece sent again the same),
// status kinds and headers, redirects (relative, absolute, another host, a
// port, a name still to resolve, the limit), a stop, a full page, and a
// second transfer started during a first.
#include <gtest/gtest.h>

#include <string>

#include "apps/browser/browser.h"
#include "apps/browser/page.h"
#include "apps/browser/webget.h"
#include "netsvc/dns.h"
#include "tests/browser/browser_fixture.h"
#include "toolkit/vwt.h"

namespace {

using WebgetTest = BrowserTest;

const std::string HTML_OK = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

TEST_F(WebgetTest, RequestAndDocument) {
  go("10.10.0.2");
  EXPECT_EQ(status(), "Connecting...");
  accept_request("/", "10.10.0.2");
  report();
  EXPECT_EQ(status(), "Request sent...");
  EXPECT_EQ(address_bar(), "http://10.10.0.2/");

  // Header names in any case; the type's parameters are dropped.
  run(R"(send "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/html; charset=x\r\nServer: t\r\n\r\n<body>Hello ")");
  EXPECT_STREQ(webget_mime_type(), "text/html");
  EXPECT_EQ(status(), "Receiving web page. ..");
  run(R"(
    send "there\n" fin
    expect close
  )");
  EXPECT_EQ(status(), "Done.");
  EXPECT_EQ(page_text_row(0), "Hello there");
  EXPECT_EQ(page_state.loading, 0);
  EXPECT_EQ(browser_window.focused, &browser_address.head);
}

TEST_F(WebgetTest, TheRequestInPiecesAndAgainWhenLost) {
  // A peer with a small MSS gets the request in pieces; a piece it does not
  // acknowledge comes again, byte for byte.
  go("10.10.0.2/" + std::string(150, 'p'));
  run(R"(
    mss 64
    acks off
    accept 80
  )");
  peer_expect(http_request("/" + std::string(150, 'p'), "10.10.0.2").substr(0, 64));
  run(R"(
    wait 3000
    expect repeat
    acks on
  )");
  peer_expect(http_request("/" + std::string(150, 'p'), "10.10.0.2").substr(64));
  peer_send({HTML_OK + "<body>ok\n"}, true);
  peer_expect_close();
  report();
  EXPECT_EQ(status(), "Done.");
  EXPECT_EQ(page_text_row(0), "ok");
}

struct response_case {
  const char* what;
  std::string response;
  const char* status;
  const char* row0;
};

TEST_F(WebgetTest, ResponsesOfEveryKind) {
  const std::vector<response_case> cases = {
      {"a 404's body is shown like any other",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<body>Nothing here\n", "Done.", "Nothing here"},
      {"a header line of 250 characters is skipped, the rest still read",
       "HTTP/1.0 200 OK\r\nSet-Cookie: " + std::string(238, 'c') + "\r\nContent-Type: text/html\r\n\r\n<body>after\n",
       "Done.", "after"},
      {"a status line of 250 characters still gives its status",
       "HTTP/1.0 200 " + std::string(237, 'r') + "\r\nContent-Type: text/html\r\n\r\n<body>long\n", "Done.", "long"},
      {"lines ended by a line feed alone", "HTTP/1.0 200 OK\nContent-type: text/html\n\n<body>bare\n", "Done.",
       "bare"},
  };
  for (const response_case& c : cases) {
    SCOPED_TRACE(c.what);
    go("10.10.0.2/x");
    serve("/x", "10.10.0.2", c.response);
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(page_text_row(0), c.row0);
  }

  // A response without a type does not take the last one's: it is no
  // text/html, so it is offered for download.
  go("10.10.0.2/x");
  accept_request("/x", "10.10.0.2");
  run(R"(
    send "HTTP/1.0 200 OK\r\n\r\n<body>untyped\n"
    expect reset
  )");
  EXPECT_EQ(vwt_current_dialog(), &browser_dialog);
}

TEST_F(WebgetTest, AReplyThatIsNotHttpIsNoPage) {
  // HTTP/0.9: the document with no status line.
  go("10.10.0.2");
  accept_request("/", "10.10.0.2");
  run(R"(
    send "<html><body>old style\n</body></html>\n"
    expect reset
  )");
  EXPECT_EQ(status(), "The server sent no page.");
  EXPECT_EQ(page_text_row(0), "");

  // The same with the server's FIN on it: the close has begun, so the
  // connection ends with its FIN, and the client's state leaves it at once.
  go("10.10.0.2");
  accept_request("/", "10.10.0.2");
  run("acks off");  // the client's FIN stays outstanding
  peer_send({"<html>old\n"}, true);
  report();
  EXPECT_EQ(status(), "The server sent no page.");
  int closing = 0;
  for (const tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) == TCP_CLOSED) continue;
    ++closing;
    EXPECT_NE(c.app_state, &webget_state) << "a closing connection keeps the client's state";
  }
  EXPECT_EQ(closing, 1);
  run(R"(
    acks on
    ack
    expect close
  )");
}

TEST_F(WebgetTest, AResponseInPiecesOfOneByte) {
  go("10.10.0.2");
  accept_request("/", "10.10.0.2");
  const std::string r = HTML_OK + "<body><a href=x>link</a> text\n";
  std::vector<std::string> bytes;
  for (char c : r) bytes.emplace_back(1, c);
  peer_send(bytes, true);
  peer_expect_close();
  report();
  EXPECT_EQ(status(), "Done.");
  EXPECT_EQ(page_text_row(0), "link text");
  EXPECT_EQ(page_state.item_count, 1);
}

struct redirect_case {
  const char* what;
  const char* from;      // typed address
  u16 from_port;
  std::string location;  // the Location value
  u16 port;              // where the second request goes
  const char* path;      // and what it asks for
  const char* host;      // with this host line
  const char* address;   // the address bar once it connected
};

TEST_F(WebgetTest, RedirectsFollowTheirLocation) {
  run("resolve other.test 10.10.0.2");
  const std::vector<redirect_case> cases = {
      {"a path keeps host and port", "10.10.0.2:8080/dir/a.html", 8080, "/other", 8080, "/other", "10.10.0.2:8080",
       "http://10.10.0.2:8080/other"},
      {"a relative path is taken from the directory", "10.10.0.2/dir/a.html", 80, "b.html", 80, "/dir/b.html",
       "10.10.0.2", "http://10.10.0.2/dir/b.html"},
      {"another host, on port 80", "10.10.0.2:8080/a", 8080, "http://other.test/x", 80, "/x", "other.test",
       "http://other.test/x"},
      {"another host with a port", "10.10.0.2/a", 80, "http://other.test:8080/x?y", 8080, "/x?y", "other.test:8080",
       "http://other.test:8080/x?y"},
      {"a host and nothing after it", "10.10.0.2/a", 80, "http://other.test", 80, "/", "other.test",
       "http://other.test/"},
      {"a space or a control byte ends the value", "10.10.0.2/a", 80, "/b c\x01", 80, "/b", "10.10.0.2",
       "http://10.10.0.2/b"},
  };
  for (const redirect_case& c : cases) {
    SCOPED_TRACE(c.what);
    go(c.from);
    peer_accept(NETF_PEER, c.from_port);
    const std::string from(c.from);
    const std::size_t slash = from.find('/');
    peer_expect(http_request(from.substr(slash), from.substr(0, slash)));
    peer_send({"HTTP/1.0 302 Found\r\nlocation: " + c.location + "\r\nContent-Type: text/html\r\n\r\n<body>moved\n"},
              true);
    peer_expect_close();
    accept_request(c.path, c.host, c.port);
    report();
    EXPECT_EQ(address_bar(), c.address);
    peer_send({HTML_OK + "<body>arrived\n"}, true);
    peer_expect_close();
    report();
    EXPECT_EQ(page_text_row(0), "arrived") << "the redirect's own body is not shown";
  }
}

TEST_F(WebgetTest, ARedirectToAnUnknownNameWaitsForItsResolution) {
  run("resolve new.test silent");
  go("10.10.0.2/a");
  serve("/a", "10.10.0.2", "HTTP/1.0 301 Moved\r\nLocation: http://new.test/b\r\n\r\n");
  EXPECT_EQ(status(), "Resolving host...");

  // Another program's resolution fetches nothing.
  run("resolve unrelated.test 10.10.0.2");
  dns_query("unrelated.test");
  peer_wait(2000);  // one name asked per poll: the other one's retries come first
  EXPECT_EQ(status(), "Resolving host...");
  EXPECT_NE(dns_lookup("unrelated.test"), nullptr);

  // The name server answers the resolver's next try.
  run("resolve new.test 10.10.0.2");
  accept_request("/b", "new.test");
  run(R"(
    send "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<body>new\n" fin
    expect close
  )");
  EXPECT_EQ(page_text_row(0), "new");
  EXPECT_EQ(address_bar(), "http://new.test/b");
}

TEST_F(WebgetTest, TheEleventhRedirectInARowIsRefused) {
  go("10.10.0.2/loop");
  for (int i = 0; i <= WEBGET_MAX_REDIRECTS; ++i) {
    SCOPED_TRACE(i);
    serve("/loop", "10.10.0.2", "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
  }
  EXPECT_EQ(status(), "Too many redirects.");
  EXPECT_EQ(browser_window.focused, &browser_address.head);
  peer_wait(3000);
  EXPECT_EQ(webget_state.conn, nullptr) << "a twelfth request";

  // The count starts again with the user's next request.
  go("10.10.0.2/loop");
  serve("/loop", "10.10.0.2", "HTTP/1.0 302 Found\r\nLocation: /done\r\n\r\n");
  serve("/done", "10.10.0.2", HTML_OK + "<body>out\n");
  EXPECT_EQ(status(), "Done.");
}

TEST_F(WebgetTest, StopEndsTheTransferAtItsNextEvent) {
  go("10.10.0.2");
  accept_request("/", "10.10.0.2");
  peer_send({HTML_OK + "<body>first "});
  report();
  // The stop's own event is followed by a poll of the connection: the reset
  // leaves at once, before the server sends more.
  activate(&browser_stop);
  EXPECT_EQ(page_state.loading, 0);
  run("expect reset");
  EXPECT_EQ(status(), "Stopped.");
  EXPECT_EQ(browser_window.focused, &browser_down.head);
  EXPECT_EQ(page_text_row(0), "first") << "nothing after the stop reached the page";

  // A stop while the connection is still being made holds too.
  go("10.10.0.2");
  activate(&browser_stop);
  run(R"(
    accept 80
    expect reset
  )");
  EXPECT_EQ(status(), "Stopped.");
}

TEST_F(WebgetTest, AFullPageStopsTheTransfer) {
  // More rows than the page keeps: the transfer stops, the page says
  // where it stands.
  go("10.10.0.2");
  accept_request("/", "10.10.0.2");
  std::string body;
  for (int i = 1; i <= PAGE_ROWS + 20; ++i) body += "row" + std::to_string(i) + "<br>";
  peer_send({HTML_OK + body});
  peer_expect_reset();
  report();
  EXPECT_EQ(status(), "Screen 1 of 27+, more below");
  EXPECT_EQ(page_text_row(PAGE_ROWS - 1), "row800");
}

TEST_F(WebgetTest, ADocumentThatAddsNothingIsStopped) {
  go("10.10.0.2");
  accept_request("/", "10.10.0.2");
  std::vector<std::string> pieces = {HTML_OK + "<p>text"};
  for (u32 sent = 0; sent <= BROWSER_IDLE_BYTES + 4096; sent += 700) pieces.emplace_back(700, ' ');
  peer_send(pieces);
  peer_expect_reset();
  report();
  EXPECT_EQ(status(), "Stopped: the page sent 64 KiB with nothing to show.");
  EXPECT_EQ(page_text_row(0), "text");
}

TEST_F(WebgetTest, EmptyRepliesAndRedirectsThatLeadNowhere) {
  struct case_ {
    const char* reply;
    const char* status;
  };
  const std::vector<case_> cases = {
      {"", "The server sent no page."},
      {"HTTP/1.0 302 Found\r\n\r\n", "Redirect without a location."},
      {"HTTP/1.0 302 Found\r\nLocation: http://10.10.0.2:99999/x\r\n\r\n", "Bad address: http://10.10.0.2:99999/x"},
      {"HTTP/1.0 301 Moved\r\nLocation: http://bad_host/x\r\n\r\n", "Bad address: http://bad_host/x"},
  };
  for (const case_& c : cases) {
    go("10.10.0.2/r");
    accept_request("/r", "10.10.0.2");
    peer_send({c.reply}, true);
    peer_expect_close();
    report();
    EXPECT_EQ(status(), c.status) << c.reply;
  }
}

TEST_F(WebgetTest, ASecondTransferEndsTheFirst) {
  go("10.10.0.2/one");
  accept_request("/one", "10.10.0.2", 80, "one");
  peer_send({HTML_OK + "<body>one "});
  report();

  go("10.10.0.2/two");
  accept_request("/two", "10.10.0.2", 80, "two");
  report();
  EXPECT_EQ(status(), "Request sent...");
  // The first connection's next event reached nothing but its abort.
  run(R"(
    on one
    expect reset
    on two
    send "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<body>two\n" fin
    expect close
  )");
  EXPECT_EQ(status(), "Done.");
  EXPECT_EQ(page_text_row(0), "two");
}

TEST_F(WebgetTest, RefusedAndSilentServers) {
  go("10.10.0.2");
  run("refuse 80");
  EXPECT_EQ(status(), "Connection reset by peer");

  go("10.10.0.2");
  accept_request("/", "10.10.0.2");
  run("rst");
  EXPECT_EQ(status(), "Connection reset by peer");

  // A server that answers nothing: 100 polls without progress.
  go("10.10.0.2");
  accept_request("/", "10.10.0.2");
  run(R"(
    wait 52000
    expect reset
  )");
  EXPECT_EQ(status(), "Connection timed out");
}

}  // namespace

namespace {

TEST_F(WebgetTest, TheServersCharsetDecodesThePage) {
  go("10.10.0.2");
  accept_request("/", "10.10.0.2");
  peer_send({"HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=\"ISO-8859-1\"\r\n\r\nGr\xfc\xdf" "e"}, true);
  peer_expect_close();
  report();
  EXPECT_STREQ(webget_charset(), "ISO-8859-1");
  EXPECT_EQ(page_text_row(0), "Gr\xc3\xbc\xc3\x9f" "e");
}

}  // namespace
