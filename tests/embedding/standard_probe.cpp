// Prints the language standard it was compiled for, as __cplusplus, after
// using the engine and, from C++23 on, a C++23 library call.
#include <pondrel/engine/ripple_engine.h>

#include <cstdio>
#include <utility>

int main() {
  pondrel::TBitmap picture(8, 6);
  pondrel::TPondrel water(picture);
  water.DrawImage(picture);
#if __cplusplus > 202002L
  if (std::to_underlying(water.Kernel()) > 3) return 1;
#endif
  std::printf("%ld\n", static_cast<long>(__cplusplus));
  return 0;
}
