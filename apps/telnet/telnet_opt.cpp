// Telnet commands and option negotiation. Map of the file:
//   option bits   him (the server's side) and us, one bit per option
//   requests      telnet_request: RFC 1143's rules for a side that never
//                 asks first, so only the states NO and YES occur
//   parser        telnet_nvt_byte: data, IAC, option, subnegotiation
#include "apps/telnet/telnet_opt.h"

namespace {

bool telnet_bit(const std::array<u8, 32>& bits, u8 option) { return (bits[option >> 3] & (1u << (option & 7))) != 0; }

void telnet_set_bit(std::array<u8, 32>& bits, u8 option, bool on) {
  const u8 mask = static_cast<u8>(1u << (option & 7));
  bits[option >> 3] = static_cast<u8>(on ? bits[option >> 3] | mask : bits[option >> 3] & ~mask);
}

// What the server may enable on its side, and we on ours.
bool telnet_him_supported(u8 option) { return option == TELNET_OPT_ECHO || option == TELNET_OPT_SGA; }
bool telnet_us_supported(const telnet_nvt* n, u8 option) {
  return option == TELNET_OPT_SGA || (option == TELNET_OPT_NAWS && n->cols != 0 && n->rows != 0);
}

// IAC SB NAWS, the width and the height in 16 bits each, IAC SE. Neither
// byte of a size below 255 needs doubling.
void telnet_send_size(const telnet_nvt* n, telnet_outq* q) {
  const u8 bytes[9] = {TELNET_IAC, TELNET_SB, TELNET_OPT_NAWS, 0, n->cols, 0, n->rows, TELNET_IAC, TELNET_SE};
  (void)telnet_outq_raw(q, bytes);
}

void telnet_answer(telnet_outq* q, u8 verb, u8 option) {
  const u8 bytes[3] = {TELNET_IAC, verb, option};
  (void)telnet_outq_raw(q, bytes);
}

// RFC 1143, section 7, for the states NO and YES: a request that changes
// nothing is not answered (that is what keeps two sides from looping); a
// refused one is answered every time, as the other side only repeats it
// after it has taken the refusal.
void telnet_request(telnet_nvt* n, u8 verb, u8 option, telnet_outq* q) {
  switch (verb) {
    case TELNET_WILL:
      if (telnet_bit(n->him, option)) return;
      if (telnet_him_supported(option)) {
        telnet_set_bit(n->him, option, true);
        telnet_answer(q, TELNET_DO, option);
      } else {
        telnet_answer(q, TELNET_DONT, option);
      }
      return;
    case TELNET_WONT:
      if (!telnet_bit(n->him, option)) return;
      telnet_set_bit(n->him, option, false);
      telnet_answer(q, TELNET_DONT, option);
      return;
    case TELNET_DO:
      if (telnet_bit(n->us, option)) return;
      // The WILL and the size go together, or neither (the server asks again).
      if (option == TELNET_OPT_NAWS && q->bytes.size() - q->len < 12) return;
      if (telnet_us_supported(n, option)) {
        telnet_set_bit(n->us, option, true);
        telnet_answer(q, TELNET_WILL, option);
        if (option == TELNET_OPT_NAWS) telnet_send_size(n, q);
      } else {
        telnet_answer(q, TELNET_WONT, option);
      }
      return;
    default:  // DONT
      if (!telnet_bit(n->us, option)) return;
      telnet_set_bit(n->us, option, false);
      telnet_answer(q, TELNET_WONT, option);
      return;
  }
}

}  // namespace

void telnet_nvt_reset(telnet_nvt* n, u8 cols, u8 rows) {
  *n = telnet_nvt{};
  // 255 would need doubling inside the subnegotiation.
  n->cols = cols < TELNET_IAC ? cols : 0;
  n->rows = rows < TELNET_IAC ? rows : 0;
}

int telnet_nvt_byte(telnet_nvt* n, u8 b, telnet_outq* q) {
  switch (n->parse) {
    case TELNET_PARSE_IAC:
      n->parse = TELNET_PARSE_DATA;
      if (b == TELNET_IAC) {
        n->after_cr = false;
        return TELNET_IAC;
      }
      if (b >= TELNET_WILL && b <= TELNET_DONT) {
        n->verb = b;
        n->parse = TELNET_PARSE_OPTION;
      } else if (b == TELNET_SB) {
        n->parse = TELNET_PARSE_SB;
      }
      return -1;
    case TELNET_PARSE_OPTION:
      n->parse = TELNET_PARSE_DATA;
      telnet_request(n, n->verb, b, q);
      return -1;
    case TELNET_PARSE_SB:
      // Nothing we refused has a subnegotiation worth reading; skipped to
      // its IAC SE.
      if (b == TELNET_IAC) n->parse = TELNET_PARSE_SB_IAC;
      return -1;
    case TELNET_PARSE_SB_IAC:
      n->parse = b == TELNET_SE ? TELNET_PARSE_DATA : TELNET_PARSE_SB;
      return -1;
    default:
      break;
  }
  if (b == TELNET_IAC) {
    n->parse = TELNET_PARSE_IAC;
    return -1;
  }
  // RFC 854: a CR on its own is sent as CR NUL.
  const bool cr_nul = n->after_cr && b == 0;
  n->after_cr = b == '\r';
  return cr_nul ? -1 : b;
}

bool telnet_nvt_him(const telnet_nvt* n, u8 option) { return telnet_bit(n->him, option); }
bool telnet_nvt_us(const telnet_nvt* n, u8 option) { return telnet_bit(n->us, option); }

bool telnet_nvt_remote_echo(const telnet_nvt* n) {
  return telnet_bit(n->him, TELNET_OPT_ECHO) && telnet_bit(n->him, TELNET_OPT_SGA);
}

bool telnet_outq_raw(telnet_outq* q, std::span<const u8> bytes) {
  if (bytes.size() > q->bytes.size() - q->len) return false;
  for (u8 b : bytes) q->bytes[q->len++] = b;
  return true;
}

bool telnet_outq_data(telnet_outq* q, std::span<const u8> data) {
  std::size_t need = data.size();
  for (u8 b : data) need += b == TELNET_IAC;
  if (need > q->bytes.size() - q->len) return false;
  for (u8 b : data) {
    q->bytes[q->len++] = b;
    if (b == TELNET_IAC) q->bytes[q->len++] = TELNET_IAC;
  }
  return true;
}
