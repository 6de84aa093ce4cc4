// Pondrel in a window of your own, with SDL2: every frame the engine draws is
// streamed into a texture and shown; pressing or dragging the mouse drops
// water under the pointer.
//
//   sdl_window [FRAMES]     (ends after FRAMES frames, or when closed)
#include <SDL.h>
#include <pondrel/engine/ripple_engine.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  constexpr int kWidth = 320, kHeight = 240;
  char* end = nullptr;
  const long frames = argc > 1 ? std::strtol(argv[1], &end, 10) : -1;  // -1: until closed
  if (argc > 2 || (argc == 2 && (*end != '\0' || frames < 1))) {
    std::fprintf(stderr, "usage: sdl_window [FRAMES]\n");
    return 2;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "sdl_window: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("Pondrel in an SDL window", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, kWidth, kHeight, 0);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  // 0x00RRGGBB words, as the engine's bitmaps give their pixels.
  SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888,
                                                      SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
                                  : nullptr;
  if (!texture) {
    std::fprintf(stderr, "sdl_window: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }

  pondrel::TBitmap frame(kWidth, kHeight);  // blue and gold tiles, 20 pixels square
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      frame.SetPixel(x, y, (x / 20 + y / 20) % 2 == 0 ? 0x1F4E79u : 0xF2C14Eu);
  pondrel::TPondrel water(frame);  // keeps its own copy of the picture
  water.SetPuissance(800);
  water.SetDropsAlwaysShow(true);  // rings from every drop, whichever frame it comes before

  bool open = true;
  for (long n = 0; open && n != frames; ++n) {
    for (SDL_Event event; SDL_PollEvent(&event);) {
      if (event.type == SDL_QUIT) open = false;
      if (event.type == SDL_MOUSEBUTTONDOWN) water.Drop(event.button.x, event.button.y);
      if (event.type == SDL_MOUSEMOTION && event.motion.state != 0)
        water.Drop(event.motion.x, event.motion.y);
    }
    water.DrawImage(frame);  // one step of the water, and the picture seen through it
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
      for (int y = 0; y < kHeight; ++y)
        pondrel::ReadPixelRow(frame, y, static_cast<std::uint32_t*>(pixels) + y * (pitch / 4),
                              kWidth);
      SDL_UnlockTexture(texture);
    }
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    SDL_Delay(10);  // about 100 frames a second
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
