#!/usr/bin/env bash
# Inside the SDK root: build the module, install it into a throw-away HOME and
# launch OBS Studio 32 with it, on the caller's display or on Xvfb.
#
#   demo-inside.sh [--headless] [--seconds N]
set -euo pipefail

src=/src
build=$src/build/default
headless=0
seconds=""
while [ $# -gt 0 ]; do
	case "$1" in
	--headless) headless=1 ;;
	--seconds)
		seconds=$2
		shift
		;;
	*)
		echo "unknown option: $1" >&2
		exit 2
		;;
	esac
	shift
done

echo "== building"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target nimbrel-obs-vertical >/dev/null

# Under the build folder, so that its log and recordings outlive the root's /tmp.
home=$src/build/demo/home
rm -rf "$home"
mkdir -p "$home"
config=$home/.config/obs-studio
plugin=$config/plugins/nimbrel-obs-vertical
mkdir -p "$plugin/bin/64bit" "$plugin/data" "$config/basic/profiles/NimbrelDemo" "$config/basic/scenes"
cp "$build/nimbrel-obs-vertical.so" "$plugin/bin/64bit/"
cp -r "$src/data/." "$plugin/data/"
# FirstRun=true: the first-run wizard counts as done.
printf '[General]\nFirstRun=true\n\n[BasicWindow]\nPreviewEnabled=%s\n' \
	"$([ $headless = 1 ] && echo false || echo true)" >"$config/user.ini"
printf '[General]\nFirstRun=true\n' >"$config/global.ini"
printf '[General]\nName=NimbrelDemo\n\n[Video]\nBaseCX=1280\nBaseCY=720\nOutputCX=1280\nOutputCY=720\nFPSType=1\nFPSInt=30\n' \
	>"$config/basic/profiles/NimbrelDemo/basic.ini"

pids=()
cleanup() {
	for pid in "${pids[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
}
trap cleanup EXIT

display=${DISPLAY:-}
if [ $headless = 1 ] || [ -z "$display" ]; then
	headless=1
	exec 9>"$home/display"
	Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
	pids+=($!)
	for _ in $(seq 1 100); do
		[ -s "$home/display" ] && break
		sleep 0.1
	done
	display=":$(head -n1 "$home/display")"
	seconds=${seconds:-30}
fi

echo "== OBS Studio with the module (HOME=$home, DISPLAY=$display)"
log=$home/obs.log
HOME=$home XDG_CONFIG_HOME=$home/.config DISPLAY=$display obs --profile NimbrelDemo \
	--disable-shutdown-check --disable-updater --disable-missing-files-check >"$log" 2>&1 &
obs_pid=$!
pids+=($obs_pid)

if [ -n "$seconds" ]; then
	for _ in $(seq 1 "$((seconds * 10))"); do
		kill -0 $obs_pid 2>/dev/null || break
		sleep 0.1
	done
	kill -INT $obs_pid 2>/dev/null || true
fi
wait $obs_pid || true

echo "== the module's log lines"
grep -E '\[nimbrel' "$log" || echo "(none: see $log)"
