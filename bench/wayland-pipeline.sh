#!/usr/bin/env bash
# The Wayland capture pipeline against GStreamer on the same portal stream, both on two cores.
#   bench/wayland-pipeline.sh [SECONDS] [ROUNDS]    (default 20 seconds of recording, 1 round)
# Builds kormaq (cmake --build into ${KORMAQ_BUILD_DIR:-build}, which must be configured) and
# starts the test services with a ${KORMAQ_WAYLAND_MONITOR:-2560x1440} virtual monitor, so that
# a 1920x1080 window fits on it whole. For 1280x720 and 1920x1080 it opens a Wayland window of
# that size whose whole picture moves on every frame at 60 fps (a grainy test picture scrolling
# diagonally, shown with waylandsink), then, in turn (the order swaps every round):
#   kormaq:    started under `taskset -c 0,1`; ChooseWindow() over the bus, the portal's dialog
#              answered by portal-dialog.py; its CPU while capturing only, then SECONDS of
#              ToggleRecording
#   GStreamer: bench/portal-gst.py, a portal session of its own on the same window (the dialog
#              answered again: GNOME restores no window without a title or application id, and
#              waylandsink gives neither), its PipeWire descriptor handed to
#                taskset -c 0,1 gst-launch-1.0 -e pipewiresrc fd=FD path=NODE do-timestamp=true
#                  ! videocrop right=R bottom=B ! videoconvert ! video/x-raw,format=I420
#                  ! x264enc tune=zerolatency speed-preset=superfast key-int-max=30 bframes=0
#                  bitrate=8000 vbv-buf-capacity=0 option-string=subme=0
#                  ! video/x-h264,profile=high ! h264parse ! mp4mux ! filesink
#              (GNOME streams the window in the corner of a monitor-sized picture; videocrop
#              cuts it out, as kormaq does from the buffers' crop region), for 2 seconds of
#              warm-up and SECONDS measured
# and prints a table; KORMAQ_BENCH_KEEP=1 keeps the files and logs. CPU is utime+stime from
# /proc over the measured span. The compositor, the PipeWire daemon and the window run on the
# other cores; gnome-shell's CPU, which both pipelines cause, is shown apart and counted in neither.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/services.sh
source scripts/services.sh

seconds=${1:-20}
rounds=${2:-1}
[[ $seconds =~ ^[0-9]+$ && $rounds =~ ^[0-9]+$ ]] && ((seconds > 0 && rounds > 0)) ||
  { sed -n '2,3p' "$0" >&2; exit 2; }
build=$(realpath -m "${KORMAQ_BUILD_DIR:-build}")
[ -f "$build/build.ninja" ] || { echo "configure $build first (cmake -S . -B $build -G Ninja)" >&2; exit 1; }
cmake --build "$build" -j"${KORMAQ_BUILD_JOBS:-4}" --target kormaq >/dev/null
for tool in gst-launch-1.0 gst-inspect-1.0 ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps" >&2; exit 1; }
done
for element in pipewiresrc x264enc h264parse mp4mux waylandsink rawvideoparse; do
  gst-inspect-1.0 "$element" >/dev/null 2>&1 ||
    { echo "GStreamer has no $element: run scripts/install-deps" >&2; exit 1; }
done

pipeline_cores=0,1
cpus=$(nproc)
if ((cpus >= 4)); then other_cores="2-$((cpus - 1))"; else other_cores="0-$((cpus - 1))"; fi
warmup=2       # seconds of pictures before anything is measured
capture_only=5 # seconds of Kormaq capturing without recording, for context
tick=$(getconf CLK_TCK)
tools=$root/tests/support/wayland

work=$(mktemp -d "${TMPDIR:-/tmp}/kormaq-wayland-bench.XXXXXX")
own_pids=() # what this script started in the session, stopped by id
stop_own() {
  local pid
  for pid in "${own_pids[@]}"; do end_process "$pid"; done
  own_pids=()
}
end_process() { # pid: SIGTERM, five seconds' grace, then SIGKILL
  local tries=50
  kill "$1" 2>/dev/null || return 0
  while ((tries-- > 0)) && kill -0 "$1" 2>/dev/null; do sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop_own
  services_stop
  if [ -n "${KORMAQ_BENCH_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
KORMAQ_WAYLAND_MONITOR=${KORMAQ_WAYLAND_MONITOR:-2560x1440} services_start
[ -n "${KORMAQ_WAYLAND_ENV:-}" ] ||
  { echo "the Wayland session did not start; see the services' logs" >&2; exit 1; }

# The session's own environment for a command; its values hold no spaces (scripts/services.sh).
# env execs the command, so a process started in the background with it has the id in $!.
mapfile -t session_vars <"$KORMAQ_WAYLAND_ENV"
in_session=(env -u DISPLAY -u XAUTHORITY -u PULSE_SERVER -u QT_QPA_PLATFORM "${session_vars[@]}")
session_value() { sed -n "s/^$1=//p" "$KORMAQ_WAYLAND_ENV"; }
session_home=$(session_value HOME)
kormaq_conf=$session_home/.config/Kormaq/Kormaq.conf

# Everything of the session on the other cores; what it starts later inherits that.
mapfile -t session_pids < <(_wayland_session_processes)
for pid in "${session_pids[@]}"; do taskset -apc "$other_cores" "$pid" >/dev/null 2>&1 || true; done
shell_pid="" pipewire_pid=""
for pid in "${session_pids[@]}"; do
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
  gnome-shell) shell_pid=$pid ;;
  pipewire) pipewire_pid=$pid ;;
  esac
done
[ -n "$shell_pid" ] && [ -n "$pipewire_pid" ] ||
  { echo "no gnome-shell or pipewire in the session" >&2; exit 1; }

value() { sed -n "s/^$2=//p" "$1" | tail -1; } # file, key
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now() { echo "$EPOCHREALTIME"; }
per_second() { # ticks before, after, time before, after: CPU seconds per second
  awk -v a="$1" -v b="$2" -v t0="$3" -v t1="$4" -v tick="$tick" 'BEGIN {printf "%.3f", (b - a) / tick / (t1 - t0)}'
}
probe() { # file: the video stream's size, frames, duration and bit rate, the file's size
  ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=width,height,nb_read_frames,duration,bit_rate,profile:format=size \
    -of default=nw=1 "$1"
}
x264_options() { # file: the settings x264 wrote into the stream, one a line
  strings "$1" | awk '/x264 - core/ && !done {sub(/.*options: /, ""); gsub(/ /, "\n"); print; done = 1}'
}

kormaq_bus() { # method, args...
  local method=$1; shift
  "${in_session[@]}" dbus-send --session --print-reply --dest=com.kormaq.Kormaq /com/kormaq/Kormaq \
    "com.kormaq.Kormaq.$method" "$@"
}
kormaq_property() {
  "${in_session[@]}" dbus-send --session --print-reply --dest=com.kormaq.Kormaq /com/kormaq/Kormaq \
    org.freedesktop.DBus.Properties.Get string:com.kormaq.Kormaq "string:$1"
}
kormaq_state_is() { kormaq_property State 2>/dev/null | grep -q "\"$1"; }
first_clip() { kormaq_property RecentClips 2>/dev/null | awk -F'"' '/string/ { print $2; exit }'; }

# The window: ffmpeg draws a grainy test picture once and sends a moving crop of it 60 times a
# second; waylandsink shows it in a window of exactly that size. Neither costs much, and they
# run on the other cores. waylandsink sets no title: the dialog is answered with the only window.
window_start() { # WxH, log
  local w=${1%x*} h=${1#*x} log=$2
  local picture="testsrc2=size=$((w + 256))x$((h + 256)):rate=60,noise=alls=24,trim=end_frame=1"
  picture+=",loop=loop=-1:size=1,setpts=N/(60*TB)"
  picture+=",crop=w=$w:h=$h:x='mod(n*4,256)':y='mod(n*2,256)',format=bgr0"
  rm -f "$work/window.fifo" && mkfifo "$work/window.fifo"
  taskset -c "$other_cores" ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i "$picture" \
    -f rawvideo -y "$work/window.fifo" 2>"$log.ffmpeg" &
  own_pids+=($!)
  "${in_session[@]}" taskset -c "$other_cores" gst-launch-1.0 -v fdsrc "blocksize=$((w * h * 4))" \
    ! rawvideoparse "width=$w" "height=$h" format=bgrx framerate=60/1 ! queue max-size-buffers=4 \
    ! fpsdisplaysink video-sink=waylandsink text-overlay=false sync=false \
    <"$work/window.fifo" >"$log" 2>&1 &
  own_pids+=($!)
  _services_wait 20 grep -q 'rendered: [1-9]' "$log" || { echo "the window did not show ($log)" >&2; exit 1; }
  sleep 1 # placed and painting
}
window_fps() { grep -o 'average: [0-9.]*' "$1" | tail -1 | awk '{print $2}'; }

# Answers the dialog if the desktop shows one; portal-dialog.py ends once it has gone.
dialog_start() { # log
  KORMAQ_WAYLAND_ENV=$KORMAQ_WAYLAND_ENV taskset -c "$other_cores" /usr/bin/python3 "$tools/portal-dialog.py" \
    --timeout 60 --verbose 2>"$1" &
  dialog_pid=$!
}
dialog_finish() { # sets dialog_shown: yes when a dialog was answered, no when none came
  local tries=30
  while ((tries-- > 0)) && kill -0 "$dialog_pid" 2>/dev/null; do sleep 0.1; done
  if kill -0 "$dialog_pid" 2>/dev/null; then
    end_process "$dialog_pid"
    dialog_shown=no
  elif wait "$dialog_pid"; then
    dialog_shown=yes
  else
    dialog_shown=failed
  fi
}

run_kormaq() { # WxH, output prefix
  local out=$2
  mkdir -p "$(dirname "$kormaq_conf")" "$session_home/Videos"
  printf '[General]\nhasCompletedWalkthrough=true\n' >"$kormaq_conf"
  # x264 on both sides: a machine with a GPU would otherwise have kormaq encode there.
  "${in_session[@]}" KORMAQ_LOG_STDERR=1 KORMAQ_H264_ENCODER=libx264 \
    taskset -c "$pipeline_cores" "$build/Kormaq/kormaq" >"$out.log" 2>&1 &
  local pid=$!
  own_pids+=("$pid")
  _services_wait 20 kormaq_property State || { echo "kormaq did not come up; see $out.log" >&2; exit 1; }

  dialog_start "$out.dialog"
  "${in_session[@]}" dbus-send --session --print-reply --reply-timeout=90000 --dest=com.kormaq.Kormaq \
    /com/kormaq/Kormaq com.kormaq.Kormaq.ChooseWindow >"$out.choose" 2>&1 || true
  dialog_finish
  grep -q "boolean true" "$out.choose" ||
    { echo "kormaq chose no window (dialog: $dialog_shown); see $out.log, $out.dialog" >&2; exit 1; }
  _services_wait 10 kormaq_state_is capturing || { echo "kormaq is not capturing; see $out.log" >&2; exit 1; }
  sleep "$warmup"

  local c0 c1 c2 c3 s0 s1 s2 s3 t0 t1 t2 t3 p2 p3
  c0=$(cpu_ticks "$pid") s0=$(cpu_ticks "$shell_pid") t0=$(now)
  sleep "$capture_only"
  c1=$(cpu_ticks "$pid") s1=$(cpu_ticks "$shell_pid") t1=$(now)
  kormaq_bus ToggleRecording >/dev/null
  c2=$(cpu_ticks "$pid") s2=$(cpu_ticks "$shell_pid") p2=$(cpu_ticks "$pipewire_pid") t2=$(now)
  sleep "$seconds"
  c3=$(cpu_ticks "$pid") s3=$(cpu_ticks "$shell_pid") p3=$(cpu_ticks "$pipewire_pid") t3=$(now)
  local rss
  rss=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  kormaq_bus ToggleRecording >/dev/null
  local clip=""
  for _ in $(seq 1 300); do
    clip=$(first_clip)
    [ -n "$clip" ] && break
    sleep 0.1
  done
  [ -n "$clip" ] && [ -s "$clip" ] || { echo "kormaq saved no clip; see $out.log" >&2; exit 1; }
  mv "$clip" "$out.mp4"
  kormaq_bus StopCapture >/dev/null || true
  stop_own_pid "$pid"
  {
    echo "dialog_shown=$dialog_shown"
    echo "capture_cpu_per_s=$(per_second "$c0" "$c1" "$t0" "$t1")"
    echo "capture_shell_per_s=$(per_second "$s0" "$s1" "$t0" "$t1")"
    echo "cpu_per_s=$(per_second "$c2" "$c3" "$t2" "$t3")"
    echo "shell_per_s=$(per_second "$s2" "$s3" "$t2" "$t3")"
    echo "pipewire_per_s=$(per_second "$p2" "$p3" "$t2" "$t3")"
    echo "peak_rss_kib=$rss"
  } >"$out.txt"
}

stop_own_pid() { # pid: ends one process this script started
  local pid=$1 i
  end_process "$pid"
  for i in "${!own_pids[@]}"; do [ "${own_pids[i]}" = "$pid" ] && unset 'own_pids[i]'; done
  own_pids=("${own_pids[@]}")
}

run_gstreamer() { # WxH, output prefix
  local out=$2
  KORMAQ_WAYLAND_ENV=$KORMAQ_WAYLAND_ENV taskset -c "$other_cores" /usr/bin/python3 bench/portal-gst.py \
    --output "$out.mp4" --size "$1" --seconds "$seconds" --warmup "$warmup" --cores "$pipeline_cores" \
    --preset superfast --x264-options subme=0 --vbv-buffer-ms 0 \
    --watch "shell=$shell_pid" --watch "pipewire=$pipewire_pid" --verbose >"$out.txt" 2>"$out.log" ||
    { cat "$out.log" >&2; exit 1; }
}

# Kormaq's clips start at a key frame after the encoder's first, so they lack the settings x264
# writes into its first frame: libx264 through ffmpeg with Kormaq's options stands in for them
# (platform/codec/H264Encoder: superfast, zerolatency, High, subme=0, GOP 30, no B-frames, 8 Mbit/s).
taskset -c "$pipeline_cores" ffmpeg -nostdin -hide_banner -loglevel error \
  -f lavfi -i testsrc2=size=1280x720:rate=60 -t 0.5 -c:v libx264 -preset superfast -tune zerolatency -profile:v high -g 30 -bf 0 -b:v 8M \
  -x264-params subme=0 -y "$work/reference.mp4"
x264_options "$work/reference.mp4" >"$work/reference.x264"

rows=()
notes=()
for ((round = 1; round <= rounds; round++)); do
  for size in 1280x720 1920x1080; do
    window_log="$work/window-$size-$round.log"
    window_start "$size" "$window_log"
    if ((round % 2)); then order=(kormaq gstreamer); else order=(gstreamer kormaq); fi
    for pipeline in "${order[@]}"; do
      "run_$pipeline" "$size" "$work/$pipeline-$size-$round"
      probe "$work/$pipeline-$size-$round.mp4" >"$work/$pipeline-$size-$round.probe"
    done
    x264_options "$work/gstreamer-$size-$round.mp4" >"$work/gstreamer-$size-$round.x264"
    painted=$(window_fps "$window_log")
    stop_own

    k=$work/kormaq-$size-$round g=$work/gstreamer-$size-$round
    row=$(awk -v size="$size" -v round="$round" -v first="${order[0]}" \
      -v k_cpu="$(value "$k.txt" cpu_per_s)" -v g_cpu="$(value "$g.txt" cpu_per_s)" \
      -v k_frames="$(value "$k.probe" nb_read_frames)" -v g_frames="$(value "$g.probe" nb_read_frames)" \
      -v k_dur="$(value "$k.probe" duration)" -v g_dur="$(value "$g.probe" duration)" \
      -v k_w="$(value "$k.probe" width)" -v k_h="$(value "$k.probe" height)" \
      -v g_w="$(value "$g.probe" width)" -v g_h="$(value "$g.probe" height)" \
      -v k_rate="$(value "$k.probe" bit_rate)" -v g_rate="$(value "$g.probe" bit_rate)" \
      -v k_bytes="$(value "$k.probe" size)" -v g_bytes="$(value "$g.probe" size)" \
      -v k_shell="$(value "$k.txt" shell_per_s)" -v g_shell="$(value "$g.txt" shell_per_s)" \
      -v k_rss="$(value "$k.txt" peak_rss_kib)" -v g_rss="$(value "$g.txt" peak_rss_kib)" '
      function line(name, cpu, frames, dur, w, h, rate, bytes, shell, rss,    fps, per_frame) {
        fps = dur > 0 ? frames / dur : 0
        per_frame = fps > 0 ? 1000 * cpu / fps : 0
        printf "%-9s %2d %-9s %8.3f %8.2f %6.1f %6d %9s %7.2f %7.1f %7.3f %6.0f\n", size, round, name, cpu, \
          per_frame, fps, frames, (w "x" h), rate / 1e6, bytes / 1048576, shell, rss / 1024
        return fps
      }
      BEGIN {
        kf = line("kormaq", k_cpu, k_frames, k_dur, k_w, k_h, k_rate, k_bytes, k_shell, k_rss)
        gf = line("gstreamer", g_cpu, g_frames, g_dur, g_w, g_h, g_rate, g_bytes, g_shell, g_rss)
        cpu = g_cpu > 0 ? k_cpu / g_cpu : 0
        per_frame = (gf > 0 && kf > 0 && g_cpu > 0) ? (k_cpu / kf) / (g_cpu / gf) : 0
        fps = gf > 0 ? kf / gf : 0
        rate = g_rate > 0 ? k_rate / g_rate : 0
        printf "%-9s %2d %-9s %8.2f %8.2f %6.2f %6s %9s %7.2f\n", size, round, "ratio", cpu, per_frame, fps, \
          "", "", rate
      }')
    rows+=("$row")
    differ=$(awk -F= 'NR == FNR {k[$1] = $2; next} {g[$1] = $2}
      END {
        for (x in k) if (k[x] != g[x]) printf " %s=%s/%s", x, k[x], (x in g) ? g[x] : "-"
        for (x in g) if (!(x in k)) printf " %s=-/%s", x, g[x]
      }' "$work/reference.x264" "$g.x264")
    notes+=("$size round $round (${order[0]} first): window painted ${painted:-?} fps; kormaq capturing \
without recording $(value "$k.txt" capture_cpu_per_s) CPU s/s (gnome-shell $(value "$k.txt" capture_shell_per_s)); \
PipeWire daemon kormaq $(value "$k.txt" pipewire_per_s), gstreamer $(value "$g.txt" pipewire_per_s) CPU s/s; \
dialog shown: kormaq $(value "$k.txt" dialog_shown), gstreamer $(value "$g.txt" dialog_shown); \
gst-launch started $(value "$g.txt" attempts) time(s), whole process $(value "$g.txt" cpu_total_s) CPU s in \
$(value "$g.txt" wall_s) s.")
    notes+=("  x264 settings that differ (libx264 with kormaq's options/gstreamer):${differ:- none}")
    for f in "$k" "$g"; do
      [ "$(value "$f.probe" width)x$(value "$f.probe" height)" = "$size" ] ||
        notes+=("  NOTE: $(basename "$f") is $(value "$f.probe" width)x$(value "$f.probe" height), not $size")
    done
  done
done

echo
echo "Wayland capture pipeline against GStreamer on the same portal stream: ${seconds} s measured per run,"
echo "both pipelines on cores $pipeline_cores of $cpus (load average now: $(cut -d' ' -f1-3 /proc/loadavg))."
echo "CPU s/s = user+system CPU seconds per second (kormaq: while recording, after ${warmup} s of capture and"
echo "${capture_only} s capturing only; gstreamer: after ${warmup} s of pictures in its file). ms/frame = CPU per frame"
echo "in the file. fps = frames / duration of the file. shell s/s = gnome-shell meanwhile, in neither figure."
printf "%-9s %2s %-9s %8s %8s %6s %6s %9s %7s %7s %7s %6s\n" size rn pipeline "CPU s/s" ms/frame fps frames \
  "WxH" Mbit/s MiB "shell" "peakMiB"
for row in "${rows[@]}"; do echo "$row"; done
echo
echo "Ratios are kormaq / gstreamer (CPU s/s, CPU per frame, fps, bit rate)."
for note in "${notes[@]}"; do echo "$note"; done
