// HTML parser. Map:
//   html_byte      bytes to characters: UTF-8, or ISO-8859-1 (windows-1252)
//   html_char      one character through the scan states; a piece may end
//                  anywhere, inside a tag, a value, a reference or a word
//   html_entity_*  character references, in text and in values
//   html_tag_end   a tag's action, run once at its ">" with all its
//                  attributes collected
//   html_block_*   what the tags of structure, lists, forms and menus do
//
// Every buffer is filled through a bounded append: overlong names send the
// scanner to skip the rest of the tag (its action still runs at ">"),
// overlong values stop growing, a word wider than 75 cells goes on in a
// piece of its own. Controls (C0, C1, DEL) never reach the page.
#include <algorithm>
#include <cstring>
#include <span>

#include "apps/browser/html.h"
#include "apps/browser/html_entities.h"
#include "apps/browser/page.h"
#include "kernel/utf8.h"

// Turns bytes into page calls in document order: html_parse hands each byte to html_byte, which
// builds a character for html_char, and the scan state there decides whether it belongs to
// content, a tag or a reference. The sink decides whether content goes to the page or is collected
// as text for a title, option or textarea. Progress is kept in this one record, so the next piece
// goes on where the last one stopped. html_parse_init must come before a document's first piece,
// and html_parse_end after its last, or a word still being read is not placed.
html_parser_record html_parser_state;

namespace {

html_parser_record& hp = html_parser_state;

bool html_space(u32 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
u32 html_lower(u32 c) { return c >= 'A' && c <= 'Z' ? c + 0x20 : c; }
bool html_alnum(u32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// ---------------------------------------------------------------------------
// Text collected for a title, an option or a textarea: white space runs
// become one space, bounded.

void html_text_add(u32 c) {
  // A space is added only after another character, so leading white space is dropped. A no-break
  // space counts as white space here, unlike in page text.
  if (html_space(c) || c == 0xA0) {
    if (hp.text_len == 0 || hp.text[hp.text_len - 1] == ' ') return;
    c = ' ';
  }
  char out[4];
  const std::size_t n = utf8_encode(c, out);
  // A character that does not fit whole is left out, so the text does not end inside a UTF-8
  // sequence.
  if (n == 0 || hp.text_len + n > HTML_TEXT_MAX) return;
  std::memcpy(hp.text.data() + hp.text_len, out, n);
  hp.text_len = static_cast<u16>(hp.text_len + n);
  hp.text[hp.text_len] = '\0';
}

// The view points into hp.text without its trailing space, so it must be used before
// html_text_clear or the next html_text_add.
std::string_view html_text() {
  std::string_view t(hp.text.data(), hp.text_len);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

void html_text_clear() {
  hp.text_len = 0;
  hp.text[0] = '\0';
}

// ---------------------------------------------------------------------------
// Words.

// Places the word read so far; glued (no space before) when it goes on a
// word that was too wide.
void html_emit(bool glued) {
  // With no word to place, space_pending stays set and still goes before the next word.
  if (hp.word_len == 0) return;
  page_add_word(std::string_view(hp.word.data(), hp.word_len), hp.word_cells, !glued && hp.space_pending != 0);
  hp.word_len = 0;
  hp.word_cells = 0;
  hp.space_pending = 0;
}

void html_finish_word() { html_emit(false); }

// Appends c to the word. Cells and bytes are limited separately, since a character of one cell can
// take several bytes and one of no width still takes some.
void html_word_add(u32 c) {
  char out[4];
  const std::size_t n = utf8_encode(c, out);
  if (n == 0) return;
  const int w = utf8_width(c);
  const u8 cells = static_cast<u8>(w < 0 ? 0 : w);
  // With 75 cells held, another one-cell character first sends the word to the page and then
  // begins the next piece.
  if (hp.word_cells + cells > HTML_WORD_CELLS || hp.word_len + n >= HTML_WORD_BYTES) {
    const bool space = hp.space_pending != 0;
    // A pending space goes before the first piece. html_emit clears it, so the later pieces of the
    // same long word join without a gap.
    html_emit(!space && hp.word_len > 0);
    if (hp.word_len != 0) return;
  }
  std::memcpy(hp.word.data() + hp.word_len, out, n);
  hp.word_len = static_cast<u16>(hp.word_len + n);
  hp.word_cells = static_cast<u8>(hp.word_cells + cells);
}

// Spaces of s become ordinary characters of the word, so a picture's text "two cats" is not
// divided at its space, only at the limits of html_word_add.
void html_word_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    // len is the number of bytes the character took; the loop needs it to be at least 1 to come to
    // its end.
    const u32 c = utf8_decode(std::span<const char>(s.data() + i, s.size() - i), len);
    html_word_add(c == 0xA0 ? ' ' : c);
    i += len;
  }
}

// A character of content.
void html_content(u32 c) {
  // Controls are dropped before the sink is looked at, so titles, options and textareas are
  // filtered as page text is.
  if (c < 0x20 && !html_space(c)) return;
  if ((c >= 0x7F && c < 0xA0) || c == 0) return;
  if (hp.sink != HTML_SINK_PAGE) {
    if (hp.sink != HTML_SINK_NONE) html_text_add(c);
    return;
  }
  if (hp.pre != 0) {
    const bool first = hp.pre_start != 0;
    // Cleared by the first character whatever it is, so a later line feed does end a row.
    hp.pre_start = 0;
    if (c == '\r' || (c == '\n' && first)) return;
    if (c == '\n') {
      // Placed without a space in front, because preformatted spaces are put on the page one by
      // one through page_add_space.
      html_emit(true);
      page_new_line();
    } else if (c == ' ' || c == '\t' || c == '\f') {
      html_emit(true);
      // The word is placed first so that the column counts it. At column 10 a tab gives 8 - 2 = 6
      // spaces, at column 16 it gives 8.
      const u8 n = c == '\t' ? static_cast<u8>(8 - page_state.column % 8) : 1;
      for (u8 i = 0; i < n; ++i) page_add_space();
    } else {
      html_word_add(c == 0xA0 ? ' ' : c);
    }
    return;
  }
  if (html_space(c)) {
    // White space ends the word and is merely noted; the space is placed together with the next
    // word, so a run of it gives at most one.
    html_finish_word();
    hp.space_pending = 1;
    return;
  }
  // A no-break space joins the words on its two sides: it shows as a space
  // and never ends the row.
  html_word_add(c == 0xA0 ? ' ' : c);
}

// ---------------------------------------------------------------------------
// Attributes.

html_attr* html_attr_current() { return hp.attr_count > 0 ? &hp.attrs[hp.attr_count - 1] : nullptr; }

void html_attr_start() {
  // Attributes after the sixteenth are skipped with the rest of the tag, and those already kept
  // still serve its action. The caller has to look at hp.scan afterwards, as this may have changed
  // it.
  if (hp.attr_count >= HTML_ATTRS) {
    hp.scan = HTML_SKIP;
    return;
  }
  html_attr& a = hp.attrs[hp.attr_count++];
  a.name[0] = '\0';
  // Values lie one behind the other in hp.values, so a value can grow only while its attribute is
  // the last one.
  a.value = hp.values_len;
  a.len = 0;
}

bool html_attr_name_add(u32 c) {
  html_attr* a = html_attr_current();
  if (a == nullptr) return false;
  const std::size_t n = std::strlen(a->name.data());
  // A name holds at most 19 characters. False tells the caller to skip the rest of the tag.
  if (n + 1 >= HTML_TAG_MAX || c >= 0x80) return false;
  a->name[n] = static_cast<char>(html_lower(c));
  a->name[n + 1] = '\0';
  return true;
}

void html_value_add(u32 c) {
  html_attr* a = html_attr_current();
  if (a == nullptr) return;
  // Done before the test for controls, which would otherwise drop tabs and line feeds and join the
  // words around them.
  if (html_space(c)) c = ' ';
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return;
  char out[4];
  const std::size_t n = utf8_encode(c, out);
  // One value stops at 400 bytes and a tag's values together at 1400, so a late attribute may stay
  // empty although its name is kept.
  if (n == 0 || a->len + n > HTML_VALUE_MAX || hp.values_len + n > HTML_VALUES_SIZE) return;
  std::memcpy(hp.values.data() + hp.values_len, out, n);
  hp.values_len = static_cast<u16>(hp.values_len + n);
  a->len = static_cast<u16>(a->len + n);
}

// The value of the tag's attribute name; has tells whether it is there.
std::string_view html_attr_value(std::string_view name, bool* has = nullptr) {
  // Searched from the front, so the first of two attributes with the same name counts. The view
  // points into hp.values and is good until the next tag is read.
  for (u8 i = 0; i < hp.attr_count; ++i) {
    if (name == hp.attrs[i].name.data()) {
      if (has != nullptr) *has = true;
      return std::string_view(hp.values.data() + hp.attrs[i].value, hp.attrs[i].len);
    }
  }
  // An attribute that is there but empty also gives an empty view; has tells the two apart.
  if (has != nullptr) *has = false;
  return {};
}

bool html_attr_has(std::string_view name) {
  bool has = false;
  (void)html_attr_value(name, &has);
  return has;
}

bool html_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded; bytes from 0x80 on must be equal.
    if (html_lower(static_cast<u8>(a[i])) != html_lower(static_cast<u8>(b[i]))) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Character references.

u32 html_entity_named(std::string_view name) {
  const auto* end = HTML_ENTITIES.end();
  // The search needs HTML_ENTITIES in order of name. Names are compared with their case, and 0
  // stands for an unknown one.
  const auto* at = std::lower_bound(HTML_ENTITIES.begin(), end, name,
                                    [](const html_entity& e, std::string_view n) { return e.name < n; });
  return at != end && at->name == name ? at->code : 0;
}

// windows-1252's characters for the references 128 .. 159, as HTML reads them.
u32 html_entity_c1(u32 c) {
  char out[4];
  // Goes through UTF-8 and back to get the code: 0x80 becomes 0x20AC, the euro sign. A code
  // without a character gives U+FFFD.
  const std::size_t n = utf8_from_latin1(static_cast<unsigned char>(c), true, out);
  std::size_t len = 0;
  return n == 0 ? 0xFFFD : utf8_decode(std::span<const char>(out, n), len);
}

// The character of a numeric reference ("#64", "#x40"), or 0 when it has
// no digits.
u32 html_entity_number(std::string_view s) {
  const bool hex = s.size() > 1 && (s[1] == 'x' || s[1] == 'X');
  // s begins with "#", so the digits start at 1, or at 2 after an "x".
  std::size_t i = hex ? 2 : 1;
  if (i >= s.size()) return 0;
  u32 v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    u32 d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<u32>(c - '0');
    } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      d = static_cast<u32>((c | 0x20) - 'a' + 10);
    } else {
      return 0;
    }
    // Held at 0x110000, one past the last code point, so a long row of digits stays out of range
    // and cannot wrap round to a valid character.
    v = std::min<u32>(v * (hex ? 16 : 10) + d, 0x110000);
  }
  // Zero, surrogates and numbers past the range give U+FFFD and not 0, since 0 would make
  // html_entity_end write the reference out as text.
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return 0xFFFD;
  return v >= 0x80 && v < 0xA0 ? html_entity_c1(v) : v;
}

// Where a decoded character goes: the value being read or the content.
void html_entity_put(u32 c) {
  // entity_scan is the state the "&" was met in: HTML_TEXT, or one of the two value states.
  if (hp.entity_scan == HTML_TEXT) {
    html_content(c);
  } else {
    html_value_add(c);
  }
}

// The reference read so far ends (with ";" when semi is set): its
// character, or the text as it was written.
void html_entity_end(bool semi) {
  const std::string_view name(hp.entity.data(), hp.entity_len);
  u32 c = 0;
  if (!name.empty() && name[0] == '#') {
    // A numeric reference needs no ";" even in a value, unlike a named one.
    c = html_entity_number(name);
  } else if (semi || hp.entity_scan == HTML_TEXT) {
    // In a value a name needs its ";" ("?a=1&copy=2" is no reference).
    c = html_entity_named(name);
  }
  // Given back before the characters are put, so that scanning goes on in the text or value that
  // the "&" interrupted.
  hp.scan = hp.entity_scan;
  if (c != 0) {
    html_entity_put(c);
    return;
  }
  // An unknown reference is shown as written: "&foo;" comes out as these five characters, with the
  // ";" only if it was there.
  html_entity_put('&');
  for (char ch : name) html_entity_put(static_cast<u8>(ch));
  if (semi) html_entity_put(';');
}

// One character while a reference is read; false when it ended it without
// taking it (the caller goes on with the character).
bool html_entity_char(u32 c) {
  if (c == ';') {
    html_entity_end(true);
    return true;
  }
  const bool digit_ok = hp.entity_len > 0 && (html_alnum(c) || c == '#');
  // An eleventh character ends the reference, so hp.entity cannot overflow. The characters
  // accepted are ASCII, and the cast loses nothing.
  if ((html_alnum(c) || (c == '#' && hp.entity_len == 0) || digit_ok) && hp.entity_len < HTML_ENTITY_MAX) {
    hp.entity[hp.entity_len++] = static_cast<char>(c);
    return true;
  }
  // In "&amp<b>" the "<" ends the reference here, and false lets html_char read it again as the
  // start of a tag.
  html_entity_end(false);
  return false;
}

void html_entity_start(u8 from) {
  hp.entity_scan = from;
  hp.entity_len = 0;
  hp.scan = HTML_ENTITY;
}

// ---------------------------------------------------------------------------
// Tags.

enum html_tag_id : u8 {
  // The order matters: html_tag_end tests the ranges T_BLOCK to T_END_CENTER, whose tags end the
  // word, and T_SELECT to T_END_TEXTAREA, which go to html_menus. A new id has to be placed inside
  // or outside them accordingly.
  T_NONE, T_A, T_END_A, T_BLOCK, T_PARA, T_BR, T_LI, T_LIST, T_END_LIST, T_DL, T_DT, T_DD, T_QUOTE,
  T_END_QUOTE, T_TABLE, T_ROW, T_CELL, T_HR, T_PRE, T_END_PRE, T_CENTER, T_END_CENTER, T_IMG, T_FRAME,
  T_FORM, T_END_FORM, T_INPUT, T_SELECT, T_END_SELECT, T_OPTION, T_END_OPTION, T_TEXTAREA, T_END_TEXTAREA,
  T_TITLE, T_END_TITLE, T_RAW, T_META,
};

// An end tag is an entry of its own, because the scanner keeps the "/" as the first character of
// the name.
struct html_tag {
  std::string_view name;
  html_tag_id id;
};

// In byte order for a binary search.
constexpr std::array<html_tag, 90> HTML_TAGS = {{
    {"/a", T_END_A}, {"/address", T_BLOCK}, {"/article", T_BLOCK}, {"/aside", T_BLOCK},
    {"/blockquote", T_END_QUOTE}, {"/caption", T_BLOCK}, {"/center", T_END_CENTER}, {"/dd", T_DT},
    {"/details", T_BLOCK}, {"/div", T_BLOCK}, {"/dl", T_DL}, {"/dt", T_BLOCK}, {"/fieldset", T_BLOCK},
    {"/figure", T_BLOCK}, {"/footer", T_BLOCK}, {"/form", T_END_FORM}, {"/h1", T_PARA}, {"/h2", T_PARA},
    {"/h3", T_PARA}, {"/h4", T_PARA}, {"/h5", T_PARA}, {"/h6", T_PARA}, {"/header", T_BLOCK},
    {"/li", T_BLOCK}, {"/listing", T_END_PRE}, {"/main", T_BLOCK}, {"/nav", T_BLOCK}, {"/ol", T_END_LIST},
    {"/option", T_END_OPTION}, {"/p", T_PARA}, {"/pre", T_END_PRE}, {"/section", T_BLOCK},
    {"/select", T_END_SELECT}, {"/table", T_TABLE}, {"/textarea", T_END_TEXTAREA}, {"/title", T_END_TITLE},
    {"/tr", T_ROW}, {"/ul", T_END_LIST}, {"/xmp", T_END_PRE}, {"a", T_A}, {"address", T_BLOCK},
    {"article", T_BLOCK}, {"aside", T_BLOCK}, {"blockquote", T_QUOTE}, {"br", T_BR}, {"caption", T_BLOCK},
    {"center", T_CENTER}, {"dd", T_DD}, {"details", T_BLOCK}, {"dir", T_LIST}, {"div", T_BLOCK},
    {"dl", T_DL}, {"dt", T_DT}, {"fieldset", T_BLOCK}, {"figure", T_BLOCK}, {"footer", T_BLOCK},
    {"form", T_FORM}, {"frame", T_FRAME}, {"h1", T_PARA}, {"h2", T_PARA}, {"h3", T_PARA}, {"h4", T_PARA},
    {"h5", T_PARA}, {"h6", T_PARA}, {"header", T_BLOCK}, {"hr", T_HR}, {"iframe", T_FRAME}, {"img", T_IMG},
    {"input", T_INPUT}, {"li", T_LI}, {"listing", T_PRE}, {"main", T_BLOCK}, {"menu", T_LIST},
    {"meta", T_META}, {"nav", T_BLOCK}, {"ol", T_LIST}, {"option", T_OPTION}, {"p", T_PARA}, {"pre", T_PRE},
    {"script", T_RAW}, {"section", T_BLOCK}, {"select", T_SELECT}, {"style", T_RAW}, {"table", T_TABLE},
    {"td", T_CELL}, {"textarea", T_TEXTAREA}, {"th", T_CELL}, {"title", T_TITLE}, {"tr", T_ROW}, {"ul", T_LIST},
}};

// Strictly rising order is required, so a misplaced or doubled name stops the build instead of
// making the binary search miss entries.
constexpr bool html_tags_sorted() {
  for (std::size_t i = 1; i < HTML_TAGS.size(); ++i) {
    if (!(HTML_TAGS[i - 1].name < HTML_TAGS[i].name)) return false;
  }
  return true;
}
static_assert(html_tags_sorted());

html_tag_id html_tag_lookup(std::string_view name) {
  const auto at = std::lower_bound(HTML_TAGS.begin(), HTML_TAGS.end(), name,
                                   [](const html_tag& t, std::string_view n) { return t.name < n; });
  // An unknown tag gives T_NONE: it has no action, but html_tag_end still places an anchor for its
  // id.
  return at != HTML_TAGS.end() && at->name == name ? at->id : T_NONE;
}

// Indent of the rows being written: two cells a list level, four a quote
// and a definition.
void html_indent() {
  // At the greatest depths this is 2 * 8 + 4 * 8 + 4 = 52 cells, which is less than the page's
  // width.
  page_set_indent(static_cast<u8>(2 * hp.list_depth + 4 * hp.quote_depth + 4 * hp.in_dd));
}

void html_list_item() {
  page_break();
  // An item outside a list gets an unordered first level, which also keeps the level computed
  // below from going under zero.
  if (hp.list_depth == 0) {
    hp.list_depth = 1;
    hp.list_ordered[0] = 0;
    hp.list_count[0] = 0;
  }
  const u8 level = static_cast<u8>(hp.list_depth - 1);
  // The marker stands at the indent of the enclosing level, two cells to the left of where
  // html_indent puts this level's text.
  const u8 base = static_cast<u8>(2 * level + 4 * hp.quote_depth + 4 * hp.in_dd);
  page_set_indent(base);
  char marker[8] = "*";
  if (hp.list_ordered[level] != 0) {
    // Item 12 gives the digits 2 and 1, turned round to "12.". Five digits, the dot and the NUL
    // need 7 of the marker's 8 bytes.
    const u16 n = ++hp.list_count[level];
    char digits[6];
    u8 k = 0;
    u16 v = n;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v = static_cast<u16>(v / 10);
    } while (v != 0 && k < 5);
    u8 m = 0;
    while (k > 0) marker[m++] = digits[--k];
    marker[m++] = '.';
    marker[m] = '\0';
  }
  const std::string_view mk(marker);
  page_add_word(mk, static_cast<u8>(mk.size()), false);
  // Further rows of the item line up behind the marker: base 0 and "12." give an indent of 4.
  page_set_indent(static_cast<u8>(base + mk.size() + 1));
  // Makes the gap between the marker and the item's first word.
  hp.space_pending = 1;
}

void html_list(bool open) {
  if (open) {
    // An outermost list is set off as a paragraph, while a nested one just begins a new row.
    if (hp.list_depth == 0) {
      page_paragraph();
    } else {
      page_break();
    }
    if (hp.list_depth < HTML_LIST_DEPTH) {
      // hp.tag still holds the name: "ol" is the ordered list, while "ul", "dir" and "menu" begin
      // with other letters.
      hp.list_ordered[hp.list_depth] = hp.tag[0] == 'o' ? 1 : 0;
      hp.list_count[hp.list_depth] = 0;
    }
    // Deeper lists than the depth kept stay at the last level.
    hp.list_depth = static_cast<u8>(std::min<int>(hp.list_depth + 1, HTML_LIST_DEPTH));
  } else {
    page_break();
    // An end tag without a list leaves the depth at 0 and does not wrap it.
    if (hp.list_depth > 0) --hp.list_depth;
    if (hp.list_depth == 0) page_paragraph();
  }
  html_indent();
}

u8 html_input_kind(std::string_view type) {
  constexpr std::array<std::pair<std::string_view, u8>, 7> kinds = {{
      {"checkbox", PAGE_CHECKBOX}, {"hidden", PAGE_HIDDEN}, {"image", PAGE_SUBMIT}, {"password", PAGE_PASSWORD},
      {"radio", PAGE_RADIO}, {"submit", PAGE_SUBMIT}, {"text", PAGE_FIELD},
  }};
  // A missing type comes as an empty view, matches none of the names and ends as a text field.
  for (const auto& [name, kind] : kinds) {
    if (html_iequal(type, name)) return kind;
  }
  // Buttons that run scripts, resets and files are not shown; every other
  // type (search, email, number, ...) is a text field.
  if (html_iequal(type, "button") || html_iequal(type, "reset") || html_iequal(type, "file")) return 0;
  return PAGE_FIELD;
}

// A number of at most two digits ("size", "cols"), or fallback.
u8 html_small_number(std::string_view v, u8 fallback) {
  // Reading stops after two digits, so "120" gives 12; "0" and "abc" give the fallback. The result
  // lies between 1 and 99 if the fallback does.
  u8 n = 0;
  std::size_t i = 0;
  while (i < v.size() && i < 2 && v[i] >= '0' && v[i] <= '9') n = static_cast<u8>(n * 10 + (v[i++] - '0'));
  return i == 0 || n == 0 ? fallback : n;
}

void html_input() {
  const u8 kind = html_input_kind(html_attr_value("type"));
  if (kind == 0) return;
  // The word before the control is placed first, or it would come after it on the page.
  html_finish_word();
  bool has_value = false;
  std::string_view value = html_attr_value("value", &has_value);
  // A button without a value takes its alt text, then "Submit". A value that is present but empty
  // is kept.
  if (kind == PAGE_SUBMIT && !has_value) {
    value = html_attr_value("alt", &has_value);
    if (!has_value || value.empty()) value = "Submit";
  }
  // The value HTML gives to a ticked box or radio button that names none.
  if ((kind == PAGE_CHECKBOX || kind == PAGE_RADIO) && !has_value) value = "on";
  const u8 size = html_small_number(html_attr_value("size"), 20);
  (void)page_add_control(kind, hp.form, html_attr_value("name"), value, size, html_attr_has("checked"));
}

void html_option_close() {
  // Does nothing without an open option, so an option's end tag, the next option and the menu's
  // end can all call it, and a left out end tag does no harm.
  if (hp.option_open == 0) return;
  hp.option_open = 0;
  const std::string_view text = html_text();
  // Without a value attribute the option's text is what the form sends. Both views point into
  // parser buffers, so the option is added before the text is cleared.
  const std::string_view value = hp.option_has_value != 0 ? std::string_view(hp.option_value.data()) : text;
  page_add_option(value, text, hp.option_selected != 0);
  html_text_clear();
  hp.sink = HTML_SINK_NONE;
}

// Keeps a value beyond its tag, since hp.values is filled anew by the next one. At most 200 bytes
// are copied.
void html_copy(std::array<char, HTML_TEXT_MAX + 1>& dst, std::string_view s) {
  const std::size_t n = std::min<std::size_t>(s.size(), HTML_TEXT_MAX);
  if (n > 0) std::memcpy(dst.data(), s.data(), n);
  dst[n] = '\0';
}

void html_menus(html_tag_id id) {
  switch (id) {
    case T_SELECT:
      html_finish_word();
      page_select_begin(hp.form, html_attr_value("name"));
      // Text before the first option and between options is dropped.
      hp.sink = HTML_SINK_NONE;
      break;
    case T_OPTION: {
      // An option outside a menu is ignored, so it cannot divert page text into the option's
      // buffer.
      if (hp.sink != HTML_SINK_NONE && hp.sink != HTML_SINK_OPTION) break;
      html_option_close();
      bool has = false;
      html_copy(hp.option_value, html_attr_value("value", &has));
      hp.option_has_value = has ? 1 : 0;
      hp.option_selected = html_attr_has("selected") ? 1 : 0;
      hp.option_open = 1;
      html_text_clear();
      hp.sink = HTML_SINK_OPTION;
      break;
    }
    case T_END_OPTION:
      html_option_close();
      break;
    case T_END_SELECT:
      // A stray end tag must not turn a title or textarea back into page text.
      if (hp.sink != HTML_SINK_NONE && hp.sink != HTML_SINK_OPTION) break;
      // The last option often has no end tag; it must be added before the menu is ended.
      html_option_close();
      page_select_end();
      hp.sink = HTML_SINK_PAGE;
      break;
    case T_TEXTAREA:
      html_finish_word();
      // Name and width wait here until the end tag, because the control is made only when its text
      // is complete.
      html_copy(hp.textarea_name, html_attr_value("name"));
      hp.textarea_cols = html_small_number(html_attr_value("cols"), 40);
      html_text_clear();
      hp.sink = HTML_SINK_TEXTAREA;
      break;
    case T_END_TEXTAREA:
      if (hp.sink != HTML_SINK_TEXTAREA) break;
      hp.sink = HTML_SINK_PAGE;
      (void)page_add_control(PAGE_FIELD, hp.form, hp.textarea_name.data(), html_text(), hp.textarea_cols, false);
      html_text_clear();
      break;
    default:
      break;
  }
}

void html_meta() {
  bool has = false;
  std::string_view cs = html_attr_value("charset", &has);
  if (!has) {
    const std::string_view content = html_attr_value("content");
    std::size_t at = std::string_view::npos;
    // Finds the name in a content such as "text/html; charset=utf-8", in upper or lower case.
    // Writing the bound as i + 8 keeps a content shorter than 8 bytes from wrapping the unsigned
    // size.
    for (std::size_t i = 0; i + 8 <= content.size(); ++i) {
      if (html_iequal(content.substr(i, 8), "charset=")) {
        at = i + 8;
        break;
      }
    }
    if (at == std::string_view::npos) return;
    cs = content.substr(at);
    // Cut at the first separator or quote, so "utf-8; x" gives "utf-8".
    cs = cs.substr(0, std::min(cs.find_first_of("; \"'"), cs.size()));
  }
  const u8 set = html_charset_of(cs);
  // Only a document that named no character set yet takes it; bytes read
  // before it stay as they were read.
  if (set != HTML_CS_AUTO && hp.charset == HTML_CS_AUTO) hp.charset = set;
}

void html_frame() {
  const std::string_view src = html_attr_value("src");
  if (src.empty()) return;
  html_finish_word();
  page_break();
  // A frame shows as a row "[frame]" in which just the word is a link; the pieces are added
  // without spaces so that they touch.
  page_add_word("[", 1, false);
  page_link_begin(src);
  page_add_word("frame", 5, false);
  page_link_end();
  page_add_word("]", 1, false);
  page_break();
}

void html_structure(html_tag_id id) {
  switch (id) {
    case T_BLOCK:
    case T_TABLE:
    case T_ROW:
      // A table's rows become rows of the page; its cells follow one another on them.
      page_break();
      break;
    case T_PARA:
      page_paragraph();
      break;
    case T_BR:
      page_new_line();
      break;
    case T_CELL:
      // A cell only asks for a space, so "<td>a<td>b" shows as "a b".
      hp.space_pending = 1;
      break;
    case T_HR:
      page_rule();
      break;
    case T_LI:
      html_list_item();
      break;
    case T_LIST:
    case T_END_LIST:
      html_list(id == T_LIST);
      break;
    case T_DL:
      page_paragraph();
      // Both the start and the end of a definition list come here, so an indent left by an
      // unclosed definition ends with it.
      hp.in_dd = 0;
      html_indent();
      break;
    case T_DT:
    case T_DD:
      page_break();
      // The end tag of a definition is listed as T_DT, which takes the four cells back.
      hp.in_dd = id == T_DD ? 1 : 0;
      html_indent();
      break;
    case T_QUOTE:
    case T_END_QUOTE:
      page_paragraph();
      // Held between 0 and 8, which keeps the sum in html_indent small and ignores end tags
      // without a start.
      if (id == T_QUOTE && hp.quote_depth < 8) ++hp.quote_depth;
      if (id == T_END_QUOTE && hp.quote_depth > 0) --hp.quote_depth;
      html_indent();
      break;
    case T_PRE:
      page_paragraph();
      // Counted, so an inner block's end does not switch the outer one back to collapsing white
      // space.
      if (hp.pre < 255) ++hp.pre;
      hp.pre_start = 1;
      break;
    case T_END_PRE:
      if (hp.pre > 0) --hp.pre;
      page_paragraph();
      break;
    case T_CENTER:
    case T_END_CENTER:
      page_break();
      page_set_attribute(id == T_CENTER ? PAGE_ATTR_CENTER : PAGE_ATTR_CLEAR | PAGE_ATTR_CENTER);
      break;
    default:
      break;
  }
}

void html_inline(html_tag_id id) {
  switch (id) {
    case T_A: {
      bool has = false;
      const std::string_view href = html_attr_value("href", &has);
      // An anchor without href is no link; its name is handled at the end of html_tag_end.
      if (!has) break;
      // The word before the link has to be placed before the link begins, or it would become part
      // of it.
      html_finish_word();
      page_link_begin(href);
      hp.in_link = 1;
      break;
    }
    case T_END_A:
      // The end tag of an anchor without href must not end a link.
      if (hp.in_link == 0) break;
      // The link's last word is placed while the link is still open, so it belongs to it.
      html_finish_word();
      page_link_end();
      hp.in_link = 0;
      break;
    case T_IMG: {
      const std::string_view alt = html_attr_value("alt");
      if (alt.empty()) break;
      // The text joins a word directly before it: "a" and a picture with alt "x" give "a<x>" as
      // one word.
      html_word_add('<');
      html_word_text(alt);
      html_word_add('>');
      html_finish_word();
      break;
    }
    case T_FRAME:
      html_frame();
      break;
    case T_FORM: {
      html_finish_word();
      page_break();
      // A missing or unknown method counts as GET.
      const u8 method = html_iequal(html_attr_value("method"), "post") ? PAGE_POST : PAGE_GET;
      // Controls made from here on are given this form, until its end tag or the next form.
      hp.form = page_form_begin(html_attr_value("action"), method);
      break;
    }
    case T_END_FORM:
      html_finish_word();
      page_break();
      hp.form = PAGE_NO_FORM;
      break;
    case T_INPUT:
      html_input();
      break;
    default:
      break;
  }
}

// The tag's action, once, at its ">".
void html_tag_end() {
  // Set first, since the tag is over whatever its action does; a script or style then changes it
  // to HTML_RAW.
  hp.scan = HTML_TEXT;
  const std::string_view name(hp.tag.data(), hp.tag_len);
  const html_tag_id id = html_tag_lookup(name);
  if (id == T_RAW) {
    hp.raw_end[0] = '/';
    const std::size_t n = std::min<std::size_t>(name.size(), hp.raw_end.size() - 2);
    // "/script" with its NUL just fills the 8 bytes of raw_end.
    std::memcpy(hp.raw_end.data() + 1, name.data(), n);
    hp.raw_end[n + 1] = '\0';
    hp.raw_match = 0;
    hp.scan = HTML_RAW;
    return;
  }
  if (id == T_TITLE || id == T_END_TITLE) {
    // The sink must match, so a title tag inside a menu or textarea is ignored, and so is an end
    // tag without its start.
    if (id == T_TITLE && hp.sink == HTML_SINK_PAGE) {
      html_text_clear();
      hp.sink = HTML_SINK_TITLE;
    } else if (id == T_END_TITLE && hp.sink == HTML_SINK_TITLE) {
      page_set_title(html_text());
      html_text_clear();
      hp.sink = HTML_SINK_PAGE;
    }
    return;
  }
  if (id == T_META) {
    html_meta();
    return;
  }
  // Inside a menu or a textarea only their own tags count.
  if (hp.sink == HTML_SINK_PAGE || id == T_OPTION || id == T_END_OPTION || id == T_END_SELECT ||
      id == T_END_TEXTAREA || id == T_SELECT || id == T_TEXTAREA) {
    // Tested before the sink, so that tags such as an option's reach html_menus while the sink is
    // not the page.
    if (id >= T_SELECT && id <= T_END_TEXTAREA) {
      html_menus(id);
    } else if (hp.sink == HTML_SINK_PAGE) {
      // In "one<br>two" the first word must be placed before the row ends. Unknown tags are
      // outside the range, so "un<b>do</b>" stays one word.
      if (id >= T_BLOCK && id <= T_END_CENTER) html_finish_word();
      // Both are called; each ignores the ids that the other handles.
      html_structure(id);
      html_inline(id);
    }
  }
  // Looked at again, as the action may have changed the sink. The anchor comes after the action,
  // so it marks the place behind a heading's paragraph break and not the row before it.
  if (hp.sink == HTML_SINK_PAGE) {
    bool has = false;
    std::string_view anchor = html_attr_value("id", &has);
    if (!has && id == T_A) anchor = html_attr_value("name");
    if (!anchor.empty()) page_add_anchor(anchor);
  }
}

void html_tag_begin() {
  hp.tag_len = 0;
  hp.tag[0] = '\0';
  // The attributes of the tag before are dropped here, and views of their values must no longer be
  // used.
  hp.attr_count = 0;
  hp.values_len = 0;
  hp.scan = HTML_TAG_OPEN;
}

bool html_tag_add(u32 c) {
  // A name is cut at 19 characters. The table's names are shorter, so a cut name matches none of
  // them.
  if (hp.tag_len + 1 >= HTML_TAG_MAX || c >= 0x80) return false;
  hp.tag[hp.tag_len++] = static_cast<char>(html_lower(c));
  hp.tag[hp.tag_len] = '\0';
  return true;
}

// Raw text (a script, a style): nothing shows up to its end tag.
void html_raw(u32 c) {
  const std::string_view end(hp.raw_end.data());
  // raw_match is 0 before a "<", 1 after it, and one more for each matching character of raw_end.
  if (hp.raw_match == 0) {
    if (c == '<') hp.raw_match = 1;
    return;
  }
  if (hp.raw_match - 1u < end.size() && html_lower(c) == static_cast<u8>(end[hp.raw_match - 1u])) {
    ++hp.raw_match;
    if (hp.raw_match - 1u == end.size()) {
      // The end tag is entered as if it had been read normally, so its ">" comes to html_tag_end,
      // which puts the scan back to text.
      html_tag_begin();
      for (char ch : end) (void)html_tag_add(static_cast<u8>(ch));
      hp.scan = HTML_TAG_NAME;
    }
    return;
  }
  // A "<" that breaks the match may itself begin the end tag, as the second one does in
  // "<</script>".
  hp.raw_match = c == '<' ? 1 : 0;
}

void html_char_tag(u32 c) {
  switch (hp.scan) {
    case HTML_TAG_OPEN:
      if (html_alnum(c) || c == '/' || c == '!' || c == '?') {
        hp.scan = HTML_TAG_NAME;
        (void)html_tag_add(c);
      } else {
        // "a < b": not a tag.
        hp.scan = HTML_TEXT;
        html_content('<');
        html_content(c);
      }
      break;
    case HTML_TAG_NAME:
      if (c == '>') {
        html_tag_end();
      } else if (html_space(c) || (c == '/' && hp.tag_len > 1)) {
        // A "/" after the first character ends the name, so "<br/>" is read as "br"; in "</p>" it
        // is the first and belongs to the name.
        hp.scan = HTML_AFTER_ATTR_NAME;
      } else if (!html_tag_add(c)) {
        hp.scan = HTML_SKIP;
      } else if (std::string_view(hp.tag.data(), hp.tag_len) == "!--") {
        // Tested after each character, because text may follow the dashes directly. The length
        // starts again from 0 as the dash counter.
        hp.tag_len = 0;
        hp.scan = HTML_COMMENT;
      }
      break;
    case HTML_SKIP:
      if (c == '>') html_tag_end();
      break;
    case HTML_ATTR_NAME:
      if (c == '>') {
        html_tag_end();
      } else if (c == '=') {
        hp.scan = HTML_VALUE;
      } else if (html_space(c) || c == '/') {
        hp.scan = HTML_AFTER_ATTR_NAME;
      } else if (!html_attr_name_add(c)) {
        hp.scan = HTML_SKIP;
      }
      break;
    case HTML_AFTER_ATTR_NAME:
      // Between attributes, or after a name that may still get "=".
      if (html_space(c) || c == '/') break;
      if (c == '>') {
        html_tag_end();
      } else if (c == '=') {
        // Accepts "name = x" with spaces. Before the first attribute, or after one that already
        // has a value, the "=" is passed over.
        if (html_attr_current() != nullptr && html_attr_current()->len == 0) hp.scan = HTML_VALUE;
      } else {
        html_attr_start();
        // With no room for another attribute html_attr_start has chosen HTML_SKIP, which the next
        // line would undo.
        if (hp.scan == HTML_SKIP) break;
        hp.scan = html_attr_name_add(c) ? HTML_ATTR_NAME : HTML_SKIP;
      }
      break;
    case HTML_QUOTED_VALUE:
      // Only the quote that opened the value closes it, so the other kind and ">" can stand
      // inside.
      if (static_cast<u32>(static_cast<u8>(hp.quote)) == c) {
        hp.scan = HTML_AFTER_ATTR_NAME;
      } else if (c == '&') {
        html_entity_start(HTML_QUOTED_VALUE);
      } else {
        html_value_add(c);
      }
      break;
    case HTML_VALUE: {
      html_attr* a = html_attr_current();
      if (c == '>') {
        html_tag_end();
      } else if (a != nullptr && a->len == 0 && html_space(c)) {
        // White space before the value.
      } else if (a != nullptr && a->len == 0 && (c == '"' || c == '\'')) {
        // A quote opens a quoted value only at its start; later in an unquoted value it is an
        // ordinary character.
        hp.quote = static_cast<char>(c);
        hp.scan = HTML_QUOTED_VALUE;
      } else if (html_space(c)) {
        hp.scan = HTML_AFTER_ATTR_NAME;
      } else if (c == '&') {
        html_entity_start(HTML_VALUE);
      } else {
        // A "/" comes here too, so an unquoted href=/a/b keeps its slashes.
        html_value_add(c);
      }
      break;
    }
    case HTML_COMMENT:
      // The dash counter is the tag name's length.
      if (c == '-') {
        // Held at 255, because wrapping to 0 would make a ">" after a long row of dashes miss the
        // comment's end.
        if (hp.tag_len < 255) ++hp.tag_len;
      } else if (c == '>' && hp.tag_len > 0) {
        hp.tag_len = 0;
        hp.scan = HTML_TEXT;
      } else {
        hp.tag_len = 0;
      }
      break;
    default:
      hp.scan = HTML_TEXT;
      break;
  }
}

void html_char(u32 c) {
  // If the reference ended without taking c, hp.scan is the interrupted state again and c is read
  // in it below.
  if (hp.scan == HTML_ENTITY && html_entity_char(c)) return;
  switch (hp.scan) {
    case HTML_TEXT:
      if (c == '<') {
        html_tag_begin();
      } else if (c == '&') {
        html_entity_start(HTML_TEXT);
      } else {
        html_content(c);
      }
      break;
    case HTML_RAW:
      html_raw(c);
      break;
    default:
      html_char_tag(c);
      break;
  }
}

void html_bad_byte(u8 b) {
  // Bytes that are not UTF-8: the document is ISO-8859-1 (windows-1252)
  // from here on, as browsers read such pages.
  if (hp.charset == HTML_CS_AUTO) hp.charset = HTML_CS_LATIN1;
  if (hp.charset == HTML_CS_UTF8) {
    // A document declared as UTF-8 stays so, with one U+FFFD for each bad byte given to this
    // function.
    html_char(0xFFFD);
    return;
  }
  // In ISO-8859-1 a byte is its own code point, as 0xE9 is U+00E9; only 0x80 to 0x9F go through
  // windows-1252.
  html_char(b >= 0x80 && b < 0xA0 ? html_entity_c1(b) : b);
}

u8 html_lead_length(u8 b) {
  // 0xC0, 0xC1 and bytes above 0xF4 cannot begin valid UTF-8, and 0x80 to 0xBF only continue a
  // sequence, so they give 0.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

void html_flush_pending() {
  // The bytes of a broken sequence are read one by one; with HTML_CS_AUTO the first of them
  // switches the document to ISO-8859-1 and the others follow in it.
  for (u8 i = 0; i < hp.pending_len; ++i) html_bad_byte(hp.pending[i]);
  hp.pending_len = 0;
}

void html_byte(u8 b) {
  if (hp.charset == HTML_CS_LATIN1) {
    html_bad_byte(b);
    return;
  }
  if (hp.pending_len > 0) {
    if ((b & 0xC0) == 0x80) {
      hp.pending[hp.pending_len++] = b;
      // 0xE2 0x82 0xAC waits here with two bytes and is decoded with the third, as U+20AC, even if
      // a piece ended in between.
      if (hp.pending_len < hp.pending_need) return;
      std::size_t len = 0;
      const auto* p = reinterpret_cast<const char*>(hp.pending.data());
      const u32 c = utf8_decode(std::span<const char>(p, hp.pending_len), len);
      // The length tells a bad sequence from one that really encodes the UTF8_BAD character and
      // uses up its bytes.
      if (c == UTF8_BAD && len != hp.pending_len) {
        html_flush_pending();
        return;
      }
      hp.pending_len = 0;
      html_char(c);
      return;
    }
    // b does not continue the sequence. The kept bytes go out first to hold the order, and then b
    // is read as a new start.
    html_flush_pending();
    // The flush may just have changed the character set, so b must not be taken as a UTF-8 lead
    // byte.
    if (hp.charset == HTML_CS_LATIN1) {
      html_bad_byte(b);
      return;
    }
  }
  if (b < 0x80) {
    html_char(b);
    return;
  }
  hp.pending_need = html_lead_length(b);
  if (hp.pending_need == 0) {
    html_bad_byte(b);
    return;
  }
  hp.pending[0] = b;
  hp.pending_len = 1;
}

}  // namespace

u8 html_charset_of(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
  if (html_iequal(name, "utf-8") || html_iequal(name, "utf8")) return HTML_CS_UTF8;
  constexpr std::array<std::string_view, 7> latin = {"iso-8859-1", "iso8859-1", "latin1", "l1", "windows-1252",
                                                     "cp1252", "us-ascii"};
  for (std::string_view l : latin) {
    if (html_iequal(name, l)) return HTML_CS_LATIN1;
  }
  // An unknown name leaves the decision to the bytes themselves.
  return HTML_CS_AUTO;
}

void html_parse_init(u8 charset) {
  // Drops whatever an earlier document left, such as a half-read tag or an open list.
  hp = html_parser_record{};
  hp.scan = HTML_TEXT;
  // A number outside the three sets is treated as if the server had named none.
  hp.charset = charset <= HTML_CS_LATIN1 ? charset : static_cast<u8>(HTML_CS_AUTO);
  hp.form = PAGE_NO_FORM;
  hp.sink = HTML_SINK_PAGE;
}

void html_parse(const u8* data, u16 length) {
  if (data == nullptr) return;
  for (u16 i = 0; i < length; ++i) html_byte(data[i]);
}

void html_parse_end() {
  // A text that ends in "&amp" still gets its "&". This comes before the word is placed, as the
  // character belongs to it.
  if (hp.scan == HTML_ENTITY && hp.entity_scan == HTML_TEXT) html_entity_end(false);
  // A title, option or textarea that was never closed is not placed.
  if (hp.sink == HTML_SINK_PAGE) html_finish_word();
  // Ends a link left open, after its last word has been placed in it.
  page_link_end();
}
