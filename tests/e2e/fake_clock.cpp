// Moves the wall clock of a program under test, for rules that span hours or
// hinge on the exact millisecond the program started: with LD_PRELOAD naming
// this module and FAKE_CLOCK_FILE a file, reads of the real-time clock are
// answered from that file: "=<ms>" holds the clock at that time since the
// epoch, "+<ms>" or "-<ms>" shifts the real clock; a missing, empty or
// unreadable file leaves the clock alone. The file is read at every call, so
// a test moves the clock while the program runs (replacing the file whole,
// by a rename). The monotonic clocks, which timers wait on, are untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

bool is_wall_clock(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

// The file's instruction: its sign character and its millisecond figure.
bool read_instruction(char& sign, std::int64_t& ms) {
  const char* path = std::getenv("FAKE_CLOCK_FILE");
  if (!path || !*path) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n < 2) return false;
  text[n] = '\0';
  sign = text[0];
  if (sign != '=' && sign != '+' && sign != '-') return false;
  char* end = nullptr;
  ms = std::strtoll(text + 1, &end, 10);
  return end != text + 1;
}

timespec from_ms(std::int64_t ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return ts;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int rc = real(id, ts);
  char sign = 0;
  std::int64_t ms = 0;
  if (rc != 0 || !is_wall_clock(id) || !read_instruction(sign, ms)) return rc;
  if (sign == '=') {
    *ts = from_ms(ms);
  } else {
    const std::int64_t now = static_cast<std::int64_t>(ts->tv_sec) * 1000 + ts->tv_nsec / 1000000;
    const std::int64_t sub_ms_ns = ts->tv_nsec % 1000000;
    *ts = from_ms(sign == '+' ? now + ms : now - ms);
    ts->tv_nsec += sub_ms_ns;
  }
  return rc;
}
