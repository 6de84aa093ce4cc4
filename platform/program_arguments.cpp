/*
 * Returns copies the caller owns: the Windows version ignores its parameters and converts each
 * split piece through Utf8, the other copies argv's strings.
 */
#include "platform/program_arguments.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <memory>
#endif

namespace pondrel {

#ifdef _WIN32
namespace {

std::string Utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  // The size counts the terminating zero: "é" gives 3, an empty argument 1, a failed conversion 0.
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();  // the terminating zero
  return utf8;
}

// The pointers and their strings share one block, so a single LocalFree releases both.
struct LocalFreer {
  void operator()(wchar_t** p) const { LocalFree(p); }
};

}  // namespace

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreer> wide(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  // A failed split leaves wide null and the list empty.
  for (int i = 1; wide && i < count; ++i) arguments.push_back(Utf8(wide.get()[i]));
  return arguments;
}
#else
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // With argc 0 the range below would start past its end.
  if (argc < 1) return {};
  return {argv + 1, argv + argc};
}
#endif

}  // namespace pondrel
