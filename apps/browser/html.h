// The HTML parser: turns a text/html body, fed in pieces split anywhere,
// into the page's calls (words, line breaks, blocks, lists, links, forms
// and their controls, anchors, the title). The bytes are decoded first:
// UTF-8, or ISO-8859-1 read as windows-1252 when the server or a <meta>
// says so or the bytes are not UTF-8; character references (numeric and
// the named ones of HTML 4) are decoded in text and attribute values.
// One parser, static state; nothing is allocated.
#pragma once

#include <array>
#include <string_view>

#include "kernel/types.h"

inline constexpr u8 HTML_TAG_MAX = 20;          // bytes of a tag or attribute name
inline constexpr u8 HTML_ATTRS = 16;            // attributes of a tag kept
inline constexpr u16 HTML_VALUES_SIZE = 1400;   // bytes of a tag's attribute values
inline constexpr u16 HTML_VALUE_MAX = 400;      // bytes of one value
inline constexpr u8 HTML_WORD_CELLS = 75;       // a longer word goes on in a piece of its own
inline constexpr u16 HTML_WORD_BYTES = 320;
inline constexpr u16 HTML_TEXT_MAX = 200;       // a title's, option's or textarea's text
inline constexpr u8 HTML_LIST_DEPTH = 8;
inline constexpr u8 HTML_ENTITY_MAX = 10;       // characters of a reference after "&"
static_assert(HTML_WORD_BYTES >= HTML_WORD_CELLS * 4 + 4);
static_assert(HTML_VALUE_MAX < HTML_VALUES_SIZE && HTML_VALUES_SIZE < 0xFFFF, "a value's offset and length fit 16 bits");

// Scan states.
enum : u8 {
  HTML_TEXT = 0,
  HTML_ENTITY = 1,
  HTML_TAG_NAME = 2,
  HTML_SKIP = 3,        // the rest of a tag, up to ">"
  HTML_ATTR_NAME = 4,
  HTML_AFTER_ATTR_NAME = 5,
  HTML_QUOTED_VALUE = 6,
  HTML_VALUE = 7,
  HTML_COMMENT = 8,
  HTML_RAW = 9,         // script or style: everything up to its end tag
  HTML_TAG_OPEN = 10,   // just after "<"
};

// Character sets of the bytes.
enum : u8 {
  HTML_CS_AUTO = 0,    // UTF-8 until a byte is not; then ISO-8859-1
  HTML_CS_UTF8 = 1,    // declared: a bad byte shows as U+FFFD
  HTML_CS_LATIN1 = 2,  // ISO-8859-1, with windows-1252's characters at 0x80 .. 0x9F
};

// Where text goes.
enum : u8 {
  HTML_SINK_PAGE = 0,
  HTML_SINK_TITLE = 1,
  HTML_SINK_OPTION = 2,
  HTML_SINK_TEXTAREA = 3,
  HTML_SINK_NONE = 4,  // inside a menu, between its options
};

struct html_attr {
  std::array<char, HTML_TAG_MAX + 1> name;
  u16 value;  // offset in values
  u16 len;
};

struct html_parser_record {
  u8 scan;
  u8 charset;
  std::array<u8, 4> pending;  // a UTF-8 sequence split between pieces
  u8 pending_len;
  u8 pending_need;
  std::array<char, HTML_TAG_MAX + 1> tag;
  u8 tag_len;  // also the dash counter inside a comment
  std::array<html_attr, HTML_ATTRS> attrs;
  u8 attr_count;  // the one being read is attrs[attr_count - 1]
  std::array<char, HTML_VALUES_SIZE> values;
  u16 values_len;
  char quote;
  u8 raw_match;  // characters of the raw text's end tag seen
  std::array<char, 8> raw_end;  // "/script" or "/style"
  std::array<char, HTML_ENTITY_MAX + 1> entity;
  u8 entity_len;
  u8 entity_scan;  // the state the reference interrupted
  std::array<char, HTML_WORD_BYTES> word;
  u16 word_len;
  u8 word_cells;
  u8 space_pending;  // white space since the last word
  u8 pre;            // depth of preformatted blocks
  u8 pre_start;      // a line feed right after <pre> is not content
  u8 sink;
  std::array<char, HTML_TEXT_MAX + 1> text;
  u16 text_len;
  u8 form;
  u8 option_open;
  u8 option_selected;
  std::array<char, HTML_TEXT_MAX + 1> option_value;
  u8 option_has_value;
  std::array<char, HTML_TEXT_MAX + 1> textarea_name;
  u8 textarea_cols;
  std::array<u8, HTML_LIST_DEPTH> list_ordered;
  std::array<u16, HTML_LIST_DEPTH> list_count;
  u8 list_depth;
  u8 quote_depth;
  u8 in_dd;
  u8 in_link;
};

extern html_parser_record html_parser_state;

// A fresh document in the character set the server named (HTML_CS_AUTO
// when it named none; a <meta> may then name one).
void html_parse_init(u8 charset = HTML_CS_AUTO);
// Consumes all of data; a tag, word or value may continue in the next call.
void html_parse(const u8* data, u16 length);
// The document has ended: the word still being read is placed.
void html_parse_end();
// HTML_CS_* for a charset name (HTML_CS_AUTO for one not known).
[[nodiscard]] u8 html_charset_of(std::string_view name);
