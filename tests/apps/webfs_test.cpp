// The web server's stored files and status scripts: name matching, the
// list and its counters, the stored texts, and the scripts driven over an
// established connection of the test wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "apps/webserver/webfs.h"
#include "kernel/config.h"
#include "net/tcpip.h"
#include "tests/support/tcp_fixture.h"

namespace {

// Checks the stored files in two ways: directly, by calling the lookup, counter and list
// functions, and through a live connection, by letting a script write its rows to a simulated
// peer. The direct tests find a file by its exact name and compare what the lookup returns with
// that list entry. The connection tests install a callback that runs the current script whenever
// the stack calls the application, then acknowledge or withhold acknowledgement to move it on. The
// hit counters and the connection table are global, so tests that change them put them back for
// the next one.
const webfs_file* file_named(const char* name) {
  for (const webfs_file* f = webfs_files; f != nullptr; f = f->next) {
    if (std::strcmp(f->name, name) == 0) return f;
  }
  return nullptr;
}

// The stored length counts the closing zero byte, so the text is one byte shorter. The file must
// have a length of at least 1, or the subtraction wraps.
std::string text_of(const webfs_file* f) {
  return std::string(reinterpret_cast<const char*>(f->data), f->length - 1);
}

// ---------------------------------------------------------------------------
// Names, lookup and counters.

TEST(WebfsNames, MatchAsPrefixesEndedByALineEnd) {
  // One case: the requested text, the stored name it is compared with, and whether they must
  // match. The text may run on past the name, as a request or a page does.
  struct row {
    const char* text;
    const char* stored;
    bool match;
  };
  // Two things end a comparison with a match: the stored name running out, or a line end in the
  // text. "/head" and a line feed agree with "/header.html" for five characters and then stop,
  // which matches; "/index.htm" stops at its zero byte with an "l" still to come, which does not.
  const row rows[] = {
      {"/index.html", "/index.html", true},
      {"/index.html?x=1", "/index.html", true},      // the rest is not looked at
      {"/head\n", "/header.html", true},             // a line feed ends the name
      {"/head\r\n", "/header.html", true},           // so does a carriage return
      {"/index.htm", "/index.html", false},          // shorter, no line end
      {"/", "/index.html", false},
      {"", "/index.html", false},
      {"/index.hxml", "/index.html", false},         // a difference
      {"/x\n", "/index.html", false},                // a difference before the line end
      {"/img/screenshot.png", "/index.html", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(webfs_name_matches(r.text, r.stored), r.match) << "text \"" << r.text << "\" name " << r.stored;
  }
}

// The counters are zeroed on both sides of each test, so exact counts hold whatever ran before,
// and none leak into later tests.
class WebfsLookup : public ::testing::Test {
 protected:
  void SetUp() override { webfs_hits.fill(0); }
  void TearDown() override { webfs_hits.fill(0); }
};

TEST_F(WebfsLookup, OpenFillsTheSlotAndCountsAHitCountDoesNot) {
  const webfs_file* index = file_named("/index.html");
  ASSERT_NE(index, nullptr);
  const u8* data = nullptr;
  // A length no file can have, so the check below proves that the call wrote the slot.
  s32 length = -1;
  ASSERT_TRUE(webfs_open("/index.html?x=1", &data, &length));
  EXPECT_EQ(data, index->data);
  EXPECT_EQ(length, static_cast<s32>(index->length));
  ASSERT_TRUE(webfs_open("/index.html", &data, &length));
  EXPECT_EQ(webfs_count("/index.html"), 2);
  // Asked a second time to show that reading the counter leaves it at 2.
  EXPECT_EQ(webfs_count("/index.html"), 2);
  // Counters are indexed by position in the file list: /index.html is the fifth file, so its slot
  // is 4.
  EXPECT_EQ(webfs_hits[4], 2);

  // The walk starts at the first file: a bare line end names /tcp.shtml.
  ASSERT_TRUE(webfs_open("/\n", &data, &length));
  EXPECT_EQ(data, webfs_files->data);
  EXPECT_EQ(webfs_hits[0], 1);

  // Not found: the slot keeps what it held, nothing is counted.
  const u8* kept = data;
  s32 kept_length = length;
  EXPECT_FALSE(webfs_open("/missing", &data, &length));
  EXPECT_EQ(data, kept);
  EXPECT_EQ(length, kept_length);
  EXPECT_EQ(webfs_count("/missing"), 0);
  u32 total = 0;
  for (u16 h : webfs_hits) total += h;
  // Two opens of /index.html and one of the first file make 3; the failed open added nothing to
  // any slot.
  EXPECT_EQ(total, 3u);
}

TEST_F(WebfsLookup, TheHitCounterWrapsTo0) {
  // The largest value a 16-bit counter holds. The next open takes it to 0 and the one after to 1,
  // so it neither sticks at the top nor spills into another slot.
  webfs_hits[9] = 65535;
  const u8* data = nullptr;
  s32 length = 0;
  ASSERT_TRUE(webfs_open("/img/screenshot.png", &data, &length));
  EXPECT_EQ(webfs_count("/img/screenshot.png"), 0);
  ASSERT_TRUE(webfs_open("/img/screenshot.png", &data, &length));
  EXPECT_EQ(webfs_count("/img/screenshot.png"), 1);
}

// ---------------------------------------------------------------------------
// The list and the stored texts.

TEST(WebfsFiles, TheTenFilesInLookupOrderEachEndingInItsZeroByte) {
  // Both addresses are configurable and are part of the page texts, so the expected lengths are
  // computed from them. With a home address of 20 characters, /header.html would be 756 + 1 - 33 +
  // 20 = 744 bytes, the 1 being its zero byte.
  const std::size_t home = std::strlen(VELMORA_HOME_URL);
  const std::size_t webserver_page = std::strlen(VELMORA_WEBSERVER_URL);
  struct row {
    const char* name;
    u32 length;  // 0: the image's own
  };
  const row rows[] = {
      {"/tcp.shtml", 211},
      {"/processes.shtml", 209},
      {"/files.shtml", 768},
      {"/footer.html", 18},
      // One link to the home page with a 33-character address in 756
      // characters; the front page has two and the web server page's link.
      {"/index.html", static_cast<u32>(1059 + 1 - 2 * 33 - 47 + 2 * home + webserver_page)},
      {"/header.html", static_cast<u32>(756 + 1 - 33 + home)},
      {"/style.css", 0},
      {"/404.html", 161},
      {"/upload.html", 197},
      {"/img/screenshot.png", webfs_screenshot_png_length},
  };
  const webfs_file* f = webfs_files;
  for (const row& r : rows) {
    ASSERT_NE(f, nullptr) << "the list ends before " << r.name;
    EXPECT_STREQ(f->name, r.name);
    // A 0 in the table means that the length is not fixed here; only the style sheet uses it.
    if (r.length != 0) {
      EXPECT_EQ(f->length, r.length) << r.name;
    }
    // Stops the test before the next line would index with length - 1 on an empty file, and also
    // refuses a file that is nothing but its zero byte.
    ASSERT_GT(f->length, 1u) << r.name;
    EXPECT_EQ(f->data[f->length - 1], 0) << r.name;
    // The image is left out of the text checks: its signature alone contains a carriage return,
    // and binary data may hold zero bytes.
    bool text = std::strcmp(r.name, "/img/screenshot.png") != 0;
    if (text) {
      EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(f->data)), f->length - 1) << r.name << ": a zero byte inside";
      EXPECT_EQ(text_of(f).find('\r'), std::string::npos) << r.name << ": line ends are line feeds alone";
    }
    f = f->next;
  }
  // The list must end right after the tenth row, so a file added without a row here fails.
  EXPECT_EQ(f, nullptr);

  const webfs_file* png = file_named("/img/screenshot.png");
  EXPECT_EQ(png->data, webfs_screenshot_png);
  EXPECT_EQ(std::memcmp(png->data, "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST(WebfsFiles, PagesLinkTheConfiguredAddressesAndTheStyleSheetKeepsItsClasses) {
  const std::string home = VELMORA_HOME_URL;
  std::string header = text_of(file_named("/header.html"));
  std::string index = text_of(file_named("/index.html"));
  for (const std::string* page : {&header, &index}) {
    // A reverse search limited to position 0 succeeds only if the page starts with this text.
    EXPECT_EQ(page->rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"", 0), 0u);
    EXPECT_NE(page->find("<a href=\"" + home + "\">Velmora</a> web server!"), std::string::npos);
    EXPECT_NE(page->find("href=\"/style.css\""), std::string::npos);
    for (const char* link : {"<a href=\"/\">Front page</a><br>", "<a href=\"files.shtml\">File statistics</a><br>",
                             "<a href=\"tcp.shtml\">Network connections</a><br>",
                             "<a href=\"processes.shtml\">System processes</a><br>"}) {
      EXPECT_NE(page->find(link), std::string::npos) << link;
    }
  }
  EXPECT_NE(header.find("<title>Welcome to the Velmora-demo server!</title>"), std::string::npos);
  EXPECT_NE(index.find("<title>Welcome to the Velmora web server!</title>"), std::string::npos);
  EXPECT_NE(index.find(std::string("<a href=\"") + VELMORA_WEBSERVER_URL + "\">web server</a>"), std::string::npos);
  EXPECT_NE(index.find("<a href=\"" + home + "\">Velmora operating system</a>"), std::string::npos);
  EXPECT_EQ(index.find("%!"), std::string::npos);
  EXPECT_EQ(header.find("</body>"), std::string::npos) << "the page end closes the body";

  std::string css = text_of(file_named("/style.css"));
  for (const char* selector :
       {"h1", "body", ".wrap", ".menublock", ".contentblock", ".newsblock", ".printable", "div.rfig", "pre.example",
        "p.intro", "p.clink", "p.clink9", "p.related", "img.right", "img.left", "p.fig", "p.rfig", "p.lfig", "p",
        "p.mailaddr", "p.right", "p.border-title"}) {
    // The line feed before and the " {" after make the match exact: "p" is not satisfied by
    // "p.intro {", and the rule has to begin a line.
    EXPECT_NE(css.find(std::string("\n") + selector + " {"), std::string::npos) << selector;
  }
  // The front page shows the screenshot through its style sheet.
  EXPECT_NE(css.find("url(/img/screenshot.png)"), std::string::npos);
}

TEST(WebfsFiles, EveryFileStatisticsRowCountsTheFileItLinksTo) {
  std::string page = text_of(file_named("/files.shtml"));
  // Group 1 is the address the row links to, group 2 the script call in the following cell, up to
  // and including its line feed. The two must name the same file.
  std::regex row(R"re(<a href="([^"]+)">[^<]*</a></td>\n *<td>%! (file-stats [^\n]+\n))re");
  int rows = 0;
  for (auto m = std::sregex_iterator(page.begin(), page.end(), row); m != std::sregex_iterator(); ++m, ++rows) {
    std::string linked = (*m)[1];
    // The script's name as the server hands it over: the rest of the page
    // from the name on.
    const char* script = reinterpret_cast<const char*>(file_named("/files.shtml")->data) + m->position(2);
    // The name follows the first blank after "file-stats". It is not cut out: the line feed behind
    // it ends the comparison, with the rest of the page still following.
    const char* name = std::strchr(script, ' ') + 1;
    const u8* counted = nullptr;
    const u8* target = nullptr;
    s32 length = 0;
    webfs_hits.fill(0);
    ASSERT_TRUE(webfs_open(name, &counted, &length)) << linked;
    ASSERT_TRUE(webfs_open(linked.c_str(), &target, &length)) << linked;
    // Equal data pointers mean that both names reached the same list entry, not just files with
    // equal contents.
    EXPECT_EQ(counted, target) << linked;
  }
  webfs_hits.fill(0);
  // Guards against a pattern that matches nothing, which would skip the loop and pass.
  EXPECT_EQ(rows, 7);
}

// ---------------------------------------------------------------------------
// The scripts over an established connection: the peer's data starts a
// script, and every row it sends waits for the peer's acknowledgement.

class WebscriptTest : public TcpTest {
 protected:
  webserver_conn wc{};
  tcp_conn* conn = nullptr;
  webscript_fn script = nullptr;
  const char* text = "";
  int done = 0;
  std::vector<tcp_conn> at_calls;  // the connection record as each call began

  void SetUp() override {
    TcpTest::SetUp();
    webfs_hits.fill(0);
    // Set before the connection is made, because the rows print this port as the peer's.
    s.peer_port = 1025;
    conn = s.fixture(TCP_ESTABLISHED);
    rsock_init(&wc.output, wc.input_buf, sizeof wc.input_buf);
    s.app->answer = [this](netf_app&) {
      if (script == nullptr) return;
      // Copied before the script runs, so a test can compare a row with the values the script saw,
      // such as a timer that moves on later.
      at_calls.push_back(*cur_conn);
      if (script(&wc, text) == RSOCK_DONE) {
        ++done;
        // Cleared at the end so that later calls from the stack do not start the script over and
        // count it twice.
        script = nullptr;
      }
    };
  }

  void TearDown() override {
    // A connection still open is reset by the peer before the base class tears down the wire.
    if ((conn->tcp_state & TCP_STATE_MASK) != TCP_CLOSED) NetTest::peer_sends(*conn, "", TCP_RST);
    webfs_hits.fill(0);
    TcpTest::TearDown();
  }

  // Everything is set before the peer's byte goes out, since that byte already triggers the first
  // call. Only the pointer to the text is kept, so the text must outlive the script.
  void start(const char* script_text) {
    text = script_text;
    script = webscript_lookup(script_text);
    done = 0;
    at_calls.clear();
    NetTest::peer_sends(*conn, "x");
  }

  // Runs a script to its end, acknowledging every row; the rows sent.
  std::vector<std::string> run_script(const char* script_text) {
    start(script_text);
    std::vector<std::string> rows;
    // Each round takes what was sent, then acknowledges it with an empty segment. The bound of 64
    // turns a script that never ends into a failed check on done instead of a hang.
    for (int i = 0; i < 64 && done == 0; ++i) {
      for (std::string& d : sent_data()) rows.push_back(d);
      NetTest::peer_sends(*conn, "");
    }
    // Picks up whatever went out after the last look inside the loop.
    for (std::string& d : sent_data()) rows.push_back(d);
    EXPECT_EQ(done, 1) << script_text;
    EXPECT_EQ(wc.output.owner_step, 0);
    return rows;
  }

  static std::string tcp_row(const char* cells) { return std::string("<tr>") + cells + "</tr>\r\n"; }
};

TEST_F(WebscriptTest, ConnectionRowsWithTheirFlagsAndNoneForAListeningPort) {
  // A listening port has no connection record, so it must add no row to the table.
  netf_as(*s.app, [] { tcpip_listen(net_htons(8080)); });
  // Records are written straight into slots 1 and 7, with unused slots between them. The expected
  // rows follow slot order and skip the closed ones.
  tcp_conn& plain = tcp_conns[1];
  plain = tcp_conn{};
  plain.remote_addr = net_ip(10, 0, 0, 2);
  plain.local_port = net_htons(80);
  plain.remote_port = net_htons(1025);
  plain.tcp_state = TCP_ESTABLISHED;
  plain.retries = 2;
  plain.tcp_timer = 5;
  plain.owner_pid = EK_ID_ALL;
  tcp_conn& flagged = tcp_conns[7];
  flagged = plain;
  flagged.remote_port = net_htons(2048);
  // The stop flag shares a field with the state, so the script has to mask it off to print
  // FIN-WAIT-1. Together with the one unacknowledged byte it turns the last cell from three blanks
  // into "* !".
  flagged.tcp_state = TCP_FIN_WAIT_1 | TCP_STOPPED;
  flagged.unacked_len = 1;
  flagged.retries = 0;
  flagged.tcp_timer = 12;

  std::vector<std::string> rows = run_script("tcp-connections\n%!: /footer.html");
  ASSERT_FALSE(at_calls.empty());
  char own[160];
  std::snprintf(own, sizeof own, "<td>80</td><td>10.10.0.2:1025</td><td>ESTABLISHED</td><td>0</td><td>%u</td><td>   </td>",
                static_cast<unsigned>(at_calls.front().tcp_timer));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      tcp_row(own),
                      tcp_row("<td>80</td><td>10.0.0.2:1025</td><td>ESTABLISHED</td><td>2</td><td>5</td><td>   </td>"),
                      tcp_row("<td>80</td><td>10.0.0.2:2048</td><td>FIN-WAIT-1</td><td>0</td><td>12</td><td>* !</td>"),
                  }));
  // The row index has walked the whole table, including the closed slots after the last row sent.
  EXPECT_EQ(wc.row, TCP_CONNS);

  // These records were made by hand and TearDown() resets only the test's own connection, so they
  // are closed here.
  plain.tcp_state = TCP_CLOSED;
  flagged.tcp_state = TCP_CLOSED;
  netf_as(*s.app, [] { tcpip_unlisten(net_htons(8080)); });
}

TEST_F(WebscriptTest, ARowNotAcknowledgedIsSentAgainWithTheSameBytes) {
  start("tcp-connections\n");
  std::vector<std::string> first = sent_data();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("<td>ESTABLISHED</td><td>0</td>"), std::string::npos);

  // The retransmission counts itself and moves the timer before it asks for
  // the row again; the row repeats what the peer may already have.
  std::vector<std::string> again;
  // Time passes without an acknowledgement until the retransmission appears, at most 8 ticks.
  for (int i = 0; i < 8 && again.empty(); ++i) {
    netf_ticks(1);
    again = sent_data();
  }
  EXPECT_EQ(conn->retries, 1);
  // The record now holds one retry, yet the repeated row still says 0, so it cannot have been
  // formatted afresh from the live record.
  EXPECT_EQ(again, first);
  EXPECT_EQ(done, 0);
  // The script moves to the next row only when the current one is acknowledged.
  EXPECT_EQ(wc.row, 0);

  NetTest::peer_sends(*conn, "");
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(sent_data().empty());
}

TEST_F(WebscriptTest, ProcessRowsShowHandlersAsOffsetsNotAddresses) {
  const std::string long_name = "A process whose name is longer than forty characters";
  netf_app& named = netf_app_launch(long_name.c_str());

  std::vector<std::string> rows = run_script("processes\n%!: /footer.html");
  int running = 0;
  // Counts the ids in use, as each running process must give exactly one row.
  for (u8 id = 0; id < EK_MAX_PROCESSES; ++id) running += ek_process_by_id(id) != nullptr ? 1 : 0;
  ASSERT_EQ(static_cast<int>(rows.size()), running);

  // The groups are the id padded to three places, the name, and the values for the poll handler,
  // the event handler and the interface, each as eight hex digits.
  const std::regex form(
      "<tr align=\"center\"><td>([ 0-9]{3})</td><td>([^<]*)</td><td>0x7f</td>"
      "<td>([0-9A-F]{8})</td><td>([0-9A-F]{8})</td><td>([0-9A-F]{8})</td></tr>\r\n");
  std::vector<u32> event_offsets;
  std::vector<std::uintptr_t> event_addresses;
  for (const std::string& r : rows) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r, m, form)) << r;
    const ek_process* p = ek_process_by_id(static_cast<u8>(std::stoi(m[1])));
    ASSERT_NE(p, nullptr) << r;
    EXPECT_EQ(m[2], std::string(p->name).substr(0, 40)) << r;
    // A missing handler is printed as zeros, not as the distance from the base to address 0.
    if (p->poll_handler == nullptr) {
      EXPECT_EQ(m[3], "00000000") << r;
    }
    if (p->interface == nullptr) {
      EXPECT_EQ(m[5], "00000000") << r;
    }
    auto event = reinterpret_cast<std::uintptr_t>(p->event_handler);
    char absolute[17];
    // Only the low 32 bits are formatted, the most that an eight-digit cell could reveal.
    std::snprintf(absolute, sizeof absolute, "%08X", static_cast<unsigned>(event));
    EXPECT_EQ(r.find(absolute), std::string::npos) << r;
    event_offsets.push_back(static_cast<u32>(std::stoul(m[4], nullptr, 16)));
    event_addresses.push_back(event);
  }
  bool long_row = false;
  // The closing tag right after the 40th character proves the cut: the cell ends in "longer than
  // fort".
  for (const std::string& r : rows) long_row |= r.find(long_name.substr(0, 40) + "</td>") != std::string::npos;
  EXPECT_TRUE(long_row);

  // One fixed base: offsets differ exactly as the addresses do.
  for (std::size_t i = 1; i < event_offsets.size(); ++i) {
    // Subtracting two offsets cancels the base. The 32-bit casts make this hold for a handler
    // below the first one too: addresses 0x5000 and 0x4F00 give 0xFFFFFF00 on both sides.
    EXPECT_EQ(static_cast<u32>(event_offsets[i] - event_offsets[0]),
              static_cast<u32>(event_addresses[i] - event_addresses[0]));
  }
  // Takes the extra process out of the table again so that later tests do not see it.
  netf_app_exit(named);
}

TEST_F(WebscriptTest, FileStatisticsAndUnknownScripts) {
  webfs_hits[4] = 3;      // /index.html
  webfs_hits[9] = 65535;  // /img/screenshot.png
  struct row {
    const char* text;
    std::vector<std::string> sent;
  };
  // Counts are padded to five places, which 65535 fills exactly. An unknown or absent file name
  // gives 0, while an unknown script sends nothing at all.
  const row rows[] = {
      {"file-stats /index.html\n</td></tr>", {"    3"}},
      {"file-stats /img/screenshot.png\n", {"65535"}},
      {"file-stats /missing.html\n</td></tr>", {"    0"}},
      {"file-stats\n<td>", {"    0"}},  // no name on the line
      {"no-such-script\n%!: /footer.html", {}},
      {"", {}},
  };
  for (const row& r : rows) {
    // run_script() also requires the script to finish, so even for an unknown or empty name the
    // lookup must return a function that reports its end; a null one would never count as done.
    EXPECT_EQ(run_script(r.text), r.sent) << "script \"" << r.text << "\"";
  }
  EXPECT_EQ(webfs_hits[4], 3) << "a statistic counts no hit";
}

}  // namespace
