// The command shell on the booted desktop: commands typed into its entry
// and the lines they leave in the output area, the directory listing one
// entry per step, and the ways it ends.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "apps/shell/shell.h"
#include "console/con_mem.h"
#include "support/desktop_fixture.h"
#include "support/gui_fixture.h"
#include "support/temp_dir.h"

namespace {

// A process that obeys an exit request and counts the ones it hears.
int dummy_exits;
void dummy_event(u8 ev, ek_data) {
  if (ev != EK_EV_EXIT) return;
  ++dummy_exits;
  ek_finish();
}
ek_process dummy = ek_process_record("Shell test dummy", dummy_event);

void shell_open() {
  desktop_choose("Command shell");
  ASSERT_EQ(vwt_top_window(), &shell_window);
  ASSERT_EQ(shell_window.focused, &shell_command.head);
}

// The output area as the screen shows it, 22 rows, trailing spaces dropped.
std::vector<std::string> screen_lines() {
  std::vector<std::string> rows;
  for (int r = 0; r < SHELL_ROWS; ++r) rows.push_back(gui_rtrim(desktop_window_row(&shell_window, r)));
  return rows;
}

// The output buffer's line r (for when the window is closed).
std::string buffer_line(int r) {
  const char* line = shell_output_text.data() + r * SHELL_LINE_BYTES;
  std::size_t n = 0;
  while (n < SHELL_LINE_BYTES && line[n] != '\0') ++n;
  return std::string(line, n);
}

void type_line(const std::string& text) {
  gui_type(text.c_str());
  gui_keys({VWT_KEY_ENTER});
}

// Types the line and returns what the output area shows from its echo on.
std::vector<std::string> command(const std::string& text) {
  type_line(text);
  std::vector<std::string> rows = screen_lines();
  for (int r = SHELL_ROWS - 1; r >= 0; --r) {
    if (rows[r] == gui_rtrim("> " + text)) return std::vector<std::string>(rows.begin() + r, rows.end());
  }
  ADD_FAILURE() << "no echo of \"" << text << "\"";
  return {};
}

std::string num(u32 v) { return shell_format_number(v).text.data(); }


TEST(Shell, OpensWithItsBannerAndTheEntryFocusedOnce) {
  desktop_boot();
  // Registered right after "Processes", before "About Velmora".
  EXPECT_EQ(desktop_menu_index("Command shell"), desktop_menu_index("Processes") + 1);
  EXPECT_EQ(desktop_menu_index("About Velmora"), desktop_menu_index("Command shell") + 1);

  shell_open();
  std::vector<std::string> rows = screen_lines();
  for (int r = 0; r < SHELL_ROWS - 2; ++r) EXPECT_EQ(rows[r], "") << "row " << r;
  EXPECT_EQ(rows[20], "Velmora command shell");
  EXPECT_EQ(rows[21], "Type '?' and return for help");
  EXPECT_EQ(desktop_window_row(&shell_window, SHELL_ROWS), "|" + std::string(SHELL_ENTRY_LEN, ' ') + "|");
  EXPECT_NE(gui_row(shell_window.y + 1).find("Command shell"), std::string::npos);
  EXPECT_EQ(shell_window.width, 46);
  EXPECT_EQ(shell_window.height, 23);

  (void)command("ps");
  // The menu is reached straight from the entry being edited.
  ASSERT_EQ(shell_command.state, VWT_TEXTENTRY_EDITING);
  std::vector<std::string> before = screen_lines();
  desktop_choose("Command shell");
  EXPECT_EQ(desktop_count_processes("Command shell"), 1);
  EXPECT_EQ(vwt_top_window(), &shell_window);
  EXPECT_EQ(shell_window.next, nullptr) << "a second window was opened";
  EXPECT_EQ(screen_lines(), before) << "the second start began again";
}

TEST(Shell, CommandsAreKnownByTheirNames) {
  desktop_boot();
  shell_open();
  struct row {
    const char* input;
    const char* first_output;  // null: only the echo is written
  };
  const row rows[] = {
      {"ps", "Processes:"},
      {"PS", "Processes:"},
      {"  ps", "Processes:"},
      {"help", "Available commands:"},
      {"Help me", "Available commands:"},
      {"?", "Available commands:"},
      {"kill", "Invalid process number"},
      {"KILL", "Invalid process number"},
      {"run", "Must supply a program name"},
      {"Run  ", "Must supply a program name"},
      // Once a command ran by its first letter: pwd was ps, hello was help.
      {"pwd", "Unknown command: pwd"},
      {"hello", "Unknown command: hello"},
      {"p", "Unknown command: p"},
      {"psx", "Unknown command: psx"},
      {"ls-l", "Unknown command: ls-l"},
      {"x", "Unknown command: x"},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(std::string("input \"") + c.input + "\"");
    std::vector<std::string> out = command(c.input);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], gui_rtrim(std::string("> ") + c.input));
    if (c.first_output == nullptr) {
      EXPECT_EQ(out.size(), 1u);
    } else {
      ASSERT_GE(out.size(), 2u);
      EXPECT_EQ(out[1], c.first_output);
    }
  }
}

TEST(Shell, NumbersAndTrimming) {
  const std::pair<u32, const char*> numbers[] = {
      {5, "  5 "}, {40, " 40 "}, {205, "205 "}, {0, "  0 "}, {100, "100 "}, {999, "999 "},
      // Past three digits the whole number is shown.
      {1000, "1000 "}, {4294967295u, "4294967295 "},
  };
  for (const auto& [value, text] : numbers) EXPECT_STREQ(shell_format_number(value).text.data(), text) << value;

  const std::pair<std::string, std::string> trims[] = {
      {"abc  ", "abc"}, {"ab\r\ncd", "ab"}, {"a b \n x", "a b"}, {"   ", ""}, {"", ""}, {"x\ry  ", "x"},
  };
  for (const auto& [in, out] : trims) {
    std::array<char, 16> buf{};
    std::copy(in.begin(), in.end(), buf.begin());
    shell_trim(buf);
    EXPECT_STREQ(buf.data(), out.c_str()) << "\"" << in << "\"";
  }
  // A span holding no end is cut inside it.
  std::array<char, 6> full = {'a', 'b', 'c', ' ', ' ', 'd'};
  std::array<char, 8> guarded{};
  guarded.fill('#');
  std::copy(full.begin(), full.end(), guarded.begin());
  shell_trim(std::span<char>(guarded.data(), full.size()));
  EXPECT_STREQ(guarded.data(), "abc");
  EXPECT_EQ(guarded[6], '#');
}

TEST(Shell, LinesTypedAheadRunOneAfterTheOther) {
  desktop_boot();
  shell_open();
  // Pasted at once: every key is waiting before the shell hears of the
  // first line.
  gui_type("kill x\rrun\r");
  std::vector<std::string> rows = screen_lines();
  EXPECT_EQ(std::vector<std::string>(rows.end() - 4, rows.end()),
            (std::vector<std::string>{"> kill x", "Invalid process number", "> run", "Must supply a program name"}));
}

TEST(Shell, HelpAndProcessList) {
  desktop_boot();
  ASSERT_NE(ek_launch(&dummy), EK_ID_ALL);
  desktop_settle();
  shell_open();
  EXPECT_EQ(command("?"), (std::vector<std::string>{
                              "> ?",
                              "Available commands:",
                              "run  - start program",
                              "exec - start program & exit shell",
                              "ps   - show processes",
                              "kill - kill process",
                              "ls   - display directory",
                              "quit - quit shell",
                              "?    - show this help",
                          }));

  std::vector<std::string> expected = {"> ps", "Processes:"};
  for (const ek_process* p = ek_process_list; p != nullptr; p = p->next) {
    expected.push_back(num(p->id) + p->name);
  }
  ASSERT_GE(expected.size(), 8u);
  EXPECT_EQ(command("ps"), expected);
  EXPECT_EQ(expected[2], num(shell_instance.pid) + "Command shell") << "the list starts with the newest process";
}

TEST(Shell, KillAsksOneProcessToExit) {
  desktop_boot();
  dummy_exits = 0;
  u8 id = ek_launch(&dummy);
  desktop_settle();
  shell_open();
  // Numbers past a byte name no process rather than wrap onto one.
  for (const char* arg : {"", "x", "256", "0", "000", "abc5", "4x", "261", "9999", "0005"}) {
    SCOPED_TRACE(std::string("kill \"") + arg + "\"");
    EXPECT_EQ(command(std::string("kill ") + arg),
              (std::vector<std::string>{gui_rtrim(std::string("> kill ") + arg), "Invalid process number"}));
  }
  EXPECT_EQ(dummy_exits, 0);

  EXPECT_EQ(command("kill   " + std::to_string(id) + "  "),
            (std::vector<std::string>{gui_rtrim("> kill   " + std::to_string(id)), gui_rtrim("Killing process " + num(id))}));
  EXPECT_EQ(dummy_exits, 1);
  EXPECT_EQ(desktop_count_processes("Shell test dummy"), 0);
}

TEST(Shell, KillOfNoProcessAndOfTheSystemsServices) {
  desktop_boot();
  dummy_exits = 0;
  (void)ek_launch(&dummy);
  desktop_settle();
  shell_open();
  int processes = 0;
  for (const ek_process* p = ek_process_list; p != nullptr; p = p->next) ++processes;

  // No process has these ids (32 would be every process at once).
  for (const char* arg : {"33", "200", "255", "32"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(command(std::string("kill ") + arg),
              (std::vector<std::string>{std::string("> kill ") + arg, gui_rtrim("No process " + num(std::stoul(arg)))}));
  }
  // Without them every program would go on as if nothing happened.
  for (const char* service : {"Filesystem", "Packet driver"}) {
    SCOPED_TRACE(service);
    u8 id = ek_find_process(service);
    if (id == EK_ID_ALL) continue;  // the desktop fixture may boot no network
    EXPECT_EQ(command("kill " + std::to_string(id)).back(), std::string(service) + " is a system service: not killed");
    desktop_settle();
    EXPECT_EQ(desktop_count_processes(service), 1);
  }
  ASSERT_NE(ek_find_process("Filesystem"), EK_ID_ALL);
  int after = 0;
  for (const ek_process* p = ek_process_list; p != nullptr; p = p->next) ++after;
  EXPECT_EQ(after, processes);
  EXPECT_EQ(dummy_exits, 0);
}

TEST(Shell, ListsTheDirectoryWithItsBlockTotal) {
  desktop_boot();
  shell_open();
  temp_dir dir;
  dir.file("one.txt", 1);
  dir.file("two.bin", 513);
  dir.file("four.dat", 2000);
  dir.file(std::string(40, 'n'), 512);
  dir.file("empty", 0);
  dir.folder("sub");
  std::vector<std::string> out = command("ls");
  ASSERT_EQ(out.size(), 11u);
  EXPECT_EQ(out[1], "Disk directory:");
  EXPECT_EQ(std::multiset<std::string>(out.begin() + 2, out.end() - 1),
            (std::multiset<std::string>{"    0 .", "    0 ..", "   1K one.txt", "   1K two.bin", "   2K four.dat",
                                        "   1K " + std::string(31, 'n'), "    0 empty", "    0 sub"}));
  EXPECT_EQ(out.back(), "Total number of blocks:   8");
  EXPECT_FALSE(shell_listing);

  // Totals past three digits: 999 + 999 + 2 blocks.
  dir.file("big1", 999 * 512);
  dir.file("big2", 999 * 512);
  EXPECT_EQ(command("ls").back(), "Total number of blocks: 2006");
}

TEST(Shell, ListingWithoutAFilesystem) {
  desktop_boot();
  shell_open();
  (void)ek_queue_event(ek_find_process("Filesystem"), EK_EV_EXIT, nullptr);
  desktop_settle();
  ASSERT_EQ(desktop_count_processes("Filesystem"), 0);
  EXPECT_EQ(command("ls"), (std::vector<std::string>{"> ls", "Cannot open directory"}));
  EXPECT_FALSE(shell_listing);
  EXPECT_EQ(ek_queued_count(), 0);
}

std::vector<std::string> buffer_lines() {
  std::vector<std::string> lines;
  for (int r = 0; r < SHELL_ROWS; ++r) lines.push_back(buffer_line(r));
  return lines;
}

// Index of the line in the output buffer, or -1.
int buffer_find(const std::string& line) {
  std::vector<std::string> lines = buffer_lines();
  for (int r = SHELL_ROWS - 1; r >= 0; --r) {
    if (lines[r] == line) return r;
  }
  return -1;
}

// Keys pushed without stepping until the queue is empty (while a listing
// runs the shell's own step is always queued), then steps until the line
// has been taken.
void push_line(const char* text) {
  con_mem_type(text);
  con_mem_push_key(VWT_KEY_ENTER);
  std::string echo = std::string("> ") + text;
  for (int i = 0; i < 8 && buffer_find(echo) < 0; ++i) gui_step(1);
  ASSERT_GE(buffer_find(echo), 0);
}

// Steps the listing n entries on: one entry per step, and one step waiting
// in the queue at a time, however the listing was started.
void list_more(int n) {
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(shell_listing);
    ASSERT_EQ(ek_queued_count(), 1);
    std::string before = buffer_line(SHELL_ROWS - 1);
    gui_step(1);
    std::string after = buffer_line(SHELL_ROWS - 1);
    EXPECT_NE(after, before);
    EXPECT_EQ(after.rfind("    0 ", 0), 0u) << after;
  }
}

TEST(Shell, ACommandTypedWhileListingStopsItFirst) {
  desktop_boot();
  shell_open();
  temp_dir dir;
  for (int i = 0; i < 40; ++i) dir.file("f" + std::to_string(i), 0);
  int descriptors = temp_open_descriptors();

  push_line("ls");
  list_more(3);
  // Started again while its step waits.
  push_line("LS");
  list_more(3);

  push_line("?");
  EXPECT_FALSE(shell_listing);
  desktop_settle();
  int echo = buffer_find("> ?");
  ASSERT_GE(echo, 0);
  ASSERT_EQ(echo, SHELL_ROWS - 10) << "lines after the stop";
  EXPECT_EQ(buffer_line(echo + 1), "Directory stopped");
  EXPECT_EQ(buffer_line(echo + 2), "Available commands:");
  EXPECT_EQ(buffer_line(SHELL_ROWS - 1), "?    - show this help") << "the listing went on after the stop";
  EXPECT_EQ(screen_lines(), buffer_lines());
  EXPECT_EQ(temp_open_descriptors(), descriptors);

  // The same where the listing ends with the shell.
  push_line("ls");
  list_more(3);
  (void)ek_queue_event(shell_instance.pid, EK_EV_EXIT, nullptr);
  desktop_settle();
  EXPECT_EQ(shell_instance.pid, EK_ID_ALL);
  EXPECT_FALSE(shell_listing);
  EXPECT_EQ(temp_open_descriptors(), descriptors);
}

TEST(Shell, RunAndExecStartADesktopProgramByName) {
  desktop_boot();
  shell_open();
  EXPECT_EQ(command("run game.prg"), (std::vector<std::string>{"> run game.prg", "No program named game.prg"}));
  // Cut at the 46th column: "No program named " is 17 of them.
  std::string name(27, 'a');
  name += std::string(13, 'b');
  EXPECT_EQ(command("run " + name).back(), "No program named " + std::string(27, 'a') + "bb");
  // The echo of a full entry fills the line exactly.
  std::string full = "ps " + std::string(SHELL_ENTRY_LEN - 3, 'x');
  std::vector<std::string> out = command(full);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0].size(), SHELL_COLS);
  EXPECT_EQ(out[1], "Processes:");
  // So does a full entry of characters of two bytes; one more is refused,
  // and the reply is cut after its 46th character, not its 46th byte.
  std::string e_acute;
  for (int i = 0; i < SHELL_ENTRY_LEN - 4; ++i) e_acute += "\xC3\xA9";
  type_line("run " + e_acute + "\xC3\xA9");
  EXPECT_EQ(buffer_line(SHELL_ROWS - 2), "> run " + e_acute);
  EXPECT_EQ(buffer_line(SHELL_ROWS - 1), "No program named " + e_acute.substr(0, 2 * (SHELL_COLS - 17)));

  EXPECT_EQ(command("run   calculator  "), (std::vector<std::string>{"> run   calculator", "Starting program calculator"}));
  EXPECT_EQ(desktop_count_processes("Calculator"), 1);
  // Asked again it starts no second one; its window comes to the front.
  shell_window.focused = &shell_command.head;
  (void)desktop_choose("Command shell");
  ASSERT_EQ(vwt_top_window(), &shell_window);
  type_line("run Calculator");
  EXPECT_EQ(desktop_count_processes("Calculator"), 1);
  EXPECT_NE(vwt_top_window(), &shell_window);
  EXPECT_EQ(vwt_top_window()->owner, ek_find_process("Calculator"));

  // exec with no name or an unknown one says why and the shell stays.
  (void)desktop_choose("Command shell");
  type_line("exec");
  EXPECT_NE(shell_instance.pid, EK_ID_ALL);
  EXPECT_EQ(buffer_line(SHELL_ROWS - 1), "Must supply a program name");
  type_line("exec tool");
  EXPECT_NE(shell_instance.pid, EK_ID_ALL);
  EXPECT_EQ(buffer_line(SHELL_ROWS - 1), "No program named tool");

  // exec with a program starts it and the shell is gone.
  type_line("exec Processes");
  EXPECT_EQ(shell_instance.pid, EK_ID_ALL);
  EXPECT_EQ(desktop_count_processes("Command shell"), 0);
  EXPECT_EQ(desktop_count_processes("Process listing"), 1);
}

TEST(Shell, SizesShownWhole) {
  const std::pair<u32, const char*> sizes[] = {
      {0, "    0 "}, {1, "   1K "}, {2, "   1K "}, {3, "   2K "}, {1998, " 999K "},
      {2000, " 1.0M "}, {20480, "  10M "}, {20070, " 9.8M "}, {2097152, "1024M "}, {0xFFFFFFFFu, "2097152M "},
  };
  for (const auto& [blocks, text] : sizes) EXPECT_STREQ(shell_format_size(blocks).text.data(), text) << blocks;
}

TEST(Shell, QuitAndTheCloseButton) {
  desktop_boot();
  shell_open();
  type_line("Quit now");
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_EQ(shell_instance.pid, EK_ID_ALL);
  EXPECT_EQ(desktop_count_processes("Command shell"), 0);

  shell_open();
  shell_window.focused = &shell_window.close_button.head;
  gui_keys({VWT_KEY_ENTER});
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_EQ(shell_instance.pid, EK_ID_ALL);
  EXPECT_EQ(desktop_count_processes("Command shell"), 0);
}

TEST(Shell, OutputScrollsUpALineAtATime) {
  desktop_boot();
  shell_open();
  std::vector<std::string> written = {"Velmora command shell", "Type '?' and return for help"};
  for (const char* line : {"?", "x", "?", "run", "?"}) {
    std::vector<std::string> out = command(line);
    written.insert(written.end(), out.begin(), out.end());
  }
  ASSERT_GT(written.size(), SHELL_ROWS + 2u);
  EXPECT_EQ(screen_lines(), std::vector<std::string>(written.end() - SHELL_ROWS, written.end()));
}

}  // namespace
