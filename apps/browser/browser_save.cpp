// Saving a document. The file is begun only once the server's body
// begins and written piece by piece as the body arrives, as a save of the
// filesystem's: the name holds the old file, if any, until every byte is
// in, and a fetch that fails leaves nothing behind.
#include "apps/browser/browser_save.h"

#include <algorithm>
#include <cstring>

#include "apps/browser/browser.h"
#include "apps/browser/webget.h"
#include "fs/fs.h"
#include "net/tcpip.h"

namespace {

// One save at a time runs through the state in bs. browser_save_start takes the name from the
// current address and either opens the question dialog or calls save_fetch, which enters
// SAVE_WAITING and starts the transfer. browser_save_data receives the body: its first non-empty
// piece opens the file and enters SAVE_WRITING, and a null piece commits it. Failures and
// browser_save_cancel meet in save_fail, which goes back to SAVE_IDLE.
enum : u8 {
  SAVE_IDLE = 0,
  SAVE_WAITING = 1,  // fetched again, no byte yet
  SAVE_WRITING = 2,
};

struct browser_save_record {
  u8 state;
  fs_save save;
  u32 bytes;
  char name[FS_NAME_SIZE];
};
browser_save_record bs;

vwt_window browser_ask;
vwt_label browser_ask_line1;
vwt_label browser_ask_line2 = vwt_label_record(1, 3, 14, 1, "Overwrite it?");
vwt_button browser_ask_cancel = vwt_button_record(1, 5, "Cancel");
vwt_button browser_ask_replace = vwt_button_record(11, 5, "Overwrite");
char browser_ask_text[FS_NAME_SIZE + 20];

void save_status(const char* what, bool with_bytes) {
  char text[BROWSER_WIDTH + 1];
  std::size_t n = 0;
  const auto put = [&](std::string_view s) {
    // One byte is held back for the NUL, so a long name shortens the line and does not run over
    // text.
    const std::size_t k = std::min(s.size(), sizeof text - 1 - n);
    std::memcpy(text + n, s.data(), k);
    n += k;
  };
  put(what);
  put(bs.name);
  if (with_bytes) {
    char digits[12];
    int d = 0;
    u32 v = bs.bytes;
    do {
      // Digits come out lowest first: 1203 is stored as 3, 0, 2, 1 and put in reverse below.
      digits[d++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && d < 11);
    put(" (");
    while (d > 0) put(std::string_view(&digits[--d], 1));
    put(" bytes)");
  }
  text[n] = '\0';
  browser_show_status(text);
}

void save_fetch() {
  bs.state = SAVE_WAITING;
  bs.bytes = 0;
  save_status("Saving ", false);
  browser_open_url();
}

void save_fail(const char* why) {
  // In SAVE_WAITING no fs_save has begun yet, so there is nothing to abort.
  if (bs.state == SAVE_WRITING) fs_save_abort(&bs.save);
  bs.state = SAVE_IDLE;
  save_status(why, false);
}

}  // namespace

bool browser_save_name(std::string_view url, char* out) {
  url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  const std::size_t slash = url.rfind('/');
  std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
  // A folder's address ("http://host/") is saved as its index page.
  if (name.empty() && url.size() > 7 && url.find('/', 7) != std::string_view::npos) name = "index.html";
  // A ":" names a stream or a drive on some hosts; a longer name than the
  // folder lists would be cut to another.
  if (name.size() >= FS_NAME_SIZE || name.find(':') != std::string_view::npos) return false;
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  return fs_name_ok(out);
}

void browser_save_start() {
  if (!browser_save_name(browser_url.data(), bs.name)) {
    // A name that was refused may already stand in the buffer, so it is cleared.
    bs.name[0] = '\0';
    browser_show_status("Not saved: the address names no file that can be saved.");
    return;
  }
  // Opened just to learn whether the name is taken; errors other than FS_ERR_NOT_REGULAR count as
  // a free name.
  const int fd = fs_lookup()->open(bs.name, FS_MODE_READ);
  if (fd == FS_ERR_NOT_REGULAR) {
    save_status("Not saved, not a regular file: ", false);
    return;
  }
  if (fd < 0) {
    save_fetch();
    return;
  }
  fs_lookup()->close(fd);
  std::memcpy(browser_ask_text, bs.name, std::strlen(bs.name) + 1);
  std::strncat(browser_ask_text, " exists.", sizeof browser_ask_text - std::strlen(browser_ask_text) - 1);
  vwt_dialog_new(&browser_ask, 38, 7);
  browser_ask_line1 = vwt_label_record(1, 1, 36, 1, browser_ask_text);
  vwt_add_widget(&browser_ask, &browser_ask_line1);
  vwt_add_widget(&browser_ask, &browser_ask_line2);
  vwt_add_widget(&browser_ask, &browser_ask_cancel);
  vwt_add_widget(&browser_ask, &browser_ask_replace);
  vwt_dialog_open(&browser_ask);
}

bool browser_save_answer(const void* widget) {
  if (widget != &browser_ask_cancel && widget != &browser_ask_replace) return false;
  vwt_dialog_close();
  if (widget == &browser_ask_replace) {
    save_fetch();
  } else {
    save_status("Not saved: ", false);
  }
  return true;
}

bool browser_save_active() { return bs.state != SAVE_IDLE; }

void browser_save_data(const u8* data, u16 length) {
  if (data == nullptr) {
    // Read before the state is reset: if no byte came, no file was begun and there is nothing to
    // commit.
    const bool began = bs.state == SAVE_WRITING;
    bs.state = SAVE_IDLE;
    if (!began) {
      save_status("Not saved, the server sent nothing: ", false);
    } else if (fs_save_commit(&bs.save) != 0) {
      save_status("Not saved, writing failed: ", false);
    } else {
      save_status("Saved ", true);
    }
    return;
  }
  // An empty piece is not the end and must not begin the file.
  if (length == 0) return;
  // Tested before the file is begun, so the body of an error answer does not replace an existing
  // file.
  if (bs.state == SAVE_WAITING && webget_state.status_kind != WEBGET_OK) {
    app_flags = APPF_ABORT;
    save_fail("Not saved, the server has no such document: ");
    return;
  }
  if (bs.state == SAVE_WAITING) {
    if (fs_save_begin(&bs.save, bs.name) != 0) {
      app_flags = APPF_ABORT;
      save_fail("Not saved, cannot write ");
      return;
    }
    bs.state = SAVE_WRITING;
  }
  if (!fs_save_write(&bs.save, data, length)) {
    app_flags = APPF_ABORT;
    save_fail("Not saved, writing failed: ");
    return;
  }
  // Counted after the write succeeded, so the status line shows bytes really handed to the file.
  bs.bytes += length;
  save_status("Saving ", true);
}

void browser_save_cancel() {
  // Without a save the status line keeps its text.
  if (bs.state == SAVE_IDLE) return;
  save_fail("Not saved, the transfer ended: ");
}
