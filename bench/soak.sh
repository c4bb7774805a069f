#!/usr/bin/env bash
# The application for an hour against a window that changes 60 times a second at 1920x1080,
# with ten recordings of 1 to 10 minutes, driven over its bus interface.
#   bench/soak.sh [--minutes M] [--sample S] [--heaptrack]
# Prints the application's resident memory every S seconds (default 60), each clip's duration
# against the time it was pressed for, and the sync of its picture and sound at the start and
# the end (first time stamps, last time stamps: sound minus picture). --minutes shortens the
# whole (default 60): the ten clips keep their proportions (1:2:...:10 of 55 parts, with pauses
# of 30 s scaled alike between them). --heaptrack runs the application under heaptrack and
# leaves its record in the current folder. Sound comes from a tone played into the sound server
# and chosen as the recording's sound. Needs a configured build folder.
set -euo pipefail
here=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# X11 only: the desktop sessions of the Wayland tests would only add load.
export KORMAQ_WAYLAND_SESSION=${KORMAQ_WAYLAND_SESSION:-off} KORMAQ_KDE_SESSION=${KORMAQ_KDE_SESSION:-off}
# shellcheck source=scripts/services.sh
source scripts/services.sh

minutes=60
sample=60
heaptrack=0
while (($#)); do
  case $1 in
  --minutes) minutes=$2 && shift ;;
  --sample) sample=$2 && shift ;;
  --heaptrack) heaptrack=1 ;;
  *) echo "usage: $0 [--minutes M] [--sample S] [--heaptrack]" >&2 && exit 2 ;;
  esac
  shift
done
build=$(realpath -m "${KORMAQ_BUILD_DIR:-build}")
[ -f "$build/build.ninja" ] || { echo "configure $build first (cmake -S . -B $build -G Ninja)" >&2; exit 1; }
cmake --build "$build" -j"${KORMAQ_BUILD_JOBS:-4}" --target kormaq kormaq_changing_window >/dev/null

cpus=$(nproc)
if ((cpus >= 4)); then other_cores="2-$((cpus - 1))"; else other_cores="0-$((cpus - 1))"; fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kormaq-soak.XXXXXX")
window_pid="" app_pid="" tone_pid="" sampler_pid=""
kormaq_pid=""
cleanup() {
  set +e
  # Under heaptrack the application is its child: ended first, so that heaptrack writes its record.
  for pid in $sampler_pid $tone_pid $kormaq_pid $app_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ -n "$window_pid" ]; then exec 9>&-; wait "$window_pid" 2>/dev/null; fi
  services_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
services_start
taskset -apc "$other_cores" "${KORMAQ_SERVICE_PIDS[0]}" >/dev/null

mkfifo "$work/in"
taskset -c "$other_cores" "$build/bench/kormaq_changing_window" --size 1920x1080 --fps 60 \
  <"$work/in" >"$work/window-id" 2>"$work/window.log" &
window_pid=$!
exec 9>"$work/in"
_services_wait 10 test -s "$work/window-id" || { echo "the changing window did not open" >&2; exit 1; }
id=$(head -1 "$work/window-id")
sleep 0.5

# A tone that goes on for the whole run.
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$((minutes * 60 + 120))" \
  -ac 2 -f wav "$work/tone.wav"
paplay --client-name=kormaq-soak-tone "$work/tone.wav" &
tone_pid=$!

home="$work/home" && mkdir -p "$home/Videos"
run=("$build/Kormaq/kormaq")
((heaptrack)) && run=(heaptrack -o "$here/kormaq-soak" "${run[@]}")
HOME="$home" taskset -c 0,1 "${run[@]}" >"$work/app.log" 2>&1 &
app_pid=$!
call() { gdbus call --session --dest com.kormaq.Kormaq --object-path /com/kormaq/Kormaq \
  --method "com.kormaq.Kormaq.$1" "${@:2}"; }
_services_wait 20 sh -c "gdbus call --session --dest com.kormaq.Kormaq --object-path /com/kormaq/Kormaq \
  --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1" || { cat "$work/app.log" >&2; exit 1; }
# heaptrack runs the application as its child: memory is the child's.
kormaq_pid=$app_pid
if ((heaptrack)); then
  _services_wait 10 sh -c "pgrep -P $app_pid >/dev/null" && kormaq_pid=$(pgrep -P "$app_pid" | head -1)
fi
# A first start opens the walkthrough; a user closes it before an hour of recording.
sleep 2
timeout 5 xdotool search --name "Quick Walkthrough" windowactivate --sync key --clearmodifiers alt+F4 2>/dev/null || true
call SelectWindow "$id" >/dev/null
sleep 2
# The tone's program as the recording's sound, where the desktop lets the sound be chosen (on X11
# the sound is the window's own program's, and the changing window makes none).
source_key=$(call ListSoundSources 2>/dev/null | grep -o "('[^']*', 'kormaq-soak-tone[^)]*" | head -1 | cut -d"'" -f2 || true)
[ -n "$source_key" ] && call SelectSoundSource "$source_key" >/dev/null

start=$(date +%s)
state() { gdbus call --session --dest com.kormaq.Kormaq \
  --object-path /com/kormaq/Kormaq --method org.freedesktop.DBus.Properties.Get com.kormaq.Kormaq State |
  grep -o "'[a-zA-Z]*'" | tr -d "'"; }
(
  while kill -0 "$kormaq_pid" 2>/dev/null; do
    printf 'rss %6.1f min %8.1f MiB %s\n' "$(awk -v s="$start" -v t="$(date +%s)" 'BEGIN {print (t - s) / 60}')" \
      "$(awk '/^VmRSS/ {print $2 / 1024}' "/proc/$kormaq_pid/status")" "$(state)"
    sleep "$sample"
  done
) &
sampler_pid=$!

# Ten clips of 1..10 parts, 55 parts and ten pauses making up the run.
pause=$(awk -v m="$minutes" 'BEGIN {printf "%.2f", m * 60 * 5 / 60 / 10}')
part=$(awk -v m="$minutes" 'BEGIN {printf "%.3f", m * 60 * 55 / 60 / 55}')
clips=()
for n in 3 7 1 10 5 2 8 4 9 6; do
  length=$(awk -v p="$part" -v n="$n" 'BEGIN {printf "%.2f", p * n}')
  sleep "$pause"
  t0=$(date +%s.%N)
  call ToggleRecording >/dev/null
  sleep "$length"
  call ToggleRecording >/dev/null
  t1=$(date +%s.%N)
  sleep 2 # finishing
  clip=$(gdbus call --session --dest com.kormaq.Kormaq --object-path /com/kormaq/Kormaq \
    --method org.freedesktop.DBus.Properties.Get com.kormaq.Kormaq RecentClips | grep -o "'/[^']*'" | head -1 | tr -d "'")
  pressed=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", b - a}')
  if [ -z "$clip" ] || [ ! -f "$clip" ]; then
    clips+=("clip of $pressed s pressed: no file")
    continue
  fi
  line=$(ffprobe -v error -show_entries stream=codec_type,start_time,duration -of csv=p=0 "$clip" |
    awk -F, -v p="$pressed" '
      $1 == "video" {vs = $2; vd = $3} $1 == "audio" {as = $2; ad = $3}
      END {
        if (as == "") printf "pressed %8.2f s  picture %8.2f s  (no sound)", p, vd
        else printf "pressed %8.2f s  picture %8.2f s  sound %8.2f s  sync at start %+7.1f ms  at end %+7.1f ms", \
          p, vd, ad, (as - vs) * 1000, ((as + ad) - (vs + vd)) * 1000
      }')
  clips+=("$line")
  echo "clip $line" >&2
done
sleep "$sample"
kill "$sampler_pid" 2>/dev/null && wait "$sampler_pid" 2>/dev/null || true
sampler_pid=""
echo
echo "Clips (in the order recorded):"
printf '    %s\n' "${clips[@]}"
