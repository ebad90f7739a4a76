/*
 * Keeps a terminal's state in static variables, so the console driver can run without a real one.
 * Calls through the back-end table write glyphs into a grid and take keys from a ring; the
 * con_mem_ functions work from the other side, queueing keys and reading the grid back as text. A
 * reset before con_init matters, because the driver picks up the size and the UTF-8 setting there.
 */
#include "console/con_mem.h"

#include <array>

#include "kernel/utf8.h"

namespace {

std::array<std::array<con_mem_cell, CON_MEM_MAX_W>, CON_MEM_MAX_H> mem_grid;
int mem_w = 80;
int mem_h = 25;
std::array<u8, 256> mem_keys;
int mem_key_head;
int mem_key_count;
unsigned long mem_writes;
unsigned long mem_flushes;
int mem_quit;
bool mem_active;
bool mem_unicode = true;

int mem_clamp(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

void mem_init() { mem_active = true; }
void mem_restore() { mem_active = false; }

void mem_size(int* w, int* h) {
  *w = mem_w;
  *h = mem_h;
}

void mem_put(int x, int y, u32 glyph, u8 attr) {
  // The reported size may be smaller than the array, so a put beyond it is dropped and not
  // counted.
  if (x < 0 || y < 0 || x >= mem_w || y >= mem_h || x >= CON_MEM_MAX_W || y >= CON_MEM_MAX_H) return;
  mem_grid[y][x] = con_mem_cell{glyph, attr};
  ++mem_writes;
}

int mem_key_pending() { return mem_key_count > 0 ? 1 : 0; }

u8 mem_get_key() {
  if (mem_key_count == 0) return 0;
  u8 k = mem_keys[mem_key_head];
  mem_key_head = (mem_key_head + 1) % static_cast<int>(mem_keys.size());
  --mem_key_count;
  return k;
}

// con_flush gets here only after a cell was written, while con_restore flushes regardless.
void mem_flush() { ++mem_flushes; }
int mem_quit_requested() { return mem_quit; }
// A pushed key wakes no wait; boot_idle_wait notices it through con_key_pending.
plat_wait_handle mem_wait_handle() { return PLAT_NO_WAIT; }
int mem_unicode_shown() { return mem_unicode ? 1 : 0; }

}  // namespace

const con_backend con_mem_backend = {mem_init,    mem_restore, mem_size,           mem_put,         mem_key_pending,
                                     mem_get_key, mem_flush,   mem_quit_requested, mem_wait_handle, mem_unicode_shown};

void con_mem_reset(int width, int height) {
  for (auto& row : mem_grid) row.fill(con_mem_cell{' ', 0x07});
  con_mem_resize(width, height);
  mem_key_head = 0;
  mem_key_count = 0;
  mem_writes = 0;
  mem_flushes = 0;
  mem_quit = 0;
  mem_unicode = true;
}

void con_mem_set_unicode(bool on) { mem_unicode = on; }

// Cells cut off by a smaller size keep their glyphs and show again when it grows.
void con_mem_resize(int width, int height) {
  mem_w = mem_clamp(width, CON_MEM_MAX_W);
  mem_h = mem_clamp(height, CON_MEM_MAX_H);
}

con_mem_cell con_mem_at(int x, int y) {
  if (x < 0 || y < 0 || x >= CON_MEM_MAX_W || y >= CON_MEM_MAX_H) return con_mem_cell{0, 0};
  return mem_grid[y][x];
}

std::string con_mem_text(int x, int y, int n) {
  std::string s;
  // A negative x shortens the run: x = -2 with n = 5 reads columns 0 to 2.
  for (int i = x < 0 ? 0 : x; i < x + n && i < mem_w && i < CON_MEM_MAX_W; ++i) {
    const u32 g = con_mem_at(i, y).glyph;
    if (g == CON_GLYPH_TAIL) continue;
    std::array<char, UTF8_MAX_LEN> b{};
    const std::size_t len = g == CON_GLYPH_PLACEHOLDER ? 0 : utf8_encode(g, b.data());
    if (len == 0) {
      s.push_back('?');
    } else {
      s.append(b.data(), len);
    }
  }
  return s;
}

std::string con_mem_row(int y) { return con_mem_text(0, y, mem_w); }

std::string con_mem_screen() {
  std::string s;
  for (int y = 0; y < mem_h; ++y) {
    s += con_mem_row(y);
    s.push_back('\n');
  }
  return s;
}

unsigned long con_mem_writes() { return mem_writes; }
unsigned long con_mem_flushes() { return mem_flushes; }

void con_mem_push_key(u8 key) {
  // With 256 keys waiting, a further one is dropped silently.
  if (mem_key_count == static_cast<int>(mem_keys.size())) return;
  // Wraps past the end: head 250 with 10 keys queued stores at 260 % 256 = 4.
  mem_keys[(mem_key_head + mem_key_count) % static_cast<int>(mem_keys.size())] = key;
  ++mem_key_count;
}

void con_mem_type(const char* text) {
  for (; *text != '\0'; ++text) con_mem_push_key(static_cast<u8>(*text));
}

int con_mem_keys_left() { return mem_key_count; }
void con_mem_request_quit(int on) { mem_quit = on; }
bool con_mem_active() { return mem_active; }
