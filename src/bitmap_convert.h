// SPDX-License-Identifier: MIT
// Centred placement of a decoded picture in screen memory.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies a picture of w x h pixels (n bytes each) into a screen of X x Y pixels
// (B bytes each), centred, turning the picture's bottom-up rows into the
// screen's top-down rows. Pixel bytes are copied raw and in stored order; a
// screen byte the picture pixel lacks (k >= n) becomes 255.
//
// `screen` spans Y rows of `screen_stride` bytes (screen_stride >= X * B).
// `picture` holds h rows of `picture_stride` bytes (picture_stride >= w * n),
// row 0 being the bottom row; the last row needs only w * n bytes.
//
// Returns 0 when the picture was written or there was nothing to write, and -1
// (writing nothing) when it is wider or taller than the screen.
int CursorBitmapFormatConvert(std::uint8_t* screen, const std::uint8_t* picture,
                              int X, int Y, int B, int w, int h, int n,
                              std::size_t screen_stride, std::size_t picture_stride);
