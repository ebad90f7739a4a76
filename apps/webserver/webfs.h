// The web server's stored files and status scripts. Ten files compiled into
// the system, in a fixed lookup order, each with a hit counter; three are
// script pages whose "%!" lines run the status scripts here. Nothing is read
// from disk and nothing can be uploaded.
#pragma once

#include "apps/webserver/webserver.h"
#include "kernel/types.h"

struct webfs_file {
  const webfs_file* next;  // null after the last
  const char* name;        // served path, with the leading "/"
  const u8* data;
  u32 length;  // bytes to send: the contents and one terminating zero byte
};

inline constexpr u8 WEBFS_FILES = 10;

// The image "/img/screenshot.png", generated from a capture of the desktop:
// the PNG bytes and one zero byte, and that length (PNG size + 1).
extern const u8 webfs_screenshot_png[];
extern const u32 webfs_screenshot_png_length;

// The first file of the list.
extern const webfs_file* const webfs_files;
// Hit counters by list position; they wrap at 65535 and are never reset.
extern std::array<u16, WEBFS_FILES> webfs_hits;

// Whether the text names the stored file: equal for as many characters as
// the stored name has, or a CR or LF in the text before the first
// difference. Characters beyond the stored name's length are not looked at.
[[nodiscard]] bool webfs_name_matches(const char* text, const char* stored);

// Looks the name up from the first file on; found: fills the slot, counts a
// hit and returns true. Not found: returns false, slot unchanged.
[[nodiscard]] bool webfs_open(const char* name, const u8** data, s32* length);

// Whether a stored file has the name; counts nothing.
[[nodiscard]] bool webfs_exists(const char* name);

// The hit counter of the first matching file, or 0; counts nothing.
[[nodiscard]] u16 webfs_count(const char* name);

// A status script: runs to its end over the connection's output socket
// (RSOCK_DONE), resuming where it blocked (RSOCK_WAITING). text: the script
// line after "%! ", up to its line feed or the page's zero byte.
using webscript_fn = u8 (*)(webserver_conn* c, const char* text);

// The routine of the first script whose name is a prefix of the text; one
// that does nothing when none is.
[[nodiscard]] webscript_fn webscript_lookup(const char* text);

// TCP state names by state number.
extern const std::array<const char*, 9> webscript_state_names;
