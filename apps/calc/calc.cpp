// Calculator. Unsigned 32-bit arithmetic that wraps silently; an entry
// counts only by its last four digits and a result shows its last five.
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
}

void calc_digit(char c) {
  for (u8 i = 0; i + 1 < CALC_DISPLAY_SHOWN; ++i) calc_st.display[i] = calc_st.display[i + 1];
  calc_st.display[CALC_DISPLAY_SHOWN - 1] = c;
}

void calc_take_operand() {
  constexpr std::array<u32, 4> weights{1, 10, 100, 1000};
  calc_st.operand = 0;
  for (u8 i = 0; i < weights.size(); ++i) {
    char c = calc_st.display[CALC_DISPLAY_SHOWN - 1 - i];
    if (c >= '0' && c <= '9') calc_st.operand += static_cast<u32>(c - '0') * weights[i];
  }
  calc_clear();
}

void calc_set_operator(u8 op) {
  calc_take_operand();
  calc_st.op = op;
}

// Positions 7 .. 11 get the last five digits; leading zeros are blanked, the
// units digit never.
void calc_show() {
  u32 a = calc_st.accumulator;
  for (int pos = CALC_DISPLAY_SHOWN - 1; pos >= 7; --pos) {
    calc_st.display[pos] = static_cast<char>('0' + a % 10);
    a /= 10;
  }
  for (u8 pos = 7; pos < CALC_DISPLAY_SHOWN - 1 && calc_st.display[pos] == '0'; ++pos) calc_st.display[pos] = ' ';
}

void calc_show_text(const char* text) {
  calc_clear();
  u8 n = vwt_text_len(text);
  if (n > CALC_DISPLAY_SHOWN) n = CALC_DISPLAY_SHOWN;
  for (u8 i = 0; i < n; ++i) calc_st.display[CALC_DISPLAY_SHOWN - n + i] = text[i];
}

void calc_equals() {
  calc_st.accumulator = calc_st.operand;
  calc_take_operand();
  u32 b = calc_st.operand;
  switch (calc_st.op) {
    case CALC_OP_ADD: calc_st.accumulator += b; break;
    case CALC_OP_SUBTRACT: calc_st.accumulator -= b; break;
    case CALC_OP_MULTIPLY: calc_st.accumulator *= b; break;
    case CALC_OP_DIVIDE:
      if (b == 0) {
        calc_show_text(CALC_DIV_ZERO_TEXT);
        return;
      }
      calc_st.accumulator /= b;
      break;
    default: break;
  }
  calc_show();
}

// One key of the keypad, by its character.
void calc_press(char key) {
  switch (key) {
    case 'C': calc_clear(); break;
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
  } else if (key == ' ') {
    calc_press('C');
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
