#!/usr/bin/env bash
# The capture pipeline against ffmpeg's grab of the same window, both on two cores.
#   bench/capture-pipeline.sh [SECONDS]       (default 10 seconds per pipeline and size)
# Builds the two programs it needs (cmake --build into ${KORMAQ_BUILD_DIR:-build}, which must
# be configured), starts the test services, and for 1280x720 and 1920x1080 opens a window
# that changes on every frame, records it for SECONDS with our pipeline, then with
#   ffmpeg -f x11grab -window_id ID -framerate 60 ... -c:v libx264 -preset superfast
#          -tune zerolatency -profile:v high -pix_fmt yuv420p -g 30 -bf 0 -b:v 8M
# and prints a table. Both pipelines run under `taskset -c 0,1`; the X server and the window
# run on the other cores, and the X server's CPU, which both pipelines cause, is shown apart
# and counted in neither.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# shellcheck source=scripts/services.sh
source scripts/services.sh

seconds=${1:-10}
build=$(realpath -m "${KORMAQ_BUILD_DIR:-build}")
[ -f "$build/build.ninja" ] || { echo "configure $build first (cmake -S . -B $build -G Ninja)" >&2; exit 1; }
cmake --build "$build" -j8 --target bench_capture_pipeline kormaq_changing_window bench_window_capture >/dev/null
# The colour conversion's benchmark needs the test sources, which a build without tests lacks.
cmake --build "$build" -j8 --target bench_encode >/dev/null 2>&1 || true

pipeline_cores=0,1
cpus=$(nproc)
if ((cpus >= 4)); then other_cores="2-$((cpus - 1))"; else other_cores="0-$((cpus - 1))"; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kormaq-capture-bench.XXXXXX")
window_pid=""
cleanup() {
  exec 9>&- 2>/dev/null || true
  [ -n "$window_pid" ] && wait "$window_pid" 2>/dev/null || true
  services_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
services_start
xvfb_pid=${KORMAQ_SERVICE_PIDS[0]}
taskset -apc "$other_cores" "$xvfb_pid" >/dev/null

value() { sed -n "s/^$2=//p" "$1" | tail -1; } # file, key
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
probe() { # file: frames, packets and duration of the first video stream
  ffprobe -v error -count_frames -count_packets -select_streams v:0 \
    -show_entries stream=nb_read_frames,nb_read_packets,duration -of default=nw=1 "$1"
}
tick=$(getconf CLK_TCK)

rows=()
notes=()
for size in 1280x720 1920x1080; do
  rm -f "$work/in" "$work/window-id" && mkfifo "$work/in"
  taskset -c "$other_cores" "$build/bench/kormaq_changing_window" --size "$size" --fps 120 \
    <"$work/in" >"$work/window-id" 2>"$work/window.log" &
  window_pid=$!
  exec 9>"$work/in"
  _services_wait 10 test -s "$work/window-id" || { echo "the changing window did not open" >&2; exit 1; }
  id=$(head -1 "$work/window-id")
  hex=$(printf '0x%x' "$id")
  _services_wait 10 sh -c "xprop -root _NET_CLIENT_LIST | grep -q '$hex\\b'" ||
    { echo "the window manager did not take window $hex" >&2; exit 1; }
  sleep 0.5 # full screen and focus settle

  # Ours.
  ours="$work/ours-$size"
  x0=$(cpu_ticks "$xvfb_pid")
  taskset -c "$pipeline_cores" "$build/bench/bench_capture_pipeline" --window "$id" --seconds "$seconds" \
    --warmup 1 --output "$ours.mp4" >"$ours.txt" 2>"$ours.log" ||
    { cat "$ours.log" >&2; exit 1; }
  x1=$(cpu_ticks "$xvfb_pid")
  probe "$ours.mp4" >"$ours.probe"

  # ffmpeg, on the same window.
  theirs="$work/ffmpeg-$size"
  /usr/bin/time -f "%e %U %S %M" -o "$theirs.time" \
    taskset -c "$pipeline_cores" ffmpeg -nostdin -hide_banner -loglevel error -progress "$theirs.progress" \
    -f x11grab -window_id "$id" -framerate 60 -i "$DISPLAY" -t "$seconds" \
    -c:v libx264 -preset superfast -tune zerolatency -profile:v high -pix_fmt yuv420p -g 30 -bf 0 -b:v 8M \
    -y "$theirs.mp4" 2>"$theirs.log" || { cat "$theirs.log" >&2; exit 1; }
  x2=$(cpu_ticks "$xvfb_pid")
  probe "$theirs.mp4" >"$theirs.probe"

  # ffmpeg's grab and colour conversion alone, to tell its encoder's share from the rest.
  /usr/bin/time -f "%e %U %S %M" -o "$theirs-grab.time" \
    taskset -c "$pipeline_cores" ffmpeg -nostdin -hide_banner -loglevel error \
    -f x11grab -window_id "$id" -framerate 60 -i "$DISPLAY" -t "$seconds" -pix_fmt yuv420p -f null - \
    2>"$theirs-grab.log" || { cat "$theirs-grab.log" >&2; exit 1; }
  grab_cpu=$(awk '{printf "%.3f", ($2 + $3) / $1}' "$theirs-grab.time")

  exec 9>&-
  wait "$window_pid" || true
  window_pid=""
  painted=$(sed -n 's/^painted \([0-9.]*\).*/\1/p' "$work/window.log")

  read -r f_elapsed f_user f_sys f_rss <"$theirs.time"
  row=$(awk -v size="$size" -v n="$seconds" -v tick="$tick" \
    -v o_fps="$(value "$ours.txt" delivered_fps)" -v o_rec="$(value "$ours.txt" recorded_s)" \
    -v o_frames="$(value "$ours.probe" nb_read_frames)" -v o_packets="$(value "$ours.probe" nb_read_packets)" \
    -v o_dur="$(value "$ours.probe" duration)" -v o_cpu="$(value "$ours.txt" cpu_per_s)" \
    -v o_rss="$(value "$ours.txt" peak_rss_kib)" -v o_missed="$(value "$ours.txt" stream_missed)" \
    -v o_xticks="$((x1 - x0))" -v o_wall="$(value "$ours.txt" wall_s)" \
    -v f_frames="$(value "$theirs.progress" frame)" -v f_dup="$(value "$theirs.progress" dup_frames)" \
    -v f_drop="$(value "$theirs.progress" drop_frames)" -v f_written="$(value "$theirs.probe" nb_read_frames)" \
    -v f_elapsed="$f_elapsed" -v f_user="$f_user" -v f_sys="$f_sys" -v f_rss="$f_rss" \
    -v f_xticks="$((x2 - x1))" '
    function round(x) { return int(x + 0.5) }
    BEGIN {
      # Ours: the file starts at the first key frame of the recording; its time stamps are the
      # capture times, so a picture the stream let pass shows as a longer gap.
      o_expected = round(o_dur * 60)
      o_drop = o_expected - o_frames; if (o_drop < 0) o_drop = 0
      # ffmpeg holds 60 frames a second by repeating a picture it missed (dup) or leaving one out (drop).
      f_in = f_frames - f_dup + f_drop
      f_distinct = f_written - f_dup
      f_dropped = 60 * n - f_distinct; if (f_dropped < 0) f_dropped = 0
      f_cpu = (f_user + f_sys) / f_elapsed
      printf "%-9s %-7s %9.1f %9.1f %9.1f %8d %8.3f %9.0f %9.3f\n", size, "kormaq", o_fps, o_packets / o_dur, \
        o_frames / o_dur, o_drop, o_cpu, o_rss / 1024, o_xticks / tick / o_wall
      printf "%-9s %-7s %9.1f %9.1f %9.1f %8d %8.3f %9.0f %9.3f\n", size, "ffmpeg", f_in / n, f_frames / n, \
        f_distinct / n, f_dropped, f_cpu, f_rss / 1024, f_xticks / tick / f_elapsed
      printf "%-9s %-7s %9.2f %9.2f %9.2f %8s %8.2f %9.2f\n", size, "ratio", o_fps / (f_in / n), \
        (o_packets / o_dur) / (f_frames / n), (o_frames / o_dur) / (f_distinct / n), "", o_cpu / f_cpu, \
        (o_rss / 1024) / (f_rss / 1024)
    }')
  rows+=("$row")
  notes+=("$size: window painted ${painted:-?} fps; stream $(value "$ours.txt" stream_size), \
missed by the stream $(value "$ours.txt" stream_missed), longest gap $(value "$ours.txt" max_gap_ms) ms; \
service's frame handling $(value "$ours.txt" handler_ms) ms a frame ($(value "$ours.txt" handler_cpu_ms) ms CPU \
on its thread, at most $(value "$ours.txt" handler_max_ms) ms); $(value "$ours.txt" minor_faults_per_frame) page \
faults a frame; $(value "$ours.txt" x264_workers) x264 workers; peak memory before capture \
$(($(value "$ours.txt" rss_before_capture_kib) / 1024)) MiB. ffmpeg: dup $(value "$theirs.progress" dup_frames), \
drop $(value "$theirs.progress" drop_frames); grab and conversion alone $grab_cpu CPU s/s.")
  notes+=("  kormaq's CPU s/s by thread:
$(sed -n 's/^thread /    /p' "$ours.txt")")
done

echo
echo "Capture pipeline, ${seconds} s per run, both pipelines on cores $pipeline_cores of $cpus."
echo "fps: captured = pictures taken from the window, encoded = H.264 frames, written = distinct"
echo "pictures in the file; dropped = 60 a second of the file minus the distinct pictures in it."
echo "CPU s/s = user+system CPU seconds per second of recording (ours: recording span after 1 s of"
echo "capture; ffmpeg: whole process). X s/s = the X server's CPU meanwhile, in neither figure."
printf "%-9s %-7s %9s %9s %9s %8s %8s %9s %9s\n" size pipeline captured encoded written dropped "CPU s/s" \
  "peak MiB" "X s/s"
for row in "${rows[@]}"; do echo "$row"; done
echo
echo "Ratios are kormaq / ffmpeg. Targets: 60 fps at 1920x1080 with no dropped frame, CPU ratio <= 0.5."
for note in "${notes[@]}"; do echo "$note"; done

# The stages of a frame alone, on one of the pipeline's cores, from the component benchmarks.
echo
echo "Stages of one 1920x1080 frame on one core (component benchmarks):"
stages() { # program, filter
  taskset -c 0 "$1" --benchmark_filter="$2" --benchmark_min_time=0.5 2>/dev/null |
    awk '/^BM_/ {printf "    %-34s %8s %s\n", $1, $2, $3}'
}
stages "$build/bench/bench_window_capture" 'FrameAllocation1080p|ComposeSameSize1080p|DrawCursor'
if [ -x "$build/bench/bench_encode" ]; then
  stages "$build/bench/bench_encode" 'ConvertBgraToI420'
fi
