// "FTP client": the local directory and a remote one side by side, a
// connection dialog (a server by name or address, a login or "Anonymous")
// and a download dialog. The protocol is ftpc.h; this program owns the
// windows, the texts, the local file being written and the callbacks.
//
// The cursor moves in the remote list. Enter on a name first tries it as a
// directory (CWD); only when the server refuses does the program take it
// for a file and offer to download it. "u" goes up one level.
//
// Local files are reached only through the "Filesystem" service, and only
// in its current directory: the proposed local name is the remote name's
// last path component, and a local name that is empty, "." or "..", or
// holds "/" or "\", is refused, so no listing can choose where on the host
// a file is written.
#pragma once

#include <array>

#include "apps/ftp/ftpc.h"
#include "fs/fs.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 FTP_ROWS = 18;       // names shown per list
// Remote names kept of one listing; the list scrolls over them. Further
// names are dropped (and the status says so).
inline constexpr u16 FTP_REMOTE_MAX = 512;
inline constexpr u8 FTP_SLOT = 17;       // a name's cells; a 17-character name has no NUL
inline constexpr u8 FTP_STATUS_SIZE = 38;  // shown 37 cells wide
inline constexpr u8 FTP_SERVER_LEN = 32;
inline constexpr u8 FTP_FIELD_LEN = 16;  // characters of the user name, password, local file name
inline constexpr u8 FTP_FIELD_BYTES = vwt_chars_bytes(FTP_FIELD_LEN);
// A download's status is redrawn at most this often: a fast link brings
// hundreds of pieces a second.
inline constexpr u32 FTP_PROGRESS_MS = 250;
// A download is written to its file in pieces of this size, not one write
// per segment: a host write of a 734-byte segment cost more than the
// segment's whole way through the stack.
inline constexpr u16 FTP_WRITE_BUFFER = 16384;
static_assert(FTP_WRITE_BUFFER >= TCP_MSS, "a segment fits the write buffer");

void ftp_start(void* arg);
extern const program_descriptor ftp_program;
extern program_instance ftp_instance;

// The windows and the widgets tests look at.
extern vwt_window ftp_window;
extern vwt_window ftp_connect_dialog;
extern vwt_window ftp_download_dialog;
extern vwt_label ftp_local_label;
extern vwt_label ftp_remote_label;
extern vwt_label ftp_status_label;
extern vwt_button ftp_reload_button;
extern vwt_button ftp_connection_button;
extern vwt_button ftp_quit_button;
extern vwt_textentry ftp_server_entry;
extern vwt_textentry ftp_user_entry;
extern vwt_textentry ftp_password_entry;
extern vwt_button ftp_anonymous_button;
extern vwt_button ftp_mode_button;        // "Passive mode" / "Active mode"
extern vwt_button ftp_connect_button;     // "Connect"
extern vwt_button ftp_disconnect_button;  // "Close connection"
extern vwt_button ftp_close_button;       // "Close"
extern vwt_textentry ftp_local_name_entry;
extern vwt_label ftp_remote_name_label;
extern vwt_button ftp_download_button;
extern vwt_button ftp_cancel_button;

// The program's state, for tests.
struct ftp_program_state {
  std::array<char, FTP_ROWS * FTP_SLOT> local;
  u8 local_count;
  std::array<char, FTP_ROWS * FTP_SLOT> remote;  // the rows shown, from remote_top on
  u8 remote_count;                               // names on the rows shown
  std::array<std::array<char, FTPC_NAME_SIZE>, FTP_REMOTE_MAX> names;  // the whole listing
  u16 name_count;
  u16 remote_top;       // the name on the first row
  bool names_dropped;   // the listing had more than FTP_REMOTE_MAX names
  std::array<std::array<char, FTP_ROWS>, 3> markers;  // columns A, B, C
  u8 remote_cursor;     // the row, 0..17; the name is remote_top + remote_cursor
  char status[FTP_STATUS_SIZE];
  char server[FTP_SERVER_LEN + 1];
  char user[FTP_FIELD_BYTES + 1];
  char password[FTP_FIELD_BYTES + 1];      // what PASS sends; the entry shows a "*" a character
  char local_name[FTP_FIELD_BYTES + 1];
  char remote_name[FTPC_NAME_SIZE];  // whole, as the server listed it
  bool active;          // the connection dialog's choice: PORT, not passive
  bool elsewhere;       // a PASV reply of this connection named another host
  u32 got;              // bytes of the download so far
  u32 total;            // its size, where the server told it; 0 if not
  u32 shown_ms;         // when the progress was last shown
  bool write_failed;    // a piece could not be written: that is what the status says
  ftpc_conn* conn;  // the current connection, or null
  fs_save save;     // the download being written (save.fd -1 when none)
};
extern ftp_program_state ftp_state;
