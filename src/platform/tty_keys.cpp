// Key decoding from the bytes of a tty or a script: UTF-8 letters to code
// page 866, function and arrow key sequences dropped.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cp866.h"
#include "platform/report.h"
#include "platform/stop.h"
#include "platform/tty_terminal.h"

namespace vexul {
namespace {

// A control sequence longer than this is not a key of any terminal; the
// bytes read so far are dropped and the rest is read as keys.
constexpr int kLongestSequence = 16;
// A UTF-8 letter comes in one write; its later bytes may lag a little on a
// slow line.
constexpr int kUtf8WaitMs = 100;

}  // namespace

constexpr int kStopPollMs = 100;

KeyReader::KeyReader(int fd, int esc_wait_ms) : fd_(fd), esc_wait_ms_(esc_wait_ms) {}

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

// After an ESC: "[" opens a control sequence up to its final byte, "O" takes
// one byte more; both are keys the program does not know. Anything else, or
// nothing within the wait, makes the ESC a key of its own.
int KeyReader::decode_escape() {
  int b = next_byte(esc_wait_ms_);
  if (b < 0) return kEsc;
  if (b == 'O') {
    next_byte(esc_wait_ms_);
    return kNothing;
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
  // Parameter and intermediate bytes 0x20-0x3F, then one final byte.
  for (int n = 0; b >= 0x20 && b <= 0x3F && n < kLongestSequence; ++n)
    b = next_byte(esc_wait_ms_);
  if (b >= 0 && b < 0x20) unread();  // a control byte starts the next key
  return kNothing;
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

int KeyReader::getch() {
  int key = pending_;
  pending_ = kNothing;
  while (key == kNothing) {
    const int b = next_byte(-1);
    if (b == kEnd) {
      report_text("vexul: input ended while waiting for a key");
      throw InputEnded{};
    }
    key = decode(b);
  }
  return key;
}

}  // namespace vexul
