// The SMTP client inside the "E-mail" program, against the scripted peer as
// the mail server at 10.10.0.2: the exact bytes of a message, the result
// code of every step that can fail, the ways a connection ends before an
// outcome, multi-line replies, a silent server, and what comes after the
// outcome. Every Send is made through the program's own button, so the
// outcome is also what the window shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/email/email.h"
#include "apps/email/smtp.h"
#include "tests/support/peer_fixture.h"

namespace {

// The dialogue up to the DATA command, as a well-behaved server holds it:
// the greeting to the To recipient, the Cc recipient, DATA.
constexpr const char* OPENING = R"(
  accept 25
  send "220 mail.lab ready\r\n"
  expect "HELO velmora\r\n"
  send "250 mail.lab\r\n"
  expect "MAIL FROM: me@velmora.test\r\n"
  send "250 ok\r\n"
  expect "RCPT TO: ann@velmora.test\r\n"
  send "250 ok\r\n"
)";
constexpr const char* CC_STEP = R"(
  expect "RCPT TO: bob@velmora.test\r\n"
  send "250 ok\r\n"
)";
constexpr const char* DATA_STEP = R"(expect "DATA\r\n")";
constexpr const char* GO_AHEAD = R"(send "354 go ahead\r\n")";

// Accepted, and the client's QUIT answered: the client closes, then the
// server.
constexpr const char* ACCEPTED = R"(
  send "250 accepted\r\n"
  expect "QUIT\r\n"
  send "221 bye\r\n"
  expect close
  fin
)";

const std::string HEADERS =
    "To: ann@velmora.test\r\nCc: bob@velmora.test\r\nFrom: me@velmora.test\r\nSubject: Hello\r\n";

class SmtpTest : public PeerTest {
 protected:
  SmtpTest() {
    boot.toolkit = true;
    boot.height = 34;
  }

  void SetUp() override {
    PeerTest::SetUp();
    email_instance.pid = EK_ID_ALL;
    email_instance.reset();
    email_start(nullptr);
    peer_settle();
    std::strcpy(email_sender.data(), "me@velmora.test");
    std::strcpy(email_server.data(), "10.10.0.2");
    press(&email_ok_button);
  }

  static void press(vwt_button* b) {
    (void)ek_queue_event(email_instance.pid, VWT_EV_WIDGET_ACTIVATE, b);
    peer_settle();
  }

  static char* row(int r) { return email_body.data() + r * EMAIL_BODY_STRIDE; }

  // To, Cc, Subject and two rows.
  static void compose() {
    std::strcpy(email_to.data(), "ann@velmora.test");
    std::strcpy(email_cc.data(), "bob@velmora.test");
    std::strcpy(email_subject.data(), "Hello");
    std::strcpy(row(0), "Hi Ann,");
    std::strcpy(row(1), "see you.");
  }

  static std::string crlfs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\r\n";
    return s;
  }

  // What the composed message sends after the DATA step's reply: the empty
  // rows 2 to 24 are a CRLF each.
  static std::string composed_data() {
    return HEADERS + "\r\nHi Ann,\r\nsee you." + crlfs(EMAIL_BODY_ROWS - 2) + "\r\n.\r\n";
  }

  static void send() { press(&email_send_button); }

  static void dialogue() {
    run(OPENING);
    run(CC_STEP);
    run(DATA_STEP);
  }

  static void expect(const std::string& bytes) {
    (void)peer_expect(bytes);
    report();
  }

  static std::string status() { return email_status_label.text; }
};

TEST_F(SmtpTest, TheMessageTravelsAsTypedWithDotsDoubledAndEveryRow) {
  struct row_case {
    const char* cc;
    bool with_cc;  // a second RCPT TO
    std::string headers;
  };
  const row_case cases[] = {
      {"bob@velmora.test", true, HEADERS},
      {"", false, "To: ann@velmora.test\r\nFrom: me@velmora.test\r\nSubject: Hello\r\n"},
  };
  const std::string full(EMAIL_BODY_COLS, 'y');
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.cc);
    compose();
    std::strcpy(email_cc.data(), c.cc);
    std::strcpy(row(0), "First row");
    std::strcpy(row(1), ".");
    std::strcpy(row(2), ".x");
    std::strcpy(row(3), "");
    std::strcpy(row(4), full.c_str());
    send();
    EXPECT_EQ(status(), "Sending message...");
    run(OPENING);
    if (c.with_cc) run(CC_STEP);
    run(DATA_STEP);
    run(GO_AHEAD);
    // Rows 5 to 24 are empty: a CRLF each, then the end mark.
    expect(c.headers + "\r\nFirst row\r\n..\r\n..x\r\n\r\n" + full + crlfs(EMAIL_BODY_ROWS - 5) + "\r\n.\r\n");
    EXPECT_EQ(email_outcomes.count, 0);
    run(ACCEPTED);
    EXPECT_EQ(email_outcomes.count, 1);
    EXPECT_EQ(email_outcomes.last, SMTP_OK);
    EXPECT_EQ(status(), "Mail sent");
    EXPECT_STREQ(email_to.data(), "");
    EXPECT_STREQ(row(4), "");
    email_outcomes = email_outcome_log{};
  }
}

TEST_F(SmtpTest, EachStepThatFailsGivesItsOwnCode) {
  struct step {
    std::string expect;  // what the client sends first ("" for the greeting)
    const char* good;
    const char* bad;
  };
  const std::vector<step> steps = {
      {"", "220 mail.lab ready\r\n", "421 mail.lab busy\r\n"},
      {"HELO velmora\r\n", "250 mail.lab\r\n", "501 say who\r\n"},
      {"MAIL FROM: me@velmora.test\r\n", "250 ok\r\n", "550 no such sender\r\n"},
      {"RCPT TO: ann@velmora.test\r\n", "250 ok\r\n", "550 no such user\r\n"},
      {"RCPT TO: bob@velmora.test\r\n", "250 ok\r\n", "550 no such user\r\n"},
      // A 250 is no go-ahead for the message.
      {"DATA\r\n", "354 go ahead\r\n", "250 ok\r\n"},
      {composed_data(), "250 accepted\r\n", "554 rejected\r\n"},
  };
  for (std::size_t failing = 0; failing < steps.size(); ++failing) {
    const u8 code = static_cast<u8>(SMTP_ERR_GREETING + failing);
    SCOPED_TRACE(static_cast<int>(code));
    compose();
    send();
    run("accept 25");
    for (std::size_t i = 0; i <= failing; ++i) {
      if (!steps[i].expect.empty()) expect(steps[i].expect);
      peer_send({i == failing ? steps[i].bad : steps[i].good});
    }
    run(R"(
      expect close
      fin
    )");
    EXPECT_EQ(email_outcomes.count, failing + 1);
    EXPECT_EQ(email_outcomes.last, code);
    EXPECT_EQ(status(), "Mail error");
    // The message stays for another try.
    EXPECT_STREQ(email_to.data(), "ann@velmora.test");
    EXPECT_STREQ(row(1), "see you.");
  }
}

TEST_F(SmtpTest, AConnectionThatEndsBeforeTheOutcomeGivesOneOutcome) {
  struct end_case {
    const char* how;
    std::string script;
    u8 code;
  };
  const end_case cases[] = {
      {"refused", "refuse 25", SMTP_ERR_ABORTED},
      {"closed by the server at MAIL FROM", R"(
         accept 25
         send "220 mail.lab ready\r\n"
         expect "HELO velmora\r\n"
         send "250 mail.lab\r\n"
         expect "MAIL FROM: me@velmora.test\r\n"
         fin
         expect close
       )",
       SMTP_ERR_ABORTED},
      // Input behind a reply's last line is the next reply, not lost.
      {"a 421 behind the HELO reply", R"(
         accept 25
         send "220 mail.lab ready\r\n"
         expect "HELO velmora\r\n"
         send "250 mail.lab\r\n421 going down\r\n"
         expect "MAIL FROM: me@velmora.test\r\n"
         expect close
         fin
       )",
       SMTP_ERR_MAIL},
      // The reply and the close in one segment: the reply is judged.
      {"a 421 greeting with the close", R"(
         accept 25
         send "421 going down\r\n" fin
         expect close
       )",
       SMTP_ERR_GREETING},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.how);
    const u16 before = email_outcomes.count;
    compose();
    send();
    run(c.script);
    peer_wait(5000);
    EXPECT_EQ(email_outcomes.count, before + 1);
    EXPECT_EQ(email_outcomes.last, c.code);
    EXPECT_EQ(status(), "Mail error");
  }
}

TEST_F(SmtpTest, AResetInTheMiddleOfTheBodyGivesOneOutcome) {
  compose();
  send();
  dialogue();
  // Held acknowledgements let the message go out one piece at a time.
  run("acks off");
  run(GO_AHEAD);
  for (const char* piece : {"To: ", "ann@velmora.test", "\r\n", "Cc: ", "bob@velmora.test", "\r\n", "From: ",
                            "me@velmora.test", "\r\n", "Subject: ", "Hello", "\r\n", "\r\n", "Hi Ann,", "\r\n"}) {
    expect(piece);
    peer_ack();
  }
  EXPECT_EQ(email_outcomes.count, 0);
  run(R"(
    expect "see you."
    rst
    wait 5000
  )");
  EXPECT_EQ(email_outcomes.count, 1);
  EXPECT_EQ(email_outcomes.last, SMTP_ERR_ABORTED);
  EXPECT_EQ(status(), "Mail error");
  EXPECT_EQ(peer_slot(*peer_current()), nullptr);
}

TEST_F(SmtpTest, MultiLineRepliesAreReadToTheirLastLine) {
  compose();
  send();
  // The greeting's lines come two to a segment and one cut in half; the
  // HELO reply's both in one.
  run(R"(
    accept 25
    send "220-mail.lab\r\n220-lab server\r\n220-the" | " third\r\n220 ready\r\n"
    expect "HELO velmora\r\n"
    send "250-mail.lab greets velmora\r\n250-SIZE 1000\r\n250 HELP\r\n"
    expect "MAIL FROM: me@velmora.test\r\n"
    send "250 ok\r\n"
    expect "RCPT TO: ann@velmora.test\r\n"
    send "250-ok\r\n250 really\r\n"
    expect "RCPT TO: bob@velmora.test\r\n"
    send "250 ok\r\n"
    expect "DATA\r\n"
    send "354-go\r\n354 ahead\r\n"
  )");
  expect(composed_data());
  run(ACCEPTED);
  EXPECT_EQ(email_outcomes.count, 1);
  EXPECT_EQ(email_outcomes.last, SMTP_OK);
}

TEST_F(SmtpTest, ASilentServerIsAbortedAfterAMinute) {
  compose();
  send();
  run(R"(
    limit 70000
    accept 25
    wait 55000
    expect nothing
  )");
  EXPECT_EQ(email_outcomes.count, 0);
  EXPECT_EQ(status(), "Sending message...");
  run(R"(
    wait 6000
    expect reset
  )");
  EXPECT_EQ(email_outcomes.count, 1);
  EXPECT_EQ(email_outcomes.last, SMTP_ERR_ABORTED);
  EXPECT_EQ(status(), "Mail error");
}

TEST_F(SmtpTest, NothingAfterTheOutcomeReachesTheDialogue) {
  compose();
  send();
  dialogue();
  run(GO_AHEAD);
  expect(composed_data());
  run(R"(
    send "250 accepted\r\n"
    expect "QUIT\r\n"
  )");
  ASSERT_EQ(email_outcomes.count, 1);
  EXPECT_EQ(status(), "Mail sent");

  // The server has not answered QUIT when the next message is sent: a new
  // connection carries it, and the old one's late reply closes the old one
  // and nothing else.
  compose();
  std::strcpy(email_subject.data(), "Again");
  send();
  EXPECT_EQ(status(), "Sending message...");
  run(R"(
    accept 25 as second
    send "220 mail.lab ready\r\n"
    on 25
    send "221 bye\r\n"
    expect close
    fin
    on second
    expect "HELO velmora\r\n"
    send "250 mail.lab\r\n"
    expect "MAIL FROM: me@velmora.test\r\n"
  )");
  EXPECT_EQ(email_outcomes.count, 1);
  run(R"(
    send "250 ok\r\n"
    expect "RCPT TO: ann@velmora.test\r\n"
    send "250 ok\r\n"
    expect "RCPT TO: bob@velmora.test\r\n"
    send "250 ok\r\n"
    expect "DATA\r\n"
    send "354 go ahead\r\n"
  )");
  std::string again = composed_data();
  again.replace(again.find("Subject: Hello"), 14, "Subject: Again");
  expect(again);
  // The reply to QUIT comes with the server's close: still one outcome more.
  run(R"(
    send "250 accepted\r\n"
    expect "QUIT\r\n"
    send "221 bye\r\n" fin
    expect close
    wait 5000
  )");
  EXPECT_EQ(email_outcomes.count, 2);
  EXPECT_EQ(email_outcomes.last, SMTP_OK);
}

TEST_F(SmtpTest, AFieldOrRowWithALineBreakIsNotSent) {
  struct break_case {
    const char* where;
    char* text;
    const char* value;
  };
  const break_case cases[] = {
      {"Subject with CR LF", email_subject.data(), "Hi\r\nBcc: eve@velmora.test"},
      {"To with LF", email_to.data(), "ann@velmora.test\nRCPT TO: eve"},
      {"a row with an end mark", row(3), "ok\r\n.\r\nQUIT"},
      {"sender with CR", email_sender.data(), "me@velmora.test\r"},
  };
  for (const break_case& c : cases) {
    SCOPED_TRACE(c.where);
    compose();
    const std::string kept(c.text);
    std::strcpy(c.text, c.value);
    send();
    EXPECT_EQ(status(), "Mail error");
    EXPECT_FALSE(smtp_sending());
    // No connection was opened: no SYN leaves at the ticks.
    peer_wait(1500);
    for (const tcp_conn& t : tcp_conns) EXPECT_EQ(t.tcp_state & TCP_STATE_MASK, TCP_CLOSED);
    std::strcpy(c.text, kept.c_str());
  }
  EXPECT_EQ(email_outcomes.count, 0);
}

}  // namespace
