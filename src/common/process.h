// Process start-up shared by both programs: standard descriptors that were
// handed to us closed are reopened on /dev/null, and SIGPIPE is ignored so a
// write to a vanished reader fails with an error instead of killing us.
#pragma once

namespace cv {

void prepare_process();

}  // namespace cv
