#include "runtime/task_group.h"

#include <vector>

namespace cv::rt {

TaskGroup::TaskGroup(asio::any_io_executor ex) : ex_(std::move(ex)) {}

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
  co_await std::move(body);
}

TaskHandle TaskGroup::spawn(asio::awaitable<void> body) {
  // The lock is held across the spawn so the task, which starts on a
  // posted strand, cannot leave the set before it has entered it.
  std::lock_guard lock(shared_->mutex);
  if (shared_->closed) return {};
  const std::uint64_t id = shared_->next_id++;
  TaskHandle handle = rt::spawn(ex_, run(shared_, id, std::move(body)));
  if (!handle.finished()) shared_->running.emplace(id, handle);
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
