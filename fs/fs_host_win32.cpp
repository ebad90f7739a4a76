// Host files on the Windows runtime's descriptors and the Win32 directory
// search.
//
// Files are opened in binary mode, so they pass unchanged as on every other
// host: the runtime's default text mode would turn line ends into CR LF on
// writing and back on reading, and it ends a read at the first Ctrl+Z byte,
// which would cut short any binary file an FTP download stores or the
// editor reads.
//
// The search pattern is the path followed by "/*"; a null path counts as
// empty ("/*", the root of the current drive). A path too long for the
// pattern buffer is refused rather than searched cut short.
#include <cstdio>
#include <cstring>

#include "fs/fs.h"
#include "platform/platform_win32.h"

namespace {

struct win_filetime {
  win_dword low;
  win_dword high;
};
struct win_find_data {
  win_dword attributes;
  win_filetime created;
  win_filetime accessed;
  win_filetime written;
  win_dword size_high;
  win_dword size_low;
  win_dword reserved0;
  win_dword reserved1;
  char name[260];
  char short_name[14];
};
static_assert(sizeof(win_find_data) == 320, "WIN32_FIND_DATAA");

WIN_API win_handle __stdcall FindFirstFileA(const char* pattern, win_find_data* found);
WIN_API win_bool __stdcall FindNextFileA(win_handle search, win_find_data* found);
WIN_API win_bool __stdcall FindClose(win_handle search);
WIN_API win_bool __stdcall DeleteFileA(const char* name);
WIN_API win_bool __stdcall MoveFileExA(const char* from, const char* to, win_dword flags);

// The runtime's descriptors.
extern "C" int _open(const char* name, int flags, ...);
extern "C" int _close(int fd);
extern "C" int _read(int fd, void* buf, unsigned int count);
extern "C" int _write(int fd, const void* buf, unsigned int count);
extern "C" std::intptr_t _get_osfhandle(int fd);
extern "C" int _chsize(int fd, long size);
WIN_API win_dword __stdcall GetFileType(win_handle file);
WIN_API win_dword __stdcall GetFileAttributesA(const char* name);

constexpr int FSW_O_RDONLY = 0x0000;
constexpr int FSW_O_RDWR = 0x0002;
constexpr int FSW_O_CREAT = 0x0100;
constexpr int FSW_O_EXCL = 0x0400;
constexpr int FSW_O_BINARY = 0x8000;
constexpr int FSW_S_IREAD = 0x0100;
constexpr int FSW_S_IWRITE = 0x0080;
constexpr win_dword FSW_ATTRIBUTE_DIRECTORY = 0x10;
constexpr win_dword FSW_INVALID_ATTRIBUTES = 0xFFFFFFFFu;
constexpr win_dword FSW_FILE_TYPE_DISK = 0x0001;
constexpr std::size_t FSW_PATTERN_SIZE = 260;  // MAX_PATH
// The runtime's rename refuses to replace a file; a download's rename must.
constexpr win_dword FSW_MOVEFILE_REPLACE_EXISTING = 0x1;

// Only a file on disk is kept: a device name (CON, NUL, COM1 in any
// folder) opens the device, whose reads wait for the console or a line.
// For writing, the file is emptied only once it is known to be one.
int fs_host_open(const char* name, int mode) {
  if (name == nullptr) return FS_ERR_FAILED;
  int flags = FSW_O_RDWR | FSW_O_CREAT | FSW_O_BINARY;
  if (mode == FS_MODE_READ) flags = FSW_O_RDONLY | FSW_O_BINARY;
  if (mode == FS_MODE_CREATE) flags |= FSW_O_EXCL;
  const int fd = _open(name, flags, FSW_S_IREAD | FSW_S_IWRITE);
  if (fd < 0) {
    const win_dword attributes = GetFileAttributesA(name);
    if (attributes == FSW_INVALID_ATTRIBUTES) return FS_ERR_FAILED;
    if ((attributes & FSW_ATTRIBUTE_DIRECTORY) != 0) return FS_ERR_NOT_REGULAR;
    return mode == FS_MODE_CREATE ? FS_ERR_EXISTS : FS_ERR_FAILED;
  }
  if (GetFileType(reinterpret_cast<win_handle>(_get_osfhandle(fd))) != FSW_FILE_TYPE_DISK) {
    (void)_close(fd);
    return FS_ERR_NOT_REGULAR;
  }
  if (mode == FS_MODE_WRITE && _chsize(fd, 0) != 0) {
    (void)_close(fd);
    return FS_ERR_FAILED;
  }
  return fd;
}

void fs_host_close(int fd) {
  if (fd >= 0) (void)_close(fd);
}

int fs_host_read(int fd, void* buf, int len) {
  if (len < 0) return -1;
  return _read(fd, buf, static_cast<unsigned int>(len));
}

int fs_host_write(int fd, const void* buf, int len) {
  if (len < 0) return -1;
  return _write(fd, buf, static_cast<unsigned int>(len));
}

// The found entry becomes the cursor's pending one.
void fs_host_take(fs_dir* d, const win_find_data& found) {
  // Subdirectories count as size 0.
  const unsigned long long bytes = (static_cast<unsigned long long>(found.size_high) << 32) | found.size_low;
  fs_dir_hold(d, found.name, (found.attributes & FSW_ATTRIBUTE_DIRECTORY) != 0 ? 0 : fs_blocks_of(bytes));
}

void fs_host_closedir(fs_dir* d) {
  fs_dir_drop(d);
  if (d->handle != nullptr) (void)FindClose(d->handle);
  d->handle = nullptr;
}

int fs_host_opendir(fs_dir* d, const char* path) {
  d->handle = nullptr;
  fs_dir_drop(d);
  char pattern[FSW_PATTERN_SIZE];
  const int n = std::snprintf(pattern, sizeof pattern, "%s/*", path != nullptr ? path : "");
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof pattern) return 1;
  win_find_data found{};
  const win_handle search = FindFirstFileA(pattern, &found);
  if (!win_handle_ok(search)) return 1;
  d->handle = search;
  fs_host_take(d, found);
  if (d->pending) return 0;
  fs_host_closedir(d);
  return 1;
}

int fs_host_readdir(fs_dir* d, fs_dirent* entry) {
  if (!fs_dir_take_pending(d, entry)) return 1;
  win_find_data found{};
  if (d->handle != nullptr && FindNextFileA(d->handle, &found) != 0) fs_host_take(d, found);
  return 0;
}

int fs_host_remove(const char* name) { return name != nullptr && DeleteFileA(name) != 0 ? 0 : -1; }

int fs_host_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return -1;
  return MoveFileExA(from, to, FSW_MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : -1;
}

}  // namespace

const fs_interface fs_host_interface = {FS_VERSION,      fs_host_open,     fs_host_close,
                                        fs_host_read,    fs_host_write,    fs_host_opendir,
                                        fs_host_readdir, fs_host_closedir, fs_host_remove,
                                        fs_host_rename};
