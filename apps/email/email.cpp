// The "E-mail" program: its windows, its menu, the setup that configures
// the SMTP client and the outcome the client reports.
//
// One Send, one outcome: a Send while a message is still being sent is
// refused (the status keeps saying so), and a Send that cannot start (no
// server configured yet, no free connection, a text the client refuses)
// says "Mail error" and why at once, since no outcome would ever follow.
// Cancel gives a send up with no outcome at all. A failure's status names
// its reason: the server's reply, or what happened to the connection.
#include "apps/email/email.h"

#include <cstdio>
#include <cstring>

#include "apps/email/smtp.h"
#include "net/tcpip.h"
#include "netsvc/addr.h"
#include "netsvc/dns.h"

email_field email_sender{};
email_field email_server{};
email_field email_to{};
email_field email_cc{};
email_field email_subject{};
std::array<char, EMAIL_BODY_ROWS * EMAIL_BODY_STRIDE> email_body{};
email_outcome_log email_outcomes{};
u8 email_body_rows = EMAIL_BODY_ROWS;


vwt_window email_compose_window;
vwt_window email_setup_window;
vwt_window email_erase_dialog;
vwt_menu email_menu;
vwt_textentry email_to_entry;
vwt_textentry email_cc_entry;
vwt_textentry email_subject_entry;
vwt_textentry email_body_entry;
vwt_textentry email_sender_entry;
vwt_textentry email_server_entry;
vwt_label email_status_label;
vwt_button email_send_button;
vwt_button email_cancel_button;
vwt_button email_erase_button;
vwt_button email_ok_button;
vwt_button email_yes_button;
vwt_button email_no_button;

namespace {

constexpr u8 EMAIL_COMPOSE_WIDTH = 77;
constexpr u8 EMAIL_ENTRY_X = 8;
// The rows around the body: To, Cc, Subject above; the separator and the
// row of buttons and status below.
constexpr u8 EMAIL_COMPOSE_FRAME_ROWS = 5;
// The screen's rows a window's content may not take: the menu bar and the
// window's frame.
constexpr u8 EMAIL_SCREEN_ROWS_TAKEN = 3;

// The failure as the status shows it: "Mail error: " and why.
std::array<char, EMAIL_STATUS_WIDTH + 1> email_error_text;

vwt_label email_to_label;
vwt_label email_cc_label;
vwt_label email_subject_label;
vwt_separator email_separator;
vwt_label email_sender_label;
vwt_label email_server_label;
vwt_label email_erase_label;
vwt_label email_erase_note;

// Numbers handed out by vwt_menu_add_item at each start; email_on_menu compares the menu's active
// item with them.
u8 email_item_setup;
u8 email_item_compose;
u8 email_item_quit;

vwt_icon email_icon = vwt_icon_record("E-mail", "+-+|v|+-+");

vwt_textentry email_line_entry(u8 x, u8 y, u8 width, email_field& text) {
  return vwt_textentry_record(x, y, width, 1, text.data(), EMAIL_FIELD_BYTES, nullptr, EMAIL_FIELD_LEN);
}

void email_build_erase_dialog() {
  vwt_dialog_new(&email_erase_dialog, 26, 6);
  email_erase_label = vwt_label_record(2, 1, 22, 1, "Really erase message?");
  email_erase_note = vwt_label_record(0, 2, 26, 1, "All contents will be lost.");
  email_yes_button = vwt_button_record(4, 4, "Yes");
  email_no_button = vwt_button_record(18, 4, "No");
  vwt_add_widget(&email_erase_dialog, &email_erase_label);
  vwt_add_widget(&email_erase_dialog, &email_erase_note);
  vwt_add_widget(&email_erase_dialog, &email_yes_button);
  vwt_add_widget(&email_erase_dialog, &email_no_button);
  // Focus starts on "No", so activating the focused button straight away keeps the message.
  email_erase_dialog.focused = &email_no_button.head;
}

void email_build_setup_window() {
  vwt_window_new(&email_setup_window, 28, 16, "E-mail setup");
  email_sender_label = vwt_label_record(0, 0, 25, 1, "Name and e-mail address");
  email_sender_entry = email_line_entry(0, 1, 26, email_sender);
  email_server_label = vwt_label_record(0, 3, 20, 1, "Outgoing mailserver");
  email_server_entry = email_line_entry(0, 4, 26, email_server);
  email_ok_button = vwt_button_record(24, 15, "Ok");
  vwt_add_widget(&email_setup_window, &email_sender_label);
  vwt_add_widget(&email_setup_window, &email_sender_entry);
  vwt_add_widget(&email_setup_window, &email_server_label);
  vwt_add_widget(&email_setup_window, &email_server_entry);
  vwt_add_widget(&email_setup_window, &email_ok_button);
  email_setup_window.focused = &email_sender_entry.head;
}

// A window taller than the screen would put Send, Cancel and the status
// below it: the body gives up rows until the window fits (down to a few).
u8 email_body_rows_shown() {
  const int room = vwt_screen_height() - EMAIL_SCREEN_ROWS_TAKEN - EMAIL_COMPOSE_FRAME_ROWS;
  if (room >= EMAIL_BODY_ROWS) return EMAIL_BODY_ROWS;
  return room > EMAIL_BODY_MIN_ROWS ? static_cast<u8>(room) : EMAIL_BODY_MIN_ROWS;
}

void email_build_compose_window() {
  email_body_rows = email_body_rows_shown();
  const u8 height = static_cast<u8>(email_body_rows + EMAIL_COMPOSE_FRAME_ROWS);
  const u8 bottom = static_cast<u8>(height - 1);
  vwt_window_new(&email_compose_window, EMAIL_COMPOSE_WIDTH, height, "Compose e-mail");
  email_to_label = vwt_label_record(0, 0, 3, 1, "To:");
  email_cc_label = vwt_label_record(0, 1, 3, 1, "Cc:");
  email_subject_label = vwt_label_record(0, 2, 8, 1, "Subject:");
  email_to_entry = email_line_entry(EMAIL_ENTRY_X, 0, EMAIL_FIELD_LEN, email_to);
  email_cc_entry = email_line_entry(EMAIL_ENTRY_X, 1, EMAIL_FIELD_LEN, email_cc);
  email_subject_entry = email_line_entry(EMAIL_ENTRY_X, 2, EMAIL_FIELD_LEN, email_subject);
  email_body_entry = vwt_textentry_record(0, 3, EMAIL_BODY_COLS, email_body_rows, email_body.data(),
                                          EMAIL_BODY_ROW_BYTES, vwt_textentry_multiline_handler, EMAIL_BODY_COLS);
  email_separator = vwt_separator_record(0, static_cast<u8>(bottom - 1), EMAIL_COMPOSE_WIDTH);
  email_status_label = vwt_label_record(16, bottom, EMAIL_STATUS_WIDTH, 1, EMAIL_STATUS_NONE);
  email_send_button = vwt_button_record(0, bottom, "Send");
  email_cancel_button = vwt_button_record(7, bottom, "Cancel");
  email_erase_button = vwt_button_record(70, bottom, "Erase");
  for (vwt_widget* w : {&email_to_label.head, &email_cc_label.head, &email_subject_label.head, &email_to_entry.head,
                        &email_cc_entry.head, &email_subject_entry.head, &email_body_entry.head,
                        &email_separator.head, &email_status_label.head, &email_send_button.head,
                        &email_cancel_button.head, &email_erase_button.head}) {
    vwt_add_widget(&email_compose_window, w);
  }
  email_compose_window.focused = &email_to_entry.head;
}

// Stores only the pointer, so the text must outlive the label. Nothing is redrawn here: callers
// redraw the label or open the compose window afterwards.
void email_set_status(const char* text) { email_status_label.text = text; }

void email_show_status(const char* text) {
  email_set_status(text);
  vwt_widget_redraw(&email_status_label);
}

void email_clear_compose() {
  vwt_textentry_clear(&email_to_entry);
  vwt_textentry_clear(&email_cc_entry);
  vwt_textentry_clear(&email_subject_entry);
  vwt_textentry_clear(&email_body_entry);
  // The rows a short screen hides too, so none comes back on a taller one.
  email_body.fill('\0');
}

// The server text is cut at its first space (the entry shows the cut), then
// read as an address or a name. A name the resolver cannot hold whole would
// never be found under the text typed: it is not asked for at all.
void email_apply_setup() {
  // Ends the text within its 40 bytes before strchr and the calls below scan it.
  email_server.back() = '\0';
  // "mailhost x" becomes "mailhost". The cut is made in the buffer itself because email_on_found
  // later compares the resolver's answer with it.
  if (char* space = std::strchr(email_server.data(), ' '); space != nullptr) *space = '\0';
  const char* name = email_server.data();
  ip_addr addr{};
  if (addr_parse(name, &addr)) {
    smtp_configure(EMAIL_LOCAL_NAME, &addr);
  } else if (const ip_addr* known = dns_lookup(name); known != nullptr) {
    smtp_configure(EMAIL_LOCAL_NAME, known);
  } else if (std::strlen(name) > DNS_NAME_MAX) {
    email_set_status(EMAIL_STATUS_NOT_FOUND);
  } else {
    dns_query(name);
    email_set_status(EMAIL_STATUS_RESOLVING);
  }
}

// "Mail error: " and why, cut to the status's width.
const char* email_error() {
  // Cut to the status's width on purpose: the reply's start says the most.
  if (std::snprintf(email_error_text.data(), email_error_text.size(), "%s: %s", EMAIL_STATUS_ERROR,
                    smtp_st.why.data()) < 0) {
    email_error_text[0] = '\0';
  }
  return email_error_text.data();
}

// The rows the window shows are the message's; rows it hides (a short
// screen) are not sent.
void email_send() {
  if (smtp_sending()) {
    email_show_status(EMAIL_STATUS_SENDING);
    return;
  }
  const bool started = smtp_send(email_to.data(), email_cc.data(), email_sender.data(), email_subject.data(),
                                 email_body.data(), EMAIL_BODY_STRIDE, email_body_rows);
  email_show_status(started ? EMAIL_STATUS_SENDING : email_error());
}

void email_cancel() {
  if (!smtp_sending()) return;
  smtp_cancel();
  email_show_status(EMAIL_STATUS_CANCELLED);
}

void email_quit() {
  // vwt_dialog_close takes no argument, so this test keeps a dialog of another program from being
  // closed.
  if (vwt_current_dialog() == &email_erase_dialog) vwt_dialog_close();
  vwt_window_close(&email_setup_window);
  vwt_window_close(&email_compose_window);
  vwt_menu_remove(&email_menu);
  // The process's connections go with it, so no outcome can follow.
  smtp_stop();
  program_quit(email_instance);
}

// The order matters: the entries are built before they are cleared, and the menu items get their
// numbers before the menu is added. Setup opens first, and its Ok leads on to the compose window.
void email_on_start() {
  email_outcomes = email_outcome_log{};
  email_build_erase_dialog();
  email_build_setup_window();
  email_build_compose_window();
  email_clear_compose();
  vwt_menu_new(&email_menu, "E-mail");
  email_item_setup = vwt_menu_add_item(&email_menu, "Setup");
  email_item_compose = vwt_menu_add_item(&email_menu, "Compose");
  email_item_quit = vwt_menu_add_item(&email_menu, "Quit");
  vwt_menu_add(&email_menu);
  vwt_window_open(&email_setup_window);
}

void email_on_widget(const void* w) {
  if (w == &email_send_button) {
    email_send();
  } else if (w == &email_cancel_button) {
    email_cancel();
  } else if (w == &email_erase_button) {
    vwt_dialog_open(&email_erase_dialog);
  } else if (w == &email_yes_button) {
    email_clear_compose();
    vwt_dialog_close();
  } else if (w == &email_no_button) {
    vwt_dialog_close();
  } else if (w == &email_ok_button) {
    email_apply_setup();
    vwt_window_close(&email_setup_window);
    vwt_window_open(&email_compose_window);
  }
}

void email_on_menu() {
  const u8 item = email_menu.active_item;
  if (item == email_item_compose) {
    vwt_window_open(&email_compose_window);
  } else if (item == email_item_setup) {
    vwt_window_open(&email_setup_window);
  } else if (item == email_item_quit) {
    email_quit();
  }
}

void email_on_found(const char* name) {
  // Drops answers for names other than the current server text. If "alpha" was asked for and the
  // field now reads "beta", the answer for "alpha" changes nothing.
  if (name == nullptr || std::strcmp(name, email_server.data()) != 0) return;
  if (dns_lookup(name) != nullptr) {
    // The name is now known, so this second pass configures the client instead of asking again. It
    // leaves the status as it was, hence the next line removes "Resolving host...".
    email_apply_setup();
    email_set_status(EMAIL_STATUS_NONE);
  } else {
    email_set_status(EMAIL_STATUS_NOT_FOUND);
  }
  vwt_widget_redraw(&email_status_label);
}

}  // namespace

// What data points to depends on the event: a widget, a menu or a host name. Each branch therefore
// interprets it only after the event number has matched.
void email_handler(u8 ev, ek_data data) {
  if (ev == tcpip_event) {
    smtp_appcall();
  } else if (ev == EK_EV_START) {
    email_on_start();
  } else if (ev == VWT_EV_WIDGET_ACTIVATE) {
    email_on_widget(data);
  } else if (ev == VWT_EV_MENU_SELECT) {
    if (data == &email_menu) email_on_menu();
  } else if (ev == dns_found_event) {
    email_on_found(static_cast<const char*>(data));
  } else if (ev == EK_EV_EXIT) {
    email_quit();
  }
}

void smtp_done(u8 result) {
  ++email_outcomes.count;
  email_outcomes.last = result;
  if (result == SMTP_OK) {
    email_set_status(EMAIL_STATUS_SENT);
    email_clear_compose();
    vwt_window_open(&email_compose_window);
  } else {
    email_set_status(email_error());
  }
  vwt_widget_redraw(&email_status_label);
}

void email_start(void* arg) {
  // A pid other than EK_ID_ALL means the process is running. This path starts nothing, so it has
  // to release the argument itself.
  if (email_instance.pid != EK_ID_ALL) {
    ek_arg_free(arg);
    vwt_window_open(&email_compose_window);
    return;
  }
  program_start_once(email_instance, arg);
}

namespace {

void email_reset() {
  email_sender.fill('\0');
  email_server.fill('\0');
  smtp_st = smtp_state{};
}

}  // namespace

program_instance email_instance = program_instance_record(ek_process_record("E-mail client", email_handler), email_reset);
const program_descriptor email_program = {"Unfinished e-mail client", email_start, &email_icon, &email_instance};
