// HTML parser: a byte-at-a-time scanner with nine states, so a piece may end
// anywhere -- inside a tag name, an attribute value, a comment or a word --
// and the next piece goes on from there.
//
// A tag's action runs once for every attribute that has a name and once
// more at the tag's end with an empty attribute name; a tag without
// attributes gets the end call alone. Actions that break lines break once
// per call, so "<br a b>" breaks three times.
//
// Every buffer is filled through one bounded append; overlong names send
// the scanner to skip the rest of the tag, overlong words and values stop
// growing.
#include <cstring>
#include <string_view>

#include "apps/browser/html.h"
#include "apps/browser/page.h"

html_parser_record html_parser_state;

namespace {

html_parser_record& hp = html_parser_state;

// In byte order, so a search can narrow from both ends.
constexpr std::array<std::string_view, 25> HTML_TAGS = {
    "/a", "/center", "/form", "/h", "/script", "/select", "/style", "a",      "body",
    "br", "center",  "form",  "frame", "h1",   "h2",      "h3",     "h4",     "img",
    "input", "li",   "p",     "script", "select", "style", "tr",
};

constexpr bool html_sorted() {
  for (std::size_t i = 1; i < HTML_TAGS.size(); ++i) {
    if (!(HTML_TAGS[i - 1] < HTML_TAGS[i])) return false;
  }
  return true;
}
static_assert(html_sorted());
static_assert(HTML_TAG_MAX <= 255 && HTML_VALUE_MAX <= 255);

bool html_space(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

u8 html_lower(u8 c) { return c >= 0x41 && c <= 0x7f ? static_cast<u8>((c & 0x1f) | 0x60) : c; }

std::string_view html_view(const std::array<char, HTML_TAG_MAX + 1>& a, u8 len) {
  return std::string_view(a.data(), len);
}

// Copies at most size - 1 characters and a terminator.
template <std::size_t N>
void html_set(std::array<char, N>& dst, const char* src, std::size_t size = N) {
  std::size_t n = 0;
  while (n + 1 < size && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

// Appends to a name; false when it is full (the caller goes to skip).
bool html_name_add(std::array<char, HTML_TAG_MAX + 1>& name, u8& len, u8 c) {
  name[len++] = static_cast<char>(html_lower(c));
  name[len] = '\0';
  return len < HTML_TAG_MAX;
}

bool html_value_add(u8 c) {
  hp.value[hp.value_len++] = static_cast<char>(c);
  hp.value[hp.value_len] = '\0';
  return hp.value_len < HTML_VALUE_MAX;
}

void html_word_add(u8 c) {
  if (hp.word_len < HTML_WORD_MAX && c < 0x80) {
    hp.word[hp.word_len++] = static_cast<char>(c);
    hp.word[hp.word_len] = '\0';
  }
}

void html_word_clear() {
  hp.word_len = 0;
  hp.word[0] = '\0';
}

void html_finish_word() {
  if (hp.word_len == 0) return;
  switch (hp.mode) {
    case HTML_LINK:
      // The link's words collect into one text with single spaces.
      if (hp.word[hp.word_len - 1] != ' ') html_word_add(' ');
      break;
    case HTML_DISCARD:
      html_word_clear();
      break;
    default:
      page_add_word(hp.word.data(), hp.word_len);
      html_word_clear();
      break;
  }
}

void html_break() {
  html_finish_word();
  page_new_line();
}

void html_mode(u8 m) {
  if (m != hp.mode) {
    hp.previous_mode = hp.mode;
    hp.mode = m;
  }
}

void html_attr_clear() {
  hp.attr_len = 0;
  hp.attr[0] = '\0';
}

void html_value_clear() {
  hp.value_len = 0;
  hp.value[0] = '\0';
}

void html_tag_clear() {
  hp.tag_len = 0;
  hp.tag[0] = '\0';
}

void html_input(std::string_view attr, const char* value) {
  const std::string_view v(value);
  if (attr == "type") {
    hp.input_kind = v == "submit"  ? HTML_INPUT_SUBMIT
                    : v == "image" ? HTML_INPUT_IMAGE
                    : v == "text"  ? HTML_INPUT_TEXT
                                   : HTML_INPUT_OTHER;
  } else if (attr == "name") {
    html_set(hp.input_name, value);
  } else if ((attr == "alt" && hp.input_kind == HTML_INPUT_IMAGE) || attr == "value") {
    html_set(hp.input_value, value);
  } else if (attr == "size") {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    hp.input_size = 0;
    if (digit(v.size() > 0 ? v[0] : 0)) {
      hp.input_size = static_cast<u8>(v[0] - '0');
      if (v.size() > 1 && digit(v[1])) hp.input_size = static_cast<u8>(hp.input_size * 10 + (v[1] - '0'));
    }
  } else if (attr.empty() && hp.input_name[0] != '\0') {
    if (hp.input_kind == HTML_INPUT_NONE || hp.input_kind == HTML_INPUT_TEXT) {
      static_assert(HTML_INPUT_VALUE_SIZE > 99, "a field's size indexes the value");
      hp.input_value[hp.input_size] = '\0';
      page_add_field(hp.input_size, hp.input_value.data(), hp.input_name.data(), hp.form_name.data(),
                     hp.form_action.data());
    } else if (hp.input_kind == HTML_INPUT_SUBMIT || hp.input_kind == HTML_INPUT_IMAGE) {
      page_add_submit(hp.input_value.data(), hp.input_name.data(), hp.form_name.data(), hp.form_action.data());
    }
    hp.input_kind = HTML_INPUT_NONE;
  }
}

// The current tag's action for the current attribute (empty = the end call).
void html_action() {
  const std::string_view tag = html_view(hp.tag, hp.tag_len);
  const std::string_view attr = html_view(hp.attr, hp.attr_len);
  const char* value = hp.value.data();
  const bool has_value = hp.value_len > 0;
  if (tag == "a") {
    if (attr == "href" && has_value) {
      html_set(hp.link, value);
      html_finish_word();
      html_mode(HTML_LINK);
    }
  } else if (tag == "/a") {
    if (hp.mode == HTML_LINK) {
      html_mode(hp.previous_mode);
      page_add_link(hp.word.data(), hp.word_len, hp.link.data());
      html_word_clear();
    }
  } else if (tag == "body") {
    hp.mode = HTML_NORMAL;
    hp.previous_mode = HTML_NORMAL;
  } else if (tag == "br" || tag == "tr" || tag == "/h") {
    html_break();
  } else if (tag == "p" || tag == "h1" || tag == "h2" || tag == "h3" || tag == "h4") {
    html_break();
    page_new_line();
  } else if (tag == "li") {
    html_break();
    html_word_add('*');
    html_word_add(' ');
  } else if (tag == "center") {
    html_break();
    page_set_attribute(PAGE_ATTR_CENTER);
  } else if (tag == "/center") {
    html_break();
    page_set_attribute(PAGE_ATTR_CLEAR | PAGE_ATTR_CENTER);
  } else if (tag == "img") {
    if (attr == "alt" && has_value) {
      html_word_add('<');
      for (u8 i = 0; i < hp.value_len; ++i) html_word_add(static_cast<u8>(value[i]));
      html_word_add('>');
      html_finish_word();
    }
  } else if (tag == "frame") {
    if (attr == "src" && has_value) {
      html_mode(HTML_NORMAL);
      html_break();
      html_word_add('[');
      html_finish_word();
      char text[] = "frame";
      page_add_link(text, 5, value);
      html_word_add(']');
      html_finish_word();
      page_new_line();
    }
  } else if (tag == "form") {
    html_mode(HTML_FORM);
    if (attr == "action") {
      html_set(hp.form_action, value);
    } else if (attr == "name") {
      html_set(hp.form_name, value);
    }
    hp.input_name[0] = '\0';
    hp.input_value[0] = '\0';
  } else if (tag == "/form") {
    html_mode(HTML_NORMAL);
    hp.form_name[0] = '\0';
    hp.form_action[0] = '\0';
  } else if (tag == "input") {
    if (hp.mode == HTML_FORM) html_input(attr, value);
  } else if (tag == "script" || tag == "select" || tag == "style") {
    html_mode(HTML_DISCARD);
  } else if (tag == "/script" || tag == "/select" || tag == "/style") {
    html_finish_word();
    html_mode(hp.previous_mode);
  }
}

// The tag's end call, then back to text.
void html_end_tag() {
  html_attr_clear();
  html_action();
  html_tag_clear();
  hp.scan = HTML_TEXT;
}

void html_byte(u8 c) {
  switch (hp.scan) {
    case HTML_TEXT:
      if (html_space(c)) {
        html_finish_word();
      } else if (c == '<') {
        html_tag_clear();
        hp.scan = HTML_TAG_NAME;
      } else if (c == '&') {
        hp.scan = HTML_ENTITY;
      } else {
        html_word_add(c);
      }
      break;
    case HTML_ENTITY:
      if (c == ';') {
        html_word_add(' ');
        hp.scan = HTML_TEXT;
      } else if (html_space(c)) {
        html_word_add('&');
        html_word_add(' ');
        hp.scan = HTML_TEXT;
      }
      break;
    case HTML_TAG_NAME:
      if (c == '>') {
        html_value_clear();
        html_end_tag();
      } else if (html_space(c)) {
        html_attr_clear();
        hp.scan = HTML_ATTR_NAME;
      } else if (!html_name_add(hp.tag, hp.tag_len, c)) {
        hp.scan = HTML_SKIP;
      } else if (html_view(hp.tag, hp.tag_len) == "!--") {
        html_tag_clear();
        hp.scan = HTML_COMMENT;
      }
      break;
    case HTML_SKIP:
      if (c == '>') html_end_tag();
      break;
    case HTML_ATTR_NAME:
      if (c == '>') {
        html_value_clear();
        html_end_tag();
      } else if (html_space(c)) {
        if (hp.attr_len > 0) {
          html_value_clear();
          html_action();
          hp.scan = HTML_AFTER_ATTR_NAME;
        }
      } else if (c == '=') {
        html_value_clear();
        hp.scan = HTML_VALUE;
      } else if (!html_name_add(hp.attr, hp.attr_len, c)) {
        hp.scan = HTML_SKIP;
      }
      break;
    case HTML_AFTER_ATTR_NAME:
      if (html_space(c)) break;
      if (c == '=') {
        html_value_clear();
        html_action();
        hp.scan = HTML_VALUE;
      } else if (c == '>') {
        // A tag that ends after a bare attribute ("<option selected >")
        // ends here; taking ">" as the start of a name would run the tag on
        // into the text after it.
        html_value_clear();
        html_end_tag();
      } else {
        html_attr_clear();
        (void)html_name_add(hp.attr, hp.attr_len, c);
        hp.scan = HTML_ATTR_NAME;
      }
      break;
    case HTML_QUOTED_VALUE:
      if (static_cast<char>(c) == hp.quote) {
        html_action();
        html_attr_clear();
        hp.scan = HTML_ATTR_NAME;
      } else if (!html_value_add(html_space(c) ? ' ' : c)) {
        hp.scan = HTML_SKIP;
      }
      break;
    case HTML_VALUE:
      if (c == '>') {
        html_action();
        html_end_tag();
      } else if (hp.value_len == 0 && html_space(c)) {
        // White space before the value.
      } else if (hp.value_len == 0 && (c == '"' || c == '\'')) {
        hp.quote = static_cast<char>(c);
        hp.scan = HTML_QUOTED_VALUE;
      } else if (html_space(c)) {
        html_action();
        html_attr_clear();
        hp.scan = HTML_ATTR_NAME;
      } else if (!html_value_add(c)) {
        hp.scan = HTML_SKIP;
      }
      break;
    case HTML_COMMENT:
      // The dash counter is the tag name's length.
      if (c == '-') {
        if (hp.tag_len < 255) ++hp.tag_len;
      } else if (c == '>' && hp.tag_len > 0) {
        html_tag_clear();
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

}  // namespace

void html_parse_init() {
  hp.scan = HTML_TEXT;
  hp.mode = HTML_DISCARD;
  hp.previous_mode = HTML_DISCARD;
}

void html_parse(const u8* data, u16 length) {
  if (data == nullptr) return;
  for (u16 i = 0; i < length; ++i) html_byte(data[i]);
}
