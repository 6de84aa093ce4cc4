// The demo window's tick: its cost with and without the repaint, and the tick
// rate its message loop achieves. The on-screen cases need a display:
//
//   DISPLAY=:0 build/bench/demo_window_bench
//
// or SDL_VIDEODRIVER=dummy for SDL's software path with no display.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <exception>

#include "demo/main_window.h"
#include "platform/application.h"

namespace pondrel {
namespace {

// Drop + DrawImage, nothing shown.
void BM_Timer1Timer(benchmark::State& state) {
  TForm1 form;
  form.DoCreate();
  for (auto _ : state) form.Timer1Timer();
}
BENCHMARK(BM_Timer1Timer)->Unit(benchmark::kMicrosecond);

// Drop + DrawImage + the synchronous repaint of the window.
void BM_Timer1TimerOnScreen(benchmark::State& state) {
  try {
    TApplication application;
    TForm1& form = application.CreateForm<TForm1>();
    for (auto _ : state) form.Timer1Timer();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_Timer1TimerOnScreen)->Unit(benchmark::kMicrosecond);

// The real message loop for two seconds: ticks delivered per second, with the
// 10 ms interval asking for 100.
void BM_TicksPerSecond(benchmark::State& state) {
  try {
    for (auto _ : state) {
      TApplication application;
      TForm1& form = application.CreateForm<TForm1>();
      int ticks = 0;
      Uint64 first = 0, last = 0;
      form.Timer1.OnTimer = [&] {
        form.Timer1Timer();
        last = SDL_GetTicks64();
        if (ticks++ == 0) first = last;
        if (last - first >= 2000) {
          SDL_Event quit{};
          quit.type = SDL_QUIT;
          SDL_PushEvent(&quit);
        }
      };
      application.Run();
      state.counters["ticks_per_s"] = 1000.0 * (ticks - 1) / static_cast<double>(last - first);
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}
BENCHMARK(BM_TicksPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pondrel

BENCHMARK_MAIN();
