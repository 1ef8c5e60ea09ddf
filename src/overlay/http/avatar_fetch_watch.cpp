#include "overlay/http/avatar_fetch_watch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace cv::overlay::avatar {

void FetchWatch::stop() {
  std::lock_guard lock(mutex_);
  stopped_.store(true, std::memory_order_release);
  // Shut, not closed: the fetch still owns the numbers and closes them
  // itself; its blocked read or handshake sees the end now.
  for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

int FetchWatch::open_socket(int domain, int type, int protocol) {
  std::lock_guard lock(mutex_);
  if (stopped_.load(std::memory_order_relaxed)) return -1;
  int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
  if (fd >= 0) sockets_.push_back(fd);
  return fd;
}

int FetchWatch::close_socket(int fd) {
  std::lock_guard lock(mutex_);
  std::erase(sockets_, fd);
  return ::close(fd);
}

}  // namespace cv::overlay::avatar
