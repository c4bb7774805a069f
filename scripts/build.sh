# Configures and builds into a folder. Sourced by scripts/test and scripts/run.
# shellcheck shell=bash
kormaq_build() { # build-dir, build-type
  local dir=$1 type=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
  fi
  # A later machine may have two cores; the build follows what this one has.
  cmake --build "$dir" -j"${KORMAQ_BUILD_JOBS:-$(nproc)}"
}
