/*
 * Drives the kernel, memory console and toolkit the way a user at the screen would. Keys are
 * queued on the console, kernel steps carry them through the toolkit, and results are read back
 * from the console grid or from the window and widget lists. The test program is one static
 * process record with a start hook and an event list; gui_reset renews the three, so it has to run
 * before a test launches or inspects anything. gui_press chains gui_find, gui_focus and gui_keys.
 */
#include "support/gui_fixture.h"

#include <utility>

namespace {

std::function<void()> gui_on_start;
std::vector<gui_event> gui_events;
void gui_app_handler(u8 ev, ek_data data);
ek_process gui_app = ek_process_record("GUI test program", gui_app_handler);

void gui_app_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    // gui_reset leaves the hook empty, and calling an empty std::function would throw.
    if (gui_on_start) gui_on_start();
    return;
  }
  gui_events.push_back(gui_event{ev, data});
}

}  // namespace

void gui_reset(int width, int height) {
  con_use_backend(&con_mem_backend);
  con_mem_reset(width, height);
  ek_init();
  con_init();
  vwt_init();
  // Rebuilt so that no id or list link from an earlier launch is carried into the fresh kernel.
  gui_app = ek_process_record("GUI test program", gui_app_handler);
  gui_events.clear();
  gui_on_start = nullptr;
  gui_step(1);
}

void gui_step(int n) {
  for (int i = 0; i < n; ++i) (void)ek_run_once();
}

void gui_keys(const std::vector<u8>& keys) {
  for (u8 k : keys) con_mem_push_key(k);
  gui_step(1);
  // Keys may wait behind an event the toolkit holds them for.
  for (int i = 0; i < 64 && (ek_queued_count() != 0 || con_mem_keys_left() != 0); ++i) gui_step(1);
  // One more step so redraws asked for by the last event are drawn.
  gui_step(1);
}

void gui_type(const char* text) {
  std::vector<u8> keys;
  // One key per byte, so a multi-byte UTF-8 character becomes several keys.
  for (; *text != '\0'; ++text) keys.push_back(static_cast<u8>(*text));
  gui_keys(keys);
}

std::string gui_row(int y) { return con_mem_row(y); }

std::string gui_rtrim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string gui_text(int x, int y, int n) { return con_mem_text(x, y, n); }

u8 gui_app_start(std::function<void()> on_start) {
  gui_on_start = std::move(on_start);
  // Hook and list are made ready before the launch: clearing later would lose events heard during
  // start-up.
  gui_events.clear();
  u8 id = ek_launch(&gui_app);
  for (int i = 0; i < 64 && ek_queued_count() != 0; ++i) gui_step(1);
  gui_step(1);
  return id;
}

std::vector<gui_event>& gui_app_events() { return gui_events; }

int gui_app_count(u8 ev, const void* data) {
  int n = 0;
  for (const gui_event& e : gui_events) {
    // Data is matched as a pointer value, not by what it points to.
    if (e.ev == ev && e.data == data) ++n;
  }
  return n;
}

void gui_app_call(const std::function<void()>& f) {
  ek_process* saved = ek_current;
  ek_current = &gui_app;
  f();
  ek_current = saved;
}

namespace {

std::string gui_first_row(const char* text, int width) {
  if (text == nullptr) return "";
  std::string row;
  for (int i = 0; i < width && text[i] != '\0'; ++i) row += text[i];
  return gui_rtrim(row);
}

}  // namespace

std::string gui_widget_text(const vwt_widget* w) {
  if (w == nullptr) return "";
  switch (w->type) {
    case VWT_LABEL: {
      const auto* l = reinterpret_cast<const vwt_label*>(w);
      // The stride bounds the copy to the first row: with a stride of 10, a 30-character text
      // yields its first 10 characters, then loses trailing spaces.
      return gui_first_row(l->text, vwt_label_stride(l));
    }
    case VWT_BUTTON: return gui_first_row(reinterpret_cast<const vwt_button*>(w)->text, 255);
    case VWT_HYPERLINK: return gui_first_row(reinterpret_cast<const vwt_hyperlink*>(w)->text, 255);
    case VWT_TEXTENTRY: {
      const auto* e = reinterpret_cast<const vwt_textentry*>(w);
      return gui_first_row(e->text, e->length);
    }
    case VWT_ICON: return gui_first_row(reinterpret_cast<const vwt_icon*>(w)->title, 255);
    default: return "";
  }
}

vwt_window* gui_window_titled(const char* title) {
  int n = 0;
  for (vwt_window* w = vwt_top_window(); w != nullptr && n < 64; w = w->next, ++n) {
    // title_len limits the comparison: "Files*" with a length of 5 matches "Files".
    if (w->title != nullptr && std::string(w->title, w->title_len) == title) return w;
  }
  return nullptr;
}

vwt_widget* gui_find(const vwt_window* w, u8 kind, const std::string& text) {
  if (w == nullptr) return nullptr;
  for (vwt_widget* list : {w->active, w->passive}) {
    int n = 0;
    for (vwt_widget* x = list; x != nullptr && n < 256; x = x->next, ++n) {
      // Types gui_widget_text does not read give "", so an empty text matches them too.
      if ((kind == 0 || x->type == kind) && gui_widget_text(x) == text) return x;
    }
  }
  return nullptr;
}

bool gui_focus(const vwt_window* w, const vwt_widget* target) {
  // Every widget is reached within one round: the title, the close
  // button and the active list.
  int round = 2;
  for (const vwt_widget* x = w->active; x != nullptr && round < 258; x = x->next) ++round;
  // Focus is checked before each Tab, so a target already focused costs no key; three active
  // widgets allow at most 5 Tabs.
  for (int i = 0; i < round && w->focused != target; ++i) gui_keys({VWT_KEY_TAB});
  return w->focused == target;
}

bool gui_press(const vwt_window* w, const std::string& text) {
  const vwt_widget* button = gui_find(w, VWT_BUTTON, text);
  if (button == nullptr || !gui_focus(w, button)) return false;
  gui_keys({VWT_KEY_ENTER});
  return true;
}
