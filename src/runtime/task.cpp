/*
 * Starts coroutines as tasks and gives out handles that can stop them. spawn picks an executor
 * through task_executor and passes it to spawn_on, which ties the coroutine to a State shared by
 * the handle and the completion handler. runs_on_one_thread must come before the spawns it is
 * meant to affect, since the choice is made at each spawn.
 */
#include "runtime/task.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include <atomic>
#include <exception>
#include <utility>

namespace cv::rt {

struct TaskHandle::State {
  explicit State(asio::any_io_executor w) : where(std::move(w)) {}
  asio::any_io_executor where;  // the task's strand, or its one-thread context
  asio::cancellation_signal signal;
  // Atomic because the task's executor sets it while other threads may read it.
  std::atomic<bool> finished{false};
};

void TaskHandle::abort() const {
  if (!state_) return;
  // The signal has no lock of its own, so the emit is posted to where the task runs. The copied
  // pointer keeps the signal alive until then.
  asio::post(state_->where, [s = state_] { s->signal.emit(asio::cancellation_type::all); });
}

bool TaskHandle::finished() const { return state_ && state_->finished.load(); }

namespace {

std::atomic<asio::io_context*> one_thread_context{nullptr};

template <typename Executor>
bool on_one_thread(const asio::any_io_executor& ex) {
  // Null when ex holds another executor type, such as a strand.
  const auto* target = ex.target<Executor>();
  return target && &target->context() == one_thread_context.load(std::memory_order_relaxed);
}

}  // namespace

void runs_on_one_thread(asio::io_context* io) { one_thread_context.store(io, std::memory_order_relaxed); }

asio::any_io_executor task_executor(const asio::any_io_executor& ex) {
  using Plain = asio::io_context::executor_type;
  using Tracked = decltype(asio::prefer(std::declval<Plain>(), asio::execution::outstanding_work.tracked));
  // Tracking outstanding work changes the executor's type, and target matches only the exact type,
  // so both are tried.
  if (on_one_thread<Plain>(ex) || on_one_thread<Tracked>(ex)) return ex;
  return asio::make_strand(ex);
}

TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> body) {
  return spawn_on(task_executor(ex), std::move(body));
}

TaskHandle spawn_on(const asio::any_io_executor& strand, asio::awaitable<void> body) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>(strand);
  auto state = handle.state_;
  // The handler's copy of state keeps the signal alive while the task runs, even if the caller
  // drops the handle.
  asio::co_spawn(state->where, std::move(body),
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
                   // Reached after a normal end, a failure or an abort alike.
                   state->finished = true;
                 }));
  return handle;
}

}  // namespace cv::rt
