// The browser window on the memory console: its layout, fetching a typed
// name through the resolver, the history ring, links (resolution and
// activation), forms and their query, Down, and the download dialog.
#include <gtest/gtest.h>

#include <string>

#include "apps/browser/browser.h"
#include "apps/browser/page.h"
#include "apps/browser/webget.h"
#include "console/con_mem.h"
#include "netsvc/dns.h"
#include "tests/browser/browser_fixture.h"
#include "tests/support/gui_fixture.h"
#include "toolkit/vwt.h"

namespace {

using BrowserWindowTest = BrowserTest;

const std::string HTML_OK = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

// Window content row r as it stands on the screen.
std::string window_row(int r) { return gui_text(browser_window.x + 1, browser_window.y + 2 + r, BROWSER_WIDTH); }

// Runs f as the browser's own code runs: in its process.
void as_browser(const std::function<void()>& f) {
  ek_process* saved = ek_current;
  ek_current = ek_process_by_id(browser_instance.pid);
  f();
  ek_current = saved;
}

// The page is served for the typed address (a dotted quad, so no name is
// asked for); returns the request's first line.
std::string load(const std::string& address, const std::string& body) {
  BrowserTest::go(address);
  return BrowserTest::serve(HTML_OK + body);
}

TEST_F(BrowserWindowTest, TheWindowAsItOpens) {
  EXPECT_EQ(vwt_top_window(), &browser_window);
  EXPECT_EQ(browser_window.width, 76);
  EXPECT_EQ(browser_window.height, 35);
  const std::string top = window_row(0);
  EXPECT_EQ(top.substr(0, 6), "[Back]");
  EXPECT_EQ(top.substr(10, 6), "[Down]");
  EXPECT_EQ(top.substr(60, 6), "[Stop]");
  EXPECT_EQ(top.substr(72, 4), "[Go]");
  EXPECT_EQ(window_row(2), std::string(76, '-'));
  EXPECT_EQ(browser_window.focused, &browser_address.head);
  EXPECT_EQ(status(), "");
  // The frame's title and the icon's picture.
  EXPECT_NE(gui_row(browser_window.y + 1).find("Web browser"), std::string::npos);
  EXPECT_STREQ(browser_program.icon->textmap, "www()  ()");
  EXPECT_STREQ(browser_program.description, "The Velmora web browser");
}

TEST_F(BrowserWindowTest, ABareNameIsAskedForThenFetched) {
  go("www.lab.test");
  EXPECT_EQ(status(), "Resolving host...");
  EXPECT_EQ(std::string(dns_table[0].name), "www.lab.test");

  // A resolution the browser did not ask for fetches nothing.
  resolved("mail.lab.test");
  announce("mail.lab.test");
  EXPECT_EQ(status(), "Resolving host...");
  EXPECT_FALSE(web_peer{}.accept());

  resolved("www.lab.test");
  announce("www.lab.test");
  web_peer p;
  ASSERT_TRUE(p.accept());
  EXPECT_EQ(p.received.substr(0, 36), "GET / HTTP/1.0\r\nhost: www.lab.test\r\n");
  EXPECT_EQ(address_bar(), "http://www.lab.test/");
  p.close(HTML_OK + "<body>Welcome\n");
  EXPECT_EQ(status(), "Done.");
  EXPECT_EQ(window_row(3).substr(0, 7), "Welcome");

  // Once done, a later resolution of the same name fetches nothing again.
  announce("www.lab.test");
  EXPECT_FALSE(web_peer{}.accept());
}

TEST_F(BrowserWindowTest, NamesThatCannotBeAskedFor) {
  // Longer than the resolver keeps: refused rather than cut to another name.
  go(std::string(33, 'h') + ".test/x");
  EXPECT_EQ(status(), "Host not found.");
  go("bad_name.test/");
  EXPECT_EQ(status(), "Host not found.");
  go("10.10.0.2:99999/");
  EXPECT_EQ(status(), "Host not found.");
  EXPECT_EQ(dns_table[0].state, DNS_UNUSED) << "nothing was asked for";

  // A failed resolution of the awaited name.
  go("gone.test");
  announce("gone.test");
  EXPECT_EQ(status(), "Host not found.");
}

TEST_F(BrowserWindowTest, AnAddressWithAPortIsFetchedFromIt) {
  go("10.10.0.2:8080/x");
  web_peer p;
  ASSERT_TRUE(p.accept(8080));
  EXPECT_EQ(p.received.substr(0, 39), "GET /x HTTP/1.0\r\nhost: 10.10.0.2:8080\r\n");
  EXPECT_EQ(address_bar(), "http://10.10.0.2:8080/x");
  p.close(HTML_OK + "<body>on 8080\n");
  EXPECT_EQ(page_text_row(0), "on 8080");
}

TEST_F(BrowserWindowTest, LinksResolveAgainstTheCurrentAddress) {
  struct link_case {
    const char* current;
    const char* link;
    const char* result;
  };
  const link_case cases[] = {
      {"http://h.test/dir/a.html", "b.html", "http://h.test/dir/b.html"},
      {"http://h.test/dir/a.html", "/x", "http://h.test/x"},
      {"http://h.test/dir/a.html", "//other.test/y", "http://other.test/y"},
      {"http://h.test/dir/a.html", "http://third.test/z", "http://third.test/z"},
      {"http://h.test:8080/dir/a.html", "/x", "http://h.test:8080/x"},
      {"http://h.test", "/x", "http://h.test/x"},
  };
  for (const link_case& c : cases) {
    std::snprintf(browser_url.data(), browser_url.size(), "%s", c.current);
    as_browser([&] { browser_follow_link(c.link); });
    EXPECT_STREQ(browser_url.data(), c.result) << c.current << " + " << c.link;
    EXPECT_STREQ(browser_address_text.data(), c.result);
  }
}

TEST_F(BrowserWindowTest, TabAndEnterFollowALink) {
  load("10.10.0.2/dir/a.html", "<body>See <a href=\"b.html\">the next page</a>.\n");
  ASSERT_EQ(page_state.widget_count, 1);
  // Tab goes through the window's widgets; the page's link is the first
  // after the standard ones.
  for (int i = 0; i < 8 && browser_window.focused != &page_state.widgets[0].head; ++i) keys({VWT_KEY_TAB});
  ASSERT_EQ(browser_window.focused, &page_state.widgets[0].head);
  EXPECT_EQ(status(), "b.html") << "the selected link's address";
  keys({VWT_KEY_ENTER});
  web_peer p;
  ASSERT_TRUE(p.accept());
  EXPECT_EQ(p.received.substr(0, 21), "GET /dir/b.html HTTP/");
  p.close(HTML_OK + "<body>Next\n");
  EXPECT_EQ(address_bar(), "http://10.10.0.2/dir/b.html");

  // Back returns to the page the link was on.
  ek_deliver_now(browser_instance.pid, VWT_EV_WIDGET_ACTIVATE, &browser_back);
  EXPECT_EQ(serve(HTML_OK + "<body>A\n"), "GET /dir/a.html HTTP/1.0");
  EXPECT_EQ(browser_window.focused, &browser_address.head) << "Done. focuses the address";
}

TEST_F(BrowserWindowTest, TheHistoryIsARingOfForty) {
  // Back from slot 0 goes to slot 39.
  std::snprintf(browser_history[39].data(), BROWSER_URL_MAX, "http://10.10.0.2/last.html");
  ek_deliver_now(browser_instance.pid, VWT_EV_WIDGET_ACTIVATE, &browser_back);
  EXPECT_EQ(browser_history_index, 39);
  EXPECT_EQ(serve(HTML_OK + "<body>x\n"), "GET /last.html HTTP/1.0");

  // An empty slot gives an empty address: the page is cleared, nothing fetched.
  ek_deliver_now(browser_instance.pid, VWT_EV_WIDGET_ACTIVATE, &browser_back);
  EXPECT_EQ(browser_history_index, 38);
  EXPECT_FALSE(web_peer{}.accept());
  EXPECT_EQ(page_text_row(0), "");

  // Going to a new address stores the current one; after slot 39 comes 0.
  browser_history_index = 39;
  std::snprintf(browser_url.data(), BROWSER_URL_MAX, "http://10.10.0.2/a");
  as_browser(browser_push_history);
  EXPECT_STREQ(browser_history[39].data(), "http://10.10.0.2/a");
  EXPECT_EQ(browser_history_index, 0);

  // After Back the index names the slot of the address shown, which a
  // further step stores no second time.
  browser_history_index = 39;
  as_browser(browser_push_history);
  EXPECT_EQ(browser_history_index, 39);
}

TEST_F(BrowserWindowTest, AFormSendsItsFieldsEncoded) {
  load("10.10.0.2/dir/form.html",
       "<body><form action=s name=f><input name=q value=\"a b\" size=10>"
       "<input name=n value=\"a&b=c\" size=10><input type=submit name=go value=Send>"
       "<input type=submit name=other value=No></form>"
       "<form action=s name=g><input name=z value=zz size=3></form>\n");
  ASSERT_EQ(page_state.widget_count, 5);
  // The user adds "~%" to the second field.
  page_widget& n = page_state.widgets[1];
  ASSERT_EQ(n.head.type, VWT_TEXTENTRY);
  std::snprintf(n.entry.text, n.entry.length + 1u, "a&b=c~%%");
  ek_deliver_now(browser_instance.pid, VWT_EV_WIDGET_ACTIVATE, &page_state.widgets[2].head);
  // Only this form's text fields and the pressed button are sent.
  EXPECT_EQ(serve(HTML_OK + "<body>thanks\n"), "GET /dir/s?q=a+b&n=a%26b%3Dc~%25&go=Send HTTP/1.0");
  EXPECT_STREQ(browser_history[0].data(), "http://10.10.0.2/dir/form.html");

  // Enter in a field sends the form too, without any button.
  load("10.10.0.2/f.html", "<body><form action=/find><input name=w value=x size=4></form>\n");
  ek_deliver_now(browser_instance.pid, VWT_EV_WIDGET_ACTIVATE, &page_state.widgets[0].head);
  EXPECT_EQ(serve(HTML_OK + "<body>found\n"), "GET /find?w=x HTTP/1.0");
}

TEST_F(BrowserWindowTest, DownShowsTheDocumentFromItsTwentySeventhRow) {
  std::string body = "<body>";
  for (int i = 1; i <= 60; ++i) body += "row" + std::to_string(i) + "<br>";
  go("10.10.0.2/long.html");
  web_peer p;
  ASSERT_TRUE(p.accept());
  p.send(HTML_OK + body);
  EXPECT_EQ(status(), "Stopped.");
  EXPECT_EQ(browser_window.focused, &browser_down.head);

  keys({VWT_KEY_ENTER});  // Down has the focus
  web_peer q;
  ASSERT_TRUE(q.accept());
  EXPECT_EQ(q.received.substr(0, 20), "GET /long.html HTTP/");
  q.send(HTML_OK + body);
  EXPECT_EQ(page_text_row(0), "row27");
  EXPECT_EQ(page_text_row(29), "row56");
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row27");
}

TEST_F(BrowserWindowTest, ADocumentThatIsNotHtmlOffersADownload) {
  load("10.10.0.2/", "<body>Before\n");
  go("10.10.0.2/pic.png");
  web_peer p;
  ASSERT_TRUE(p.accept());
  p.send("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG");
  EXPECT_TRUE(p.reset_seen) << "the transfer is aborted";
  EXPECT_TRUE(p.closed());
  gui_step(2);
  EXPECT_EQ(vwt_current_dialog(), &browser_dialog);
  EXPECT_NE(con_mem_screen().find("This web page cannot be displayed."), std::string::npos);
  EXPECT_NE(con_mem_screen().find("Would you like to download instead?"), std::string::npos);

  // Cancel leaves the browser as it was.
  ek_deliver_now(browser_instance.pid, VWT_EV_WIDGET_ACTIVATE, &browser_cancel);
  gui_step(2);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_NE(browser_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), &browser_window);

  // "Close browser & download" ends the browser; the address it hands on
  // goes nowhere here, and the argument buffer is free again.
  go("10.10.0.2/pic.png");
  web_peer q;
  ASSERT_TRUE(q.accept());
  q.send("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\nxx");
  ek_deliver_now(browser_instance.pid, VWT_EV_WIDGET_ACTIVATE, &browser_download);
  EXPECT_EQ(browser_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  void* arg = ek_arg_alloc(16);
  EXPECT_NE(arg, nullptr);
  ek_arg_free(arg);
}

}  // namespace
