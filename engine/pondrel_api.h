// What every public header of Pondrel starts with: the language check and the
// export macro of the shared library.
#pragma once

// Pondrel's headers are C++20 (std::span, defaulted comparisons). A compiler
// left at an older standard stops here rather than at an error deep inside.
#if __cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L)
#error "Pondrel needs C++20: add -std=c++20 (or later) to the compiler's flags"
#endif

// Marks the classes and functions that libpondrel.so exports. The library is
// compiled with hidden visibility, so everything else in it, its own helpers
// and the standard library's code it instantiates, stays inside it. In a
// static library the mark changes nothing.
#if defined(__GNUC__) || defined(__clang__)
#define PONDREL_API __attribute__((visibility("default")))
#else
#define PONDREL_API
#endif
