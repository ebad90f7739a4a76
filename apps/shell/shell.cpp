// Command shell. A command is the first character of the typed line; its
// argument is what follows the first space. Everything the shell says goes
// through shell_output, one line at a time, at the bottom of the output
// area.
//
// The directory listing is long work done one entry per EK_EV_CONTINUE the
// shell posts to itself, so the desktop keeps running while it lists; any
// command typed meanwhile stops it first.
#include "apps/shell/shell.h"

#include <cstring>

namespace {

void shell_event(u8 ev, ek_data data);

vwt_icon shell_icon = vwt_icon_record("Command shell", "VelmoraSh");

std::array<char, SHELL_ENTRY_LEN + 1> shell_command_text;
// The argument is copied out of the entry, so trimming it leaves the typed
// line alone and no handler can run past the entry's buffer.
std::array<char, SHELL_ENTRY_LEN + 1> shell_arg;

fs_dir shell_dir;
fs_dirent shell_dirent;
u32 shell_blocks;
// One EK_EV_CONTINUE at a time: a listing stopped and started again while
// its last step is still queued picks that step up instead of adding a
// second chain of steps beside it.
bool shell_step_queued;

using shell_handler = void (*)(std::span<char> arg);

void shell_quit() {
  if (shell_listing) {
    // A listing cut short by quitting still holds the host directory.
    shell_listing = false;
    fs_lookup()->closedir(&shell_dir);
  }
  vwt_window_close(&shell_window);
  program_quit(shell_instance);
}

void shell_queue_step() {
  if (shell_step_queued) return;
  shell_step_queued = ek_queue_event(shell_instance.pid, EK_EV_CONTINUE, nullptr) == 0;
}

void shell_cmd_run(std::span<char> arg) {
  shell_trim(arg);
  if (arg[0] == '\0') {
    shell_output("Must supply a program name");
    return;
  }
  program_load(arg.data(), nullptr);
  shell_output("Starting program ", arg.data());
}

void shell_cmd_exec(std::span<char> arg) {
  shell_cmd_run(arg);
  shell_quit();
}

void shell_cmd_kill(std::span<char> arg) {
  shell_trim(arg);
  // A number of at most four digits. One that does not fit a process id's
  // byte names no process: read modulo 256 it would ask another one ("261"
  // process 5) to exit. Ids past the kernel's table are dropped by the
  // kernel when the request comes up; 32 (EK_ID_ALL) asks every process.
  u16 value = 0;
  for (std::size_t i = 0; i < 4 && i < arg.size() && arg[i] >= '0' && arg[i] <= '9'; ++i) {
    value = static_cast<u16>(value * 10 + (arg[i] - '0'));
  }
  if (value == 0 || value > 255) {
    shell_output("Invalid process number");
    return;
  }
  const u8 id = static_cast<u8>(value);
  shell_output("Killing process ", shell_format_number(id).text.data());
  (void)ek_queue_event(id, EK_EV_EXIT, nullptr);
}

void shell_cmd_ps(std::span<char>) {
  shell_output("Processes:");
  for (const ek_process* p = ek_process_list; p != nullptr; p = p->next) {
    shell_output(shell_format_number(p->id).text.data(), p->name != nullptr ? p->name : "");
  }
}

void shell_cmd_ls(std::span<char>) {
  if (fs_lookup()->opendir(&shell_dir, ".") != 0) {
    shell_output("Cannot open directory");
    return;
  }
  shell_output("Disk directory:");
  shell_listing = true;
  shell_blocks = 0;
  shell_queue_step();
}

void shell_cmd_quit(std::span<char>) { shell_quit(); }

void shell_cmd_help(std::span<char>) {
  static constexpr const char* lines[] = {
      "Available commands:",
      "run  - start program",
      "exec - start program & exit shell",
      "ps   - show processes",
      "kill - kill process",
      "ls   - display directory",
      "quit - quit shell",
      "?    - show this help",
  };
  for (const char* line : lines) shell_output(line);
}

struct shell_command_entry {
  char first;
  char second;
  shell_handler handler;
};

// Searched in this order; a line matches by its first character alone.
constexpr std::array<shell_command_entry, 7> shell_commands = {{
    {'e', 'E', shell_cmd_exec},
    {'r', 'R', shell_cmd_run},
    {'k', 'K', shell_cmd_kill},
    {'p', 'P', shell_cmd_ps},
    {'l', 'L', shell_cmd_ls},
    {'q', 'Q', shell_cmd_quit},
    {'h', '?', shell_cmd_help},
}};

void shell_directory_step() {
  const fs_interface* fs = fs_lookup();
  if (fs->readdir(&shell_dir, &shell_dirent) != 0) {
    fs->closedir(&shell_dir);
    shell_listing = false;
    shell_output("Total number of blocks: ", shell_format_number(shell_blocks).text.data());
    return;
  }
  // Names are at most 31 characters; one that fills the record without its
  // zero is cut there rather than read past.
  shell_dirent.name[FS_NAME_SIZE - 1] = '\0';
  shell_blocks += shell_dirent.size;
  shell_output(shell_format_number(shell_dirent.size).text.data(), shell_dirent.name);
  shell_queue_step();
}

void shell_run_command() {
  if (shell_listing) {
    shell_listing = false;
    shell_output("Directory stopped");
    fs_lookup()->closedir(&shell_dir);
  }
  const char* line = shell_command_text.data();
  std::size_t n = 0;
  while (n < SHELL_ENTRY_LEN && line[n] != '\0') ++n;

  std::size_t start = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] == ' ') {
      start = i + 1;
      break;
    }
  }
  while (start < n && line[start] == ' ') ++start;
  shell_arg.fill('\0');
  std::memcpy(shell_arg.data(), line + start, n - start);

  if (n == 0) return;
  for (const shell_command_entry& c : shell_commands) {
    if (line[0] == c.first || line[0] == c.second) {
      c.handler(shell_arg);
      return;
    }
  }
}

void shell_event(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    vwt_window_new(&shell_window, SHELL_COLS, SHELL_ROWS + 1, "Command shell");
    vwt_add_widget(&shell_window, &shell_output_area);
    shell_command_text.fill('\0');
    vwt_textentry_clear(&shell_command);
    shell_command.state = VWT_TEXTENTRY_IDLE;
    vwt_add_widget(&shell_window, &shell_command);
    shell_window.focused = &shell_command.head;
    shell_output_text.fill('\0');
    vwt_window_open(&shell_window);
    shell_listing = false;
    shell_step_queued = false;
    shell_output("Velmora command shell");
    shell_output("Type '?' and return for help");
  } else if (ev == VWT_EV_WIDGET_ACTIVATE && data == &shell_command) {
    shell_output("> ", shell_command_text.data());
    shell_run_command();
    // exec and quit have closed the window by now; the entry is cleared
    // all the same so a later start finds it empty.
    vwt_textentry_clear(&shell_command);
    vwt_widget_redraw(&shell_command);
  } else if ((ev == VWT_EV_WINDOW_CLOSE && data == &shell_window) || ev == EK_EV_EXIT) {
    shell_quit();
  } else if (ev == EK_EV_CONTINUE) {
    shell_step_queued = false;
    if (shell_listing) shell_directory_step();
  }
}

}  // namespace

std::array<char, SHELL_ROWS * SHELL_COLS + 1> shell_output_text;
bool shell_listing;

program_instance shell_instance = program_instance_record(ek_process_record("Command shell", shell_event));
vwt_window shell_window;
vwt_label shell_output_area = vwt_label_record(0, 0, SHELL_COLS, SHELL_ROWS, shell_output_text.data());
vwt_textentry shell_command = vwt_textentry_record(0, SHELL_ROWS, SHELL_ENTRY_LEN, 1, shell_command_text.data(),
                                                   SHELL_ENTRY_LEN, vwt_textentry_line_handler);

const program_descriptor shell_program = {"The Velmora command shell", shell_init, &shell_icon, &shell_instance};

void shell_init(void* arg) { program_start_once(shell_instance, arg); }

shell_number shell_format_number(u32 value) {
  shell_number n{};
  if (value >= 1000) {
    // Three digit places cannot hold it, and the hundreds place would show
    // the character value / 100 places past '0': write every digit instead.
    std::array<char, 10> digits{};
    std::size_t count = 0;
    for (; value != 0; value /= 10) digits[count++] = static_cast<char>('0' + value % 10);
    std::size_t i = 0;
    for (; i < count; ++i) n.text[i] = digits[count - 1 - i];
    n.text[i] = ' ';
    return n;
  }
  n.text[0] = static_cast<char>('0' + value / 100);
  n.text[1] = static_cast<char>('0' + value / 10 % 10);
  n.text[2] = static_cast<char>('0' + value % 10);
  n.text[3] = ' ';
  if (n.text[0] == '0') {
    n.text[0] = ' ';
    if (n.text[1] == '0') n.text[1] = ' ';
  }
  return n;
}

void shell_trim(std::span<char> text) {
  if (text.empty()) return;
  std::size_t end = 0;
  while (end < text.size() - 1 && text[end] != '\0' && text[end] != '\r' && text[end] != '\n') ++end;
  while (end > 0 && text[end - 1] == ' ') --end;
  text[end] = '\0';
}

void shell_output(const char* text, const char* second) {
  constexpr std::size_t last = static_cast<std::size_t>(SHELL_ROWS - 1) * SHELL_COLS;
  std::memmove(shell_output_text.data(), shell_output_text.data() + SHELL_COLS, last);
  char* line = shell_output_text.data() + last;
  std::memset(line, 0, SHELL_COLS);
  std::size_t n = 0;
  for (; text != nullptr && n < SHELL_COLS && text[n] != '\0'; ++n) line[n] = text[n];
  for (std::size_t i = 0; second != nullptr && n < SHELL_COLS && second[i] != '\0'; ++i) line[n++] = second[i];
  vwt_widget_redraw(&shell_output_area);
}
