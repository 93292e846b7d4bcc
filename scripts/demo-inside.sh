#!/usr/bin/env bash
# Inside the SDK root: OBS Studio 32 with the module in a throw-away HOME, a
# small scene collection of its own (a moving test pattern and a caption),
# the main stream and the vertical stream both sent to a local nginx-rtmp
# that records them. Headless, it runs under Xvfb, drives OBS through
# obs-websocket, measures the OBS process's CPU with the vertical stream on
# and off, quits by itself and reads the vertical recording with ffprobe.
#
#   demo-inside.sh [--headless] [--seconds N]
set -euo pipefail

src=/src
build=$src/build/demo/build
headless=0
seconds=""
args=("$@")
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
display=${DISPLAY:-}
[ -z "$display" ] && headless=1

# Headless, everything talks over a loopback of its own: a network namespace
# with nothing but lo, so that neither nginx nor obs-websocket is reachable
# from outside.
if [ $headless = 1 ] && [ -z "${NIMBREL_DEMO_NETNS:-}" ]; then
	export NIMBREL_DEMO_NETNS=1
	exec unshare --net -- "$0" "${args[@]}"
fi
if [ -n "${NIMBREL_DEMO_NETNS:-}" ]; then
	ip link set lo up
fi

echo "== building"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target nimbrel-obs-vertical >/dev/null

# Under the build folder, so that its log and recordings outlive the root's /tmp.
demo=$src/build/demo
home=$demo/home
rm -rf "$home"
mkdir -p "$home"
config=$home/.config/obs-studio
plugin=$config/plugins/nimbrel-obs-vertical
module_config=$config/plugin_config/nimbrel-obs-vertical
mkdir -p "$plugin/bin/64bit" "$plugin/data" "$config/basic/scenes" "$module_config"
cp "$build/nimbrel-obs-vertical.so" "$plugin/bin/64bit/"
cp -r "$src/data/." "$plugin/data/"

rtmp_port=19350
ws_port=4455
server=rtmp://127.0.0.1:$rtmp_port/live
recordings=$demo/recordings
rm -rf "$recordings"
mkdir -p "$recordings"

echo "== media: a moving test pattern with a tone"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=48000" \
	-t 10 -c:v mpeg4 -q:v 4 -c:a aac -b:a 128k -ac 2 "$home/pattern.mp4"

# Settings of OBS itself: first run done; obs-websocket on without a password
# only headless, inside the loopback-only namespace (it listens on every
# interface it has).
websocket_ini=$(printf '[OBSWebSocket]\nFirstLoad=false\nServerEnabled=%s\nServerPort=%s\nAlertsEnabled=false\nAuthRequired=false\n' \
	"$([ $headless = 1 ] && echo true || echo false)" "$ws_port")
# No exit confirmation: the headless run quits by itself once its streams stopped.
printf '[General]\nFirstRun=true\nConfirmOnExit=false\n\n[BasicWindow]\nPreviewEnabled=%s\n\n%s\n' \
	"$([ $headless = 1 ] && echo false || echo true)" "$websocket_ini" >"$config/user.ini"
printf '[General]\nFirstRun=true\n\n%s\n' "$websocket_ini" >"$config/global.ini"

# Two profiles with the same picture and destinations: the vertical stream
# starts with the main one in the first and stays off in the second.
write_profile() { # name autostart
	local dir=$config/basic/profiles/$1
	mkdir -p "$dir"
	printf '[General]\nName=%s\n\n[Video]\nBaseCX=1280\nBaseCY=720\nOutputCX=1280\nOutputCY=720\nFPSType=1\nFPSInt=30\n\n[Output]\nMode=Simple\n\n[SimpleOutput]\nVBitrate=2500\nStreamEncoder=x264\nPreset=veryfast\n' \
		"$1" >"$dir/basic.ini"
	printf '{"type":"rtmp_custom","settings":{"server":"%s","key":"main","use_auth":false}}\n' "$server" \
		>"$dir/service.json"
	printf '[VerticalCanvas]\nrtmpurl=%s\nstreamkey=vertical\nvideobitrate=4000\nautostartwithmain=%s\n' \
		"$server" "$2" >"$dir/nimbrel-vertical-canvas.ini"
}
write_profile NimbrelDemo true
write_profile NimbrelDemoMainOnly false

cat >"$config/basic/scenes/NimbrelDemo.json" <<JSON
{
  "name": "NimbrelDemo",
  "current_scene": "Demo",
  "current_program_scene": "Demo",
  "scene_order": [{"name": "Demo"}],
  "sources": [
    {"id": "scene", "versioned_id": "scene", "name": "Demo", "settings": {"id_counter": 2, "items": [
      {"name": "Pattern", "id": 1, "visible": true, "pos": {"x": 0, "y": 0}, "scale": {"x": 1, "y": 1},
       "bounds_type": 2, "bounds": {"x": 1280, "y": 720}, "bounds_align": 0},
      {"name": "Caption", "id": 2, "visible": true, "pos": {"x": 500, "y": 250}, "scale": {"x": 1, "y": 1}}]}},
    {"id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Pattern",
     "settings": {"is_local_file": true, "local_file": "$home/pattern.mp4", "looping": true}},
    {"id": "text_ft2_source", "versioned_id": "text_ft2_source_v2", "name": "Caption",
     "settings": {"text": "Nimbrel\\nVertical\\nCanvas", "font": {"face": "DejaVu Sans", "size": 56, "style": "Bold", "flags": 1},
                  "color1": 4294967295, "color2": 4294967295, "outline": true}}
  ]
}
JSON

# The module's saved scene list: one vertical scene showing the demo scene.
printf '[Scenes]\ncount=1\nactivescene=Vertical\nscene_0_name=Vertical\nscene_0_source=Demo\n' \
	>"$module_config/settings-global.ini"

pids=()
cleanup() {
	for pid in "${pids[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
}
trap cleanup EXIT

echo "== nginx-rtmp on $server (recordings in $recordings)"
mkdir -p "$demo/nginx/logs"
cat >"$demo/nginx/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
worker_processes 1;
pid $demo/nginx/nginx.pid;
error_log $demo/nginx/error.log info;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:$rtmp_port;
    chunk_size 4096;
    application live {
      live on;
      record all;
      record_path $recordings;
      record_unique on;
    }
  }
}
CONF
: >"$demo/nginx/error.log"
nginx -p "$demo/nginx/" -c "$demo/nginx/nginx.conf" -e "$demo/nginx/error.log" >"$demo/nginx/nginx.out" 2>&1 &
pids+=($!)

if [ $headless = 1 ]; then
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

log=$home/obs.log
ws() { python3 "$src/scripts/obs-ws.py" --port "$ws_port" "$@"; }
wait_log() { # needle timeout-seconds
	for _ in $(seq 1 "$(($2 * 10))"); do
		grep -qF -- "$1" "$log" 2>/dev/null && return 0
		kill -0 "$obs_pid" 2>/dev/null || return 1
		sleep 0.1
	done
	return 1
}
publishes() { grep -c "publish: name='$1'" "$demo/nginx/error.log" || true; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$obs_pid/stat"; }
measure_cpu() { # seconds -> percent of one core
	local before after
	before=$(cpu_ticks)
	sleep "$1"
	after=$(cpu_ticks)
	awk -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$1" 'BEGIN { printf "%.0f", 100 * d / hz / s }'
}

echo "== OBS Studio with the module (HOME=$home, DISPLAY=$display)"
start_args=()
[ $headless = 0 ] && start_args+=(--startstreaming)
HOME=$home XDG_CONFIG_HOME=$home/.config DISPLAY=$display obs --profile NimbrelDemo --collection NimbrelDemo \
	--disable-shutdown-check --disable-updater --disable-missing-files-check "${start_args[@]}" >"$log" 2>&1 &
obs_pid=$!
pids+=($obs_pid)

if [ $headless = 1 ]; then
	phase=$((seconds / 3))
	[ $phase -lt 5 ] && phase=5
	# A fresh HOME compiles shaders in software first: allow for it.
	wait_log "[nimbrel-obs-vertical] Vertical Canvas dock registered" 180 || {
		echo "OBS did not finish loading; see $log" >&2
		exit 1
	}
	ws --wait 60 GetVersion >/dev/null

	echo "== main stream on; the vertical stream starts with it"
	ws StartStream >/dev/null
	for _ in $(seq 1 300); do
		[ "$(publishes vertical)" -ge 1 ] && [ "$(publishes main)" -ge 1 ] && break
		sleep 0.1
	done
	vertical_started=$(date +%s.%N)
	cpu_on=$(measure_cpu "$phase")
	load_on=$(cut -d' ' -f1 /proc/loadavg)
	ws StopStream >/dev/null
	vertical_stopped=$(date +%s.%N)
	wait_log "[nimbrel-obs-vertical] Main stream stopped — stopping vertical output" 30 || true
	for _ in $(seq 1 300); do
		[ "$(ws GetStreamStatus | python3 -c 'import json,sys; print(json.load(sys.stdin)["outputActive"])')" = False ] && break
		sleep 0.1
	done

	echo "== profile without the vertical stream; main stream alone"
	ws SetCurrentProfile '{"profileName": "NimbrelDemoMainOnly"}' >/dev/null
	wait_log "Profile config loaded from: $config/basic/profiles/NimbrelDemoMainOnly" 60 || true
	ws StartStream >/dev/null
	for _ in $(seq 1 300); do
		[ "$(publishes main)" -ge 2 ] && break
		sleep 0.1
	done
	cpu_off=$(measure_cpu "$phase")
	load_off=$(cut -d' ' -f1 /proc/loadavg)
	ws StopStream >/dev/null

	echo "== quitting OBS"
	kill -INT $obs_pid 2>/dev/null || true
	for _ in $(seq 1 900); do
		kill -0 $obs_pid 2>/dev/null || break
		sleep 0.1
	done
	if kill -0 $obs_pid 2>/dev/null; then
		echo "!! OBS did not quit within 90 s of SIGINT; ending it" >&2
		kill -TERM $obs_pid 2>/dev/null || true
	fi
fi
wait $obs_pid || true

echo "== the module's log lines"
grep -E '\[nimbrel' "$log" | grep -v 'pre-start:' || echo "(none: see $log)"
if grep -E '^(error|\[obs 100\]).*\[nimbrel' "$log" >/dev/null 2>&1; then
	echo "!! error-level lines from the module above"
fi

vertical_file=$(ls -1t "$recordings"/vertical-*.flv 2>/dev/null | tail -n1 || true)
main_file=$(ls -1t "$recordings"/main-*.flv 2>/dev/null | tail -n1 || true)
echo "== recordings"
echo "vertical stream: ${vertical_file:-(none)}"
echo "main stream:     ${main_file:-(none)}"
echo "OBS log:         $log"

if [ $headless = 1 ]; then
	echo "== ffprobe of the vertical recording"
	if [ -n "$vertical_file" ]; then
		ffprobe -v error -show_entries stream=index,codec_type,codec_name,profile,width,height,r_frame_rate,sample_rate \
			-of compact=p=0 "$vertical_file"
		ffprobe -v error -show_entries format=format_name,duration -of compact=p=0 "$vertical_file"
		# OBS timestamps frames by their number: the recording lasts as many
		# frames as the vertical output sent (fewer than the wall time when
		# the machine cannot render or encode in real time).
		frames=$(grep -E "Output 'nb_mux_output_[0-9_]+': Total frames output:" "$log" | head -n1 | awk '{ print $NF }')
		awk -v a="$vertical_started" -v b="$vertical_stopped" -v f="${frames:-0}" 'BEGIN {
			printf "expected length: %.1f s (%d frames sent at 30 fps; the stream was on for %.1f s)\n", f / 30, f, b - a }'
		grep -E "Output 'nb_mux_output_[0-9_]+': Number of lagged|skipped frames due to encoding lag" "$log" | head -n2
	else
		echo "no vertical recording" >&2
		exit 1
	fi
	echo "== CPU of the OBS process (percent of one core, ${phase} s each, same scene)"
	echo "main + vertical stream: ${cpu_on}% (machine load ${load_on}, $(nproc) cores)"
	echo "main stream alone:      ${cpu_off}% (machine load ${load_off})"
	grep -E "Number of lagged frames" "$log" | sed 's/^/  /'
	echo "(OBS renders with llvmpipe here: figures taken on a busy machine mostly show its contention)"
fi
