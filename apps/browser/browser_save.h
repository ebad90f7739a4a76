// "Download", in the dialog of a document the browser does not show: the
// document is fetched again and saved, into the folder Velmora works in,
// under the last component of its path. A name that could reach another
// folder is refused (as the FTP window refuses it), an existing file is
// replaced only when the user says so, and the status line counts the
// bytes as they come.
#pragma once

#include <string_view>

#include "kernel/types.h"

// The file name a document's address is saved under, into out (room for
// FS_NAME_SIZE bytes); false when the address gives no safe name.
[[nodiscard]] bool browser_save_name(std::string_view url, char* out);
// Starts saving the current address: asks first when its file exists.
void browser_save_start();
// A saving fetch is running: its body goes to the file.
[[nodiscard]] bool browser_save_active();
// A piece of the body (null at its end).
void browser_save_data(const u8* data, u16 length);
// Ends a save that has not finished; the file is removed.
void browser_save_cancel();
// The ask dialog's answer (the browser routes its buttons here); true when
// the widget was one of them.
[[nodiscard]] bool browser_save_answer(const void* widget);
