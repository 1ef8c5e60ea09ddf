// normalize-replay: runs JSON lines from standard input through the live
// message normaliser, keeping its state across lines, and prints the events.
// Bad lines are reported on standard error and skipped; the exit status is 1
// when there was any.
#include <iostream>
#include <string>

#include "replay.h"

int main() {
  std::ios::sync_with_stdio(false);
  cv::test::NormalizeReplay replay;
  std::string line;
  std::string out;
  std::string error;
  std::size_t number = 0;
  int status = 0;
  while (std::getline(std::cin, line)) {
    ++number;
    out.clear();
    if (!replay.feed(line, out, error)) {
      std::cerr << "normalize-replay: line " << number << ": " << error << '\n';
      status = 1;
    }
    std::cout << out;
  }
  return status;
}
