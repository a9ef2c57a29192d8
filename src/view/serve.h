// vexul-view --serve: the live page of a board, served over HTTP from the
// plan's folder while the board is bored, until a stop is asked (SIGINT,
// SIGTERM). It only reads: never the folder's lock, never a write there.
#pragma once
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/outcome.h"

namespace vexul::view {

struct ServeAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port the system picks
};

// "[ADDRESS:]PORT", ADDRESS an IPv4 address, a name, or an IPv6 address in
// brackets ("[::1]:8080"); the loopback address unless one is named. A
// refusal says what is wrong.
Outcome parse_serve_address(const std::string& text, ServeAddress& address);

// The page's address as a browser takes it: "http://127.0.0.1:8080/".
std::string page_address(const std::string& host, int port);

// The page: one document, its script within it.
std::string page_document();

// Loads the board at plan and serves its page until a stop is asked; the
// page's address is the first line on out, flushed at once. A refusal for a
// plan that cannot be loaded or an address that cannot be listened on.
Outcome serve_board(Disk& disk, const ServeAddress& address, const std::string& plan, std::FILE* out);

}  // namespace vexul::view
