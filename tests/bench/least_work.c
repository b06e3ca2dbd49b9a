// SPDX-License-Identifier: MIT
// The least work of fb_showpicture's job, the baseline of tools/run-bench:
// map the screen of /dev/fb0, read the BMP file's 54 header bytes and then its
// pixel bytes into a buffer of their own, and copy those (as far as the screen
// reaches) into the mapping. No checks, no conversion, no pan, no hold. The
// pixel bytes are read apart from the headers, as the program reads them: the
// kernel's copy into a buffer is slower when file and buffer are misaligned.
//
//   fbsp_least_work PICTURE.bmp
#include <fcntl.h>
#include <linux/fb.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fb = open("/dev/fb0", O_RDWR);
  struct fb_fix_screeninfo fix;
  struct fb_var_screeninfo var;
  if (fb < 0 || ioctl(fb, FBIOGET_FSCREENINFO, &fix) != 0 ||
      ioctl(fb, FBIOGET_VSCREENINFO, &var) != 0) {
    return 1;
  }
  const size_t screen_size = (size_t)fix.line_length * var.yres;
  uint8_t* screen = mmap(NULL, screen_size, PROT_READ | PROT_WRITE, MAP_SHARED, fb, 0);
  if (screen == MAP_FAILED) return 1;

  const int file = open(argv[1], O_RDONLY);
  struct stat info;
  uint8_t headers[54];
  if (file < 0 || fstat(file, &info) != 0 || read(file, headers, 54) != 54) return 1;
  const size_t size = (size_t)info.st_size - 54;
  uint8_t* bytes = malloc(size);
  if (bytes == NULL) return 1;
  size_t have = 0;
  while (have < size) {
    const ssize_t got = read(file, bytes + have, size - have);
    if (got <= 0) return 1;
    have += (size_t)got;
  }
  close(file);

  memcpy(screen, bytes, size < screen_size ? size : screen_size);
  free(bytes);
  munmap(screen, screen_size);
  close(fb);
  return 0;
}
