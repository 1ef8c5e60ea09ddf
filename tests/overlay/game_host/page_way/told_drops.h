// What the host was told in the drop lines of the page way: each named
// socket's count, the sockets told of together and their count, and the
// lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host/sidecar_message.h"

namespace cv::overlay::game::test {

inline constexpr const char* kPageQueueWhy = "sent events faster than they were served";
inline constexpr const char* kRelayWhy = "read too slowly for the events other pages relay";

struct ToldDrops {
  // Which kind of line to read (kPageQueueWhy, kRelayWhy).
  std::string why = kPageQueueWhy;
  std::map<std::string, std::uint64_t> named;
  std::uint64_t more_sockets = 0;
  std::uint64_t more = 0;
  std::size_t lines = 0;

  std::uint64_t total() const {
    std::uint64_t sum = more;
    for (const auto& [socket, count] : named) sum += count;
    return sum;
  }

  // Reads the drop lines among `messages`: one socket's, those of sockets
  // the tally had no room to name, or several sockets' in one line.
  void add(const std::vector<SidecarMessage>& messages) {
    const std::regex one("overlay: page socket (\\S+) " + why + "; (\\d+) dropped");
    const std::regex unnamed("overlay: (\\d+) more page socket\\(s\\) " + why + "; (\\d+) dropped");
    const std::regex several("overlay: (\\d+) page sockets " + why + "; (\\d+) dropped \\((.*)\\)");
    static const std::regex more_item(R"((\d+) more page socket\(s\): (\d+))");
    static const std::regex named_item(R"((\S+): (\d+))");
    for (const SidecarMessage& m : messages) {
      const auto* log = std::get_if<report::Log>(&m);
      std::smatch match;
      if (!log || log->message.find(why) == std::string::npos) continue;
      ++lines;
      EXPECT_EQ(log->level, "warn");
      EXPECT_TRUE(log->tally) << "a drop line that a bound could drop: " << log->message;
      if (std::regex_match(log->message, match, one)) {
        named[match[1]] += std::stoull(match[2]);
      } else if (std::regex_match(log->message, match, unnamed)) {
        more_sockets += std::stoull(match[1]);
        more += std::stoull(match[2]);
      } else if (std::regex_match(log->message, match, several)) {
        const std::string list = match[3];
        std::uint64_t sockets = 0;
        std::uint64_t sum = 0;
        for (std::size_t at = 0; at < list.size();) {
          const std::size_t end = std::min(list.find(", ", at), list.size());
          const std::string item = list.substr(at, end - at);
          std::smatch part;
          if (std::regex_match(item, part, more_item)) {
            sockets += std::stoull(part[1]);
            more_sockets += std::stoull(part[1]);
            more += std::stoull(part[2]);
          } else if (std::regex_match(item, part, named_item)) {
            ++sockets;
            named[part[1]] += std::stoull(part[2]);
          } else {
            ADD_FAILURE() << "not a socket's count: " << item;
          }
          sum += std::stoull(item.substr(item.rfind(' ') + 1));
          at = end + 2;
        }
        EXPECT_EQ(std::to_string(sockets), match[1].str()) << log->message;
        EXPECT_EQ(std::to_string(sum), match[2].str()) << log->message;
      } else {
        ADD_FAILURE() << "not a drop line: " << log->message;
      }
    }
  }
};

}  // namespace cv::overlay::game::test
