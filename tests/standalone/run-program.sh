#!/usr/bin/env bash
# The real program on a virtual display: it starts with a 633-wide window titled "Volantra" (also
# when the file on its command line cannot be read), a file given on the command line is opened and
# analysed, Ctrl+R renders it, Ctrl+Q quits cleanly, and no temporary file is left behind.
# Usage: run-program.sh PATH/TO/Volantra
set -euo pipefail
program="$(realpath "$1")"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "run-program: $*" >&2; exit 1; }

# Xvfb chooses a free display itself and says which once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

# Waits until a window has exactly this title; prints its id.
window_titled() {
    for _ in $(seq 600); do
        if id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.05
    done
    return 1
}

mkdir -p "$work/tmp" "$work/music" "$work/home"
# A home of its own: the program keeps its exchange file there, never in the user's.
export HOME="$work/home"
unset XDG_CONFIG_HOME
sox -n -r 48000 -c 2 -b 24 "$work/music/song.wav" synth 3 sine 1000 vol 0.1

# With a file that cannot be read: the empty window (the status label says why).
TMPDIR="$work/tmp" "$program" "$work/music/missing.wav" &
pid=$!
pids+=($pid)
id=$(window_titled Volantra) || fail "no window titled Volantra"
width=$(xwininfo -id "$id" | awk '/Width:/ {print $2}')
[ "$width" = 633 ] || fail "the window is $width wide, not 633"
kill "$pid"
wait "$pid" 2>/dev/null || true

# With a file on the command line (relative to the working folder, as a file manager passes it).
cd "$work/music"
TMPDIR="$work/tmp" "$program" song.wav &
pid=$!
pids+=($pid)
id=$(window_titled song) || fail "the file on the command line was not opened"
read -r left top < <(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')

# Ctrl+R renders once the analysis is done (until then Render is disabled and the key does nothing);
# a render has started as soon as its file exists.
started=""
for _ in $(seq 120); do
    # No window manager: a click on an inert spot gives the window the keyboard focus.
    xdotool mousemove $((left + 600)) $((top + 255)) click 1
    xdotool key ctrl+r
    sleep 0.25
    if [ -n "$(find "$work/tmp" -name '*.wav')" ]; then started=yes; break; fi
done
[ -n "$started" ] || fail "Ctrl+R did not start a render"
window_titled 'song\.wav Render1' >/dev/null || fail "the render did not finish"
renders=$(find "$work/tmp" -name '*.wav' | wc -l)
[ "$renders" = 1 ] || fail "expected one render file in the program's temporary folder, found $renders"

xdotool key ctrl+q
status=0
for _ in $(seq 400); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not quit"
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "the program exited with status $status"
left_behind=$(find "$work/tmp" -mindepth 1 | wc -l)
[ "$left_behind" = 0 ] || fail "temporary files left behind: $(find "$work/tmp" -mindepth 1)"
[ -f "$work/music/song.wav" ] || fail "the source file is gone"
[ -f "$HOME/.config/Kavri/VolantraTempResults.xml" ] || fail "the source measurement was not kept for the plug-in"
echo "run-program: window 633 wide, file opened from the command line, rendered by Ctrl+R, quit by Ctrl+Q, nothing left behind"
