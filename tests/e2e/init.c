// SPDX-License-Identifier: MIT
/*
 * init for the end-to-end test machines: runs /plan, one command a line, and
 * reports on the console, every report line starting with "@@". Commands:
 *
 *   insmod FILE [PARAM...]   load a kernel module
 *   waitfb SECONDS           wait until /dev/fb0 can be opened
 *   mode XRES YRES BPP       set a video mode (virtual size = visible size)
 *   info                     report the driver's geometry and pixel format
 *   fill SEED                set byte i of the mapped screen memory to
 *                            (i % 251 + SEED) % 256, all pages
 *   clear                    set every byte of the mapped screen memory to 0
 *   pan YOFFSET|yres         FBIOPAN_DISPLAY to YOFFSET, or to the second page
 *   run ARG...               run /fb_showpicture ARG..., report its output
 *                            and exit status
 *   crc                      CRC-32 of the first page (line_length * yres bytes)
 *                            and of each of its rows
 *   dump NAME                ask the host for a screendump, wait for "go"
 *   console                  report whether the text console is on a
 *                            framebuffer, and the foreground console's cursor
 *                            cell and font size
 *   case NAME                report the start of a test case
 *   sleep MILLISECONDS       wait, e.g. for a driver's deferred screen update
 *   end                      power off
 *
 * Any failure of a command is reported as "@@ERROR ..." and the plan goes on.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define MAX_ARGS 32

static void report_error(const char *what) {
  printf("@@ERROR %s: %s\n", what, strerror(errno));
}

static int open_fb(struct fb_fix_screeninfo *fix, struct fb_var_screeninfo *var) {
  int fd = open("/dev/fb0", O_RDWR);
  if (fd < 0) {
    report_error("open /dev/fb0");
    return -1;
  }
  if (ioctl(fd, FBIOGET_FSCREENINFO, fix) != 0 || ioctl(fd, FBIOGET_VSCREENINFO, var) != 0) {
    report_error("FBIOGET_*SCREENINFO");
    close(fd);
    return -1;
  }
  return fd;
}

static void cmd_insmod(int argc, char **argv) {
  if (argc < 2) {
    puts("@@ERROR insmod: no module");
    return;
  }
  char params[512] = "";
  for (int i = 2; i < argc; ++i) {
    if (strlen(params) + strlen(argv[i]) + 2 > sizeof params) break;
    if (i > 2) strcat(params, " ");
    strcat(params, argv[i]);
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report_error(argv[1]);
    return;
  }
  if (syscall(SYS_finit_module, fd, params, 0) != 0) {
    report_error(argv[1]);
  } else {
    printf("@@INSMOD %s\n", argv[1]);
  }
  close(fd);
}

static void cmd_waitfb(int argc, char **argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 10;
  for (int i = 0; i < seconds * 20; ++i) {
    int fd = open("/dev/fb0", O_RDWR);
    if (fd >= 0) {
      close(fd);
      puts("@@FB ready");
      return;
    }
    usleep(50000);
  }
  puts("@@ERROR waitfb: no /dev/fb0");
}

static void cmd_mode(int argc, char **argv) {
  struct fb_fix_screeninfo fix;
  struct fb_var_screeninfo var;
  if (argc < 4) {
    puts("@@ERROR mode: XRES YRES BPP");
    return;
  }
  int fd = open_fb(&fix, &var);
  if (fd < 0) return;
  var.xres = var.xres_virtual = (uint32_t)atoi(argv[1]);
  var.yres = var.yres_virtual = (uint32_t)atoi(argv[2]);
  var.bits_per_pixel = (uint32_t)atoi(argv[3]);
  var.xoffset = var.yoffset = 0;
  var.activate = FB_ACTIVATE_NOW;
  if (ioctl(fd, FBIOPUT_VSCREENINFO, &var) != 0) report_error("FBIOPUT_VSCREENINFO");
  close(fd);
}

static void cmd_info(void) {
  struct fb_fix_screeninfo fix;
  struct fb_var_screeninfo var;
  int fd = open_fb(&fix, &var);
  if (fd < 0) return;
  printf("@@INFO id=%.16s xres=%u yres=%u xres_virtual=%u yres_virtual=%u xoffset=%u yoffset=%u "
         "bpp=%u line_length=%u smem_len=%u type=%u visual=%u "
         "red=%u/%u green=%u/%u blue=%u/%u transp=%u/%u\n",
         fix.id, var.xres, var.yres, var.xres_virtual, var.yres_virtual, var.xoffset, var.yoffset,
         var.bits_per_pixel, fix.line_length, fix.smem_len, fix.type, fix.visual, var.red.offset,
         var.red.length, var.green.offset, var.green.length, var.blue.offset, var.blue.length,
         var.transp.offset, var.transp.length);
  close(fd);
}

/* Maps `length` bytes of screen memory; length is set to what was mapped. */
static uint8_t *map_fb(int fd, size_t length) {
  void *p = mmap(NULL, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    report_error("mmap");
    return NULL;
  }
  return p;
}

static size_t page_bytes(const struct fb_fix_screeninfo *fix, const struct fb_var_screeninfo *var) {
  return (size_t)fix->line_length * var->yres;
}

/* Through a mapping: a DRM driver's emulation with deferred I/O passes on to
 * the display only what is written through one, not what write() writes. */
static void fill_fb(int clear, unsigned seed) {
  struct fb_fix_screeninfo fix;
  struct fb_var_screeninfo var;
  int fd = open_fb(&fix, &var);
  if (fd < 0) return;
  size_t length = (size_t)fix.line_length * var.yres_virtual;
  if (length > fix.smem_len) length = page_bytes(&fix, &var);
  uint8_t *p = map_fb(fd, length);
  if (p != NULL) {
    if (clear) {
      memset(p, 0, length);
      printf("@@CLEAR %zu\n", length);
    } else {
      for (size_t i = 0; i < length; ++i) p[i] = (uint8_t)(i % 251 + seed);
      printf("@@FILL %u %zu\n", seed, length);
    }
    munmap(p, length);
  }
  close(fd);
}

static void cmd_pan(int argc, char **argv) {
  struct fb_fix_screeninfo fix;
  struct fb_var_screeninfo var;
  int fd = open_fb(&fix, &var);
  if (fd < 0) return;
  var.xoffset = 0;
  if (argc > 1 && strcmp(argv[1], "yres") == 0) var.yoffset = var.yres;
  else var.yoffset = argc > 1 ? (uint32_t)atoi(argv[1]) : 0;
  if (ioctl(fd, FBIOPAN_DISPLAY, &var) != 0) report_error("FBIOPAN_DISPLAY");
  else printf("@@PAN %u\n", var.yoffset);
  close(fd);
}

static uint32_t crc_table[256];

static void crc_init(void) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

static uint32_t crc_update(uint32_t crc, const uint8_t *p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

static void cmd_crc(void) {
  struct fb_fix_screeninfo fix;
  struct fb_var_screeninfo var;
  int fd = open_fb(&fix, &var);
  if (fd < 0) return;
  size_t length = page_bytes(&fix, &var);
  uint8_t *p = map_fb(fd, length);
  if (p != NULL) {
    /* Copy first: screen memory may be slow to read byte by byte. */
    uint8_t *copy = malloc(length);
    if (copy == NULL) {
      report_error("malloc");
    } else {
      memcpy(copy, p, length);
      printf("@@CRC %08x %zu\n", crc_update(0, copy, length), length);
      fputs("@@ROWCRC", stdout);
      for (uint32_t y = 0; y < var.yres; ++y)
        printf(" %08x", crc_update(0, copy + (size_t)y * fix.line_length, fix.line_length));
      putchar('\n');
      free(copy);
    }
    munmap(p, length);
  }
  close(fd);
}

static void cmd_run(int argc, char **argv) {
  char *args[MAX_ARGS + 1];
  args[0] = "/fb_showpicture";
  for (int i = 1; i < argc && i < MAX_ARGS; ++i) args[i] = argv[i];
  args[argc < MAX_ARGS ? argc : MAX_ARGS] = NULL;

  int out[2];
  if (pipe(out) != 0) {
    report_error("pipe");
    return;
  }
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid < 0) {
    report_error("fork");
    close(out[0]);
    close(out[1]);
    return;
  }
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    execv(args[0], args);
    _exit(127);
  }
  close(out[1]);
  FILE *in = fdopen(out[0], "r");
  char line[1024];
  while (in != NULL && fgets(line, sizeof line, in) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    printf("@@OUT %s\n", line);
  }
  if (in != NULL) fclose(in);
  else close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
  if (WIFEXITED(status)) printf("@@EXIT %d %ld\n", WEXITSTATUS(status), ms);
  else printf("@@SIGNAL %d %ld\n", WTERMSIG(status), ms);
}

static void cmd_dump(int argc, char **argv) {
  printf("@@DUMP %s\n", argc > 1 ? argv[1] : "screen");
  char line[64];
  while (fgets(line, sizeof line, stdin) != NULL) {
    if (strncmp(line, "go", 2) == 0) return;
  }
  puts("@@ERROR dump: console closed");
}

/* Reads a small text file into buf; 0 when it cannot be read. */
static int read_text(const char *path, char *buf, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n < 0) return 0;
  buf[n] = '\0';
  return 1;
}

static void cmd_console(void) {
  int on_fb = 0;
  for (int i = 0; i < 16; ++i) {
    char path[64], name[128], bind[8];
    snprintf(path, sizeof path, "/sys/class/vtconsole/vtcon%d/name", i);
    if (!read_text(path, name, sizeof name)) continue;
    snprintf(path, sizeof path, "/sys/class/vtconsole/vtcon%d/bind", i);
    if (strstr(name, "frame buffer") != NULL && read_text(path, bind, sizeof bind) &&
        bind[0] == '1')
      on_fb = 1;
  }
  /* /dev/vcsa starts with the foreground console's rows, columns and cursor
   * column and row. */
  unsigned char head[4] = {0, 0, 0, 0};
  int fd = open("/dev/vcsa", O_RDONLY | O_CLOEXEC);
  if (fd < 0 || read(fd, head, sizeof head) != (ssize_t)sizeof head) report_error("/dev/vcsa");
  if (fd >= 0) close(fd);
  /* Without a data buffer KD_FONT_OP_GET only reports the font's size. */
  struct console_font_op font = {.op = KD_FONT_OP_GET, .width = 64, .height = 128,
                                 .charcount = 512, .data = NULL};
  fd = open("/dev/tty0", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || ioctl(fd, KDFONTOP, &font) != 0) font.width = font.height = 0;
  if (fd >= 0) close(fd);
  printf("@@CONSOLE on_fb=%d rows=%u cols=%u x=%u y=%u font_w=%u font_h=%u\n", on_fb, head[0],
         head[1], head[2], head[3], font.width, font.height);
}

static void quiet_console(void) {
  struct termios t;
  if (tcgetattr(0, &t) == 0) {
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
    tcsetattr(0, TCSANOW, &t);
  }
}

static void run_plan(FILE *plan) {
  char line[1024];
  while (fgets(line, sizeof line, plan) != NULL) {
    char *argv[MAX_ARGS];
    int argc = 0;
    for (char *tok = strtok(line, " \t\n"); tok != NULL && argc < MAX_ARGS;
         tok = strtok(NULL, " \t\n"))
      argv[argc++] = tok;
    if (argc == 0 || argv[0][0] == '#') continue;
    if (strcmp(argv[0], "insmod") == 0) cmd_insmod(argc, argv);
    else if (strcmp(argv[0], "waitfb") == 0) cmd_waitfb(argc, argv);
    else if (strcmp(argv[0], "mode") == 0) cmd_mode(argc, argv);
    else if (strcmp(argv[0], "info") == 0) cmd_info();
    else if (strcmp(argv[0], "fill") == 0) fill_fb(0, argc > 1 ? (unsigned)atoi(argv[1]) : 0);
    else if (strcmp(argv[0], "clear") == 0) fill_fb(1, 0);
    else if (strcmp(argv[0], "pan") == 0) cmd_pan(argc, argv);
    else if (strcmp(argv[0], "run") == 0) cmd_run(argc, argv);
    else if (strcmp(argv[0], "crc") == 0) cmd_crc();
    else if (strcmp(argv[0], "dump") == 0) cmd_dump(argc, argv);
    else if (strcmp(argv[0], "console") == 0) cmd_console();
    else if (strcmp(argv[0], "case") == 0) printf("@@CASE %s\n", argc > 1 ? argv[1] : "");
    else if (strcmp(argv[0], "sleep") == 0) usleep(argc > 1 ? (useconds_t)atoi(argv[1]) * 1000 : 0);
    else if (strcmp(argv[0], "end") == 0) break;
    else printf("@@ERROR unknown command %s\n", argv[0]);
  }
}

int main(void) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  mkdir("/dev", 0755);
  mkdir("/proc", 0555);
  mkdir("/sys", 0555);
  if (mount("devtmpfs", "/dev", "devtmpfs", 0, NULL) != 0) report_error("mount /dev");
  /* The initramfs holds no device nodes; the kernel found no console to give
   * the init, so it opens one on devtmpfs. */
  if (fcntl(1, F_GETFD) < 0) {
    int console = open("/dev/console", O_RDWR);
    if (console >= 0) {
      for (int fd = 0; fd < 3; ++fd) dup2(console, fd);
      if (console > 2) close(console);
    }
  }
  if (mount("proc", "/proc", "proc", 0, NULL) != 0) report_error("mount /proc");
  if (mount("sysfs", "/sys", "sysfs", 0, NULL) != 0) report_error("mount /sys");
  quiet_console();
  crc_init();

  struct timespec up;
  clock_gettime(CLOCK_BOOTTIME, &up);
  printf("@@BOOT %ld.%03ld\n", (long)up.tv_sec, up.tv_nsec / 1000000);
  FILE *plan = fopen("/plan", "re");
  if (plan == NULL) {
    report_error("/plan");
  } else {
    run_plan(plan);
    fclose(plan);
  }
  puts("@@END");
  fflush(stdout);
  sync();
  reboot(RB_POWER_OFF);
  return 0;
}
