// In-memory twin of the host's files, for tests: one folder of files
// (and of folders and FIFOs, which it refuses to open as the host does),
// a record of every call that names a file, and faults on request. Set
// with fs_use_host(&fs_mem_interface); the service then reaches nothing
// of the host, so a test sees every name a program would have given it.
#pragma once

#include <string>
#include <string_view>

#include "fs/fs.h"

extern const fs_interface fs_mem_interface;

inline constexpr u8 FS_MEM_FILES = 16;                // entries of the folder
inline constexpr u32 FS_MEM_FILE_SIZE = 256 * 1024;   // a write past it fails, as on a full disk
inline constexpr u8 FS_MEM_DESCRIPTORS = 8;           // open at once
inline constexpr u16 FS_MEM_CALLS = 256;              // recorded; later calls are only counted
inline constexpr u16 FS_MEM_NAME_SIZE = 256;          // a recorded name is cut to 255 bytes

enum fs_mem_kind : u8 { FS_MEM_REGULAR, FS_MEM_FOLDER, FS_MEM_FIFO };

// The calls that name something, and the two that move bytes (which are
// counted for faults but not recorded).
enum fs_mem_op : u8 {
  FS_MEM_OP_OPEN,
  FS_MEM_OP_OPENDIR,
  FS_MEM_OP_RENAME,
  FS_MEM_OP_REMOVE,
  FS_MEM_OP_READ,
  FS_MEM_OP_WRITE,
  FS_MEM_OP_KINDS,
};

struct fs_mem_call {
  fs_mem_op op;
  int mode;    // open's mode, else 0
  int result;  // what the call answered
  char name[FS_MEM_NAME_SIZE];  // the name, the path, or rename's source
  char to[FS_MEM_NAME_SIZE];    // rename's target, else ""
};

// An empty folder, no descriptor open, nothing recorded, no fault.
void fs_mem_reset();
// A regular file with these bytes (replacing one of that name); false when
// the folder is full or the bytes do not fit.
bool fs_mem_put(const char* name, std::string_view bytes);
// A folder or a FIFO of that name.
bool fs_mem_add(const char* name, fs_mem_kind kind);
// The file's bytes; false when there is no regular file of that name.
[[nodiscard]] bool fs_mem_get(const char* name, std::string* bytes);
// Every name in the folder, sorted, joined by ' '.
[[nodiscard]] std::string fs_mem_names();

// The recorded calls, oldest first, and how many calls there were.
[[nodiscard]] u16 fs_mem_call_count();
[[nodiscard]] const fs_mem_call& fs_mem_call_at(u16 i);
// The open calls as "r NAME", "w NAME", "c NAME" (read, write, create)
// joined by '\n', for a test to compare at a glance.
[[nodiscard]] std::string fs_mem_opens();

// The nth call of op from now (1: the next) fails: open and opendir
// answer FS_ERR_FAILED, rename and remove -1, read and write -1. 0 takes
// the fault away. One fault per op.
void fs_mem_fail(fs_mem_op op, u16 nth);

// Descriptors open now (a test shows that nothing was left open).
[[nodiscard]] int fs_mem_open_descriptors();
