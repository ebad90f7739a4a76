// "Calculator": a four-function integer calculator with a one-row display
// and a keypad of buttons, also driven from the keyboard.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 CALC_DISPLAY_SIZE = 16;
inline constexpr u8 CALC_DISPLAY_SHOWN = 12;  // positions 0 .. 11 are on screen

// The operator calc_state keeps until the next operator key.
enum : u8 {
  CALC_OP_NONE = 0,
  CALC_OP_ADD = 1,
  CALC_OP_SUBTRACT = 2,
  CALC_OP_MULTIPLY = 3,
  CALC_OP_DIVIDE = 4,
};

// Entries hold at most 11 digits and results at most 11 digits and a sign,
// so that every number the calculator holds is shown whole in the 12 cells;
// a digit beyond that is refused and a result beyond it is "Overflow".
inline constexpr u8 CALC_ENTRY_DIGITS = 11;
inline constexpr std::int64_t CALC_LIMIT = 99'999'999'999;

struct calc_state {
  char display[CALC_DISPLAY_SIZE];  // no terminator: the label shows 12 cells
  std::int64_t operand;             // the number last taken from the display
  std::int64_t accumulator;         // the result of the last calculation
  u8 op;                            // CALC_OP_*
  bool fresh;                       // a result or error is shown: a digit starts a new entry
};

// Shown in place of a result when "=" divides by zero or the result does not
// fit. The texts hold no digit, so the next operator or "=" reads them as 0
// and the calculator goes on from there.
inline constexpr const char* CALC_DIV_ZERO_TEXT = "Div by zero";
inline constexpr const char* CALC_OVERFLOW_TEXT = "Overflow";

void calc_init(void* arg);
extern const program_descriptor calc_program;

// calc_st keeps its values from one start to the next; registration at
// boot puts it back to a fresh system's (blank, no operator, zeros).
extern program_instance calc_instance;
extern calc_state calc_st;

// The window and the keypad, for tests. calc_buttons is in the order the
// buttons are added: C / 7 8 9 * 4 5 6 - 1 2 3 + 0 =.
inline constexpr u8 CALC_BUTTONS = 16;
extern vwt_window calc_window;
extern vwt_label calc_display_label;
extern std::array<vwt_button, CALC_BUTTONS> calc_buttons;
