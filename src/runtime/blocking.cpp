/*
 * Adds a thread only when outstanding work outnumbers the threads created so far, which are never
 * counted down again.
 */
#include "runtime/blocking.h"

#include <mutex>
#include <thread>

namespace cv::rt::detail {
namespace {

std::mutex g_mutex;
int g_threads = 0;
int g_outstanding = 0;

}  // namespace

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(0);
  return *pool;
}

void blocking_work_started() {
  bool grow = false;
  {
    std::lock_guard lock(g_mutex);
    ++g_outstanding;
    // With 2 threads and 2 pieces outstanding, a third makes 3 > 2 and adds a thread.
    if (g_outstanding > g_threads && g_threads < kBlockingThreads) {
      ++g_threads;
      grow = true;
    }
  }
  if (grow) std::thread([pool = &blocking_pool()] { pool->attach(); }).detach();
}

void blocking_work_finished() {
  std::lock_guard lock(g_mutex);
  --g_outstanding;
}

}  // namespace cv::rt::detail
