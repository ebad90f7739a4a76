/*
 * Drives the browser as a user and a web server would. Keys and widget events go in, then the peer
 * settles and the toolkit steps once, so tests read the screen afterwards. accept_request leaves
 * report() to its caller, while serve ends with it.
 */
#include "tests/browser/browser_fixture.h"

#include "apps/browser/browser.h"
#include "apps/browser/page.h"
#include "console/con.h"
#include "console/con_mem.h"
#include "kernel/config.h"
#include "tests/support/gui_fixture.h"
#include "toolkit/vwt.h"

std::string page_text_row(int r) {
  std::string row(page_row_text(static_cast<u16>(r)));
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

std::string http_request(const std::string& path, const std::string& host) {
  return "GET " + path + " HTTP/1.0\r\nhost: " + host + "\r\nConnection: close\r\nUser-Agent: Velmora/1.2 (; " +
         VELMORA_HOME_URL + ")\r\n\r\n";
}

void BrowserTest::SetUp() {
  PeerTest::SetUp();
  // The instance is global and outlives a test; EK_ID_ALL is its pid while no browser runs.
  browser_instance.pid = EK_ID_ALL;
  browser_instance.reset();
  browser_init(nullptr);
  peer_settle();
  gui_step(1);
}

void BrowserTest::keys(const std::vector<u8>& k) {
  for (u8 key : k) con_mem_push_key(key);
  // The bound of 64 steps ends the loop even if a key is never taken.
  for (int i = 0; i < 64 && con_key_pending() != 0; ++i) gui_step(1);
  peer_settle();
  gui_step(1);
}

void BrowserTest::type(const std::string& text) { keys(std::vector<u8>(text.begin(), text.end())); }

void BrowserTest::go(const std::string& address) {
  // Typed keys go to the focused widget, so the entry needs the focus first.
  browser_window.focused = &browser_address.head;
  vwt_textentry_clear(&browser_address);
  type(address);
  keys({VWT_KEY_ENTER});
}

void BrowserTest::activate(const void* widget) {
  (void)ek_queue_event(browser_instance.pid, VWT_EV_WIDGET_ACTIVATE, const_cast<void*>(widget));
  peer_settle();
  gui_step(1);
}

std::string BrowserTest::status() { return browser_status_text.data(); }
std::string BrowserTest::address_bar() { return browser_address_text.data(); }

void BrowserTest::accept_request(const std::string& path, const std::string& host, u16 port, std::string_view name) {
  peer_accept(NETF_PEER, port, name);
  peer_expect(http_request(path, host));
}

void BrowserTest::serve(const std::string& path, const std::string& host, const std::string& response) {
  accept_request(path, host);
  peer_send({response}, true);
  peer_expect_close();
  report();
}
