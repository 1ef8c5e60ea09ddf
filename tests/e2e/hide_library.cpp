// A dynamic-loader audit module that makes one library look absent: with
// LD_AUDIT naming this module and HIDDEN_LIBRARY a soname (or its start,
// "libicuuc.so." for every version), the loader skips that file in every
// directory it searches, so opening it fails exactly as on a machine that
// lacks it. The loader's cache and default directories come after
// LD_LIBRARY_PATH, so a library path alone cannot hide an installed library.
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {

unsigned int la_version(unsigned int version) { return version < LAV_CURRENT ? version : LAV_CURRENT; }

char* la_objsearch(const char* name, std::uintptr_t*, unsigned int flag) {
  const char* hidden = std::getenv("HIDDEN_LIBRARY");
  // The name as asked for passes, so the loader's error names it as usual;
  // each place it is then looked for is refused.
  if (flag == LA_SER_ORIG || !hidden || !*hidden) return const_cast<char*>(name);
  const char* slash = std::strrchr(name, '/');
  const char* base = slash ? slash + 1 : name;
  return std::strncmp(base, hidden, std::strlen(hidden)) == 0 ? nullptr : const_cast<char*>(name);
}
}
