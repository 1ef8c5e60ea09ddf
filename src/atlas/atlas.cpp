// No atlas collector in this build yet: wishes are accepted and have no effect.
#include "atlas/atlas.h"

namespace cv::atlas {

void apply_atlas_want(const cmd::AtlasWant&) {}

}  // namespace cv::atlas
