#!/bin/sh
# The archive's start-up script. The archive (makeself) extracts itself into
# a fresh directory under TMPDIR, which may not allow running programs, and
# starts this script there as "sh ./run.sh", with USER_PWD and ARCHIVE_DIR
# exported. It runs the installer in a new directory beside the archive, so
# that a home typed as a bare name lands where the user finds it again, and
# afterwards removes only what it put there.
set -u

name=korvelin-installer
extracted=$PWD
dir=""
installer_pid=""
stopped_by=""

say() {
  printf 'KORVELIN installer: %s\n' "$*" >&2
}

# The directory that holds the archive file.
archive_dir() {
  case ${ARCHIVE_DIR:-.} in
  /*) printf '%s' "$ARCHIVE_DIR" ;;
  .) printf '%s' "${USER_PWD:-$PWD}" ;;
  *) printf '%s/%s' "${USER_PWD:-$PWD}" "${ARCHIVE_DIR#./}" ;;
  esac
}

# Makes a new directory KORVELIN-installer (or -2, -3, ... where taken) in
# $1, with mode $2 when given; sets dir, or why on failure.
make_new_dir() {
  base=$1/KORVELIN-installer
  try=$base
  n=1
  while :; do
    if why=$(mkdir ${2:+-m "$2"} -- "$try" 2>&1); then
      dir=$try
      return 0
    fi
    if [ ! -e "$try" ] && [ ! -L "$try" ]; then
      return 1
    fi
    n=$((n + 1))
    if [ "$n" -gt 100 ]; then
      why="$base and $base-2 to $base-100 are all taken"
      return 1
    fi
    try=$base-$n
  done
}

# Whether programs may run from directory $1 (not on a noexec mount, not
# forbidden otherwise): runs a copy of true there.
runs_programs() {
  probe=$1/.korvelin-exec-probe
  true_program=/bin/true
  [ -f "$true_program" ] || true_program=/usr/bin/true
  cp "$true_program" "$probe" 2>/dev/null && chmod 700 "$probe" && "$probe" 2>/dev/null
  ran=$?
  rm -f "$probe"
  return "$ran"
}

# Makes the directory the installer runs in: beside the archive, else a
# private one in the user's cache or runtime directory. Sets dir; says why
# on failure.
make_place() {
  beside=$(archive_dir)
  if make_new_dir "$beside"; then
    runs_programs "$dir" && return 0
    tried="$dir: programs may not run there (a noexec mount)"
    rmdir -- "$dir"
  else
    tried=$why
  fi
  # The cache first: a home typed as a bare name outlives the session there.
  cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
  [ -z "$cache" ] || mkdir -p -- "$cache" 2>/dev/null
  for parent in "$cache" "${XDG_RUNTIME_DIR:-}"; do
    [ -n "$parent" ] || continue
    why="$parent: not a directory"
    if [ -d "$parent" ] && make_new_dir "$parent" 700; then
      if runs_programs "$dir"; then
        say "the installer cannot run beside the archive ($tried)," \
          "so it runs in $dir"
        return 0
      fi
      why="$dir: programs may not run there (a noexec mount)"
      rmdir -- "$dir"
    fi
    tried="$tried
  $why"
  done
  say "nowhere to run the installer from:
  $tried
Copy the archive to a directory where programs may run (one not mounted
noexec, that you may write) and start it there again."
  return 1
}

# What entry $1 of the place holds: each name's type, mode, and for what is
# not a directory its size and modification time.
listing() {
  (
    cd "$dir" &&
      find "$1" -type d -exec stat -c '%n|%F|%a' {} + &&
      find "$1" ! -type d -exec stat -c '%n|%F|%a|%s|%Y' {} +
  ) | LC_ALL=C sort
}

inode() {
  stat -c %i -- "$1"
}

# Moves the installer and the payload into the place (a rename on the same
# file system, else a copy) and notes what they are.
move_in() {
  for entry in "$name" _0 _1 _2; do
    mv -- "$extracted/$entry" "$dir/$entry" || return 1
  done
  inode "$dir/$name" >"$extracted/.installer-inode" || return 1
  for entry in _0 _1 _2; do
    listing "$entry" >"$extracted/.listing$entry" || return 1
  done
}

# Removes what this script put into the place and is still as it was: the
# installer, and each staged entry only if it is exactly what the archive
# held (an installation moves them into the home; a failed one moves them
# back). The place itself goes only if that leaves it empty: it may hold the
# user's home.
clean_up() {
  if [ -f "$dir/$name" ] && [ ! -L "$dir/$name" ] &&
    [ "$(inode "$dir/$name")" = "$(cat "$extracted/.installer-inode" 2>/dev/null)" ]; then
    rm -f -- "$dir/$name"
  fi
  kept=""
  for entry in _0 _1 _2; do
    [ -e "$dir/$entry" ] || [ -L "$dir/$entry" ] || continue
    if listing "$entry" | cmp -s - "$extracted/.listing$entry"; then
      rm -rf -- "${dir:?}/$entry"
    else
      kept="$kept $entry"
    fi
  done
  [ -z "$kept" ] || say "kept$kept in $dir: changed since the archive made it"
  if ! rmdir -- "$dir" 2>/dev/null; then
    # shellcheck disable=SC2012 # the names, for the user to read
    say "kept $dir: it holds what the installation left there:" "$(ls -A -- "$dir" | tr '\n' ' ')"
  fi
}

# Removes a place whose filling failed before the installer ran: only the
# names this script moves in.
undo_move_in() {
  for entry in "$name" _0 _1 _2; do
    rm -rf -- "${dir:?}/$entry"
  done
  rmdir -- "$dir"
}

stop() {
  stopped_by=$1
  [ -z "$installer_pid" ] || kill -TERM "$installer_pid" 2>/dev/null
}

for signal in HUP INT QUIT TERM; do
  # shellcheck disable=SC2064 # each trap names its own signal
  trap "stop $signal" "$signal"
done

make_place || exit 1
if ! move_in || [ -n "$stopped_by" ]; then
  [ -n "$stopped_by" ] || say "cannot move the installer and its payload into $dir"
  undo_move_in
  exit 1
fi
# In the background, so that a signal to this script ends the wait at once
# and is passed on.
(cd "$dir" && exec "./$name") &
installer_pid=$!
[ -z "$stopped_by" ] || stop "$stopped_by"
wait "$installer_pid"
status=$?
while [ -n "$stopped_by" ] && kill -0 "$installer_pid" 2>/dev/null; do
  wait "$installer_pid"
  status=$?
done
clean_up
exit "$status"
