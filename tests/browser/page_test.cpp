// HTML parser and page layout together: a document goes through the parser
// into the page, and the page's rows are compared as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/browser/html.h"
#include "apps/browser/page.h"
#include "kernel/utf8.h"
#include "tests/browser/browser_fixture.h"

namespace {

// The page as it stands: every row up to the last one with something on it.
std::vector<std::string> page_rows() {
  std::vector<std::string> rows;
  // page_row_count() is read on each pass. Blank rows between texts stay in the list as empty
  // strings; the loop below takes off just those at the end.
  for (u16 r = 0; r < page_row_count(); ++r) rows.push_back(page_text_row(r));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// A fresh parser and an empty page, as for a new document.
void fresh_page(u16 skip = 0, u8 charset = HTML_CS_AUTO) {
  // Parser and page keep their state in globals, so both are started anew here; otherwise a tag or
  // row left by the last document would run into the next.
  html_parse_init(charset);
  // The count has to outlast page_reset(), which comes after it: the skipped-rows test gets
  // "line851" first only if the reset leaves it in place.
  page_state.lines_to_skip = skip;
  page_reset();
}

// The length goes over as a u16, so one call can carry 65535 bytes at most. Longer documents have
// to come in pieces, as lay_out() does it.
void feed(const std::string& doc) { html_parse(reinterpret_cast<const u8*>(doc.data()), static_cast<u16>(doc.size())); }

std::vector<std::string> lay_out(const std::string& doc, u16 skip = 0, u8 charset = HTML_CS_AUTO) {
  fresh_page(skip, charset);
  // Pieces of 1000 bytes cut wherever they fall, in a tag or a word too; substr() shortens the
  // last one. An empty document feeds nothing and goes straight to the end call.
  for (std::size_t at = 0; at < doc.size(); at += 1000) feed(doc.substr(at, 1000));
  // Has to come before the rows are read: a last word with no space or tag behind it is known to
  // be complete only at the end of the document.
  html_parse_end();
  return page_rows();
}

// item_count is not looked at here, so a test asserts the count before it asks for an item by
// number.
const page_item& item(int i) { return page_state.items.at(static_cast<std::size_t>(i)); }
std::string item_text(int i) {
  const page_widget& w = item(i).widget;
  // The head's type says which member of the widget holds the text; whatever is neither link nor
  // button is read as an entry.
  const char* t = w.head.type == VWT_HYPERLINK ? w.link.text : w.head.type == VWT_BUTTON ? w.button.text : w.entry.text;
  // Only what fits the widget counts: "hi there" in a width of 6 gives "hi the", while "abc" in a
  // width of 5 stays "abc".
  return std::string(t, std::min<std::size_t>(std::strlen(t), w.head.width));
}

// One document and the exact rows it must give. Since page_rows() drops empty rows at the end, a
// case cannot tell whether blank rows follow its last text.
struct layout_case {
  const char* what;
  std::string doc;
  std::vector<std::string> rows;
};

void expect_layouts(const std::vector<layout_case>& cases, u8 charset = HTML_CS_AUTO) {
  // EXPECT rather than ASSERT, so a failing case is reported under its name and the others still
  // run, each on its own fresh page.
  for (const layout_case& c : cases) EXPECT_EQ(lay_out(c.doc, 0, charset), c.rows) << c.what;
}

TEST(PageText, CharactersAndEntities) {
  // Some literals are split, as in "\xad" "a", because a hex escape takes in every hex digit after
  // it and would swallow the letter. In the control character case just the escape byte goes, so
  // its "[31m" stays as plain text.
  expect_layouts({
      {"UTF-8 letters", "<p>Energ\xc3\xad" "a H\xc3\xa4ufig \xe6\x97\xa5\xe6\x9c\xac", {"Energ\xc3\xad" "a H\xc3\xa4ufig \xe6\x97\xa5\xe6\x9c\xac"}},
      {"numeric references", "nas&#64;debian&#x2E;org &#8212; &#X41;", {"nas@debian.org \xe2\x80\x94 A"}},
      {"named references", "#include &lt;stdio.h&gt; &copy; &mdash;&hellip; &quot;q&quot; &amp;",
       {"#include <stdio.h> \xc2\xa9 \xe2\x80\x94\xe2\x80\xa6 \"q\" &"}},
      {"names of HTML 4 beyond Latin-1", "&alpha;&Omega;&euro;&rArr;&spades;", {"\xce\xb1\xce\xa9\xe2\x82\xac\xe2\x87\x92\xe2\x99\xa0"}},
      {"an unknown name stays as written", "AT&T; &bogus; a & b", {"AT&T; &bogus; a & b"}},
      {"windows-1252 for references 128-159, U+FFFD for no character", "&#150;&#0;&#xD800;",
       {"\xe2\x80\x93\xef\xbf\xbd\xef\xbf\xbd"}},
      {"a reference split from its word by nothing", "Hello&amp;World", {"Hello&World"}},
      {"control characters never reach the page", "a\x01\x1b[31mb\xc2\x9b" "c", {"a[31mbc"}},
  });
}

TEST(PageText, CharacterSets) {
  // Declared ISO-8859-1 (by the server), or by a meta tag; undeclared bytes
  // that are not UTF-8.
  EXPECT_EQ(lay_out("Gr\xfc\xdf" "e \x93q\x94", 0, HTML_CS_LATIN1), (std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x9cq\xe2\x80\x9d"}));
  // The server named no set here, so the meta tag alone decides how the byte after it is read.
  EXPECT_EQ(lay_out("<meta charset=\"iso-8859-1\"><p>Energ\xed" "a"), (std::vector<std::string>{"Energ\xc3\xad" "a"}));
  EXPECT_EQ(lay_out("<meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\">caf\xe9"),
            (std::vector<std::string>{"caf\xc3\xa9"}));
  // 0xE9 would open a three-byte UTF-8 sequence, but a space follows it, so the bytes are taken as
  // single-byte letters.
  EXPECT_EQ(lay_out("caf\xe9 cr\xe8me"), (std::vector<std::string>{"caf\xc3\xa9 cr\xc3\xa8me"}));
  // Declared UTF-8: a bad byte is U+FFFD, the rest stays UTF-8.
  EXPECT_EQ(lay_out("a\xff\xc3\xa9", 0, HTML_CS_UTF8), (std::vector<std::string>{"a\xef\xbf\xbd\xc3\xa9"}));
  EXPECT_EQ(html_charset_of("ISO-8859-1"), HTML_CS_LATIN1);
  EXPECT_EQ(html_charset_of("\"utf-8\""), HTML_CS_UTF8);
  // An unknown name gives the same value as no name at all, which leaves the choice to a meta tag
  // or to the bytes.
  EXPECT_EQ(html_charset_of("koi8-r"), HTML_CS_AUTO);
}

TEST(PageText, WordsCountCells) {
  // A no-break space joins words: the pair moves to the next row whole.
  const std::string nbsp_doc = std::string(70, 'a') + " ports&nbsp;or\xc2\xa0via";
  // A row has 76 cells. 70 letters, a space and "ports" would just fill it, so "ports" moves down
  // only because it is tied to "or via".
  EXPECT_EQ(lay_out(nbsp_doc), (std::vector<std::string>{std::string(70, 'a'), "ports or via"}));
  // Wide characters take two cells: 37 and " x" fill a row, 38 do alone.
  std::string wide;
  for (int i = 0; i < 37; ++i) wide += "\xe6\x97\xa5";
  EXPECT_EQ(lay_out(wide + " x"), (std::vector<std::string>{wide + " x"}));
  EXPECT_EQ(lay_out(wide + "\xe6\x97\xa5 x"), (std::vector<std::string>{wide + "\xe6\x97\xa5", "x"}));
  // Reads the page left by the layout just above, so no other layout may come between them.
  EXPECT_EQ(utf8_cells(page_row_text(0)), 76u);
  // 75 two-byte letters are one word on one row, not cut at 37.
  std::string letters;
  for (int i = 0; i < 75; ++i) letters += "\xc3\xa9";
  // 75 cells, a space and "x" make 77, one more than the row holds, so "x" moves down.
  EXPECT_EQ(lay_out(letters + " x"), (std::vector<std::string>{letters, "x"}));
  // A word longer than a row goes on, never cut.
  EXPECT_EQ(lay_out(std::string(80, 'w')), (std::vector<std::string>{std::string(75, 'w'), std::string(5, 'w')}));
}

TEST(PageText, Structure) {
  // In the pre case the line feed right after the tag adds no row, and the tab fills up to column
  // 8. In the comment case the comment is over at "->", so the later "-->" shows as text.
  expect_layouts({
      {"a heading's end breaks the line", "<h2>Title</h2>Text after", {"Title", "", "Text after"}},
      {"a tag's action runs once, whatever its attributes", "a<br class=x style=y>b<li class=c id=d>i",
       {"a", "b", "* i"}},
      {"pre keeps spaces and line feeds", "x<pre>\nint  main()\n{\n\treturn;\n}</pre>y",
       {"x", "", "int  main()", "{", "        return;", "}", "", "y"}},
      {"nested lists indent, ol numbers", "<ul><li>a<ul><li>b</ul><li>c</ul><ol><li>one<li>two</ol>",
       {"* a", "  * b", "* c", "", "1. one", "2. two"}},
      {"definitions", "<dl><dt>term<dd>its meaning</dl>", {"term", "    its meaning"}},
      {"table cells apart, rows apart", "<table><tr><td>a</td><td>b</td></tr><tr><th>c<th>d</table>",
       {"a b", "c d"}},
      {"a rule", "a<hr>b", {"a", std::string(76, '-'), "b"}},
      {"a quote", "<blockquote>said</blockquote>x", {"    said", "", "x"}},
      {"divs break once", "<div>a</div><div><div>b</div></div>", {"a", "b"}},
      {"the title is not text", "<title>T</title>body", {"body"}},
      {"script and style hidden, a < inside", "a<script>if (a<b) x = '</p>';</script> b<style>p{}</style>",
       {"a b"}},
      {"comments", "x <!-- a -> y --> z", {"x y --> z"}},
      {"an unknown tag joins its neighbours", "foo<b>bar</b> baz", {"foobar baz"}},
      {"a bare < is text", "a < b", {"a < b"}},
      {"the last word shows", "shown last", {"shown last"}},
      {"centring: 20 cells start at column 28", "<center>abcdefghij klmnopqr</center>x",
       {std::string(28, ' ') + "abcdefghij klmnopqr", "x"}},
  });
  // The rows do not matter here; the layout is run for the title it leaves in page_state, with its
  // two spaces made one and its reference decoded.
  lay_out("<title>The  &amp; title</title>x");
  EXPECT_STREQ(page_state.title.data(), "The & title");
}

TEST(PageText, LinksWrapAndKeepTheirPunctuation) {
  EXPECT_EQ(lay_out("see <a href=/x>here</a>. And <a href=y>that</a>, then"),
            (std::vector<std::string>{"see here. And that, then"}));
  ASSERT_EQ(page_state.item_count, 2);
  // "see " takes columns 0 to 3, so the link starts at 4.
  EXPECT_EQ(item(0).widget.head.x, 4);
  EXPECT_EQ(item_text(0), "here");
  EXPECT_STREQ(item(0).widget.link.url, "/x");
  // A link text of 90 characters goes on on the next row; both pieces follow it.
  std::string words;
  for (int i = 0; i < 18; ++i) words += "word ";
  lay_out("<a href=\"p.html?a=1&amp;b=2\">" + words + "</a>");
  // Fifteen words with their spaces take 74 cells and a sixteenth would end at 79, so the link
  // breaks into 15 words and 3, one item for each row.
  ASSERT_EQ(page_state.item_count, 2);
  EXPECT_EQ(item(0).link, item(1).link);
  EXPECT_EQ(item(1).row, 1);
  EXPECT_STREQ(item(1).widget.link.url, "p.html?a=1&b=2");
  // The space at the break belongs to neither piece, so one is put back; the space after the last
  // word is not part of the text either.
  EXPECT_EQ(item_text(0) + " " + item_text(1), words.substr(0, words.size() - 1));
  // Anchors: an id on any element, a name on a link.
  lay_out("<p>top<h2 id=\"sec\">Section</h2><p>x<a name=n2>y</a>");
  // "top" is on row 0 and a blank row sets the heading off, which puts it on row 2; another blank
  // row follows it, so "xy" is on row 4.
  EXPECT_EQ(page_anchor_row("sec"), 2);
  EXPECT_EQ(page_anchor_row("n2"), 4);
  EXPECT_EQ(page_anchor_row("none"), PAGE_NONE);
}

TEST(PageText, FormControls) {
  const std::vector<std::string> rows = lay_out(
      "<form action=\"s?x=1\" method=POST><input name=q value=abc size=5> <input type=password name=p value=pw>"
      "<input type=hidden name=h value=1><input type=checkbox name=c checked> <input type=radio name=r value=a>"
      "<input type=radio name=r value=b checked><select name=m><option value=1>one<option selected>two</select>"
      "<textarea name=t cols=6>hi there</textarea><input type=submit name=go value=Send></form>");
  ASSERT_EQ(page_state.form_count, 1);
  EXPECT_STREQ(page_string(page_state.forms[0].action), "s?x=1");
  EXPECT_EQ(page_state.forms[0].method, PAGE_POST);
  // Hidden inputs count as items, options do not: the select with its two options is a single one.
  ASSERT_EQ(page_state.item_count, 9);
  const std::vector<u8> kinds = {PAGE_FIELD, PAGE_PASSWORD, PAGE_HIDDEN, PAGE_CHECKBOX, PAGE_RADIO,
                                 PAGE_RADIO, PAGE_SELECT, PAGE_FIELD, PAGE_SUBMIT};
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(page_state.items[i].kind, kinds[i]) << i;
  EXPECT_EQ(item_text(0), "abc");
  EXPECT_EQ(item(0).widget.head.width, 5);
  EXPECT_EQ(item_text(1), "**") << "a password shows stars";
  // The widget holds just the stars, so the typed value has to be fetched separately from the
  // item.
  EXPECT_STREQ(page_secret(page_state.items[1]), "pw");
  EXPECT_EQ(item(2).row, PAGE_NONE);
  // A checkbox without a value attribute gets HTML's default, "on".
  EXPECT_STREQ(page_string(item(3).value), "on");
  EXPECT_EQ(item_text(3), "x");
  EXPECT_EQ(item_text(4), "( )");
  EXPECT_EQ(item_text(5), "(*)");
  EXPECT_EQ(item_text(6), "two");
  EXPECT_EQ(item_text(7), "hi the");
  EXPECT_EQ(item_text(8), "Send");
  // Each framed control stands over its own cells: the label shows spaces
  // there, the widget draws "|abc  |" from its column on.
  EXPECT_TRUE(rows.empty()) << "nothing but controls";
  EXPECT_EQ(item(0).widget.head.x, 0);
  // The first field takes 5 cells and a bar on either side, columns 0 to 6; the space between the
  // inputs is column 7.
  EXPECT_EQ(item(1).widget.head.x, 8);
  EXPECT_EQ(std::string(page_row_text(0)).substr(0, 8), std::string(8, ' '));
}

TEST(PageText, LongDocumentsAreKeptAndSkippedRowsUnseen) {
  std::string doc;
  // Text and URL both carry the line's number, so a row or an item shows by itself which line it
  // came from.
  for (int i = 1; i <= 900; ++i) doc += "<a href=/" + std::to_string(i) + ">line" + std::to_string(i) + "</a><br>";
  std::vector<std::string> rows = lay_out(doc);
  ASSERT_EQ(rows.size(), PAGE_ROWS);
  EXPECT_EQ(rows.back(), "line800");
  EXPECT_EQ(page_state.full, 1);
  EXPECT_EQ(page_state.loading, 0);
  // The skip is larger than the 800 rows a page keeps, so this also shows that skipped rows use up
  // no room: 900 less 850 leaves 50.
  rows = lay_out(doc, 850);
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0], "line851");
  ASSERT_EQ(page_state.item_count, 50) << "skipped rows make no items";
  // Item rows count from the first row kept, not from the start of the document.
  EXPECT_EQ(item(0).row, 0);
  EXPECT_STREQ(item(0).widget.link.url, "/851");
}

// The same document in any pieces gives the same page: split once at every
// offset, and one byte at a time.
TEST(PageText, DocumentsSplitAnywhereGiveTheSamePage) {
  // The first document mixes many kinds of markup, for cuts inside tags, references, comments and
  // multi-byte letters. The second has a word longer than a row and attribute values of over 200
  // bytes.
  const std::vector<std::string> docs = {
      "<html><head><title>T</title><meta charset=utf-8></head><BODY bgcolor=\"#fff\">\n<h1>Head</h1><p>Some &amp; "
      "t\xc3\xa9xt &#x41;, <a href='/x y'>a\n link</a>.<!-- note -> --><br/>x<br><center>mid <img alt=\"pic\">"
      "</center><ul><li>one<li>two</ul>\n<form action=\"/s\" name=f>Name: <input type=text name=n size=8 "
      "value=\"v&amp;w\"><select name=s><option>a<option>b</select><input type=submit name=go value=Send></form>"
      "<script>x<y</script><pre>a  b\n c</pre>end\xe6\x97\xa5.\n</body></html>\n",
      std::string(120, 'z') + " <a href=\"" + std::string(250, 'q') + "\">long</a><br attr=" +
          std::string(220, 'v') + ">tail\n",
  };
  // Rows alone would miss a control that is misplaced or has the wrong value, so each item is
  // added as kind@column,row:text|value.
  const auto take = [] {
    std::vector<std::string> s = page_rows();
    for (u16 i = 0; i < page_state.item_count; ++i) {
      s.push_back(std::to_string(item(i).kind) + "@" + std::to_string(item(i).widget.head.x) + "," +
                  std::to_string(item(i).row) + ":" + item_text(i) + "|" + page_string(item(i).value));
    }
    return s;
  };
  for (const std::string& doc : docs) {
    lay_out(doc);
    // Both documents are shorter than 1000 bytes, so lay_out() fed them in one piece and this is
    // the unsplit result.
    const std::vector<std::string> whole = take();
    ASSERT_FALSE(whole.empty());
    // From 1 to size - 1, so that neither part is empty.
    for (std::size_t cut = 1; cut < doc.size(); ++cut) {
      fresh_page();
      feed(doc.substr(0, cut));
      feed(doc.substr(cut));
      html_parse_end();
      // ASSERT ends the test at the first bad offset instead of reporting hundreds that share one
      // cause.
      ASSERT_EQ(take(), whole) << "split at " << cut;
    }
    fresh_page();
    for (char c : doc) feed(std::string(1, c));
    html_parse_end();
    EXPECT_EQ(take(), whole);
  }
}

}  // namespace
