// SPDX-License-Identifier: MIT
/*
 * Starts a cross-built executable under the user-mode emulator, for tests
 * that start the program themselves: without binfmt_misc the host cannot run
 * a target executable directly. Built static for the host, so that a library
 * preloaded for the target (LD_PRELOAD, passed on to the emulated program)
 * means nothing to it. launcher-args.h defines LAUNCH_ARGS, the emulator's
 * command line up to and including the executable.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "launcher-args.h"

int main(int argc, char **argv) {
  static const char *const prefix[] = {LAUNCH_ARGS};
  const int n = (int)(sizeof prefix / sizeof prefix[0]);
  char **args = calloc((size_t)(n + argc), sizeof *args);
  if (args == NULL) return 127;
  for (int i = 0; i < n; ++i) args[i] = (char *)prefix[i];
  for (int i = 1; i < argc; ++i) args[n + i - 1] = argv[i];
  execvp(args[0], args);
  perror(args[0]);
  return 127;
}
