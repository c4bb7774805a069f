# The main job of Kormaq on a private virtual desktop, for machines without a display:
# a demo window with a moving picture and a tone is chosen over the session bus, five seconds
# are recorded with the real shortcut, and the clip and a screenshot are kept.
# Sourced by scripts/run after services_start; uses $build and $root. scripts/run calls demo_stop
# on its way out (returning or interrupted), before services_stop.
# shellcheck shell=bash

KORMAQ_DEMO_PIDS=()

demo_stop() { # stops what the demo started, by process id: SIGTERM, two seconds' grace, SIGKILL
  local pid
  for pid in "${KORMAQ_DEMO_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${KORMAQ_DEMO_PIDS[@]}"; do
    for _ in $(seq 1 20); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  KORMAQ_DEMO_PIDS=()
}

_demo_bus() { # method, args...: calls Kormaq on the session bus
  local method=$1; shift
  dbus-send --session --print-reply --dest=com.kormaq.Kormaq /com/kormaq/Kormaq "com.kormaq.Kormaq.$method" "$@"
}

_demo_property() { # name
  dbus-send --session --print-reply --dest=com.kormaq.Kormaq /com/kormaq/Kormaq \
    org.freedesktop.DBus.Properties.Get string:com.kormaq.Kormaq "string:$1"
}

_demo_window_id() { # title: the id ListWindows gives the window with that title
  _demo_bus ListWindows 2>/dev/null | awk -v want="$1" '
    /uint32/ { id = $2; n = 0 }
    /string/ { n++; line = $0; sub(/^[^"]*"/, "", line); sub(/"$/, "", line); if (n == 2 && line == want) print id }'
}

_demo_wait() { # seconds, command...
  local tries=$(($1 * 10)); shift
  while ((tries-- > 0)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

_demo_saved_clip() { # the newest clip's path, once Kormaq lists one (ten seconds at most)
  local clip
  for _ in $(seq 1 100); do
    clip=$(_demo_property RecentClips 2>/dev/null | awk -F'"' '/string/ { print $2; exit }')
    [ -n "$clip" ] && { echo "$clip"; return 0; }
    sleep 0.1
  done
  return 1
}

_demo_keep_clip() { # clip, folder: copies the clip there and says what ffprobe sees in it
  local clip=$1 out=$2 video audio duration
  cp "$clip" "$out/"
  echo "demo: clip saved: $clip (copied to $out/$(basename "$clip"))"
  video=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,width,height -of csv=p=0 "$clip")
  audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$clip")
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip")
  echo "demo: video ${video//,/ }; audio ${audio//,/ }; ${duration} s"
}

demo_run() {
  local out=${KORMAQ_DEMO_DIR:-$root/demo-output}
  local title="Kormaq Demo"
  mkdir -p "$out" "$XDG_CONFIG_HOME/Kormaq"
  # The walkthrough would cover the desktop: this run has seen it.
  printf '[General]\nhasCompletedWalkthrough=true\n' >"$XDG_CONFIG_HOME/Kormaq/Kormaq.conf"

  KORMAQ_LOG_STDERR=1 "$build/Kormaq/kormaq" >"$out/kormaq.log" 2>&1 &
  KORMAQ_DEMO_PIDS+=($!)
  _demo_wait 20 _demo_property State || { echo "demo: Kormaq did not come up; see $out/kormaq.log" >&2; return 1; }

  ffplay -hide_banner -loglevel error -window_title "$title" -x 640 -y 360 -f lavfi \
    "testsrc2=size=640x360:rate=30[out0];sine=frequency=440:sample_rate=48000[out1]" >"$out/demo-window.log" 2>&1 &
  KORMAQ_DEMO_PIDS+=($!)
  local id=""
  for _ in $(seq 1 100); do
    id=$(_demo_window_id "$title")
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "demo: the demo window was not listed" >&2; return 1; }
  echo "demo: choosing \"$title\" (window $id)"
  _demo_bus SelectWindow "uint32:$id" >/dev/null || { echo "demo: Kormaq refused the window" >&2; return 1; }
  _demo_wait 10 sh -c "dbus-send --session --print-reply --dest=com.kormaq.Kormaq /com/kormaq/Kormaq \
    org.freedesktop.DBus.Properties.Get string:com.kormaq.Kormaq string:State | grep -q capturing"

  sleep 1
  echo "demo: pressing Alt+Super+C, recording five seconds"
  xdotool key --clearmodifiers alt+super+c
  sleep 5
  xdotool key --clearmodifiers alt+super+c

  local clip
  clip=$(_demo_saved_clip) || { echo "demo: no clip was saved; see $out/kormaq.log" >&2; return 1; }
  sleep 1.5 # the panel fades in
  import -window root "$out/kormaq-demo-desktop.png"
  _demo_keep_clip "$clip" "$out"
  echo "demo: screenshot of the desktop with the panel: $out/kormaq-demo-desktop.png"
}

# The same on the headless GNOME (Wayland) session of services_start: the demo window is chosen in
# the desktop portal's real dialog (answered as a user would, through its accessibility tree), its
# program chosen for sound, five seconds recorded over the bus (this desktop gives programs no
# global shortcut), and the clip and a screenshot are kept.
demo_wayland_run() {
  local out=${KORMAQ_DEMO_DIR:-$root/demo-output}
  local title="Kormaq Wayland Demo"
  local tools=$root/tests/support/wayland
  local pids=()
  [ -n "${KORMAQ_WAYLAND_ENV:-}" ] && [ -s "$KORMAQ_WAYLAND_ENV" ] ||
    { echo "demo: the Wayland session did not start; see the services' logs" >&2; return 1; }
  mkdir -p "$out"
  (
    # Everything from here on lives in the Wayland session only.
    unset DISPLAY XAUTHORITY PULSE_SERVER QT_QPA_PLATFORM
    set -a
    # shellcheck disable=SC1090
    source "$KORMAQ_WAYLAND_ENV"
    set +a
    mkdir -p "$HOME/Videos" "$XDG_CONFIG_HOME/Kormaq"
    printf '[General]\nhasCompletedWalkthrough=true\n' >"$XDG_CONFIG_HOME/Kormaq/Kormaq.conf"

    KORMAQ_LOG_STDERR=1 QT_QPA_PLATFORM=wayland "$build/Kormaq/kormaq" >"$out/kormaq-wayland.log" 2>&1 &
    pids+=($!)
    SDL_VIDEODRIVER=wayland SDL_AUDIODRIVER=pulseaudio ffplay -hide_banner -loglevel error \
      -window_title "$title" -f lavfi \
      "testsrc2=size=640x360:rate=30[out0];sine=frequency=440:sample_rate=48000[out1]" \
      >"$out/demo-window.log" 2>&1 &
    pids+=($!)
    trap 'kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null' EXIT
    trap 'exit 130' INT TERM
    _demo_wait 20 _demo_property State || { echo "demo: Kormaq did not come up; see $out/kormaq-wayland.log" >&2; exit 1; }
    grep -q "Desktop backend: wayland" "$out/kormaq-wayland.log" ||
      { echo "demo: Kormaq did not choose the Wayland backend" >&2; exit 1; }

    _demo_wait 15 sh -c "dbus-send --session --print-reply --dest=com.kormaq.Kormaq /com/kormaq/Kormaq \
      com.kormaq.Kormaq.ListSoundSources | grep -q '\"ffplay\"'" ||
      { echo "demo: the demo window's sound did not reach the sound server" >&2; exit 1; }
    _demo_bus SelectSoundSource string:ffplay >/dev/null
    echo "demo: choosing \"$title\" in the desktop's screen share dialog"
    dbus-send --session --print-reply --reply-timeout=120000 --dest=com.kormaq.Kormaq /com/kormaq/Kormaq \
      com.kormaq.Kormaq.ChooseWindow >"$out/choose-window.reply" 2>&1 &
    local choosing=$!
    /usr/bin/python3 "$tools/portal-dialog.py" --window "$title" ||
      { echo "demo: the dialog could not be answered" >&2; exit 1; }
    wait "$choosing" && grep -q "boolean true" "$out/choose-window.reply" ||
      { echo "demo: no window was captured; see $out/kormaq-wayland.log" >&2; exit 1; }

    sleep 1
    echo "demo: recording five seconds"
    _demo_bus ToggleRecording >/dev/null
    sleep 5
    _demo_bus ToggleRecording >/dev/null

    local clip
    clip=$(_demo_saved_clip) || { echo "demo: no clip was saved; see $out/kormaq-wayland.log" >&2; exit 1; }
    sleep 1.5 # the panel fades in
    /usr/bin/python3 "$tools/screenshot.py" "$out/kormaq-wayland-demo-desktop.png" ||
      echo "demo: no screenshot could be taken" >&2
    _demo_keep_clip "$clip" "$out"
    echo "demo: screenshot of the desktop with the panel: $out/kormaq-wayland-demo-desktop.png"
  )
}
