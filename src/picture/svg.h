// A small SVG writer: elements and attributes into a string, every text from
// outside the program escaped so that the file stays well-formed XML.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vexul::picture {

// Text for XML content or a quoted attribute: & < > " ' escaped, characters
// that XML does not allow (control bytes, broken UTF-8) made U+FFFD.
std::string escape(std::string_view text);

// A number as SVG takes it: at most two decimals, no trailing zeros, no "-0".
std::string num(double value);

using Attrs = std::initializer_list<std::pair<const char*, std::string>>;

// What every picture begins with: the XML declaration and the SVG root.
constexpr std::string_view kSvgHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" ";

class SvgWriter {
 public:
  // The drawing's user space is the view box; it is shown at width x height
  // pixels.
  SvgWriter(double box_x, double box_y, double box_w, double box_h, double width, double height);

  // An element with no content.
  void element(const char* name, Attrs attrs);
  // An element that holds text; the text is escaped here.
  void text(const char* name, Attrs attrs, std::string_view content);
  void open(const char* name, Attrs attrs = {});
  void close(const char* name);

  // The whole document; the writer is done after it.
  std::string finish();

 private:
  void start_tag(const char* name, Attrs attrs);
  std::string out_;
};

}  // namespace vexul::picture
