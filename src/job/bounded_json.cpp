// The DOM built by nlohmann's own SAX builder, stopped at the bounds.
#include "job/bounded_json.h"

namespace vexul {
namespace {

using nlohmann::json;

// Builds a JSON DOM while counting values and open containers, stopping at the first one past a
// bound. Each handler that begins a value counts it before the base builder stores it, and its
// false return ends the parse. beyond_ remembers that cause for parse_bounded_json.
class BoundedDom : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<json>;
  // The false turns exceptions off: a syntax error shows in is_errored instead.
  BoundedDom(json& root, JsonBounds bounds) : Base(root, false), bounds_(bounds) {}
  bool null() { return counted() && Base::null(); }
  bool boolean(bool v) { return counted() && Base::boolean(v); }
  bool number_integer(number_integer_t v) { return counted() && Base::number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return counted() && Base::number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return counted() && Base::number_float(v, s); }
  bool string(string_t& v) { return counted() && Base::string(v); }
  bool binary(binary_t& v) { return counted() && Base::binary(v); }
  bool start_object(std::size_t n) { return deeper() && Base::start_object(n); }
  bool end_object() { return --depth_, Base::end_object(); }
  bool start_array(std::size_t n) { return deeper() && Base::start_array(n); }
  bool end_array() { return --depth_, Base::end_array(); }
  bool beyond() const { return beyond_; }

 private:
  bool within(bool ok) {
    if (!ok) beyond_ = true;
    return ok;
  }
  bool counted() { return within(++values_ <= bounds_.values); }
  // A container counts as a value too: [1,[2]] makes 4 values at depth 2.
  bool deeper() { return counted() && within(++depth_ <= bounds_.depth); }

  JsonBounds bounds_;
  size_t depth_ = 0, values_ = 0;
  bool beyond_ = false;
};

}  // namespace

JsonRead parse_bounded_json(std::string_view text, JsonBounds bounds, json& out) {
  out = json();
  BoundedDom dom(out, bounds);
  const bool parsed = json::sax_parse(text.begin(), text.end(), &dom);
  // Tested first, because a stop at a bound also makes sax_parse return false and would pass for
  // not_json.
  if (dom.beyond()) {
    out = json();
    return JsonRead::beyond_bounds;
  }
  if (!parsed || dom.is_errored()) {
    out = json();
    return JsonRead::not_json;
  }
  return JsonRead::read;
}

}  // namespace vexul
