// The page scripts as written under js/, embedded at build time.
#pragma once

namespace cv::page_js {

extern const char* const probe;
extern const char* const page;
extern const char* const stop;
extern const char* const recheck;
extern const char* const chat;
extern const char* const native_probe;
extern const char* const page_fetch;
extern const char* const webcast_fetch;

}  // namespace cv::page_js
