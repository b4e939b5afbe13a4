#!/usr/bin/env bash
# The station killed (SIGKILL) in the middle of a burst of events from CONNECTIONS workplaces (default 8, one
# connection each, as fast as it answers), BURST seconds (default 5) into it; then started again.
#
#   bench/reliability/kill9.sh [BURST] [CONNECTIONS]
#
# Prints the events answered before the kill, the rows of the protocol table after the restart (each answered
# event must be there; at most one more per connection, stored but killed before its answer left), and what the
# start-up replay showed in the protocol window. Writes below bench-run/kill9/.
# shellcheck disable=SC2034
bench_name=kill9
# shellcheck source=bench/reliability/common.sh disable=SC2154
source "$(dirname "$0")/common.sh"
burst=${1:-5}
connections=${2:-8}

start_logged_in_station 2000
menu 16 || { echo "could not open the protocol window" >&2; exit 1; }

echo "== $connections workplaces as fast as the station answers; SIGKILL after $burst s"
senders burst 1000000 0 "$connections"
sleep "$burst"
kill -KILL "$station_pid"
wait "$station_pid" 2>/dev/null || true
forget_pid "$station_pid"
wait_senders 0
answered_events=$(answered burst)

start_station restarted
log_in || { echo "the station did not log in after the kill; see $station_log" >&2; exit 1; }
wait_for 60 grep -q "stored protocol replayed" "$station_log" || true
replayed=$(log_line "stored protocol replayed")
stored=$(stored_events)
import -window root "$run/after-restart.png"
exit_station || echo "the station did not exit through its menu" >&2

echo "== results"
echo "events answered before the kill:  $answered_events"
echo "rows in the protocol table after: $stored"
echo "replay at the restart:            ${replayed#*nomik.sync: }"
last=$(echo "$replayed" | sed -n 's/.*last numbered \([0-9]*\).*/\1/p')
if [ "$stored" -ge "$answered_events" ] && [ "$stored" -le $((answered_events + connections)) ]; then
    echo "none lost: every answered event is stored ($((stored - answered_events)) stored but unanswered)"
else
    echo "MISMATCH: answered $answered_events, stored $stored"
fi
if [ "${last:-x}" = "$stored" ]; then echo "the replay showed every stored event again"; else echo "MISMATCH: the replay numbered up to ${last:-?}"; fi
