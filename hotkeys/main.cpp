// The hotkeys companion has nothing to do on this platform: it prepares the
// process like the service does and exits at once, silently, with status 0.
#include "common/process.h"

int main() {
  cv::prepare_process();
  return 0;
}
