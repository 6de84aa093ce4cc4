// The orientation tag of EXIF data, through libexif: a JPEG's APP1 segment
// and a PNG's eXIf chunk hold the same structure.
#include <libexif/exif-data.h>

#include <memory>

#include "picture/picture_decoders.h"

namespace pondrel::picture_detail {

int ExifOrientation(std::span<const std::uint8_t> exif) {
  const std::unique_ptr<ExifData, void (*)(ExifData*)> data(exif_data_new(), exif_data_unref);
  if (!data || exif.size() > 0xFFFFFFFFu) return 1;
  // Read as it is, without the entries the standard asks for added.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data.get(), exif.data(), static_cast<unsigned>(exif.size()));
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2)
    return 1;
  const int orientation = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

}  // namespace pondrel::picture_detail
