// The "Filesystem" service: host files and directories relative to the
// current directory, reached through a table found by name at run time.
#pragma once

#include "kernel/ek.h"

inline constexpr u8 FS_NAME_SIZE = 32;  // 31 characters and the terminator

struct fs_dirent {
  char name[FS_NAME_SIZE];
  u32 size;  // 512-byte blocks, rounded up (at most 0xFFFFFFFF)
};

// Directory cursor, owned by the caller. It reads one entry ahead: opendir
// already fetches the first entry into the pending fields.
struct fs_dir {
  void* handle;
  char* pending_name;  // heap copy of the next entry's name, or null
  u32 pending_size;
};

struct fs_interface {
  u8 version;
  int (*open)(const char* name, int mode);
  void (*close)(int fd);
  int (*read)(int fd, void* buf, int len);
  int (*write)(int fd, const void* buf, int len);
  int (*opendir)(fs_dir* dir, const char* path);
  int (*readdir)(fs_dir* dir, fs_dirent* entry);
  void (*closedir)(fs_dir* dir);
};

inline constexpr u8 FS_VERSION = 1;
inline constexpr int FS_MODE_READ = 0;
inline constexpr int FS_MODE_WRITE = 1;  // read and write, created, truncated

void fs_start(void* arg);
// Never null: the running service's table, or one whose operations all fail.
const fs_interface* fs_lookup();

// The host-file table and the size rule (for tests and other back-ends).
extern const fs_interface fs_host_interface;
u32 fs_blocks_of(unsigned long long bytes);
// The first half of every host's readdir: the cursor's pending entry into
// entry (its name cut to fit) and its heap name freed. False when none is
// pending.
[[nodiscard]] bool fs_dir_take_pending(fs_dir* dir, fs_dirent* entry);
