// The desktop and the program handler: the registry behind the "Velmora"
// menu and the desktop icons, on a registry of dummy programs (the full
// set of twelve icons and more) and on the system as it boots.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/about/about.h"
#include "apps/calc/calc.h"
#include "apps/processes/processes.h"
#include "console/con_mem.h"
#include "kernel/log.h"
#include "support/desktop_fixture.h"
#include "support/gui_fixture.h"
#include "toolkit/program_handler.h"

namespace {

// Every program of the system, in registration order, whether it shows an
// icon, and its picture. The first twelve are the desktop's icons.
struct system_row {
  const char* name;
  bool icon;
  const char* textmap;
};
constexpr std::array<system_row, 13> system_rows{{
    {"Network setup", true, "TCP/IPCfg"}, {"DHCP client", true, "TCP/IPCfg"}, {"Web browser", true, "www()  ()"},
    {"Web server", true, "+-+|)|+-+"},    {"FTP client", true, "FTP   FTP"},  {"Telnet", true, "telnet---"},
    {"E-mail", true, "+-+|v|+-+"},        {"IRC client", true, "IRC---IRC"},  {"Editor", true, "txteditor"},
    {"Calculator", true, "+ - * = /"},    {"Processes", true, "01  0110/"},   {"Command shell", true, "VelmoraSh"},
    {"About Velmora", false, "  c ? .  "},
}};

constexpr int DUMMIES = 17;  // one more than the registry holds
std::array<vwt_icon, DUMMIES> dummy_icons;
std::array<int, DUMMIES> dummy_starts;
std::array<void*, DUMMIES> dummy_args;

template <int I>
void dummy_init(void* arg) {
  ++dummy_starts[I];
  dummy_args[I] = arg;
}

template <int... I>
constexpr std::array<program_init_fn, DUMMIES> dummy_inits(std::integer_sequence<int, I...>) {
  return {dummy_init<I>...};
}
constexpr auto dummy_init_fns = dummy_inits(std::make_integer_sequence<int, DUMMIES>{});
std::array<program_descriptor, DUMMIES> dummy_programs;
std::array<std::string, DUMMIES> dummy_names;

std::vector<std::string> log_lines;
void log_collect(const char* line) { log_lines.emplace_back(line); }

// The toolkit and the program handler without the system's programs, and
// `count` dummies registered with icons (the first twelve under the
// system's names), all before the first run step, as at boot.
void registry_boot(int count, int width = 80, int height = 25) {
  con_use_backend(&con_mem_backend);
  con_mem_reset(width, height);
  ek_init();
  con_init();
  vwt_init();
  program_handler_init();
  for (int i = 0; i < DUMMIES; ++i) {
    dummy_names[i] = i < 12 ? system_rows[i].name : "Extra " + std::to_string(i);
    dummy_icons[i] = vwt_icon_record(dummy_names[i].c_str(), i < 12 ? system_rows[i].textmap : "abcdefghi");
    dummy_programs[i] = program_descriptor{"dummy", dummy_init_fns[i], &dummy_icons[i], nullptr};
    dummy_starts[i] = 0;
    dummy_args[i] = &dummy_args;  // anything but the null the handler passes
  }
  for (int i = 0; i < count; ++i) program_register(&dummy_programs[i], dummy_names[i].c_str(), 1);
  desktop_settle();
}

// Where the icon of the program j-th from the last registered is drawn,
// given the icons a column holds on this screen: the last registered sits at
// the bottom right, columns 16 apart, rows 5 apart.
struct cell {
  int x;
  int y;  // the picture's top row; the title is three rows below
};
cell icon_cell(int j, int per_column, int width, int height) {
  return cell{width - 5 - 16 * (j / per_column), height - 5 - 5 * (j % per_column)};
}

// The picture at c and the whole title on the row below it, with a blank
// cell (or the screen's edge) on either side, so no neighbour runs into it.
void expect_icon_at(const char* title, const char* textmap, cell c, int width) {
  SCOPED_TRACE(title);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(gui_text(c.x, c.y + r, 3), std::string(textmap + 3 * r, 3));
  std::string t(title);
  int len = static_cast<int>(t.size());
  int tx = vwt_icon_title_column(c.x, len, width);
  EXPECT_EQ(gui_text(tx, c.y + 3, len), t);
  if (tx > 0) {
    EXPECT_EQ(gui_text(tx - 1, c.y + 3, 1), " ");
  }
  if (tx + len < width) {
    EXPECT_EQ(gui_text(tx + len, c.y + 3, 1), " ");
  }
}

TEST(DesktopRegistry, TwelveIconsFillColumnsFromTheBottomRight) {
  registry_boot(12);
  // Top to bottom, rightmost column first, as the icons must stand.
  const std::array<std::array<const char*, 4>, 3> columns{{
      {"Editor", "Calculator", "Processes", "Command shell"},
      {"FTP client", "Telnet", "E-mail", "IRC client"},
      {"Network setup", "DHCP client", "Web browser", "Web server"},
  }};
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 4; ++row) {
      int i = 0;
      while (std::string(system_rows[i].name) != columns[col][row]) ++i;
      expect_icon_at(system_rows[i].name, system_rows[i].textmap, cell{75 - 16 * col, 5 + 5 * row}, 80);
    }
  }
  // Each title centred under its picture; "Command shell" is too long for
  // the last column and ends at the screen's edge.
  EXPECT_EQ(gui_row(23).substr(37), "  Web server      IRC client  Command shell");
  EXPECT_EQ(gui_row(8).substr(37), " Network setup    FTP client        Editor ");
}

// The desktop's full set of icons on the screen sizes people use: every
// title whole, inside the screen, centred under its picture unless the
// screen's edge moves it, and apart from every other title on its row.
TEST(DesktopRegistry, TwelveTitlesStayApartOnEveryScreenSize) {
  struct size {
    int w, h;
  };
  for (size sz : {size{80, 25}, size{80, 21}, size{100, 30}, size{132, 43}}) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    registry_boot(12, sz.w, sz.h);
    struct span {
      int row, first, end;
    };
    std::vector<span> spans;
    for (int i = 0; i < 12; ++i) {
      const vwt_icon& icon = dummy_icons[i];
      int x = icon.head.x + 1;
      int y = icon.head.y + 2;
      int len = static_cast<int>(std::string(icon.title).size());
      int tx = vwt_icon_title_column(x, len, sz.w);
      EXPECT_GE(tx, 0) << icon.title;
      EXPECT_LE(tx + len, sz.w) << icon.title;
      if (tx + len < sz.w) {
        EXPECT_LE(std::abs((tx + len / 2) - (x + 1)), 1) << icon.title << " is not centred";
      }
      expect_icon_at(icon.title, icon.textmap, cell{x, y}, sz.w);
      spans.push_back(span{y + 3, tx, tx + len});
    }
    for (const span& a : spans) {
      for (const span& b : spans) {
        if (&a == &b || a.row != b.row) continue;
        EXPECT_TRUE(a.end < b.first || b.end < a.first) << "titles at " << a.first << " and " << b.first << " on row "
                                                         << a.row << " meet";
      }
    }
  }
}

TEST(DesktopRegistry, ShorterScreenHoldsThreeIconsPerColumn) {
  registry_boot(12);
  con_mem_resize(80, 21);
  vwt_redraw_all();
  desktop_settle();
  std::array<u8, 3> rows{};
  for (int j = 0; j < 3; ++j) rows[j] = dummy_icons[11 - j].head.y;
  EXPECT_EQ(rows, (std::array<u8, 3>{14, 9, 4}));
  for (int j = 0; j < 12; ++j) {
    expect_icon_at(system_rows[11 - j].name, system_rows[11 - j].textmap, icon_cell(j, 3, 80, 21), 80);
  }
}

TEST(DesktopRegistry, MenuAndIconsStartTheirOwnProgramWithANullArgument) {
  registry_boot(12);
  // Tab with no window open: the first icon registered takes the focus.
  gui_keys({VWT_KEY_TAB, VWT_KEY_ENTER});
  EXPECT_EQ(dummy_starts[0], 1);
  EXPECT_EQ(dummy_args[0], nullptr);

  // F10 right after boot opens "Velmora"; the sixth entry starts slot 5.
  gui_keys({VWT_KEY_MENU, VWT_KEY_DOWN, VWT_KEY_DOWN, VWT_KEY_DOWN, VWT_KEY_DOWN, VWT_KEY_DOWN, VWT_KEY_ENTER});
  EXPECT_EQ(dummy_starts[5], 1);
  EXPECT_EQ(dummy_args[5], nullptr);

  int total = 0;
  for (int s : dummy_starts) total += s;
  EXPECT_EQ(total, 2);

  // Another program's menu choice and an icon nobody registered start nothing.
  vwt_menu other;
  vwt_menu_new(&other, "Other");
  (void)vwt_menu_add_item(&other, "Item");
  other.active_item = 0;
  (void)ek_queue_event(program_handler_pid(), VWT_EV_MENU_SELECT, &other);
  (void)ek_queue_event(program_handler_pid(), VWT_EV_WIDGET_ACTIVATE, &dummy_icons[12]);
  desktop_settle();
  total = 0;
  for (int s : dummy_starts) total += s;
  EXPECT_EQ(total, 2);
}

TEST(DesktopRegistry, RefusesRegistrationsBeyondSixteen) {
  log_lines.clear();
  log_set_sink(log_collect);
  registry_boot(DUMMIES);
  log_set_sink(nullptr);

  EXPECT_EQ(program_count(), PROGRAM_MAX);
  EXPECT_EQ(program_handler_menu()->item_count, PROGRAM_MAX);
  EXPECT_EQ(dummy_icons[16].head.window, nullptr) << "the refused program's icon reached the desktop";
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_NE(log_lines[0].find("Extra 16"), std::string::npos) << log_lines[0];

  // The last entry still starts the sixteenth program, the one it names.
  con_mem_push_key(VWT_KEY_MENU);
  gui_keys({VWT_KEY_UP, VWT_KEY_ENTER});
  EXPECT_EQ(dummy_starts[15], 1);
  EXPECT_EQ(dummy_starts[16], 0);
}

TEST(DesktopRegistry, ProgramLoadReleasesItsArgument) {
  registry_boot(0);
  void* arg = ek_arg_alloc(16);
  ASSERT_NE(arg, nullptr);
  program_load("program.prg", arg);
  void* again = ek_arg_alloc(16);
  EXPECT_EQ(again, arg) << "program_load kept the one argument buffer";
  ek_arg_free(again);
}

// The system as main brings it up.

TEST(DesktopBoot, MenuBarAndAnIconForEveryProgramButAbout) {
  desktop_boot(80, 25);
  std::string bar = gui_row(0);
  EXPECT_EQ(bar.substr(0, 9), " Velmora ");
  EXPECT_EQ(bar.substr(72), "Desktop ");

  // Registration order is menu order; "About Velmora" comes last and is the
  // only one without an icon.
  const vwt_menu* m = program_handler_menu();
  ASSERT_GE(m->item_count, 3);
  EXPECT_STREQ(m->items[m->item_count - 1].text, "About Velmora");
  EXPECT_LT(desktop_menu_index("Calculator"), desktop_menu_index("Processes"));
  EXPECT_EQ(about_program.icon->head.window, nullptr);
  for (int y = 1; y < 25; ++y) EXPECT_EQ(gui_row(y).find("About"), std::string::npos) << "row " << y;

  // The icons of every program registered so far, the last at the bottom
  // right, each title whole and apart from its neighbours.
  int j = 0;
  for (const vwt_widget* w = vwt_desktop_window()->active; w != nullptr; w = w->next, ++j) {
    const auto* icon = reinterpret_cast<const vwt_icon*>(w);
    expect_icon_at(icon->title, icon->textmap, icon_cell(j, 4, 80, 25), 80);
  }
  EXPECT_EQ(j, m->item_count - 1);
}

// The booted registry holds the programs built so far, each at its place
// among all of them.
TEST(DesktopBoot, EveryProgramIsRegisteredAtItsPlace) {
  desktop_boot();
  const vwt_menu* m = program_handler_menu();
  ASSERT_EQ(m->item_count, program_count());
  // The desktop's list has the icon added last at its head.
  std::vector<const vwt_widget*> icons;
  for (const vwt_widget* w = vwt_desktop_window()->active; w != nullptr; w = w->next) icons.insert(icons.begin(), w);
  std::size_t next_icon = 0;
  std::size_t row = 0;
  for (u8 i = 0; i < program_count(); ++i) {
    const program_descriptor* p = program_at(i);
    ASSERT_NE(p, nullptr);
    const std::string name = m->items[i].text;
    SCOPED_TRACE(name);
    while (row < system_rows.size() && name != system_rows[row].name) ++row;
    ASSERT_LT(row, system_rows.size()) << "not a program of the system, or out of its place";
    ASSERT_NE(p->icon, nullptr);
    EXPECT_EQ(p->icon->title, name) << "the icon's title is not the menu's name";
    EXPECT_STREQ(p->icon->textmap, system_rows[row].textmap);
    if (system_rows[row].icon) {
      ASSERT_LT(next_icon, icons.size());
      EXPECT_EQ(icons[next_icon++], &p->icon->head) << "icons out of registration order";
    } else {
      EXPECT_EQ(p->icon->head.window, nullptr);
    }
    ASSERT_NE(p->instance, nullptr) << "every program runs through a program_instance";
    EXPECT_EQ(p->instance->pid, EK_ID_ALL) << "running right after boot";
    ++row;
  }
  EXPECT_EQ(next_icon, icons.size()) << "an icon on the desktop that no registered program owns";
}

// Each program twice, the second time while the first still runs: one
// process, the id it runs under remembered, the argument released both times.
TEST(DesktopBoot, EveryProgramStartsOnceAndReleasesItsArgument) {
  desktop_boot();
  for (u8 i = 0; i < program_count(); ++i) {
    const program_descriptor* p = program_at(i);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->instance, nullptr);
    SCOPED_TRACE(p->icon->title);
    for (int start = 0; start < 2; ++start) {
      void* arg = ek_arg_alloc(16);
      ASSERT_NE(arg, nullptr) << "the argument of the start before was kept";
      p->init(arg);
      desktop_settle();
    }
    EXPECT_EQ(desktop_count_processes(p->instance->process.name), 1);
    EXPECT_NE(p->instance->pid, EK_ID_ALL);
    EXPECT_EQ(ek_process_by_id(p->instance->pid), &p->instance->process);
  }
  void* arg = ek_arg_alloc(16);
  EXPECT_NE(arg, nullptr);
  ek_arg_free(arg);
}

// Tests boot many times in one run, and the kernel's ids start afresh each
// time: a program remembered as running must be startable again, and the
// calculator's numbers are a fresh system's.
TEST(DesktopBoot, ASecondBootStartsEveryProgramAfresh) {
  desktop_boot();
  desktop_choose("Calculator");
  ASSERT_EQ(vwt_top_window(), &calc_window);
  gui_type("7/2=");
  ASSERT_NE(calc_st.accumulator, 0u);

  desktop_boot();
  EXPECT_EQ(calc_instance.pid, EK_ID_ALL);
  EXPECT_EQ(calc_st.accumulator, 0u);
  EXPECT_EQ(calc_st.operand, 0u);
  EXPECT_EQ(calc_st.op, CALC_OP_NONE);
  desktop_choose("Calculator");
  EXPECT_EQ(vwt_top_window(), &calc_window);
  EXPECT_EQ(desktop_count_processes("Calculator"), 1);
}

TEST(DesktopBoot, ChoosingARunningProgramAgainBringsItsWindowToTheFront) {
  desktop_boot();
  desktop_choose("Calculator");
  ASSERT_EQ(vwt_top_window(), &calc_window);
  desktop_choose("Processes");
  ASSERT_EQ(vwt_top_window(), &processes_window);
  std::string screen = con_mem_screen();

  desktop_choose("Calculator");
  EXPECT_EQ(desktop_count_processes("Calculator"), 1);
  EXPECT_EQ(vwt_top_window(), &calc_window) << "the running program's window stayed behind";
  EXPECT_EQ(calc_window.next, &processes_window);
  EXPECT_NE(con_mem_screen(), screen);
}

}  // namespace
