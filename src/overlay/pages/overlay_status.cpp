#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

// Skeleton: filled in by the page-event work.
Handler on_overlay_audio_alert(State&, PageEvent) { co_return; }
Handler on_overlay_sound_effect(State&, PageEvent) { co_return; }
Handler on_overlay_status(State&, PageEvent) { co_return; }

}  // namespace cv::overlay::pages
