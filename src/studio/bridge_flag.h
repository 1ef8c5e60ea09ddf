// Whether LIVE Studio runs without its DevTools bridge, so that only a restart
// of the studio can make it reachable. Worked out once at start-up and again
// whenever the endpoint cannot be listed; it only changes wordings.
#pragma once

#include <string>
#include <vector>

namespace cv {

bool bridge_restart_required();
// Looks at the running processes again and stores the answer.
void refresh_bridge_restart_flag();

// The decision itself, over the command lines of the running processes: a
// studio process is running, and none of them opened the debugging port.
bool studio_needs_bridge_restart(const std::vector<std::vector<std::string>>& command_lines);

}  // namespace cv
