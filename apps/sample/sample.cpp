// The sample program: a window with one line of text and a "Close" button.
// It ends on "Close", on the window's close button and on an exit request
// (the process list's kill); a program that must not be ended from outside
// leaves EK_EV_EXIT out, as the calculator does.
#include "apps/sample/sample.h"

namespace {

void sample_event(u8 ev, ek_data data);

program_instance sample_instance = program_instance_record(ek_process_record("Sample", sample_event));
vwt_window sample_window;
vwt_label sample_text = vwt_label_record(0, 0, 20, 1, "A Velmora program");
vwt_button sample_close = vwt_button_record(7, 2, "Close");
// Nine characters, the 3-by-3 picture row by row; the title is the name the
// program is registered under.
vwt_icon sample_icon = vwt_icon_record("Sample", "samplepgm");

void sample_event(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    // Built afresh on every start from the static records, so a second run
    // starts the way the first did.
    vwt_window_new(&sample_window, 20, 3, "Sample");
    vwt_add_widget(&sample_window, &sample_text);
    vwt_add_widget(&sample_window, &sample_close);
    sample_window.focused = &sample_close.head;
    vwt_window_open(&sample_window);
  } else if (ev == VWT_EV_WINDOW_CLOSE && data == &sample_window) {
    // The toolkit has closed the window already.
    program_quit(sample_instance);
  } else if (ev == EK_EV_EXIT || (ev == VWT_EV_BUTTON_ACTIVATE && data == &sample_close)) {
    // The window goes first: once the process has ended, nothing would
    // close it.
    vwt_window_close(&sample_window);
    program_quit(sample_instance);
  }
}

}  // namespace

const program_descriptor sample_program = {"A sample program", sample_init, &sample_icon, &sample_instance};

void sample_init(void* arg) { program_start_once(sample_instance, arg); }
