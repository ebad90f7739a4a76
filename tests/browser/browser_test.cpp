// The browser window on the memory console, with the scripted peer as the
// web server and the name server: its layout, a typed name asked for and
// fetched, the history ring, links (resolution and activation), forms and
// their query, Down, and the download dialog.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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
  peer_settle();
}

// The page at path on the peer, typed as its dotted address and served.
void load(const std::string& path, const std::string& body) {
  BrowserTest::go("10.10.0.2" + path);
  BrowserTest::serve(path, "10.10.0.2", HTML_OK + body);
}

bool connecting() {
  for (const tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) == TCP_SYN_SENT) return true;
  }
  return false;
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
  EXPECT_EQ(window_row(33), std::string(76, '-'));
  EXPECT_EQ(browser_window.focused, &browser_address.head);
  EXPECT_EQ(status(), "");
  EXPECT_NE(gui_row(browser_window.y + 1).find("Web browser"), std::string::npos);
  EXPECT_STREQ(browser_program.icon->textmap, "www()  ()");
  EXPECT_STREQ(browser_program.description, "The Velmora web browser");
}

TEST_F(BrowserWindowTest, ABareNameIsAskedForThenFetched) {
  run("resolve www.lab.test silent");
  go("www.lab.test");
  EXPECT_EQ(status(), "Resolving host...");
  EXPECT_EQ(peer_dns_asked(), std::vector<std::string>{"www.lab.test"});

  // A resolution the browser did not ask for fetches nothing.
  run("resolve mail.lab.test 10.10.0.2");
  dns_query("mail.lab.test");
  peer_wait(2000);  // one name asked per poll: the other one's retries come first
  ASSERT_NE(dns_lookup("mail.lab.test"), nullptr);
  EXPECT_EQ(status(), "Resolving host...");
  EXPECT_FALSE(connecting());

  // The resolver's next try is answered: "/" is fetched, and the address
  // shows completed.
  run("resolve www.lab.test 10.10.0.2");
  accept_request("/", "www.lab.test");
  report();
  EXPECT_EQ(address_bar(), "http://www.lab.test/");
  run(R"(
    send "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<body>Welcome\n" fin
    expect close
  )");
  EXPECT_EQ(status(), "Done.");
  EXPECT_EQ(window_row(3).substr(0, 7), "Welcome");

  // Once done, a later resolution of the same name fetches nothing again.
  (void)ek_queue_event(EK_ID_ALL, dns_found_event, dns_table[0].name);
  peer_settle();
  EXPECT_FALSE(connecting());
}

TEST_F(BrowserWindowTest, NamesThatCannotBeAskedFor) {
  // Longer than the resolver keeps: refused rather than cut to another name.
  go(std::string(33, 'h') + ".test/x");
  EXPECT_EQ(status(), "Host not found.");
  go("bad_name.test/");
  EXPECT_EQ(status(), "Host not found.");
  go("10.10.0.2:99999/");
  EXPECT_EQ(status(), "Host not found.");
  EXPECT_TRUE(peer_dns_asked().empty());
  EXPECT_FALSE(connecting());

  // The name server knows no such name.
  run("resolve gone.test fails");
  go("gone.test");
  EXPECT_EQ(status(), "Host not found.");
}

TEST_F(BrowserWindowTest, AnAddressWithAPortIsFetchedFromIt) {
  go("10.10.0.2:8080/x");
  accept_request("/x", "10.10.0.2:8080", 8080);
  report();
  EXPECT_EQ(address_bar(), "http://10.10.0.2:8080/x");
  run(R"(
    send "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<body>on 8080\n" fin
    expect close
  )");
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
  // The names are unknown to the name server: every fetch ends at its query.
  for (const link_case& c : cases) {
    std::snprintf(browser_url.data(), browser_url.size(), "%s", c.current);
    as_browser([&] { browser_follow_link(c.link); });
    EXPECT_STREQ(browser_url.data(), c.result) << c.current << " + " << c.link;
    EXPECT_STREQ(browser_address_text.data(), c.result);
    EXPECT_EQ(status(), "Host not found.");
  }
}

TEST_F(BrowserWindowTest, TabAndEnterFollowALink) {
  load("/dir/a.html", "<body>See <a href=\"b.html\">the next page</a>.\n");
  ASSERT_EQ(page_state.widget_count, 1);
  // From the address entry, Tab goes to the page's first widget.
  keys({VWT_KEY_TAB});
  ASSERT_EQ(browser_window.focused, &page_state.widgets[0].head);
  EXPECT_EQ(status(), "b.html") << "the selected link's address";
  keys({VWT_KEY_ENTER});
  serve("/dir/b.html", "10.10.0.2", HTML_OK + "<body>Next\n");
  EXPECT_EQ(address_bar(), "http://10.10.0.2/dir/b.html");

  // Back returns to the page the link was on.
  activate(&browser_back);
  serve("/dir/a.html", "10.10.0.2", HTML_OK + "<body>A\n");
  EXPECT_EQ(browser_window.focused, &browser_address.head) << "Done. focuses the address";
}

TEST_F(BrowserWindowTest, AFetchThatEndsBeforeItsPageLeavesNoOldPageOnScreen) {
  load("/", "<body>Old text <a href=x>a link</a>\n");
  ASSERT_EQ(window_row(PAGE_TOP).substr(0, 8), "Old text");
  run("resolve gone.test fails");
  go("gone.test");
  EXPECT_EQ(status(), "Host not found.");
  // The old page's links are gone, so its text must be too.
  EXPECT_EQ(page_state.widget_count, 0);
  EXPECT_EQ(window_row(PAGE_TOP), std::string(PAGE_WIDTH, ' '));
}

TEST_F(BrowserWindowTest, TheFocusOnAControlOutlastsTheNewPage) {
  // After a link the focus is on Stop, so that Enter stops the fetch; the
  // page the connection clears must not take that focus with it.
  load("/a.html", "<body><a href=\"b.html\">next</a>\n");
  keys({VWT_KEY_TAB, VWT_KEY_ENTER});
  accept_request("/b.html", "10.10.0.2");
  report();
  EXPECT_EQ(browser_window.focused, &browser_stop.head);
  keys({VWT_KEY_ENTER});
  peer_expect_reset();
  report();
  EXPECT_EQ(status(), "Stopped.");

  // Go keeps its focus the same way.
  go("10.10.0.2/c.html");
  accept_request("/c.html", "10.10.0.2");
  report();
  EXPECT_EQ(browser_window.focused, &browser_go.head);
  run(R"(
    send "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<body>c\n" fin
    expect close
  )");
  EXPECT_EQ(browser_window.focused, &browser_address.head);
}

TEST_F(BrowserWindowTest, StopEndsAFetchThatHasNoServerYet) {
  // Still asking for the name: its answer must not start the fetch after all.
  run("resolve slow.test silent");
  go("slow.test");
  ASSERT_EQ(status(), "Resolving host...");
  activate(&browser_stop);
  EXPECT_EQ(status(), "Stopped.");
  EXPECT_EQ(browser_window.focused, &browser_down.head);
  run(R"(
    resolve slow.test 10.10.0.2
    wait 3000
  )");
  ASSERT_NE(dns_lookup("slow.test"), nullptr);
  EXPECT_FALSE(connecting());
  EXPECT_EQ(status(), "Stopped.");

  // Connecting: no event comes before the handshake ends, which may be
  // never; the stop holds at once, and a late answer is refused.
  go("10.10.0.2/x");
  ASSERT_EQ(status(), "Connecting...");
  activate(&browser_stop);
  EXPECT_EQ(status(), "Stopped.");
  run(R"(
    accept 80
    expect reset
  )");
  EXPECT_EQ(status(), "Stopped.");
}

TEST_F(BrowserWindowTest, TheHistoryIsARingOfForty) {
  // Back from slot 0 goes to slot 39.
  std::snprintf(browser_history[39].data(), BROWSER_URL_MAX, "http://10.10.0.2/last.html");
  activate(&browser_back);
  EXPECT_EQ(browser_history_index, 39);
  serve("/last.html", "10.10.0.2", HTML_OK + "<body>x\n");

  // An empty slot gives an empty address: the page is cleared, nothing fetched.
  activate(&browser_back);
  EXPECT_EQ(browser_history_index, 38);
  EXPECT_FALSE(connecting());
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
  load("/dir/form.html",
       "<body><form action=s name=f><input name=q value=\"a b\" size=10>"
       "<input name=n value=\"a&b=c\" size=10><input type=submit name=go value=Send>"
       "<input type=submit name=other value=No></form>"
       "<form action=s name=g><input name=z value=zz size=3></form>\n");
  ASSERT_EQ(page_state.widget_count, 5);
  // The user adds "~%" to the second field.
  page_widget& n = page_state.widgets[1];
  ASSERT_EQ(n.head.type, VWT_TEXTENTRY);
  std::snprintf(n.entry.text, n.entry.length + 1u, "a&b=c~%%");
  activate(&page_state.widgets[2].head);
  // Only this form's text fields and the pressed button are sent.
  serve("/dir/s?q=a+b&n=a%26b%3Dc~%25&go=Send", "10.10.0.2", HTML_OK + "<body>thanks\n");
  EXPECT_STREQ(browser_history[0].data(), "http://10.10.0.2/dir/form.html");

  // Enter in a field sends the form too, without any button.
  load("/f.html", "<body><form action=/find><input name=w value=x size=4></form>\n");
  activate(&page_state.widgets[0].head);
  serve("/find?w=x", "10.10.0.2", HTML_OK + "<body>found\n");
}

TEST_F(BrowserWindowTest, DownShowsTheDocumentFromItsTwentySeventhRow) {
  std::string body = "<body>";
  for (int i = 1; i <= 60; ++i) body += "row" + std::to_string(i) + "<br>";
  go("10.10.0.2/long.html");
  accept_request("/long.html", "10.10.0.2", 80, "first");
  peer_send({HTML_OK + body});
  peer_expect_reset();
  report();
  EXPECT_EQ(status(), "Stopped.");
  EXPECT_EQ(browser_window.focused, &browser_down.head);

  keys({VWT_KEY_ENTER});  // Down has the focus
  accept_request("/long.html", "10.10.0.2", 80, "again");
  peer_send({HTML_OK + body});
  peer_expect_reset();
  report();
  EXPECT_EQ(page_text_row(0), "row27");
  EXPECT_EQ(page_text_row(29), "row56");
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row27");
}

TEST_F(BrowserWindowTest, ADocumentThatIsNotHtmlOffersADownload) {
  load("/", "<body>Before\n");
  go("10.10.0.2/pic.png");
  accept_request("/pic.png", "10.10.0.2");
  run(R"(
    send "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG"
    expect reset
  )");
  gui_step(2);
  EXPECT_EQ(vwt_current_dialog(), &browser_dialog);
  EXPECT_NE(con_mem_screen().find("This web page cannot be displayed."), std::string::npos);
  EXPECT_NE(con_mem_screen().find("Would you like to download instead?"), std::string::npos);

  // Cancel leaves the browser as it was.
  activate(&browser_cancel);
  gui_step(2);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_NE(browser_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), &browser_window);

  // "Close browser & download" ends the browser; the address it hands on
  // goes nowhere here, and the argument buffer is free again.
  go("10.10.0.2/pic.png");
  accept_request("/pic.png", "10.10.0.2");
  run(R"(
    send "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\nxx"
    expect reset
  )");
  activate(&browser_download);
  EXPECT_EQ(browser_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  void* arg = ek_arg_alloc(16);
  EXPECT_NE(arg, nullptr);
  ek_arg_free(arg);
}

}  // namespace
