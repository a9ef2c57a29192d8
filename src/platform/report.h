// Error reports for standard error. While the windows stand on the terminal a
// report written at once would land inside them, so reports wait until the
// terminal has been put back, then go out in order.
#pragma once
#include <string>

namespace vexul {

// "prefix: <system text for errnum>\n", as perror writes it.
void report_error(const char* prefix, int errnum);
// A whole line of text; a line feed is added.
void report_text(const std::string& text);
// Writes the waiting reports to standard error.
void flush_reports();

}  // namespace vexul
