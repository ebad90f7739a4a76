// "FTP client" program: the main window with both lists and their cursor
// marks, the connection and download dialogs, and the protocol's callbacks.
//
// The local directory is read one entry per EK_EV_CONTINUE the program
// posts to itself, so a long directory does not hold the desktop up; one
// step is queued at a time, and a reload that starts while a reading runs
// closes that reading's directory first.
//
// A download is written in the call in which its data arrives, into the
// local name with ".part" added; only a whole file (the data connection
// closed after its last byte, the server's final reply positive, every
// piece written) is renamed to the real name, so a cut download never
// passes for a whole one. Its end is told once: "Download complete", "File
// not found: " for a 550, the server's reply for any other refusal, or
// "Could not write " when a piece could not be written.
//
// Remote text (names, replies) reaches the status line only with its
// control bytes replaced, and a listed name with control bytes, or one that
// starts with "-" (an option to the host's tools), is no local name.
#include "apps/ftp/ftp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "fs/fs.h"
#include "kernel/config.h"
#include "kernel/text.h"
#include "kernel/utf8.h"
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

const char* ftp_mode_text() { return ftp_state.active ? "Active mode " : "Passive mode"; }

// Cuts src into a field of at most max bytes, always NUL-terminated (a
// null src gives an empty field).
template <std::size_t N>
void ftp_copy(char (&dst)[N], const char* src, std::size_t max = N - 1) {
  (void)text_copy(std::span<char>(dst, std::min(max, N - 1) + 1), src != nullptr ? src : "");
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
  // The argument may be a server's text: no control byte reaches the screen.
  for (std::size_t i = m; i < m + a; ++i) {
    const auto b = static_cast<unsigned char>(ftp_state.status[i]);
    if (b < 0x20 || b == 0x7F) ftp_state.status[i] = '?';
  }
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

// Compares a slot with a name as the slot holds it (its first 17 bytes).
int ftp_slot_cmp(const char* slot, const char* name) { return std::strncmp(slot, name, FTP_SLOT); }

// The local list is sorted by name (byte order) and holds the first 18
// names of that order: every entry is read, and a name after the 18th is
// dropped, or drops the last.
void ftp_insert_local(const char* name) {
  char* list = ftp_state.local.data();
  u8 at = 0;
  while (at < ftp_state.local_count && ftp_slot_cmp(list + at * FTP_SLOT, name) <= 0) ++at;
  if (at >= FTP_ROWS) return;
  const u8 kept = ftp_state.local_count < FTP_ROWS ? ftp_state.local_count : FTP_ROWS - 1;
  std::memmove(list + (at + 1) * FTP_SLOT, list + at * FTP_SLOT, static_cast<std::size_t>(kept - at) * FTP_SLOT);
  ftp_put_slot(list + at * FTP_SLOT, name);
  if (ftp_state.local_count < FTP_ROWS) ++ftp_state.local_count;
}

void ftp_read_local_step() {
  if (!ftp_reading) return;
  const fs_interface* fs = fs_lookup();
  if (fs->readdir(&ftp_dir, &ftp_dirent) != 0) {
    ftp_stop_reading();
    return;
  }
  ftp_insert_local(ftp_dirent.name);
  vwt_widget_redraw(&ftp_local_label);
  ftp_queue_step();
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

// The rows shown: the names from remote_top on, each cut to its slot, with
// control bytes shown as "?" (the name itself is kept as the server sent it).
void ftp_show_remote() {
  ftp_state.remote.fill('\0');
  u8 shown = 0;
  for (; shown < FTP_ROWS && ftp_state.remote_top + shown < ftp_state.name_count; ++shown) {
    char* slot = ftp_state.remote.data() + shown * FTP_SLOT;
    ftp_put_slot(slot, ftp_state.names[ftp_state.remote_top + shown].data());
    for (u8 i = 0; i < FTP_SLOT; ++i) {
      const auto b = static_cast<unsigned char>(slot[i]);
      if (b != 0 && (b < 0x20 || b == 0x7F)) slot[i] = '?';
    }
  }
  ftp_state.remote_count = shown;
  vwt_widget_redraw(&ftp_remote_label);
}

void ftp_refresh_remote() {
  ftp_state.name_count = 0;
  ftp_state.remote_top = 0;
  ftp_state.names_dropped = false;
  ftp_show_remote();
  ftp_clear_marks();
  ftp_state.remote_cursor = 0;
  ftp_draw_markers();
  ftp_listing = ftpc_list(ftp_state.conn);
}

// The cursor moves over the names (and over the 18 rows when there are
// fewer); at the first or last row it scrolls the list by one name, Page
// Up and Page Down by a screen.
void ftp_move_cursor(int by) {
  const int limit = ftp_state.name_count > FTP_ROWS ? ftp_state.name_count : FTP_ROWS;
  int at = ftp_state.remote_top + ftp_state.remote_cursor + by;
  if (at < 0) at = 0;
  if (at > limit - 1) at = limit - 1;
  int top = ftp_state.remote_top;
  if (at < top) top = at;
  if (at > top + FTP_ROWS - 1) top = at - (FTP_ROWS - 1);
  ftp_clear_marks();
  ftp_state.remote_cursor = static_cast<u8>(at - top);
  if (top != ftp_state.remote_top) {
    ftp_state.remote_top = static_cast<u16>(top);
    ftp_show_remote();
  }
}

// Where a remote name's file goes: its last path component.
void ftp_propose_local_name(const char* remote) {
  const char* last = std::strrchr(remote, '/');
  const char* name = last != nullptr ? last + 1 : remote;
  ftp_copy(ftp_state.local_name, name, vwt_chars_prefix(name, FTP_FIELD_LEN));
}

// A local name stays in the current folder and holds no control byte (the
// service's rule), and is no option to the host's tools.
bool ftp_local_name_ok(const char* name) { return name[0] != '-' && fs_name_ok(name); }

// Characters of the password before byte `at`.
u8 ftp_password_chars(std::size_t at) {
  return static_cast<u8>(utf8_count(std::string_view(ftp_state.password, strnlen(ftp_state.password, at))));
}

void ftp_mask_password() {
  const u8 n = ftp_password_chars(sizeof ftp_state.password - 1);
  std::memset(ftp_password_shown, 0, sizeof ftp_password_shown);
  std::memset(ftp_password_shown, '*', std::min<std::size_t>(n, FTP_FIELD_LEN));
}

// Every key the password entry edits with goes to the twin over the
// password first; the entry then shows a "*" for each character, with the
// cursor on the same character (the twin's cursor counts bytes, the stars'
// characters). Tab, Enter and the backward key stay the toolkit's (they
// move the focus).
u8 ftp_password_key(u8 key, vwt_textentry* entry) {
  if (key == VWT_KEY_TAB || key == VWT_KEY_ENTER || key == VWT_KEY_FOCUS_PREV) return 0;
  ftp_password_twin.xpos = static_cast<u8>(vwt_chars_prefix(ftp_state.password, entry->xpos));
  ftp_password_twin.ypos = 0;
  vwt_textentry_input(key, &ftp_password_twin);
  ftp_mask_password();
  entry->xpos = ftp_password_chars(ftp_password_twin.xpos);
  return 1;
}

void ftp_open_connect_dialog() {
  vwt_dialog_new(&ftp_connect_dialog, 25, 11);
  ftp_server_title = vwt_label_record(0, 1, 10, 1, "FTP server");
  ftp_server_entry = vwt_textentry_record(0, 2, FTP_FIELD_LEN, 1, ftp_state.server, FTP_SERVER_LEN);
  ftp_user_title = vwt_label_record(0, 4, 8, 1, "Username");
  ftp_anonymous_button = vwt_button_record(10, 4, "Anonymous");
  ftp_user_entry =
      vwt_textentry_record(0, 5, FTP_FIELD_LEN, 1, ftp_state.user, FTP_FIELD_BYTES, nullptr, FTP_FIELD_LEN);
  ftp_password_title = vwt_label_record(0, 7, 8, 1, "Password");
  ftp_mask_password();
  ftp_password_twin =
      vwt_textentry_record(0, 0, FTP_FIELD_LEN, 1, ftp_state.password, FTP_FIELD_BYTES, nullptr, FTP_FIELD_LEN);
  ftp_password_entry =
      vwt_textentry_record(0, 8, FTP_FIELD_LEN, 1, ftp_password_shown, FTP_FIELD_LEN, ftp_password_key);
  // Passive by default: active mode needs the server to reach us, which no
  // NAT and few firewalls allow.
  ftp_mode_button = vwt_button_record(10, 7, ftp_mode_text(), 12);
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
  vwt_add_widget(&ftp_connect_dialog, &ftp_mode_button);
  if (ftp_state.conn == nullptr) vwt_add_widget(&ftp_connect_dialog, &ftp_connect_button);
  else vwt_add_widget(&ftp_connect_dialog, &ftp_disconnect_button);
  vwt_add_widget(&ftp_connect_dialog, &ftp_close_button);
  ftp_connect_dialog.focused = &ftp_server_entry.head;
  vwt_dialog_open(&ftp_connect_dialog);
}

// The remote name as the download dialog shows it: cut, no control bytes.
char ftp_remote_shown[FTP_FIELD_BYTES + 1];

void ftp_open_download_dialog() {
  ftp_copy(ftp_remote_shown, ftp_state.remote_name, vwt_chars_prefix(ftp_state.remote_name, FTP_FIELD_LEN));
  for (char& ch : ftp_remote_shown) {
    const auto b = static_cast<unsigned char>(ch);
    if (b != 0 && (b < 0x20 || b == 0x7F)) ch = '?';
  }
  vwt_dialog_new(&ftp_download_dialog, 24, 13);
  ftp_download_title = vwt_label_record(6, 1, 13, 1, "Download file");
  ftp_local_name_title = vwt_label_record(2, 3, 15, 1, "Local filename");
  ftp_local_name_entry =
      vwt_textentry_record(2, 5, FTP_FIELD_LEN, 1, ftp_state.local_name, FTP_FIELD_BYTES, nullptr, FTP_FIELD_LEN);
  ftp_remote_name_title = vwt_label_record(2, 7, 15, 1, "Remote filename");
  ftp_remote_name_label = vwt_label_record(3, 9, FTP_FIELD_LEN, 1, ftp_remote_shown, sizeof ftp_remote_shown);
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
  ftp_state.elsewhere = false;
  ftp_state.conn = ftpc_connect(addr, ftp_control_port, ftp_state.active);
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

// A download that did not end whole leaves no file behind, not even an
// empty one, and an older file of its name as it was.
// What of the download has not been handed to the file yet.
std::array<u8, FTP_WRITE_BUFFER> ftp_write_buf;
u16 ftp_write_len;

// False once the file has refused a piece.
bool ftp_flush_part() {
  const u16 n = ftp_write_len;
  ftp_write_len = 0;
  return n == 0 || fs_save_write(&ftp_state.save, ftp_write_buf.data(), n);
}

void ftp_discard_part() {
  ftp_write_len = 0;
  fs_save_abort(&ftp_state.save);
}

void ftp_download() {
  vwt_dialog_close();
  ftp_discard_part();
  if (!ftp_local_name_ok(ftp_state.local_name)) {
    ftp_show_status("Could not create ", ftp_state.local_name);
    return;
  }
  if (fs_save_begin(&ftp_state.save, ftp_state.local_name) != 0) {
    ftp_show_status("Could not create ", ftp_state.local_name);
    return;
  }
  if (!ftpc_get(ftp_state.conn, ftp_state.remote_name)) {
    // Busy or gone: nothing was asked, so nothing is being downloaded.
    ftp_discard_part();
    return;
  }
  ftp_state.got = 0;
  ftp_state.total = 0;
  ftp_state.write_failed = false;
  ftp_state.shown_ms = clock_ms();
  ftp_show_status("Downloading ", ftp_state.remote_name);
}

void ftp_quit() {
  ftp_discard_part();
  ftp_stop_reading();
  ftp_close_dialog();
  vwt_window_close(&ftp_window);
  program_quit(ftp_instance);
}

void ftp_key(u8 key) {
  switch (key) {
    case VWT_KEY_UP:
      ftp_move_cursor(-1);
      break;
    case VWT_KEY_DOWN:
      ftp_move_cursor(1);
      break;
    case VWT_KEY_PGUP:
      ftp_move_cursor(-FTP_ROWS);
      break;
    case VWT_KEY_PGDN:
      ftp_move_cursor(FTP_ROWS);
      break;
    case VWT_KEY_ENTER: {
      const u16 at = ftp_state.remote_top + ftp_state.remote_cursor;
      ftp_copy(ftp_state.remote_name, at < ftp_state.name_count ? ftp_state.names[at].data() : "");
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
  } else if (w == &ftp_mode_button) {
    ftp_state.active = !ftp_state.active;
    ftp_mode_button.text = ftp_mode_text();
    vwt_widget_redraw(&ftp_mode_button);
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

void ftpc_closed(u8 reason, const char* reply) {
  static constexpr const char* texts[] = {"Connection closed", "Connection reset", "Connection timed out",
                                          "No reply from server"};
  if (reason == FTPC_REFUSED) ftp_show_status("Refused: ", reply);
  else ftp_show_status(texts[reason <= FTPC_NO_REPLY ? reason : u8{FTPC_CLOSED}]);
  ftp_state.conn = nullptr;
  ftp_listing = false;
  ftp_pending_key = 0;
  // No data can come for a download any more.
  ftp_discard_part();
}

// The key that waited for the connection to be idle, with the name it was
// pressed on (kept in remote_name).
void ftp_run_pending_key() {
  const u8 key = ftp_pending_key;
  ftp_pending_key = 0;
  if (ftp_state.conn == nullptr) return;
  if (key == VWT_KEY_ENTER) (void)ftpc_cwd(ftp_state.conn, ftp_state.remote_name);
  else if (key == 'u') (void)ftpc_cdup(ftp_state.conn);
}

void ftpc_logged_in(ftpc_conn*) {
  ftp_pending_key = 0;
  ftp_show_status("Loading remote directory");
  ftp_refresh_remote();
}

void ftpc_list_entry(const char* name) {
  if (ftp_state.name_count >= FTP_REMOTE_MAX) {
    ftp_state.names_dropped = true;
    return;
  }
  auto& slot = ftp_state.names[ftp_state.name_count];
  const std::size_t n = strnlen(name, slot.size() - 1);
  std::memcpy(slot.data(), name, n);
  slot[n] = '\0';
  ++ftp_state.name_count;
  if (ftp_state.name_count <= ftp_state.remote_top + FTP_ROWS) ftp_show_remote();
}

void ftpc_cwd_result(u16 code) {
  if (code == 250 || code == 200) ftp_refresh_remote();
  else ftp_open_download_dialog();
}

void ftp_show_progress() {
  char text[FTP_STATUS_SIZE];
  if (ftp_state.total != 0) std::snprintf(text, sizeof text, "%lu of %lu bytes", static_cast<unsigned long>(ftp_state.got),
                                          static_cast<unsigned long>(ftp_state.total));
  else std::snprintf(text, sizeof text, "%lu bytes", static_cast<unsigned long>(ftp_state.got));
  ftp_show_status("Got ", text);
}

bool ftpc_data(const u8* bytes, u16 len) {
  if (ftp_state.save.fd < 0) return false;
  // A piece larger than the whole buffer (none is: it holds a segment)
  // would go to the file as it came.
  const bool kept = len <= FTP_WRITE_BUFFER;
  bool written = len <= FTP_WRITE_BUFFER - ftp_write_len || ftp_flush_part();
  if (written && kept) {
    std::memcpy(ftp_write_buf.data() + ftp_write_len, bytes, len);
    ftp_write_len = static_cast<u16>(ftp_write_len + len);
  } else if (written) {
    written = fs_save_write(&ftp_state.save, bytes, len);
  }
  if (!written) {
    ftp_discard_part();
    ftp_state.write_failed = true;
    ftp_show_status("Could not write ", ftp_state.local_name);
    return false;
  }
  ftp_state.got += len;
  if (clock_ms() - ftp_state.shown_ms >= FTP_PROGRESS_MS) {
    ftp_state.shown_ms = clock_ms();
    ftp_show_progress();
  }
  return true;
}

void ftpc_total(u32 bytes) { ftp_state.total = bytes; }

void ftpc_elsewhere(const ip_addr&) {
  // Connected to the server's own address all the same; said once the
  // listing is in, where the status would otherwise only say "Connected".
  ftp_state.elsewhere = true;
}

void ftp_download_ended(bool whole, u16 code, const char* reply) {
  if (ftp_state.write_failed) return;  // "Could not write" says it already
  if (!whole) {
    ftp_discard_part();
    if (code == 550) ftp_show_status("File not found: ", ftp_state.remote_name);
    else if (code != 0 && (code < 200 || code > 299)) ftp_show_status("Failed: ", reply);
    else ftp_show_status("Failed: data connection broken");
    return;
  }
  if (!ftp_flush_part() || fs_save_commit(&ftp_state.save) != 0) {
    ftp_discard_part();
    ftp_show_status("Could not write ", ftp_state.local_name);
    return;
  }
  ftp_show_status("Download complete");
  ftp_reload_local();
}

void ftpc_ended(bool whole, u16 code, const char* reply) {
  if (ftp_listing) {
    ftp_listing = false;
    if (!whole && code != 0 && (code < 200 || code > 299)) ftp_show_status("", reply);
    else if (ftp_state.names_dropped) ftp_show_status("Connected; more names than shown");
    else if (ftp_state.elsewhere) ftp_show_status("Connected; PASV named another host");
    else ftp_show_status("Connected");
  } else if (ftp_state.save.fd >= 0 || ftp_state.write_failed) {
    ftp_download_ended(whole, code, reply);
  }
  ftp_run_pending_key();
}

constexpr ftpc_callbacks ftp_callbacks = {ftpc_username,   ftpc_password, ftpc_closed, ftpc_logged_in,
                                          ftpc_list_entry, ftpc_cwd_result, ftpc_data, ftpc_total,
                                          ftpc_elsewhere,  ftpc_ended};

void ftp_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    ftpc_init(&ftp_callbacks);
    std::memset(ftp_state.status, 0, sizeof ftp_state.status);
    ftp_state.local.fill('\0');
    ftp_state.remote.fill('\0');
    for (auto& column : ftp_state.markers) column.fill('\0');
    ftp_state.local_count = 0;
    ftp_state.remote_count = 0;
    ftp_state.name_count = 0;
    ftp_state.remote_top = 0;
    ftp_state.remote_cursor = 0;
    ftp_state.conn = nullptr;
    ftp_state.save = fs_save{};
    ftp_state.save.fd = -1;
    ftp_write_len = 0;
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
  ftp_state.save.fd = -1;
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
vwt_button ftp_mode_button;
vwt_button ftp_connect_button;
vwt_button ftp_disconnect_button;
vwt_button ftp_close_button;
vwt_textentry ftp_local_name_entry;
vwt_label ftp_remote_name_label;
vwt_button ftp_download_button;
vwt_button ftp_cancel_button;

const program_descriptor ftp_program = {"FTP client", ftp_start, &ftp_icon, &ftp_instance};

void ftp_start(void* arg) { program_start_once(ftp_instance, arg); }
