// PondrelDemo: one window, a picture under moving water.
#include <cstdio>
#include <exception>

#include "demo/main_window.h"
#include "platform/sdl_window.h"

int main() {
  try {
    pondrel::TApplication Application;
    Application.CreateForm<pondrel::TForm1>();
    Application.Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pondrel-demo: %s\n", error.what());
    return 1;
  }
  return 0;
}
