// An X server of a test's own: Xvfb on a display number it picks itself, and
// the environment in which programs reach it and no other display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace pondrel::testing {

// The environment of this process without the variables that pick a display,
// plus `extra` ("NAME=value").
inline std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (const std::string& entry : CurrentEnvironment()) {
    const std::string name = entry.substr(0, entry.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SDL_VIDEODRIVER")
      env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Xvfb with one screen of `width` x `height` pixels, 24 bits deep, ended with
// the object. Throws std::runtime_error if it does not start within a minute.
class TXvfb {
 public:
  TXvfb(const TTempDir& scratch, int width, int height) {
    using namespace std::chrono_literals;
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    server_.emplace(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset",
                                 "-nolisten", "tcp", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24"},
        Environment({}), scratch / "xvfb.out", scratch / "xvfb.err", fds[1]);
    close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    const auto deadline = TChild::Clock::now() + 60s;
    pollfd ready{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && TChild::Clock::now() < deadline) {
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos)
      throw std::runtime_error("Xvfb did not start: " + ReadBytes(scratch / "xvfb.err"));
    display_.assign(1, ':').append(number, 0, number.find('\n'));
  }
  // ":N", as DISPLAY takes it.
  const std::string& Display() const { return display_; }

 private:
  std::optional<TChild> server_;
  std::string display_;
};

}  // namespace pondrel::testing
