// Built-in configuration that is not a table size: values a deployment may
// want to change, kept in one place.
#pragma once

// The project's home page: shown in the About window, sent in the web
// server's Server line and in the web client's User-Agent line. The reserved
// .example domain keeps it from ever naming a real host.
inline constexpr const char* VELMORA_HOME_URL = "http://www.velmora.example/";
// The project's page about its web server, linked from the web server's
// front page.
inline constexpr const char* VELMORA_WEBSERVER_URL = "http://www.velmora.example/webserver.html";
// The password that the FTP client's "Anonymous" fills in: by custom an e-mail
// address, here one naming the system. At most 16 characters, what the
// client's password field holds.
inline constexpr const char* VELMORA_FTP_ANONYMOUS_PASSWORD = "guest@velmora";
