#!/bin/sh
# First run of the simulated instrument: provisions the default board of a configuration as a
# factory would before it reaches a user, through the instrument's own console commands:
#   h            human mode (the way in after every reset)
#   def          every setting to its factory value, stored in EEPROM and FRAM (human mode)
#   time ...     the clock set from this computer's UTC time (also copied into the DS3231)
#   quit         sleep
# then wakes it, checks that it boots in human mode and that its DS3231 holds today's date, and
# leaves it switched off awake, so that the next start boots at once.
#
#   scripts/first-run.sh PROGRAM CONFIG
#
# PROGRAM is the simulator (build/sim-fenwo/velso_board), CONFIG its configuration (fenwo). The
# default board directory is the simulator's: $XDG_DATA_HOME/velso/CONFIG, else
# ~/.local/share/velso/CONFIG. A board directory that exists already is left alone, so this runs
# once; a directory given to the simulator with --board is never touched.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 PROGRAM CONFIG" >&2
    exit 2
fi
program=$1
config=$2

if [ -n "${XDG_DATA_HOME:-}" ]; then
    board=$XDG_DATA_HOME/velso/$config
else
    board=${HOME:-.}/.local/share/velso/$config
fi
[ -e "$board" ] && exit 0

if [ ! -x "$program" ]; then
    echo "first-run: $program is not built" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velso-first-run.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "first-run: could not provision the $config board: $1" >&2
    echo "first-run: console output kept in $work.log" >&2
    cat "$work/provision.out" "$work/check.out" >"$work.log" 2>/dev/null || true
    rm -rf "$board" # it did not exist before: the next run tries again
    exit 1
}

# Console input is paced at the console's rate in virtual time; --fast never waits on the wall
# clock, so the whole session takes a moment. The clock is set to the second the input is built.
now=$(date -u '+%m/%d/%y %H:%M:%S')
today=${now% *}
printf 'h\rdef\rtime %s\rquit\r' "$now" >"$work/provision.in"
"$program" --fast --board "$board" --run-for 600s <"$work/provision.in" >"$work/provision.out" 2>&1 ||
    fail "the simulator failed"
grep -q "Defaults assigned in EEPROM and FRAM sys_samp" "$work/provision.out" ||
    fail "the defaults were not confirmed"

# Wake it (the waking byte is lost, as on the board) and read the DS3231. The run ends with the
# board awake, as if switched off at the bench, so that the next start shows a full boot.
printf '\rh\rtimeds\r' >"$work/check.in"
"$program" --fast --board "$board" --run-for 3s <"$work/check.in" >"$work/check.out" 2>&1 ||
    fail "the simulator failed on the check run"
tr -d '\r' <"$work/check.out" >"$work/check.txt"
# Human mode: the prompt stands before the first command's reply; no boot error, no power-on mark.
awk '/term time = /{exit} /^>/{found=1} END{exit !found}' "$work/check.txt" ||
    fail "it did not boot in human mode"
if grep -q -e "gBootError" -e '^[!?]$' "$work/check.txt"; then
    fail "it booted with a boot error"
fi

clock="clock set to $now UTC"
grep -q "^$today " "$work/check.txt" || clock="clock NOT set (the firmware refused 'time $now')"
echo "first-run: provisioned a new $config board in $board (factory defaults, human mode, $clock)"
