// The HTTP client through the browser, with the test playing the server on
// the peer host: the request's exact bytes, status kinds and headers,
// redirects (relative, absolute, another host, a port, the limit), a stop,
// and a second transfer started during a first.
#include <gtest/gtest.h>

#include <string>

#include "apps/browser/browser.h"
#include "apps/browser/page.h"
#include "apps/browser/webget.h"
#include "kernel/config.h"
#include "tests/browser/browser_fixture.h"
#include "toolkit/vwt.h"

namespace {

using WebgetTest = BrowserTest;

const std::string HTML_OK = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

std::string request_for(const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.0\r\nhost: " + host + "\r\nConnection: close\r\nUser-Agent: Velmora/1.2 (; " +
         VELMORA_HOME_URL + ")\r\n\r\n";
}

TEST_F(WebgetTest, RequestAndDocument) {
  go("10.10.0.2");
  EXPECT_EQ(status(), "Connecting...");
  web_peer p;
  ASSERT_TRUE(p.accept());
  EXPECT_EQ(p.received, request_for("/", "10.10.0.2"));
  EXPECT_EQ(status(), "Request sent...");
  EXPECT_EQ(address_bar(), "http://10.10.0.2/");

  // Header names in any case; the type's parameters are dropped.
  p.send("HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/html; charset=x\r\nServer: t\r\n\r\n<body>Hello ");
  EXPECT_STREQ(webget_mime_type(), "text/html");
  EXPECT_EQ(status(), "Receiving web page. ..");
  p.close("there\n");
  EXPECT_TRUE(p.closed());
  EXPECT_FALSE(p.reset_seen) << "a clean close needs no reset";
  EXPECT_EQ(status(), "Done.");
  EXPECT_EQ(page_text_row(0), "Hello there");
  EXPECT_EQ(page_state.loading, 0);
  EXPECT_EQ(browser_window.focused, &browser_address.head);
}

TEST_F(WebgetTest, ARequestLargerThanTheWindowGoesOutInPieces) {
  go("10.10.0.2/" + std::string(150, 'p'));
  web_peer p;
  ASSERT_TRUE(p.accept(80, 64));
  EXPECT_EQ(p.received, request_for("/" + std::string(150, 'p'), "10.10.0.2"));
  p.close(HTML_OK + "<body>ok\n");
  EXPECT_EQ(status(), "Done.");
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
      {"an HTTP/0.9 reply is not HTTP/1.x", "<html><body>old style\n</body></html>\n", "Connection reset by peer",
       ""},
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
    web_peer p;
    ASSERT_TRUE(p.accept());
    p.send(c.response);
    p.close();
    EXPECT_TRUE(p.closed());
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(page_text_row(0), c.row0);
  }
}

TEST_F(WebgetTest, AResponseInPiecesOfOneByte) {
  go("10.10.0.2");
  web_peer p;
  ASSERT_TRUE(p.accept());
  const std::string r = HTML_OK + "<body><a href=x>link</a> text\n";
  for (char c : r) p.send(std::string(1, c));
  p.close();
  EXPECT_EQ(status(), "Done.");
  EXPECT_EQ(page_text_row(0), "link text");
  EXPECT_EQ(page_state.widget_count, 1);
}

struct redirect_case {
  const char* what;
  const char* from;      // typed address
  std::string location;  // the Location value
  u16 port;              // where the second request goes
  std::string request;   // its first two lines
  const char* address;   // the address bar once it connected
};

TEST_F(WebgetTest, RedirectsFollowTheirLocation) {
  resolved("other.test");
  const std::vector<redirect_case> cases = {
      {"a path keeps host and port", "10.10.0.2/dir/a.html", "/other", 80, "GET /other HTTP/1.0\r\nhost: 10.10.0.2",
       "http://10.10.0.2/other"},
      {"a relative path is taken from the directory", "10.10.0.2/dir/a.html", "b.html", 80,
       "GET /dir/b.html HTTP/1.0\r\nhost: 10.10.0.2", "http://10.10.0.2/dir/b.html"},
      {"another host", "10.10.0.2:8080/a", "http://other.test/x", 80, "GET /x HTTP/1.0\r\nhost: other.test",
       "http://other.test/x"},
      {"another host with a port", "10.10.0.2/a", "http://other.test:8080/x?y", 8080,
       "GET /x?y HTTP/1.0\r\nhost: other.test:8080", "http://other.test:8080/x?y"},
      {"a host and nothing after it", "10.10.0.2/a", "http://other.test", 80, "GET / HTTP/1.0\r\nhost: other.test",
       "http://other.test/"},
      {"a space or a control byte ends the value", "10.10.0.2/a", "/b c\x01", 80,
       "GET /b HTTP/1.0\r\nhost: 10.10.0.2", "http://10.10.0.2/b"},
  };
  for (const redirect_case& c : cases) {
    SCOPED_TRACE(c.what);
    go(c.from);
    web_peer first;
    ASSERT_TRUE(first.accept(std::string(c.from).find(":8080") != std::string::npos ? 8080 : 80));
    first.close("HTTP/1.0 302 Found\r\nlocation: " + c.location + "\r\nContent-Type: text/html\r\n\r\n<body>moved\n");
    web_peer second;
    ASSERT_TRUE(second.accept(c.port));
    EXPECT_EQ(second.received.substr(0, second.received.find("\r\n", second.received.find("host:"))), c.request);
    EXPECT_EQ(address_bar(), c.address);
    second.close(HTML_OK + "<body>arrived\n");
    EXPECT_EQ(page_text_row(0), "arrived") << "the redirect's own body is not shown";
  }
}

TEST_F(WebgetTest, ARedirectToAnUnknownNameWaitsForItsResolution) {
  go("10.10.0.2/a");
  web_peer first;
  ASSERT_TRUE(first.accept());
  first.close("HTTP/1.0 301 Moved\r\nLocation: http://new.test/b\r\n\r\n");
  EXPECT_EQ(status(), "Resolving host...");
  EXPECT_FALSE(web_peer{}.accept()) << "nothing to connect to yet";

  // Another program's resolution fetches nothing.
  resolved("unrelated.test");
  announce("unrelated.test");
  EXPECT_FALSE(web_peer{}.accept());
  EXPECT_EQ(status(), "Resolving host...");

  resolved("new.test");
  announce("new.test");
  web_peer second;
  ASSERT_TRUE(second.accept());
  EXPECT_EQ(second.received.substr(0, 35), "GET /b HTTP/1.0\r\nhost: new.test\r\nCo");
  second.close(HTML_OK + "<body>new\n");
  EXPECT_EQ(page_text_row(0), "new");
}

TEST_F(WebgetTest, TheEleventhRedirectInARowIsRefused) {
  go("10.10.0.2/loop");
  for (int i = 0; i <= WEBGET_MAX_REDIRECTS; ++i) {
    web_peer p;
    ASSERT_TRUE(p.accept()) << "request " << i;
    EXPECT_EQ(p.received.substr(0, 10), "GET /loop ");
    p.close("HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
  }
  EXPECT_EQ(status(), "Too many redirects.");
  EXPECT_FALSE(web_peer{}.accept()) << "a twelfth request";
  EXPECT_EQ(open_connections(), 0);

  // The count starts again with the user's next request.
  go("10.10.0.2/loop");
  web_peer p;
  ASSERT_TRUE(p.accept());
  p.close("HTTP/1.0 302 Found\r\nLocation: /done\r\n\r\n");
  web_peer q;
  ASSERT_TRUE(q.accept());
  q.close(HTML_OK + "<body>out\n");
  EXPECT_EQ(status(), "Done.");
}

TEST_F(WebgetTest, StopEndsTheTransferAtItsNextEvent) {
  go("10.10.0.2");
  web_peer p;
  ASSERT_TRUE(p.accept());
  p.send(HTML_OK + "<body>first ");
  ek_deliver_now(browser_instance.pid, VWT_EV_WIDGET_ACTIVATE, &browser_stop);
  EXPECT_EQ(page_state.loading, 0);
  p.send("second\n");
  EXPECT_TRUE(p.reset_seen);
  EXPECT_TRUE(p.closed());
  EXPECT_EQ(status(), "Stopped.");
  EXPECT_EQ(browser_window.focused, &browser_down.head);
  EXPECT_EQ(page_text_row(0), "first") << "nothing after the stop reached the page";
}

TEST_F(WebgetTest, AFullPageStopsTheTransfer) {
  go("10.10.0.2");
  web_peer p;
  ASSERT_TRUE(p.accept());
  std::string body = "<body>";
  for (int i = 1; i <= 35; ++i) body += "row" + std::to_string(i) + "<br>";
  p.send(HTML_OK + body);
  EXPECT_TRUE(p.reset_seen);
  EXPECT_TRUE(p.closed());
  EXPECT_EQ(status(), "Stopped.");
  EXPECT_EQ(page_text_row(29), "row30");
}

TEST_F(WebgetTest, ASecondTransferEndsTheFirst) {
  go("10.10.0.2/one");
  web_peer first;
  ASSERT_TRUE(first.accept());
  first.send(HTML_OK + "<body>one ");

  go("10.10.0.2/two");
  // The first connection's data reaches nothing: it is answered with a reset.
  first.send("more from one\n");
  EXPECT_TRUE(first.reset_seen);
  EXPECT_TRUE(first.closed());
  EXPECT_EQ(page_text_row(0), "");

  web_peer second;
  ASSERT_TRUE(second.accept());
  EXPECT_EQ(second.received.substr(0, 9), "GET /two ");
  EXPECT_EQ(status(), "Request sent...");

  second.close(HTML_OK + "<body>two\n");
  EXPECT_EQ(status(), "Done.");
  EXPECT_EQ(page_text_row(0), "two");
  EXPECT_EQ(open_connections(), 0);
}

TEST_F(WebgetTest, RefusedAndSilentServers) {
  go("10.10.0.2");
  web_peer p;
  ASSERT_TRUE(p.accept());
  p.reset();
  EXPECT_EQ(status(), "Connection reset by peer");

  // A server that answers nothing: 100 polls without progress.
  go("10.10.0.2");
  web_peer q;
  ASSERT_TRUE(q.accept());
  netf_ticks(WEBGET_POLL_LIMIT + 2);
  EXPECT_EQ(status(), "Connection timed out");
  q.take();
  EXPECT_TRUE(q.reset_seen);
  EXPECT_TRUE(q.closed());
}

}  // namespace
