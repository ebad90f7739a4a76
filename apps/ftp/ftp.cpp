// "FTP client" program: the main window with both lists and their cursor
// marks, the connection and download dialogs, and the protocol's callbacks.
//
// The local directory is read one entry per EK_EV_CONTINUE the program
// posts to itself, so a long directory does not hold the desktop up; one
// step is queued at a time, and a reload that starts while a reading runs
// closes that reading's directory first.
//
// A download is written in the call in which its data arrives. Its end is
// told once: "Download complete" when the data connection closed and every
// piece was written, "Could not write " when a piece was not (the transfer
// is aborted), and "Connected" with the file closed when the server
// refused the transfer.
#include "apps/ftp/ftp.h"

#include <cstdio>
#include <cstring>

#include "fs/fs.h"
#include "kernel/config.h"
#include "net/tcpip.h"
#include "netsvc/addr.h"
#include "netsvc/dns.h"

namespace {

void ftp_handler(u8 ev, ek_data data);

vwt_icon ftp_icon = vwt_icon_record("FTP client", "FTP   FTP");

vwt_label ftp_local_title = vwt_label_record(1, 0, FTP_SLOT, 1, "Local files");
vwt_label ftp_remote_title = vwt_label_record(19, 0, FTP_SLOT, 1, "Remote files");
std::array<vwt_label, 3> ftp_marker_labels;

vwt_label ftp_server_title;
vwt_label ftp_user_title;
vwt_label ftp_password_title;
vwt_label ftp_download_title;
vwt_label ftp_local_name_title;
vwt_label ftp_remote_name_title;

// What the password entry shows: one "*" per character of the password.
// The entry edits this text; every key is done first on a twin entry over
// the password itself (ftp_password_key), so both move alike.
char ftp_password_shown[FTP_FIELD_LEN + 1];
vwt_textentry ftp_password_twin;

fs_dir ftp_dir;
fs_dirent ftp_dirent;
bool ftp_reading;      // a local directory is being read
bool ftp_step_queued;  // its next EK_EV_CONTINUE is queued
// The name given to the resolver, while its answer is awaited.
char ftp_resolving[FTP_SERVER_LEN + 1];
bool ftp_resolving_active;
// A listing was asked for and has not ended.
bool ftp_listing;
// Enter or "u" pressed while the client was not idle: the status may say
// "Connected" while the reply to the PORT after a listing is still on its
// way (a moment on a slow link). The key is carried out once it is idle.
u8 ftp_pending_key;

constexpr u16 ftp_control_port = net_htons(FTPC_CONTROL_PORT);
static_assert(vwt_text_len(VELMORA_FTP_ANONYMOUS_PASSWORD) <= FTP_FIELD_LEN, "the password field would cut it");

// Cuts src into a field of size bytes, always NUL-terminated.
template <std::size_t N>
void ftp_copy(char (&dst)[N], const char* src, std::size_t max = N - 1) {
  std::size_t n = 0;
  while (src != nullptr && n < max && n < N - 1 && src[n] != '\0') ++n;
  if (n > 0) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// A list slot: the name's first 17 bytes, NUL-padded; a name of 17 or more
// fills the slot without a NUL (the label shows 17 cells).
void ftp_put_slot(char* slot, const char* name) {
  std::size_t n = strnlen(name, FTP_SLOT);
  std::memcpy(slot, name, n);
  std::memset(slot + n, 0, FTP_SLOT - n);
}

// The argument (a server or file name) is cut to what the line has left;
// copied by hand, as the cut is meant and not a truncation to warn about.
void ftp_show_status(const char* message, const char* argument = "") {
  const std::size_t m = std::strlen(message);
  if (m >= FTP_STATUS_SIZE) return;
  const std::size_t a = strnlen(argument, FTP_STATUS_SIZE - 1 - m);
  std::memcpy(ftp_state.status, message, m);
  std::memcpy(ftp_state.status + m, argument, a);
  ftp_state.status[m + a] = '\0';
  vwt_widget_redraw(&ftp_status_label);
}

void ftp_queue_step() {
  if (ftp_step_queued) return;
  ftp_step_queued = ek_queue_event(ftp_instance.pid, EK_EV_CONTINUE, nullptr) == 0;
}

void ftp_stop_reading() {
  if (!ftp_reading) return;
  ftp_reading = false;
  fs_lookup()->closedir(&ftp_dir);
}

void ftp_reload_local() {
  ftp_stop_reading();
  ftp_state.local.fill('\0');
  ftp_state.local_count = 0;
  vwt_widget_redraw(&ftp_local_label);
  // A directory that cannot be read leaves the list empty; its cursor still
  // needs closing.
  if (fs_lookup()->opendir(&ftp_dir, ".") != 0) {
    fs_lookup()->closedir(&ftp_dir);
    return;
  }
  ftp_reading = true;
  ftp_queue_step();
}

void ftp_read_local_step() {
  if (!ftp_reading) return;
  const fs_interface* fs = fs_lookup();
  if (ftp_state.local_count >= FTP_ROWS || fs->readdir(&ftp_dir, &ftp_dirent) != 0) {
    ftp_stop_reading();
    return;
  }
  ftp_put_slot(ftp_state.local.data() + ftp_state.local_count * FTP_SLOT, ftp_dirent.name);
  ++ftp_state.local_count;
  vwt_widget_redraw(&ftp_local_label);
  ftp_queue_step();
}

void ftp_close_file() {
  if (ftp_state.fd < 0) return;
  fs_lookup()->close(ftp_state.fd);
  ftp_state.fd = -1;
}

// The cursor rows are the remote cursor's and the local one's, which stays
// on row 0: the remote list is always the active one.
constexpr u8 ftp_local_cursor = 0;

void ftp_clear_marks() {
  for (auto& column : ftp_state.markers) {
    column[ftp_local_cursor] = ' ';
    column[ftp_state.remote_cursor] = ' ';
  }
}

void ftp_draw_markers() {
  ftp_state.markers[0][ftp_local_cursor] = ' ';
  ftp_state.markers[1][ftp_local_cursor] = ' ';
  ftp_state.markers[1][ftp_state.remote_cursor] = '>';
  ftp_state.markers[2][ftp_state.remote_cursor] = '<';
  for (vwt_label& l : ftp_marker_labels) vwt_widget_redraw(&l);
}

void ftp_refresh_remote() {
  ftp_state.remote.fill('\0');
  ftp_state.remote_count = 0;
  vwt_widget_redraw(&ftp_remote_label);
  ftp_clear_marks();
  ftp_state.remote_cursor = 0;
  ftp_draw_markers();
  ftp_listing = ftpc_list(ftp_state.conn);
}

// Where a remote name's file goes: its last path component.
void ftp_propose_local_name(const char* remote) {
  const char* last = std::strrchr(remote, '/');
  ftp_copy(ftp_state.local_name, last != nullptr ? last + 1 : remote);
}

bool ftp_local_name_ok(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

void ftp_mask_password() {
  const std::size_t n = std::strlen(ftp_state.password);
  std::memset(ftp_password_shown, 0, sizeof ftp_password_shown);
  std::memset(ftp_password_shown, '*', n);
}

// Every key the password entry edits with goes to the twin over the
// password first; the entry then shows as many "*" with the same cursor.
// Tab, Enter and the backward key stay the toolkit's (they move the focus).
u8 ftp_password_key(u8 key, vwt_textentry* entry) {
  if (key == VWT_KEY_TAB || key == VWT_KEY_ENTER || key == VWT_KEY_FOCUS_PREV) return 0;
  ftp_password_twin.xpos = entry->xpos;
  ftp_password_twin.ypos = 0;
  vwt_textentry_input(key, &ftp_password_twin);
  ftp_mask_password();
  entry->xpos = ftp_password_twin.xpos;
  return 1;
}

void ftp_open_connect_dialog() {
  vwt_dialog_new(&ftp_connect_dialog, 25, 11);
  ftp_server_title = vwt_label_record(0, 1, 10, 1, "FTP server");
  ftp_server_entry = vwt_textentry_record(0, 2, FTP_FIELD_LEN, 1, ftp_state.server, FTP_SERVER_LEN);
  ftp_user_title = vwt_label_record(0, 4, 8, 1, "Username");
  ftp_anonymous_button = vwt_button_record(10, 4, "Anonymous");
  ftp_user_entry = vwt_textentry_record(0, 5, FTP_FIELD_LEN, 1, ftp_state.user, FTP_FIELD_LEN);
  ftp_password_title = vwt_label_record(0, 7, 8, 1, "Password");
  ftp_mask_password();
  ftp_password_twin = vwt_textentry_record(0, 0, FTP_FIELD_LEN, 1, ftp_state.password, FTP_FIELD_LEN);
  ftp_password_entry =
      vwt_textentry_record(0, 8, FTP_FIELD_LEN, 1, ftp_password_shown, FTP_FIELD_LEN, ftp_password_key);
  ftp_connect_button = vwt_button_record(0, 10, "Connect");
  ftp_disconnect_button = vwt_button_record(0, 10, "Close connection");
  ftp_close_button = vwt_button_record(18, 10, "Close");

  vwt_add_widget(&ftp_connect_dialog, &ftp_server_title);
  vwt_add_widget(&ftp_connect_dialog, &ftp_server_entry);
  vwt_add_widget(&ftp_connect_dialog, &ftp_user_title);
  vwt_add_widget(&ftp_connect_dialog, &ftp_anonymous_button);
  vwt_add_widget(&ftp_connect_dialog, &ftp_user_entry);
  vwt_add_widget(&ftp_connect_dialog, &ftp_password_title);
  vwt_add_widget(&ftp_connect_dialog, &ftp_password_entry);
  if (ftp_state.conn == nullptr) vwt_add_widget(&ftp_connect_dialog, &ftp_connect_button);
  else vwt_add_widget(&ftp_connect_dialog, &ftp_disconnect_button);
  vwt_add_widget(&ftp_connect_dialog, &ftp_close_button);
  ftp_connect_dialog.focused = &ftp_server_entry.head;
  vwt_dialog_open(&ftp_connect_dialog);
}

void ftp_open_download_dialog() {
  vwt_dialog_new(&ftp_download_dialog, 24, 13);
  ftp_download_title = vwt_label_record(6, 1, 13, 1, "Download file");
  ftp_local_name_title = vwt_label_record(2, 3, 15, 1, "Local filename");
  ftp_local_name_entry = vwt_textentry_record(2, 5, FTP_FIELD_LEN, 1, ftp_state.local_name, FTP_FIELD_LEN);
  ftp_remote_name_title = vwt_label_record(2, 7, 15, 1, "Remote filename");
  ftp_remote_name_label = vwt_label_record(3, 9, FTP_FIELD_LEN, 1, ftp_state.remote_name);
  ftp_download_button = vwt_button_record(0, 11, "Download file");
  ftp_cancel_button = vwt_button_record(16, 11, "Cancel");
  vwt_add_widget(&ftp_download_dialog, &ftp_download_title);
  vwt_add_widget(&ftp_download_dialog, &ftp_local_name_title);
  vwt_add_widget(&ftp_download_dialog, &ftp_local_name_entry);
  vwt_add_widget(&ftp_download_dialog, &ftp_remote_name_title);
  vwt_add_widget(&ftp_download_dialog, &ftp_remote_name_label);
  vwt_add_widget(&ftp_download_dialog, &ftp_download_button);
  vwt_add_widget(&ftp_download_dialog, &ftp_cancel_button);
  ftp_download_dialog.focused = &ftp_download_button.head;
  vwt_dialog_open(&ftp_download_dialog);
}

void ftp_close_dialog() {
  vwt_window* d = vwt_current_dialog();
  if (d == &ftp_connect_dialog || d == &ftp_download_dialog) vwt_dialog_close();
}

// name: what the user asked for, shown while the connection opens.
void ftp_connect_to(const ip_addr& addr, const char* name) {
  ftp_state.conn = ftpc_connect(addr, ftp_control_port);
  if (ftp_state.conn != nullptr) ftp_show_status("Connecting to ", name);
  else ftp_show_status("Out of memory error");
}

void ftp_connect() {
  ftp_resolving_active = false;
  ip_addr addr{};
  if (addr_parse(ftp_state.server, &addr)) {
    ftp_connect_to(addr, ftp_state.server);
  } else if (const ip_addr* known = dns_lookup(ftp_state.server); known != nullptr) {
    ftp_connect_to(*known, ftp_state.server);
  } else {
    ftp_copy(ftp_resolving, ftp_state.server);
    ftp_resolving_active = true;
    dns_query(ftp_state.server);
    ftp_show_status("Resolving host ", ftp_state.server);
  }
}

// Only the answer for the name this program asked for: the resolver tells
// every process of every name.
void ftp_resolved(const char* name) {
  if (!ftp_resolving_active || name == nullptr || std::strncmp(name, ftp_resolving, sizeof ftp_resolving) != 0)
    return;
  ftp_resolving_active = false;
  if (const ip_addr* addr = dns_lookup(ftp_resolving); addr != nullptr) ftp_connect_to(*addr, ftp_resolving);
  else ftp_show_status("Host not found: ", ftp_resolving);
}

void ftp_download() {
  vwt_dialog_close();
  ftp_close_file();
  if (!ftp_local_name_ok(ftp_state.local_name)) {
    ftp_show_status("Could not create ", ftp_state.local_name);
    return;
  }
  ftp_state.fd = fs_lookup()->open(ftp_state.local_name, FS_MODE_WRITE);
  if (ftp_state.fd < 0) {
    ftp_state.fd = -1;
    ftp_show_status("Could not create ", ftp_state.local_name);
    return;
  }
  if (!ftpc_get(ftp_state.conn, ftp_state.remote_name)) {
    // Busy or gone: nothing was asked, so nothing is being downloaded.
    ftp_close_file();
    return;
  }
  ftp_show_status("Downloading ", ftp_state.remote_name);
}

void ftp_quit() {
  ftp_close_file();
  ftp_stop_reading();
  ftp_close_dialog();
  vwt_window_close(&ftp_window);
  program_quit(ftp_instance);
}

void ftp_key(u8 key) {
  switch (key) {
    case VWT_KEY_UP:
      ftp_clear_marks();
      if (ftp_state.remote_cursor > 0) --ftp_state.remote_cursor;
      break;
    case VWT_KEY_DOWN:
      ftp_clear_marks();
      if (ftp_state.remote_cursor < FTP_ROWS - 1) ++ftp_state.remote_cursor;
      break;
    case VWT_KEY_ENTER: {
      const char* slot = ftp_state.remote.data() + ftp_state.remote_cursor * FTP_SLOT;
      ftp_copy(ftp_state.remote_name, slot, FTP_SLOT);
      ftp_propose_local_name(ftp_state.remote_name);
      ftp_pending_key = ftp_state.conn == nullptr || ftpc_cwd(ftp_state.conn, ftp_state.remote_name) ? 0 : key;
      break;
    }
    case 'u':
      ftp_pending_key = ftp_state.conn == nullptr || ftpc_cdup(ftp_state.conn) ? 0 : key;
      break;
    default:
      break;
  }
  ftp_draw_markers();
}

void ftp_activate(const void* w) {
  if (w == &ftp_quit_button) {
    ftp_quit();
  } else if (w == &ftp_cancel_button || w == &ftp_close_button) {
    vwt_dialog_close();
  } else if (w == &ftp_download_button) {
    ftp_download();
  } else if (w == &ftp_reload_button) {
    ftp_reload_local();
  } else if (w == &ftp_connection_button) {
    ftp_open_connect_dialog();
  } else if (w == &ftp_anonymous_button) {
    ftp_copy(ftp_state.user, "ftp");
    ftp_copy(ftp_state.password, VELMORA_FTP_ANONYMOUS_PASSWORD);
    ftp_mask_password();
    vwt_widget_redraw(&ftp_user_entry);
    vwt_widget_redraw(&ftp_password_entry);
  } else if (w == &ftp_disconnect_button) {
    vwt_dialog_close();
    ftpc_close(ftp_state.conn);
  } else if (w == &ftp_connect_button) {
    vwt_dialog_close();
    ftp_connect();
  }
}

void ftp_build_window() {
  vwt_window_new(&ftp_window, 37, 21, "FTP Client");
  const u8 marker_x[3] = {0, 18, 36};
  for (u8 i = 0; i < 3; ++i) {
    ftp_marker_labels[i] = vwt_label_record(marker_x[i], 1, 1, FTP_ROWS, ftp_state.markers[i].data());
  }
  vwt_add_widget(&ftp_window, &ftp_local_title);
  vwt_add_widget(&ftp_window, &ftp_remote_title);
  vwt_add_widget(&ftp_window, &ftp_marker_labels[0]);
  vwt_add_widget(&ftp_window, &ftp_local_label);
  vwt_add_widget(&ftp_window, &ftp_marker_labels[1]);
  vwt_add_widget(&ftp_window, &ftp_remote_label);
  vwt_add_widget(&ftp_window, &ftp_marker_labels[2]);
  vwt_add_widget(&ftp_window, &ftp_reload_button);
  vwt_add_widget(&ftp_window, &ftp_connection_button);
  vwt_add_widget(&ftp_window, &ftp_quit_button);
  vwt_add_widget(&ftp_window, &ftp_status_label);
  ftp_window.focused = &ftp_connection_button.head;
}

// ---------------------------------------------------------------------------
// The protocol's callbacks.

const char* ftpc_username() { return ftp_state.user; }
const char* ftpc_password() { return ftp_state.password; }

void ftpc_closed(u8 reason) {
  static constexpr const char* texts[] = {"Connection closed", "Connection reset", "Connection timed out"};
  ftp_show_status(texts[reason <= FTPC_TIMED_OUT ? reason : u8{FTPC_CLOSED}]);
  ftp_state.conn = nullptr;
  ftp_listing = false;
  ftp_pending_key = 0;
  // No data can come for a download any more.
  ftp_close_file();
}

// The waiting key, with the name it was pressed on (kept in remote_name).
void ftpc_ready(ftpc_conn* conn) {
  const u8 key = ftp_pending_key;
  ftp_pending_key = 0;
  if (key == VWT_KEY_ENTER) (void)ftpc_cwd(conn, ftp_state.remote_name);
  else if (key == 'u') (void)ftpc_cdup(conn);
}

void ftpc_logged_in(ftpc_conn*) {
  ftp_pending_key = 0;
  ftp_show_status("Loading remote directory");
  ftp_refresh_remote();
}

void ftpc_list_entry(const char* name) {
  if (name != nullptr) {
    if (ftp_state.remote_count >= FTP_ROWS) return;
    ftp_put_slot(ftp_state.remote.data() + ftp_state.remote_count * FTP_SLOT, name);
    ++ftp_state.remote_count;
    vwt_widget_redraw(&ftp_remote_label);
    return;
  }
  // The end of a listing, or a transfer the server refused. A download
  // that has told its own end already (complete, or not written) keeps
  // its message.
  if (ftp_state.fd >= 0) {
    ftp_close_file();
    ftp_show_status("Connected");
  } else if (ftp_listing) {
    ftp_listing = false;
    ftp_show_status("Connected");
  }
}

void ftpc_cwd_result(u16 code) {
  if (code == 250 || code == 200) ftp_refresh_remote();
  else ftp_open_download_dialog();
}

bool ftpc_data(const u8* bytes, u16 len) {
  if (bytes == nullptr) {
    if (ftp_state.fd < 0) return true;
    ftp_close_file();
    ftp_show_status("Download complete");
    ftp_reload_local();
    return true;
  }
  if (ftp_state.fd < 0) return false;
  const int written = fs_lookup()->write(ftp_state.fd, bytes, len);
  if (written == len) return true;
  ftp_close_file();
  ftp_show_status("Could not write ", ftp_state.local_name);
  return false;
}

constexpr ftpc_callbacks ftp_callbacks = {ftpc_username,   ftpc_password,   ftpc_closed, ftpc_logged_in,
                                          ftpc_list_entry, ftpc_cwd_result, ftpc_data,   ftpc_ready};

void ftp_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    ftpc_init(&ftp_callbacks);
    std::memset(ftp_state.status, 0, sizeof ftp_state.status);
    ftp_state.local.fill('\0');
    ftp_state.remote.fill('\0');
    for (auto& column : ftp_state.markers) column.fill('\0');
    ftp_state.local_count = 0;
    ftp_state.remote_count = 0;
    ftp_state.remote_cursor = 0;
    ftp_state.conn = nullptr;
    ftp_state.fd = -1;
    ftp_reading = false;
    ftp_step_queued = false;
    ftp_resolving_active = false;
    ftp_listing = false;
    ftp_pending_key = 0;
    ftp_build_window();
    vwt_window_open(&ftp_window);
    ftp_draw_markers();
    ftp_reload_local();
  } else if (ev == EK_EV_CONTINUE) {
    ftp_step_queued = false;
    ftp_read_local_step();
  } else if (ev == EK_EV_EXIT || (ev == VWT_EV_WINDOW_CLOSE && data == &ftp_window)) {
    ftp_quit();
  } else if (ev == tcpip_event) {
    ftpc_appcall(data);
  } else if (ev == dns_found_event) {
    ftp_resolved(static_cast<const char*>(data));
  } else if (ev == VWT_EV_WIDGET_ACTIVATE) {
    ftp_activate(data);
  } else if (ev == VWT_EV_KEYPRESS) {
    ftp_key(vwt_data_key(data));
  }
}

void ftp_reset() {
  ftp_state = ftp_program_state{};
  ftp_state.fd = -1;
  std::memset(ftp_password_shown, 0, sizeof ftp_password_shown);
}

}  // namespace

ftp_program_state ftp_state;
program_instance ftp_instance = program_instance_record(ek_process_record("FTP client", ftp_handler), ftp_reset);
vwt_window ftp_window;
vwt_window ftp_connect_dialog;
vwt_window ftp_download_dialog;
vwt_label ftp_local_label = vwt_label_record(1, 1, FTP_SLOT, FTP_ROWS, ftp_state.local.data());
vwt_label ftp_remote_label = vwt_label_record(19, 1, FTP_SLOT, FTP_ROWS, ftp_state.remote.data());
vwt_label ftp_status_label = vwt_label_record(0, 20, FTP_STATUS_SIZE - 1, 1, ftp_state.status);
vwt_button ftp_reload_button = vwt_button_record(0, 19, "Reload");
vwt_button ftp_connection_button = vwt_button_record(8, 19, "Connection...");
vwt_button ftp_quit_button = vwt_button_record(31, 19, "Quit");
vwt_textentry ftp_server_entry;
vwt_textentry ftp_user_entry;
vwt_textentry ftp_password_entry;
vwt_button ftp_anonymous_button;
vwt_button ftp_connect_button;
vwt_button ftp_disconnect_button;
vwt_button ftp_close_button;
vwt_textentry ftp_local_name_entry;
vwt_label ftp_remote_name_label;
vwt_button ftp_download_button;
vwt_button ftp_cancel_button;

const program_descriptor ftp_program = {"FTP client", ftp_start, &ftp_icon, &ftp_instance};

void ftp_start(void* arg) { program_start_once(ftp_instance, arg); }
