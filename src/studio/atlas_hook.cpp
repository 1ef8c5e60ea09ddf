/*
 * Keeps the process-wide observer behind an atomic pointer that is never null, so callers need no
 * check.
 */
#include "studio/atlas_hook.h"

#include <atomic>

namespace cv {

namespace {
AtlasHook g_idle_hook;
std::atomic<AtlasHook*> g_hook{&g_idle_hook};
}  // namespace

AtlasHook& atlas_hook() { return *g_hook.load(); }

void install_atlas_hook(AtlasHook* hook) { g_hook.store(hook ? hook : &g_idle_hook); }

}  // namespace cv
