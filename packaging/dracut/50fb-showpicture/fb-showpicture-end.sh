#!/bin/sh
# SPDX-License-Identifier: MIT
# dracut's cleanup hook, sourced by its init just before the root file
# system takes over: ends the splash's wait for /dev/fb0. A driver on the
# root file system makes fb0 later, for fb-showpicture.service.
/usr/libexec/fb-showpicture-splash end
