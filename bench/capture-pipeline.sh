#!/usr/bin/env bash
# What capturing and recording a window costs, against the peers that do the same job.
#   bench/capture-pipeline.sh [--quick] [--runs N] [--seconds S] [--no-app] [--keep]
# One run prints:
#   - capture without recording (a chosen window, nothing recorded): changing 1080p60, 720p60, still;
#   - recording at 1280x720 and 1920x1080, the window changing 30 and 60 times a second, by
#       kormaq       the capture service (X11 stream, encoder, MP4 writer), bench_capture_pipeline
#       ff-equal     ffmpeg x11grab + libx264 with the x264 options kormaq's own file records
#       ff-usual     ffmpeg x11grab -preset superfast -tune zerolatency -profile:v high -g 30 -bf 0 -b:v 8M
#       gst          GStreamer ximagesrc ! videoconvert ! x264enc superfast zerolatency 8 Mbit/s
#       floor        bench_floor_pipeline: read (SHM) -> libyuv -> x264 at kormaq's options, nothing else
#     with the pipeline's CPU, the X server's CPU meanwhile (and its extra over the window painting
#     alone), distinct pictures a second in the file (ffmpeg mpdecimate), dropped pictures, peak memory;
#     each peer's figures are min/median/max over the runs, the order of the peers rotated each run;
#   - SSIM/PSNR of each encoder's settings on the same raw clip of the window;
#   - where the X server's share goes (redirection, reading the pixmap, reading the screen);
#   - the application itself (unless --no-app): start-up to its bus name and to its tray icon shown,
#     memory at each state, and the preview window opened twice on one of its clips (bench_preview_open):
#     from the request to the window's first frame and to the first frame with the clip's picture.
# Every pipeline runs under `taskset -c 0,1` (two cores); the X server and the window on the others.
# --keep leaves the work folder (files, logs) and says where.
# --quick: one run of 3 s each (a smoke run, about 4 minutes); default three runs of 10 s (~20 min).
# Needs a configured build folder (${KORMAQ_BUILD_DIR:-build}); builds what it runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# X11 only: the desktop sessions of the Wayland tests would only add load.
export KORMAQ_WAYLAND_SESSION=${KORMAQ_WAYLAND_SESSION:-off} KORMAQ_KDE_SESSION=${KORMAQ_KDE_SESSION:-off}
# shellcheck source=scripts/services.sh
source scripts/services.sh

runs=3
seconds=10
with_app=1
keep=0
while (($#)); do
  case $1 in
  --quick) runs=1 seconds=3 ;;
  --runs) runs=$2 && shift ;;
  --seconds) seconds=$2 && shift ;;
  --no-app) with_app=0 ;;
  --keep) keep=1 ;;
  *) echo "usage: $0 [--quick] [--runs N] [--seconds S] [--no-app] [--keep]" >&2 && exit 2 ;;
  esac
  shift
done

build=$(realpath -m "${KORMAQ_BUILD_DIR:-build}")
[ -f "$build/build.ninja" ] || { echo "configure $build first (cmake -S . -B $build -G Ninja)" >&2; exit 1; }
cmake --build "$build" -j"${KORMAQ_BUILD_JOBS:-4}" --target bench_capture_pipeline kormaq_changing_window \
  bench_floor_pipeline bench_window_capture bench_preview_open kormaq >/dev/null

pipeline_cores=0,1
cpus=$(nproc)
if ((cpus >= 4)); then other_cores="2-$((cpus - 1))"; else other_cores="0-$((cpus - 1))"; fi
tick=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/kormaq-capture-bench.XXXXXX")
window_pid=""
app_pid=""
cleanup() {
  set +e
  close_window
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  services_stop
  if ((keep)); then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
services_start
xvfb_pid=${KORMAQ_SERVICE_PIDS[0]}
taskset -apc "$other_cores" "$xvfb_pid" >/dev/null

value() { sed -n "s/^$2=//p" "$1" | tail -1; } # file, key
xticks() { awk '{print $14 + $15}' "/proc/$xvfb_pid/stat"; }
rss_mib() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

close_window() {
  if [ -n "$window_pid" ]; then
    exec 9>&-
    wait "$window_pid" 2>/dev/null || true
    window_pid=""
  fi
}
open_window() { # size, fps (0: still); sets id
  close_window
  rm -f "$work/in" "$work/window-id" && mkfifo "$work/in"
  taskset -c "$other_cores" "$build/bench/kormaq_changing_window" --size "$1" --fps "$2" \
    <"$work/in" >"$work/window-id" 2>"$work/window.log" &
  window_pid=$!
  exec 9>"$work/in"
  _services_wait 10 test -s "$work/window-id" || { echo "the changing window did not open" >&2; exit 1; }
  id=$(head -1 "$work/window-id")
  local hex
  hex=$(printf '0x%x' "$id")
  _services_wait 10 sh -c "xprop -root _NET_CLIENT_LIST | grep -q '$hex\\b'" ||
    { echo "the window manager did not take window $hex" >&2; exit 1; }
  sleep 0.5 # full screen and focus settle
}

# x264's options as the encoder states them when it opens (bench_capture_pipeline prints them),
# as x264-params: what kormaq's build runs, whatever its source says.
# x264-params cannot name the intra partitions: the preset they come from (ultrafast has none).
x264_preset() { grep -q 'analyse=0:' <<<"$1" && echo ultrafast || echo superfast; }
x264_params() { # options line -> x264-params
  tr ' ' '\n' <<<"$1" | awk -F= '
    function add(k, v) { out = out (out == "" ? "" : ":") k "=" v }
    function hex(h,    n, i) { n = 0; h = tolower(substr(h, 3)); for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1; return n }
    function bit(n, b) { return int(n / b) % 2 }
    NF == 2 {
      k = $1; v = $2
      if (k == "deblock") { split(v, d, ":"); if (d[1] == 0) add("no-deblock", 1); else add("deblock", d[2] "," d[3]) }
      else if (k == "analyse") {
        split(v, a, ":"); inter = hex(a[2]); p = ""
        if (bit(inter, 1)) p = p ",i4x4"; if (bit(inter, 2)) p = p ",i8x8"
        if (bit(inter, 16)) p = p ",p8x8"; if (bit(inter, 32)) p = p ",p4x4"; if (bit(inter, 256)) p = p ",b8x8"
        add("partitions", p == "" ? "none" : substr(p, 2))
      }
      else if (k == "psy") { if (v == 0) add("no-psy", 1) }
      else if (k == "psy_rd") { sub(":", ",", v); add("psy-rd", v) }
      else if (k == "deadzone") { split(v, z, ","); add("deadzone-inter", z[1]); add("deadzone-intra", z[2]) }
      else if (k == "aq") { split(v, q, ":"); add("aq-mode", q[1]); if (q[2] != "") add("aq-strength", q[2]) }
      else if (k == "decimate") { if (v == 0) add("no-dct-decimate", 1) }
      else if (k == "rc") { }
      else if (k == "mixed_ref") add("mixed-refs", v)
      else if (k == "me_range") add("merange", v)
      else if (k == "keyint_min") add("min-keyint", v)
      else if (k == "ip_ratio") add("ipratio", v)
      else if (k == "rc_lookahead" || k == "mbtree" || k == "cabac" || k == "ref" || k == "me" || \
               k == "subme" || k == "chroma_me" || k == "trellis" || k == "8x8dct" || k == "fast_pskip" || \
               k == "threads" || k == "lookahead_threads" || k == "sliced_threads" || k == "nr" || \
               k == "bframes" || k == "b_pyramid" || k == "b_adapt" || k == "b_bias" || k == "direct" || \
               k == "weightb" || k == "open_gop" || k == "weightp" || k == "keyint" || k == "scenecut" || \
               k == "intra_refresh" || k == "bitrate" || k == "ratetol" || k == "qcomp" || k == "qpmin" || \
               k == "qpmax" || k == "qpstep" || k == "vbv_maxrate" || k == "vbv_bufsize" || k == "crf")
        add(k, v)
    }
    END { print out }'
}
# Distinct pictures in a file: frames that differ from the one before (mpdecimate's thresholds).
distinct() { ffmpeg -nostdin -v error -i "$1" -an -vf mpdecimate -f framemd5 - | grep -vc '^#' || true; }
usual=(-preset superfast -tune zerolatency -profile:v high -g 30 -bf 0 -b:v 8M)

results="$work/results"
: >"$results"
record() { echo "$*" >>"$results"; } # scenario peer run cpu x distinct_fps dropped rss

run_peer() { # peer, scenario, fps, run
  local peer=$1 scenario=$2 fps=$3 run=$4 out="$work/$1-$2-$4" x0 x1 cpu x dfps wall rss n
  case $peer in
  kormaq)
    taskset -c "$pipeline_cores" "$build/bench/bench_capture_pipeline" --window "$id" --seconds "$seconds" \
      --warmup 1 --watch "$xvfb_pid" --output "$out.mp4" >"$out.txt" 2>"$out.log" || { cat "$out.log" >&2; exit 1; }
    cpu=$(value "$out.txt" cpu_per_s) x=$(value "$out.txt" watched_cpu_per_s)
    wall=$(value "$out.txt" recorded_s) rss=$(($(value "$out.txt" peak_rss_kib) / 1024))
    file=$out.mp4
    ;;
  floor)
    x0=$(xticks)
    taskset -c "$pipeline_cores" "$build/bench/bench_floor_pipeline" --window "$id" --fps "$fps" \
      --seconds "$seconds" --preset "$preset" --x264-params "$params" --output "$out.h264" >"$out.txt" 2>"$out.log" ||
      { cat "$out.log" >&2; exit 1; }
    x1=$(xticks)
    cpu=$(value "$out.txt" cpu_per_s) wall=$(value "$out.txt" wall_s)
    x=$(awk -v t=$((x1 - x0)) -v k="$tick" -v w="$wall" 'BEGIN {printf "%.4f", t / k / w}')
    rss=$(($(value "$out.txt" peak_rss_kib) / 1024))
    file=$out.h264
    ;;
  ff-equal | ff-usual | gst)
    x0=$(xticks)
    if [ "$peer" = gst ]; then
      /usr/bin/time -f "%e %U %S %M" -o "$out.time" taskset -c "$pipeline_cores" \
        timeout -s INT "$seconds" gst-launch-1.0 -e -q ximagesrc xid="$id" use-damage=false show-pointer=false \
        ! "video/x-raw,framerate=$fps/1" ! videoconvert ! x264enc speed-preset=superfast tune=zerolatency \
        bitrate=8000 key-int-max=30 ! video/x-h264,profile=high ! h264parse ! mp4mux \
        ! filesink location="$out.mp4" >"$out.log" 2>&1 || true
    else
      if [ "$peer" = ff-equal ]; then settings=(-preset "$preset" -profile:v high -x264-params "$params"); else settings=("${usual[@]}"); fi
      /usr/bin/time -f "%e %U %S %M" -o "$out.time" taskset -c "$pipeline_cores" ffmpeg -nostdin -hide_banner \
        -loglevel error -f x11grab -draw_mouse 0 -window_id "$id" -framerate "$fps" -i "$DISPLAY" -t "$seconds" \
        -c:v libx264 "${settings[@]}" -pix_fmt yuv420p -y "$out.mp4" >"$out.log" 2>&1 || { cat "$out.log" >&2; exit 1; }
    fi
    x1=$(xticks)
    read -r wall u s rss < <(tail -1 "$out.time")
    cpu=$(awk -v u="$u" -v s="$s" -v w="$wall" 'BEGIN {printf "%.4f", (u + s) / w}')
    x=$(awk -v t=$((x1 - x0)) -v k="$tick" -v w="$wall" 'BEGIN {printf "%.4f", t / k / w}')
    rss=$((rss / 1024))
    # The pipeline's own span, not its start-up: the seconds asked for.
    wall=$seconds
    file=$out.mp4
    ;;
  esac
  # Pictures a second of the file's own span: a clip that starts late is another fault.
  if [ "${file##*.}" = mp4 ]; then
    wall=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$file" 2>/dev/null || true)
    [ -n "$wall" ] && [ "$wall" != N/A ] || wall=$seconds
  fi
  n=$(distinct "$file")
  dfps=$(awk -v n="$n" -v w="$wall" 'BEGIN {printf "%.2f", n / w}')
  record "$scenario" "$peer" "$run" "$cpu" "$x" "$dfps" \
    "$(awk -v f="$fps" -v d="$dfps" -v w="$wall" 'BEGIN {x = (f - d) * w; printf "%d", (x > 0 ? x + 0.5 : 0)}')" "$rss"
}

# The X server's CPU with the window painting and nobody capturing it: what every pipeline's
# X figure is counted against.
baseline_x() { # scenario
  local x0 x1
  x0=$(xticks)
  sleep "$seconds"
  x1=$(xticks)
  record "$1" window 1 0 "$(awk -v t=$((x1 - x0)) -v k="$tick" -v w="$seconds" 'BEGIN {printf "%.4f", t / k / w}')" 0 0 0
}

# Kormaq's x264 options, from a short recording of its own.
open_window 1280x720 60
taskset -c "$pipeline_cores" "$build/bench/bench_capture_pipeline" --window "$id" --seconds 1 --warmup 0.5 \
  --output "$work/calibration.mp4" >"$work/calibration.txt" 2>"$work/calibration.log" || { cat "$work/calibration.log" >&2; exit 1; }
options=$(value "$work/calibration.txt" x264_options)
if [ -n "$options" ]; then
  encoder="libx264"
  params=$(x264_params "$options")
  preset=$(x264_preset "$options")
else
  preset=ultrafast
  encoder="not x264 (a hardware encoder: no x264 options in the stream); floor and ff-equal use ffmpeg's defaults"
  params=""
fi

echo "== capture without recording" >&2
for run in $(seq 1 "$runs"); do
  for case in "1920x1080 60 idle-1080p60" "1280x720 60 idle-720p60" "1920x1080 0 idle-1080p-still"; do
    read -r size fps scenario <<<"$case"
    open_window "$size" "$fps"
    if ((run == 1)); then baseline_x "$scenario"; fi
    out="$work/$scenario-$run"
    taskset -c "$pipeline_cores" "$build/bench/bench_capture_pipeline" --window "$id" --seconds "$seconds" \
      --warmup 1 --watch "$xvfb_pid" --idle 1 >"$out.txt" 2>"$out.log" || { cat "$out.log" >&2; exit 1; }
    record "$scenario" kormaq "$run" "$(value "$out.txt" cpu_per_s)" "$(value "$out.txt" watched_cpu_per_s)" \
      "$(value "$out.txt" idle_frames_per_s)" 0 "$(($(value "$out.txt" peak_rss_kib) / 1024))"
  done
done

echo "== recording" >&2
peers=(kormaq ff-equal ff-usual gst floor)
for size in 1280x720 1920x1080; do
  for fps in 30 60; do
    scenario="${size#*x}p$fps"
    open_window "$size" "$fps"
    baseline_x "$scenario"
    for run in $(seq 1 "$runs"); do
      for i in "${!peers[@]}"; do
        peer=${peers[$(((i + run - 1) % ${#peers[@]}))]}
        echo "   $scenario run $run: $peer" >&2
        run_peer "$peer" "$scenario" "$fps" "$run"
      done
    done
  done
done

echo "== quality" >&2
quality="$work/quality"
: >"$quality"
for size in 1280x720 1920x1080; do
  open_window "$size" 60
  raw="$work/raw-$size.y4m"
  ffmpeg -nostdin -v error -f x11grab -draw_mouse 0 -window_id "$id" -framerate 60 -i "$DISPLAY" -t 1.5 \
    -pix_fmt yuv420p -y "$raw"
  score() { # name, file
    ffmpeg -nostdin -v info -i "$2" -i "$raw" -lavfi "[0:v][1:v]ssim;[0:v][1:v]psnr" -f null - 2>&1 |
      awk -v n="$1" -v s="$size" '/SSIM/ {sub(/.*All:/, ""); ssim = $1} /PSNR/ {sub(/.*average:/, ""); psnr = $1}
        END {printf "%-9s %-9s %8s %8s\n", s, n, ssim, psnr}' >>"$quality"
  }
  ffmpeg -nostdin -v error -i "$raw" -c:v libx264 -preset "$preset" -profile:v high -x264-params "$params" \
    -y "$work/q-kormaq.mp4" && score kormaq "$work/q-kormaq.mp4"
  ffmpeg -nostdin -v error -i "$raw" -c:v libx264 "${usual[@]}" -y "$work/q-usual.mp4" &&
    score ff-usual "$work/q-usual.mp4"
  gst-launch-1.0 -q filesrc location="$raw" ! y4mdec ! videoconvert ! x264enc speed-preset=superfast \
    tune=zerolatency bitrate=8000 key-int-max=30 ! video/x-h264,profile=high ! h264parse ! mp4mux \
    ! filesink location="$work/q-gst.mp4" >/dev/null 2>&1 && score gst "$work/q-gst.mp4"
  rm -f "$raw"
done

echo "== the X server's share" >&2
xshare="$work/xshare"
: >"$xshare"
open_window 1920x1080 60
for source in redirect-only pixmap screen; do
  x0=$(xticks)
  taskset -c "$pipeline_cores" "$build/bench/bench_floor_pipeline" --window "$id" --fps 60 --seconds "$seconds" \
    --source "$source" --preset "$preset" --x264-params "$params" --output "$work/x-$source.h264" >"$work/x-$source.txt"
  x1=$(xticks)
  echo "$source $(awk -v t=$((x1 - x0)) -v k="$tick" -v w="$(value "$work/x-$source.txt" wall_s)" \
    'BEGIN {printf "%.3f", t / k / w}')" >>"$xshare"
done

app_lines=()
if ((with_app)); then
  echo "== the application" >&2
  home="$work/home" && mkdir -p "$home/Videos"
  bus_has() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.kormaq.Kormaq 2>/dev/null | grep -q true; }
  call() { gdbus call --session --dest com.kormaq.Kormaq --object-path /com/kormaq/Kormaq \
    --method "com.kormaq.Kormaq.$1" "${@:2}" >/dev/null; }
  open_window 1920x1080 60
  # The status icon is shown once the tray host has embedded and mapped the application's window.
  launch() { # [tray]: also wait for the tray icon (nothing else of the application is on screen)
    start=$(date +%s%N)
    HOME="$home" taskset -c "$pipeline_cores" "$build/Kormaq/kormaq" >>"$work/app.log" 2>&1 &
    app_pid=$!
    tray=""
    if [ "${1:-}" = tray ]; then
      # Polled off the application's cores, a few milliseconds apart.
      for _ in $(seq 2000); do
        taskset -c "$other_cores" xdotool search --onlyvisible --pid "$app_pid" >/dev/null 2>&1 &&
          tray=$(date +%s%N) && break
      done
    fi
    _services_wait 10 bus_has || { cat "$work/app.log" >&2; exit 1; }
    ready=$(date +%s%N)
  }
  # The first start opens the walkthrough: a window of the application's own, opened and closed.
  launch
  app_lines+=("first start (walkthrough opens) to its bus name: $(((ready - start) / 1000000)) ms")
  sleep 3
  app_lines+=("RSS with the walkthrough open: $(rss_mib "$app_pid") MiB")
  timeout 5 xdotool search --name "Quick Walkthrough" windowactivate --sync key --clearmodifiers alt+F4 2>/dev/null || true
  sleep 3
  app_lines+=("RSS after closing it: $(rss_mib "$app_pid") MiB")
  kill "$app_pid" && wait "$app_pid" 2>/dev/null || true
  mkdir -p "$home/.config/Kormaq"
  printf '[General]\nhasCompletedWalkthrough=true\n' >"$home/.config/Kormaq/Kormaq.conf"
  launch tray
  app_lines+=("start-up to its bus name: $(((ready - start) / 1000000)) ms")
  if [ -n "$tray" ]; then
    app_lines+=("start-up to its tray icon shown: $(((tray - start) / 1000000)) ms")
  else
    app_lines+=("start-up to its tray icon shown: not shown within 10 s")
  fi
  sleep 2
  app_lines+=("RSS at start: $(rss_mib "$app_pid") MiB")
  call SelectWindow "$id"
  sleep 3
  app_lines+=("RSS capturing 1080p60 (window chosen, not recording): $(rss_mib "$app_pid") MiB")
  for n in 1 2 3; do
    call ToggleRecording
    sleep "$seconds"
    rec=$(rss_mib "$app_pid")
    call ToggleRecording
    sleep 2
    app_lines+=("RSS recording 1080p60, clip $n: $rec MiB; after it: $(rss_mib "$app_pid") MiB")
  done
  call StopCapture
  sleep 3
  app_lines+=("RSS after stopping capture: $(rss_mib "$app_pid") MiB")
  kill "$app_pid" && wait "$app_pid" 2>/dev/null || true
  app_pid=""
  # The preview window on the last clip just recorded, opened twice in one process.
  clip=$(find "$home/Videos" -name '*.mp4' | sort | tail -1)
  if [ -n "$clip" ] && HOME="$home" taskset -c "$pipeline_cores" "$build/bench/bench_preview_open" "$clip" \
    --opens 2 >"$work/preview.txt" 2>>"$work/app.log"; then
    while read -r open window picture; do
      app_lines+=("preview, $([ "${open#open=}" = 1 ] && echo first || echo second) opening: window shown \
${window#window_ms=} ms, the clip's picture shown ${picture#picture_ms=} ms after the request")
    done <"$work/preview.txt"
  else
    app_lines+=("preview: no opening measured ($(cat "$work/preview.txt" 2>/dev/null | tr '\n' ' ')see app.log)")
  fi
fi
close_window

# The table.
echo
echo "Capture pipeline: $runs run(s) of $seconds s per peer and case, pipelines on cores $pipeline_cores of $cpus"
echo "(the X server and the window on $other_cores). Encoder kormaq ran: $encoder."
echo "Kormaq's x264 options (ff-equal and floor use them, over preset $preset): ${params:-none}"
echo "cpu = the pipeline's CPU s/s; x = the X server's meanwhile; x+ = x less the X server's with the window"
echo "painting alone; total = cpu + x+; fps = distinct pictures a second in the file (ours: capture frames"
echo "a second when not recording); drop = pictures of the window missing from the file; MiB = peak RSS."
echo "Figures are median [min-max] over the runs."
awk -v runs="$runs" '
  function median(list,    n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    lo = a[1]; hi = a[n]
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function show(list, fmt,    m) { m = median(list); return sprintf(fmt " [" fmt "-" fmt "]", m, lo, hi) }
  $2 == "window" { base[$1] = $5; next }
  {
    key = $1 SUBSEP $2
    if (!(key in cpu)) { order[++count] = key }
    cpu[key] = cpu[key] " " $4; x[key] = x[key] " " $5; fps[key] = fps[key] " " $6
    drop[key] = drop[key] " " $7; rss[key] = rss[key] " " $8
    extra = $5 - base[$1]; if (extra < 0) extra = 0
    total[key] = total[key] " " ($4 + extra)
  }
  END {
    printf "%-16s %-9s %-22s %-22s %-22s %-20s %-12s %s\n", "case", "peer", "cpu", "x", "total", "fps", "drop", "MiB"
    for (i = 1; i <= count; i++) {
      split(order[i], k, SUBSEP)
      t = median(total[order[i]]); totals[order[i]] = t
      printf "%-16s %-9s %-22s %-22s %-22s %-20s %-12s %s\n", k[1], k[2], show(cpu[order[i]], "%.3f"),
        show(x[order[i]], "%.3f"), show(total[order[i]], "%.3f"), show(fps[order[i]], "%.1f"),
        show(drop[order[i]], "%d"), median(rss[order[i]])
      f = median(fps[order[i]]); perframe[order[i]] = f > 0 ? t / f * 1000 : 0
    }
    print ""
    print "kormaq against each peer (median total CPU with the X server extra; ms of CPU per distinct picture):"
    for (i = 1; i <= count; i++) {
      split(order[i], k, SUBSEP)
      if (k[2] != "kormaq" || k[1] ~ /^idle/) continue
      line = sprintf("%-16s kormaq %.2f ms/picture:", k[1], perframe[order[i]])
      for (j = 1; j <= count; j++) {
        split(order[j], p, SUBSEP)
        if (p[1] != k[1] || p[2] == "kormaq" || totals[order[j]] == 0) continue
        line = line sprintf("  %s %.2fx cpu, %.2fx ms/picture", p[2], totals[order[i]] / totals[order[j]],
          perframe[order[j]] > 0 ? perframe[order[i]] / perframe[order[j]] : 0)
      }
      print line
    }
    printf "X server with the window painting alone:"
    for (s in base) printf "  %s %.3f", s, base[s]
    print ""
  }' "$results"

echo
echo "Quality of each encoder's settings on the same 1.5 s raw clip of the window (ffmpeg ssim/psnr, all planes):"
printf "%-9s %-9s %8s %8s\n" size settings SSIM "PSNR dB"
cat "$quality"

echo
echo "The X server's CPU s/s at 1920x1080, 60 changes a second, by what is done to the window (floor program):"
awk '{printf "    %-14s %s\n", $1, $2}' "$xshare"
echo "    (redirect-only: redirected, nothing read; pixmap: redirected and its pixmap read 60 times a"
echo "    second, as kormaq does; screen: read from the screen, as ffmpeg and GStreamer do)"

if ((${#app_lines[@]})); then
  echo
  echo "The application (a 1920x1080 window changing 60 times a second):"
  printf '    %s\n' "${app_lines[@]}"
fi

echo
echo "Stages of one 1920x1080 frame on one core (component benchmark):"
taskset -c 0 "$build/bench/bench_window_capture" --benchmark_min_time=0.3 2>/dev/null |
  awk '/^BM_/ {printf "    %-40s %8s %s\n", $1, $2, $3}'
