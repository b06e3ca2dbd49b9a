// SPDX-License-Identifier: MIT
// Reading an uncompressed BMP file and drawing it into screen memory.
#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>

// The size of the BMP file header, which the program reports.
constexpr std::size_t kFileHeadSize = 14;

// Statuses of ShowBmp besides 0 (drawn, or refused by the converter as too big).
constexpr int kBmpError = -1;            // no path, unopenable file, no memory
constexpr int kBmpBadFileHead = -2;      // file header could not be read
constexpr int kBmpNotBmp = -3;           // signature is not "BM"
constexpr int kBmpBadInfoHead = -4;      // information header could not be read
constexpr int kBmpBadSize = -5;          // file or pixel data too large to handle

// Reads the BMP file at `path` (may be null) and draws it centred into
// `screen`, which spans screen->yres rows of `screen_stride` bytes.
int ShowBmp(const char* path, const fb_var_screeninfo* screen, std::uint8_t* screen_memory,
            std::size_t screen_stride);
