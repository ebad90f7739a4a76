// Process list. "Ok" sends EK_EV_EXIT to the process whose id is typed in
// the entry, unless it is a service (the filesystem, the packet driver); a
// process that ignores the request (the program handler, the GUI process,
// the TCP/IP process, the resolver, the calculator) simply stays in the
// list.
#include "apps/processes/processes.h"

namespace {

void processes_event(u8 ev, ek_data data);

vwt_icon processes_icon = vwt_icon_record("Processes", "01  0110/");

inline constexpr u8 PROCESSES_ID_TEXT = 4;   // three characters and a NUL
inline constexpr u8 PROCESSES_ENTRY_LEN = 3; // ids are at most three digits

std::array<std::array<char, PROCESSES_ID_TEXT>, PROCESSES_ROWS> processes_id_texts;
std::array<vwt_label, PROCESSES_ROWS> processes_id_labels;
std::array<vwt_label, PROCESSES_ROWS> processes_name_labels;
std::array<char, PROCESSES_ENTRY_LEN + 1> processes_entry_text;
vwt_label processes_kill_label = vwt_label_record(0, 14, 12, 1, "Kill process");
// In place of "Kill process" until the list is refreshed: a service is not
// asked to exit, since every program would go on without its files or its
// network as if nothing had happened.
constexpr const char* PROCESSES_SERVICE_TEXT = "Is a service";

// Three characters, the hundreds shown as a space when 0: id 7 is " 07".
void processes_format_id(u8 id, std::array<char, PROCESSES_ID_TEXT>& out) {
  u8 hundreds = static_cast<u8>(id / 100);
  out[0] = hundreds == 0 ? ' ' : static_cast<char>('0' + hundreds);
  out[1] = static_cast<char>('0' + id / 10 % 10);
  out[2] = static_cast<char>('0' + id % 10);
  out[3] = '\0';
}

// Newest first, as the kernel keeps its list.
void processes_fill() {
  u8 i = 0;
  for (ek_process* p = ek_process_list; p != nullptr && i < PROCESSES_ROWS; p = p->next, ++i) {
    processes_format_id(p->id, processes_id_texts[i]);
    auto row = static_cast<u8>(i + 1);
    processes_id_labels[i] = vwt_label_record(0, row, 3, 1, processes_id_texts[i].data());
    processes_name_labels[i] = vwt_label_record(4, row, 22, 1, p->name != nullptr ? p->name : "");
    vwt_add_widget(&processes_window, &processes_id_labels[i]);
    vwt_add_widget(&processes_window, &processes_name_labels[i]);
  }
  processes_kill_label.text = "Kill process";
  vwt_add_widget(&processes_window, &processes_kill_label);
  vwt_add_widget(&processes_window, &processes_pid_entry);
  vwt_add_widget(&processes_window, &processes_ok);
  vwt_add_widget(&processes_window, &processes_update);
  vwt_add_widget(&processes_window, &processes_close);
  processes_window.focused = &processes_update.head;
}

// The entry's text as a process id, every character read zeroed. Anything
// but one to three decimal digits naming an id a process can have is no id:
// "4x" must not ask process 4 (or, read digit by digit, some other one) to
// exit.
u8 processes_take_id() {
  u16 value = 0;
  bool digits = true;
  u8 n = 0;
  for (; n < PROCESSES_ENTRY_LEN + 1 && processes_entry_text[n] != '\0'; ++n) {
    char c = processes_entry_text[n];
    if (c < '0' || c > '9') digits = false;
    value = static_cast<u16>(value * 10 + (c - '0'));
    processes_entry_text[n] = '\0';
  }
  if (n == 0 || !digits || value >= EK_ID_ALL) return EK_ID_ALL;
  return static_cast<u8>(value);
}

void processes_kill() {
  u8 id = processes_take_id();
  // The characters read are gone either way; clearing the entry also puts
  // its cursor back at the start, so what is typed next is what is read.
  vwt_textentry_clear(&processes_pid_entry);
  vwt_widget_redraw(&processes_pid_entry);
  const ek_process* p = id == EK_ID_ALL ? nullptr : ek_process_by_id(id);
  if (p == nullptr) return;
  if (p->interface != nullptr) {
    processes_kill_label.text = PROCESSES_SERVICE_TEXT;
    vwt_widget_redraw(&processes_kill_label);
    return;
  }
  (void)ek_queue_event(id, EK_EV_EXIT, nullptr);
  (void)ek_queue_event(processes_instance.pid, PROCESSES_EV_REFRESH, nullptr);
  processes_window.focused = &processes_update.head;
  vwt_widget_redraw(&processes_ok);
  vwt_widget_redraw(&processes_update);
}

void processes_quit() {
  vwt_window_close(&processes_window);
  program_quit(processes_instance);
}

void processes_event(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    vwt_window_new(&processes_window, 26, 16, "Processes");
    processes_fill();
    vwt_window_open(&processes_window);
  } else if (ev == PROCESSES_EV_REFRESH || (ev == VWT_EV_BUTTON_ACTIVATE && data == &processes_update)) {
    vwt_window_clear(&processes_window);
    processes_fill();
    vwt_window_open(&processes_window);
  } else if (ev == VWT_EV_BUTTON_ACTIVATE && data == &processes_ok) {
    processes_kill();
  } else if (ev == EK_EV_EXIT || (ev == VWT_EV_BUTTON_ACTIVATE && data == &processes_close) ||
             (ev == VWT_EV_WINDOW_CLOSE && data == &processes_window)) {
    processes_quit();
  }
}

}  // namespace

program_instance processes_instance = program_instance_record(ek_process_record("Process listing", processes_event));
vwt_window processes_window;
vwt_textentry processes_pid_entry =
    vwt_textentry_record(13, 14, PROCESSES_ENTRY_LEN, 1, processes_entry_text.data(), PROCESSES_ENTRY_LEN);
vwt_button processes_ok = vwt_button_record(19, 14, "Ok", 2);
vwt_button processes_update = vwt_button_record(0, 15, "Update", 6);
vwt_button processes_close = vwt_button_record(19, 15, "Close", 5);

const program_descriptor processes_program = {"Process information", processes_init, &processes_icon,
                                              &processes_instance};

void processes_init(void* arg) { program_start_once(processes_instance, arg); }
