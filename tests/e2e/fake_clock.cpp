// Sets the wall clock of a program under test, for rules that span hours or
// hinge on the exact millisecond the program started: with LD_PRELOAD naming
// this module and FAKE_CLOCK_FILE a file, reads of the real-time clock stand
// at the time the file holds (milliseconds since the epoch, in decimal); a
// missing, empty or unreadable file leaves the real clock. The file is read
// at every call, so a test moves the clock while the program runs (replacing
// the file whole, by a rename). The monotonic clocks, which timers wait on,
// are untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

bool is_wall_clock(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

bool held_time(std::int64_t& ms) {
  const char* path = std::getenv("FAKE_CLOCK_FILE");
  if (!path || !*path) return false;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  char* end = nullptr;
  ms = std::strtoll(text, &end, 10);
  return end != text && ms >= 0;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  const int rc = real(id, ts);
  std::int64_t ms = 0;
  if (rc == 0 && is_wall_clock(id) && held_time(ms)) {
    ts->tv_sec = static_cast<time_t>(ms / 1000);
    ts->tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  }
  return rc;
}
