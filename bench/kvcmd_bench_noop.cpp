// A program that does nothing. Built three ways for kvcmd_bench: bare (the floor of the goal),
// and loading the runtime libraries that regsvr32 (KVCMD_NOOP_CXX) and KVCmd
// (KVCMD_NOOP_XML as well) load, which shows how much of a run is only loading them.
#if defined(KVCMD_NOOP_CXX) || defined(KVCMD_NOOP_XML)
#include <iostream>
#endif
#ifdef KVCMD_NOOP_XML
#include <libxml/xmlversion.h>
#endif

int main() {
#ifdef KVCMD_NOOP_XML
  xmlCheckVersion(LIBXML_VERSION);
#endif
#if defined(KVCMD_NOOP_CXX) || defined(KVCMD_NOOP_XML)
  std::cout.flush();
#endif
  return 0;
}
