// Command shell. A command is the first word of the typed line, in any
// case; its argument is what follows the first space. Everything the shell says goes
// through shell_output, one line at a time, at the bottom of the output
// area.
//
// The directory listing is long work done one entry per EK_EV_CONTINUE the
// shell posts to itself, so the desktop keeps running while it lists; any
// command typed meanwhile stops it first.
#include "apps/shell/shell.h"

#include <cstring>
#include <string_view>

#include "kernel/utf8.h"

namespace {

void shell_event(u8 ev, ek_data data);

vwt_icon shell_icon = vwt_icon_record("Command shell", "VelmoraSh");

std::array<char, SHELL_ENTRY_BYTES + 1> shell_command_text;
// The argument is copied out of the entry, so trimming it leaves the typed
// line alone and no handler can run past the entry's buffer.
std::array<char, SHELL_ENTRY_BYTES + 1> shell_arg;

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
  if (!program_load(arg.data(), nullptr)) {
    shell_output("No program named ", arg.data());
    return;
  }
  shell_output("Starting program ", arg.data());
}

void shell_cmd_exec(std::span<char> arg) {
  shell_trim(arg);
  if (arg[0] == '\0' || !program_load(arg.data(), nullptr)) {
    shell_cmd_run(arg);  // says why, and the shell stays
    return;
  }
  shell_quit();
}

void shell_cmd_kill(std::span<char> arg) {
  shell_trim(arg);
  // One to three digits and nothing else: "4x" or "261" must not ask some
  // other process to exit, and 32 (every process) is no one process.
  u16 value = 0;
  std::size_t n = 0;
  for (; n < arg.size() && arg[n] != '\0'; ++n) {
    if (arg[n] < '0' || arg[n] > '9' || n == 3) {
      value = 0;
      break;
    }
    value = static_cast<u16>(value * 10 + (arg[n] - '0'));
  }
  if (value == 0 || value > 255) {
    shell_output("Invalid process number");
    return;
  }
  const u8 id = static_cast<u8>(value);
  const ek_process* p = id == EK_ID_ALL ? nullptr : ek_process_by_id(id);
  if (p == nullptr) {
    shell_output("No process ", shell_format_number(id).text.data());
    return;
  }
  // Without its services every program goes on as if nothing happened while
  // its files or its network are gone: they stay.
  if (p->interface != nullptr) {
    shell_output(p->name, " is a system service: not killed");
    return;
  }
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
  const char* name;
  shell_handler handler;
};

constexpr std::array<shell_command_entry, 8> shell_commands = {{
    {"exec", shell_cmd_exec},
    {"run", shell_cmd_run},
    {"kill", shell_cmd_kill},
    {"ps", shell_cmd_ps},
    {"ls", shell_cmd_ls},
    {"quit", shell_cmd_quit},
    {"help", shell_cmd_help},
    {"?", shell_cmd_help},
}};

// The first n characters of the line are the command's name, in any case.
bool shell_is_command(const char* line, std::size_t n, const char* name) {
  std::size_t i = 0;
  for (; i < n && name[i] != '\0'; ++i) {
    char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] - 'A' + 'a') : line[i];
    if (c != name[i]) return false;
  }
  return i == n && name[i] == '\0';
}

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
  shell_output(shell_format_size(shell_dirent.size).text.data(), shell_dirent.name);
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
  while (n < SHELL_ENTRY_BYTES && line[n] != '\0') ++n;
  while (n > 0 && line[0] == ' ') {
    ++line;
    --n;
  }

  std::size_t word = n;
  std::size_t start = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (line[i] == ' ') {
      word = i;
      start = i + 1;
      break;
    }
  }
  while (start < n && line[start] == ' ') ++start;
  shell_arg.fill('\0');
  std::memcpy(shell_arg.data(), line + start, n - start);

  if (word == 0) return;
  for (const shell_command_entry& c : shell_commands) {
    if (shell_is_command(line, word, c.name)) {
      c.handler(shell_arg);
      return;
    }
  }
  std::array<char, SHELL_ENTRY_BYTES + 1> name{};
  std::memcpy(name.data(), line, word);
  shell_output("Unknown command: ", name.data());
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

std::array<char, SHELL_ROWS * SHELL_LINE_BYTES + 1> shell_output_text;
bool shell_listing;

program_instance shell_instance = program_instance_record(ek_process_record("Command shell", shell_event));
vwt_window shell_window;
vwt_label shell_output_area =
    vwt_label_record(0, 0, SHELL_COLS, SHELL_ROWS, shell_output_text.data(), SHELL_LINE_BYTES);
vwt_textentry shell_command = vwt_textentry_record(0, SHELL_ROWS, SHELL_ENTRY_LEN, 1, shell_command_text.data(),
                                                   SHELL_ENTRY_BYTES, vwt_textentry_line_handler, SHELL_ENTRY_LEN);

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

shell_number shell_format_size(u32 blocks) {
  shell_number n{};
  const u32 kib = blocks / 2 + blocks % 2;
  auto put = [&n](std::size_t at, u32 v) {
    std::array<char, 10> digits{};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    for (std::size_t i = 0; i < count; ++i) n.text[at + i] = digits[count - 1 - i];
    return at + count;
  };
  std::size_t end = 0;
  if (blocks == 0) {
    end = put(0, 0);
  } else if (kib < 1000) {
    end = put(0, kib);
    n.text[end++] = 'K';
  } else if (kib < 10 * 1024) {
    const u32 tenths = (kib * 10 + 512) / 1024;
    end = put(0, tenths / 10);
    n.text[end++] = '.';
    end = put(end, tenths % 10);
    n.text[end++] = 'M';
  } else {
    end = put(0, (kib + 512) / 1024);
    n.text[end++] = 'M';
  }
  // Right-aligned in five cells, then the space before the name.
  const std::size_t pad = end < 5 ? 5 - end : 0;
  if (pad != 0) {
    for (std::size_t i = end; i-- > 0;) n.text[i + pad] = n.text[i];
    for (std::size_t i = 0; i < pad; ++i) n.text[i] = ' ';
  }
  n.text[end + pad] = ' ';
  n.text[end + pad + 1] = '\0';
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
  constexpr std::size_t last = static_cast<std::size_t>(SHELL_ROWS - 1) * SHELL_LINE_BYTES;
  std::memmove(shell_output_text.data(), shell_output_text.data() + SHELL_LINE_BYTES, last);
  char* line = shell_output_text.data() + last;
  std::memset(line, 0, SHELL_LINE_BYTES);
  std::size_t n = 0;
  std::size_t chars = 0;
  for (const char* part : {text, second}) {
    if (part == nullptr) continue;
    std::string_view rest(part, strnlen(part, SHELL_LINE_BYTES));
    while (!rest.empty() && chars < SHELL_COLS) {
      std::size_t k;
      (void)utf8_decode_sv(rest, k);
      if (n + k > SHELL_LINE_BYTES) break;
      std::memcpy(line + n, rest.data(), k);
      n += k;
      ++chars;
      rest.remove_prefix(k);
    }
  }
  vwt_widget_redraw(&shell_output_area);
}
