// Prints the version that the installed headers give, first put together
// from its three parts and then as the string, so that
// installed_package_test.sh can hold both to the package's own version.
#include <pondrel/engine/ripple_engine.h>

#include <cstdio>

int main() {
  std::printf("%d.%d.%d %s\n", PONDREL_VERSION_MAJOR, PONDREL_VERSION_MINOR, PONDREL_VERSION_PATCH,
              PONDREL_VERSION);
}
