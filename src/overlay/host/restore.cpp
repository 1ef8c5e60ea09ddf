#include "overlay/host/restore.h"

namespace cv::overlay::host {

// Skeleton: filled in by the start-up work.
RestoredGames restore_saved_games(std::uint64_t) { return {}; }

}  // namespace cv::overlay::host
