#include "core/blocking.h"

namespace cv::rt {

asio::thread_pool& blocking_pool() {
  // Room for several slow outbound requests without holding up stdout writes.
  static auto* pool = new asio::thread_pool(8);
  return *pool;
}

}  // namespace cv::rt
