#!/usr/bin/env bash
# x264 settings side by side on the same raw pictures: CPU, profile, bit rate and quality.
#   bench/x264-settings.sh WxH CPU.yuv [QUALITY.yuv...] -- NAME='FFMPEG OPTIONS' ...
# Each .yuv is raw yuv420p at 60 fps (e.g. the capture benchmark's changing window grabbed
# with `-pix_fmt yuv420p -f rawvideo`). Every setting encodes CPU.yuv in real time (-re) under
# `taskset -c 0,1`, as the capture pipeline runs, and reports CPU seconds per second of video
# less what reading the file costs; then each file, at full speed, for PSNR and SSIM against
# its source. Every setting gets -tune zerolatency -profile:v high -g 30 -bf 0 -b:v 8M.
# Example:
#   bench/x264-settings.sh 1920x1080 window.yuv text.yuv -- superfast='-preset superfast' \
#     ultrafast-cabac='-preset ultrafast -x264-params cabac=1:8x8dct=1'
set -euo pipefail
size=$1
shift
files=()
while (($#)) && [ "$1" != -- ]; do
  files+=("$1")
  shift
done
[ "${1:-}" = -- ] && shift
((${#files[@]} && $#)) || { sed -n '2,11p' "$0" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kormaq-x264-settings.XXXXXX")
trap 'rm -rf "$work"' EXIT
common=(-tune zerolatency -profile:v high -pix_fmt yuv420p -g 30 -bf 0 -b:v 8M)
raw=(-f rawvideo -pix_fmt yuv420p -s "$size" -r 60)
frames=$(($(stat -c %s "${files[0]}") / ($(tr x '*' <<<"$size") * 3 / 2)))

cpu() { # ffmpeg output options...: CPU s/s of encoding the first file in real time
  /usr/bin/time -f "%e %U %S" -o "$work/time" taskset -c 0,1 ffmpeg -nostdin -hide_banner -loglevel error \
    -re "${raw[@]}" -i "${files[0]}" "$@"
  awk -v n="$frames" '{printf "%.3f", ($2 + $3) / (n / 60)}' "$work/time"
}
reading=$(cpu -f null -c:v rawvideo -)

printf "%-24s %8s %-9s %7s" setting "CPU s/s" profile "Mbit/s"
for f in "${files[@]}"; do printf " %18s" "$(basename "$f" .yuv) PSNR/SSIM"; done
echo
for setting in "$@"; do
  name=${setting%%=*}
  read -ra options <<<"${setting#*=}"
  total=$(cpu "${options[@]}" -c:v libx264 "${common[@]}" -y "$work/cpu.mp4")
  cpu_s=$(awk -v a="$total" -v b="$reading" 'BEGIN {printf "%.3f", a - b}')
  profile=$(ffprobe -v error -select_streams v:0 -show_entries stream=profile,has_b_frames \
    -of csv=p=0 "$work/cpu.mp4" | tr , /)
  rate=$(ffprobe -v error -show_entries format=bit_rate -of csv=p=0 "$work/cpu.mp4" |
    awk '{printf "%.2f", $1 / 1e6}')
  printf "%-24s %8s %-9s %7s" "$name" "$cpu_s" "$profile" "$rate"
  for f in "${files[@]}"; do
    ffmpeg -nostdin -hide_banner -loglevel error "${raw[@]}" -i "$f" "${options[@]}" -c:v libx264 \
      "${common[@]}" -y "$work/q.mp4"
    ffmpeg -nostdin -hide_banner -i "$work/q.mp4" "${raw[@]}" -i "$f" \
      -lavfi '[0:v]split[a][b];[1:v]split[c][d];[a][c]psnr;[b][d]ssim' -f null - 2>"$work/q.log"
    psnr=$(sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' "$work/q.log")
    ssim=$(sed -n 's/.*SSIM.* All:\([0-9.]*\).*/\1/p' "$work/q.log")
    printf " %18s" "$(printf '%.2f/%.4f' "$psnr" "$ssim")"
  done
  echo
done
echo "CPU s/s: user+system per second of video, ${frames} frames at 60 fps on cores 0,1, less $reading for reading."
