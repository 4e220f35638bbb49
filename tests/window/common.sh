# What the scripts that drive the built program share; sourced, with $work set to their folder.

# Runs a command until it succeeds, at most $1 seconds.
within() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        ((SECONDS < end)) || return 1
        sleep 0.1
    done
}

# Prints the logs that the programs of the test wrote, for a failure's report.
print_logs() {
    local log
    for log in "$work"/*.log; do
        echo "--- $(basename "$log")" >&2
        cat "$log" >&2
    done
}

# The outer (frame) geometry of the window $main as WIDTHxHEIGHT+X+Y, once the window manager
# framed it and told the frame.
frame_geometry() {
    local extents
    extents=$(xprop -id "$main" _NET_FRAME_EXTENTS | grep -o '[0-9]\+, [0-9]\+, [0-9]\+, [0-9]\+') ||
        return 1
    xwininfo -id "$main" | awk -v e="$extents" '
        /Absolute upper-left X/ {x = $4} /Absolute upper-left Y/ {y = $4}
        /Width:/ {w = $2} /Height:/ {h = $2}
        END {split(e, f, ", "); printf "%dx%d+%d+%d\n", w + f[1] + f[2], h + f[3] + f[4], x - f[1], y - f[3]}'
}
framed_as() { [ "$(frame_geometry)" = "$1" ]; }
