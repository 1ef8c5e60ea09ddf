// Room membership of one namespace, both ways round: the sockets of a room
// and the rooms of a socket. Every broadcast resolves its targets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace cv::sio {

class RoomIndex {
 public:
  void join(const std::string& socket, const std::string& room);
  void leave(const std::string& socket, const std::string& room);
  void leave_all(const std::string& socket);

  std::size_t room_size(const std::string& room) const;
  std::vector<std::string> rooms_of(const std::string& socket) const;
  bool in_room(const std::string& socket, const std::string& room) const;
  // Sockets in any of `rooms` (every socket in `all` when `rooms` is empty),
  // minus those in any of `except`, in a stable order. The pointers are
  // valid until the index or `all` changes.
  std::vector<const std::string*> targets(const std::vector<std::string>& rooms, const std::vector<std::string>& except,
                                   const std::vector<std::string>& all) const;
  // Grows with every change of membership.
  std::uint64_t version() const { return version_; }

 private:
  std::unordered_map<std::string, std::set<std::string>> members_;  // room -> sockets
  std::unordered_map<std::string, std::set<std::string>> rooms_;    // socket -> rooms
  std::uint64_t version_ = 0;
};

}  // namespace cv::sio
