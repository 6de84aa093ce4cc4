// A consumer of the installed library that catches the exceptions the
// engine documents, thrown inside libpondrel and caught here: from the shared
// library they must keep their types across the boundary. Exits 0 when every
// one arrived as documented, and names the first that did not.
#include <pondrel/engine/ripple_engine.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

namespace {

int failures = 0;

template <typename Expected, typename Call>
void ExpectThrow(const char* what, Call call) {
  try {
    call();
  } catch (const Expected& error) {
    std::printf("%s: caught %s\n", what, error.what());
    return;
  } catch (...) {
    std::printf("%s: the wrong exception arrived\n", what);
    ++failures;
    return;
  }
  std::printf("%s: nothing was thrown\n", what);
  ++failures;
}

// The address space this process holds now, in bytes.
rlim_t AddressSpace() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

int main() {
  // As on a CPU without AVX: the AVX2 kernel cannot run (read once, before
  // the engine lists its kernels).
  setenv("PONDREL_CPU_MASK", "baseline", 1);

  pondrel::TBitmap picture(64, 48);
  pondrel::TPondrel water(picture);
  ExpectThrow<std::invalid_argument>("SetThreadCount(0)", [&] { water.SetThreadCount(0); });
  ExpectThrow<std::invalid_argument>("SetThreadCount(kMaxThreadCount + 1)",
                                     [&] { water.SetThreadCount(pondrel::kMaxThreadCount + 1); });
  ExpectThrow<std::invalid_argument>("SetKernel(Avx2)",
                                     [&] { water.SetKernel(pondrel::TKernel::Avx2); });
  ExpectThrow<std::invalid_argument>("SetPicture(another size)",
                                     [&] { water.SetPicture(pondrel::TBitmap(8, 8)); });

  // The constructor's std::bad_alloc: an engine over a 2000 x 2000 picture
  // takes 80 MB, in an address space 48 MB short of it.
  const pondrel::TBitmap large(2000, 2000);
  rlimit old_limit{};
  getrlimit(RLIMIT_AS, &old_limit);
  const rlimit tight{AddressSpace() + (rlim_t{48} << 20), old_limit.rlim_max};
  if (setrlimit(RLIMIT_AS, &tight) != 0) {
    std::perror("setrlimit");
    return 1;
  }
  ExpectThrow<std::bad_alloc>("TPondrel(2000 x 2000 picture)",
                              [&] { pondrel::TPondrel too_large(large); });
  setrlimit(RLIMIT_AS, &old_limit);

  // The engine still works after all of it.
  water.Drop(32, 24);
  water.DrawImage(picture);
  if (failures == 0) std::printf("every exception crossed the library's boundary\n");
  return failures == 0 ? 0 : 1;
}
