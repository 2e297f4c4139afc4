/*
 * Stores decoded cover pixels as a fixed header followed by the raw image rows, and loads them
 * back only if they still match the cover's bytes. The box size picks the file name, so a reader
 * and a writer meet on the same path. Reading checks the header field by field before the pixels,
 * and a failed check gives a null image. Writing goes through a temporary file and a rename, then
 * prunes the cover's older pictures.
 */
#include "launcher/views/ready_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <QFile>

#include "platform/file_info.h"
#include "platform/file_ops.h"
#include "platform/remove_tree.h"

namespace olvane_launcher {

namespace {

constexpr char magic[8] = {'O', 'L', 'V', 'P', 'I', 'C', '1', '\n'};
constexpr const char* extension = ".picture";

// Written and read as raw memory, so field order, widths and byte order are the file format. The
// fields add up to 56 bytes with no padding between them. A changed layout needs a changed magic,
// or old files would be read with the wrong meaning.
struct Header {
  char magic[8];
  std::uint64_t source_size;
  std::uint64_t source_fingerprint;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t format;
  std::uint32_t bytes_per_line;
  std::uint64_t data_size;
  std::uint64_t data_checksum;
};

// A fast 64-bit digest of bytes, eight at a time: enough to tell one cover's
// bytes or pixels from another's and a damaged copy from a whole one (not a
// guard against anyone crafting a match: the cache is the user's own).
std::uint64_t digest(const char* data, std::size_t size) {
  // The size seeds the hash, so inputs that differ only in trailing zero bytes start from
  // different values. For 11 bytes, the first loop takes one 8-byte word and the second the last 3
  // bytes.
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    // Copied rather than cast, since data may not be aligned for a 64-bit read.
    std::memcpy(&word, data + i, sizeof word);
    hash = (hash ^ word) * 0xff51afd7ed558ccdull;
    hash ^= hash >> 29;
  }
  for (; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ull;
  return hash ^ (hash >> 32);
}

// `<cover>.` : what every picture of the cover's name starts with.
std::string picture_prefix(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // Cuts after the first dot: "abc.320x480.picture" gives "abc.", which also matches
  // "abc.full.picture".
  return name.substr(0, name.find('.') + 1);
}

void keep_newest(const std::filesystem::path& path) {
  std::error_code error;
  std::vector<std::filesystem::path> entries = platform::folder_entries(path.parent_path(), error);
  if (error) return;
  const std::string prefix = picture_prefix(path);
  std::vector<std::pair<std::int64_t, std::filesystem::path>> pictures;
  for (const std::filesystem::path& entry : entries) {
    const std::string name = entry.filename().string();
    // The temporary files end in ".tmp", so they are neither counted nor removed here.
    if (!name.starts_with(prefix) || !name.ends_with(extension)) continue;
    const platform::FileInfo info = platform::file_info(entry, platform::Links::DoNotFollow, error);
    if (error || !info.is_regular) continue;
    pictures.emplace_back(info.modified_seconds * 1'000'000'000 + info.modified_nanoseconds, entry);
  }
  if (pictures.size() <= ready_pictures_per_cover) return;
  std::sort(pictures.begin(), pictures.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = ready_pictures_per_cover; i < pictures.size(); ++i) {
    // The picture just written stays even if equal or odd file times sort it past the limit.
    if (pictures[i].second != path) (void)platform::remove_file(pictures[i].second);
  }
}

}  // namespace

std::filesystem::path ready_picture_path(const std::filesystem::path& base, std::optional<QSizeF> box) {
  std::string name = base.filename().string() + ".";
  // A box of 319.2 by 480 gives "320x480", so boxes that round up to the same whole pixels share
  // one picture.
  if (box)
    name += std::to_string(static_cast<long long>(std::ceil(box->width()))) + "x" +
            std::to_string(static_cast<long long>(std::ceil(box->height())));
  else
    name += "full";
  return base.parent_path() / (name + extension);
}

QImage read_ready_picture(const std::filesystem::path& path, const QByteArray& source) {
  QFile file(QString::fromStdU16String(path.u16string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  Header header{};
  if (file.read(reinterpret_cast<char*>(&header), sizeof header) != static_cast<qint64>(sizeof header)) return {};
  if (std::memcmp(header.magic, magic, sizeof magic) != 0) return {};
  // The sizes are compared first, so the source is hashed only when they agree.
  if (header.source_size != static_cast<std::uint64_t>(source.size()) ||
      header.source_fingerprint != digest(source.constData(), static_cast<std::size_t>(source.size())))
    return {};
  // Bounds the allocation below: at 4 bytes a pixel, the largest accepted picture takes 1 GiB.
  if (header.width == 0 || header.height == 0 || header.width > 16384 || header.height > 16384) return {};
  if (header.format != QImage::Format_RGB32 && header.format != QImage::Format_ARGB32_Premultiplied &&
      header.format != QImage::Format_ARGB32)
    return {};
  QImage image(static_cast<int>(header.width), static_cast<int>(header.height),
               static_cast<QImage::Format>(header.format));
  // The pixels are read in one block, so the row length and total must equal what QImage allocates
  // here. A 320x480 picture has 1280 bytes per line and 614400 in all, and its file must be 614456
  // bytes long.
  if (image.isNull() || static_cast<std::uint32_t>(image.bytesPerLine()) != header.bytes_per_line ||
      static_cast<std::uint64_t>(image.sizeInBytes()) != header.data_size)
    return {};
  if (static_cast<std::uint64_t>(file.size()) != sizeof header + header.data_size) return {};
  char* bits = reinterpret_cast<char*>(image.bits());
  if (file.read(bits, image.sizeInBytes()) != image.sizeInBytes()) return {};
  if (digest(bits, static_cast<std::size_t>(image.sizeInBytes())) != header.data_checksum) return {};
  return image;
}

void write_ready_picture(const std::filesystem::path& path, const QImage& decoded, const QByteArray& source) {
  if (decoded.isNull()) return;
  // The formats a picture reads back in; decodes give one of them already.
  QImage image = decoded;
  // Must accept the same formats as read_ready_picture, or a stored picture would be refused at
  // each read.
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied &&
      image.format() != QImage::Format_ARGB32)
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
  Header header{};
  std::memcpy(header.magic, magic, sizeof magic);
  header.source_size = static_cast<std::uint64_t>(source.size());
  header.source_fingerprint = digest(source.constData(), static_cast<std::size_t>(source.size()));
  header.width = static_cast<std::uint32_t>(image.width());
  header.height = static_cast<std::uint32_t>(image.height());
  header.format = static_cast<std::uint32_t>(image.format());
  header.bytes_per_line = static_cast<std::uint32_t>(image.bytesPerLine());
  header.data_size = static_cast<std::uint64_t>(image.sizeInBytes());
  // constBits, because bits() would detach and copy pixels still shared with the caller's image.
  header.data_checksum = digest(reinterpret_cast<const char*>(image.constBits()), static_cast<std::size_t>(image.sizeInBytes()));
  // In the same folder as the target, so the rename stays within one file system and readers of
  // the final path don't meet a half-written picture.
  const std::filesystem::path temporary = path.parent_path() / ("." + path.filename().string() + ".tmp");
  {
    QFile file(QString::fromStdU16String(temporary.u16string()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const bool written =
        file.write(reinterpret_cast<const char*>(&header), sizeof header) == static_cast<qint64>(sizeof header) &&
        file.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()) == image.sizeInBytes();
    // Closed first, since some platforms refuse to remove or rename an open file.
    file.close();
    if (!written) {
      (void)platform::remove_file(temporary);
      return;
    }
  }
  if (platform::rename_path(temporary, path)) {
    (void)platform::remove_file(temporary);
    return;
  }
  keep_newest(path);
}

}  // namespace olvane_launcher
