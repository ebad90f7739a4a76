// The "E-mail" program's windows on the memory console, with the scripted
// peer as the LAN's name and mail server: the setup that configures the
// SMTP client (an address, a cached name, a name to resolve), the compose
// fields around an outcome, the erase dialog, and the Sends that cannot
// start or must wait.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/email/email.h"
#include "apps/email/smtp.h"
#include "console/con.h"
#include "console/con_mem.h"
#include "netsvc/dns.h"
#include "tests/support/desktop_fixture.h"
#include "tests/support/gui_fixture.h"
#include "tests/support/peer_fixture.h"

namespace {

class EmailWindowTest : public PeerTest {
 protected:
  EmailWindowTest() {
    boot.resolver = true;
    boot.toolkit = true;
    boot.height = 34;  // the compose window is 30 rows high
  }

  void SetUp() override {
    PeerTest::SetUp();
    // A fresh system, as registration at boot leaves it.
    email_instance.pid = EK_ID_ALL;
    email_instance.reset();
  }

  static void settle() {
    peer_settle();
    gui_step(2);
  }

  static void start() {
    email_start(nullptr);
    settle();
  }

  // The menu "E-mail" through the keys: the menu key, Right until it is
  // open, Down to the item, Enter.
  static void choose(u8 item) {
    gui_keys({VWT_KEY_MENU});
    for (int i = 0; i < 8 && vwt_open_menu() != &email_menu; ++i) gui_keys({VWT_KEY_RIGHT});
    ASSERT_EQ(vwt_open_menu(), &email_menu);
    std::vector<u8> keys(item, VWT_KEY_DOWN);
    keys.push_back(VWT_KEY_ENTER);
    gui_keys(keys);
    settle();
  }

  // Types into the focused entry (which starts editing it) and leaves it
  // with Tab for the next widget.
  static void type_field(const char* text) {
    std::vector<u8> keys;
    for (const char* c = text; *c != '\0'; ++c) keys.push_back(static_cast<u8>(*c));
    keys.push_back(VWT_KEY_TAB);
    gui_keys(keys);
  }

  // The setup window's sender and server, then Ok.
  static void set_up(const char* sender, const char* server) {
    ASSERT_EQ(vwt_top_window(), &email_setup_window);
    type_field(sender);
    type_field(server);
    ASSERT_EQ(email_setup_window.focused, &email_ok_button.head);
    gui_keys({VWT_KEY_ENTER});
    settle();
  }

  static void fill_compose() {
    std::strcpy(email_to.data(), "ann@velmora.test");
    std::strcpy(email_cc.data(), "bob@velmora.test");
    std::strcpy(email_subject.data(), "Hello");
    std::strcpy(email_body.data(), "first row");
    std::strcpy(email_body.data() + 2 * EMAIL_BODY_STRIDE, "third row");
  }

  static std::string compose_fields() {
    std::string all = std::string(email_to.data()) + "|" + email_cc.data() + "|" + email_subject.data() + "|";
    for (int r = 0; r < EMAIL_BODY_ROWS; ++r) all += std::string(email_body.data() + r * EMAIL_BODY_STRIDE) + "/";
    return all;
  }

  static std::string status_row() { return desktop_window_row(&email_compose_window, email_compose_window.height - 1); }

  static void activate(vwt_window* w, vwt_button* b) {
    w->focused = &b->head;
    gui_keys({VWT_KEY_ENTER});
    settle();
  }

  static std::size_t asked() { return peer_dns_asked().size(); }
};

TEST_F(EmailWindowTest, StartsWithTheSetupWindowAndAStartWhileRunningRaisesCompose) {
  start();
  ASSERT_NE(email_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), &email_setup_window);
  EXPECT_EQ(email_setup_window.focused, &email_sender_entry.head);
  EXPECT_EQ(desktop_window_row(&email_setup_window, 0).substr(0, 23), "Name and e-mail address");
  EXPECT_NE(gui_row(0).find("E-mail"), std::string::npos) << gui_row(0);
  ASSERT_EQ(email_menu.item_count, 3);
  EXPECT_STREQ(email_menu.items[0].text, "Setup");
  EXPECT_STREQ(email_menu.items[1].text, "Compose");
  EXPECT_STREQ(email_menu.items[2].text, "Quit");

  type_field("me@velmora.test");
  const u8 pid = email_instance.pid;
  email_start(nullptr);
  settle();
  EXPECT_EQ(email_instance.pid, pid);
  EXPECT_EQ(desktop_count_processes("E-mail client"), 1);
  EXPECT_EQ(vwt_top_window(), &email_compose_window);
  EXPECT_EQ(email_compose_window.focused, &email_to_entry.head);
  EXPECT_EQ(desktop_window_row(&email_compose_window, 0).substr(0, 3), "To:");
  // Nothing was built again: the typed sender and the setup window's focus
  // stay as they were.
  EXPECT_STREQ(email_sender.data(), "me@velmora.test");
  EXPECT_EQ(email_setup_window.focused, &email_server_entry.head);
}

TEST_F(EmailWindowTest, AnAddressIsCutAtItsFirstSpaceAndUsedWithoutAQuery) {
  start();
  set_up("me@velmora.test", "10.10.0.2 the lab's mail server");
  EXPECT_STREQ(email_server.data(), "10.10.0.2");
  EXPECT_TRUE(net_ip_eq(smtp_st.server_addr, net_ip(10, 10, 0, 2)));
  EXPECT_STREQ(smtp_st.local_name, "velmora");
  EXPECT_EQ(asked(), 0u);
  EXPECT_EQ(vwt_top_window(), &email_compose_window);
  EXPECT_EQ(status_row().substr(16, 20), std::string(20, ' '));
}

// Each field holds its count of characters of two bytes and more, and
// refuses one more; a body row's bytes end before its 75 emoji would.
TEST_F(EmailWindowTest, FieldsHoldTheirCharactersWhateverTheirBytes) {
  auto times = [](const char* c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += c;
    return s;
  };
  const char* u = "\xC3\xBC";           // ü
  const char* sun = "\xE6\x97\xA5";     // 日
  const char* face = "\xF0\x9F\x98\x80";
  start();
  set_up(times(u, EMAIL_FIELD_LEN + 1).c_str(), "10.10.0.2");
  EXPECT_EQ(std::string(email_sender.data()), times(u, EMAIL_FIELD_LEN));
  ASSERT_EQ(vwt_top_window(), &email_compose_window);
  type_field(times(sun, EMAIL_FIELD_LEN + 1).c_str());
  type_field("");
  type_field(("Gr\xC3\xBC\xC3\x9F" "e " + times(u, EMAIL_FIELD_LEN)).c_str());
  EXPECT_EQ(std::string(email_to.data()), times(sun, EMAIL_FIELD_LEN));
  EXPECT_EQ(std::string(email_subject.data()), "Gr\xC3\xBC\xC3\x9F" "e " + times(u, EMAIL_FIELD_LEN - 6));
  ASSERT_EQ(email_compose_window.focused, &email_body_entry.head);
  gui_type((times(u, EMAIL_BODY_COLS + 1) + "\r").c_str());
  type_field(times(face, EMAIL_BODY_COLS).c_str());
  EXPECT_EQ(std::string(email_body.data()), times(u, EMAIL_BODY_COLS));
  EXPECT_EQ(std::string(email_body.data() + EMAIL_BODY_STRIDE), times(face, EMAIL_BODY_ROW_BYTES / 4));
}

TEST_F(EmailWindowTest, ACachedNameIsConfiguredAtOnce) {
  // Another program had the name resolved.
  peer_resolve("mail.velmora.test", PEER_NAME_ADDRESS, net_ip(192, 168, 0, 1));
  dns_query("mail.velmora.test");
  settle();
  ASSERT_NE(dns_lookup("mail.velmora.test"), nullptr);
  start();
  set_up("me@velmora.test", "mail.velmora.test");
  EXPECT_TRUE(net_ip_eq(smtp_st.server_addr, net_ip(192, 168, 0, 1)));
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(email_status_label.text, EMAIL_STATUS_NONE);
}

TEST_F(EmailWindowTest, ANameToResolveWaitsForItsOwnFoundEvent) {
  peer_resolve("mail.velmora.test", PEER_NAME_SILENT);
  start();
  set_up("me@velmora.test", "mail.velmora.test");
  EXPECT_EQ(peer_dns_asked(), std::vector<std::string>{"mail.velmora.test"});
  EXPECT_EQ(status_row().substr(16, 17), "Resolving host...");
  EXPECT_TRUE(net_ip_is_any(smtp_st.server_addr));

  // Another name's answer, for another program, changes nothing.
  peer_resolve("www.velmora.test", PEER_NAME_ADDRESS, net_ip(192, 168, 0, 9));
  dns_query("www.velmora.test");
  peer_wait(2000);
  ASSERT_NE(dns_lookup("www.velmora.test"), nullptr);
  EXPECT_EQ(email_status_label.text, EMAIL_STATUS_RESOLVING);
  EXPECT_TRUE(net_ip_is_any(smtp_st.server_addr));

  // Its own, at the resolver's next try: configured, and the status emptied
  // on the screen.
  peer_resolve("mail.velmora.test", PEER_NAME_ADDRESS, net_ip(192, 168, 0, 1));
  peer_wait(2000);
  gui_step(2);
  EXPECT_TRUE(net_ip_eq(smtp_st.server_addr, net_ip(192, 168, 0, 1)));
  EXPECT_EQ(status_row().substr(16, 17), std::string(17, ' '));
}

TEST_F(EmailWindowTest, ANameThatCannotBeResolvedSaysHostNotFound) {
  struct row {
    const char* server;
    std::size_t queries;  // asked of the name server
  };
  // Not known to the name server; and one too long for the resolver to
  // hold, which no answer could ever name.
  const row rows[] = {{"nowhere.velmora.test", 1}, {"a-name-of-thirty-three.velmora.xy", 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.server);
    if (&r != rows) {
      TearDown();
      SetUp();
    }
    start();
    set_up("me@velmora.test", r.server);
    EXPECT_EQ(asked(), r.queries);
    EXPECT_EQ(status_row().substr(16, 14), "Host not found");
    EXPECT_TRUE(net_ip_is_any(smtp_st.server_addr));
  }
}

TEST_F(EmailWindowTest, FieldsAreClearedAfterMailSentAndKeptAfterMailError) {
  start();
  set_up("me@velmora.test", "10.10.0.2");
  fill_compose();
  const std::string typed = compose_fields();

  vwt_window_open(&email_setup_window);  // the setup window on top
  settle();

  // Outcomes come from inside the SMTP client; the callback is the seam.
  std::strcpy(smtp_st.why.data(), "554 no thanks");
  smtp_done(SMTP_ERR_DATA);
  settle();
  EXPECT_EQ(compose_fields(), typed);
  EXPECT_EQ(vwt_top_window(), &email_setup_window);
  vwt_window_open(&email_compose_window);
  settle();
  EXPECT_EQ(status_row().substr(16, 25), "Mail error: 554 no thanks");
  EXPECT_EQ(desktop_window_row(&email_compose_window, 0).substr(9, 16), "ann@velmora.test");

  vwt_window_open(&email_setup_window);
  settle();
  smtp_done(SMTP_OK);
  settle();
  EXPECT_EQ(vwt_top_window(), &email_compose_window);
  EXPECT_EQ(compose_fields(), "|||" + std::string(EMAIL_BODY_ROWS, '/'));
  EXPECT_EQ(status_row().substr(16, 9), "Mail sent");
  EXPECT_EQ(desktop_window_row(&email_compose_window, 0).substr(9, 16), std::string(16, ' '));
  EXPECT_EQ(desktop_window_row(&email_compose_window, 3).substr(1, 9), std::string(9, ' '));
}

TEST_F(EmailWindowTest, EraseAsksFirstAndNoKeepsEveryField) {
  start();
  set_up("me@velmora.test", "10.10.0.2");
  fill_compose();
  const std::string typed = compose_fields();

  activate(&email_compose_window, &email_erase_button);
  ASSERT_EQ(vwt_current_dialog(), &email_erase_dialog);
  EXPECT_EQ(email_erase_dialog.focused, &email_no_button.head);
  EXPECT_NE(con_mem_screen().find("Really erase message?"), std::string::npos);
  gui_keys({VWT_KEY_ENTER});  // on "No"
  settle();
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(compose_fields(), typed);

  activate(&email_compose_window, &email_erase_button);
  activate(&email_erase_dialog, &email_yes_button);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(compose_fields(), "|||" + std::string(EMAIL_BODY_ROWS, '/'));
  EXPECT_EQ(desktop_window_row(&email_compose_window, 0).substr(9, 16), std::string(16, ' '));
}

TEST_F(EmailWindowTest, SendWithoutAServerFailsAtOnceAndASecondSendWaits) {
  start();
  // Ok with an empty server: nothing is configured.
  set_up("me@velmora.test", "");
  fill_compose();
  activate(&email_compose_window, &email_send_button);
  EXPECT_EQ(status_row().substr(16, 28), "Mail error: no server set up");
  EXPECT_FALSE(smtp_sending());

  choose(0);  // Setup
  ASSERT_EQ(vwt_top_window(), &email_setup_window);
  email_setup_window.focused = &email_server_entry.head;
  type_field("10.10.0.2");
  activate(&email_setup_window, &email_ok_button);
  activate(&email_compose_window, &email_send_button);
  EXPECT_EQ(status_row().substr(16, 18), "Sending message...");
  ASSERT_TRUE(smtp_sending());
  tcp_conn* first = smtp_st.conn;

  // Refused while the first is under way: no second connection, the same
  // status.
  activate(&email_compose_window, &email_send_button);
  EXPECT_EQ(status_row().substr(16, 18), "Sending message...");
  EXPECT_EQ(smtp_st.conn, first);
  int open = 0;
  for (const tcp_conn& c : tcp_conns) open += (c.tcp_state & TCP_STATE_MASK) != TCP_CLOSED;
  EXPECT_EQ(open, 1);
  run(R"(
    accept 25
    rst
  )");
  EXPECT_EQ(status_row().substr(16, 28), "Mail error: connection reset");
  EXPECT_EQ(email_outcomes.count, 1);
}

// At 80 x 25 the compose window gives up body rows so that its last row,
// with Send, Cancel, the status and Erase, stays on the screen; the rows it
// does not show are not sent.
TEST_F(EmailWindowTest, TheComposeWindowFitsAShortScreen) {
  struct size_case {
    int height;
    u8 rows;
  };
  for (const size_case c : {size_case{25, 17}, size_case{34, EMAIL_BODY_ROWS}, size_case{40, EMAIL_BODY_ROWS}}) {
    SCOPED_TRACE(c.height);
    TearDown();
    boot.height = c.height;
    SetUp();
    start();
    set_up("me@velmora.test", "10.10.0.2");
    EXPECT_EQ(email_body_rows, c.rows);
    EXPECT_EQ(email_body_entry.head.height, c.rows);
    const int last = email_compose_window.y + 2 + email_compose_window.height - 1;
    ASSERT_LT(last, c.height);
    EXPECT_EQ(gui_text(email_compose_window.x + 1, last, 16), "[Send] [Cancel] ");
    EXPECT_EQ(gui_text(email_compose_window.x + 71, last, 7), "[Erase]");
    // The window's frame is whole: its bottom line is the screen's last row or above it.
    EXPECT_LT(last + 1, c.height);
  }
}

TEST_F(EmailWindowTest, QuitEndsEverythingAndKeepsSenderAndServerForTheNextStart) {
  start();
  set_up("me@velmora.test", "10.10.0.2");
  fill_compose();
  activate(&email_compose_window, &email_erase_button);  // the dialog open at the quit
  (void)ek_queue_event(email_instance.pid, EK_EV_EXIT, nullptr);
  settle();
  EXPECT_EQ(email_instance.pid, EK_ID_ALL);
  EXPECT_EQ(desktop_count_processes("E-mail client"), 0);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_EQ(gui_row(0).find("E-mail"), std::string::npos) << gui_row(0);

  start();
  EXPECT_EQ(vwt_top_window(), &email_setup_window);
  EXPECT_EQ(desktop_window_row(&email_setup_window, 1).substr(1, 15), "me@velmora.test");
  EXPECT_EQ(desktop_window_row(&email_setup_window, 4).substr(1, 9), "10.10.0.2");
  EXPECT_EQ(compose_fields(), "|||" + std::string(EMAIL_BODY_ROWS, '/'));

  choose(2);  // Quit from the menu
  EXPECT_EQ(email_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), nullptr);
}

}  // namespace
