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
