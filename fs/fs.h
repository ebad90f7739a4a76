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
  bool pending;                     // the fields below hold the next entry
  char pending_name[FS_NAME_SIZE];  // cut to fit, as readdir gives it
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
  // 0 on success. A file written under a name of its own and renamed over
  // the real one once whole: the real name never holds half a file.
  int (*remove)(const char* name);
  int (*rename)(const char* from, const char* to);
};

inline constexpr u8 FS_VERSION = 1;
inline constexpr int FS_MODE_READ = 0;
inline constexpr int FS_MODE_WRITE = 1;  // read and write, created, truncated
// Read and write, made new: refused with FS_ERR_EXISTS when the name is
// taken, so nothing that was there is touched.
inline constexpr int FS_MODE_CREATE = 2;

// What open answers in place of a descriptor. Every open returns at once,
// whatever the name is: what is not a regular file (a folder, a FIFO, a
// device) is refused, since reading one could block the system's only
// thread until some other program writes to it.
inline constexpr int FS_ERR_FAILED = -1;       // no such file, no right to it, no room
inline constexpr int FS_ERR_NOT_REGULAR = -2;  // a folder, a FIFO, a device
inline constexpr int FS_ERR_EXISTS = -3;       // FS_MODE_CREATE: the name is taken
inline constexpr int FS_ERR_NAME = -4;         // a name the caller's rule or a buffer refuses
// A few words for a status line: "not a regular file". Any other value
// (a descriptor) gives "".
const char* fs_error_text(int err);

// A name a program may give the host for a file in the current folder:
// not empty, not "." or "..", no "/" or "\", no control byte (below 0x20,
// or 0x7f). Names from a peer (a download's) or typed by the user pass
// this before they reach the host, so none of them chooses another folder.
[[nodiscard]] bool fs_name_ok(const char* name);

// Writing a file whole or not at all: the bytes go to a new file beside
// it, which replaces it (one rename) only once every write went in whole.
// A save that fails, or is given up, leaves the old file as it was and
// removes what it wrote. The record is the caller's; one per save at once.
inline constexpr u8 FS_SAVE_NAME_SIZE = 128;
struct fs_save {
  int fd;       // the new file's descriptor, -1 while none is open
  bool failed;  // a write failed or came short: commit will refuse
  char name[FS_SAVE_NAME_SIZE];  // the file it replaces
  char temp[FS_SAVE_NAME_SIZE];  // the new file: name + ".part", or ".part1" to ".part9"
};
// Opens the new file: 0, or an FS_ERR_ (FS_ERR_NAME for a name too long,
// FS_ERR_NOT_REGULAR when name is there and is no regular file).
[[nodiscard]] int fs_save_begin(fs_save* save, const char* name);
// Appends len bytes; false once any write of the save has failed.
bool fs_save_write(fs_save* save, const void* bytes, int len);
// Closes the new file and renames it over the old: 0 once the name holds
// what was written, else FS_ERR_FAILED with the old file untouched.
[[nodiscard]] int fs_save_commit(fs_save* save);
// Closes and removes the new file (nothing when none is open).
void fs_save_abort(fs_save* save);

void fs_start(void* arg);
// Never null: the running service's table, or one whose operations all fail.
const fs_interface* fs_lookup();
// The table the service offers: the host's files, or a memory twin in
// tests (fs/fs_mem.h). Null gives the host's back. Takes effect at once,
// for a running service too.
void fs_use_host(const fs_interface* host);

// The host-file table and the size rule (for tests and other back-ends).
extern const fs_interface fs_host_interface;
u32 fs_blocks_of(unsigned long long bytes);
// The first half of every host's readdir: the cursor's pending entry into
// entry, and none pending after. False when none is pending.
[[nodiscard]] bool fs_dir_take_pending(fs_dir* dir, fs_dirent* entry);
// A host's entry becomes the cursor's pending one (its name cut to fit);
// or none is pending.
void fs_dir_hold(fs_dir* dir, const char* name, u32 size);
void fs_dir_drop(fs_dir* dir);
