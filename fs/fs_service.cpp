// The service process and the always-failing fallback table.
#include "fs/fs.h"

#include <cstdio>
#include <cstdlib>

namespace {

int fs_null_open(const char*, int) { return -1; }
void fs_null_close(int) {}
int fs_null_read(int, void*, int) { return -1; }
int fs_null_write(int, const void*, int) { return -1; }
int fs_null_opendir(fs_dir* dir, const char*) {
  dir->handle = nullptr;
  dir->pending_name = nullptr;
  return -1;
}
int fs_null_readdir(fs_dir*, fs_dirent*) { return -1; }
void fs_null_closedir(fs_dir*) {}

const fs_interface fs_null_interface = {FS_VERSION,     fs_null_open,    fs_null_close,   fs_null_read,
                                        fs_null_write,  fs_null_opendir, fs_null_readdir, fs_null_closedir};

void fs_event(u8 ev, ek_data data);
ek_process fs_process = ek_process_record("Filesystem", fs_event, nullptr, &fs_host_interface);
ek_service_ref fs_ref = {"Filesystem", EK_ID_ALL};

void fs_event(u8 ev, ek_data data) {
  if (ev == EK_EV_EXIT) {
    ek_finish();
  } else if (ev == EK_EV_SERVICE_REPLACE) {
    ek_replace(static_cast<ek_process*>(data), const_cast<fs_interface*>(&fs_host_interface));
  }
}

}  // namespace

u32 fs_blocks_of(unsigned long long bytes) {
  // Whole sizes: a listing that showed blocks modulo 1000 made a 10 MB file
  // look like 240 kB. Past 2 TB the count stays at its largest value.
  unsigned long long blocks = bytes / 512u + (bytes % 512u != 0 ? 1u : 0u);
  return blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(blocks);
}

bool fs_dir_take_pending(fs_dir* dir, fs_dirent* entry) {
  if (dir->pending_name == nullptr) return false;
  std::snprintf(entry->name, sizeof entry->name, "%s", dir->pending_name);
  entry->size = dir->pending_size;
  std::free(dir->pending_name);
  dir->pending_name = nullptr;
  dir->pending_size = 0;
  return true;
}

void fs_start(void* arg) {
  ek_arg_free(arg);
  ek_service_publish("Filesystem", &fs_process);
}

const fs_interface* fs_lookup() {
  auto* iface = static_cast<const fs_interface*>(ek_service_lookup(&fs_ref));
  if (iface == nullptr || iface->version != FS_VERSION) return &fs_null_interface;
  return iface;
}
