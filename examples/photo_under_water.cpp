// A photo from disk under water: loads a PNG, JPEG or BMP file, lets three
// drops fall on it, draws frames and writes the last one as a binary PPM.
//
//   photo_under_water PHOTO [OUT.ppm]        (default: under_water.ppm)
#include <pondrel/engine/ripple_engine.h>
#include <pondrel/picture/picture_file.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool WritePpm(const pondrel::TBitmap& frame, const std::string& path) {
  // The whole frame as R, G, B bytes, rows top-down: what a PPM holds.
  const std::size_t row = static_cast<std::size_t>(frame.Width()) * 3;
  std::vector<std::uint8_t> bytes(row * static_cast<std::size_t>(frame.Height()));
  pondrel::ReadPixelBytes(frame, pondrel::TChannelLayout::Rgb, bytes.data(), row);

  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << frame.Width() << ' ' << frame.Height() << "\n255\n";
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: photo_under_water PHOTO [OUT.ppm]\n";
    return 2;
  }
  const std::string out_path = argc > 2 ? argv[2] : "under_water.ppm";

  pondrel::TBitmap photo;
  try {
    photo = pondrel::LoadPicture(argv[1]);
  } catch (const pondrel::TPictureError& error) {
    std::cerr << "photo_under_water: " << error.what() << "\n";  // one line, names the file
    return 1;
  }

  pondrel::TPondrel water(photo);
  water.SetPuissance(1200);
  water.SetDropsAlwaysShow(true);  // every drop shows, whatever the frame's parity

  // Drops at a quarter, the middle and three quarters of the photo.
  const std::int32_t w = photo.Width(), h = photo.Height();
  for (int frame = 0; frame < 30; ++frame) {
    if (frame == 0) water.Drop(w / 4, h / 4);
    if (frame == 5) water.Drop(w / 2, h / 2);
    if (frame == 9) water.Drop(3 * w / 4, 3 * h / 4);
    water.DrawImage(photo);  // the frame replaces the photo's pixels
  }

  if (!WritePpm(photo, out_path)) {
    std::cerr << "photo_under_water: cannot write " << out_path << "\n";
    return 1;
  }
  std::cout << "wrote " << out_path << " (" << w << " x " << h << ")\n";
  return 0;
}
