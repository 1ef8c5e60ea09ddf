#include "runtime/task.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

namespace cv::rt {

TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> body) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>(asio::make_strand(ex));
  auto state = handle.state_;
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                   if (e) {
                     try {
                       std::rethrow_exception(e);
                     } catch (const boost::system::system_error& err) {
                       if (err.code() != asio::error::operation_aborted) {
                         spdlog::error("task ended: {}", err.what());
                       }
                     } catch (const std::exception& err) {
                       spdlog::error("task ended: {}", err.what());
                     } catch (...) {
                       spdlog::error("task ended by an unknown exception");
                     }
                   }
                   state->finished = true;
                 }));
  return handle;
}

}  // namespace cv::rt
