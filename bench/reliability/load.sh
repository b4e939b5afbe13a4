#!/usr/bin/env bash
# Sustained load on the running station with all thirteen windows open: RATE events a second (default 1,000) for
# SECONDS (default 60) from CONNECTIONS workplaces (default 8, one connection each) on loopback. Then the operator
# exits with the password.
#
#   bench/reliability/load.sh [SECONDS] [RATE] [CONNECTIONS]
#
# Prints the events answered, those in the protocol table, what the protocol window showed at the end (its rows up
# to the grid's limit and the number of the last one), the main loop's stalls from the station's log, and how many
# different pictures of the protocol window were taken during the run (one every 5 s). Writes below
# bench-run/load/.
# shellcheck disable=SC2034
bench_name=load
# shellcheck source=bench/reliability/common.sh disable=SC2154
source "$(dirname "$0")/common.sh"
seconds=${1:-60}
rate=${2:-1000}
connections=${3:-8}
per_sender=$((rate * seconds / connections))

start_logged_in_station 2000
open_all_windows || { echo "could not open the windows; see $station_log" >&2; exit 1; }
import -window root "$run/windows-before.png"

echo "== $connections workplaces, $((rate / connections)) events/s each, $seconds s"
t0=$(now)
station_cpu0=$(cpu_seconds "$station_pid")
senders load "$per_sender" "$((rate / connections))" "$connections"
protocol=$(station_windows Протокол | head -n1)
shots=0
tick=0
declare -A sender_cpu=()
while :; do
    running=0
    for p in "${sender_pids[@]}"; do alive "$p" && running=1; done
    [ "$running" = 0 ] && break
    [ "$(elapsed "$t0" | cut -d. -f1)" -gt $((seconds * 3)) ] && break
    sleep 1
    # The senders' processor time, sampled every second while they run (the last second of each is not seen).
    for p in "${sender_pids[@]}"; do
        c=$(cpu_seconds "$p")
        [ -n "$c" ] && sender_cpu[$p]=$c
    done
    tick=$((tick + 1))
    [ $((tick % 5)) = 0 ] || continue
    xdotool windowraise "$protocol" 2>/dev/null || true
    import -window "$protocol" "$run/protocol-$shots.png" 2>/dev/null && shots=$((shots + 1))
done
wait_senders 10
took=$(elapsed "$t0")
station_cpu=$(awk -v a="$station_cpu0" -v b="$(cpu_seconds "$station_pid")" 'BEGIN { printf "%.2f", b - a }')
senders_cpu=$(printf '%s\n' "${sender_cpu[@]}" | awk '{ s += $1 } END { printf "%.2f", s }')
answered_events=$(answered load)
sent_events=$(cat "$run"/load-*.log | sed -n 's/^sent \([0-9]*\) calls.*/\1/p' | awk '{ s += $1 } END { print s + 0 }')
stored=$(stored_events)
distinct=$(md5sum "$run"/protocol-*.png 2>/dev/null | awk '{ print $1 }' | sort -u | wc -l)
import -window root "$run/windows-after.png"
alive "$station_pid" && running_after=yes || running_after=no

exit_station || echo "the station did not exit through its menu" >&2
shown=$(log_line "at the end the protocol window showed")
stalls=$(log_line "main loop: ")

echo "== results"
echo "events sent:                 $sent_events in $took s ($(awk -v n="$answered_events" -v t="$took" 'BEGIN { printf "%.0f", n / t }') answered/s)"
echo "events answered normally:    $answered_events"
# The senders' own window (first call to last answer): without the processes' start and the 5 s polling above.
sending=$(cat "$run"/load-*.log | sed -n 's/^sending took \([0-9.]*\) s$/\1/p' | sort -g | tail -n1)
if [ -n "$sending" ]; then
    echo "answered while sending:      $(awk -v n="$answered_events" -v t="$sending" 'BEGIN { printf "%.0f", n / t }')/s (the slowest sender took $sending s)"
fi
per_event() { awk -v c="$1" -v n="$answered_events" 'BEGIN { if (n > 0) printf "%.0f", c * 1e6 / n; else print "?" }'; }
echo "station CPU during the run:  $station_cpu s ($(per_event "$station_cpu") us an event)"
echo "senders' CPU (sampled):      $senders_cpu s ($(per_event "$senders_cpu") us an event)"
echo "load average at the end:     $(cut -d' ' -f1-3 /proc/loadavg)"
echo "rows in the protocol table:  $stored"
echo "station running at the end:  $running_after"
echo "protocol window at the end:  ${shown#*nomik.station: }"
echo "main loop:                   ${stalls#*nomik.station: }"
echo "stall warnings in the log:   $(grep -ac 'main loop stalled for' "$station_log" || true)"
echo "protocol window pictures:    $distinct different of $shots taken"
# A call cut off by the end of the run may have been stored without its answer arriving: stored lies between the
# answered and the sent.
if [ "$stored" -ge "$answered_events" ] && [ "$stored" -le "$sent_events" ]; then
    echo "none lost: every answered event is stored ($((stored - answered_events)) more were stored whose answer was cut off)"
else
    echo "MISMATCH: answered $answered_events, sent $sent_events, stored $stored"
fi
grid_rows=$(echo "$shown" | sed -n 's/.*showed \([0-9]*\) events.*/\1/p')
grid_last=$(echo "$shown" | sed -n 's/.*last numbered \([0-9]*\).*/\1/p')
limit=500 # the grid's default limit (ProtocolEntries)
expected_rows=$((stored < limit ? stored : limit))
if [ "${grid_rows:-x}" = "$expected_rows" ] && [ "${grid_last:-x}" = "$stored" ]; then
    echo "the protocol grid took every stored event: its last $expected_rows shown, numbered up to $grid_last"
else
    echo "MISMATCH: the protocol grid shows ${grid_rows:-?} rows numbered up to ${grid_last:-?}"
fi
