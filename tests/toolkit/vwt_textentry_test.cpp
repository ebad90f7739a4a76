// Text entry editing, key by key, and the two ready-made input handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/gui_fixture.h"

namespace {

// The test tables mix these with letters and raw bytes in vector<u8> key lists, so each is held as
// a u8.
constexpr u8 BS = VWT_KEY_BACKSPACE;
constexpr u8 RIGHT = VWT_KEY_RIGHT;
constexpr u8 LEFT = VWT_KEY_LEFT;
constexpr u8 UP = VWT_KEY_UP;
constexpr u8 DOWN = VWT_KEY_DOWN;

// One row of length 5 in a buffer with a guard after it: editing must never
// write the terminator or anything past it.
TEST(VwtTextentry, EditingKeys) {
  // Each row starts with text and a cursor at xpos, feeds keys one at a time, then compares the
  // buffer and the cursor. The tables set xpos directly, so a row can also start from a cursor
  // that typing would not reach, such as 200.
  struct row {
    const char* name;
    const char* text;
    u8 xpos;
    std::vector<u8> keys;
    const char* want;
    u8 want_xpos;
  };
  // On a full row the cursor stands on the fifth letter, not after it. That is why Backspace at 4
  // removes the 'e' of "abcde" and stays at 4, but removes the 'd' of "abcd" and goes to 3.
  // Inserting 'X' at 2 in "abcde" shifts c and d right, drops e and leaves the cursor at 3. Key 0
  // is what an entry gets when editing starts.
  const row rows[] = {
      {"type into the fifth cell", "abcd", 4, {'e'}, "abcde", 4},
      {"type on a full row's last cell", "abcde", 4, {'f'}, "abcdf", 4},
      {"backspace on b", "abc", 1, {BS}, "bc", 0},
      {"backspace after the text", "abc", 3, {BS}, "ab", 2},
      {"backspace on a full row's last cell", "abcde", 4, {BS}, "abcd", 4},
      {"backspace after four letters", "abcd", 4, {BS}, "abc", 3},
      {"backspace at the start", "abc", 0, {BS}, "abc", 0},
      {"insert in a full row drops the last", "abcde", 2, {'X'}, "abXcd", 3},
      {"insert into an empty row", "", 0, {'a', 'b'}, "ab", 2},
      {"right stops after the text", "ab", 1, {RIGHT, RIGHT, RIGHT}, "ab", 2},
      {"right stops at the last cell", "abcde", 3, {RIGHT, RIGHT}, "abcde", 4},
      {"left stops at 0", "abc", 2, {LEFT, LEFT, LEFT}, "abc", 0},
      {"up goes to the start", "abc", 3, {UP}, "abc", 0},
      {"start of editing goes after the text", "abc", 0, {0}, "abc", 3},
      {"down on a full row goes to its last cell", "abcde", 0, {DOWN}, "abcde", 4},
      {"keys above 0x7E and controls are ignored", "ab", 2, {0x80, 0xC8, 0x01, 0x1B, 0x7F, VWT_KEY_MENU,
                                                             VWT_KEY_NEXT_WINDOW}, "ab", 2},
      {"cursor beyond the row is brought back", "abcde", 200, {'z'}, "abcdz", 4},
  };
  for (const row& r : rows) {
    // Five letters and a terminator take bytes 0 to 5; "GRD" with its own terminator takes 6 to 9.
    char buf[6 + 4];
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf + 6, "GRD", 4);
    std::strcpy(buf, r.text);
    vwt_textentry e = vwt_textentry_record(0, 0, 5, 1, buf, 5);
    e.state = VWT_TEXTENTRY_EDITING;
    e.xpos = r.xpos;
    // The keys go straight to the input function, without a window or a step, so a failure here
    // lies in the editing and not in focus or key delivery.
    for (u8 k : r.keys) vwt_textentry_input(k, &e);
    EXPECT_STREQ(buf, r.want) << r.name;
    EXPECT_EQ(e.xpos, r.want_xpos) << r.name;
    // The string comparison stops at the first zero, so for a short row it would not notice a
    // stray byte in the terminator's place.
    EXPECT_EQ(buf[5], '\0') << r.name;
    EXPECT_STREQ(buf + 6, "GRD") << r.name;
  }
}

// UTF-8 in a row of 8 bytes: the cursor, deletion and insertion take whole
// characters, a character arrives as its bytes, and Home, End, Delete,
// Ctrl+U and Ctrl+K work on the row.
TEST(VwtTextentry, EditingByCharacters) {
  constexpr u8 HOME = VWT_KEY_HOME;
  constexpr u8 END = VWT_KEY_END;
  constexpr u8 DEL = VWT_KEY_DELETE;
  constexpr u8 CTRL_U = VWT_KEY_CTRL_U;
  constexpr u8 CTRL_K = VWT_KEY_CTRL_K;
  // Both cursor fields count bytes, not characters or cells: two steps right over "a" and the
  // two-byte "é" end at 3.
  struct row {
    const char* name;
    const char* text;
    u8 xpos;
    std::vector<u8> keys;
    const char* want;
    u8 want_xpos;
  };
  // The row holds 8 bytes, and no character may be split to fit. Inserting "é" at 2 in "abcdefgh"
  // needs two bytes, so g and h go. Inserting 'X' into "abcde日" needs one, but 日 goes whole and
  // six bytes remain. With the cursor on the final h, "é" would make nine bytes and is refused.
  // Literals are split, as in "\xA9" "b", because a hex escape would otherwise take the b as
  // another digit.
  const row rows[] = {
      {"a character typed as its bytes", "ab", 2, {0xC3, 0xA9}, "ab\xC3\xA9", 4},
      {"three and four bytes", "", 0, {0xE6, 0x97, 0xA5, 0xF0, 0x9F, 0x98, 0x80}, "\xE6\x97\xA5\xF0\x9F\x98\x80", 7},
      {"inserted before a character", "\xC3\xA9", 0, {'x'}, "x\xC3\xA9", 1},
      {"right steps over a character", "a\xC3\xA9" "b", 0, {RIGHT, RIGHT}, "a\xC3\xA9" "b", 3},
      {"left steps over a wide one", "\xE6\x97\xA5" "b", 3, {LEFT}, "\xE6\x97\xA5" "b", 0},
      {"backspace takes the whole character", "a\xC3\xA9", 3, {BS}, "a", 1},
      {"delete takes the one under the cursor", "a\xC3\xA9" "b", 1, {DEL}, "ab", 1},
      {"delete after the text", "ab", 2, {DEL}, "ab", 2},
      {"a sequence cut short by a letter", "", 0, {0xE6, 0x97, 'x'}, "x", 1},
      {"a lone continuation byte", "", 0, {0xA9, 0x80}, "", 0},
      {"an overlong sequence", "", 0, {0xC0, 0xAF, 0xE0, 0x80, 0xAF}, "", 0},
      {"a surrogate", "", 0, {0xED, 0xA0, 0x80}, "", 0},
      {"a new lead byte starts again", "", 0, {0xE6, 0xC3, 0xA9}, "\xC3\xA9", 2},
      {"no room before the terminator", "abcdefg", 7, {0xC3, 0xA9}, "abcdefg", 7},
      {"a full row, cursor on its last character", "abcdefgh", 7, {0xC3, 0xA9}, "abcdefgh", 7},
      {"insert drops as many characters as it needs", "abcdefgh", 2, {0xC3, 0xA9}, "ab\xC3\xA9" "cdef", 4},
      {"insert drops a whole character at the end", "abcde\xE6\x97\xA5", 1, {'X'}, "aXbcde", 2},
      {"the last byte of a full row", "abcdef\xC3\xA9", 6, {BS}, "abcdef", 6},
      {"home and end", "abc", 3, {HOME}, "abc", 0},
      {"end after the text", "a\xC3\xA9", 0, {END}, "a\xC3\xA9", 3},
      {"end on a full row stands on its last character", "abcdef\xC3\xA9", 0, {END}, "abcdef\xC3\xA9", 6},
      {"ctrl+u clears to the start", "abcdef", 3, {CTRL_U}, "def", 0},
      {"ctrl+u over characters of several bytes", "\xC3\xA9\xE6\x97\xA5x", 5, {CTRL_U}, "x", 0},
      {"ctrl+k clears to the end", "abc\xC3\xA9" "f", 3, {CTRL_K}, "abc", 3},
      {"ctrl+k then type", "abcdef", 1, {CTRL_K, 'z'}, "az", 2},
      {"page keys type nothing", "ab", 2, {VWT_KEY_PGUP, VWT_KEY_PGDN, 0xC3, VWT_KEY_PGDN, 0xA9}, "ab", 2},
      {"a cursor inside a character goes to its start", "\xE6\x97\xA5", 1, {'x'}, "x\xE6\x97\xA5", 1},
  };
  for (const row& r : rows) {
    char buf[9 + 4];
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf + 9, "GRD", 4);
    std::strcpy(buf, r.text);
    vwt_textentry e = vwt_textentry_record(0, 0, 8, 1, buf, 8);
    e.state = VWT_TEXTENTRY_EDITING;
    e.xpos = r.xpos;
    for (u8 k : r.keys) vwt_textentry_input(k, &e);
    EXPECT_STREQ(buf, r.want) << r.name;
    EXPECT_EQ(e.xpos, r.want_xpos) << r.name;
    // Deleting a character of several bytes can leave some of them behind the new terminator,
    // where the string comparison can't see them; the rest of the row has to be zero too.
    for (int i = static_cast<int>(std::strlen(buf)); i < 9; ++i) EXPECT_EQ(buf[i], '\0') << r.name << " byte " << i;
    EXPECT_STREQ(buf + 9, "GRD") << r.name;
  }
}

// The keys that type a UTF-8 text, one byte each.
std::vector<u8> keys_of(const std::string& text, std::vector<u8> after = {}) {
  // Building from the iterators converts each char to u8, so a byte such as 0xC3 arrives as that
  // value even where char is signed.
  std::vector<u8> keys(text.begin(), text.end());
  keys.insert(keys.end(), after.begin(), after.end());
  return keys;
}

// A row of 3 characters in 12 bytes: full at 3 characters of any length,
// as a row of 3 bytes is full at 3 letters; and where the bytes run out
// first, a character that would not fit whole is refused.
TEST(VwtTextentry, CharacterLimit) {
  constexpr u8 HOME = VWT_KEY_HOME;
  constexpr u8 END = VWT_KEY_END;
  constexpr u8 DEL = VWT_KEY_DELETE;
  // The texts are std::string because the loop below builds them at run time; pointers to its
  // temporaries would dangle once the row is stored.
  struct row {
    std::string name;
    // Capacity of the row in bytes, apart from the limit of 3 characters that every case shares.
    u8 bytes;
    std::vector<u8> keys;
    std::string want;
    u8 want_xpos;
  };
  std::vector<row> rows;
  // Characters of one to four bytes. With the four-byte one, three characters fill the 12 bytes
  // exactly, so both limits are met at once.
  for (const std::string c : {"a", "\xC3\xBC", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}) {
    const std::string two = c + c;
    const std::string three = two + c;
    const u8 n = static_cast<u8>(c.size());
    // On a full row the cursor rests on the third character's first byte: with 日, n is 3 and last
    // is 6, not 9.
    const u8 last = static_cast<u8>(2 * n);  // the third character's byte
    const std::string of = " (" + std::to_string(n) + " bytes)";
    rows.push_back({"up to the limit" + of, 12, keys_of(three), three, last});
    rows.push_back({"one past it takes the last place" + of, 12, keys_of(three + "z"), two + "z", last});
    rows.push_back({"one past it before the text" + of, 12, keys_of(three, {HOME, 'z'}), "z" + two, 1});
    rows.push_back({"right stops on the last" + of, 12, keys_of(three, {HOME, RIGHT, RIGHT, RIGHT}), three, last});
    rows.push_back({"end on a full row" + of, 12, keys_of(three, {HOME, END}), three, last});
    rows.push_back({"backspace on the last of a full row" + of, 12, keys_of(three, {BS}), two, last});
    // The first Backspace removes the third character, under the cursor, and the second the one
    // before it. One character is left and 'z' lands after it, so with 日 the cursor ends at 4.
    rows.push_back({"backspace, then it takes one again" + of, 12, keys_of(three, {BS, BS, 'z'}), c + "z",
                    static_cast<u8>(n + 1)});
    rows.push_back({"delete at the start" + of, 12, keys_of(three, {HOME, DEL}), two, 0});
    // Left goes from the third character to the second, so Backspace removes the first and the
    // cursor ends at 0.
    rows.push_back({"backspace in the middle" + of, 12, keys_of(three, {LEFT, BS}), two, 0});
  }
  // Four bytes and two more make six, over the five allowed, although only one of the three places
  // is taken.
  rows.push_back({"the bytes run out first", 5, keys_of("\xF0\x9F\x98\x80\xC3\xBC"), "\xF0\x9F\x98\x80", 4});
  // The refused character leaves nothing behind, so 'a' takes the fifth byte. The row is now full
  // by bytes, and the cursor stands on the 'a' at 4 instead of after it.
  rows.push_back({"a letter still fits", 5, keys_of("\xF0\x9F\x98\x80\xC3\xBC" "a"), "\xF0\x9F\x98\x80" "a", 4});
  for (const row& r : rows) {
    char buf[13 + 4];
    std::memset(buf, 0, sizeof buf);
    std::memcpy(buf + 13, "GRD", 4);
    vwt_textentry e = vwt_textentry_record(0, 0, 3, 1, buf, r.bytes, nullptr, 3);
    e.state = VWT_TEXTENTRY_EDITING;
    for (u8 k : r.keys) vwt_textentry_input(k, &e);
    EXPECT_EQ(std::string(buf), r.want) << r.name;
    EXPECT_EQ(e.xpos, r.want_xpos) << r.name;
    // The scan covers all 13 bytes even when the entry was given only 5, so a write past the
    // smaller limit shows up too.
    for (int i = static_cast<int>(std::strlen(buf)); i < 13; ++i) EXPECT_EQ(buf[i], '\0') << r.name << " byte " << i;
    EXPECT_STREQ(buf + 13, "GRD") << r.name;
  }
}

// Rows of a multi-line entry each hold their count, typed on the memory
// console, and Up and Down keep the cursor within a full row.
TEST(VwtTextentry, CharacterLimitInRowsOnTheScreen) {
  gui_reset();
  // Each row takes its 12 bytes and a terminator, so the second starts at byte 13.
  static char buf[2 * 13];
  std::memset(buf, 0, sizeof buf);
  vwt_window w;
  vwt_textentry e = vwt_textentry_record(0, 0, 4, 2, buf, 12, vwt_textentry_multiline_handler, 3);
  gui_app_start([&] {
    vwt_window_new(&w, 10, 4, "Rows");
    vwt_add_widget(&w, &e);
    w.focused = &e.head;
    vwt_window_open(&w);
  });
  // The fourth "ü" replaces the third because the row is full at 3. Enter moves to the second row,
  // where 'c' replaces 'b' in the same way and leaves the cursor at byte 4: three for 日 and one
  // for 'a'.
  gui_type("\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\r\xE6\x97\xA5" "ab" "c");
  EXPECT_STREQ(buf, "\xC3\xBC\xC3\xBC\xC3\xBC");
  EXPECT_STREQ(buf + 13, "\xE6\x97\xA5" "ac");
  EXPECT_EQ(e.xpos, 4);
  gui_keys({UP});
  EXPECT_EQ(e.ypos, 0);
  EXPECT_EQ(e.xpos, 4);  // column 3 is past the row's last place: on "ü"
  gui_keys({VWT_KEY_DELETE});
  EXPECT_STREQ(buf, "\xC3\xBC\xC3\xBC");
  // Content starts one column inside the frame and two rows below w.y: the frame's top is drawn at
  // w.y + 1.
  EXPECT_EQ(gui_text(w.x + 1, w.y + 2, 6), ">\xC3\xBC\xC3\xBC  <");
}

TEST(VwtTextentry, EditingStaysInItsRowAndClearEmptiesAll) {
  char buf[3 * 6];
  std::memset(buf, 0, sizeof buf);
  std::strcpy(buf, "top");
  std::strcpy(buf + 6, "mid");
  std::strcpy(buf + 12, "bot");
  vwt_textentry e = vwt_textentry_record(0, 0, 5, 3, buf, 5);
  e.ypos = 1;
  e.xpos = 3;
  // The row goes "midd", "middl", then "midde", as 'e' replaces the last letter of a full row.
  // Four Backspaces then leave "m". The casts give the list a single element type, which the loop
  // needs to deduce it.
  for (u8 k : {u8('d'), u8('l'), u8('e'), BS, BS, BS, BS}) vwt_textentry_input(k, &e);
  EXPECT_STREQ(buf, "top");
  EXPECT_STREQ(buf + 6, "m");
  EXPECT_STREQ(buf + 12, "bot");
  EXPECT_EQ(e.ypos, 1);

  // Set so that the check below shows that clearing resets text and cursor but does not end
  // editing.
  e.state = VWT_TEXTENTRY_EDITING;
  vwt_textentry_clear(&e);
  EXPECT_EQ(e.xpos, 0);
  EXPECT_EQ(e.ypos, 0);
  EXPECT_EQ(e.state, VWT_TEXTENTRY_EDITING);
  for (char c : buf) EXPECT_EQ(c, '\0');
}

TEST(VwtTextentry, MultilineHandlerMovesBetweenRows) {
  // handled is the handler's return value: 1 when it took the key, 0 when the key is left to its
  // caller, as with letters and with Enter on the last row.
  struct row {
    const char* name;
    u8 ypos, xpos, key;
    u8 handled, want_ypos, want_xpos;
  };
  // Rows: "ab", "abcde" (full), "".
  const row rows[] = {
      {"up on row 0", 0, 2, UP, 1, 0, 0},
      {"up cuts to the shorter row", 1, 4, UP, 1, 0, 2},
      {"down keeps the column", 0, 2, DOWN, 1, 1, 2},
      {"down cuts to the shorter row", 1, 4, DOWN, 1, 2, 0},
      {"down on the last row goes to its end", 2, 0, DOWN, 1, 2, 0},
      {"start of editing on a full row", 1, 0, 0, 1, 1, 4},
      {"enter moves to the next row's start", 0, 2, VWT_KEY_ENTER, 1, 1, 0},
      {"enter on the last row is not taken", 2, 0, VWT_KEY_ENTER, 0, 2, 0},
      {"characters are not taken", 1, 1, 'x', 0, 1, 1},
  };
  for (const row& r : rows) {
    char buf[18] = {};
    std::strcpy(buf, "ab");
    std::memcpy(buf + 6, "abcde", 5);
    vwt_textentry e = vwt_textentry_record(0, 0, 5, 3, buf, 5, vwt_textentry_multiline_handler);
    e.ypos = r.ypos;
    e.xpos = r.xpos;
    EXPECT_EQ(vwt_textentry_multiline_handler(r.key, &e), r.handled) << r.name;
    EXPECT_EQ(e.ypos, r.want_ypos) << r.name;
    EXPECT_EQ(e.xpos, r.want_xpos) << r.name;
  }
}

// Up and Down keep the screen column, whatever the rows' characters take
// in bytes and cells: rows "é日x" (x in column 3, byte 5) and "abcdef".
TEST(VwtTextentry, MultilineHandlerKeepsTheColumnInCells) {
  char buf[2 * 9] = {};
  std::strcpy(buf, "\xC3\xA9\xE6\x97\xA5x");
  std::strcpy(buf + 9, "abcdef");
  vwt_textentry e = vwt_textentry_record(0, 0, 8, 2, buf, 8, vwt_textentry_multiline_handler);
  e.xpos = 5;
  EXPECT_EQ(vwt_textentry_multiline_handler(DOWN, &e), 1);
  EXPECT_EQ(e.ypos, 1);
  // The cursor moved from byte 5 to byte 3: both are column 3, as "é" takes one cell and 日 two.
  EXPECT_EQ(e.xpos, 3);
  // Column 2 of the first row is the right half of 日: its start.
  e.xpos = 2;
  EXPECT_EQ(vwt_textentry_multiline_handler(UP, &e), 1);
  EXPECT_EQ(e.ypos, 0);
  // This 2 is a byte offset: 日 starts at byte 2 but in column 1.
  EXPECT_EQ(e.xpos, 2);
  e.ypos = 1;
  e.xpos = 6;  // after the text, column 6
  EXPECT_EQ(vwt_textentry_multiline_handler(UP, &e), 1);
  EXPECT_EQ(e.xpos, 6);  // after "é日x", four cells
}

// A window with an entry and a button after it, for the tests that go through focus and events.
// The window's focus points into the struct itself, so an object must stay where it is once make
// has run; a copy would still point at the first one's entry.
struct entry_window {
  vwt_window w;
  vwt_button after = vwt_button_record(0, 4, "After");
  // Room for three rows of 10 bytes and a terminator each, so make must not be given a height
  // above 3.
  char buf[3 * 11] = {};
  vwt_textentry entry;

  // Call it from within the application, as the tests do through gui_app_start.
  void make(u8 height, vwt_textentry_handler handler) {
    entry = vwt_textentry_record(0, 0, 10, height, buf, 10, handler);
    vwt_window_new(&w, 20, 6, "Entry");
    vwt_add_widget(&w, &entry);
    vwt_add_widget(&w, &after);
    w.focused = &entry.head;
    vwt_window_open(&w);
  }
};

TEST(VwtTextentry, EnterInTheWindowEndsEditingAndMovesOn) {
  gui_reset();
  entry_window ew;
  gui_app_start([&] { ew.make(3, vwt_textentry_multiline_handler); });
  // Each Enter here has a row below to move to, so it is used up as a cursor move and sends no
  // activation.
  gui_type("one\rtwo\rsix");
  EXPECT_STREQ(ew.buf, "one");
  EXPECT_STREQ(ew.buf + 11, "two");
  EXPECT_STREQ(ew.buf + 22, "six");
  EXPECT_EQ(ew.entry.state, VWT_TEXTENTRY_EDITING);
  EXPECT_EQ(gui_app_count(VWT_EV_WIDGET_ACTIVATE, &ew.entry), 0);

  // On the last row the multi-line handler does not take Enter. The entry then stops editing,
  // activates once, and the focus goes to the next widget.
  gui_keys({VWT_KEY_ENTER});
  EXPECT_EQ(ew.entry.state, VWT_TEXTENTRY_IDLE);
  EXPECT_EQ(gui_app_count(VWT_EV_WIDGET_ACTIVATE, &ew.entry), 1);
  EXPECT_EQ(ew.w.focused, &ew.after.head);
  int x = ew.w.x + 1;
  int y = ew.w.y + 2;
  EXPECT_EQ(gui_text(x, y + 2, 12), "|six       |");
}

TEST(VwtTextentry, LineHandlerReportsEachLineAndKeepsEditing) {
  gui_reset();
  entry_window ew;
  gui_app_start([&] { ew.make(1, vwt_textentry_line_handler); });
  gui_type("ls\r");
  EXPECT_EQ(gui_app_count(VWT_EV_WIDGET_ACTIVATE, &ew.entry), 1);
  // The line handler leaves the text in place for its owner; without clearing it, "cd" would be
  // typed after "ls".
  gui_app_call([&] { vwt_textentry_clear(&ew.entry); });
  gui_type("cd\r");
  EXPECT_EQ(gui_app_count(VWT_EV_WIDGET_ACTIVATE, &ew.entry), 2);
  EXPECT_STREQ(ew.buf, "cd");
  EXPECT_EQ(ew.entry.state, VWT_TEXTENTRY_EDITING);
  EXPECT_EQ(ew.w.focused, &ew.entry.head);
  EXPECT_EQ(gui_text(ew.w.x + 1, ew.w.y + 2, 4), ">cd ");
}

TEST(VwtTextentry, ALineTypedAheadWaitsUntilTheOneBeforeIsHandled) {
  gui_reset();
  entry_window ew;
  gui_app_start([&] { ew.make(1, vwt_textentry_line_handler); });
  // Pasted: both lines are waiting when the toolkit looks.
  con_mem_type("ps\rls\r");
  gui_step();
  EXPECT_STREQ(ew.buf, "ps");
  // The keys "ls" and Enter stay with the console: reading stopped at the first Enter, or "ls"
  // would have changed the line before its owner saw it.
  EXPECT_EQ(con_mem_keys_left(), 3);
  // The step delivered the activation: its owner reads and clears the
  // line, and the next step goes on with the keys.
  ASSERT_EQ(gui_app_count(VWT_EV_WIDGET_ACTIVATE, &ew.entry), 1);
  gui_app_call([&] { vwt_textentry_clear(&ew.entry); });
  gui_step();
  EXPECT_STREQ(ew.buf, "ls");
  EXPECT_EQ(con_mem_keys_left(), 0);
  EXPECT_EQ(gui_app_count(VWT_EV_WIDGET_ACTIVATE, &ew.entry), 2);

  // While the activation waits behind other events, no key is read.
  gui_app_call([&] {
    vwt_textentry_clear(&ew.entry);
    // These are queued before the keys are typed, so the activation has to line up behind them.
    for (int i = 0; i < 3; ++i) (void)ek_queue_event(ek_current->id, 1, nullptr);
  });
  con_mem_type("a\rb");
  gui_step(3);
  // Three steps go by with the activation still queued, and 'b' stays unread.
  EXPECT_STREQ(ew.buf, "a");
  EXPECT_EQ(con_mem_keys_left(), 1);
  gui_step(2);
  EXPECT_EQ(gui_app_count(VWT_EV_WIDGET_ACTIVATE, &ew.entry), 3);
  // Reading goes on once the activation is delivered, even though this time the test has not
  // cleared the line.
  EXPECT_EQ(con_mem_keys_left(), 0);
}

}  // namespace
