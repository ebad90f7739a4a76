// The HTML parser: turns a text/html body, fed in pieces split anywhere,
// into the page's calls (words, line breaks, links, form fields and submit
// buttons, centring). It knows 25 tag names and skips the rest of the
// markup; character entities are not decoded (each shows as one space).
// One parser, static state; nothing is allocated.
#pragma once

#include <array>

#include "kernel/types.h"

// Field sizes, terminator included where the field is a text.
inline constexpr u8 HTML_TAG_MAX = 20;         // tag and attribute names
inline constexpr u8 HTML_VALUE_MAX = 199;      // attribute value characters kept
inline constexpr u8 HTML_WORD_MAX = 75;        // word characters
inline constexpr u16 HTML_LINK_SIZE = 200;
inline constexpr u16 HTML_ACTION_SIZE = 400;   // 399 kept
inline constexpr u16 HTML_FORM_NAME_SIZE = 200;
inline constexpr u16 HTML_INPUT_NAME_SIZE = 200;
inline constexpr u16 HTML_INPUT_VALUE_SIZE = 340;
static_assert(HTML_VALUE_MAX < HTML_LINK_SIZE && HTML_VALUE_MAX < HTML_INPUT_VALUE_SIZE);

// Scan states.
enum : u8 {
  HTML_TEXT = 0,
  HTML_ENTITY = 1,
  HTML_TAG_NAME = 2,
  HTML_SKIP = 3,
  HTML_ATTR_NAME = 4,
  HTML_AFTER_ATTR_NAME = 5,
  HTML_QUOTED_VALUE = 6,
  HTML_VALUE = 7,
  HTML_COMMENT = 8,
};

// Modes: what a finished word becomes.
enum : u8 {
  HTML_NORMAL = 1,
  HTML_LINK = 2,  // words collect into the link's text
  HTML_FORM = 3,
  HTML_DISCARD = 4,
};

// Input kinds.
enum : u8 {
  HTML_INPUT_NONE = 0,
  HTML_INPUT_TEXT = 1,
  HTML_INPUT_SUBMIT = 3,
  HTML_INPUT_IMAGE = 4,
  HTML_INPUT_OTHER = 5,
};

struct html_parser_record {
  u8 scan;
  std::array<char, HTML_TAG_MAX + 1> tag;
  u8 tag_len;  // also the dash counter inside a comment
  std::array<char, HTML_TAG_MAX + 1> attr;
  u8 attr_len;
  std::array<char, HTML_VALUE_MAX + 1> value;
  u8 value_len;
  char quote;
  u8 mode;
  u8 previous_mode;
  std::array<char, HTML_LINK_SIZE> link;
  std::array<char, HTML_WORD_MAX + 1> word;
  u8 word_len;
  std::array<char, HTML_ACTION_SIZE> form_action;
  std::array<char, HTML_FORM_NAME_SIZE> form_name;
  u8 input_kind;
  std::array<char, HTML_INPUT_NAME_SIZE> input_name;
  std::array<char, HTML_INPUT_VALUE_SIZE> input_value;
  u8 input_size;  // 0 .. 99
};

extern html_parser_record html_parser_state;

// Scan state text, mode and previous mode DISCARD. Nothing else is reset: a
// word left unfinished, the form fields and the input size carry over.
void html_parse_init();
// Consumes all of data; a tag, word or value may continue in the next call.
void html_parse(const u8* data, u16 length);
