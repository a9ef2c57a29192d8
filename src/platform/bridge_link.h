// The link to the USB bridge board: whole frames with their CRC both ways,
// the board's acknowledgements, every frame not yet acknowledged sent again
// from where the board asks (go-back-N), the free slots of its queue, pings
// while the PC has nothing else to say, and the failures that end a run: a
// board reset, a board that dropped the link, silence, a line that fails.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bridge_protocol.h"
#include "platform/serial_line.h"

namespace vexul {

// Reads frames out of the bytes of the line: a frame that fails its CRC, is
// too long or is cut off is dropped whole, and the reader looks for the
// next start byte.
class FrameReader {
 public:
  struct Frame {
    uint8_t seq, type;
    std::vector<uint8_t> payload;
  };
  void feed(const uint8_t* bytes, size_t n);
  // The next whole good frame, if one has come.
  bool next(Frame& frame);
  uint64_t dropped() const { return dropped_; }

 private:
  bool whole_frame_at(size_t at) const;
  std::vector<uint8_t> buf_;
  size_t at_ = 0;  // where the unread bytes start
  uint64_t dropped_ = 0;
};

// A message of the board other than the link's own ACK and NAK.
using BoardMessage = FrameReader::Frame;

class BridgeLink {
 public:
  // A frame with no word from the board for this long since it went out is
  // sent again, with all behind it. Longer than a PC's stall, which must not
  // send frames again that are still on the line.
  static constexpr int64_t kResendNs = 100000000;
  // No frame from the board for this long while one of the PC's waits for
  // its acknowledgement: the board is gone.
  static constexpr int64_t kSilenceNs = int64_t{BRIDGE_LINK_TIMEOUT_MS} * 1000000;

  // device: what failures name.
  BridgeLink(SerialLine& line, std::string device);

  // HELLO, sent again until the board answers within patience_ns (a board
  // may be starting after the line was opened, its boot loader first).
  // Returns the answer's payload, or throws PortFailed.
  std::vector<uint8_t> hello(int64_t patience_ns);

  // Sends a frame; events: the queue slots it takes.
  void send(uint8_t type, const uint8_t* payload = nullptr, uint8_t length = 0, uint16_t events = 0);
  // Queue slots the board has free by its last word, less those of the
  // frames still on their way.
  int free_slots() const;
  // The slots of the frames on their way.
  int events_in_flight() const;
  bool all_acknowledged() const { return unacked_.empty(); }
  // Frames on their way that carry events.
  int frames_carrying_events() const;
  // Lost board frames seen (a gap in the board's SEQ) since the start.
  uint64_t gaps() const { return gaps_; }

  // Takes what the line brings until deadline_ns (the line's clock): ACKs
  // and NAKs are the link's, resending and pinging as due; returns true with
  // the first other message, false at the deadline. Throws PortFailed.
  bool next(BoardMessage& message, int64_t deadline_ns);
  int64_t now_ns() { return line_.now_ns(); }

  // Throws PortFailed with the report, and from now on at every call.
  [[noreturn]] void fail(const std::string& what);
  bool failed() const { return !failure_.empty(); }
  const std::string& device() const { return device_; }

 private:
  struct Sent {
    uint8_t seq;
    uint16_t events;
    std::vector<uint8_t> bytes;
    int64_t first_sent_ns, sent_ns;
  };
  void check_failed() const;
  void write(const std::vector<uint8_t>& bytes);
  void resend_all();
  void acknowledged_before(uint8_t next_seq);
  bool take(const BoardMessage& frame, BoardMessage& message);
  void keep_up();
  using Frame = FrameReader::Frame;

  SerialLine& line_;
  std::string device_;
  FrameReader reader_;
  std::deque<Sent> unacked_;
  uint8_t next_seq_ = 0;
  int free_ = 0;  // by the last ACK
  int64_t last_sent_ns_ = 0;
  int64_t last_heard_ns_ = 0;  // the board's last good frame
  bool board_seq_known_ = false;
  uint8_t board_seq_ = 0;
  uint64_t gaps_ = 0;
  std::string failure_;
};

}  // namespace vexul
