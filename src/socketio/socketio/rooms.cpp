/*
 * Keeps two maps in step, room to sockets and socket to rooms, so that a lookup from either side
 * needs no scan. The three changing methods update both maps, erase sets that become empty, and
 * raise version_. targets() reads the same maps to turn room lists into socket pointers.
 */
#include "socketio/socketio/rooms.h"

#include <string_view>

namespace cv::sio {

void RoomIndex::join(const std::string& socket, const std::string& room) {
  // Raised even if the socket was already in the room: an equal version proves that nothing
  // changed, a higher one does not prove a change.
  ++version_;
  members_[room].insert(socket);
  rooms_[socket].insert(room);
}

void RoomIndex::leave(const std::string& socket, const std::string& room) {
  ++version_;
  if (auto it = members_.find(room); it != members_.end()) {
    it->second.erase(socket);
    if (it->second.empty()) members_.erase(it);
  }
  if (auto it = rooms_.find(socket); it != rooms_.end()) {
    it->second.erase(room);
    if (it->second.empty()) rooms_.erase(it);
  }
}

void RoomIndex::leave_all(const std::string& socket) {
  ++version_;
  auto it = rooms_.find(socket);
  if (it == rooms_.end()) return;
  // The loop walks the socket's own set and alters members_ alone; the rooms_ entry has to go
  // last, as erasing it sooner would end the set being walked.
  for (const auto& room : it->second) {
    auto m = members_.find(room);
    if (m == members_.end()) continue;
    m->second.erase(socket);
    if (m->second.empty()) members_.erase(m);
  }
  rooms_.erase(it);
}

std::size_t RoomIndex::room_size(const std::string& room) const {
  auto it = members_.find(room);
  return it == members_.end() ? 0 : it->second.size();
}

std::vector<std::string> RoomIndex::rooms_of(const std::string& socket) const {
  auto it = rooms_.find(socket);
  if (it == rooms_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

bool RoomIndex::in_room(const std::string& socket, const std::string& room) const {
  auto it = members_.find(room);
  return it != members_.end() && it->second.count(socket) > 0;
}

// With a = {s1, s2}, b = {s2, s3} and c = {s3}, rooms {a, b} except {c} give s1 and s2: the second
// s2 is already in `seen`, and s3 is excluded.
std::vector<const std::string*> RoomIndex::targets(const std::vector<std::string>& rooms,
                                            const std::vector<std::string>& except,
                                            const std::vector<std::string>& all) const {
  auto excluded = [&](const std::string& socket) {
    for (const auto& room : except) {
      if (in_room(socket, room)) return true;
    }
    return false;
  };
  std::vector<const std::string*> out;
  if (rooms.empty()) {
    out.reserve(all.size());
    for (const auto& s : all) {
      if (!excluded(s)) out.push_back(&s);
    }
    return out;
  }
  std::set<std::string_view> seen;  // a socket in two of the rooms gets it once
  for (const auto& room : rooms) {
    auto it = members_.find(room);
    if (it == members_.end()) continue;
    for (const auto& s : it->second) {
      // One room is a set and cannot repeat a socket, so `seen` is skipped for it. The same room
      // named twice makes the size 2 and is filtered.
      if (!excluded(s) && (rooms.size() == 1 || seen.insert(s).second)) out.push_back(&s);
    }
  }
  return out;
}

}  // namespace cv::sio
