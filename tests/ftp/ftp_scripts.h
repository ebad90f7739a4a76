// Script pieces the FTP tests share: the server's part after a login, and
// the end of a session from the server's side.
#pragma once

// TYPE I, answered: the client is then idle (and asks for its first
// listing when it lists on login).
inline constexpr const char* FTP_SCRIPT_SETUP = R"(
  expect "TYPE I\r\n"
  send "200 Switching to Binary mode.\r\n"
)";

// The server ends the session as its answer to QUIT would.
inline constexpr const char* FTP_SCRIPT_SERVER_CLOSES = R"(
  on control
  send "421 Goodbye.\r\n" fin
  expect close
)";
