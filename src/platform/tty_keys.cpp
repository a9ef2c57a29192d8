// Key decoding from the bytes of a tty or a script: UTF-8 letters to code
// page 866, function key sequences dropped, cursor keys dropped or named.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/cp866.h"
#include "platform/stop.h"
#include "platform/tty_terminal.h"

namespace vexul {
namespace {

// A control sequence longer than this is not a key of any terminal; the
// bytes read so far are dropped and the rest is read as keys.
constexpr int kLongestSequence = 16;
// A sequence's number stops growing here: no key has one so large, and a
// long run of digits (a terminal's reply, bytes of a script) never wraps.
constexpr int kLargestParameter = 99999;
// A UTF-8 letter comes in one write; its later bytes may lag a little on a
// slow line.
constexpr int kUtf8WaitMs = 100;

}  // namespace

constexpr int kStopPollMs = 100;

KeyReader::KeyReader(int fd, int esc_wait_ms, KeySet set) : fd_(fd), esc_wait_ms_(esc_wait_ms), set_(set) {}

// Reads what there is into the buffer, waiting up to timeout_ms (-1: for
// ever). False when nothing came: the time passed or input has ended.
bool KeyReader::fill(int timeout_ms) {
  for (;;) {
    if (timeout_ms != 0) check_stop();
    struct pollfd p{fd_, POLLIN, 0};
    // A wait for ever still wakes now and then: a signal that came between
    // the stop test and the poll would otherwise wait for the next key.
    const int ready = poll(&p, 1, timeout_ms < 0 ? kStopPollMs : timeout_ms);
    if (ready < 0 && errno == EINTR) continue;  // check_stop above sees Ctrl-C
    if (ready == 0 && timeout_ms < 0) continue;
    if (ready == 0) return false;
    const ssize_t n = ready < 0 ? -1 : read(fd_, buf_, sizeof buf_);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // end of input, or a terminal that hung up
      ended_ = true;
      return false;
    }
    head_ = 0;
    tail_ = static_cast<int>(n);
    return true;
  }
}

int KeyReader::next_byte(int timeout_ms) {
  if (head_ == tail_) {
    if (ended_) return kEnd;
    if (!fill(timeout_ms)) return ended_ ? kEnd : kNothing;
  }
  return buf_[head_++];
}

// The key a cursor sequence names, or kNothing: ESC [ A to D (ESC O A to D
// in the terminal's application mode) for the arrows, ESC [ 5 ~ and 6 ~ for
// Page Up and Down. With a modifier (Ctrl, Shift: "1;5C") it is no key here.
int KeyReader::cursor_key(char final_byte, int parameter) const {
  if (set_ != KeySet::with_cursor_keys) return kNothing;
  if (parameter < 0) {
    switch (final_byte) {
      case 'A': return kKeyUp;
      case 'B': return kKeyDown;
      case 'C': return kKeyRight;
      case 'D': return kKeyLeft;
      default: return kNothing;
    }
  }
  if (final_byte == '~' && parameter == 5) return kKeyPageUp;
  if (final_byte == '~' && parameter == 6) return kKeyPageDown;
  return kNothing;
}

// After an ESC: "[" opens a control sequence up to its final byte, "O" takes
// one byte more; both are keys the program does not know, but for the cursor
// keys when the key set takes them. Anything else, or nothing within the
// wait, makes the ESC a key of its own.
int KeyReader::decode_escape() {
  int b = next_byte(esc_wait_ms_);
  if (b < 0) return kEsc;
  if (b == 'O') {
    b = next_byte(esc_wait_ms_);
    return b < 0 ? kNothing : cursor_key(static_cast<char>(b), -1);
  }
  if (b != '[') {
    unread();
    return kEsc;
  }
  b = next_byte(esc_wait_ms_);
  if (b == '[') {  // the Linux console's F1 to F5: ESC [ [ letter
    next_byte(esc_wait_ms_);
    return kNothing;
  }
  // Parameter and intermediate bytes 0x20-0x3F, then one final byte. The
  // parameter is kept while it is one plain number: -1 none, -2 anything else.
  int parameter = -1;
  for (int n = 0; b >= 0x20 && b <= 0x3F && n < kLongestSequence; ++n) {
    const bool digit = b >= '0' && b <= '9';
    if (!digit) parameter = -2;
    else if (parameter != -2) parameter = std::min((parameter < 0 ? 0 : parameter * 10) + (b - '0'), kLargestParameter);
    b = next_byte(esc_wait_ms_);
  }
  if (b >= 0 && b < 0x20) unread();  // a control byte starts the next key
  if (b < 0x40 || parameter == -2) return kNothing;
  return cursor_key(static_cast<char>(b), parameter);
}

int KeyReader::decode_utf8(int lead) {
  const int extra = utf8_continuations(static_cast<uint8_t>(lead));
  if (extra < 0) return kNothing;  // a stray continuation byte
  uint32_t cp = utf8_lead_bits(static_cast<uint8_t>(lead), extra);
  for (int k = 0; k < extra; ++k) {
    const int b = next_byte(kUtf8WaitMs);
    if (b < 0) return kNothing;
    if ((b & 0xC0) != 0x80) {
      unread();
      return kNothing;
    }
    cp = utf8_continued(cp, static_cast<uint8_t>(b));
  }
  // An overlong form ("\xC0\x9B" for ESC) is no character: no terminal sends
  // one, and it must not become a key that the byte itself is not.
  constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[extra]) return kNothing;
  const int code = cp866_from_codepoint(cp);
  return code < 0 ? kNothing : code;
}

// One key from its first byte; kNothing when the bytes were dropped.
int KeyReader::decode(int first) {
  if (first == kEsc) return decode_escape();
  if (first < 0x80) return first;
  return decode_utf8(first);
}

bool KeyReader::kbhit() {
  while (pending_ == kNothing) {
    const int b = next_byte(0);
    if (b < 0) return false;
    pending_ = decode(b);
  }
  return true;
}

bool KeyReader::wait_key(int timeout_ms) {
  using std::chrono::steady_clock;
  const steady_clock::time_point until = steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (pending_ == kNothing) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steady_clock::now());
    const int b = next_byte(left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (b == kEnd) return true;
    if (b == kNothing) return false;
    pending_ = decode(b);
  }
  return true;
}

int KeyReader::getch() {
  int key = pending_;
  pending_ = kNothing;
  while (key == kNothing) {
    const int b = next_byte(-1);
    if (b == kEnd) {
      throw InputEnded{"vexul: input ended while waiting for a key"};
    }
    key = decode(b);
  }
  return key;
}

}  // namespace vexul
