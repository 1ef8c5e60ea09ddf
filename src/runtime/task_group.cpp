#include "runtime/task_group.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <vector>

namespace cv::rt {

TaskGroup::TaskGroup(asio::any_io_executor ex, Placement placement) : ex_(std::move(ex)), placement_(placement) {}

asio::awaitable<void> TaskGroup::run(std::shared_ptr<Shared> shared, std::uint64_t id, asio::awaitable<void> body) {
  // Leaves the set however the body ends: done, failed or aborted.
  struct Leave {
    std::shared_ptr<Shared> shared;
    std::uint64_t id;
    ~Leave() {
      std::lock_guard lock(shared->mutex);
      shared->running.erase(id);
    }
  } leave{std::move(shared), id};
  std::exception_ptr failure;
  try {
    co_await std::move(body);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  std::function<void(std::exception_ptr)> report;
  {
    std::lock_guard lock(leave.shared->mutex);
    report = leave.shared->report_failure;
  }
  if (!report) std::rethrow_exception(failure);
  report(failure);
}

void TaskGroup::on_failure(std::function<void(std::exception_ptr)> report) {
  std::lock_guard lock(shared_->mutex);
  shared_->report_failure = std::move(report);
}

TaskHandle TaskGroup::spawn(asio::awaitable<void> body) {
  // Spawned from a thread that runs the executor, the body starts at once
  // and may end, or spawn into this group, before rt::spawn returns; so the
  // lock is not held across it. The task's place is taken first and filled
  // in after, unless the task has already left it.
  std::uint64_t id = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return {};
    id = shared_->next_id++;
    shared_->running.emplace(id, TaskHandle{});
  }
  TaskHandle handle = placement_ == Placement::OneStrand ? rt::spawn_on(ex_, run(shared_, id, std::move(body)))
                                                        : rt::spawn(ex_, run(shared_, id, std::move(body)));
  bool closed_meanwhile = false;
  {
    std::lock_guard lock(shared_->mutex);
    if (auto it = shared_->running.find(id); it != shared_->running.end()) it->second = handle;
    closed_meanwhile = shared_->closed;
  }
  // A close that came in between saw only the empty place.
  if (closed_meanwhile) handle.abort();
  return handle;
}

void TaskGroup::close() {
  std::vector<TaskHandle> doomed;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    doomed.reserve(shared_->running.size());
    for (auto& [id, handle] : shared_->running) doomed.push_back(handle);
  }
  for (const TaskHandle& handle : doomed) handle.abort();
}

bool TaskGroup::closed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closed;
}

std::size_t TaskGroup::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running.size();
}

}  // namespace cv::rt
