// The editor on the booted desktop: its window and cursor, the editing keys
// with their joins and splits, scrolling through a text larger than the
// window, loading and saving against real files (byte for byte, a failed
// save, names refused), quitting with unsaved changes, and the
// file-selection dialog over a folder of its own.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/editor/editor.h"
#include "console/con_mem.h"
#include "fs/fs_mem.h"
#include "support/desktop_fixture.h"
#include "support/gui_fixture.h"
#include "support/temp_dir.h"

namespace {

constexpr u8 L = VWT_KEY_LEFT;
constexpr u8 R = VWT_KEY_RIGHT;
constexpr u8 U = VWT_KEY_UP;
constexpr u8 D = VWT_KEY_DOWN;
constexpr u8 HOME = VWT_KEY_HOME;
constexpr u8 END = VWT_KEY_END;
constexpr u8 PGUP = VWT_KEY_PGUP;
constexpr u8 PGDN = VWT_KEY_PGDN;
constexpr u8 DEL = VWT_KEY_DELETE;
constexpr u8 ENTER = VWT_KEY_ENTER;
constexpr u8 BS = VWT_KEY_BACKSPACE;
constexpr u8 CTRL_S = 19;

void editor_open() {
  desktop_boot();
  desktop_choose("Editor");
  ASSERT_EQ(vwt_top_window(), &editor_window);
}

// A key that changes nothing in an empty text takes the focus off "Open",
// so that Enter reaches the editor as a key.
void drop_focus() {
  gui_keys({HOME});
  ASSERT_EQ(editor_window.focused, nullptr);
}

// The text as the editor would write it.
std::string text_bytes() {
  std::string out;
  EXPECT_TRUE(editor_text_write(
      [](std::span<const char> p, void* ctx) {
        static_cast<std::string*>(ctx)->append(p.data(), p.size());
        return true;
      },
      &out));
  return out;
}

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Text row r of the window as shown.
std::string screen_row(u8 r) { return gui_rtrim(desktop_window_row(&editor_window, r + 1)); }
std::string status() { return gui_rtrim(desktop_window_row(&editor_window, 18)); }
std::string info() { return gui_rtrim(desktop_window_row(&editor_window, 17)); }

// Opens the file through the Open button and the dialog's name field.
void load(const char* name) {
  editor_window.focused = &editor_open_button.head;
  gui_keys({ENTER});
  desktop_settle();
  ASSERT_EQ(vwt_current_dialog(), &editor_dialog.window);
  std::snprintf(editor_dialog.name.data(), editor_dialog.name.size(), "%s", name);
  editor_dialog.window.focused = &editor_dialog.choose_button.head;
  gui_keys({ENTER});
  desktop_settle();
  ASSERT_EQ(vwt_current_dialog(), nullptr);
}

std::string lines_of(int n, const char* prefix = "line ") {
  std::string s;
  for (int i = 0; i < n; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

TEST(Editor, OpensEmptyWithTheCursorAndItsPosition) {
  editor_open();
  EXPECT_EQ(desktop_menu_index("Calculator"), desktop_menu_index("Editor") + 1);
  EXPECT_EQ(editor_window.width, 34);
  EXPECT_EQ(editor_window.height, 19);
  EXPECT_EQ(editor_window.focused, &editor_open_button.head);
  EXPECT_EQ(desktop_window_row(&editor_window, 0).substr(0, 23), "[Open] [Save] [Save as]");
  EXPECT_EQ(text_bytes(), "");
  EXPECT_EQ(info(), "Ln 1/1 Col 1");

  // The cursor is the reversed cell at its place; the text is unmarked.
  drop_focus();
  gui_type("ab");
  const int x = editor_window.x + 1;
  const int y = editor_window.y + 3;
  EXPECT_EQ(screen_row(0), "ab");
  EXPECT_EQ(con_mem_at(x + 2, y).attr, con_swap_nibbles(0x1F));
  EXPECT_EQ(con_mem_at(x + 1, y).attr, 0x1F);
  gui_keys({L});
  EXPECT_EQ(con_mem_at(x + 1, y).attr, con_swap_nibbles(0x1F));
  EXPECT_EQ(con_mem_at(x + 1, y).glyph, 'b');
  EXPECT_EQ(con_mem_at(x + 2, y).attr, 0x1F);
  EXPECT_EQ(info(), "Ln 1/1 Col 2 (modified)");

  // A second start neither opens a second window nor begins again.
  desktop_choose("Editor");
  EXPECT_EQ(desktop_count_processes("Editor"), 1);
  EXPECT_EQ(text_bytes(), "ab");
}

TEST(Editor, KeysEditAndJoinLines) {
  struct row {
    const char* what;
    std::string file;  // loaded first; the cursor starts at line 1, column 1
    std::vector<u8> keys;
    std::string bytes;  // the text afterwards, as saved
    u16 line;           // the cursor afterwards
    u16 byte;
  };
  const std::string a40(40, 'a');
  const std::vector<row> rows = {
      {"typing inserts", "abcd", {R, R, 'X', 'Y'}, "abXYcd", 0, 4},
      {"a long line takes more than the shown columns", "", std::vector<u8>(40, 'a'), a40, 0, 40},
      {"Enter splits the line", "abcd\nz\n", {R, ENTER}, "a\nbcd\nz\n", 1, 0},
      {"Enter at a CR LF line's end keeps its kind of end", "ab\r\ncd", {END, ENTER, 'x'}, "ab\r\nx\r\ncd", 1, 1},
      {"Enter on a last line without end takes the text's kind", "a\r\nb", {D, END, ENTER}, "a\r\nb\r\n", 2, 0},
      {"Backspace deletes the character before", "abc", {END, BS}, "ab", 0, 2},
      {"Backspace at the start of a line joins it to the one before", "ab\ncd\n", {D, BS}, "abcd\n", 0, 2},
      {"the joined line ends as the lower one did", "ab\ncd\r\nef", {D, BS}, "abcd\r\nef", 0, 2},
      {"Backspace at the very start does nothing", "ab", {BS}, "ab", 0, 0},
      {"Delete deletes the character under the cursor", "abc", {R, DEL}, "ac", 0, 1},
      {"Delete at a line's end joins the next line", "ab\ncd\nef", {END, DEL}, "abcd\nef", 0, 2},
      {"Delete at the end of the text does nothing", "ab", {END, DEL}, "ab", 0, 2},
      {"a two-byte character is deleted whole", "x\xC3\xA9y", {R, R, BS}, "xy", 0, 1},
      {"and stepped over whole", "\xC3\xA9\xE2\x80\x94z", {R, R, DEL}, "\xC3\xA9\xE2\x80\x94", 0, 5},
      {"a typed character arrives in bytes and goes in whole", "ab", {R, 0xC3, 0xBC, 0xE2, 0x80, 0x94},
       "a\xC3\xBC\xE2\x80\x94" "b", 0, 6},
      {"Left at a line's start goes to the end of the one before", "l0\nline1\nxy", {D, D, L}, "l0\nline1\nxy", 1, 5},
      {"Right stops at the end of the text", "ab\ncd", {R, R, R, R}, "ab\ncd", 0, 2},
      {"Up and Down keep the column over a shorter line", "abcdef\nab\nabcdef", {END, D, D}, "abcdef\nab\nabcdef",
       2, 6},
      {"Home and End", "abcdef", {END, L, 'x', HOME, 'y'}, "yabcdexf", 0, 1},
      {"Page Down goes a window further, Page Up back", lines_of(40), {PGDN, PGDN, PGUP, 'x'},
       [] { std::string s = lines_of(40); s.insert(s.find("line 16"), "x"); return s; }(), 16, 1},
      {"Page Down stops at the last line", lines_of(10), {PGDN, PGDN}, lines_of(10), 10, 0},
      // What would not fit a line is refused, and the text stays whole.
      {"a full line takes no more", std::string(EDITOR_LINE_BYTES, 'a'), {END, 'x'},
       std::string(EDITOR_LINE_BYTES, 'a'), 0, EDITOR_LINE_BYTES},
      {"nor a join past its room", std::string(200, 'a') + "\n" + std::string(100, 'b'), {D, BS},
       std::string(200, 'a') + "\n" + std::string(100, 'b'), 1, 0},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    editor_open();
    temp_dir dir;
    dir.write("f", c.file);
    load("f");
    drop_focus();
    gui_keys(c.keys);
    EXPECT_EQ(text_bytes(), c.bytes);
    EXPECT_EQ(editor_txt.index, c.line);
    EXPECT_EQ(editor_txt.byte, c.byte);
  }
}

TEST(Editor, ScrollsToEveryLineAndSidewaysPastTheWindow) {
  editor_open();
  temp_dir dir;
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += static_cast<char>('0' + i % 10);
  dir.write("big", lines_of(30) + wide + "\n" + lines_of(10, "tail "));
  load("big");
  drop_focus();
  EXPECT_EQ(screen_row(15), "line 15");
  EXPECT_EQ(info(), "Ln 1/42 Col 1");

  // Down past the window's last row scrolls one line at a time.
  gui_keys(std::vector<u8>(20, D));
  EXPECT_EQ(editor_top, 5);
  EXPECT_EQ(screen_row(0), "line 5");
  EXPECT_EQ(screen_row(15), "line 20");
  EXPECT_EQ(info(), "Ln 21/42 Col 1");

  // The long line: End shows its last 32 columns, the cursor after them.
  gui_keys(std::vector<u8>(10, D));
  gui_keys({END});
  EXPECT_EQ(editor_left, 100 - 31);
  EXPECT_EQ(info(), "Ln 31/42 Col 101");
  const u8 row = static_cast<u8>(editor_txt.index - editor_top);
  EXPECT_EQ(screen_row(row), wide.substr(69));
  EXPECT_EQ(screen_row(static_cast<u8>(row - 1)), "") << "a short line shows nothing this far right";
  // Home brings the columns back.
  gui_keys({HOME});
  EXPECT_EQ(editor_left, 0);
  EXPECT_EQ(screen_row(row), wide.substr(0, 32));
  // A change far right lands where the cursor is.
  gui_keys(std::vector<u8>(50, R));
  gui_keys({'#'});
  EXPECT_EQ(editor_txt.line->len, 101);
  EXPECT_EQ(editor_txt.line->text[50], '#');

  // The last line is reachable, and Up brings the first back.
  gui_keys(std::vector<u8>(20, D));
  EXPECT_EQ(editor_txt.index, 41);
  EXPECT_EQ(screen_row(15), "") << "the empty line after the last line end";
  EXPECT_EQ(screen_row(14), "tail 9");
  gui_keys(std::vector<u8>(45, U));
  EXPECT_EQ(editor_top, 0);
  EXPECT_EQ(screen_row(0), "line 0");
}

// Bytes beyond ASCII show as the UTF-8 characters they are, cell for cell;
// the cursor covers a wide character's two cells; what is no character
// shows as U+FFFD and is kept as it was.
TEST(Editor, ShowsUtf8CellForCell) {
  editor_open();
  temp_dir dir;
  dir.write("u", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.\n\xFF\x01x\ta\n");
  load("u");
  drop_focus();
  EXPECT_EQ(screen_row(0), "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.");
  EXPECT_EQ(screen_row(1), "\xEF\xBF\xBD\xEF\xBF\xBDx a");
  const int x = editor_window.x + 1;
  const int y = editor_window.y + 3;
  EXPECT_EQ(con_mem_at(x + 13, y).glyph, u32{'.'}) << "the emoji takes cells 11 and 12";
  gui_keys(std::vector<u8>(6, R));  // onto 日
  EXPECT_EQ(info(), "Ln 1/3 Col 7");
  EXPECT_EQ(con_mem_at(x + 6, y).attr, con_swap_nibbles(0x1F));
  EXPECT_EQ(con_mem_at(x + 7, y).attr, con_swap_nibbles(0x1F));
  EXPECT_EQ(con_mem_at(x + 8, y).attr, 0x1F);
  gui_keys({END});
  EXPECT_EQ(info(), "Ln 1/3 Col 15");
  gui_keys({DEL, D, DEL});
  EXPECT_EQ(text_bytes(), "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.\xFF\x01" "x\ta\n");

  // A terminal without UTF-8 shows the 7-bit stand-ins, and the columns
  // count the cells they take.
  editor_open();
  con_mem_set_unicode(false);
  con_init();
  load("u");
  drop_focus();
  EXPECT_EQ(screen_row(0).substr(0, 7), "Grusse ");
  gui_keys(std::vector<u8>(6, R));
  EXPECT_EQ(info(), "Ln 1/3 Col 8");
  con_mem_set_unicode(true);
}

TEST(Editor, LoadingReplacesTheWholeText) {
  editor_open();
  temp_dir dir;
  dir.write("ten", lines_of(10, "ten "));
  dir.write("three", lines_of(3, "new "));
  load("ten");
  drop_focus();
  gui_keys(std::vector<u8>(8, D));
  load("three");
  EXPECT_EQ(text_bytes(), lines_of(3, "new "));
  EXPECT_EQ(editor_txt.index, 0) << "the cursor goes to the start of the new text";
  for (u8 r = 3; r < EDITOR_ROWS; ++r) EXPECT_EQ(screen_row(r), "") << "row " << int(r);
  EXPECT_STREQ(editor_file_name.data(), "three");
  EXPECT_FALSE(editor_txt.modified);

  // A file that cannot be opened leaves the text as it was.
  load("nosuch");
  EXPECT_EQ(status(), "Could not open file nosuch");
  EXPECT_EQ(text_bytes(), lines_of(3, "new "));
  // Nor does what is no regular file; a FIFO is refused at once rather
  // than waited on.
  dir.folder("sub");
  load("sub");
  EXPECT_EQ(status(), "Not a regular file: sub");
#if !defined(_WIN32)
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  load("fifo");
  EXPECT_EQ(status(), "Not a regular file: fifo");
#endif
  EXPECT_EQ(text_bytes(), lines_of(3, "new "));
  EXPECT_STREQ(editor_file_name.data(), "three");
}

TEST(Editor, AFileLargerThanThePoolIsRefusedWhole) {
  editor_open();
  temp_dir dir;
  dir.write("kept", "kept\n");
  load("kept");
  struct row {
    const char* what;
    std::string content;
    bool fits;
  };
  const std::vector<row> rows = {
      {"as many lines as the pool has", std::string(EDITOR_MAX_LINES - 1, '\n'), true},
      {"one more", std::string(EDITOR_MAX_LINES, '\n'), false},
      {"a line as long as a line holds, and its CR LF", std::string(EDITOR_LINE_BYTES, 'x') + "\r\n", true},
      {"a line one byte longer", std::string(EDITOR_LINE_BYTES + 1, 'x') + "\n", false},
      {"a CR with no LF after it is a byte of the line", std::string(EDITOR_LINE_BYTES, 'x') + "\r", false},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    dir.write("f", c.content);
    load("f");
    if (c.fits) {
      EXPECT_EQ(text_bytes(), c.content);
      load("kept");
    } else {
      EXPECT_EQ(status(), "Too large to edit: f");
      EXPECT_EQ(text_bytes(), "kept\n");
      EXPECT_STREQ(editor_file_name.data(), "kept");
    }
  }
}

TEST(Editor, BytesRoundTripExactly) {
  editor_open();
  temp_dir dir;
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != '\n') all += static_cast<char>(b);
  }
  const std::vector<std::string> files = {
      "", "\n", "\n\n", "a\nb\n", "no final newline", "a\r\nb\r\n", "mixed\r\nends\nlast\r\n",
      "lone\rcr\n\r", "\r\r\n", all, all + "\n" + all, std::string(EDITOR_LINE_BYTES, '\xE9'),
      "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC\n\xF0\x9F\x98\x80\n",
  };
  int i = 0;
  for (const std::string& f : files) {
    SCOPED_TRACE("file " + std::to_string(i++));
    dir.write("in", f);
    load("in");
    ASSERT_EQ(text_bytes(), f);
    drop_focus();
    gui_keys({CTRL_S});
    EXPECT_EQ(status(), "Saved in");
    EXPECT_EQ(file_bytes(dir.path() / "in"), f);
  }
}

// Save as, with the name typed over what the field holds.
void save_as(const std::string& name) {
  editor_window.focused = &editor_save_as_button.head;
  gui_keys({ENTER});
  desktop_settle();
  ASSERT_EQ(vwt_current_dialog(), &editor_dialog.window);
  ASSERT_EQ(editor_dialog.window.focused, &editor_dialog.name_entry.head);
  editor_dialog.name.fill('\0');
  gui_type(name.c_str());
  gui_keys({ENTER});
  desktop_settle();
}

TEST(Editor, SavesToItsFileAndAsATypedName) {
  editor_open();
  temp_dir dir;
  dir.write("notes", "one\r\ntwo\r\n");
  load("notes");
  drop_focus();
  gui_type("1 ");
  gui_keys({CTRL_S});
  EXPECT_EQ(file_bytes(dir.path() / "notes"), "1 one\r\ntwo\r\n");
  EXPECT_EQ(info(), "Ln 1/3 Col 3");

  // Save as: the field holds the file's name; a new name is typed over it.
  gui_keys({END, '!'});
  save_as("copy.txt");
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(status(), "Saved copy.txt");
  EXPECT_EQ(file_bytes(dir.path() / "copy.txt"), "1 one!\r\ntwo\r\n");
  EXPECT_EQ(file_bytes(dir.path() / "notes"), "1 one\r\ntwo\r\n");
  EXPECT_STREQ(editor_file_name.data(), "copy.txt");
  // From then on Save writes there; the Save button does what Ctrl+S does.
  gui_keys({'?'});
  editor_window.focused = &editor_save_button.head;
  gui_keys({ENTER});
  EXPECT_EQ(file_bytes(dir.path() / "copy.txt"), "1 one!?\r\ntwo\r\n");

  // Names that would leave the folder, or hold control bytes, are refused.
  for (const char* bad : {"a/b", "..", "..x", "x\\y", "/etc"}) {
    SCOPED_TRACE(bad);
    save_as(bad);
    EXPECT_EQ(status(), std::string("Not a name here: ") + bad);
    EXPECT_STREQ(editor_file_name.data(), "copy.txt");
  }
  EXPECT_FALSE(editor_name_ok("tab\there"));
  EXPECT_FALSE(editor_name_ok("del\x7F"));
  EXPECT_FALSE(editor_name_ok(""));
  EXPECT_TRUE(editor_name_ok("Gr\xC3\xBC\xC3\x9F" "e.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "b"));

}

TEST(Editor, SaveAsShowsTheNameAndANewTextIsNamedOnItsFirstSave) {
  editor_open();
  temp_dir dir;
  dir.write("notes", "x");
  load("notes");
  editor_window.focused = &editor_save_as_button.head;
  gui_keys({ENTER});
  desktop_settle();
  ASSERT_EQ(vwt_current_dialog(), &editor_dialog.window);
  EXPECT_STREQ(editor_dialog.name.data(), "notes");
  EXPECT_EQ(editor_dialog.window.focused, &editor_dialog.name_entry.head);
  vwt_dialog_close();
  file_dialog_init(&editor_dialog, 0);

  desktop_boot();
  desktop_choose("Editor");
  drop_focus();
  gui_type("fresh");
  gui_keys({CTRL_S});
  desktop_settle();
  ASSERT_EQ(vwt_current_dialog(), &editor_dialog.window);
  EXPECT_STREQ(editor_dialog.name.data(), "");
  gui_type("new.txt");
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(file_bytes(dir.path() / "new.txt"), "fresh");
  EXPECT_STREQ(editor_file_name.data(), "new.txt");
}

#if !defined(_WIN32)
// The name field holds a name's 31 characters whatever bytes they take,
// and refuses one more; the file is saved under the whole name.
TEST(Editor, TheNameFieldHoldsItsCharactersOfAnyLength) {
  editor_open();
  temp_dir dir;
  drop_focus();
  gui_type("text");
  std::string name;
  for (int i = 0; i < FILE_DIALOG_NAME_LEN; ++i) name += "\xC3\xBC";
  save_as(name + "\xC3\xBC");
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(std::string(editor_file_name.data()), name);
  EXPECT_EQ(file_bytes(dir.path() / name), "text");
  EXPECT_FALSE(editor_name_ok((name + "x").c_str()));
}

TEST(Editor, AFailedSaveLeavesTheOldFileAndSaysSo) {
  editor_open();
  temp_dir dir;
  const std::string old = lines_of(200, "old line ");
  dir.write("big", old);
  load("big");
  drop_focus();
  gui_type("new ");
  // A disk that fills up: the host refuses writes past a few bytes.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  gui_keys({CTRL_S});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, was);
  EXPECT_EQ(status(), "Could not save big");
  EXPECT_EQ(file_bytes(dir.path() / "big"), old);
  EXPECT_TRUE(editor_txt.modified);
  // Nothing else is left in the folder.
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++n;
  }
  EXPECT_EQ(n, 1);
  // Saved once the disk has room again.
  gui_keys({CTRL_S});
  EXPECT_EQ(file_bytes(dir.path() / "big"), "new " + old);
}
#endif

TEST(Editor, ClosingOrOpeningOverUnsavedChangesAsksFirst) {
  editor_open();
  temp_dir dir;
  dir.write("f", "abc\n");
  load("f");
  // Unchanged, the close button just ends it.
  editor_window.focused = &editor_window.close_button.head;
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(editor_instance.pid, EK_ID_ALL);

  desktop_choose("Editor");
  load("f");
  drop_focus();
  gui_keys({'x'});
  auto close = [] {
    editor_window.focused = &editor_window.close_button.head;
    gui_keys({ENTER});
    desktop_settle();
  };
  close();
  ASSERT_EQ(vwt_current_dialog(), &editor_ask_dialog);
  EXPECT_EQ(editor_ask_dialog.focused, &editor_ask_cancel_button.head);
  gui_keys({ENTER});  // Cancel
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(vwt_top_window(), &editor_window);
  EXPECT_EQ(text_bytes(), "xabc\n");

  // Save saves, then ends.
  close();
  editor_ask_dialog.focused = &editor_ask_save_button.head;
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(editor_instance.pid, EK_ID_ALL);
  EXPECT_EQ(file_bytes(dir.path() / "f"), "xabc\n");

  // Discard ends without saving.
  desktop_choose("Editor");
  load("f");
  drop_focus();
  gui_keys({DEL});
  close();
  editor_ask_dialog.focused = &editor_ask_discard_button.head;
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(editor_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(file_bytes(dir.path() / "f"), "xabc\n");

  // Opening another file over unsaved changes asks too: Cancel keeps
  // them, Discard goes on to the Open dialog.
  dir.write("g", "other\n");
  desktop_choose("Editor");
  load("f");
  drop_focus();
  gui_keys({'y'});
  editor_window.focused = &editor_open_button.head;
  gui_keys({ENTER});
  desktop_settle();
  ASSERT_EQ(vwt_current_dialog(), &editor_ask_dialog);
  gui_keys({ENTER});  // Cancel
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(text_bytes(), "yxabc\n");
  editor_window.focused = &editor_open_button.head;
  gui_keys({ENTER});
  desktop_settle();
  editor_ask_dialog.focused = &editor_ask_discard_button.head;
  gui_keys({ENTER});
  desktop_settle();
  ASSERT_EQ(vwt_current_dialog(), &editor_dialog.window);
  std::snprintf(editor_dialog.name.data(), editor_dialog.name.size(), "g");
  editor_dialog.window.focused = &editor_dialog.choose_button.head;
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(text_bytes(), "other\n");
  EXPECT_EQ(file_bytes(dir.path() / "f"), "xabc\n");
}

// The dialog's rows as the screen shows them: the marker columns and names.
std::string dialog_row(int r) {
  const vwt_window* d = vwt_current_dialog();
  return gui_text(d->x + 1, d->y + 2 + r, d->width);
}

TEST(Editor, DialogListsSortedScrollsToEveryNameAndOpensOnEnter) {
  editor_open();
  temp_dir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) {
    const std::string n = "f" + std::string(1, static_cast<char>('a' + (i * 7) % 26)) + std::to_string(i);
    names.push_back(n);
    dir.write(n, "content of " + n + "\n");
  }
  dir.folder("zdir");
  names.push_back("zdir");
  std::sort(names.begin(), names.end());
  const int fds = temp_open_descriptors();

  gui_keys({ENTER});  // "Open" has the focus
  desktop_settle();
  ASSERT_EQ(vwt_current_dialog(), &editor_dialog.window);
  ASSERT_EQ(editor_dialog.count, names.size()) << "\".\" and \"..\" are not listed";
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_STREQ(editor_dialog.names[i].data(), names[i].c_str());
  EXPECT_FALSE(editor_dialog.reading);
  EXPECT_EQ(temp_open_descriptors(), fds) << "the directory was not closed";
  EXPECT_EQ(dialog_row(1).substr(0, 19), ">" + (names[0] + std::string(17, ' ')).substr(0, 17) + "<");
  EXPECT_EQ(gui_rtrim(dialog_row(14).substr(1, 17)), names[13]);

  // Down past the 14th name scrolls the list.
  gui_keys(std::vector<u8>(20, D));
  EXPECT_EQ(editor_dialog.selection, 20);
  EXPECT_EQ(gui_rtrim(dialog_row(14).substr(1, 17)), names[20]);
  EXPECT_EQ(dialog_row(14)[0], '>');
  EXPECT_EQ(gui_rtrim(dialog_row(1).substr(1, 17)), names[7]);
  EXPECT_STREQ(editor_dialog.name.data(), names[20].c_str());
  gui_keys({PGDN});
  EXPECT_EQ(editor_dialog.selection, names.size() - 1);
  gui_keys({PGUP, U});
  EXPECT_EQ(editor_dialog.selection, names.size() - 1 - 14 - 1);

  // Other keys do nothing, in the dialog or behind it.
  gui_type("xyz");
  EXPECT_EQ(text_bytes(), "");
  EXPECT_EQ(vwt_current_dialog(), &editor_dialog.window);
  // Cancel closes it with nothing chosen.
  editor_dialog.window.focused = &editor_dialog.cancel_button.head;
  gui_keys({ENTER});
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(text_bytes(), "");
  EXPECT_FALSE(editor_dialog.reading);
  editor_window.focused = &editor_open_button.head;
  gui_keys({ENTER});
  desktop_settle();
  gui_keys(std::vector<u8>(names.size() - 1 - 14 - 1, D));

  // Enter opens the selected name.
  const std::string pick = names[editor_dialog.selection];
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(text_bytes(), "content of " + pick + "\n");
  EXPECT_EQ(screen_row(0), "content of " + pick);
}

TEST(Editor, DialogTakesATypedNameAndShowsNamesSafely) {
  editor_open();
  temp_dir dir;
  dir.write("typed.txt", "typed line\n");
  // Names as this host's folders hold them: bytes, a control byte among
  // them (Windows has no such names, nor UTF-8 ones through its narrow calls).
#if !defined(_WIN32)
  dir.write("bell\x07name", "");
  dir.write("Gr\xC3\xBC\xC3\x9F" "e", "");
#endif
  gui_keys({ENTER});
  desktop_settle();
#if !defined(_WIN32)
  ASSERT_EQ(editor_dialog.count, 3);
  EXPECT_EQ(std::string(editor_dialog.shown[1].data()), "bell\xEF\xBF\xBDname");
  EXPECT_EQ(std::string(editor_dialog.shown[0].data()), "Gr\xC3\xBC\xC3\x9F" "e");
#endif

  // Tab reaches the name field first; Enter there chooses the typed name.
  gui_keys({VWT_KEY_TAB});
  gui_type("typed.txt");
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(text_bytes(), "typed line\n");
  EXPECT_EQ(status(), "");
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
  ASSERT_LT(editor_dialog.count, 10);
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
  EXPECT_EQ(text_bytes(), "");
  gui_keys({ENTER});
  desktop_settle();
  EXPECT_EQ(editor_dialog.count, 10);
}

// Refused names never reach the host, to be opened, made or renamed: the
// memory twin of the files records every name it is given. (The host
// itself refuses "..", so a test on its files hides a missing rule.)
TEST(Editor, RefusedNamesNeverReachTheHost) {
  struct twin_files {
    twin_files() {
      fs_mem_reset();
      fs_use_host(&fs_mem_interface);
    }
    ~twin_files() { fs_use_host(nullptr); }
  } twin;
  editor_open();
  ASSERT_TRUE(fs_mem_put("notes", "one\n"));
  const auto choose = [](const char* name) {
    std::snprintf(editor_dialog.name.data(), editor_dialog.name.size(), "%s", name);
    editor_dialog.window.focused = &editor_dialog.choose_button.head;
    gui_keys({ENTER});
    desktop_settle();
  };
  for (const char* bad : {"a/b", "..", "..x", "x\\y", "/etc", "tab\there", "esc\x1b[2J", "del\x7f"}) {
    SCOPED_TRACE(bad);
    editor_window.focused = &editor_open_button.head;
    gui_keys({ENTER});
    desktop_settle();
    choose(bad);
    editor_window.focused = &editor_save_as_button.head;
    gui_keys({ENTER});
    desktop_settle();
    choose(bad);
    EXPECT_EQ(vwt_current_dialog(), nullptr);
  }
  // Only the dialog's listings of the folder reached the host.
  ASSERT_NE(fs_mem_call_count(), 0);
  for (u16 i = 0; i < fs_mem_call_count(); ++i) {
    const fs_mem_call& call = fs_mem_call_at(i);
    EXPECT_EQ(call.op, FS_MEM_OP_OPENDIR) << "the host was given \"" << call.name << "\"";
    EXPECT_STREQ(call.name, ".");
  }
  EXPECT_EQ(fs_mem_names(), "notes");
}

}  // namespace
