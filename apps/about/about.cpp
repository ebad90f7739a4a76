// About Velmora. On a screen too narrow for its 32-column layout (34
// columns or less) the dialog takes the screen's width less its frame, every
// text starts at column 0 and the link is left out. The columns are changed
// in the static records themselves, so later openings keep them.
#include "apps/about/about.h"

#include <array>
#include <cstdio>

#include "kernel/config.h"
#include "velmora_version.h"

namespace {

void about_event(u8 ev, ek_data data);

vwt_icon about_icon = vwt_icon_record("About Velmora", "  c ? .  ");

// The link's address is a copy, so whoever follows it gets a buffer of its
// own and not the configuration constant.
inline constexpr u8 ABOUT_URL_SIZE = 40;
std::array<char, ABOUT_URL_SIZE> about_url{};
static_assert(vwt_text_len(VELMORA_HOME_URL) < ABOUT_URL_SIZE, "the home-page address must fit the link's buffer");

inline constexpr u8 ABOUT_WIDTH = 32;
inline constexpr u8 ABOUT_HEIGHT = 9;
inline constexpr u8 ABOUT_MIN_SCREEN = 35;  // narrower screens get the narrow layout

void about_copy_url() {
  u8 n = vwt_text_len(VELMORA_HOME_URL);
  if (n >= ABOUT_URL_SIZE) n = ABOUT_URL_SIZE - 1;
  for (u8 i = 0; i < n; ++i) about_url[i] = VELMORA_HOME_URL[i];
  about_url[n] = '\0';
}

// "Version X", cut to the dialog's width.
std::array<char, ABOUT_WIDTH + 1> about_version_text{};

void about_set_version(bool wide, u8 width) {
  std::snprintf(about_version_text.data(), about_version_text.size(), "Version %s", VELMORA_VERSION);
  u8 n = vwt_text_len(about_version_text.data());
  if (n > width) n = width;
  about_version_text[n] = '\0';
  about_version = vwt_label_record(wide ? static_cast<u8>((width - n) / 2) : 0, 1, n, 1, about_version_text.data());
}

void about_open() {
  u8 w = vwt_screen_width();
  bool wide = w >= ABOUT_MIN_SCREEN;
  about_copy_url();
  about_set_version(wide, wide ? ABOUT_WIDTH : static_cast<u8>(w - 2));
  vwt_dialog_new(&about_dialog, wide ? ABOUT_WIDTH : static_cast<u8>(w - 2), ABOUT_HEIGHT);
  for (vwt_label& l : about_labels) vwt_add_widget(&about_dialog, &l);
  vwt_add_widget(&about_dialog, &about_version);
  if (wide) {
    vwt_add_widget(&about_dialog, &about_link);
  } else {
    for (vwt_label& l : about_labels) l.head.x = 0;
    about_close.head.x = 0;
  }
  vwt_add_widget(&about_dialog, &about_close);
  about_dialog.focused = &about_close.head;
  vwt_dialog_open(&about_dialog);
}

void about_quit() {
  vwt_dialog_close();
  program_quit(about_instance);
}

void about_event(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    about_open();
  } else if (ev == EK_EV_EXIT || (ev == VWT_EV_BUTTON_ACTIVATE && data == &about_close) ||
             (ev == VWT_EV_HYPERLINK_ACTIVATE && data == &about_link)) {
    // The link's activation reaches every process, so a running web browser
    // can follow it while the dialog goes away.
    about_quit();
  }
}

}  // namespace

program_instance about_instance = program_instance_record(ek_process_record("About Velmora", about_event));
vwt_window about_dialog;
std::array<vwt_label, ABOUT_LABELS> about_labels{{
    vwt_label_record(2, 0, 28, 1, "The Velmora Operating System"),
    vwt_label_record(3, 2, 28, 1, "A modern, Internet-enabled"),
    vwt_label_record(6, 3, 20, 1, "operating system and"),
    vwt_label_record(6, 4, 20, 1, "desktop environment."),
}};
vwt_label about_version = vwt_label_record(0, 1, 0, 1, "");
vwt_hyperlink about_link = vwt_hyperlink_record(0, 6, VELMORA_HOME_URL, about_url.data(), 32);
vwt_button about_close = vwt_button_record(12, 8, "Close", 5);

const program_descriptor about_program = {"About Velmora", about_init, &about_icon, &about_instance};

void about_init(void* arg) { program_start_once(about_instance, arg); }
