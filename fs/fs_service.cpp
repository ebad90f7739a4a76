// The service process and the always-failing fallback table.
#include "fs/fs.h"

#include "kernel/text.h"

#include <cstdio>
#include <cstring>

namespace {

int fs_null_open(const char*, int) { return -1; }
void fs_null_close(int) {}
int fs_null_read(int, void*, int) { return -1; }
int fs_null_write(int, const void*, int) { return -1; }
int fs_null_opendir(fs_dir* dir, const char*) {
  dir->handle = nullptr;
  fs_dir_drop(dir);
  return -1;
}
int fs_null_readdir(fs_dir*, fs_dirent*) { return -1; }
void fs_null_closedir(fs_dir*) {}
int fs_null_remove(const char*) { return -1; }
int fs_null_rename(const char*, const char*) { return -1; }

const fs_interface fs_null_interface = {FS_VERSION,     fs_null_open,    fs_null_close,   fs_null_read,
                                        fs_null_write,  fs_null_opendir, fs_null_readdir, fs_null_closedir,
                                        fs_null_remove, fs_null_rename};

void fs_event(u8 ev, ek_data data);
ek_process fs_process = ek_process_record("Filesystem", fs_event, nullptr, &fs_host_interface);
ek_service_ref fs_ref = {"Filesystem", EK_ID_ALL};
const fs_interface* fs_host = &fs_host_interface;

void fs_event(u8 ev, ek_data data) {
  if (ev == EK_EV_EXIT) {
    ek_finish();
  } else if (ev == EK_EV_SERVICE_REPLACE) {
    ek_replace(static_cast<ek_process*>(data), const_cast<fs_interface*>(fs_host));
  }
}

// Writes name + suffix into out; false when it does not fit.
bool fs_join(char (&out)[FS_SAVE_NAME_SIZE], const char* name, const char* suffix) {
  const int n = std::snprintf(out, sizeof out, "%s%s", name, suffix);
  return n > 0 && static_cast<std::size_t>(n) < sizeof out;
}

}  // namespace

u32 fs_blocks_of(unsigned long long bytes) {
  // Whole sizes: a listing that showed blocks modulo 1000 made a 10 MB file
  // look like 240 kB. Past 2 TB the count stays at its largest value.
  unsigned long long blocks = bytes / 512u + (bytes % 512u != 0 ? 1u : 0u);
  return blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(blocks);
}

bool fs_dir_take_pending(fs_dir* dir, fs_dirent* entry) {
  if (!dir->pending) return false;
  static_assert(sizeof entry->name == sizeof dir->pending_name);
  std::memcpy(entry->name, dir->pending_name, sizeof entry->name);
  entry->size = dir->pending_size;
  fs_dir_drop(dir);
  return true;
}

// Cut, not refused: a listing shows what it can of a long name.
void fs_dir_hold(fs_dir* dir, const char* name, u32 size) {
  dir->pending = true;
  (void)text_copy(dir->pending_name, name != nullptr ? name : "");
  dir->pending_size = size;
}

void fs_dir_drop(fs_dir* dir) {
  dir->pending = false;
  dir->pending_name[0] = '\0';
  dir->pending_size = 0;
}

void fs_start(void* arg) {
  ek_arg_free(arg);
  fs_process.interface = fs_host;
  ek_service_publish("Filesystem", &fs_process);
}

void fs_use_host(const fs_interface* host) {
  fs_host = host != nullptr ? host : &fs_host_interface;
  fs_process.interface = fs_host;
}

const char* fs_error_text(int err) {
  switch (err) {
    case FS_ERR_FAILED: return "no such file, or no right to it";
    case FS_ERR_NOT_REGULAR: return "not a regular file";
    case FS_ERR_EXISTS: return "the name is taken";
    case FS_ERR_NAME: return "not a name for a file here";
    default: return err < 0 ? "failed" : "";
  }
}

bool fs_name_ok(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* c = name; *c != '\0'; ++c) {
    const auto b = static_cast<unsigned char>(*c);
    if (b < 0x20 || b == 0x7f || b == '/' || b == '\\') return false;
  }
  return true;
}

int fs_save_begin(fs_save* save, const char* name) {
  save->fd = -1;
  save->failed = false;
  save->name[0] = '\0';
  save->temp[0] = '\0';
  // Room for the longest new name, ".part9", so every try below fits.
  if (name == nullptr || name[0] == '\0' || std::strlen(name) + 6 >= FS_SAVE_NAME_SIZE) return FS_ERR_NAME;
  std::snprintf(save->name, sizeof save->name, "%s", name);
  const fs_interface* fs = fs_lookup();
  // The rename would put a file in the place of a FIFO or a device.
  if (const int old = fs->open(name, FS_MODE_READ); old >= 0) {
    fs->close(old);
  } else if (old == FS_ERR_NOT_REGULAR) {
    return old;
  }
  // A new file that is left over from a save cut short is never taken
  // over or removed: it may be somebody's. The next suffix is tried.
  for (int i = 0; i < 10; ++i) {
    char suffix[8] = ".part";
    if (i != 0) std::snprintf(suffix, sizeof suffix, ".part%d", i);
    if (!fs_join(save->temp, name, suffix)) return FS_ERR_NAME;
    const int fd = fs->open(save->temp, FS_MODE_CREATE);
    if (fd >= 0) {
      save->fd = fd;
      return 0;
    }
    if (fd != FS_ERR_EXISTS) return fd;
  }
  save->temp[0] = '\0';
  return FS_ERR_EXISTS;
}

bool fs_save_write(fs_save* save, const void* bytes, int len) {
  if (save->fd < 0 || save->failed || len < 0) return false;
  const fs_interface* fs = fs_lookup();
  const auto* p = static_cast<const char*>(bytes);
  // Every pass writes at least one byte or ends: at most len passes.
  while (len > 0) {
    const int n = fs->write(save->fd, p, len);
    if (n <= 0 || n > len) {
      save->failed = true;
      return false;
    }
    p += n;
    len -= n;
  }
  return true;
}

int fs_save_commit(fs_save* save) {
  if (save->fd < 0) return FS_ERR_FAILED;
  const fs_interface* fs = fs_lookup();
  fs->close(save->fd);
  save->fd = -1;
  if (save->failed || fs->rename(save->temp, save->name) != 0) {
    (void)fs->remove(save->temp);
    return FS_ERR_FAILED;
  }
  return 0;
}

void fs_save_abort(fs_save* save) {
  if (save->fd < 0) return;
  const fs_interface* fs = fs_lookup();
  fs->close(save->fd);
  save->fd = -1;
  (void)fs->remove(save->temp);
}

const fs_interface* fs_lookup() {
  auto* iface = static_cast<const fs_interface*>(ek_service_lookup(&fs_ref));
  // A table of another version is refused before any of its function pointers is used; callers
  // then get plain failures and need no null check.
  if (iface == nullptr || iface->version != FS_VERSION) return &fs_null_interface;
  return iface;
}
