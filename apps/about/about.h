// "About Velmora": a dialog with the system's name, its version and its
// home-page link.
// Registered without a desktop icon.
#pragma once

#include <array>

#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

void about_init(void* arg);
extern const program_descriptor about_program;

extern program_instance about_instance;

// The dialog and its widgets, for tests.
inline constexpr u8 ABOUT_LABELS = 4;
extern vwt_window about_dialog;
extern std::array<vwt_label, ABOUT_LABELS> about_labels;
extern vwt_hyperlink about_link;
// "Version " and what --version prints, centred under the name.
extern vwt_label about_version;
extern vwt_button about_close;
