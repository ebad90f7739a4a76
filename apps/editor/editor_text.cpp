// The editor's text in pool lines. Map:
//   editor_text_load   two reads of the file: the first only measures, so a
//                      file that does not fit changes nothing; the second
//                      fills fresh lines
//   editor_text_write  the lines back to bytes, each line's own end
//   cursor moves       by characters, through editor_char_at
//   edits              insert, split, backspace and delete; a join or
//                      split moves line ends with the text they end
#include "apps/editor/editor_text.h"

#include <cstring>

#include "console/con.h"
#include "kernel/utf8.h"

editor_text editor_txt;

namespace {

block_pool_storage<editor_line, EDITOR_MAX_LINES> editor_storage;
block_pool editor_pool = {sizeof(editor_line), EDITOR_MAX_LINES, editor_storage.bytes};

editor_line* editor_new_line() {
  auto* l = static_cast<editor_line*>(block_pool_alloc(&editor_pool));
  if (l == nullptr) return nullptr;
  l->next = nullptr;
  l->prev = nullptr;
  l->len = 0;
  l->crlf = false;
  return l;
}

void editor_free_line(editor_line* l) { (void)block_pool_free(&editor_pool, l); }

void editor_link_after(editor_line* at, editor_line* l) {
  l->prev = at;
  l->next = at->next;
  if (at->next != nullptr) at->next->prev = l;
  at->next = l;
  ++editor_txt.count;
}

void editor_unlink(editor_line* l) {
  if (l->prev != nullptr) l->prev->next = l->next;
  if (l->next != nullptr) l->next->prev = l->prev;
  if (editor_txt.head == l) editor_txt.head = l->next;
  --editor_txt.count;
  editor_free_line(l);
}

// What a file holds, measured without keeping any of it: the same count
// of lines and bytes per line that loading makes.
struct editor_measure {
  u32 lines = 1;
  u32 current = 0;       // bytes of the line so far
  bool pending_cr = false;  // a CR that a LF would make the line's end
  bool fits = true;
};

bool editor_measure_add(editor_measure& m, u32 bytes) {
  m.current += bytes;
  if (m.current > EDITOR_LINE_BYTES) m.fits = false;
  return m.fits;
}

// Reads the whole file through fn(piece, n), stopping early when fn says
// so: EDITOR_OK, or why it could not be read.
template <class Fn>
editor_result editor_read_file(const char* name, Fn fn) {
  const fs_interface* fs = fs_lookup();
  const int fd = fs->open(name, FS_MODE_READ);
  if (fd == FS_ERR_NOT_REGULAR) return EDITOR_NOT_FILE;
  if (fd < 0) return EDITOR_NO_FILE;
  std::array<char, EDITOR_READ_PIECE> piece{};
  bool ok = true;
  for (;;) {
    const int got = fs->read(fd, piece.data(), EDITOR_READ_PIECE);
    if (got < 0) ok = false;
    if (got <= 0) break;
    const u16 n = got < EDITOR_READ_PIECE ? static_cast<u16>(got) : EDITOR_READ_PIECE;
    if (!fn(std::span<const char>(piece.data(), n))) break;
  }
  fs->close(fd);
  return ok ? EDITOR_OK : EDITOR_NO_FILE;
}

// The CR of a CR LF is no part of the line; a CR anywhere else is.
bool editor_measure_piece(editor_measure& m, std::span<const char> piece) {
  for (const char c : piece) {
    if (c == '\n') {
      m.pending_cr = false;
      m.current = 0;
      if (++m.lines > EDITOR_MAX_LINES) m.fits = false;
    } else {
      // A CR that no LF followed is a byte of the line.
      if (m.pending_cr) (void)editor_measure_add(m, 1);
      m.pending_cr = c == '\r';
      if (c != '\r') (void)editor_measure_add(m, 1);
    }
    if (!m.fits) return false;
  }
  return true;
}

// Loading state: the line being filled, and whether the load still fits.
struct editor_fill {
  editor_line* line;
  bool pending_cr;  // the line's last byte so far is a CR that a LF may end
  bool fits;
};

bool editor_fill_byte(editor_fill& f, char c) {
  editor_line* l = f.line;
  if (c == '\n') {
    l->crlf = f.pending_cr;
    f.pending_cr = false;
    editor_line* next = editor_new_line();
    if (next == nullptr) return false;
    editor_link_after(l, next);
    f.line = next;
    return true;
  }
  if (f.pending_cr) {
    if (l->len == EDITOR_LINE_BYTES) return false;
    l->text[l->len++] = '\r';
    f.pending_cr = false;
  }
  if (c == '\r') {
    f.pending_cr = true;
    return true;
  }
  if (l->len == EDITOR_LINE_BYTES) return false;
  l->text[l->len++] = c;
  return true;
}

// Offset of the character before at (at > 0): the last character start
// found walking from the line's start.
u16 editor_prev_char(const editor_line* l, u16 at) {
  u16 pos = 0;
  u16 last = 0;
  while (pos < at) {
    last = pos;
    pos = static_cast<u16>(pos + editor_char_at(l, pos).bytes);
  }
  return last;
}

void editor_cursor_to(editor_line* l, u16 index, u16 byte) {
  editor_txt.line = l;
  editor_txt.index = index;
  editor_txt.byte = byte;
}

}  // namespace

void editor_text_reset() {
  block_pool_init(&editor_pool);
  editor_txt = editor_text{};
  editor_txt.head = editor_new_line();
  editor_txt.count = 1;
  editor_cursor_to(editor_txt.head, 0, 0);
}

editor_result editor_text_load(const char* name) {
  editor_measure m;
  const editor_result measured =
      editor_read_file(name, [&](std::span<const char> p) { return editor_measure_piece(m, p); });
  if (measured != EDITOR_OK) return measured;
  if (m.fits && m.pending_cr) (void)editor_measure_add(m, 1);
  if (!m.fits) return EDITOR_TOO_LARGE;
  editor_text_reset();
  editor_fill f{editor_txt.head, false, true};
  const editor_result read = editor_read_file(name, [&](std::span<const char> p) {
    for (const char c : p) {
      if (!editor_fill_byte(f, c)) {
        f.fits = false;
        return false;
      }
    }
    return true;
  });
  // A CR that ended the file is the last line's byte.
  if (f.fits && f.pending_cr) {
    if (f.line->len == EDITOR_LINE_BYTES) f.fits = false;
    else f.line->text[f.line->len++] = '\r';
  }
  // The file changed between the two reads, past what fits: nothing of it
  // is kept, rather than a text cut short.
  if (read != EDITOR_OK || !f.fits) {
    editor_text_reset();
    return read != EDITOR_OK ? read : EDITOR_TOO_LARGE;
  }
  editor_txt.crlf_default = editor_txt.head->crlf;
  return EDITOR_OK;
}

bool editor_text_write(editor_emit_fn emit, void* ctx) {
  static constexpr char crlf[] = {'\r', '\n'};
  for (const editor_line* l = editor_txt.head; l != nullptr; l = l->next) {
    if (l->len > 0 && !emit(std::span<const char>(l->text, l->len), ctx)) return false;
    if (l->next == nullptr) break;
    const std::span<const char> end = l->crlf ? std::span<const char>(crlf, 2) : std::span<const char>(crlf + 1, 1);
    if (!emit(end, ctx)) return false;
  }
  return true;
}

editor_char editor_char_at(const editor_line* l, u16 at) {
  if (at >= l->len) return editor_char{0, 0, false};
  std::size_t n = 0;
  const std::uint32_t cp = utf8_decode(std::span<const char>(l->text + at, l->len - at), n);
  if (n == 0) n = 1;
  if (cp == UTF8_BAD && n == 1) return editor_char{1, 1, false};
  if (utf8_width(cp) < 0) return editor_char{1, 1, false};
  // As this console writes it: a 7-bit stand-in may take more cells.
  const int w = con_char_cells(cp);
  return editor_char{static_cast<u16>(n), static_cast<u8>(w < 0 ? 1 : w), true};
}

u16 editor_cells(const editor_line* l, u16 bytes) {
  u16 cells = 0;
  for (u16 pos = 0; pos < bytes && pos < l->len;) {
    const editor_char c = editor_char_at(l, pos);
    cells = static_cast<u16>(cells + c.cells);
    pos = static_cast<u16>(pos + c.bytes);
  }
  return cells;
}

editor_line* editor_text_line(u16 i) {
  editor_line* l = editor_txt.head;
  for (u16 n = 0; n < i && l != nullptr; ++n) l = l->next;
  return l;
}

void editor_text_left() {
  editor_text& t = editor_txt;
  if (t.byte > 0) {
    t.byte = editor_prev_char(t.line, t.byte);
  } else if (t.line->prev != nullptr) {
    editor_cursor_to(t.line->prev, static_cast<u16>(t.index - 1), t.line->prev->len);
  }
}

void editor_text_right() {
  editor_text& t = editor_txt;
  if (t.byte < t.line->len) t.byte = static_cast<u16>(t.byte + editor_char_at(t.line, t.byte).bytes);
}

void editor_text_home() { editor_txt.byte = 0; }

void editor_text_end() { editor_txt.byte = editor_txt.line->len; }

void editor_text_vertical(int n, u16 goal) {
  editor_text& t = editor_txt;
  for (; n < 0 && t.line->prev != nullptr; ++n) editor_cursor_to(t.line->prev, static_cast<u16>(t.index - 1), 0);
  for (; n > 0 && t.line->next != nullptr; --n) editor_cursor_to(t.line->next, static_cast<u16>(t.index + 1), 0);
  // The character that covers the goal column, or the line's end.
  u16 cells = 0;
  u16 pos = 0;
  while (pos < t.line->len) {
    const editor_char c = editor_char_at(t.line, pos);
    if (cells + c.cells > goal) break;
    cells = static_cast<u16>(cells + c.cells);
    pos = static_cast<u16>(pos + c.bytes);
  }
  t.byte = pos;
}

editor_result editor_text_insert(std::span<const char> bytes) {
  editor_text& t = editor_txt;
  editor_line* l = t.line;
  if (bytes.empty()) return EDITOR_NOTHING;
  if (l->len + bytes.size() > EDITOR_LINE_BYTES) return EDITOR_FULL;
  std::memmove(l->text + t.byte + bytes.size(), l->text + t.byte, l->len - t.byte);
  std::memcpy(l->text + t.byte, bytes.data(), bytes.size());
  l->len = static_cast<u16>(l->len + bytes.size());
  t.byte = static_cast<u16>(t.byte + bytes.size());
  t.modified = true;
  return EDITOR_OK;
}

editor_result editor_text_split() {
  editor_text& t = editor_txt;
  editor_line* l = t.line;
  editor_line* n = editor_new_line();
  if (n == nullptr) return EDITOR_FULL;
  // The new line takes the rest of the text and the line's end; the line
  // itself ends in its old kind of end, or the text's when it had none.
  n->len = static_cast<u16>(l->len - t.byte);
  std::memcpy(n->text, l->text + t.byte, n->len);
  n->crlf = l->crlf;
  if (l->next == nullptr) l->crlf = t.crlf_default;
  l->len = t.byte;
  editor_link_after(l, n);
  editor_cursor_to(n, static_cast<u16>(t.index + 1), 0);
  t.modified = true;
  return EDITOR_OK;
}

editor_result editor_text_delete() {
  editor_text& t = editor_txt;
  editor_line* l = t.line;
  if (t.byte < l->len) {
    const u16 n = editor_char_at(l, t.byte).bytes;
    std::memmove(l->text + t.byte, l->text + t.byte + n, l->len - t.byte - n);
    l->len = static_cast<u16>(l->len - n);
    t.modified = true;
    return EDITOR_OK;
  }
  editor_line* next = l->next;
  if (next == nullptr) return EDITOR_NOTHING;
  if (l->len + next->len > EDITOR_LINE_BYTES) return EDITOR_FULL;
  // The joined line ends as the lower one did.
  std::memcpy(l->text + l->len, next->text, next->len);
  l->len = static_cast<u16>(l->len + next->len);
  l->crlf = next->crlf;
  editor_unlink(next);
  t.modified = true;
  return EDITOR_OK;
}

editor_result editor_text_backspace() {
  editor_text& t = editor_txt;
  if (t.byte > 0) {
    t.byte = editor_prev_char(t.line, t.byte);
    return editor_text_delete();
  }
  editor_line* prev = t.line->prev;
  if (prev == nullptr) return EDITOR_NOTHING;
  if (prev->len + t.line->len > EDITOR_LINE_BYTES) return EDITOR_FULL;
  editor_cursor_to(prev, static_cast<u16>(t.index - 1), prev->len);
  return editor_text_delete();
}
