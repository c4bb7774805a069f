# Starts the services the tests need, on private sockets and displays under one temporary
# folder, and stops them by process id. Sourced by scripts/test and scripts/run.
#   services_start   exports DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER, XDG_RUNTIME_DIR, HOME
#                    for the X11 desktop, then starts the Wayland session (wayland_session_start)
#                    and exports KORMAQ_WAYLAND_ENV when it came up
#                    and the KDE session (kde_session_start), exporting KORMAQ_KDE_ENV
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

_services_bus_config() { # type, address: a bus of that type that lets everyone in and starts nothing
  cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>$1</type>
  <listen>$2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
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
  # It starts no service on demand: the desktop portal installed for the Wayland session must
  # not come up on the X11 desktop's bus.
  _services_bus_config session "$DBUS_SESSION_BUS_ADDRESS" >"$dir/session-bus.conf"
  _services_spawn dbus dbus-daemon --config-file="$dir/session-bus.conf" --nofork --nopidfile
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

  # The Wayland tests skip without it; the X11 tests never need it.
  if [ "${KORMAQ_WAYLAND_SESSION:-on}" = off ]; then
    _services_log "Wayland session not started (KORMAQ_WAYLAND_SESSION=off)"
  elif ! wayland_session_start; then
    _services_log "Wayland session did not start; the Wayland tests will skip"
    wayland_session_stop
  fi
  if [ "${KORMAQ_KDE_SESSION:-on}" = off ]; then
    _services_log "KDE session not started (KORMAQ_KDE_SESSION=off)"
  elif ! kde_session_start; then
    _services_log "KDE session did not start; the KDE tests will skip"
    kde_session_stop
  fi
}

services_stop() {
  local i pid
  kde_session_stop
  wayland_session_stop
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

# The Wayland session: a headless GNOME Shell with PipeWire, pipewire-pulse and the real desktop
# portal, as private as the X11 desktop and invisible to its tests (a runtime folder, buses and
# home of its own). Its environment goes to the file exported as KORMAQ_WAYLAND_ENV: NAME=value
# lines whose values hold no spaces, quotes or shell characters, so a shell may source it.
# DISPLAY is never in it: a program run with it sees a Wayland session only.

KORMAQ_WAYLAND_PIDS=()
KORMAQ_WAYLAND_RUNTIME=""
_wayland_dir=""
_wayland_vars=()

# Nothing of the X11 desktop; accessibility on, since the dialog tools read the portal's widgets.
_wayland_unset=(DISPLAY XAUTHORITY WAYLAND_DISPLAY PULSE_SERVER QT_QPA_PLATFORM SESSION_MANAGER
  LANGUAGE GTK_A11Y NO_AT_BRIDGE)

_wayland_env() { # command...: runs a command or function in the Wayland session's environment
  (
    unset "${_wayland_unset[@]}"
    export "${_wayland_vars[@]}"
    "$@"
  )
}

_wayland_spawn() { # name, command...: starts a process of the session, logs into its folder
  local name=$1; shift
  # The C locale names the portal's buttons as the dialog tools expect. A crash leaves no core
  # file in the working folder.
  (
    unset "${_wayland_unset[@]}"
    export "${_wayland_vars[@]}" LC_ALL=C.UTF-8
    ulimit -c 0
    cd "$_wayland_dir" || exit
    exec "$@"
  ) >"$_wayland_dir/$name.log" 2>&1 &
  KORMAQ_WAYLAND_PIDS+=($!)
  # GNOME Shell 43 crashes on its way out after SIGTERM, and the portal's GNOME backend when a
  # session closes over its open dialog (the bus starts it again): no job reports of those.
  disown $!
}

_wayland_wait() { # seconds, pid, command...: retries the command while the process `pid` lives
  local limit=$1 pid=$2; shift 2
  local tries=$((limit * 20))
  while ((tries-- > 0)); do
    _wayland_env "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

_wayland_has_name() { # bus name: true when someone owns it on the session's bus
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q "boolean true"
}

_wayland_source_types() { # the ScreenCast portal's AvailableSourceTypes, e.g. 3 (monitor, window)
  dbus-send --session --print-reply=literal --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.portal.ScreenCast string:AvailableSourceTypes 2>/dev/null | awk '{print $NF}'
}

_wayland_overview_is() { # true|false
  dbus-send --session --print-reply=literal --dest=org.gnome.Shell /org/gnome/Shell \
    org.freedesktop.DBus.Properties.Get string:org.gnome.Shell string:OverviewActive | grep -qw "$1"
}

_wayland_leave_overview() {
  dbus-send --session --print-reply --dest=org.gnome.Shell /org/gnome/Shell org.freedesktop.DBus.Properties.Set \
    string:org.gnome.Shell string:OverviewActive variant:boolean:false && _wayland_overview_is false
}

_wayland_offers_screencast() { [ -n "$(_wayland_source_types)" ]; }

_wayland_null_sink_is_default() { [ "$(pactl get-default-sink)" = null ]; }

_wayland_fail() { _services_log "wayland: $*; logs in $_wayland_dir"; return 1; }

wayland_session_start() {
  local begin=$EPOCHREALTIME
  _wayland_dir=$KORMAQ_SERVICE_DIR/wayland
  local home=$_wayland_dir/home
  mkdir -p "$home/Videos" "$home/.config/glib-2.0/settings" "$home/.local/share" "$home/.cache"
  # The sockets live in the runtime folder, and a socket's path has at most 107 bytes.
  local run=$KORMAQ_SERVICE_DIR/wl
  if ((${#run} > 60)); then run=$(mktemp -d /tmp/kqwl.XXXXXX); else mkdir -p "$run"; fi
  chmod 700 "$run"
  KORMAQ_WAYLAND_RUNTIME=$run
  local display=kormaq-wayland
  _wayland_vars=(
    XDG_RUNTIME_DIR="$run" PIPEWIRE_RUNTIME_DIR="$run" HOME="$home"
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/system_bus"
    XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland GSETTINGS_BACKEND=keyfile
  )
  local v
  for v in "${_wayland_vars[@]}"; do
    [[ $v =~ ^[A-Z_]+=[A-Za-z0-9_./:,+=-]+$ ]] || _wayland_fail "unusual characters in $v" || return 1
  done
  printf 'XDG_VIDEOS_DIR="$HOME/Videos"\n' >"$home/.config/user-dirs.dirs"
  # Settings read by every GLib program of the session from one file (no dconf service): no
  # screen lock or blanking however long the tests run, no animations, no banners over dialogs.
  cat >"$home/.config/glib-2.0/settings/keyfile" <<'KEYFILE'
[org/gnome/desktop/interface]
enable-animations=false
[org/gnome/desktop/session]
idle-delay=uint32 0
[org/gnome/desktop/screensaver]
lock-enabled=false
idle-activation-enabled=false
[org/gnome/desktop/lockdown]
disable-lock-screen=true
[org/gnome/desktop/notifications]
show-banners=false
[org/gnome/shell]
welcome-dialog-last-shown-version='999'
KEYFILE
  # GNOME Shell's start-up aborts without a system bus: a private one that activates nothing.
  _services_bus_config system "unix:path=$run/system_bus" >"$_wayland_dir/system-bus.conf"

  _wayland_spawn bus dbus-daemon --session --nofork --nopidfile --address="unix:path=$run/bus"
  local bus=$!
  _wayland_spawn system-bus dbus-daemon --config-file="$_wayland_dir/system-bus.conf" --nofork --nopidfile
  local system_bus=$!
  _wayland_wait 10 "$bus" test -S "$run/bus" || _wayland_fail "the session bus did not start" || return 1
  _wayland_wait 10 "$system_bus" test -S "$run/system_bus" || _wayland_fail "the system bus did not start" || return 1

  # The shell takes longest: it starts first, PipeWire's clients beside it.
  _wayland_spawn pipewire pipewire
  local pipewire=$!
  # KORMAQ_WAYLAND_MONITOR sizes the virtual monitor, e.g. 2560x1440 for a 1920x1080 window with
  # room around it.
  local monitor=${KORMAQ_WAYLAND_MONITOR:-1920x1080}
  [[ $monitor =~ ^[0-9]{3,5}x[0-9]{3,5}$ ]] || _wayland_fail "KORMAQ_WAYLAND_MONITOR is not WIDTHxHEIGHT: $monitor" || return 1
  _wayland_spawn gnome-shell gnome-shell --headless --wayland --no-x11 --virtual-monitor "$monitor" \
    --wayland-display="$display"
  local shell=$!
  _wayland_wait 10 "$pipewire" test -S "$run/pipewire-0" || _wayland_fail "pipewire did not start" || return 1
  _wayland_spawn wireplumber wireplumber
  _wayland_spawn pipewire-pulse pipewire-pulse
  local pulse=$!

  _wayland_wait 30 "$shell" test -S "$run/$display" || _wayland_fail "gnome-shell made no Wayland socket" || return 1
  local name
  for name in org.gnome.Mutter.ScreenCast org.gnome.Mutter.RemoteDesktop org.gnome.Shell; do
    _wayland_wait 30 "$shell" _wayland_has_name "$name" || _wayland_fail "gnome-shell did not take $name" || return 1
  done

  # What bus-activated services and the portal need to reach the compositor and the sound server.
  _wayland_vars+=(WAYLAND_DISPLAY="$display" PULSE_SERVER="unix:$run/pulse/native" QT_QPA_PLATFORM=wayland)
  _wayland_env dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME \
    DBUS_SYSTEM_BUS_ADDRESS GSETTINGS_BACKEND PULSE_SERVER ||
    _wayland_fail "the bus took no activation environment" || return 1

  # The GNOME backend first: the portal offers only the interfaces of the backends it finds.
  _wayland_spawn portal-gnome /usr/libexec/xdg-desktop-portal-gnome
  local portal_gnome=$!
  _wayland_wait 20 "$portal_gnome" _wayland_has_name org.freedesktop.impl.portal.desktop.gnome ||
    _wayland_fail "xdg-desktop-portal-gnome did not start" || return 1
  _wayland_spawn portal /usr/libexec/xdg-desktop-portal
  local portal=$!
  _wayland_wait 20 "$portal" _wayland_has_name org.freedesktop.portal.Desktop ||
    _wayland_fail "xdg-desktop-portal did not start" || return 1
  _wayland_wait 10 "$portal" _wayland_offers_screencast ||
    _wayland_fail "the portal offers no ScreenCast" || return 1

  # pipewire-pulse has no sink of its own here: a null sink, as on the X11 desktop.
  _wayland_wait 15 "$pulse" pactl info || _wayland_fail "pipewire-pulse does not answer" || return 1
  _wayland_env pactl load-module module-null-sink sink_name=null >/dev/null ||
    _wayland_fail "pipewire-pulse made no null sink" || return 1
  _wayland_wait 15 "$pulse" _wayland_null_sink_is_default ||
    _wayland_fail "the null sink did not become the default" || return 1

  # The shell's start-up ends in its overview, where windows show as thumbnails: the desktop
  # itself, once the overview has come.
  _wayland_wait 10 "$shell" _wayland_overview_is true || _services_log "wayland: gnome-shell showed no overview"
  _wayland_wait 10 "$shell" _wayland_leave_overview || _wayland_fail "gnome-shell stays in its overview" || return 1

  local file=$_wayland_dir/env
  printf '%s\n' "${_wayland_vars[@]}" >"$file"
  export KORMAQ_WAYLAND_ENV=$file
  local ms=$(((${EPOCHREALTIME/./} - ${begin/./}) / 1000))
  _services_log "ready: Wayland session $display (ScreenCast sources $(_wayland_env _wayland_source_types)) in $ms ms; environment in $file"
}

_wayland_owns() { # pid...: true while one of them runs with the session's runtime folder
  [ -n "$KORMAQ_WAYLAND_RUNTIME" ] || return 1
  local pid files=()
  for pid in "$@"; do [ "$pid" = "$$" ] || files+=("/proc/$pid/environ"); done
  ((${#files[@]} > 0)) && grep -qszxF "XDG_RUNTIME_DIR=$KORMAQ_WAYLAND_RUNTIME" "${files[@]}"
}

_wayland_session_processes() { # every process still running in the session, this shell aside
  [ -n "$KORMAQ_WAYLAND_RUNTIME" ] || return 0
  grep -lszxF "XDG_RUNTIME_DIR=$KORMAQ_WAYLAND_RUNTIME" /proc/[0-9]*/environ |
    sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | grep -vx "$$"
  return 0
}

_wayland_terminate() { # pid...: SIGTERM, two seconds' grace, then SIGKILL; the session's own only
  local pid pids=() tries=40
  for pid in "$@"; do
    _wayland_owns "$pid" && kill "$pid" 2>/dev/null && pids+=("$pid")
  done
  ((${#pids[@]} > 0)) || return 0
  while ((tries-- > 0)) && _wayland_owns "${pids[@]}"; do sleep 0.05; done
  for pid in "${pids[@]}"; do
    _wayland_owns "$pid" && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

wayland_session_stop() {
  local i pids=()
  for ((i = ${#KORMAQ_WAYLAND_PIDS[@]} - 1; i >= 0; i--)); do pids+=("${KORMAQ_WAYLAND_PIDS[i]}"); done
  ((${#pids[@]} == 0)) || _wayland_terminate "${pids[@]}"
  KORMAQ_WAYLAND_PIDS=()
  # Bus-activated services and whatever the shell spawned are children of no process above;
  # they carry the session's runtime folder in their environment.
  mapfile -t pids < <(_wayland_session_processes)
  ((${#pids[@]} == 0)) || _wayland_terminate "${pids[@]}"
  if [ -n "$KORMAQ_WAYLAND_RUNTIME" ] && [[ $KORMAQ_WAYLAND_RUNTIME != "$KORMAQ_SERVICE_DIR"/* ]]; then
    rm -rf "$KORMAQ_WAYLAND_RUNTIME"
  fi
  KORMAQ_WAYLAND_RUNTIME=""
  unset KORMAQ_WAYLAND_ENV
}

# The KDE session: a headless KWin (Wayland) with PipeWire, pipewire-pulse and the real desktop
# portal with its KDE backend (ScreenCast, GlobalShortcuts through KWin's kglobalaccel), as
# private as the GNOME one. Its environment goes to the file exported as KORMAQ_KDE_ENV, in the
# same form as KORMAQ_WAYLAND_ENV's.

KORMAQ_KDE_PIDS=()
KORMAQ_KDE_RUNTIME=""
_kde_dir=""
_kde_vars=()

_kde_env() { # command...: runs a command or function in the KDE session's environment
  (
    unset "${_wayland_unset[@]}"
    export "${_kde_vars[@]}"
    "$@"
  )
}

_kde_spawn() { # name, command...: starts a process of the session, logs into its folder
  local name=$1; shift
  (
    unset "${_wayland_unset[@]}"
    export "${_kde_vars[@]}" LC_ALL=C.UTF-8
    ulimit -c 0
    cd "$_kde_dir" || exit
    exec "$@"
  ) >"$_kde_dir/$name.log" 2>&1 &
  KORMAQ_KDE_PIDS+=($!)
  disown $!
}

_kde_wait() { # seconds, pid, command...: retries the command while the process `pid` lives
  local limit=$1 pid=$2; shift 2
  local tries=$((limit * 20))
  while ((tries-- > 0)); do
    _kde_env "$@" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

_kde_offers_shortcuts() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.portal.Desktop \
    /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.portal.GlobalShortcuts string:version >/dev/null 2>&1
}

_kde_fail() { _services_log "kde: $*; logs in $_kde_dir"; return 1; }

# What lets the tests answer the portal's screen chooser as a user: its widgets on the
# accessibility bus (Qt's bridge, at-spi2-core), and KWin's fake input for the click on a window's
# card, which offers no accessible action. Both only inside this private session.
_kde_chooser_kwin_env=(KWIN_WAYLAND_NO_PERMISSION_CHECKS=1)
_kde_chooser_portal_env=(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1)

kde_session_start() {
  local begin=$EPOCHREALTIME
  _kde_dir=$KORMAQ_SERVICE_DIR/kde
  local home=$_kde_dir/home
  mkdir -p "$home/Videos" "$home/.config" "$home/.local/share" "$home/.cache" "$_kde_dir/bin"
  local run=$KORMAQ_SERVICE_DIR/kd
  if ((${#run} > 60)); then run=$(mktemp -d /tmp/kqkd.XXXXXX); else mkdir -p "$run"; fi
  chmod 700 "$run"
  KORMAQ_KDE_RUNTIME=$run
  local display=kormaq-kde
  _kde_vars=(
    XDG_RUNTIME_DIR="$run" PIPEWIRE_RUNTIME_DIR="$run" HOME="$home"
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
    XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_SESSION_TYPE=wayland
  )
  printf 'XDG_VIDEOS_DIR="$HOME/Videos"\n' >"$home/.config/user-dirs.dirs"
  # No screen locker, and no settings application opened on the test's behalf.
  printf '[Daemon]\nAutolock=false\nLockOnResume=false\n' >"$home/.config/kscreenlockerrc"

  # KWin carries file capabilities, which a container may refuse to execute ("Operation not
  # permitted"); a copy without them runs. It keeps its name: KWin looks itself up by it.
  local kwin=/usr/bin/kwin_wayland
  [ -x "$kwin" ] || _kde_fail "kwin_wayland is not installed" || return 1
  if ! "$kwin" --version >/dev/null 2>&1; then
    cp "$kwin" "$_kde_dir/bin/kwin_wayland" || _kde_fail "kwin_wayland cannot be copied" || return 1
    kwin=$_kde_dir/bin/kwin_wayland
  fi

  _kde_spawn bus dbus-daemon --session --nofork --nopidfile --address="unix:path=$run/bus"
  local bus=$!
  _kde_wait 10 "$bus" test -S "$run/bus" || _kde_fail "the session bus did not start" || return 1
  _kde_spawn pipewire pipewire
  local pipewire=$!
  _kde_spawn kwin env "${_kde_chooser_kwin_env[@]}" "$kwin" --virtual --no-lockscreen --socket "$display" \
    --width 1920 --height 1080
  local kwin_pid=$!
  _kde_wait 10 "$pipewire" test -S "$run/pipewire-0" || _kde_fail "pipewire did not start" || return 1
  _kde_spawn wireplumber wireplumber
  _kde_spawn pipewire-pulse pipewire-pulse
  local pulse=$!
  _kde_wait 30 "$kwin_pid" test -S "$run/$display" || _kde_fail "kwin_wayland made no Wayland socket" || return 1
  _kde_wait 30 "$kwin_pid" _wayland_has_name org.kde.kglobalaccel ||
    _kde_fail "kwin_wayland did not take org.kde.kglobalaccel" || return 1

  _kde_vars+=(WAYLAND_DISPLAY="$display" PULSE_SERVER="unix:$run/pulse/native" QT_QPA_PLATFORM=wayland)
  _kde_env dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP KDE_FULL_SESSION \
    KDE_SESSION_VERSION XDG_SESSION_TYPE XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR HOME XDG_CONFIG_HOME \
    XDG_DATA_HOME XDG_CACHE_HOME PULSE_SERVER QT_QPA_PLATFORM ||
    _kde_fail "the bus took no activation environment" || return 1

  # The KDE backend before the front-end, which offers only the interfaces of the backends it finds.
  local backend=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
  [ -x "$backend" ] || backend=$(dpkg -L xdg-desktop-portal-kde 2>/dev/null | grep -m1 '/xdg-desktop-portal-kde$')
  [ -n "$backend" ] && [ -x "$backend" ] || _kde_fail "xdg-desktop-portal-kde is not installed" || return 1
  _kde_spawn portal-kde env "${_kde_chooser_portal_env[@]}" "$backend"
  local portal_kde=$!
  _kde_wait 20 "$portal_kde" _wayland_has_name org.freedesktop.impl.portal.desktop.kde ||
    _kde_fail "xdg-desktop-portal-kde did not start" || return 1
  _kde_spawn portal /usr/libexec/xdg-desktop-portal
  local portal=$!
  _kde_wait 20 "$portal" _wayland_has_name org.freedesktop.portal.Desktop ||
    _kde_fail "xdg-desktop-portal did not start" || return 1
  _kde_wait 10 "$portal" _kde_offers_shortcuts || _kde_fail "the portal offers no GlobalShortcuts" || return 1

  _kde_wait 15 "$pulse" pactl info || _kde_fail "pipewire-pulse does not answer" || return 1
  _kde_env pactl load-module module-null-sink sink_name=null >/dev/null ||
    _kde_fail "pipewire-pulse made no null sink" || return 1
  _kde_wait 15 "$pulse" _wayland_null_sink_is_default || _kde_fail "the null sink did not become the default" || return 1

  _kde_plasma_start || return 1

  local file=$_kde_dir/env
  printf '%s\n' "${_kde_vars[@]}" >"$file"
  export KORMAQ_KDE_ENV=$file
  local ms=$(((${EPOCHREALTIME/./} - ${begin/./}) / 1000))
  _services_log "ready: KDE session $display (ScreenCast sources $(_kde_env _wayland_source_types)) in $ms ms; environment in $file"
}

_kde_plasma_has_host() { # true once a panel's tray has registered with the watcher
  dbus-send --session --print-reply=literal --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
    string:IsStatusNotifierHostRegistered | grep -qw true
}

# Plasma's own panel on the headless KWin: kded5 serves org.kde.StatusNotifierWatcher (its
# statusnotifierwatcher module loads at start in a KDE session, KDE_FULL_SESSION and
# KDE_SESSION_VERSION=5); plasmashell lays out its default panel (the desktop shell's layout, with
# the system tray) on the first start in this home, hosts the tray's items and serves
# org.freedesktop.Notifications. Both are stopped with the session.
_kde_plasma_start() {
  command -v plasmashell >/dev/null && command -v kded5 >/dev/null ||
    _kde_fail "plasmashell or kded5 is not installed" || return 1
  [ -d /usr/share/plasma/shells/org.kde.plasma.desktop ] ||
    _kde_fail "Plasma's desktop shell is not installed (plasma-desktop)" || return 1
  # kded5's modules that would post notifications of their own (low disk space) stay off.
  printf '[Module-freespacenotifier]\nautoload=false\n[Module-remotenotifier]\nautoload=false\n' \
    >"$_kde_dir/home/.config/kded5rc"
  _kde_spawn kded5 kded5
  local kded=$!
  _kde_wait 30 "$kded" _wayland_has_name org.kde.StatusNotifierWatcher ||
    _kde_fail "kded5 did not take org.kde.StatusNotifierWatcher" || return 1
  # A crash ends it rather than starting another shell in its place: the test fails, the log stays.
  _kde_spawn plasmashell plasmashell --no-respawn
  local shell=$!
  _kde_wait 60 "$shell" _wayland_has_name org.freedesktop.Notifications ||
    _kde_fail "plasmashell did not take org.freedesktop.Notifications" || return 1
  _kde_wait 60 "$shell" _kde_plasma_has_host || _kde_fail "plasmashell's tray did not register as a host" || return 1
}

_kde_owns() { # pid...: true while one of them runs with the session's runtime folder
  [ -n "$KORMAQ_KDE_RUNTIME" ] || return 1
  local pid files=()
  for pid in "$@"; do [ "$pid" = "$$" ] || files+=("/proc/$pid/environ"); done
  ((${#files[@]} > 0)) && grep -qszxF "XDG_RUNTIME_DIR=$KORMAQ_KDE_RUNTIME" "${files[@]}"
}

_kde_terminate() { # pid...: SIGTERM, two seconds' grace, then SIGKILL; the session's own only
  local pid pids=() tries=40
  for pid in "$@"; do
    _kde_owns "$pid" && kill "$pid" 2>/dev/null && pids+=("$pid")
  done
  ((${#pids[@]} > 0)) || return 0
  while ((tries-- > 0)) && _kde_owns "${pids[@]}"; do sleep 0.05; done
  for pid in "${pids[@]}"; do
    _kde_owns "$pid" && kill -9 "$pid" 2>/dev/null
  done
  return 0
}

kde_session_stop() {
  local i pids=()
  for ((i = ${#KORMAQ_KDE_PIDS[@]} - 1; i >= 0; i--)); do pids+=("${KORMAQ_KDE_PIDS[i]}"); done
  ((${#pids[@]} == 0)) || _kde_terminate "${pids[@]}"
  KORMAQ_KDE_PIDS=()
  # Bus-activated services carry the session's runtime folder in their environment.
  if [ -n "$KORMAQ_KDE_RUNTIME" ]; then
    mapfile -t pids < <(grep -lszxF "XDG_RUNTIME_DIR=$KORMAQ_KDE_RUNTIME" /proc/[0-9]*/environ |
      sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | grep -vx "$$")
    ((${#pids[@]} == 0)) || _kde_terminate "${pids[@]}"
  fi
  if [ -n "$KORMAQ_KDE_RUNTIME" ] && [[ $KORMAQ_KDE_RUNTIME != "$KORMAQ_SERVICE_DIR"/* ]]; then
    rm -rf "$KORMAQ_KDE_RUNTIME"
  fi
  KORMAQ_KDE_RUNTIME=""
  unset KORMAQ_KDE_ENV
}
