#include "core/blocking.h"

namespace cv::rt {

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(4);
  return *pool;
}

}  // namespace cv::rt
