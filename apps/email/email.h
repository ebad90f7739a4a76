// "E-mail": sets up a sender and an outgoing mail server, composes one
// message (To, Cc, Subject and a body of 25 rows, fewer on a screen too
// short for them) and sends it through the SMTP client (smtp.h), which runs
// inside this program's process. Three windows (setup, compose, the erase
// dialog) and the menu "E-mail" with Setup, Compose and Quit.
#pragma once

#include <array>

#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 EMAIL_FIELD_LEN = 39;  // characters of each one-row entry
inline constexpr u8 EMAIL_FIELD_BYTES = vwt_chars_bytes(EMAIL_FIELD_LEN);
inline constexpr u8 EMAIL_BODY_COLS = 75;  // characters of a body row
inline constexpr u8 EMAIL_BODY_ROWS = 25;
// A body row's bytes: what a u8 stride allows, which is short of 75
// characters of four bytes but holds 75 of any other length.
inline constexpr u8 EMAIL_BODY_ROW_BYTES = vwt_chars_bytes(EMAIL_BODY_COLS);
inline constexpr u8 EMAIL_BODY_STRIDE = EMAIL_BODY_ROW_BYTES + 1;  // a row and its terminator
static_assert(EMAIL_BODY_ROW_BYTES >= EMAIL_BODY_COLS * 3, "75 characters of three bytes");
// On a short screen the body shows fewer rows, never fewer than these.
inline constexpr u8 EMAIL_BODY_MIN_ROWS = 4;
// The status's cells on the compose window's last row, between Cancel and
// Erase.
inline constexpr u8 EMAIL_STATUS_WIDTH = 53;

// The HELO name the program configures.
inline constexpr const char* EMAIL_LOCAL_NAME = "velmora";

// The status texts; the status label points at one of them, never at a copy
// (arrays, so each has one address in every file).
inline constexpr char EMAIL_STATUS_SENDING[] = "Sending message...";
inline constexpr char EMAIL_STATUS_SENT[] = "Mail sent";
inline constexpr char EMAIL_STATUS_ERROR[] = "Mail error";
inline constexpr char EMAIL_STATUS_CANCELLED[] = "Sending cancelled";
inline constexpr char EMAIL_STATUS_RESOLVING[] = "Resolving host...";
inline constexpr char EMAIL_STATUS_NOT_FOUND[] = "Host not found";
inline constexpr char EMAIL_STATUS_NONE[] = "";

using email_field = std::array<char, EMAIL_FIELD_BYTES + 1>;

// The buffers the entries edit and the SMTP client sends from. The sender
// and server texts survive a quit; the compose fields are cleared at start.
extern email_field email_sender;
extern email_field email_server;
extern email_field email_to;
extern email_field email_cc;
extern email_field email_subject;
extern std::array<char, EMAIL_BODY_ROWS * EMAIL_BODY_STRIDE> email_body;
// Body rows the compose window shows, and so the message has: all of them
// unless the screen is too short for the window.
extern u8 email_body_rows;

// The start function: releases the argument; launches the process unless it
// runs, else brings the compose window to the front.
void email_start(void* arg);
void email_handler(u8 ev, ek_data data);

extern const program_descriptor email_program;
// Its process "E-mail client"; the reset at registration empties the
// sender and server texts and the SMTP configuration, as on a fresh system.
extern program_instance email_instance;

// The outcomes the SMTP client reported since the program started: how
// many, and the last result code (smtp.h), for tests.
struct email_outcome_log {
  u16 count;
  u8 last;
};
extern email_outcome_log email_outcomes;

// The windows and widgets, for tests.
extern vwt_window email_compose_window;
extern vwt_window email_setup_window;
extern vwt_window email_erase_dialog;
extern vwt_menu email_menu;
extern vwt_textentry email_to_entry;
extern vwt_textentry email_cc_entry;
extern vwt_textentry email_subject_entry;
extern vwt_textentry email_body_entry;
extern vwt_textentry email_sender_entry;
extern vwt_textentry email_server_entry;
extern vwt_label email_status_label;
extern vwt_button email_send_button;
extern vwt_button email_cancel_button;
extern vwt_button email_erase_button;
extern vwt_button email_ok_button;
extern vwt_button email_yes_button;
extern vwt_button email_no_button;
