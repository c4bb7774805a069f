# Starts the services the tests need, on private sockets and displays under one temporary
# folder, and stops them by process id. Sourced by scripts/test and scripts/run.
#   services_start   exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, XDG_RUNTIME_DIR, HOME
#   services_stop    stops what services_start started, newest first
# shellcheck shell=bash

KORMAQ_SERVICE_PIDS=()
KORMAQ_SERVICE_DIR=""

_services_log() { printf 'services: %s\n' "$*" >&2; }

_services_wait() { # seconds, command...: retries the command until it succeeds
  local limit=$1; shift
  local tries=$((limit * 10))
  while ((tries-- > 0)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

_services_spawn() { # name, command...: starts a service in the background, logs into the folder
  local name=$1; shift
  "$@" >"$KORMAQ_SERVICE_DIR/$name.log" 2>&1 &
  KORMAQ_SERVICE_PIDS+=($!)
}

services_start() {
  KORMAQ_SERVICE_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kormaq-services.XXXXXX")
  local dir=$KORMAQ_SERVICE_DIR
  mkdir -p "$dir/runtime" "$dir/home" "$dir/home/Videos"
  chmod 700 "$dir/runtime"

  # A home of its own, so tests never touch the developer's clips or settings.
  export HOME="$dir/home"
  export XDG_RUNTIME_DIR="$dir/runtime"
  export XDG_CONFIG_HOME="$dir/home/.config"
  export XDG_DATA_HOME="$dir/home/.local/share"
  export XDG_CACHE_HOME="$dir/home/.cache"
  mkdir -p "$XDG_CONFIG_HOME"
  printf 'XDG_VIDEOS_DIR="$HOME/Videos"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
  unset WAYLAND_DISPLAY SESSION_MANAGER
  export QT_QPA_PLATFORM=xcb

  # X server: -displayfd picks a free display, so several runs can share a machine.
  local displayfile="$dir/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension Composite 3>"$displayfile" \
    >"$dir/xvfb.log" 2>&1 &
  KORMAQ_SERVICE_PIDS+=($!)
  if ! _services_wait 20 test -s "$displayfile"; then
    _services_log "Xvfb did not start; see $dir/xvfb.log"; return 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$displayfile")"
  _services_wait 10 xdpyinfo || { _services_log "display $DISPLAY does not answer"; return 1; }

  # Session bus on a private socket.
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  _services_spawn dbus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
  _services_wait 10 test -S "$dir/bus" || { _services_log "dbus-daemon did not start"; return 1; }

  # A real window manager with EWMH, and a tray host for the status icon.
  _services_spawn openbox openbox --sm-disable
  _services_wait 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    { _services_log "openbox did not start"; return 1; }
  _services_spawn trayer trayer --edge top --align right --widthtype request --height 24 --SetDockType true

  # Sound server with a null sink; its monitor is what gets recorded.
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  _services_spawn pulseaudio pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n \
    --load=module-null-sink --load=module-native-protocol-unix --disable-shm=false
  _services_wait 15 pactl info || { _services_log "pulseaudio did not start; see $dir/pulseaudio.log"; return 1; }
  pactl set-default-sink null >/dev/null 2>&1 || true

  # Notification server, at the bottom right so it never hides Kormaq's own panel at the top.
  printf '[global]\n    origin = bottom-right\n    offset = 20x20\n' >"$dir/dunstrc"
  _services_spawn dunst dunst -config "$dir/dunstrc"
  _services_wait 10 sh -c 'dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q "boolean true"' ||
    { _services_log "dunst did not take the notification service"; return 1; }

  _services_log "ready: DISPLAY=$DISPLAY, bus and sound under $dir"
}

services_stop() {
  local i pid
  for ((i = ${#KORMAQ_SERVICE_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${KORMAQ_SERVICE_PIDS[i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${KORMAQ_SERVICE_PIDS[@]}"; do
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  KORMAQ_SERVICE_PIDS=()
  if [ -n "$KORMAQ_SERVICE_DIR" ] && [ -d "$KORMAQ_SERVICE_DIR" ]; then
    if [ -n "${KORMAQ_KEEP_SERVICE_DIR:-}" ]; then
      _services_log "kept $KORMAQ_SERVICE_DIR"
    else
      rm -rf "$KORMAQ_SERVICE_DIR"
    fi
  fi
  KORMAQ_SERVICE_DIR=""
}
