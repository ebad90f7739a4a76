// The editor on the booted desktop: its window, the editing keys and the
// cursor mark, files loaded into the lines, and the file-selection dialog
// over a folder of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "apps/editor/editor.h"
#include "console/con_mem.h"
#include "support/desktop_fixture.h"
#include "support/gui_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr u8 L = VWT_KEY_LEFT;
constexpr u8 R = VWT_KEY_RIGHT;
constexpr u8 U = VWT_KEY_UP;
constexpr u8 D = VWT_KEY_DOWN;
constexpr u8 ENTER = VWT_KEY_ENTER;
constexpr u8 BS = VWT_KEY_BACKSPACE;

void editor_open() {
  desktop_boot();
  desktop_choose("Editor");
  ASSERT_EQ(vwt_top_window(), &editor_window);
}

// A key that the editor ignores: it takes the focus off "Open", so that
// Enter reaches the editor as a key rather than activating the button.
void drop_focus() {
  gui_keys({BS});
  ASSERT_EQ(editor_window.focused, nullptr);
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Line i's text as stored, without the cursor mark.
std::string line_text(u8 i) {
  const editor_line* l = editor_line_at(i);
  std::string s(l->text, sizeof l->text);
  if (i == editor_cursor_line) s[editor_cursor_col] = static_cast<char>(s[editor_cursor_col] ^ 0x80);
  return s.substr(0, s.find('\0'));
}

// Line i as the window shows it.
std::string screen_line(u8 i) { return rtrim(desktop_window_row(&editor_window, i + 1)); }

// Hands the name to the editor the way the dialog does.
void load(const char* name) {
  std::strncpy(editor_dialog.name.data(), name, FILE_DIALOG_NAME_LEN);
  ASSERT_EQ(ek_queue_event(editor_instance.pid, 0, editor_dialog.name.data()), 0);
  desktop_settle();
}

std::string lines_of(int n, const char* prefix = "line ") {
  std::string s;
  for (int i = 0; i < n; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

TEST(Editor, OpensWithSixteenEmptyLinesAndTheCursorMarked) {
  editor_open();
  EXPECT_LT(desktop_menu_index("Editor"), desktop_menu_index("Calculator"));
  EXPECT_EQ(desktop_menu_index("Calculator"), desktop_menu_index("Editor") + 1);
  EXPECT_EQ(editor_window.width, 34);
  EXPECT_EQ(editor_window.height, 19);
  EXPECT_NE(gui_row(editor_window.y + 1).find("[Editor]"), std::string::npos);
  EXPECT_EQ(editor_window.focused, &editor_open_button.head);
  EXPECT_EQ(desktop_window_row(&editor_window, 0).substr(0, 6), "[Open]");
  for (u8 i = 0; i < EDITOR_LINES; ++i) EXPECT_EQ(line_text(i), "") << "line " << int(i);
  EXPECT_EQ(editor_status_text[0], '\0');

  // The mark is the cell under the cursor drawn reversed; it follows the
  // cursor and leaves the text as it was.
  drop_focus();
  gui_type("ab");
  const int x = editor_window.x + 1;
  const int y = editor_window.y + 3;
  EXPECT_EQ(screen_line(0).substr(0, 2), "ab");
  EXPECT_EQ(con_mem_at(x + 2, y).attr, con_swap_nibbles(0x1F));
  EXPECT_EQ(con_mem_at(x + 1, y).attr, 0x1F);
  gui_keys({L});
  EXPECT_EQ(con_mem_at(x + 1, y).attr, con_swap_nibbles(0x1F));
  EXPECT_EQ(con_mem_at(x + 1, y).glyph, 'b');
  EXPECT_EQ(con_mem_at(x + 2, y).attr, 0x1F);
  EXPECT_EQ(line_text(0), "ab");

  // A second start neither opens a second window nor begins again.
  desktop_choose("Editor");
  EXPECT_EQ(desktop_count_processes("Editor"), 1);
  EXPECT_EQ(line_text(0), "ab");
}

TEST(Editor, Keys) {
  struct row {
    const char* what;
    std::string file;  // loaded first; the cursor starts at line 0, column 0
    std::vector<u8> keys;
    u8 line;
    u8 col;
    int check_line;  // -1: no line checked
    std::string text;
  };
  const std::string a32(32, 'a');
  const std::vector<u8> type32(32, 'a');
  std::vector<u8> to15(15, D);
  std::vector<u8> on15 = to15;
  on15.insert(on15.end(), type32.begin(), type32.end());
  const std::vector<row> rows = {
      {"32 characters wrap to the next line", "", type32, 1, 0, 0, a32},
      {"the 33rd goes on the next line", "", [&] { auto k = type32; k.push_back('b'); return k; }(), 1, 1, 1, "b"},
      {"on line 15 the wrap stays on the line", "", on15, 15, 0, 15, a32},
      {"insert moves the rest right, column 31's character out of sight", a32 + "\n", {'X'}, 0, 1, 0, "X" + a32},
      {"insert in the middle", "abcd\n", {R, R, 'X'}, 0, 3, 0, "abXcd"},
      {"right stops at the end of the text", "ab\n", {R, R, R, R}, 0, 2, 0, "ab"},
      {"right stops at the last column of a long line", std::string(40, 'c') + "\n",
       std::vector<u8>(40, R), 0, 32, -1, ""},
      {"left at column 0 of line 3 goes to the end of line 2", "l0\nline1\nxy\nabc\n", {D, D, D, L}, 2, 2, -1, ""},
      {"left at column 0 of line 0 stays", "abc\n", {L}, 0, 0, -1, ""},
      {"left moves back one", "abc\n", {R, R, L}, 0, 1, -1, ""},
      {"left onto a long line stops at the last column", std::string(45, 'd') + "\nx\n", {D, L}, 0, 32, -1, ""},
      {"Enter goes to column 0 of the next line", "abc\n", {R, R, ENTER}, 1, 0, -1, ""},
      {"down stops at line 15", "", std::vector<u8>(20, D), 15, 0, -1, ""},
      {"Enter on line 15 stays there", "abc\n", [&] { auto k = to15; k.push_back(R); k.push_back(ENTER); return k; }(),
       15, 0, -1, ""},
      {"up stops at line 0 and keeps the column", "abcd\nabcd\n", {R, R, R, D, U, U}, 0, 3, -1, ""},
      {"backspace does nothing", "abc\n", {R, BS}, 0, 1, 0, "abc"},
      {"typing past a shorter line's end fills the gap with spaces", "abcdef\nab\n", {R, R, R, R, R, D, 'X'}, 1, 6, 1,
       "ab   X"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    editor_open();
    temp_dir dir;
    dir.write("f", c.file);
    load("f");
    drop_focus();
    gui_keys(c.keys);
    EXPECT_EQ(editor_cursor_line, c.line);
    EXPECT_EQ(editor_cursor_col, c.col);
    if (c.check_line >= 0) {
      const u8 n = static_cast<u8>(c.check_line);
      EXPECT_EQ(line_text(n), c.text);
      // The window shows the first 32 characters of it, and the mark on
      // the end of the text as the console's placeholder.
      std::string shown = c.text.substr(0, 32);
      if (n == c.line && c.col == c.text.size() && c.col < 32) shown += '?';
      EXPECT_EQ(screen_line(n).substr(0, 32), shown);
    }
  }
}

TEST(Editor, LoadsFilesIntoTheLines) {
  editor_open();
  temp_dir dir;

  // Carriage returns are kept at the ends of the lines.
  dir.write("crlf", "ab\r\ncd\r\n");
  load("crlf");
  EXPECT_EQ(line_text(0), "ab\r");
  EXPECT_EQ(line_text(1), "cd\r");
  EXPECT_EQ(screen_line(1), "cd?");  // the console shows the control byte as its placeholder

  // A 70-character line: its first 60 on one line, the 61st dropped, the
  // last nine on the next.
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += static_cast<char>('0' + i % 10);
  dir.write("long", seventy + "\nnext\n");
  load("long");
  EXPECT_EQ(line_text(0), seventy.substr(0, 60));
  EXPECT_EQ(line_text(1), seventy.substr(61));
  EXPECT_EQ(line_text(2), "next");
  EXPECT_EQ(screen_line(0), seventy.substr(0, 32));

  // Three lines after ten: lines 4 to 10 of the earlier file stay.
  dir.write("ten", lines_of(10, "ten "));
  dir.write("three", lines_of(3, "new "));
  load("ten");
  load("three");
  for (u8 i = 0; i < 3; ++i) EXPECT_EQ(line_text(i), "new " + std::to_string(i));
  for (u8 i = 3; i < 10; ++i) EXPECT_EQ(line_text(i), "ten " + std::to_string(i));
  EXPECT_EQ(screen_line(9), "ten 9");
  EXPECT_EQ(line_text(10), "");

  // Past 16 lines nothing more is read.
  dir.write("twenty", lines_of(20));
  load("twenty");
  for (u8 i = 0; i < EDITOR_LINES; ++i) EXPECT_EQ(line_text(i), "line " + std::to_string(i));

  // The last line of a file without a final line feed ends where the file
  // does, not in what the line held before.
  dir.write("tail", "ab");
  load("tail");
  EXPECT_EQ(line_text(0), "ab");
  EXPECT_EQ(line_text(1), "line 1");

  // A byte with bit 7 set under the cursor comes back unchanged when the
  // cursor moves on.
  dir.write("high", "\xE9z\n");
  load("high");
  drop_focus();
  gui_keys({R});
  EXPECT_EQ(line_text(0), "\xE9z");
  EXPECT_EQ(editor_status_text[0], '\0');
}

TEST(Editor, FileThatCannotBeOpenedAndTheStatusRules) {
  editor_open();
  temp_dir dir;
  dir.write("f", "kept\n");
  load("f");
  load("nosuch");
  EXPECT_STREQ(editor_status_text.data(), "Could not open file nosuch");
  EXPECT_EQ(rtrim(desktop_window_row(&editor_window, 18)), "Could not open file nosuch");
  EXPECT_EQ(line_text(0), "kept");
  // A folder opens on this host but gives no bytes: it is no file either.
  dir.folder("sub");
  load("sub");
  EXPECT_STREQ(editor_status_text.data(), "Could not open file sub");
  EXPECT_EQ(line_text(0), "kept");

  // The status holds 33 characters; the label shows 32 of them.
  load("abcdefghijklmnopq");
  EXPECT_STREQ(editor_status_text.data(), "Could not open file abcdefghijklm");
  EXPECT_EQ(rtrim(desktop_window_row(&editor_window, 18)), "Could not open file abcdefghijkl");

  // A first text longer than 32 characters leaves the status alone.
  editor_status(std::string(33, 'x').c_str(), "");
  EXPECT_STREQ(editor_status_text.data(), "Could not open file abcdefghijklm");
  editor_status(std::string(32, 'y').c_str(), "zz");
  EXPECT_STREQ(editor_status_text.data(), (std::string(32, 'y') + "z").c_str());
}

// The dialog's rows as the screen shows them: the marker columns and names.
std::string dialog_row(int r) {
  const vwt_window* d = vwt_current_dialog();
  return gui_text(d->x + 1, d->y + 2 + r, d->width);
}

// The listed names, in the dialog's order.
std::vector<std::string> listed() {
  std::vector<std::string> out;
  for (int i = 0; i < editor_dialog.count; ++i) {
    const char* n = editor_dialog.names.data() + i * FILE_DIALOG_NAME_LEN;
    out.emplace_back(n, strnlen(n, FILE_DIALOG_NAME_LEN));
  }
  return out;
}

TEST(Editor, DialogListsTheFolderAndSelectsAmongTheFirstFourteen) {
  editor_open();
  temp_dir dir;
  for (int i = 0; i < 20; ++i) dir.write("file" + std::to_string(i), "f" + std::to_string(i) + "\n");
  dir.write(std::string(25, 'n'), "");
  const int fds = temp_open_descriptors();

  gui_keys({ENTER});  // "Open" has the focus
  desktop_settle();
  ASSERT_EQ(vwt_current_dialog(), &editor_dialog.window);
  EXPECT_EQ(editor_dialog.window.width, 20);
  EXPECT_EQ(editor_dialog.window.height, 19);
  std::vector<std::string> names = listed();
  ASSERT_EQ(names.size(), 23u);  // ".", ".." and the 21 files
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).count(std::string(17, 'n')), 1u);
  EXPECT_FALSE(editor_dialog.reading);
  EXPECT_EQ(temp_open_descriptors(), fds) << "the directory was not closed";
  // The first 14 names are shown, the name field is empty until a move.
  EXPECT_EQ(dialog_row(1).substr(0, 19), ">" + (names[0] + std::string(17, ' ')).substr(0, 17) + "<");
  EXPECT_EQ(rtrim(dialog_row(14).substr(1, 17)), names[13]);
  EXPECT_EQ(editor_dialog.name[0], '\0');

  gui_keys({D, D});
  EXPECT_EQ(editor_dialog.selection, 2);
  EXPECT_EQ(dialog_row(1)[0], ' ');
  EXPECT_EQ(dialog_row(3)[0], '>');
  EXPECT_EQ(dialog_row(3)[18], '<');
  EXPECT_STREQ(editor_dialog.name.data(), names[2].c_str());
  EXPECT_EQ(rtrim(dialog_row(16).substr(1)), "|" + names[2] + std::string(17 - names[2].size(), ' ') + "|");

  gui_keys(std::vector<u8>(20, D));
  EXPECT_EQ(editor_dialog.selection, 13);
  EXPECT_STREQ(editor_dialog.name.data(), names[13].c_str());
  gui_keys(std::vector<u8>(20, U));
  EXPECT_EQ(editor_dialog.selection, 0);
  EXPECT_STREQ(editor_dialog.name.data(), names[0].c_str());

  // Other keys do nothing, in the dialog or behind it.
  gui_type("xyz");
  gui_keys({ENTER, R});
  EXPECT_EQ(line_text(0), "");
  EXPECT_EQ(vwt_current_dialog(), &editor_dialog.window);

  // A file chosen with the cursor keys and the button is loaded: the first
  // of the "file" names (the folder's order is the host's).
  int pick = 0;
  while (pick < 14 && names[pick].rfind("file", 0) != 0) ++pick;
  ASSERT_LT(pick, 14);
  gui_keys(std::vector<u8>(pick, D));
  gui_keys({VWT_KEY_TAB, VWT_KEY_TAB});
  ASSERT_EQ(editor_dialog.window.focused, &editor_dialog.choose_button.head);
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  const std::string content = "f" + names[pick].substr(4);
  EXPECT_EQ(line_text(0), content);
  EXPECT_EQ(screen_line(0), content);
}

TEST(Editor, DialogTakesATypedNameAndListsAtMostForty) {
  editor_open();
  temp_dir dir;
  for (int i = 0; i < 45; ++i) dir.write("n" + std::to_string(i), "");
  dir.write("typed.txt", "typed line\n");
  const int fds = temp_open_descriptors();

  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(editor_dialog.count, 40);
  EXPECT_EQ(temp_open_descriptors(), fds);

  // Tab reaches the name field first; the name typed there is loaded.
  gui_keys({VWT_KEY_TAB});
  gui_type("typed.txt");
  gui_keys({ENTER, ENTER});
  desktop_settle();
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(line_text(0), "typed line");
  EXPECT_EQ(editor_status_text[0], '\0');
}

TEST(Editor, QuittingWithTheDialogOpenClosesItAndTheDirectory) {
  editor_open();
  temp_dir dir;
  for (int i = 0; i < 10; ++i) dir.write("q" + std::to_string(i), "");
  const int fds = temp_open_descriptors();
  // Part of the listing only, then the process list's exit request.
  con_mem_push_key(ENTER);
  gui_step(4);
  ASSERT_TRUE(editor_dialog.reading);
  ASSERT_LT(editor_dialog.count, 12);
  (void)ek_queue_event(editor_instance.pid, EK_EV_EXIT, nullptr);
  desktop_settle();
  EXPECT_EQ(editor_instance.pid, EK_ID_ALL);
  EXPECT_EQ(desktop_count_processes("Editor"), 0);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_FALSE(editor_dialog.reading);
  EXPECT_EQ(temp_open_descriptors(), fds);

  // Started again, it opens as new and its dialog lists the folder afresh.
  desktop_choose("Editor");
  EXPECT_EQ(line_text(0), "");
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(editor_dialog.count, 12);
}

}  // namespace
