// A set of running tasks that can be stopped together: the owner spawns
// short tasks into it and closes it once, which aborts every task still
// running and refuses new ones. Finished tasks leave the set by themselves.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "runtime/task.h"

namespace cv::rt {

class TaskGroup {
 public:
  // Where the group's tasks run: each on a strand of its own, or all on the
  // one strand the group was given (whose owner then has no locks to take).
  enum class Placement { StrandPerTask, OneStrand };

  explicit TaskGroup(asio::any_io_executor ex, Placement placement = Placement::StrandPerTask);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `body` as the placement says; an empty handle when the group is
  // closed. Safe from any thread.
  TaskHandle spawn(asio::awaitable<void> body);
  // Aborts every running task; later spawns start nothing. Safe from any thread.
  void close();
  bool closed() const;
  std::size_t size() const;
  const asio::any_io_executor& executor() const { return ex_; }
  // Where a task that throws (an abort is no failure) is reported; with none
  // set, the runtime logs it. A test sets it to fail on any such task.
  void on_failure(std::function<void(std::exception_ptr)> report);

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::unordered_map<std::uint64_t, TaskHandle> running;
    std::uint64_t next_id = 0;
    bool closed = false;
    std::function<void(std::exception_ptr)> report_failure;
  };
  static asio::awaitable<void> run(std::shared_ptr<Shared> shared, std::uint64_t id, asio::awaitable<void> body);

  asio::any_io_executor ex_;
  Placement placement_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace cv::rt
