// How a failure that ends a phase travels: an Outcome is either fine or holds
// the report for standard error, made where the failure is known, with the
// system's reason when there is one.
#pragma once
#include <cstring>
#include <string>
#include <utility>

namespace vexul {

class [[nodiscard]] Outcome {
 public:
  Outcome() = default;  // nothing failed

  // An input refused for what it is or holds; the report says why.
  static Outcome refusal(std::string report) {
    Outcome o;
    o.failed_ = true;
    o.report_ = std::move(report);
    return o;
  }
  // "prefix: <the system's text for errnum>", as perror writes it.
  static Outcome system_error(const std::string& prefix, int errnum) {
    Outcome o = refusal(prefix + ": " + std::strerror(errnum));
    o.errnum_ = errnum;
    return o;
  }

  bool ok() const { return !failed_; }
  const std::string& report() const { return report_; }
  int errnum() const { return errnum_; }  // 0 unless the system gave the reason

 private:
  bool failed_ = false;
  std::string report_;
  int errnum_ = 0;
};

}  // namespace vexul
