# SPDX-License-Identifier: MIT
# fb_showpicture_settings FILE: reads the boot splash's settings from FILE as
# data, never as shell code, and sets those of FB_SHOWPICTURE_PICTURE,
# FB_SHOWPICTURE_SHUTDOWN, FB_SHOWPICTURE_WAIT and FB_SHOWPICTURE_LOG that it
# names; the caller sets their defaults before. It takes a line as systemd's EnvironmentFile= does,
# so that every boot path shows the same picture: NAME=value, blanks before
# and after the name and the value left out; a value in single or double
# quotes is what is between them ($ and ` included, nothing expanded), an
# unquoted one is taken whole, spaces and # included. Blank lines, and lines
# whose first character past the blanks is # or ;, are comments. A line it
# cannot take as systemd does (no NAME=, a name it does not know, a quote
# not closed or text after it, a backslash, which systemd reads as an
# escape) sets nothing and adds a line "FILE:N: what, line ignored" to
# settings_warnings, which is empty otherwise; a FILE that cannot be read
# is no settings. Shell built-ins only, for boot scripts (dash, BusyBox
# ash); its other variables start with _fbsp_.
fb_showpicture_settings() {
	settings_warnings=
	[ -r "$1" ] || return 0
	_fbsp_n=0
	while IFS= read -r _fbsp_line || [ -n "$_fbsp_line" ]; do
		_fbsp_n=$((_fbsp_n + 1))
		# It runs at every boot: each blank stripped only where there is
		# one, comments passed by first.
		case $_fbsp_line in
		'#'* | ';'*) continue ;;
		[[:space:]]*) _fbsp_line=${_fbsp_line#"${_fbsp_line%%[![:space:]]*}"} ;;
		esac
		_fbsp_why=
		case $_fbsp_line in
		'' | '#'* | ';'*) continue ;;
		*=*) ;;
		*) _fbsp_why="not NAME=value" ;;
		esac
		_fbsp_name=${_fbsp_line%%=*}
		case $_fbsp_name in
		*[[:space:]]) _fbsp_name=${_fbsp_name%"${_fbsp_name##*[![:space:]]}"} ;;
		esac
		_fbsp_value=${_fbsp_line#*=}
		case $_fbsp_value in
		[[:space:]]*) _fbsp_value=${_fbsp_value#"${_fbsp_value%%[![:space:]]*}"} ;;
		esac
		case $_fbsp_value in
		*[[:space:]]) _fbsp_value=${_fbsp_value%"${_fbsp_value##*[![:space:]]}"} ;;
		esac
		case $_fbsp_why$_fbsp_name in
		not*) ;;
		FB_SHOWPICTURE_PICTURE | FB_SHOWPICTURE_SHUTDOWN | FB_SHOWPICTURE_WAIT | FB_SHOWPICTURE_LOG) ;;
		'' | [0-9]* | *[!A-Za-z0-9_]*) _fbsp_why="not NAME=value" ;;
		*) _fbsp_why="unknown setting $_fbsp_name" ;;
		esac
		if [ -z "$_fbsp_why" ]; then
			case $_fbsp_value in
			*\\*) _fbsp_why="$_fbsp_name: a backslash, which this file does not take" ;;
			\"* | \'*)
				_fbsp_quote=${_fbsp_value%"${_fbsp_value#?}"}
				_fbsp_value=${_fbsp_value#?}
				case $_fbsp_value in
				*"$_fbsp_quote")
					_fbsp_value=${_fbsp_value%?}
					case $_fbsp_value in
					*"$_fbsp_quote"*) _fbsp_why="$_fbsp_name: text after the closing quote" ;;
					esac
					;;
				*"$_fbsp_quote"*) _fbsp_why="$_fbsp_name: text after the closing quote" ;;
				*) _fbsp_why="$_fbsp_name: a quote is not closed" ;;
				esac
				;;
			esac
		fi
		if [ -n "$_fbsp_why" ]; then
			settings_warnings="$settings_warnings${settings_warnings:+
}$1:$_fbsp_n: $_fbsp_why, line ignored"
			continue
		fi
		# shellcheck disable=SC2034 # for the caller
		case $_fbsp_name in
		FB_SHOWPICTURE_PICTURE) FB_SHOWPICTURE_PICTURE=$_fbsp_value ;;
		FB_SHOWPICTURE_SHUTDOWN) FB_SHOWPICTURE_SHUTDOWN=$_fbsp_value ;;
		FB_SHOWPICTURE_WAIT) FB_SHOWPICTURE_WAIT=$_fbsp_value ;;
		FB_SHOWPICTURE_LOG) FB_SHOWPICTURE_LOG=$_fbsp_value ;;
		esac
	done <"$1"
}
