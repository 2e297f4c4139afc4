#pragma once
// Ready pictures: a cover's pixels as a decode for one box size made them,
// kept beside the cover in the cache (`<cover>.<w>x<h>.picture`), so that a
// later start reads them without decoding the JPEG, PNG or WebP again. Each
// picture records the size and a fingerprint of the bytes it was made from
// and a checksum of its pixels: a picture made from other bytes, or one that
// does not read whole, is never shown; its cover is decoded and the picture
// made again. At most `ready_pictures_per_cover` are kept per cover, the
// most recently made.
#include <cstddef>
#include <filesystem>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QSizeF>

namespace olvane_launcher {

inline constexpr std::size_t ready_pictures_per_cover = 3;

// The picture of `base` (the cover's cache path) for a box of `box` device
// pixels; a box's sides are rounded up, a missing box is the full size.
std::filesystem::path ready_picture_path(const std::filesystem::path& base, std::optional<QSizeF> box);

// The picture at `path` when it was made from exactly `source` and reads
// whole; a null image otherwise.
QImage read_ready_picture(const std::filesystem::path& path, const QByteArray& source);

// Keeps `image`, made from `source`, at `path` (a temporary file renamed
// into place), then removes the cover's oldest pictures past the limit.
// Failures only mean the next start decodes again.
void write_ready_picture(const std::filesystem::path& path, const QImage& image, const QByteArray& source);

}  // namespace olvane_launcher
