// The one compiled copy of Json's members; json.h declares it extern so the
// files that use Json skip instantiating and compiling them again.
#include "common/json.h"

template class nlohmann::basic_json<nlohmann::ordered_map>;
