// The system lines of the PC check, read from the kernel's files.
#include "latency/system.h"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/report.h"

namespace vexul {
namespace {

class RealSystemFiles : public SystemFiles {
 public:
  bool read(const std::string& path, std::string& text) override {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return !in.bad();
  }
};

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

bool has_word(const std::string& text, const std::string& word) {
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (w == word) return true;
  return false;
}

// The value of key=value among the blank-separated words of text.
std::string word_value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (w.compare(0, key.size() + 1, key + "=") == 0) return w.substr(key.size() + 1);
  return {};
}

// The preemption model the kernel was built with, from its config in /boot.
std::string built_model(SystemFiles& files) {
  std::string release, config;
  if (!files.read("/proc/sys/kernel/osrelease", release) ||
      !files.read("/boot/config-" + trimmed(release), config))
    return {};
  std::istringstream in(config);
  for (std::string line; std::getline(in, line);) {
    if (line == "CONFIG_PREEMPT_RT=y") return "real-time";
    if (line == "CONFIG_PREEMPT=y") return "full";
    if (line == "CONFIG_PREEMPT_VOLUNTARY=y") return "voluntary";
    if (line == "CONFIG_PREEMPT_NONE=y") return "none";
  }
  return {};
}

constexpr const char* kRealtimeKernel =
    "; the real-time kernel helps most: as root, apt install linux-image-rt-amd64, then boot it";

SystemLine kernel_line(SystemFiles& files) {
  std::string realtime, version;
  if (files.read("/sys/kernel/realtime", realtime) && trimmed(realtime) == "1")
    return {true, "kernel: PREEMPT_RT, real-time"};
  files.read("/proc/sys/kernel/version", version);
  if (has_word(version, "PREEMPT_RT")) return {true, "kernel: PREEMPT_RT, real-time"};
  std::string model, how;
  if (has_word(version, "PREEMPT_DYNAMIC")) {
    std::string cmdline;
    files.read("/proc/cmdline", cmdline);
    model = visible(word_value(cmdline, "preempt"));
    how = model.empty() ? " (PREEMPT_DYNAMIC, as built)" : " (PREEMPT_DYNAMIC, preempt=" + model + " at boot)";
    if (model.empty()) model = built_model(files);
  } else if (has_word(version, "PREEMPT")) {
    model = "full";
  } else {
    model = built_model(files);
  }
  if (model == "real-time") return {true, "kernel: PREEMPT_RT, real-time"};
  if (model.empty()) model = "not known";
  const std::string waits = model == "full" ? "a step may wait for the kernel for a millisecond"
                                            : "a step may wait for the kernel for milliseconds";
  return {false, "kernel: preemption " + model + how + ", not real-time: " + waits + kRealtimeKernel};
}

SystemLine realtime_grant_line(const RealtimeGrant& g) {
  if (!g.asked)
    return {false, "real-time: not asked (VEXUL_RT=0, or the virtual clock): steps compete with every other program; unset VEXUL_RT"};
  std::string text = "real-time: ";
  text += g.priority > 0 ? "priority " + std::to_string(g.priority) + " (SCHED_FIFO)" : "no priority";
  text += g.memory_locked ? ", memory locked" : ", memory not locked";
  if (g.priority > 0 && g.memory_locked) return {true, text};
  return {false, text + ": other programs run before the steps; as root, put \"@lp - rtprio 50\" and "
                        "\"@lp - memlock unlimited\" in /etc/security/limits.d/vexul.conf, add the user "
                        "to the lp group (adduser USER lp) and log in again"};
}

// The CPUs of a list such as "0-3,6", at most as many as Linux numbers.
std::vector<int> cpu_list(const std::string& text) {
  constexpr size_t kMostCpus = 8192;
  std::vector<int> cpus;
  std::istringstream in(trimmed(text));
  for (std::string part; std::getline(in, part, ',') && cpus.size() < kMostCpus;) {
    int first = 0, last = 0;
    char dash = 0;
    std::istringstream p(part);
    if (!(p >> first) || first < 0) continue;
    if (!(p >> dash >> last) || dash != '-') last = first;
    for (long long c = first; c <= last && cpus.size() < kMostCpus; ++c) cpus.push_back(static_cast<int>(c));
  }
  return cpus;
}

SystemLine governor_line(SystemFiles& files) {
  std::string online;
  files.read("/sys/devices/system/cpu/online", online);
  std::map<std::string, int> governors;
  for (int cpu : cpu_list(online)) {
    std::string g;
    if (files.read("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/scaling_governor", g))
      ++governors[visible(trimmed(g))];
  }
  if (governors.empty()) return {true, "CPU governor: no frequency scaling here (no cpufreq): nothing to set"};
  std::string text = "CPU governor:";
  for (const auto& [name, count] : governors)
    text += (text.back() == ':' ? " " : ", ") + name + " on " + std::to_string(count) + " CPU" + (count > 1 ? "s" : "");
  if (governors.size() == 1 && governors.count("performance") == 1) return {true, text};
  return {false, text + ": a CPU that clocks down wakes and steps slower; as root, cpupower frequency-set "
                        "-g performance (package linux-cpupower), after every boot"};
}

SystemLine isolated_line(SystemFiles& files) {
  std::string isolated;
  files.read("/sys/devices/system/cpu/isolated", isolated);
  isolated = visible(trimmed(isolated));
  if (!isolated.empty())
    return {true, "isolated CPUs: " + isolated + ": start the program on one of them with taskset -c " +
                      std::to_string(cpu_list(isolated).empty() ? 0 : cpu_list(isolated).front()) +
                      " (it does not move there itself)"};
  return {false, "isolated CPUs: none: the last thing to try, isolcpus=N on the kernel command line "
                 "(GRUB_CMDLINE_LINUX in /etc/default/grub, then update-grub) keeps CPU N for the program, "
                 "started with taskset -c N"};
}

SystemLine cpu_latency_line(const RealtimeGrant& g) {
  if (!g.asked) return {false, "CPU latency: not asked (VEXUL_RT=0, or the virtual clock): idle CPUs may sleep deeply and wake late"};
  if (g.cpu_latency_refusal.empty())
    return {true, "CPU latency: held at " + std::to_string(Realtime::kCpuLatencyUs) +
                      " us (PM QoS): the CPUs stay out of deep idle states"};
  return {false, "CPU latency: not held (" + g.cpu_latency_refusal +
                     "): idle CPUs may sleep deeply and wake late; as root, put KERNEL==\"cpu_dma_latency\", "
                     "GROUP=\"lp\", MODE=\"0660\" in /etc/udev/rules.d/60-vexul.rules, then udevadm trigger"};
}

}  // namespace

std::unique_ptr<SystemFiles> make_system_files() { return std::make_unique<RealSystemFiles>(); }

std::vector<SystemLine> system_lines(SystemFiles& files, const RealtimeGrant& grant) {
  return {kernel_line(files), realtime_grant_line(grant), governor_line(files), isolated_line(files),
          cpu_latency_line(grant)};
}

}  // namespace vexul
