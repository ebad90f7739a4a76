// The memory twin of the host's files: fixed tables, one folder, the
// host's rules for what opens (only regular files; a create refuses a
// taken name; a write empties the file).
#include "fs/fs_mem.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Serves the filesystem table out of fixed global arrays. A descriptor holds the index of a file
// slot and a position, and the slot holds the bytes. Open, remove and rename do their work in a
// helper that asks the fault counter first, and their answer then passes through one recording
// function; read and write ask for faults but leave no record. Listing walks the slots in index
// order, one entry ahead of the caller. Tests share all this state, so each should start from a
// reset.
struct fs_mem_file {
  bool used;
  fs_mem_kind kind;
  u32 size;
  char name[FS_MEM_NAME_SIZE];
  std::array<char, FS_MEM_FILE_SIZE> bytes;
};

struct fs_mem_descriptor {
  bool used;
  u8 file;
  u32 pos;
};

// Descriptors are numbered from here, so that one of the twin's is never
// taken for one of the host's in a test's output.
constexpr int FS_MEM_FIRST_FD = 100;

// Static storage, since the bytes alone take 16 * 256 KiB = 4 MiB; it starts zeroed, so every slot
// begins unused.
std::array<fs_mem_file, FS_MEM_FILES> fs_mem_files;
std::array<fs_mem_descriptor, FS_MEM_DESCRIPTORS> fs_mem_fds;
std::array<fs_mem_call, FS_MEM_CALLS> fs_mem_calls;
// Also the index of the next free record while below FS_MEM_CALLS.
u16 fs_mem_calls_made;
// Per op: calls of it still to come before the one that fails (0: none).
std::array<u16, FS_MEM_OP_KINDS> fs_mem_faults;

// Every call here uses up one count, so an operation must ask exactly once. Armed with 2, the
// first call leaves 1 and passes, the second reaches 0 and fails, and later ones pass again.
bool fs_mem_faulty(fs_mem_op op) {
  u16& left = fs_mem_faults[op];
  if (left == 0) return false;
  --left;
  return left == 0;
}

void fs_mem_copy(char (&out)[FS_MEM_NAME_SIZE], const char* text) {
  std::snprintf(out, sizeof out, "%s", text != nullptr ? text : "");
}

// Hands the result straight back, so callers can wrap the operation itself in the argument list;
// it has then finished, or failed, before it is recorded.
int fs_mem_record(fs_mem_op op, int mode, const char* name, const char* to, int result) {
  if (fs_mem_calls_made < FS_MEM_CALLS) {
    fs_mem_call& c = fs_mem_calls[fs_mem_calls_made];
    c.op = op;
    c.mode = mode;
    c.result = result;
    fs_mem_copy(c.name, name);
    fs_mem_copy(c.to, to);
  }
  // Stops at 0xFFFF: wrapping to 0 would make later calls overwrite the oldest records.
  if (fs_mem_calls_made < 0xFFFF) ++fs_mem_calls_made;
  return result;
}

// The slot of that name, or FS_MEM_FILES. A name longer than a slot holds
// is no slot's.
u8 fs_mem_find(const char* name) {
  if (name == nullptr || std::strlen(name) >= FS_MEM_NAME_SIZE) return FS_MEM_FILES;
  for (u8 i = 0; i < FS_MEM_FILES; ++i) {
    // A freed slot keeps its old name, so the used flag has to be tested as well.
    if (fs_mem_files[i].used && std::strcmp(fs_mem_files[i].name, name) == 0) return i;
  }
  return FS_MEM_FILES;
}

// Takes the lowest free slot, or answers FS_MEM_FILES when none is free or the name is refused. It
// does not look for duplicates: callers run fs_mem_find first, which keeps names unique.
u8 fs_mem_make(const char* name, fs_mem_kind kind) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= FS_MEM_NAME_SIZE) return FS_MEM_FILES;
  for (u8 i = 0; i < FS_MEM_FILES; ++i) {
    fs_mem_file& f = fs_mem_files[i];
    if (f.used) continue;
    f.used = true;
    f.kind = kind;
    f.size = 0;
    fs_mem_copy(f.name, name);
    return i;
  }
  return FS_MEM_FILES;
}

// Descriptors 100 to 107 map to entries 0 to 7; anything else, or a closed one, gives null.
fs_mem_descriptor* fs_mem_fd(int fd) {
  const int i = fd - FS_MEM_FIRST_FD;
  if (i < 0 || i >= FS_MEM_DESCRIPTORS || !fs_mem_fds[static_cast<std::size_t>(i)].used) return nullptr;
  fs_mem_descriptor* d = &fs_mem_fds[static_cast<std::size_t>(i)];
  // The file may have been removed or renamed over since.
  return fs_mem_files[d->file].used ? d : nullptr;
}

int fs_mem_open_file(const char* name, int mode) {
  if (fs_mem_faulty(FS_MEM_OP_OPEN)) return FS_ERR_FAILED;
  u8 slot = fs_mem_find(name);
  // Tested before the create rule, so creating over a folder or FIFO answers FS_ERR_NOT_REGULAR,
  // not FS_ERR_EXISTS.
  if (slot != FS_MEM_FILES && fs_mem_files[slot].kind != FS_MEM_REGULAR) return FS_ERR_NOT_REGULAR;
  if (slot != FS_MEM_FILES && mode == FS_MODE_CREATE) return FS_ERR_EXISTS;
  if (slot == FS_MEM_FILES) {
    if (mode == FS_MODE_READ) return FS_ERR_FAILED;
    slot = fs_mem_make(name, FS_MEM_REGULAR);
    if (slot == FS_MEM_FILES) return FS_ERR_FAILED;
  }
  for (std::size_t i = 0; i < fs_mem_fds.size(); ++i) {
    if (fs_mem_fds[i].used) continue;
    fs_mem_fds[i] = fs_mem_descriptor{true, slot, 0};
    // Emptied only once a descriptor is found, so an open refused because all are in use keeps the
    // old contents.
    if (mode == FS_MODE_WRITE) fs_mem_files[slot].size = 0;
    return FS_MEM_FIRST_FD + static_cast<int>(i);
  }
  return FS_ERR_FAILED;
}

int fs_mem_open(const char* name, int mode) {
  return fs_mem_record(FS_MEM_OP_OPEN, mode, name, nullptr, fs_mem_open_file(name, mode));
}

// Does not go through fs_mem_fd, so a descriptor whose file has been removed can still be given
// back.
void fs_mem_close(int fd) {
  const int i = fd - FS_MEM_FIRST_FD;
  if (i >= 0 && i < FS_MEM_DESCRIPTORS) fs_mem_fds[static_cast<std::size_t>(i)].used = false;
}

int fs_mem_read(int fd, void* buf, int len) {
  fs_mem_descriptor* d = fs_mem_fd(fd);
  // The fault is asked for last: a bad descriptor or length fails without using up a count.
  if (d == nullptr || len < 0 || fs_mem_faulty(FS_MEM_OP_READ)) return -1;
  const fs_mem_file& f = fs_mem_files[d->file];
  // With size 10 and position 8, a read of 5 gives 2 bytes and the next gives 0. The position can
  // lie past the end when another open has emptied the file.
  const u32 n = d->pos < f.size ? std::min<u32>(f.size - d->pos, static_cast<u32>(len)) : 0;
  std::memcpy(buf, f.bytes.data() + d->pos, n);
  d->pos += n;
  return static_cast<int>(n);
}

int fs_mem_write(int fd, const void* buf, int len) {
  fs_mem_descriptor* d = fs_mem_fd(fd);
  if (d == nullptr || len < 0 || fs_mem_faulty(FS_MEM_OP_WRITE)) return -1;
  fs_mem_file& f = fs_mem_files[d->file];
  // A write that does not fit is refused whole, never cut short. The position never passes
  // FS_MEM_FILE_SIZE, so the subtraction cannot wrap.
  if (static_cast<u32>(len) > FS_MEM_FILE_SIZE - d->pos) return -1;  // the disk is full
  std::memcpy(f.bytes.data() + d->pos, buf, static_cast<std::size_t>(len));
  d->pos += static_cast<u32>(len);
  f.size = std::max(f.size, d->pos);
  return len;
}

// The cursor's handle is the slot the next entry is looked for from, plus
// one (null is no cursor); "." and ".." come first, as from the host.
void fs_mem_fetch(fs_dir* d) {
  // Values 1 and 2 stand for "." and "..", and from 3 on the search starts at slot value - 3. An
  // entry found in slot 5 stores 9, so the next search starts at slot 6.
  auto next = reinterpret_cast<std::uintptr_t>(d->handle);
  fs_dir_drop(d);
  if (next == 0) return;
  if (next <= 2) {
    fs_dir_hold(d, next == 1 ? "." : "..", 0);
    d->handle = reinterpret_cast<void*>(next + 1);
    return;
  }
  for (std::uintptr_t i = next - 3; i < FS_MEM_FILES; ++i) {
    const fs_mem_file& f = fs_mem_files[i];
    if (!f.used) continue;
    fs_dir_hold(d, f.name, f.kind == FS_MEM_REGULAR ? fs_blocks_of(f.size) : 0);
    d->handle = reinterpret_cast<void*>(i + 4);
    return;
  }
  // Gives 19, whose search starts at slot 16, past the last one, so further fetches find nothing.
  d->handle = reinterpret_cast<void*>(FS_MEM_FILES + 3);
}

void fs_mem_closedir(fs_dir* d) {
  fs_dir_drop(d);
  d->handle = nullptr;
}

int fs_mem_opendir(fs_dir* d, const char* path) {
  d->handle = nullptr;
  fs_dir_drop(d);
  // The twin has the one folder, the current one.
  const bool here = path != nullptr && (std::strcmp(path, ".") == 0 || path[0] == '\0');
  // The path is tested first, so a foreign path does not use up a fault.
  if (!here || fs_mem_faulty(FS_MEM_OP_OPENDIR)) return fs_mem_record(FS_MEM_OP_OPENDIR, 0, path, nullptr, 1);
  d->handle = reinterpret_cast<void*>(1);
  fs_mem_fetch(d);
  return fs_mem_record(FS_MEM_OP_OPENDIR, 0, path, nullptr, 0);
}

// The entry handed out was fetched earlier, so a file removed since then can still be listed once.
int fs_mem_readdir(fs_dir* d, fs_dirent* entry) {
  if (!fs_dir_take_pending(d, entry)) return 1;
  fs_mem_fetch(d);
  return 0;
}

int fs_mem_remove_file(const char* name) {
  if (fs_mem_faulty(FS_MEM_OP_REMOVE)) return -1;
  const u8 slot = fs_mem_find(name);
  if (slot == FS_MEM_FILES || fs_mem_files[slot].kind == FS_MEM_FOLDER) return -1;
  fs_mem_files[slot].used = false;
  return 0;
}

int fs_mem_remove(const char* name) {
  return fs_mem_record(FS_MEM_OP_REMOVE, 0, name, nullptr, fs_mem_remove_file(name));
}

int fs_mem_rename_file(const char* from, const char* to) {
  if (fs_mem_faulty(FS_MEM_OP_RENAME)) return -1;
  const u8 source = fs_mem_find(from);
  if (source == FS_MEM_FILES || to == nullptr || to[0] == '\0' || std::strlen(to) >= FS_MEM_NAME_SIZE) return -1;
  const u8 target = fs_mem_find(to);
  // Without this, renaming a file to its own name would free its slot below.
  if (target == source) return 0;
  // As on the host: a file replaces a file, never a folder.
  if (target != FS_MEM_FILES) {
    if (fs_mem_files[target].kind == FS_MEM_FOLDER) return -1;
    fs_mem_files[target].used = false;
  }
  // The slot stays the same, so descriptors open on the source go on working under the new name.
  fs_mem_copy(fs_mem_files[source].name, to);
  return 0;
}

int fs_mem_rename(const char* from, const char* to) {
  return fs_mem_record(FS_MEM_OP_RENAME, 0, from, to, fs_mem_rename_file(from, to));
}

}  // namespace

const fs_interface fs_mem_interface = {FS_VERSION,     fs_mem_open,    fs_mem_close,    fs_mem_read,
                                       fs_mem_write,   fs_mem_opendir, fs_mem_readdir,  fs_mem_closedir,
                                       fs_mem_remove,  fs_mem_rename};

// Clears flags and counts only; old bytes and records stay until overwritten.
void fs_mem_reset() {
  for (fs_mem_file& f : fs_mem_files) f.used = false;
  for (fs_mem_descriptor& d : fs_mem_fds) d.used = false;
  fs_mem_calls_made = 0;
  fs_mem_faults.fill(0);
}

// Test setup: neither recorded nor subject to faults. All checks come before the copy, so a
// refusal changes nothing.
bool fs_mem_put(const char* name, std::string_view bytes) {
  if (bytes.size() > FS_MEM_FILE_SIZE) return false;
  u8 slot = fs_mem_find(name);
  if (slot != FS_MEM_FILES && fs_mem_files[slot].kind != FS_MEM_REGULAR) return false;
  if (slot == FS_MEM_FILES) slot = fs_mem_make(name, FS_MEM_REGULAR);
  if (slot == FS_MEM_FILES) return false;
  std::memcpy(fs_mem_files[slot].bytes.data(), bytes.data(), bytes.size());
  fs_mem_files[slot].size = static_cast<u32>(bytes.size());
  return true;
}

// Unlike fs_mem_put, refuses a name already taken.
bool fs_mem_add(const char* name, fs_mem_kind kind) {
  return fs_mem_find(name) == FS_MEM_FILES && fs_mem_make(name, kind) != FS_MEM_FILES;
}

bool fs_mem_get(const char* name, std::string* bytes) {
  const u8 slot = fs_mem_find(name);
  if (slot == FS_MEM_FILES || fs_mem_files[slot].kind != FS_MEM_REGULAR) return false;
  bytes->assign(fs_mem_files[slot].bytes.data(), fs_mem_files[slot].size);
  return true;
}

std::string fs_mem_names() {
  std::array<const char*, FS_MEM_FILES> names{};
  std::size_t n = 0;
  for (const fs_mem_file& f : fs_mem_files) {
    if (f.used) names[n++] = f.name;
  }
  // Sorts pointers, leaving the slots in place, and only the first n: the rest are null, which
  // strcmp must not get.
  std::sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n),
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) out += ' ';
    out += names[i];
  }
  return out;
}

u16 fs_mem_call_count() { return fs_mem_calls_made; }

// An index past the table gives the last record, so 300 reads record 255.
const fs_mem_call& fs_mem_call_at(u16 i) { return fs_mem_calls[i < FS_MEM_CALLS ? i : FS_MEM_CALLS - 1]; }

// Failed opens are listed too.
std::string fs_mem_opens() {
  std::string out;
  const u16 n = std::min<u16>(fs_mem_calls_made, FS_MEM_CALLS);
  for (u16 i = 0; i < n; ++i) {
    const fs_mem_call& c = fs_mem_calls[i];
    if (c.op != FS_MEM_OP_OPEN) continue;
    if (!out.empty()) out += '\n';
    out += c.mode == FS_MODE_READ ? "r " : c.mode == FS_MODE_CREATE ? "c " : "w ";
    out += c.name;
  }
  return out;
}

void fs_mem_fail(fs_mem_op op, u16 nth) {
  if (op < FS_MEM_OP_KINDS) fs_mem_faults[op] = nth;
}

// Counts descriptors not yet closed, even those whose file is gone.
int fs_mem_open_descriptors() {
  int n = 0;
  for (const fs_mem_descriptor& d : fs_mem_fds) n += d.used ? 1 : 0;
  return n;
}
