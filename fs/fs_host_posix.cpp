// Host files on POSIX calls. Files pass unchanged (this host has no text
// mode). The directory search "%s/*" becomes opendir of the path itself, a
// null or empty path meaning "/".
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fs/fs.h"

namespace {

// Opened without blocking: a FIFO's open waits for a writer (or, for
// writing, fails at once with no reader), a device's may wait for a
// carrier. Only a regular file is kept, and it is emptied for writing only
// once it is known to be one.
int fs_host_open(const char* name, int mode) {
  if (name == nullptr) return FS_ERR_FAILED;
  int flags = O_RDWR | O_CREAT;
  if (mode == FS_MODE_READ) flags = O_RDONLY;
  if (mode == FS_MODE_CREATE) flags |= O_EXCL;
  const int fd = ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return FS_ERR_EXISTS;
    // A folder opened for writing, a FIFO without a reader.
    if (errno == EISDIR || errno == ENXIO) return FS_ERR_NOT_REGULAR;
    return FS_ERR_FAILED;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)::close(fd);
    return FS_ERR_NOT_REGULAR;
  }
  const bool emptied = mode != FS_MODE_WRITE || ::ftruncate(fd, 0) == 0;
  const int status = ::fcntl(fd, F_GETFL);
  if (!emptied || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    (void)::close(fd);
    return FS_ERR_FAILED;
  }
  return fd;
}

void fs_host_close(int fd) {
  if (fd >= 0) (void)::close(fd);
}

int fs_host_read(int fd, void* buf, int len) {
  if (len < 0) return -1;
  return static_cast<int>(::read(fd, buf, static_cast<size_t>(len)));
}

int fs_host_write(int fd, const void* buf, int len) {
  if (len < 0) return -1;
  return static_cast<int>(::write(fd, buf, static_cast<size_t>(len)));
}

void fs_host_closedir(fs_dir* d);

// Fetches the next entry into the cursor's pending fields.
void fs_host_fetch(fs_dir* d) {
  DIR* dir = static_cast<DIR*>(d->handle);
  fs_dir_drop(d);
  if (dir == nullptr) return;
  dirent* e = ::readdir(dir);
  if (e == nullptr) return;
  // Subdirectories (and anything but a plain file) count as size 0.
  u32 size = 0;
  struct stat st {};
  if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
    size = fs_blocks_of(static_cast<unsigned long long>(st.st_size));
  }
  fs_dir_hold(d, e->d_name, size);
}

int fs_host_opendir(fs_dir* d, const char* path) {
  d->handle = nullptr;
  fs_dir_drop(d);
  const char* p = path != nullptr && path[0] != '\0' ? path : "/";
  DIR* dir = ::opendir(p);
  if (dir == nullptr) return 1;
  d->handle = dir;
  fs_host_fetch(d);
  if (d->pending) return 0;
  // Nothing to list (a directory removed while it is open reads empty):
  // a failed opendir holds nothing, so a caller that skips closedir after
  // the failure leaks no descriptor.
  fs_host_closedir(d);
  return 1;
}

int fs_host_readdir(fs_dir* d, fs_dirent* entry) {
  if (!fs_dir_take_pending(d, entry)) return 1;
  fs_host_fetch(d);
  return 0;
}

void fs_host_closedir(fs_dir* d) {
  fs_dir_drop(d);
  if (d->handle != nullptr) ::closedir(static_cast<DIR*>(d->handle));
  d->handle = nullptr;
}

int fs_host_remove(const char* name) { return name != nullptr ? ::unlink(name) : -1; }

int fs_host_rename(const char* from, const char* to) {
  return from != nullptr && to != nullptr ? std::rename(from, to) : -1;
}

}  // namespace

const fs_interface fs_host_interface = {FS_VERSION,      fs_host_open,     fs_host_close,
                                        fs_host_read,    fs_host_write,    fs_host_opendir,
                                        fs_host_readdir, fs_host_closedir, fs_host_remove,
                                        fs_host_rename};
