// SPDX-License-Identifier: MIT
// Reading an uncompressed BMP file and drawing it into screen memory.
#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>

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

constexpr std::size_t kFileHeadSize = 14;
constexpr std::size_t kInfoHeadSize = 40;
constexpr std::size_t kBmpHeadersSize = kFileHeadSize + kInfoHeadSize;

// Statuses of ShowBmp besides 0 (drawn, or refused by the converter as too big).
constexpr int kBmpError = -1;            // no path, unopenable file, no memory
constexpr int kBmpBadFileHead = -2;      // file header could not be read
constexpr int kBmpNotBmp = -3;           // signature is not "BM"
constexpr int kBmpBadInfoHead = -4;      // information header could not be read
constexpr int kBmpBadSize = -5;          // file or pixel data too large to handle

// Decodes the headers from raw bytes (little-endian, packed).
void DecodeFileHead(const std::uint8_t (&bytes)[kFileHeadSize], FileHead* head);
void DecodeInfoHead(const std::uint8_t (&bytes)[kInfoHeadSize], InfoHead* head);

// Reads the BMP file at `path` (may be null) and draws it centred into
// `screen`, which spans screen->yres rows of `screen_stride` bytes.
int ShowBmp(const char* path, const fb_var_screeninfo* screen, std::uint8_t* screen_memory,
            std::size_t screen_stride);
