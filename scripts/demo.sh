# The main job of Kormaq on a private virtual desktop, for machines without a display:
# a demo window with a moving picture and a tone is chosen over the session bus, five seconds
# are recorded with the real shortcut, and the clip and a screenshot are kept.
# Sourced by scripts/run after services_start; uses $build and $root.
# shellcheck shell=bash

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

demo_run() {
  local out=${KORMAQ_DEMO_DIR:-$root/demo-output}
  local title="Kormaq Demo"
  local pids=()
  mkdir -p "$out" "$XDG_CONFIG_HOME/Kormaq"
  # The walkthrough would cover the desktop: this run has seen it.
  printf '[General]\nhasCompletedWalkthrough=true\n' >"$XDG_CONFIG_HOME/Kormaq/Kormaq.conf"

  "$build/Kormaq/kormaq" >"$out/kormaq.log" 2>&1 &
  pids+=($!)
  trap 'kill "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null; services_stop' EXIT
  _demo_wait 20 _demo_property State || { echo "demo: Kormaq did not come up; see $out/kormaq.log" >&2; return 1; }

  ffplay -hide_banner -loglevel error -window_title "$title" -x 640 -y 360 -f lavfi \
    "testsrc2=size=640x360:rate=30[out0];sine=frequency=440:sample_rate=48000[out1]" >"$out/demo-window.log" 2>&1 &
  pids+=($!)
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

  local clip=""
  for _ in $(seq 1 100); do
    clip=$(_demo_property RecentClips 2>/dev/null | awk -F'"' '/string/ { print $2; exit }')
    [ -n "$clip" ] && break
    sleep 0.1
  done
  [ -n "$clip" ] || { echo "demo: no clip was saved; see $out/kormaq.log" >&2; return 1; }
  sleep 1.5 # the panel fades in
  import -window root "$out/kormaq-demo-desktop.png"
  cp "$clip" "$out/"
  echo "demo: clip saved: $clip (copied to $out/$(basename "$clip"))"
  local video audio duration
  video=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,width,height -of csv=p=0 "$clip")
  audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$clip")
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$clip")
  echo "demo: video ${video//,/ }; audio ${audio//,/ }; ${duration} s"
  echo "demo: screenshot of the desktop with the panel: $out/kormaq-demo-desktop.png"
}
