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
#include "fs/fs.h"
#include "fs/fs_mem.h"
#include "kernel/config.h"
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

TEST_F(BrowserWindowTest, AddressesAsEnterWouldFetchThem) {
  struct resolve_case {
    const char* current;
    const char* link;
    const char* result;
    const char* scheme;  // of an address the browser does not fetch
  };
  const resolve_case cases[] = {
      {"http://h.test/dir/a.html?q=1#top", "b.html", "http://h.test/dir/b.html", ""},
      {"http://h.test/dir/a.html?q=/x/y", "b.html", "http://h.test/dir/b.html", ""},
      {"http://h.test/dir/a.html#top", "#sec", "http://h.test/dir/a.html#sec", ""},
      {"http://h.test/dir/a.html?q=1", "?q=2", "http://h.test/dir/a.html?q=2", ""},
      {"http://h.test", "b.html", "http://h.test/b.html", ""},
      {"http://h.test/a", "HTTP://Other.test/x", "http://Other.test/x", ""},
      {"http://h.test/a", "  /spaced  ", "http://h.test/spaced", ""},
      {"http://h.test/a", "https://h.test/", "https://h.test/", "https"},
      {"http://h.test/a", "mailto:a@b.test", "mailto:a@b.test", "mailto"},
      {"http://h.test/a", "javascript:void(0)", "javascript:void(0)", "javascript"},
      {"http://h.test/a", "ftp://f.test/pub", "ftp://f.test/pub", "ftp"},
  };
  for (const resolve_case& c : cases) {
    std::snprintf(browser_url.data(), browser_url.size(), "%s", c.current);
    browser_url_text out{};
    EXPECT_EQ(browser_resolve(c.link, out), c.scheme) << c.current << " + " << c.link;
    EXPECT_STREQ(out.data(), c.result) << c.current << " + " << c.link;
  }
}

TEST_F(BrowserWindowTest, TabAndEnterFollowALink) {
  load("/dir/a.html", "<body>See <a href=\"b.html\">the next page</a>.\n");
  ASSERT_EQ(page_state.item_count, 1);
  // From the address entry, Tab goes to the page's first widget.
  keys({VWT_KEY_TAB});
  ASSERT_EQ(browser_window.focused, &page_state.items[0].widget.head);
  EXPECT_EQ(status(), "http://10.10.0.2/dir/b.html") << "the address Enter fetches";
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
  EXPECT_EQ(page_state.item_count, 0);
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
       "<form action=s name=f><input name=q value=\"a b\" size=10>"
       "<input name=n value=\"a&amp;b=c\" size=10><input type=submit name=go value=Send>"
       "<input type=submit name=other value=No></form>"
       "<form action=s name=g><input name=z value=zz size=3></form>\n");
  ASSERT_EQ(page_state.item_count, 5);
  // The user adds "~%" to the second field.
  page_item& n = page_state.items[1];
  ASSERT_EQ(n.widget.head.type, VWT_TEXTENTRY);
  std::snprintf(n.widget.entry.text, n.widget.entry.length + 1u, "a&b=c~%%");
  activate(&page_state.items[2].widget.head);
  // Only this form's fields and the pressed button are sent.
  serve("/dir/s?q=a+b&n=a%26b%3Dc~%25&go=Send", "10.10.0.2", HTML_OK + "<body>thanks\n");
  EXPECT_STREQ(browser_history[0].data(), "http://10.10.0.2/dir/form.html");

  // Enter in a field sends the form too, without any button; an action
  // with a query of its own gets the fields after "&".
  load("/f.html", "<form action=\"/find?s=1#top\"><input name=w value=x size=4></form>\n");
  activate(&page_state.items[0].widget.head);
  serve("/find?s=1&w=x", "10.10.0.2", HTML_OK + "<body>found\n");
}

TEST_F(BrowserWindowTest, FormControlsAsBrowsersSendThem) {
  load("/f.html",
       "<form action=/go><input type=hidden name=h value=\"1 2\"><input type=checkbox name=c value=yes>"
       "<input type=checkbox name=d checked><input type=radio name=r value=a checked>"
       "<input type=radio name=r value=b><select name=m><option value=v1>one<option>two</select>"
       "<input type=password name=p><textarea name=t>some text</textarea>"
       "<input type=submit name=s value=Send></form>\n");
  ASSERT_EQ(page_state.item_count, 9);
  // Enter on the first box checks it, on the second unchecks it; the second
  // radio button is chosen and the first goes off.
  activate(&page_state.items[1].widget.head);
  activate(&page_state.items[2].widget.head);
  EXPECT_STREQ(page_state.items[1].widget.button.text, "x");
  (void)ek_queue_event(browser_instance.pid, VWT_EV_HYPERLINK_ACTIVATE, &page_state.items[4].widget.head);
  peer_settle();
  EXPECT_STREQ(page_state.items[3].widget.link.text, "( )");
  EXPECT_STREQ(page_state.items[4].widget.link.text, "(*)");
  // The menu: Down chooses its next option; the password shows stars.
  browser_window.focused = &page_state.items[5].widget.head;
  keys({VWT_KEY_DOWN});
  EXPECT_EQ(std::string(page_state.items[5].widget.entry.text), "two");
  browser_window.focused = &page_state.items[6].widget.head;
  type("se cr");
  EXPECT_STREQ(page_state.items[6].widget.entry.text, "*****");
  activate(&page_state.items[8].widget.head);
  serve("/go?h=1+2&c=yes&r=b&m=two&p=se+cr&t=some+text&s=Send", "10.10.0.2", HTML_OK + "ok\n");
}

TEST_F(BrowserWindowTest, SpaceTogglesTheFocusedBox) {
  load("/f.html", "<form action=/go><input type=checkbox name=c><input type=radio name=r value=a checked>"
                  "<input type=radio name=r value=b></form>");
  // The focus moves (and the browser hears of it) before the next key.
  keys({VWT_KEY_TAB});
  keys({' '});
  EXPECT_STREQ(page_state.items[0].widget.button.text, "x");
  EXPECT_EQ(browser_window.focused, &page_state.items[0].widget.head) << "the box keeps the focus";
  keys({' '});
  EXPECT_STREQ(page_state.items[0].widget.button.text, " ");
  keys({VWT_KEY_TAB});
  keys({VWT_KEY_TAB});
  keys({' '});
  EXPECT_STREQ(page_state.items[1].widget.link.text, "( )");
  EXPECT_STREQ(page_state.items[2].widget.link.text, "(*)");
  EXPECT_FALSE(connecting()) << "Space on a box is no scrolling and no fetch";
}

TEST_F(BrowserWindowTest, ClosingTheBrowserEndsItsFetch) {
  go("10.10.0.2/loop");
  accept_request("/loop", "10.10.0.2");
  peer_send({"HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n"}, true);
  peer_expect_close();
  report();
  // The redirect's connection is being made: the window is closed now.
  (void)ek_queue_event(browser_instance.pid, VWT_EV_WINDOW_CLOSE, &browser_window);
  peer_settle();
  ASSERT_EQ(browser_instance.pid, EK_ID_ALL);
  run("wait 3000");
  EXPECT_FALSE(connecting());
  // Opened again: a fresh browser, nothing in flight.
  browser_init(nullptr);
  peer_settle();
  gui_step(1);
  EXPECT_EQ(address_bar(), "");
  EXPECT_EQ(status(), "");
  EXPECT_FALSE(connecting());
}

TEST_F(BrowserWindowTest, APostFormSendsItsFieldsAsTheBody) {
  load("/f.html", "<form method=post action=/in><input name=a value=\"x y\"><input type=submit></form>");
  activate(&page_state.items[1].widget.head);
  peer_accept(NETF_PEER, 80);
  peer_expect("POST /in HTTP/1.0\r\nhost: 10.10.0.2\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 5\r\nConnection: close\r\nUser-Agent: Velmora/1.2 (; " +
              std::string(VELMORA_HOME_URL) + ")\r\n\r\na=x+y");
  peer_send({HTML_OK + "got it"}, true);
  peer_expect_close();
  report();
  EXPECT_EQ(page_text_row(0), "got it");
}

TEST_F(BrowserWindowTest, ScrollingMovesOverTheKeptPage) {
  std::string body;
  for (int i = 1; i <= 70; ++i) body += "row" + std::to_string(i) + "<br>";
  load("/long.html", body);
  EXPECT_EQ(status(), "Screen 1 of 3, more below");
  // Down and Space move by the 30 rows shown, Up back; no server is asked.
  keys({VWT_KEY_TAB, VWT_KEY_DOWN});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row31");
  EXPECT_EQ(status(), "Screen 2 of 3, more below");
  keys({' '});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row61");
  EXPECT_EQ(status(), "Screen 3 of 3, end of page");
  keys({VWT_KEY_UP});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row31");
  keys({VWT_KEY_PGUP});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row1 ");
  keys({VWT_KEY_PGDN});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row31");
  // Home and End outside an entry: the top, the last screen.
  keys({VWT_KEY_END});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row41");
  EXPECT_EQ(status(), "Screen 3 of 3, end of page");
  keys({VWT_KEY_HOME});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row1 ");
  keys({VWT_KEY_DOWN});
  // In the address entry too.
  browser_window.focused = &browser_address.head;
  keys({VWT_KEY_UP});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 4), "row1");
  keys({VWT_KEY_PGDN});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row31");
  EXPECT_FALSE(connecting());
}

TEST_F(BrowserWindowTest, RowsShowEveryCellWhateverTheirBytes) {
  // 40 two-byte letters and 18 wide characters: 76 cells, 134 bytes; and a
  // title in the frame.
  std::string row;
  for (int i = 0; i < 40; ++i) row += "\xc3\xa9";
  for (int i = 0; i < 18; ++i) row += "\xe6\x97\xa5";
  load("/u.html", "<title>Caf\xc3\xa9</title>" + row);
  EXPECT_EQ(window_row(PAGE_TOP), row);
  gui_step(2);
  EXPECT_NE(gui_row(browser_window.y + 1).find("[Caf\xc3\xa9]"), std::string::npos);
}

TEST_F(BrowserWindowTest, ADocumentLongerThanThePageIsFetchedAgainWhereItIsScrolled) {
  std::string body;
  for (int i = 1; i <= PAGE_ROWS + 100; ++i) body += "row" + std::to_string(i) + "<br>";
  go("10.10.0.2/long.html");
  accept_request("/long.html", "10.10.0.2", 80, "first");
  peer_send({HTML_OK + body});
  peer_expect_reset();
  report();
  keys({VWT_KEY_END});  // the focus is on Go, not in an entry
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 7), "row771 ");
  EXPECT_FALSE(connecting()) << "the kept rows need no server";
  // Past the kept rows: fetched again from the first row not kept.
  keys({VWT_KEY_DOWN});
  accept_request("/long.html", "10.10.0.2", 80, "again");
  peer_send({HTML_OK + body}, true);
  peer_expect_close();
  report();
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 7), "row801 ");
  EXPECT_EQ(status(), "Screen 28 of 30, more below");
  // And back up: the screen before it, from a fetch that keeps it.
  keys({VWT_KEY_UP});
  accept_request("/long.html", "10.10.0.2", 80, "back");
  peer_send({HTML_OK + body}, true);
  peer_expect_close();
  report();
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 7), "row771 ");
}

TEST_F(BrowserWindowTest, AFreshAddressWithOneKey) {
  load("/a.html", "<a href=b>b</a>");
  keys({VWT_KEY_TAB});
  keys({'g'});
  EXPECT_EQ(browser_window.focused, &browser_address.head);
  EXPECT_EQ(address_bar(), "");
  type("x");
  keys({12});  // Ctrl+L, from inside the entry
  EXPECT_EQ(address_bar(), "");
}

TEST_F(BrowserWindowTest, LinksToAPlaceOnThePage) {
  std::string body = "<a href=\"#s2\">to two</a> <a href=\"mailto:a@b\">mail</a> <a href=\"https://x.test/\">tls</a><br>";
  for (int i = 1; i <= 40; ++i) body += "row" + std::to_string(i) + "<br>";
  body += "<h2 id=s2>Two</h2>";
  for (int i = 1; i <= 40; ++i) body += "more" + std::to_string(i) + "<br>";
  load("/doc.html", body);
  // A link to another scheme says so and stays.
  as_browser([] { browser_follow_link("https://x.test/"); });
  EXPECT_EQ(status(), "Not supported: https");
  as_browser([] { browser_follow_link("mailto:a@b"); });
  EXPECT_EQ(status(), "Not supported: mailto");
  // "#s2" shows the page from the heading's row; nothing is fetched, and
  // Stop does not take the focus.
  keys({VWT_KEY_TAB, VWT_KEY_ENTER});
  EXPECT_FALSE(connecting());
  EXPECT_NE(browser_window.focused, &browser_stop.head);
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 3), "Two");
  EXPECT_EQ(address_bar(), "http://10.10.0.2/doc.html#s2");
  // Another page's place: its path is asked for without the fragment.
  as_browser([] { browser_follow_link("other.html#s2"); });
  serve("/other.html", "10.10.0.2", HTML_OK + body);
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 3), "Two");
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

  // Cancel leaves the browser as it was.
  activate(&browser_cancel);
  gui_step(2);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_NE(browser_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), &browser_window);
}

}  // namespace

namespace {

// The browser with the filesystem's memory twin for what it saves: every
// name it gives the host is recorded.
class BrowserSaveTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    fs_mem_reset();
    fs_use_host(&fs_mem_interface);
    fs_start(nullptr);
  }
  void TearDown() override {
    BrowserTest::TearDown();
    EXPECT_EQ(fs_mem_open_descriptors(), 0);
    fs_use_host(nullptr);
  }
  static std::string saved(const char* name) {
    std::string bytes;
    return fs_mem_get(name, &bytes) ? bytes : "(none)";
  }
  // The document at path offered for download, and Download pressed.
  void offer(const std::string& path) {
    go("10.10.0.2" + path);
    accept_request(path, "10.10.0.2");
    run(R"(
      send "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nx"
      expect reset
    )");
    ASSERT_EQ(vwt_current_dialog(), &browser_dialog);
    activate(&browser_download);
  }
  void serve_text(const std::string& path, const std::string& body) {
    serve(path, "10.10.0.2", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body);
  }
};

TEST_F(BrowserSaveTest, DownloadSavesTheDocument) {
  offer("/dir/notes.txt?x=1");
  serve_text("/dir/notes.txt?x=1", "some\nnotes\n");
  EXPECT_EQ(status(), "Saved notes.txt (11 bytes)");
  EXPECT_EQ(saved("notes.txt"), "some\nnotes\n");
  EXPECT_NE(browser_instance.pid, EK_ID_ALL) << "the browser stays open";

  // An existing file is replaced only when the user says so.
  offer("/notes.txt");
  ASSERT_NE(vwt_current_dialog(), nullptr);
  EXPECT_NE(con_mem_screen().find("notes.txt exists."), std::string::npos);
  activate(vwt_current_dialog()->active);  // the last widget added: "Overwrite"
  serve_text("/notes.txt", "new");
  EXPECT_EQ(saved("notes.txt"), "new");
  offer("/notes.txt");
  activate(vwt_current_dialog()->active->next);  // "Cancel"
  EXPECT_EQ(status(), "Not saved: notes.txt");
  EXPECT_EQ(saved("notes.txt"), "new");
  EXPECT_FALSE(connecting());

  // A write that fails leaves the old file as it was, and nothing beside it.
  offer("/notes.txt");
  activate(vwt_current_dialog()->active);
  fs_mem_fail(FS_MEM_OP_WRITE, 2);
  accept_request("/notes.txt", "10.10.0.2");
  peer_send({"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst", "second"});
  peer_expect_reset();
  report();
  EXPECT_EQ(status(), "Not saved, writing failed: notes.txt");
  EXPECT_EQ(saved("notes.txt"), "new");
  EXPECT_EQ(fs_mem_names(), "notes.txt");
}

TEST_F(BrowserSaveTest, UnsafeNamesNeverReachTheHost) {
  // ".." would be the folder above; ":" names a stream or a drive on some
  // hosts; a name longer than the folder lists would be cut to another; a
  // folder's address has no file name of its own but its index.
  for (const std::string& path : {std::string("/a/.."), std::string("/a:b"), "/" + std::string(40, 'n')}) {
    offer(path);
    EXPECT_EQ(status().substr(0, 10), "Not saved:") << path;
    EXPECT_FALSE(connecting()) << path;
  }
  EXPECT_EQ(fs_mem_opens(), "");
  // What is not a regular file is not opened for writing.
  ASSERT_TRUE(fs_mem_add("pipe", FS_MEM_FIFO));
  offer("/pipe");
  EXPECT_EQ(status(), "Not saved, not a regular file: pipe");
  EXPECT_EQ(fs_mem_opens(), "r pipe");
  // A document the server does not have is not saved.
  offer("/gone.bin");
  serve("/gone.bin", "10.10.0.2", "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\nno");
  EXPECT_EQ(status(), "Not saved, the server has no such document: gone.bin");
  EXPECT_EQ(fs_mem_names(), "pipe");
}

}  // namespace

namespace {

// A terminal of 80 x 25: the window fits it.
class BrowserSmallTest : public BrowserTest {
 protected:
  BrowserSmallTest() { boot.height = 25; }
};

TEST_F(BrowserSmallTest, TheWindowFitsTheTerminalAndScrollsByWhatItShows) {
  ASSERT_EQ(browser_view_rows(), 17);
  EXPECT_EQ(browser_window.y + browser_window.height + 2, 24) << "the frame ends on the last row";
  std::string body;
  for (int i = 1; i <= 40; ++i) body += "row" + std::to_string(i) + "<br>";
  load("/long.html", body);
  EXPECT_EQ(window_row(PAGE_TOP + 17 + 1).substr(0, 25), "Screen 1 of 3, more below");
  keys({VWT_KEY_DOWN});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row18") << "no row skipped";
  keys({VWT_KEY_DOWN});
  EXPECT_EQ(window_row(PAGE_TOP).substr(0, 5), "row35");
  EXPECT_EQ(window_row(PAGE_TOP + 17 + 1).substr(0, 26), "Screen 3 of 3, end of page");
}

}  // namespace
