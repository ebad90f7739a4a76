// The stored files: a fixed list searched from the start, so the order is
// the lookup order, and a name matches any text it is a prefix of. Nothing
// here changes but the hit counters.
#include "apps/webserver/webfs.h"

#include "apps/webserver/webfs_pages.h"

namespace {

template <std::size_t N>
constexpr u32 webfs_length(const std::array<u8, N>&) {
  return static_cast<u32>(N);
}

// Linked back to front, so that every link names a file defined before it.
// The image's length comes from its generated file, so these records are
// const rather than constexpr; they are set up before main.
const webfs_file webfs_file_png{nullptr, "/img/screenshot.png", webfs_screenshot_png,
                                webfs_screenshot_png_length};
const webfs_file webfs_file_upload{&webfs_file_png, "/upload.html", webfs_upload_html.data(),
                                   webfs_length(webfs_upload_html)};
const webfs_file webfs_file_404{&webfs_file_upload, "/404.html", webfs_404_html.data(),
                                webfs_length(webfs_404_html)};
const webfs_file webfs_file_style{&webfs_file_404, "/style.css", webfs_style_css.data(),
                                  webfs_length(webfs_style_css)};
const webfs_file webfs_file_header{&webfs_file_style, "/header.html", webfs_header_html.data(),
                                   webfs_length(webfs_header_html)};
const webfs_file webfs_file_index{&webfs_file_header, "/index.html", webfs_index_html.data(),
                                  webfs_length(webfs_index_html)};
const webfs_file webfs_file_footer{&webfs_file_index, "/footer.html", webfs_footer_html.data(),
                                   webfs_length(webfs_footer_html)};
const webfs_file webfs_file_files{&webfs_file_footer, "/files.shtml", webfs_files_shtml.data(),
                                  webfs_length(webfs_files_shtml)};
const webfs_file webfs_file_processes{&webfs_file_files, "/processes.shtml", webfs_processes_shtml.data(),
                                      webfs_length(webfs_processes_shtml)};
const webfs_file webfs_file_tcp{&webfs_file_processes, "/tcp.shtml", webfs_tcp_shtml.data(),
                                webfs_length(webfs_tcp_shtml)};

// The first file whose name the text matches, and its list position.
const webfs_file* webfs_find(const char* name, u8* position) {
  u8 i = 0;
  for (const webfs_file* f = webfs_files; f != nullptr && i < WEBFS_FILES; f = f->next, ++i) {
    if (webfs_name_matches(name, f->name)) {
      *position = i;
      return f;
    }
  }
  return nullptr;
}

}  // namespace

const webfs_file* const webfs_files = &webfs_file_tcp;
std::array<u16, WEBFS_FILES> webfs_hits{};

bool webfs_name_matches(const char* text, const char* stored) {
  // The text's zero byte differs from every character of a stored name, so
  // a shorter text stops the walk before reading past its end.
  for (; *stored != '\0'; ++text, ++stored) {
    if (*text == '\r' || *text == '\n') return true;
    if (*text != *stored) return false;
  }
  return true;
}

bool webfs_open(const char* name, const u8** data, s32* length) {
  u8 position = 0;
  const webfs_file* f = webfs_find(name, &position);
  if (f == nullptr) return false;
  *data = f->data;
  *length = static_cast<s32>(f->length);
  ++webfs_hits[position];  // u16: 65535 wraps to 0
  return true;
}

bool webfs_exists(const char* name) {
  u8 position = 0;
  return webfs_find(name, &position) != nullptr;
}

u16 webfs_count(const char* name) {
  u8 position = 0;
  return webfs_find(name, &position) != nullptr ? webfs_hits[position] : 0;
}
