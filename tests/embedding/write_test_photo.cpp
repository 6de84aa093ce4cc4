// Writes a test picture as a photo for the examples: a PNG, BMP or JPEG file,
// chosen by the name's extension.
//   write_test_photo OUT.png
#include <cstdio>
#include <exception>

#include "tests/test_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_test_photo OUT.png\n");
    return 2;
  }
  try {
    pondrel::testing::WriteTestPicture(argv[1], 240, 180);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_test_photo: %s\n", error.what());
    return 1;
  }
  return 0;
}
