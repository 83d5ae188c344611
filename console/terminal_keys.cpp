// Terminal keys as the PC key stream: function keys with their shifted and
// control forms, the cursor block, Enter, Backspace, and typed characters in
// code page 437.
#include <ncursesw/curses.h>

#include "console/terminal.h"

namespace kvr {

namespace {

constexpr unsigned char PC_ENTER = 13;
constexpr unsigned char PC_BACKSPACE = 8;

int extended(unsigned char scan, unsigned char out[2]) {
  out[0] = 0;
  out[1] = scan;
  return 2;
}

// Terminfo numbers the function keys past 12 by modifier: 13-24 shifted,
// 25-36 with Control, 49-60 with Alt.
int function_key_scan(int n) {
  if (n >= 1 && n <= 10) return 0x3A + n;
  if (n == 11 || n == 12) return 0x85 + (n - 11);
  if (n >= 13 && n <= 22) return 0x54 + (n - 13);       // Shift-F1..F10
  if (n == 23 || n == 24) return 0x87 + (n - 23);       // Shift-F11, F12
  if (n >= 25 && n <= 34) return 0x5E + (n - 25);       // Ctrl-F1..F10
  if (n == 35 || n == 36) return 0x89 + (n - 35);
  if (n >= 49 && n <= 58) return 0x68 + (n - 49);       // Alt-F1..F10
  if (n == 59 || n == 60) return 0x8B + (n - 59);
  return 0;
}

struct CursesScan {
  int key;
  unsigned char scan;
};

constexpr CursesScan CURSOR_KEYS[] = {
    {KEY_HOME, 0x47},  {KEY_A1, 0x47},     {KEY_UP, 0x48},     {KEY_PPAGE, 0x49},  {KEY_A3, 0x49},
    {KEY_LEFT, 0x4B},  {KEY_SLEFT, 0x4B},  {KEY_B2, 0x4C},     {KEY_RIGHT, 0x4D},  {KEY_SRIGHT, 0x4D},
    {KEY_END, 0x4F},   {KEY_SEND, 0x4F},   {KEY_C1, 0x4F},     {KEY_DOWN, 0x50},   {KEY_NPAGE, 0x51},
    {KEY_C3, 0x51},    {KEY_IC, 0x52},     {KEY_SIC, 0x52},    {KEY_DC, 0x53},     {KEY_SDC, 0x53},
    {KEY_SHOME, 0x47}, {KEY_BTAB, 0x0F},
};

}  // namespace

int pc_key_bytes_for_char(char32_t ch, unsigned char out[2]) {
  if (ch == 0) return 0;  // a lone 0 would start an extended key
  if (ch == '\r' || ch == '\n') {
    out[0] = PC_ENTER;
    return 1;
  }
  if (ch == 127 || ch == 8) {
    out[0] = PC_BACKSPACE;
    return 1;
  }
  if (ch < 0x80) {
    out[0] = static_cast<unsigned char>(ch);
    return 1;
  }
  int code = unicode_to_cp437(ch);
  if (code == 0) return 0;
  out[0] = static_cast<unsigned char>(code);
  return 1;
}

int pc_key_bytes_for_escape(char32_t next, unsigned char out[2]) {
  if (next >= '1' && next <= '9') return extended(static_cast<unsigned char>(0x3B + (next - '1')), out);
  if (next == '0') return extended(0x44, out);
  static constexpr char SHIFTED[] = "!@#$%^&*()";
  for (int i = 0; SHIFTED[i] != '\0'; ++i) {
    if (next == static_cast<char32_t>(SHIFTED[i])) return extended(static_cast<unsigned char>(0x54 + i), out);
  }
  return 0;
}

int EscapeFollower::character(char32_t ch, long now_ms, unsigned char* out) {
  int n = settle(now_ms, false, out);  // an ESC whose second had passed is ESC
  if (ch == 27) {
    if (pending_) {
      pending_ = false;
      out[n++] = 27;
      return n;
    }
    pending_ = true;
    deadline_ = now_ms + FOLLOW_MS;
    return n;
  }
  if (pending_) {
    pending_ = false;
    int m = pc_key_bytes_for_escape(ch, out + n);
    if (m > 0) return n + m;
    out[n++] = 27;
  }
  return n + pc_key_bytes_for_char(ch, out + n);
}

int EscapeFollower::before_other_key(unsigned char* out) {
  if (!pending_) return 0;
  pending_ = false;
  out[0] = 27;
  return 1;
}

int EscapeFollower::settle(long now_ms, bool at_once, unsigned char* out) {
  if (!pending_ || (!at_once && now_ms < deadline_)) return 0;
  pending_ = false;
  out[0] = 27;
  return 1;
}

long EscapeFollower::wait_ms(long now_ms) const {
  if (!pending_ || now_ms >= deadline_) return 0;
  return deadline_ - now_ms;
}

// Codes below KEY_MIN are characters.
int pc_key_bytes_for_curses_key(int curses_key, unsigned char out[2]) {
  if (curses_key < 0) return 0;
  if (curses_key < KEY_MIN) return pc_key_bytes_for_char(static_cast<char32_t>(curses_key), out);
  if (curses_key == KEY_ENTER) {
    out[0] = PC_ENTER;
    return 1;
  }
  if (curses_key == KEY_BACKSPACE) {
    out[0] = PC_BACKSPACE;
    return 1;
  }
  if (curses_key >= KEY_F(1) && curses_key <= KEY_F(63)) {
    int scan = function_key_scan(curses_key - KEY_F0);
    return scan == 0 ? 0 : extended(static_cast<unsigned char>(scan), out);
  }
  for (const CursesScan& entry : CURSOR_KEYS) {
    if (entry.key == curses_key) return extended(entry.scan, out);
  }
  return 0;
}

// Parameters of a sequence: the numbers before the final byte, "1;2" as
// {1, 2}; a missing one is 0.
struct SequenceParams {
  int value[4] = {0, 0, 0, 0};
  int count = 0;
};

bool parse_params(const char* text, std::size_t length, SequenceParams& params) {
  params = SequenceParams{};
  if (length == 0) return true;
  params.count = 1;
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == ';') {
      if (params.count == 4) return false;
      ++params.count;
    } else if (c >= '0' && c <= '9') {
      int& v = params.value[params.count - 1];
      if (v > 1000) return false;
      v = v * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

// The curses code of the key a sequence names: a function key (shifted ones
// numbered on from 13, as terminfo does) or a cursor key; 0 for none.
int sequence_key(char introducer, const SequenceParams& params, char final) {
  // The modifier is the second number (or the only one in ESC O 2 P);
  // 2 is Shift, and only Shift has PC codes among the function keys here.
  int modifier = params.count >= 2 ? params.value[1] : (introducer == 'O' ? params.value[0] : 0);
  int shift = modifier == 2 ? 12 : 0;
  if (modifier > 2) return 0;
  if (final >= 'P' && final <= 'S') return KEY_F(1 + (final - 'P') + shift);
  if (final == '~') {
    static constexpr int TILDE_F[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10, 0, 11, 12};
    int n = params.value[0];
    if (n >= 0 && n < static_cast<int>(sizeof TILDE_F / sizeof TILDE_F[0]) && TILDE_F[n] != 0) {
      return KEY_F(TILDE_F[n] + shift);
    }
    switch (n) {
      case 1: case 7: return KEY_HOME;
      case 2: return KEY_IC;
      case 3: return KEY_DC;
      case 4: case 8: return KEY_END;
      case 5: return KEY_PPAGE;
      case 6: return KEY_NPAGE;
      default: return 0;
    }
  }
  switch (final) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case 'M': return introducer == 'O' ? KEY_ENTER : 0;
    default: return 0;
  }
}

int pc_key_bytes_for_sequence(const char* seq, std::size_t length, unsigned char out[2]) {
  if (seq == nullptr || length < 3 || seq[0] != 27 || (seq[1] != '[' && seq[1] != 'O')) return 0;
  // The Linux console's F1-F5: ESC [ [ A .. E.
  if (seq[1] == '[' && seq[2] == '[') {
    if (length != 4 || seq[3] < 'A' || seq[3] > 'E') return 0;
    return pc_key_bytes_for_curses_key(KEY_F(1 + (seq[3] - 'A')), out);
  }
  SequenceParams params;
  if (!parse_params(seq + 2, length - 3, params)) return 0;
  int key = sequence_key(seq[1], params, seq[length - 1]);
  return key == 0 ? 0 : pc_key_bytes_for_curses_key(key, out);
}

}  // namespace kvr
