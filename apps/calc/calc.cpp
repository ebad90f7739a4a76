// Calculator. Signed arithmetic on numbers that the 12-cell display shows
// whole; a result that does not fit is "Overflow", never a wrong number.
// There is no running total: each operator takes the display as the first
// operand, and each "=" combines that operand with the display.
#include "apps/calc/calc.h"

#include <array>

namespace {

void calc_event(u8 ev, ek_data data);

vwt_icon calc_icon = vwt_icon_record("Calculator", "+ - * = /");

// Keypad layout; the key character is what the button does (digit, operator,
// '=' or 'C').
struct calc_key_place {
  const char* text;
  char key;
  u8 x;
  u8 y;
};
constexpr std::array<calc_key_place, CALC_BUTTONS> calc_keypad{{
    {"C", 'C', 0, 2},
    {"/", '/', 9, 2}, {"7", '7', 0, 3}, {"8", '8', 3, 3}, {"9", '9', 6, 3},
    {"*", '*', 9, 3}, {"4", '4', 0, 4}, {"5", '5', 3, 4}, {"6", '6', 6, 4},
    {"-", '-', 9, 4}, {"1", '1', 0, 5}, {"2", '2', 3, 5}, {"3", '3', 6, 5},
    {"+", '+', 9, 5},
    {" 0 ", '0', 0, 6},
    {"=", '=', 9, 6},
}};

constexpr std::array<vwt_button, CALC_BUTTONS> calc_make_buttons() {
  std::array<vwt_button, CALC_BUTTONS> b{};
  for (u8 i = 0; i < CALC_BUTTONS; ++i) b[i] = vwt_button_record(calc_keypad[i].x, calc_keypad[i].y, calc_keypad[i].text);
  return b;
}

void calc_clear() {
  for (char& c : calc_st.display) c = ' ';
  calc_st.fresh = false;
}

// C (the button, "c", "C" or Space) starts over: the pending operation goes
// with the display, as on any pocket calculator.
void calc_clear_all() {
  calc_clear();
  calc_st.operand = 0;
  calc_st.accumulator = 0;
  calc_st.op = CALC_OP_NONE;
}

u8 calc_digits_shown() {
  u8 n = 0;
  for (u8 i = 0; i < CALC_DISPLAY_SHOWN; ++i) n += (calc_st.display[i] >= '0' && calc_st.display[i] <= '9') ? 1 : 0;
  return n;
}

// A digit joins the entry from the right; one beyond what the display holds
// is refused rather than pushing the first ones out. A lone 0 is replaced.
void calc_digit(char c) {
  if (calc_st.fresh) calc_clear();
  constexpr u8 last = CALC_DISPLAY_SHOWN - 1;
  u8 n = calc_digits_shown();
  if (n == 1 && calc_st.display[last] == '0') {
    calc_st.display[last] = c;
    return;
  }
  if (n >= CALC_ENTRY_DIGITS) return;
  for (u8 i = 0; i < last; ++i) calc_st.display[i] = calc_st.display[i + 1];
  calc_st.display[last] = c;
}

void calc_backspace() {
  if (calc_st.fresh) return;
  for (u8 i = CALC_DISPLAY_SHOWN - 1; i > 0; --i) calc_st.display[i] = calc_st.display[i - 1];
  calc_st.display[0] = ' ';
}

// The number on the display: an optional minus and digits; a text (an
// error) reads as 0.
std::int64_t calc_read_display() {
  std::int64_t v = 0;
  bool negative = false;
  for (u8 i = 0; i < CALC_DISPLAY_SHOWN; ++i) {
    char c = calc_st.display[i];
    if (c == '-') {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
    } else if (c != ' ') {
      return 0;
    }
  }
  return negative ? -v : v;
}

void calc_take_operand() {
  calc_st.operand = calc_read_display();
  calc_clear();
}

void calc_set_operator(u8 op) {
  calc_take_operand();
  calc_st.op = op;
}

void calc_show_text(const char* text) {
  calc_clear();
  u8 n = vwt_text_len(text);
  if (n > CALC_DISPLAY_SHOWN) n = CALC_DISPLAY_SHOWN;
  for (u8 i = 0; i < n; ++i) calc_st.display[CALC_DISPLAY_SHOWN - n + i] = text[i];
  calc_st.fresh = true;
}

// The accumulator, right-aligned with its sign.
void calc_show() {
  std::int64_t v = calc_st.accumulator;
  std::uint64_t a = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
  calc_clear();
  int pos = CALC_DISPLAY_SHOWN - 1;
  do {
    calc_st.display[pos--] = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a != 0 && pos >= 0);
  if (v < 0 && pos >= 0) calc_st.display[pos] = '-';
  calc_st.fresh = true;
}

// Signed 64-bit arithmetic on numbers of at most 11 digits cannot wrap
// except in a product, which is checked; any result past the display's
// reach is an error, never a wrong number.
bool calc_apply(std::int64_t a, std::int64_t b, std::int64_t& out) {
  switch (calc_st.op) {
    case CALC_OP_ADD: out = a + b; break;
    case CALC_OP_SUBTRACT: out = a - b; break;
    case CALC_OP_MULTIPLY:
      if (__builtin_mul_overflow(a, b, &out)) return false;
      break;
    case CALC_OP_DIVIDE: out = a / b; break;
    default: out = b; break;  // "=" with no operation shows the entry
  }
  return out >= -CALC_LIMIT && out <= CALC_LIMIT;
}

void calc_equals() {
  calc_st.accumulator = calc_st.operand;
  calc_take_operand();
  std::int64_t b = calc_st.operand;
  if (calc_st.op == CALC_OP_DIVIDE && b == 0) {
    calc_show_text(CALC_DIV_ZERO_TEXT);
    return;
  }
  std::int64_t result = 0;
  if (!calc_apply(calc_st.accumulator, b, result)) {
    calc_st.accumulator = 0;
    calc_show_text(CALC_OVERFLOW_TEXT);
    return;
  }
  calc_st.accumulator = result;
  calc_show();
}

// One key of the keypad, by its character.
void calc_press(char key) {
  switch (key) {
    case 'C': calc_clear_all(); break;
    case '=': calc_equals(); break;
    case '+': calc_set_operator(CALC_OP_ADD); break;
    case '-': calc_set_operator(CALC_OP_SUBTRACT); break;
    case '*': calc_set_operator(CALC_OP_MULTIPLY); break;
    case '/': calc_set_operator(CALC_OP_DIVIDE); break;
    default:
      if (key >= '0' && key <= '9') calc_digit(key);
      break;
  }
}

void calc_keypress(u8 key) {
  if (key == VWT_KEY_ENTER) {
    calc_press('=');
  } else if (key == ' ' || key == 'c' || key == 'C') {
    calc_press('C');
  } else if (key == VWT_KEY_BACKSPACE) {
    calc_backspace();
  } else if ((key >= '0' && key <= '9') || key == '=' || key == '+' || key == '-' || key == '*' || key == '/') {
    calc_press(static_cast<char>(key));
  }
}

void calc_open() {
  vwt_window_new(&calc_window, 12, 7, "Calc");
  vwt_add_widget(&calc_window, &calc_display_label);
  for (vwt_button& b : calc_buttons) vwt_add_widget(&calc_window, &b);
  calc_clear();
  vwt_window_open(&calc_window);
}

// Ends only by the window's close button: EK_EV_EXIT is ignored like every
// other event it does not know.
void calc_event(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    calc_open();
  } else if (ev == VWT_EV_KEYPRESS) {
    calc_keypress(vwt_data_key(data));
    vwt_widget_redraw(&calc_display_label);
  } else if (ev == VWT_EV_BUTTON_ACTIVATE) {
    for (u8 i = 0; i < CALC_BUTTONS; ++i) {
      if (data == &calc_buttons[i]) {
        calc_press(calc_keypad[i].key);
        vwt_widget_redraw(&calc_display_label);
        return;
      }
    }
  } else if (ev == VWT_EV_WINDOW_CLOSE && data == &calc_window) {
    program_quit(calc_instance);
  }
}

void calc_reset() { calc_st = calc_state{}; }

}  // namespace

calc_state calc_st{};
program_instance calc_instance = program_instance_record(ek_process_record("Calculator", calc_event), calc_reset);
vwt_window calc_window;
vwt_label calc_display_label = vwt_label_record(0, 0, CALC_DISPLAY_SHOWN, 1, calc_st.display);
std::array<vwt_button, CALC_BUTTONS> calc_buttons = calc_make_buttons();

const program_descriptor calc_program = {"Simple calculator", calc_init, &calc_icon, &calc_instance};

void calc_init(void* arg) { program_start_once(calc_instance, arg); }
