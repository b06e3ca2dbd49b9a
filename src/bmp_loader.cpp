// SPDX-License-Identifier: MIT
#include "bmp_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bitmap_convert.h"

namespace {

// The 14-byte BMP file header, as decoded from its little-endian bytes.
struct FileHead {
  std::uint8_t cfType[2];
  std::uint32_t cfSize;
  std::uint16_t cfReserved1;
  std::uint16_t cfReserved2;
  std::uint32_t cfoffBits;
};

// The 40-byte BMP information header, as decoded from its little-endian bytes.
struct InfoHead {
  std::uint32_t ciSize;
  std::int32_t ciWidth;
  std::int32_t ciHeight;
  std::uint16_t ciPlanes;
  std::uint16_t ciBitCount;
  std::uint32_t ciCompression;
  std::uint32_t ciSizeImage;
  std::int32_t ciXPelsPerMeter;
  std::int32_t ciYPelsPerMeter;
  std::uint32_t ciClrUsed;
  std::uint32_t ciClrImportant;
};

constexpr std::size_t kInfoHeadSize = 40;
constexpr std::size_t kBmpHeadersSize = kFileHeadSize + kInfoHeadSize;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct MemoryFreer {
  void operator()(std::uint8_t* memory) const { std::free(memory); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
using Buffer = std::unique_ptr<std::uint8_t, MemoryFreer>;

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t LeS32(const std::uint8_t* p) { return static_cast<std::int32_t>(Le32(p)); }

// Where the pixel data lies, worked out once, in 64 bits, from untrusted fields.
struct PixelLayout {
  int bytes_per_pixel;        // ciBitCount / 8, truncated
  std::int64_t stride;        // w * bytes_per_pixel rounded up to 4, as rows are stored
  std::int64_t total_length;  // bytes to read: every row, the last one without padding
};

// Returns false when the pixel data cannot fit in `available` bytes (or in an int).
bool ComputePixelLayout(const InfoHead* info, std::int64_t available, PixelLayout* layout) {
  layout->bytes_per_pixel = info->ciBitCount / 8;
  layout->stride = 0;
  layout->total_length = 0;
  if (info->ciWidth <= 0 || info->ciHeight <= 0 || layout->bytes_per_pixel == 0) {
    return true;  // nothing is read, and nothing of the picture's bytes is drawn
  }
  // w < 2^31 and n < 2^13, so the row fits; h < 2^31 rows of at most INT_MAX
  // bytes stay below 2^62.
  const std::int64_t row = static_cast<std::int64_t>(info->ciWidth) * layout->bytes_per_pixel;
  if (row > INT_MAX) {
    return false;
  }
  const std::int64_t stride = (row + 3) / 4 * 4;
  const std::int64_t total = (static_cast<std::int64_t>(info->ciHeight) - 1) * stride + row;
  if (total > INT_MAX || total > available) {
    return false;
  }
  layout->stride = stride;
  layout->total_length = total;
  return true;
}

// Reads up to `total` bytes; returns how many arrived. The first read that
// delivers nothing (end of file, read error) ends it: nothing is waited for.
std::int64_t ReadPixels(std::FILE* file, std::uint8_t* buffer, std::int64_t total) {
  std::int64_t have = 0;
  while (have < total) {
    const std::size_t got = std::fread(buffer + have, 1, static_cast<std::size_t>(total - have), file);
    if (got == 0) {
      break;
    }
    std::printf("ret = %d\n", static_cast<int>(got));
    have += static_cast<std::int64_t>(got);
  }
  return have;
}

void DecodeFileHead(const std::uint8_t (&bytes)[kFileHeadSize], FileHead* head) {
  head->cfType[0] = bytes[0];
  head->cfType[1] = bytes[1];
  head->cfSize = Le32(bytes + 2);
  head->cfReserved1 = Le16(bytes + 6);
  head->cfReserved2 = Le16(bytes + 8);
  head->cfoffBits = Le32(bytes + 10);
}

void DecodeInfoHead(const std::uint8_t (&bytes)[kInfoHeadSize], InfoHead* head) {
  head->ciSize = Le32(bytes + 0);
  head->ciWidth = LeS32(bytes + 4);
  head->ciHeight = LeS32(bytes + 8);
  head->ciPlanes = Le16(bytes + 12);
  head->ciBitCount = Le16(bytes + 14);
  head->ciCompression = Le32(bytes + 16);
  head->ciSizeImage = Le32(bytes + 20);
  head->ciXPelsPerMeter = LeS32(bytes + 24);
  head->ciYPelsPerMeter = LeS32(bytes + 28);
  head->ciClrUsed = Le32(bytes + 32);
  head->ciClrImportant = Le32(bytes + 36);
}

}  // namespace

int ShowBmp(const char* path, const fb_var_screeninfo* screen, std::uint8_t* screen_memory,
            std::size_t screen_stride) {
  std::puts("into ShowBmp function");
  if (path == nullptr) {
    std::puts("path Error,return");
    return kBmpError;
  }
  std::printf("path = %s\n", path);

  // Opened without blocking, so that a FIFO at the path does not wait for a
  // writer: its length cannot be known, and it is refused below in any case.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  File file(fd >= 0 ? fdopen(fd, "rb") : nullptr);
  if (!file) {
    if (fd >= 0) close(fd);
    std::puts("load cursor file open failed");
    return kBmpError;
  }

  fseeko(file.get(), 0, SEEK_SET);
  fseeko(file.get(), 0, SEEK_END);
  const std::int64_t length = ftello(file.get());
  if (length > INT_MAX) {
    std::printf("error: file of %lld bytes is too large for a BMP picture\n",
                static_cast<long long>(length));
    return kBmpBadSize;
  }
  const int flen = static_cast<int>(length);
  std::printf("flen is %d\n", flen);

  // The pixel buffer is sized from the file's real length, never from header
  // fields; a file shorter than the headers cannot have one. It is not cleared
  // here: the read fills it, and only what a short read leaves is zeroed.
  const std::int64_t buffer_size = static_cast<std::int64_t>(flen) - static_cast<std::int64_t>(kBmpHeadersSize);
  Buffer pixels;
  if (buffer_size >= 0) {
    pixels.reset(static_cast<std::uint8_t*>(
        std::malloc(buffer_size > 0 ? static_cast<std::size_t>(buffer_size) : 1)));
  }
  if (!pixels) {
    std::puts("load > malloc bmp out of memory!");
    return kBmpError;
  }

  std::uint8_t file_bytes[kFileHeadSize];
  fseeko(file.get(), 0, SEEK_SET);
  if (std::fread(file_bytes, sizeof file_bytes, 1, file.get()) != 1) {
    std::puts("read header error!");
    return kBmpBadFileHead;
  }
  FileHead file_head;
  DecodeFileHead(file_bytes, &file_head);
  if (std::memcmp(file_head.cfType, "BM", 2) != 0) {
    std::puts("it\u2019s not a BMP file");
    return kBmpNotBmp;
  }

  std::uint8_t info_bytes[kInfoHeadSize];
  if (std::fread(info_bytes, sizeof info_bytes, 1, file.get()) != 1) {
    std::puts("read infoheader error!");
    return kBmpBadInfoHead;
  }
  InfoHead info_head;
  DecodeInfoHead(info_bytes, &info_head);

  std::printf("FileHead.cfSize =%d byte\n", static_cast<int>(file_head.cfSize));
  std::printf("flen = %d\n", flen);
  std::printf("width = %d, height = %d\n", info_head.ciWidth, info_head.ciHeight);

  fseeko(file.get(), static_cast<off_t>(file_head.cfoffBits), SEEK_SET);
  std::printf(" FileHead.cfoffBits = %d\n", static_cast<int>(file_head.cfoffBits));
  std::printf(" InfoHead.ciBitCount = %d\n", info_head.ciBitCount);

  PixelLayout layout;
  if (!ComputePixelLayout(&info_head, buffer_size, &layout)) {
    std::printf("error: BMP pixel data of %d x %d pixels at %d bits does not fit in the file\n",
                info_head.ciWidth, info_head.ciHeight, info_head.ciBitCount);
    return kBmpBadSize;
  }
  std::printf("total_length = %d\n", static_cast<int>(layout.total_length));

  const std::int64_t arrived = ReadPixels(file.get(), pixels.get(), layout.total_length);
  if (arrived < layout.total_length) {
    std::printf("warning: BMP pixel data is short, %d of %d bytes read\n", static_cast<int>(arrived),
                static_cast<int>(layout.total_length));
    // The converter reads total_length bytes; those that did not arrive are zero.
    std::memset(pixels.get() + arrived, 0, static_cast<std::size_t>(layout.total_length - arrived));
  }

  CursorBitmapFormatConvert(screen_memory, pixels.get(), static_cast<int>(screen->xres),
                            static_cast<int>(screen->yres),
                            static_cast<int>(screen->bits_per_pixel / 8), info_head.ciWidth,
                            info_head.ciHeight, layout.bytes_per_pixel, screen_stride,
                            static_cast<std::size_t>(layout.stride));

  pixels.reset();
  file.reset();
  std::puts("show logo return 0");
  return 0;
}
