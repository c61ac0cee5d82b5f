#!/bin/sh
# The archive's start-up script, and the checks the archive makes before it
# extracts anything.
#
# The part between the lines "# >>> before extraction" and "# <<<" is also
# copied by scripts/package into the archive's header (makeself's), which
# calls korvelin_display_check and korvelin_make_place before it extracts a
# byte: they refuse without a reachable X display, without room to unpack,
# or where no directory lets programs run, saying why; else they make the
# place the archive extracts into: a hidden, private, new directory in the
# directory the archive was started in (else in TMPDIR), on the same file
# system as a home typed there as a bare name, so that the installation
# renames the payload instead of copying it. The header checks the
# archive's checksums with korvelin_check and, whatever happens, removes
# from the place what it extracted there with korvelin_remove_place.
#
# After extraction the header starts the rest of this script as
# "sh ./run.sh" in the place, with USER_PWD (where the archive was started)
# exported. It runs the installer there, or from a copy in a directory of
# its own where programs may run, with the place as its working directory
# (the payload) and KORVELIN_START_DIR naming the start directory, which
# the home chooser opens in and resolves relative names against.
# shellcheck disable=SC2317 # the header calls what this script does not
set -u

# >>> before extraction
korvelin_say() {
  printf 'KORVELIN installer: %s\n' "$*" >&2
}

# Why the X display cannot be reached, or nothing. Only a local display is
# looked for: its socket, a file or (Linux) an abstract socket; a display
# over the network is left to the installer.
korvelin_display_problem() {
  if [ -z "${DISPLAY+set}" ]; then
    printf ': DISPLAY is not set'
    return
  fi
  case $DISPLAY in
  *:*) ;;
  *)
    printf ' "%s": it names no display' "$DISPLAY"
    return
    ;;
  esac
  korvelin_host=${DISPLAY%:*}
  korvelin_number=${DISPLAY##*:}
  korvelin_number=${korvelin_number%%.*}
  case $korvelin_host in
  "" | unix) ;;
  *) return ;;
  esac
  case $korvelin_number in
  "" | *[!0-9]*)
    printf ' "%s": it names no display' "$DISPLAY"
    return
    ;;
  esac
  korvelin_socket=/tmp/.X11-unix/X$korvelin_number
  [ ! -S "$korvelin_socket" ] || return
  [ -r /proc/net/unix ] || return
  awk -v path="@$korvelin_socket" '$NF == path { found = 1 } END { exit !found }' \
    /proc/net/unix && return
  printf ' "%s": no X server listens there' "$DISPLAY"
}

# Whether programs may run from directory $1 (not on a noexec mount, not
# forbidden otherwise): runs a copy of true there.
korvelin_runs_programs() {
  korvelin_probe=$(mktemp "$1/.korvelin-exec-probe.XXXXXX" 2>/dev/null) || return 1
  korvelin_true=/bin/true
  [ -f "$korvelin_true" ] || korvelin_true=/usr/bin/true
  cp "$korvelin_true" "$korvelin_probe" 2>/dev/null && chmod 700 "$korvelin_probe" &&
    "$korvelin_probe" 2>/dev/null
  korvelin_ran=$?
  rm -f "$korvelin_probe"
  return "$korvelin_ran"
}

# Prints the directory the installer is to run from: the place $1 (named $2
# in what it says, when given), else the runtime directory, else TMPDIR.
# Where programs may run in none, it says where it looked and returns 1.
korvelin_run_parent() {
  korvelin_tried=""
  for korvelin_parent in "$1" "${XDG_RUNTIME_DIR:-}" "${TMPDIR:-/tmp}"; do
    [ -n "$korvelin_parent" ] || continue
    if [ -d "$korvelin_parent" ] && korvelin_runs_programs "$korvelin_parent"; then
      printf '%s' "$korvelin_parent"
      return 0
    fi
    korvelin_shown=$korvelin_parent
    [ "$korvelin_parent" != "$1" ] || korvelin_shown=${2:-$1}
    korvelin_tried="$korvelin_tried
  $korvelin_shown: programs may not run there (a noexec mount)"
  done
  korvelin_say "nowhere to run the installer from:$korvelin_tried
Set TMPDIR to a directory where programs may run (one not mounted noexec,
that you may write) and start the archive again."
  return 1
}

# Says why where the X display cannot be reached, and returns 1.
korvelin_display_check() {
  korvelin_why=$(korvelin_display_problem)
  [ -n "$korvelin_why" ] || return 0
  korvelin_say "cannot open the X display$korvelin_why; start it from a desktop session"
  return 1
}

# Makes the place to extract into, for $1 KB: a new hidden directory where
# the archive was started, else in TMPDIR, whichever first has room; sets
# korvelin_place. Where it has no room, or programs may run nowhere, it
# says why and returns 1.
korvelin_make_place() {
  korvelin_place=""
  korvelin_no_room=""
  for korvelin_parent in "${USER_PWD:-$PWD}" "${TMPDIR:-/tmp}"; do
    case $korvelin_parent in
    /*) ;;
    *) korvelin_parent=$PWD/$korvelin_parent ;;
    esac
    korvelin_free=$(df -kP "$korvelin_parent" 2>/dev/null | awk 'NR == 2 { print $4 }')
    case $korvelin_free in
    "" | *[!0-9]*) ;;
    *)
      if [ "$korvelin_free" -lt "$1" ]; then
        korvelin_no_room="$korvelin_no_room
  $korvelin_parent: $korvelin_free KB free"
        continue
      fi
      ;;
    esac
    if korvelin_place=$(mktemp -d "$korvelin_parent/.KORVELIN-installer.XXXXXX" 2>&1); then
      break
    fi
    korvelin_no_room="$korvelin_no_room
  $korvelin_parent: ${korvelin_place##*: }"
    korvelin_place=""
  done
  if [ -z "$korvelin_place" ]; then
    korvelin_say "no room to unpack the installer and its files ($1 KB):$korvelin_no_room
Start the archive in a directory with room, or set TMPDIR to one."
    return 1
  fi
  if ! korvelin_run_parent "$korvelin_place" "$korvelin_parent" >/dev/null; then
    rmdir -- "$korvelin_place"
    korvelin_place=""
    return 1
  fi
  [ -z "$korvelin_no_room" ] || korvelin_say "unpacking into $korvelin_place, since$korvelin_no_room"
  return 0
}

# Checks the archive $1 against the size and the checksums it was packed
# with, saying what it checked; exits 2 where it is damaged. $totalsize,
# $filesizes, $SHA, $CRCsum, $MD5 and $skip are the header's.
# shellcheck disable=SC2154 # the header's variables
korvelin_check() {
  korvelin_offset=$(head -n "$skip" "$1" | wc -c | tr -d " ")
  korvelin_size=$(wc -c <"$1" | tr -d " ")
  if [ "$((korvelin_size - korvelin_offset))" -ne "$totalsize" ]; then
    korvelin_damaged "$1" "it is $korvelin_size bytes long, not the $((korvelin_offset + totalsize)) bytes it was packed as"
  fi
  korvelin_checked="its size"
  korvelin_i=1
  for korvelin_part in $filesizes; do
    korvelin_sha=$(echo "$SHA" | cut -d" " -f"$korvelin_i")
    korvelin_crc=$(echo "$CRCsum" | cut -d" " -f"$korvelin_i")
    korvelin_md5=$(echo "$MD5" | cut -d" " -f"$korvelin_i")
    if [ "${korvelin_sha:-0}" != 0000000000000000000000000000000000000000000000000000000000000000 ] &&
      command -v sha256sum >/dev/null 2>&1; then
      korvelin_what="SHA-256 checksum"
      korvelin_want=$korvelin_sha
      korvelin_got=$(MS_dd_Progress "$1" "$korvelin_offset" "$korvelin_part" | sha256sum | cut -b-64)
    elif [ "${korvelin_crc:-0}" != 0000000000 ]; then
      korvelin_what="CRC"
      korvelin_want=$korvelin_crc
      korvelin_got=$(MS_dd_Progress "$1" "$korvelin_offset" "$korvelin_part" | CMD_ENV=xpg4 cksum | awk '{ print $1 }')
    elif [ "${korvelin_md5:-0}" != 00000000000000000000000000000000 ] &&
      command -v md5sum >/dev/null 2>&1; then
      korvelin_what="MD5 checksum"
      korvelin_want=$korvelin_md5
      korvelin_got=$(MS_dd_Progress "$1" "$korvelin_offset" "$korvelin_part" | md5sum | cut -b-32)
    else
      korvelin_i=$((korvelin_i + 1))
      korvelin_offset=$((korvelin_offset + korvelin_part))
      continue
    fi
    [ "$noprogress" = y ] || printf '\r' >&2
    if [ "$korvelin_got" != "$korvelin_want" ]; then
      korvelin_damaged "$1" "its $korvelin_what is not the one it was packed with"
    fi
    korvelin_checked="its size and $korvelin_what"
    korvelin_i=$((korvelin_i + 1))
    korvelin_offset=$((korvelin_offset + korvelin_part))
  done
  [ "$quiet" = y ] || korvelin_say "$1 is whole: $korvelin_checked match what it was packed with."
}

korvelin_damaged() {
  korvelin_say "$1 is damaged: $2. Download it again."
  exit 2
}

# Removes from the place $1 what the archive extracted there (all of it, as
# it is now), then the place; anything else in it stays, with the place,
# and is named.
korvelin_remove_place() {
  [ -d "$1" ] || return 0
  for korvelin_entry in korvelin-installer run.sh _0 _1 _2; do
    rm -rf -- "${1:?}/$korvelin_entry"
  done
  if ! rmdir -- "$1" 2>/dev/null && [ -d "$1" ]; then
    # shellcheck disable=SC2012 # the names, for the user to read
    korvelin_say "kept $1: it holds what the archive did not put there:" "$(ls -A -- "$1" | tr '\n' ' ')"
  fi
}
# <<<

name=korvelin-installer
place=$PWD
run_dir=""
installer_pid=""
stopped_by=""

stop() {
  stopped_by=$1
  [ -z "$installer_pid" ] || kill -TERM "$installer_pid" 2>/dev/null
}

for signal in HUP INT QUIT TERM; do
  # shellcheck disable=SC2064 # each trap names its own signal
  trap "stop $signal" "$signal"
done

# Where the place may not run programs, the installer runs from a copy in a
# private directory of its own.
parent=$(korvelin_run_parent "$place") || exit 1
installer=$place/$name
if [ "$parent" != "$place" ]; then
  if ! run_dir=$(mktemp -d "$parent/korvelin-installer.XXXXXX") ||
    ! cp -- "$place/$name" "$run_dir/$name"; then
    korvelin_say "cannot copy the installer into ${run_dir:-$parent}"
    [ -z "$run_dir" ] || rm -rf -- "$run_dir"
    exit 1
  fi
  installer=$run_dir/$name
fi

start_dir=${USER_PWD:-$place}
# In the background, so that a signal to this script ends the wait at once
# and is passed on.
(KORVELIN_START_DIR=$start_dir && export KORVELIN_START_DIR && exec "$installer") &
installer_pid=$!
[ -z "$stopped_by" ] || stop "$stopped_by"
wait "$installer_pid"
status=$?
while [ -n "$stopped_by" ] && kill -0 "$installer_pid" 2>/dev/null; do
  wait "$installer_pid"
  status=$?
done
[ -z "$run_dir" ] || rm -rf -- "$run_dir"
exit "$status"
