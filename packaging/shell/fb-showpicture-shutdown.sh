# SPDX-License-Identifier: MIT
# The shutdown splash's two steps, the same for systemd's unit and the
# BusyBox init script (the install pastes them into both, after the picture
# choice of the initramfs-tools script, which they use). The caller defines
# log.

# fb_showpicture_pick_shutdown SHUTDOWN BOOT: sets picture and why as
# fb_showpicture_pick does, to SHUTDOWN's picture for fb0's size or SHUTDOWN
# itself, else, when neither is there, to BOOT's.
fb_showpicture_pick_shutdown() {
	fb_showpicture_pick "$1"
	[ -f "$picture" ] || fb_showpicture_pick "$2"
}

# fb_showpicture_draw PROGRAM PICTURE: runs PROGRAM on PICTURE, each line of
# its output through log, and returns as soon as it has drawn (its line
# "show logo return") or ended. Its one-second hold goes on in the
# background, out of the pipeline, so that a shutdown waits for the drawing
# only; the program ignores the closed pipe, and the end of the shutdown
# ends it.
fb_showpicture_draw() {
	{ "$1" "$2" 2>&1 </dev/null & } | while IFS= read -r line; do
		log "$line"
		case $line in
		"show logo return"*) break ;;
		esac
	done
}
