// The host's wishes for the next atlas reports.
#pragma once

#include "host/host_message.h"

namespace cv::atlas {

void apply_atlas_want(const cmd::AtlasWant& want);

}  // namespace cv::atlas
