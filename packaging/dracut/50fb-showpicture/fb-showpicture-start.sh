#!/bin/sh
# SPDX-License-Identifier: MIT
# dracut's pre-udev hook, sourced by its init before udev starts: the
# initramfs script, a process of its own, makes its FIFO, starts the splash
# in the background and returns at once.
/usr/libexec/fb-showpicture-splash start
