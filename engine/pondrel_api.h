// What every public header of Pondrel starts with: the language check and the
// export macro of the shared library.
#pragma once

// Pondrel's headers are C++20 (std::span, defaulted comparisons). A compiler
// left at an older standard stops here rather than at an error deep inside.
#if __cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L)
#error "Pondrel needs C++20: add -std=c++20 (or later) to the compiler's flags"
#endif

// Marks the classes and functions that the shared library exports. On
// Linux the library is compiled with hidden visibility, so everything else in
// it, its own helpers and the standard library's code it instantiates, stays
// inside libpondrel.so. On Windows pondrel.dll exports what is marked
// dllexport, and a program that uses the DLL sees the marks as dllimport:
// the build defines PONDREL_BUILDING_DLL for the DLL's own code, and
// PONDREL_DLL for its users (Pondrel::engine carries it). In a static
// library the mark changes nothing.
#if defined(_WIN32) && defined(PONDREL_BUILDING_DLL)
#define PONDREL_API __declspec(dllexport)
#elif defined(_WIN32) && defined(PONDREL_DLL)
#define PONDREL_API __declspec(dllimport)
#elif defined(_WIN32)
#define PONDREL_API
#elif defined(__GNUC__) || defined(__clang__)
#define PONDREL_API __attribute__((visibility("default")))
#else
#define PONDREL_API
#endif
