// The SMTP client inside the "E-mail" program, against the scripted peer as
// the mail server at 10.10.0.2: the exact bytes of a message and of its
// envelope, EHLO and HELO, the MIME form of text beyond ASCII, the result
// code and the reason of every step that can fail, the ways a connection
// ends before an outcome, multi-line replies, the bounds of a reply and of a
// send, a silent server, Cancel, and what comes after the outcome. Every
// Send is made through the program's own button, so the outcome is also
// what the window shows.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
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
  expect "EHLO velmora\r\n"
  send "250 mail.lab\r\n"
  expect "MAIL FROM:<me@velmora.test>\r\n"
  send "250 ok\r\n"
  expect "RCPT TO:<ann@velmora.test>\r\n"
  send "250 ok\r\n"
)";
constexpr const char* CC_STEP = R"(
  expect "RCPT TO:<bob@velmora.test>\r\n"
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

// The headers as sent, the Date and Message-ID lines as the placeholders
// that message() puts in their place once it has checked them.
const std::string HEADERS =
    "To: ann@velmora.test\r\nCc: bob@velmora.test\r\nFrom: me@velmora.test\r\nSubject: Hello\r\n"
    "Date: *\r\nMessage-ID: *\r\n";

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

  // What the composed message sends after the DATA step's reply; the empty
  // rows after the second are not sent.
  static std::string composed_data() { return HEADERS + "\r\nHi Ann,\r\nsee you.\r\n.\r\n"; }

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

  // The client's next bytes up to and including the first `end`, taken
  // from what it sent (bounded: a minute of the injected clock).
  static std::string take(const std::string& end) {
    for (int i = 0; i < 120; ++i) {
      peer_conn* c = peer_current();
      if (c == nullptr) return "";
      const std::size_t at = c->stream.find(end, c->read);
      if (at != std::string::npos) {
        std::string got = c->stream.substr(c->read, at + end.size() - c->read);
        c->read = at + end.size();
        return got;
      }
      peer_wait(500);
    }
    ADD_FAILURE() << "no \"" << peer_escape(end) << "\" came";
    return "";
  }

  // The message up to its end mark, its Date and Message-ID checked and
  // put as "*".
  static std::string message() {
    std::string m = take("\r\n.\r\n");
    const std::regex date(
        "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [-+][0-9]{4}\r\n");
    const std::regex id("\r\nMessage-ID: <[0-9]{14}\\.[0-9A-F]{8}\\.[0-9]+@[^<>@ \r\n]+>\r\n");
    EXPECT_TRUE(std::regex_search(m, date)) << peer_escape(m);
    EXPECT_TRUE(std::regex_search(m, id)) << peer_escape(m);
    m = std::regex_replace(m, date, "\r\nDate: *\r\n");
    return std::regex_replace(m, id, "\r\nMessage-ID: *\r\n");
  }

  static std::string status() { return email_status_label.text; }
};

TEST_F(SmtpTest, TheMessageTravelsAsTypedWithDotsDoubledAndNoEmptyRowsAtTheEnd) {
  struct row_case {
    const char* cc;
    bool with_cc;  // a second RCPT TO
    std::string headers;
  };
  const row_case cases[] = {
      {"bob@velmora.test", true, HEADERS},
      {"", false, "To: ann@velmora.test\r\nFrom: me@velmora.test\r\nSubject: Hello\r\nDate: *\r\nMessage-ID: *\r\n"},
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
    // The empty row between two rows is sent; rows 5 to 24 are not.
    EXPECT_EQ(message(), c.headers + "\r\nFirst row\r\n..\r\n..x\r\n\r\n" + full + "\r\n.\r\n");
    EXPECT_EQ(email_outcomes.count, 0);
    run(ACCEPTED);
    EXPECT_EQ(email_outcomes.count, 1);
    EXPECT_EQ(email_outcomes.last, SMTP_OK);
    EXPECT_EQ(status(), "Mail sent");
    EXPECT_STREQ(email_to.data(), "");
    EXPECT_STREQ(row(4), "");
    email_outcomes = email_outcome_log{};
  }

  // A body of empty rows only: the headers, the empty line, the end mark.
  compose();
  std::strcpy(row(0), "");
  std::strcpy(row(1), "");
  send();
  dialogue();
  run(GO_AHEAD);
  EXPECT_EQ(message(), HEADERS + "\r\n.\r\n");
  run(ACCEPTED);
}

TEST_F(SmtpTest, TheEnvelopeTakesTheAddressAloneAndTheHeadersTheFieldsAsTyped) {
  std::strcpy(email_sender.data(), "New Comer <nc@example.test>");
  compose();
  std::strcpy(email_to.data(), "Ann Lab <ann@velmora.test>");
  std::strcpy(email_cc.data(), "  bob@velmora.test ");
  send();
  run(R"(
    accept 25
    send "220 mail.lab ready\r\n"
    expect "EHLO velmora\r\n"
    send "250 mail.lab\r\n"
    expect "MAIL FROM:<nc@example.test>\r\n"
    send "250 ok\r\n"
    expect "RCPT TO:<ann@velmora.test>\r\n"
    send "250 ok\r\n"
    expect "RCPT TO:<bob@velmora.test>\r\n"
    send "250 ok\r\n"
    expect "DATA\r\n"
    send "354 go ahead\r\n"
  )");
  const std::string m = message();
  EXPECT_EQ(m.substr(0, m.find("Subject:")),
            "To: Ann Lab <ann@velmora.test>\r\nCc:   bob@velmora.test \r\nFrom: New Comer <nc@example.test>\r\n");
  EXPECT_NE(m.find("Message-ID: *"), std::string::npos);
  run(ACCEPTED);

  // A field with no address in it is not sent at all.
  struct bad_case {
    const char* to;
    const char* sender;
  };
  for (const bad_case& c : {bad_case{"", "me@velmora.test"}, bad_case{"Ann <>", "me@velmora.test"},
                            bad_case{"Ann <ann@velmora.test", "me@velmora.test"},
                            bad_case{"ann@velmora.test", "Just A Name"}}) {
    SCOPED_TRACE(std::string(c.to) + " / " + c.sender);
    compose();
    std::strcpy(email_to.data(), c.to);
    std::strcpy(email_sender.data(), c.sender);
    send();
    EXPECT_EQ(status().rfind("Mail error: no ", 0), 0u) << status();
    EXPECT_FALSE(smtp_sending());
  }
  smtp_address a{};
  ASSERT_TRUE(smtp_address_of("\"Comer, New\" <nc@example.test>", a));
  EXPECT_STREQ(a.data(), "nc@example.test");
}

TEST_F(SmtpTest, HeloFollowsWhenTheServerRefusesEhlo) {
  compose();
  send();
  run(R"(
    accept 25
    send "220 old.lab ready\r\n"
    expect "EHLO velmora\r\n"
    send "502 command not implemented\r\n"
    expect "HELO velmora\r\n"
    send "250 old.lab\r\n"
    expect "MAIL FROM:<me@velmora.test>\r\n"
    send "250 ok\r\n"
    expect "RCPT TO:<ann@velmora.test>\r\n"
    send "250 ok\r\n"
  )");
  run(CC_STEP);
  run(DATA_STEP);
  run(GO_AHEAD);
  EXPECT_EQ(message(), composed_data());
  run(ACCEPTED);
  EXPECT_EQ(email_outcomes.last, SMTP_OK);
}

std::string repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "Grüße" in the subject and a body row, and a row that needs every rule
// of quoted-printable.
TEST_F(SmtpTest, TextBeyondAsciiGoesAsUtf8WithItsMimeHeaders) {
  const std::string gruesse = "Gr\xC3\xBC\xC3\x9F" "e";
  struct mime_case {
    const char* how;
    const char* ehlo_reply;
    const char* mail_from;
    std::string encoding;
    std::string body;
  };
  const std::string long_row = std::string(37, 'x') + "\xC3\xBC" + std::string(20, '=') + " ";
  const mime_case cases[] = {
      {"a server with 8BITMIME", "250-mail.lab\\r\\n250-8bitmime\\r\\n250 SIZE 100\\r\\n",
       "MAIL FROM:<me@velmora.test> BODY=8BITMIME", "8bit",
       gruesse + " an alle\r\n" + long_row + "\r\n..\xC3\xA9\r\n"},
      {"a server without", "250-mail.lab\\r\\n250 8BITMIMEX\\r\\n", "MAIL FROM:<me@velmora.test>", "quoted-printable",
       // The row's 76th character would be past the line's end: a soft
       // break, and its last space encoded.
       "Gr=C3=BC=C3=9Fe an alle\r\n" + std::string(37, 'x') + "=C3=BC" + repeat("=3D", 10) + "=\r\n" +
           repeat("=3D", 10) + "=20\r\n..=C3=A9\r\n"},
  };
  for (const mime_case& c : cases) {
    SCOPED_TRACE(c.how);
    compose();
    std::strcpy(email_cc.data(), "");
    std::strcpy(email_subject.data(), gruesse.c_str());
    std::strcpy(row(0), (gruesse + " an alle").c_str());
    std::strcpy(row(1), long_row.c_str());
    std::strcpy(row(2), ".\xC3\xA9");  // transparency in either form
    send();
    run(std::string("accept 25\n send \"220 mail.lab ready\\r\\n\"\n expect \"EHLO velmora\\r\\n\"\n send \"") +
        c.ehlo_reply + "\"\n expect \"" + c.mail_from + "\\r\\n\"\n send \"250 ok\\r\\n\"");
    run(R"(
      expect "RCPT TO:<ann@velmora.test>\r\n"
      send "250 ok\r\n"
      expect "DATA\r\n"
      send "354 go ahead\r\n"
    )");
    const std::string m = message();
    EXPECT_EQ(m, "To: ann@velmora.test\r\nFrom: me@velmora.test\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"
                 "Date: *\r\nMessage-ID: *\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                 "Content-Transfer-Encoding: " +
                     c.encoding + "\r\n\r\n" + c.body + ".\r\n");
    for (std::size_t at = 0, next; (next = m.find("\r\n", at)) != std::string::npos; at = next + 2) {
      EXPECT_LE(next - at, 998u) << "a line longer than SMTP allows";
    }
    run(ACCEPTED);
  }
}

TEST_F(SmtpTest, ALongSubjectIsSplitIntoEncodedWordsBetweenCharacters) {
  compose();
  // 30 two-byte characters: more than a word of 45 bytes takes. Longer
  // than the window's field, so sent as the program would from its process.
  static std::string subject;
  subject.clear();
  for (int i = 0; i < 30; ++i) subject += "\xC3\xA9";
  ek_process* saved = ek_current;
  ek_current = ek_process_by_id(email_instance.pid);
  ASSERT_TRUE(smtp_send(email_to.data(), email_cc.data(), email_sender.data(), subject.c_str(), email_body.data(),
                        EMAIL_BODY_STRIDE, EMAIL_BODY_ROWS));
  ek_current = saved;
  dialogue();
  run(GO_AHEAD);
  const std::string m = message();
  const std::size_t at = m.find("Subject: ");
  const std::string header = m.substr(at, m.find("\r\nDate:") - at);
  // 22 characters (44 bytes) in the first word, the other 8 in the second.
  EXPECT_EQ(header, "Subject: =?UTF-8?B?" + std::string("w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOpw6k=") +
                        "?=\r\n =?UTF-8?B?w6nDqcOpw6nDqcOpw6nDqQ==?=");
  run(ACCEPTED);
}

TEST_F(SmtpTest, EachStepThatFailsGivesItsOwnCodeAndTheServersReply) {
  struct step {
    std::string expect;  // what the client sends first ("" for the greeting, "*" for the message)
    const char* good;
    const char* bad;
  };
  const std::vector<step> steps = {
      {"", "220 mail.lab ready\r\n", "421 mail.lab busy\r\n"},
      // EHLO refused, then HELO too.
      {"EHLO velmora\r\n", "250 mail.lab\r\n", "500 what\r\n"},
      {"MAIL FROM:<me@velmora.test>\r\n", "250 ok\r\n", "550-no such sender\r\n550 5.1.8 sender rejected\r\n"},
      {"RCPT TO:<ann@velmora.test>\r\n", "250 ok\r\n", "550 no such user\r\n"},
      {"RCPT TO:<bob@velmora.test>\r\n", "250 ok\r\n", "550 no such user\r\n"},
      // A 250 is no go-ahead for the message.
      {"DATA\r\n", "354 go ahead\r\n", "250 ok\r\n"},
      {"*", "250 accepted\r\n", "554 rejected\tfor \x1B[31mspam\r\n"},
  };
  const char* shown[] = {"421 mail.lab busy",   "501 say who",      "550 5.1.8 sender rejected", "550 no such user",
                         "550 no such user", "250 ok", "554 rejected?for ?[31mspam"};
  for (std::size_t failing = 0; failing < steps.size(); ++failing) {
    const u8 code = static_cast<u8>(SMTP_ERR_GREETING + failing);
    SCOPED_TRACE(static_cast<int>(code));
    compose();
    send();
    run("accept 25");
    for (std::size_t i = 0; i <= failing; ++i) {
      if (steps[i].expect == "*") EXPECT_EQ(message(), composed_data());
      else if (!steps[i].expect.empty()) expect(steps[i].expect);
      peer_send({i == failing ? steps[i].bad : steps[i].good});
      if (i == 1 && failing == 1) {
        expect("HELO velmora\r\n");
        peer_send({"501 say who\r\n"});
      }
    }
    run(R"(
      expect close
      fin
    )");
    EXPECT_EQ(email_outcomes.count, failing + 1);
    EXPECT_EQ(email_outcomes.last, code);
    // The reply as it came, control bytes and all made harmless.
    EXPECT_EQ(status(), std::string("Mail error: ") + shown[failing]);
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
    const char* why;
  };
  const end_case cases[] = {
      {"refused", "refuse 25", SMTP_ERR_ABORTED, "connection reset"},
      {"closed by the server at MAIL FROM", R"(
         accept 25
         send "220 mail.lab ready\r\n"
         expect "EHLO velmora\r\n"
         send "250 mail.lab\r\n"
         expect "MAIL FROM:<me@velmora.test>\r\n"
         fin
         expect close
       )",
       SMTP_ERR_ABORTED, "the server closed the connection"},
      // Input behind a reply's last line is the next reply, not lost.
      {"a 421 behind the HELO reply", R"(
         accept 25
         send "220 mail.lab ready\r\n"
         expect "EHLO velmora\r\n"
         send "250 mail.lab\r\n421 going down\r\n"
         expect "MAIL FROM:<me@velmora.test>\r\n"
         expect close
         fin
       )",
       SMTP_ERR_MAIL, "421 going down"},
      // The reply and the close in one segment: the reply is judged.
      {"a 421 greeting with the close", R"(
         accept 25
         send "421 going down\r\n" fin
         expect close
       )",
       SMTP_ERR_GREETING, "421 going down"},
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
    EXPECT_EQ(status(), std::string("Mail error: ") + c.why);
  }
}

TEST_F(SmtpTest, AResetInTheMiddleOfTheBodyGivesOneOutcome) {
  compose();
  send();
  dialogue();
  // Held acknowledgements let the message go out one line at a time.
  run("acks off");
  run(GO_AHEAD);
  for (const char* line : {"To: ann@velmora.test\r\n", "Cc: bob@velmora.test\r\n", "From: me@velmora.test\r\n",
                           "Subject: Hello\r\n", "Date: ", "Message-ID: ", "\r\n", "Hi Ann,\r\n"}) {
    if (std::strchr(line, ':') != nullptr && line[std::strlen(line) - 1] == ' ') {
      EXPECT_EQ(take("\r\n").rfind(line, 0), 0u);
    } else {
      expect(line);
    }
    peer_ack();
  }
  EXPECT_EQ(email_outcomes.count, 0);
  run(R"(
    expect "see you.\r\n"
    rst
    wait 5000
  )");
  EXPECT_EQ(email_outcomes.count, 1);
  EXPECT_EQ(email_outcomes.last, SMTP_ERR_ABORTED);
  EXPECT_EQ(status(), "Mail error: connection reset");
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
    expect "EHLO velmora\r\n"
    send "250-mail.lab greets velmora\r\n250-SIZE 1000\r\n250 HELP\r\n"
    expect "MAIL FROM:<me@velmora.test>\r\n"
    send "250 ok\r\n"
    expect "RCPT TO:<ann@velmora.test>\r\n"
    send "250-ok\r\n250 really\r\n"
    expect "RCPT TO:<bob@velmora.test>\r\n"
    send "250 ok\r\n"
    expect "DATA\r\n"
    send "354-go\r\n354 ahead\r\n"
  )");
  EXPECT_EQ(message(), composed_data());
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
  EXPECT_EQ(status(), "Mail error: the server does not answer");
}

TEST_F(SmtpTest, AnEndlessReplyAndAnEndlessSendAreCutOff) {
  // Continuation lines for ever: the reply's bound ends the transfer.
  compose();
  send();
  run("accept 25");
  for (int i = 0; i < 200 && smtp_sending(); ++i) {
    peer_send({"220-" + std::string(40, 'y') + "\r\n"});
    peer_settle();
  }
  run("expect reset");
  EXPECT_EQ(email_outcomes.count, 1);
  EXPECT_EQ(email_outcomes.last, SMTP_ERR_REPLY);
  EXPECT_EQ(status(), "Mail error: the server's reply is too long");

  // A server that answers every step just before the idle limit would keep
  // the transfer going; the whole send has its own.
  compose();
  send();
  run(R"(
    limit 200000
    accept 25
    wait 50000
    send "220 slow.lab\r\n"
    expect "EHLO velmora\r\n"
    wait 50000
    send "250 slow.lab\r\n"
    expect "MAIL FROM:<me@velmora.test>\r\n"
    wait 30000
    expect reset
  )");
  EXPECT_EQ(email_outcomes.count, 2);
  EXPECT_EQ(email_outcomes.last, SMTP_ERR_ABORTED);
  EXPECT_EQ(status(), "Mail error: the server takes too long");
}

TEST_F(SmtpTest, CancelEndsTheSendAtOnce) {
  compose();
  send();
  run(R"(
    accept 25
    send "220 mail.lab ready\r\n"
    expect "EHLO velmora\r\n"
  )");
  press(&email_cancel_button);
  EXPECT_EQ(status(), "Sending cancelled");
  EXPECT_FALSE(smtp_sending());
  run("expect reset");
  EXPECT_EQ(email_outcomes.count, 0);
  // The fields stay, and the next Send goes at once.
  EXPECT_STREQ(email_to.data(), "ann@velmora.test");
  send();
  EXPECT_EQ(status(), "Sending message...");
  dialogue();
  run(GO_AHEAD);
  EXPECT_EQ(message(), composed_data());
  run(ACCEPTED);
  EXPECT_EQ(email_outcomes.count, 1);
  // Cancel with nothing under way changes nothing.
  press(&email_cancel_button);
  EXPECT_EQ(status(), "Mail sent");
}

TEST_F(SmtpTest, NothingAfterTheOutcomeReachesTheDialogue) {
  compose();
  send();
  dialogue();
  run(GO_AHEAD);
  EXPECT_EQ(message(), composed_data());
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
    expect "EHLO velmora\r\n"
    send "250 mail.lab\r\n"
    expect "MAIL FROM:<me@velmora.test>\r\n"
  )");
  EXPECT_EQ(email_outcomes.count, 1);
  run(R"(
    send "250 ok\r\n"
    expect "RCPT TO:<ann@velmora.test>\r\n"
    send "250 ok\r\n"
    expect "RCPT TO:<bob@velmora.test>\r\n"
    send "250 ok\r\n"
    expect "DATA\r\n"
    send "354 go ahead\r\n"
  )");
  std::string again = composed_data();
  again.replace(again.find("Subject: Hello"), 14, "Subject: Again");
  EXPECT_EQ(message(), again);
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
    EXPECT_EQ(status(), "Mail error: a line break in the text");
    EXPECT_FALSE(smtp_sending());
    // No connection was opened: no SYN leaves at the ticks.
    peer_wait(1500);
    for (const tcp_conn& t : tcp_conns) EXPECT_EQ(t.tcp_state & TCP_STATE_MASK, TCP_CLOSED);
    std::strcpy(c.text, kept.c_str());
  }
  EXPECT_EQ(email_outcomes.count, 0);
}

}  // namespace
