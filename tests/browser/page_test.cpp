// HTML parser and page layout together: a document goes through the parser
// into the page, and the page's 30 rows are compared as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/browser/browser.h"
#include "apps/browser/html.h"
#include "apps/browser/page.h"
#include "apps/browser/webget.h"
#include "tests/browser/browser_fixture.h"
#include "tests/support/gui_fixture.h"

namespace {

// The page as it stands: every row up to the last one with something on it.
std::vector<std::string> page_rows() {
  std::vector<std::string> rows;
  // Empty rows between filled ones stay in the list as "", which is how a test sees the gap a
  // paragraph leaves.
  for (int r = 0; r < PAGE_HEIGHT; ++r) rows.push_back(page_text_row(r));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// A fresh parser and an empty page, as for a new document.
void fresh_page(u16 skip = 0) {
  // Parser, page and transfer are globals that outlive a test, so each is put back here. Without
  // this a half-read tag or a leftover attribute would leak into the next document.
  html_parser_state = {};
  html_parse_init();
  page_state.lines_to_skip = skip;
  page_state.attributes = 0;
  page_reset();
  // The transfer is set as if a body were arriving, so a test can tell when the page itself ends
  // it by changing the phase.
  webget_state.phase = WEBGET_BODY;
}

// The length is passed as a u16, so a document must stay below 65536 bytes. Nothing is reset here:
// calling feed again continues the same document.
void feed(const std::string& doc) { html_parse(reinterpret_cast<const u8*>(doc.data()), static_cast<u16>(doc.size())); }

std::vector<std::string> lay_out(const std::string& doc, u16 skip = 0) {
  fresh_page(skip);
  feed(doc);
  return page_rows();
}

// The reference is into the live page, so its fields change with the next layout; at() throws on
// an index outside the array.
const page_widget& widget(int i) { return page_state.widgets.at(static_cast<std::size_t>(i)); }
std::string widget_text(int i) {
  const page_widget& w = widget(i);
  const char* t = w.head.type == VWT_HYPERLINK ? w.link.text : w.head.type == VWT_BUTTON ? w.button.text : w.entry.text;
  // The text is read by width, not up to a zero, so the unused cells of a field are part of the
  // result: "ab" in a field of size 3 gives "ab" and one zero.
  return std::string(t, w.head.width);
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override { gui_reset(80, 40); }
};

struct layout_case {
  const char* what;
  std::string doc;
  std::vector<std::string> rows;
};

TEST_F(PageTest, DocumentsLayOutAsText) {
  // Documents end in a newline because a word is written only once something ends it. Each written
  // word takes a space after it, which page_rows cuts but the layout counts: the centred text is
  // 19 characters plus that space, and (76 - 20) / 2 is 28. Likewise 70 letters and a space leave
  // 5 columns, too few for "bbbbbb".
  const std::vector<layout_case> cases = {
      {"an entity is one space inside the word", "<body>Hello&amp;World end\n", {"Hello World end"}},
      {"a lone ampersand shows with a space", "<body>a & b\n", {"a & b"}},
      {"a comment ends at the first ->", "<body>x <!-- a -> y --> z\n", {"x y --> z"}},
      {"a comment hides tags", "<body>x<!-- <br> -->y\n", {"xy"}},
      {"an unknown tag joins its neighbours", "<body>foo<b>bar</b> baz\n", {"foobar baz"}},
      {"tag names in capitals", "<BODY>one<BR>two\n", {"one", "two"}},
      {"text before body is dropped", "<title>Title</title>gone <body>kept\n", {"kept"}},
      {"a pending word at the end is never shown", "<body>shown hidden", {"shown"}},
      {"a paragraph leaves an empty row", "<body>a<p>b\n", {"a", "", "b"}},
      {"every attribute call breaks once more", "<body>a<br x=1 y=2>b\n", {"a", "", "", "b"}},
      {"list items", "<body><ul><li>one<li>two</ul>\n", {"", "* one", "* two"}},
      {"an image with alt text", "<body><img src=x.png alt=Logo> x\n", {"<Logo> x"}},
      {"an image's quoted alt keeps its spaces", "<body><img alt=\"a  b\">\n", {"<a  b>"}},
      {"script text is dropped", "<body>a <script>var x = 1;</script> b\n", {"a b"}},
      {"a tag ending after a bare attribute", "<body><td nowrap >x\n", {"x"}},
      {"an overlong tag name still acts at its end", "<body>a<brxxxxxxxxxxxxxxxxxxxxxxxxx>b\n", {"ab"}},
      {"bytes above 0x7f never reach a word", "<body>a\xc3\xa9z\n", {"az"}},
      {"centring: 20 characters start at column 28",
       "<body><center>abcdefghij klmnopqr</center>x\n",
       {"", std::string(28, ' ') + "abcdefghij klmnopqr", "x"}},
      {"a word that does not fit moves to the next row",
       "<body>" + std::string(70, 'a') + " bbbbbb\n",
       {std::string(70, 'a'), "bbbbbb"}},
      {"a word ending at column 76 ends its row",
       "<body>" + std::string(74, 'a') + " b\n",
       {std::string(74, 'a'), "b"}},
      {"a word is cut at 75 characters", "<body>" + std::string(80, 'w') + "\n", {std::string(75, 'w')}},
  };
  for (const layout_case& c : cases) {
    // The description is printed on failure, and EXPECT lets the remaining cases run.
    EXPECT_EQ(lay_out(c.doc), c.rows) << c.what;
  }
}

TEST_F(PageTest, LinksCollectTheirTextAndKeepTheirAddress) {
  // Before any body tag only links are shown; a link's words, spread over
  // lines and spaces, become one text with single spaces.
  EXPECT_EQ(lay_out("hidden <a href=\"dir/a.html\">one\n   two\n\n three</a> more\n"), (std::vector<std::string>{
                                                                                                  "one two three"}));
  ASSERT_EQ(page_state.widget_count, 1);
  EXPECT_EQ(widget(0).head.type, VWT_HYPERLINK);
  EXPECT_EQ(widget_text(0), "one two three");
  EXPECT_EQ(widget(0).head.x, 0);
  // Widget positions count from the window's content, not from the page, so page row 0 is at
  // PAGE_TOP.
  EXPECT_EQ(widget(0).head.y, PAGE_TOP);
  EXPECT_STREQ(widget(0).link.url, "dir/a.html");
  // The record with the widget's index holds the address as well, in the same member a form uses
  // for its action.
  EXPECT_STREQ(page_state.forms[0].form_action, "dir/a.html");

  // A link after text on the same row stands at its column.
  lay_out("<body>see <a href=/x>here</a>.\n");
  EXPECT_EQ(page_rows(), (std::vector<std::string>{"see here ."}));
  // "see" and its space fill columns 0 to 3.
  EXPECT_EQ(widget(0).head.x, 4);

  // A frame is shown as a link named "frame".
  EXPECT_EQ(lay_out("<frameset><frame src=\"top.html\"></frameset>\n"), (std::vector<std::string>{"", "[ frame ]"}));
  ASSERT_EQ(page_state.widget_count, 1);
  EXPECT_STREQ(widget(0).link.url, "top.html");
}

TEST_F(PageTest, FormFieldsAndButtons) {
  // A field of size 5 holds the value cut to five characters and takes 8
  // columns: a zero, five characters, a zero and a space.
  EXPECT_EQ(lay_out("<body><form action=s name=f><input name=q value=abcdefgh size=5>x</form>\n"),
            (std::vector<std::string>{".abcde. x"}));
  ASSERT_EQ(page_state.widget_count, 1);
  EXPECT_EQ(widget(0).head.type, VWT_TEXTENTRY);
  // Column 0 holds the zero of the frame, so the text starts one column further on.
  EXPECT_EQ(widget(0).head.x, 1);
  EXPECT_EQ(widget(0).entry.length, 5);
  EXPECT_EQ(widget_text(0), "abcde");
  const page_form_record& f = page_state.forms[0];
  EXPECT_EQ(f.kind, PAGE_KIND_FIELD);
  EXPECT_STREQ(f.form_action, "s");
  EXPECT_STREQ(f.form_name, "f");
  EXPECT_STREQ(f.input_name, "q");

  // An input lacking name, value or size inherits them from the one before;
  // a shorter value than the size leaves the rest of the field zero.
  lay_out("<body><form action=s><input name=q value=ab size=4><input type=text size=3>"
          "<input type=submit value=Go><input type=hidden name=h value=1></form>\n");
  // The first field is a zero, "ab", two unused cells, a zero and a space; the second has one
  // unused cell less. The hidden input takes no columns and no widget, hence the count of 3.
  EXPECT_EQ(page_rows(), (std::vector<std::string>{".ab... .ab.. .Go."}));
  ASSERT_EQ(page_state.widget_count, 3);
  EXPECT_STREQ(page_state.forms[1].input_name, "q");
  EXPECT_EQ(widget_text(1), std::string("ab\0", 3));
  EXPECT_EQ(widget(2).head.type, VWT_BUTTON);
  EXPECT_EQ(page_state.forms[2].kind, PAGE_KIND_SUBMIT);
  // This compares pointers, not text: the record refers to the button's own characters in place of
  // a copy.
  EXPECT_EQ(page_state.forms[2].value, widget(2).button.text);

  // Inputs outside a form make nothing; an image input shows its alt text.
  lay_out("<body><input name=q size=3><form action=a><input type=image name=i alt=Send></form>\n");
  ASSERT_EQ(page_state.widget_count, 1);
  EXPECT_EQ(widget_text(0), "Send");
}

TEST_F(PageTest, CentringMovesTheRowsWidgetsAndTheirValues) {
  // Centring shifts cells that widgets and form records already point into, so the positions and
  // both pointers must shift by the same amount. A pointer left behind would send whatever now
  // stands in the old cells.
  lay_out("<body><center><form action=s><input name=q value=hi size=4></form></center>\n");
  // ".hi.. " is 7 columns: 69 zeros after it, 34 of them go in front.
  ASSERT_EQ(page_state.widget_count, 1);
  // 34 columns in front plus the field's leading zero put the text at 35.
  EXPECT_EQ(widget(0).head.x, 35);
  // The extra PAGE_WIDTH is there because the center tag starts a new row, leaving row 0 empty.
  EXPECT_EQ(widget(0).entry.text, page_state.buffer.data() + PAGE_WIDTH + 35);
  EXPECT_EQ(page_state.forms[0].value, widget(0).entry.text) << "the value stayed where the text was";
  // Four characters are compared, so the two unused cells must have moved as zeros too.
  EXPECT_EQ(widget_text(0), std::string("hi\0\0", 4));
}

TEST_F(PageTest, TheEightyFirstWidgetIsTextOnly) {
  std::string doc = "<body>";
  // Labels run from L0 to L84, so the last link to get a widget is L79, at index 79.
  for (int i = 0; i < 85; ++i) doc += "<a href=/" + std::to_string(i) + ">L" + std::to_string(i) + "</a>\n";
  std::vector<std::string> rows = lay_out(doc);
  EXPECT_EQ(page_state.widget_count, PAGE_MAX_WIDGETS);
  EXPECT_EQ(widget_text(79), "L79");
  ASSERT_FALSE(rows.empty());
  EXPECT_NE(rows.back().find("L84"), std::string::npos) << "the links beyond the 80th are laid out as text";
  // Widgets and records pair up by index, up to the last slot.
  EXPECT_EQ(page_form_of(&widget(79).head), &page_state.forms[79]);
}

TEST_F(PageTest, TheThirtiethRowStopsTheTransfer) {
  std::string doc = "<body>";
  // Forty lines are more than the page holds, so the break after line30 must end the layout with
  // ten lines still unread.
  for (int i = 1; i <= 40; ++i) doc += "line" + std::to_string(i) + "<br>";
  std::vector<std::string> rows = lay_out(doc);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[29], "line30");
  // The row stands one past the last valid index, 29.
  EXPECT_EQ(page_state.row, PAGE_HEIGHT);
  EXPECT_EQ(page_state.loading, 0);
  EXPECT_EQ(webget_state.phase, WEBGET_STOPPED);
  EXPECT_EQ(page_state.write_pos, PAGE_CELLS);
  // The buffer has a cell beyond the page; still being zero, it shows that a full page wrote
  // nothing past its end.
  EXPECT_EQ(page_state.buffer[PAGE_CELLS], '\0');
}

TEST_F(PageTest, SkippedLinesAreLaidOutUnseen) {
  std::string doc = "<body>";
  // Each line is a link, so the test also sees whether skipped rows leave widgets or addresses
  // behind.
  for (int i = 1; i <= 40; ++i) doc += "<a href=/" + std::to_string(i) + ">line" + std::to_string(i) + "</a><br>";
  std::vector<std::string> rows = lay_out(doc, 26);
  // 40 lines less the 26 skipped.
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[0], "line27");
  EXPECT_EQ(rows[13], "line40");
  EXPECT_EQ(page_state.lines_skipped, 26);
  ASSERT_EQ(page_state.widget_count, 14) << "skipped rows make no widgets";
  // Positions count from the first visible row, so line27 sits where line1 would without a skip.
  EXPECT_EQ(widget(0).head.y, PAGE_TOP);
  EXPECT_STREQ(widget(0).link.url, "/27");
}

// The same document in any pieces gives the same page: split once at every
// offset, and one byte at a time.
TEST_F(PageTest, DocumentsSplitAnywhereGiveTheSamePage) {
  // The first document mixes tags, an entity, a comment, quoted values and a script, so that cuts
  // fall inside each of them. The second has a word, an address and an attribute value of 120 to
  // 250 characters, whose length limits must hold across a cut as well.
  const std::vector<std::string> docs = {
      "<html><head><title>T</title></head><BODY bgcolor=\"#fff\">\n<h1>Head</h1><p>Some &amp; text, "
      "<a href='/x y'>a\n link</a>.<!-- note -> --><br/>x<br>"
      "<center>mid <img alt=\"pic\"></center><ul><li>one<li>two</ul>\n"
      "<form action=\"/s\" name=f>Name: <input type=text name=n size=8 value=\"v w\">"
      "<input type=submit name=go value=Send></form><script>x<y</script>end.\n</body></html>\n",
      "<body>" + std::string(120, 'z') + " <a href=\"" + std::string(250, 'q') + "\">long</a><br attr=" +
          std::string(220, 'v') + ">tail\n",
  };
  // Holds copies as strings, since the page they are taken from is overwritten by the next run.
  struct snapshot {
    std::vector<std::string> rows;
    std::vector<std::string> widgets;
  };
  const auto take = [] {
    snapshot s{page_rows(), {}};
    for (int i = 0; i < page_state.widget_count; ++i) {
      // Type, position, text and address go into one string, so a mismatch prints as readable
      // text.
      s.widgets.push_back(std::to_string(widget(i).head.type) + "@" + std::to_string(widget(i).head.x) + "," +
                          std::to_string(widget(i).head.y) + ":" + widget_text(i) + "|" +
                          page_state.forms[static_cast<std::size_t>(i)].form_action);
    }
    return s;
  };
  for (const std::string& doc : docs) {
    fresh_page();
    feed(doc);
    const snapshot whole = take();
    // Two empty pages would compare equal and prove nothing.
    ASSERT_FALSE(whole.rows.empty());
    // Cuts run from 1 to size - 1, so neither piece is empty.
    for (std::size_t cut = 1; cut < doc.size(); ++cut) {
      fresh_page();
      feed(doc.substr(0, cut));
      // No reset between the pieces: a cut within "&amp;" leaves the parser in the middle of the
      // entity, and it must go on from its saved state.
      feed(doc.substr(cut));
      const snapshot split = take();
      // ASSERT stops at the first bad offset, which would otherwise be followed by hundreds of
      // similar failures.
      ASSERT_EQ(split.rows, whole.rows) << "split at " << cut;
      ASSERT_EQ(split.widgets, whole.widgets) << "split at " << cut;
    }
    fresh_page();
    // Here every state of the parser has to survive a return, not just the one at a single cut.
    for (char c : doc) feed(std::string(1, c));
    const snapshot bytes = take();
    EXPECT_EQ(bytes.rows, whole.rows);
    EXPECT_EQ(bytes.widgets, whole.widgets);
  }
}

}  // namespace
