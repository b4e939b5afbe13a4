#!/usr/bin/env bash
# The emulated central server killed (SIGKILL) twice while the station loads from it: during the start-up load
# (the station's second start, every one of PERSONS persons changed since its first, default 10,000), and during
# a reload that an UpdateDB call started after every person changed again. Each time the server stays away for
# DOWN seconds (default 5) while a workplace keeps sending events, then comes back.
#
#   bench/reliability/mds.sh [PERSONS] [DOWN]
#
# Prints, for each case, whether the station kept running and answering events on its cache, and the time from
# the server's return (its "listening on") to the station's "central server link up" in its log, which must be
# within 10 s. The failed load's message is confirmed as an operator would. Writes below bench-run/mds/.
# shellcheck disable=SC2034
bench_name=mds
# shellcheck source=bench/reliability/common.sh disable=SC2154
source "$(dirname "$0")/common.sh"
persons=${1:-10000}
down=${2:-5}

link_ups() { grep -ac "central server link up" "$station_log" || true; }
every_person_changed() {
    sqlite3 "$run/central.db" "UPDATE pList SET ChangeTime = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime');"
}
cached_persons() { sqlite3 "$cache/Cache.db" "SELECT count(*) FROM person;" 2>/dev/null || echo "?"; }

# reconnect NAME: brings the server back; reconnect_time is the seconds until the station's link is up again.
reconnect() {
    local before t0
    before=$(link_ups)
    start_mds "$1"
    t0=$(now)
    if wait_for 60 bash -c "[ \$(grep -ac 'central server link up' '$station_log') -gt $before ]"; then
        reconnect_time=$(elapsed "$t0")
    else
        reconnect_time="none within 60"
    fi
}

# events NAME: a workplace sends 5 events a second for DOWN seconds; prints how many the station answered.
events() {
    senders "$1" $((down * 5)) 5 1
    wait_senders $((down + 30))
    answered "$1"
}

# until_listening SECONDS: waits for the station's port, confirming its messages meanwhile.
until_listening() {
    for _ in $(seq "$1"); do
        port_busy 127.0.0.1 "$station_port" && return 0
        confirm_dialogs
        sleep 1
    done
    return 1
}

# update_db: an UpdateDB call to the station; its answer (or nothing) goes to update-db.answer.
update_db() {
    local body='<?xml version="1.0"?><methodCall><methodName>UpdateDB</methodName><params/></methodCall>'
    exec 5<>"/dev/tcp/127.0.0.1/$station_port"
    printf 'POST /xml-rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nConnection: close\r\n' >&5
    printf 'Content-Length: %d\r\n\r\n%s' "${#body}" "$body" >&5
    timeout 300 cat <&5 >"$run/update-db.answer" || true
    exec 5<&-
}

build
echo "== central database with $persons persons"
central "$persons"
write_params
start_xvfb
start_mds 1
start_workplace

echo "== first start: the whole cache loaded"
start_station first
t0=$(now)
log_in || { echo "the station did not log in; see $station_log" >&2; exit 1; }
first_load=$(elapsed "$t0")
persons0=$(cached_persons)
exit_station || { echo "the station did not exit through its menu" >&2; exit 1; }

echo "== case 1: the server killed during the start-up load"
every_person_changed
start_station station
# The password once the login dialog takes it; the load runs once the dialog is gone.
for _ in $(seq 300); do
    [ -n "$(station_dialogs)" ] && break
    sleep 0.1
done
logged_in=0
for _ in $(seq 30); do
    w=$(station_dialogs | tail -n1)
    [ -n "$w" ] && type_into "$w" "$operator_password"
    for _ in $(seq 30); do
        [ -z "$(station_dialogs)" ] && logged_in=1 && break 2
        sleep 0.1
    done
done
[ "$logged_in" = 1 ] || { echo "the station did not log in; see $station_log" >&2; exit 1; }
sleep 1
port_busy 127.0.0.1 "$station_port" && during1="no (the load had already ended)" || during1=yes
stop_mds
sleep "$down"
alive "$station_pid" && alive1=yes || alive1=no
import -window root "$run/case1-server-away.png"
reconnect 2
reconnect1=$reconnect_time
until_listening 60 && listening1=yes || listening1=no
persons1=$(cached_persons)
events1=$(events after1)

echo "== case 2: the server killed during a reload"
every_person_changed
update_db &
update_pid=$!
pids+=("$update_pid")
sleep 1
alive "$update_pid" && during2=yes || during2="no (the reload had already ended)"
stop_mds
events2=$(events down2)
alive "$station_pid" && alive2=yes || alive2=no
import -window root "$run/case2-server-away.png"
reconnect 3
reconnect2=$reconnect_time
for _ in $(seq 60); do
    alive "$update_pid" || break
    confirm_dialogs
    sleep 1
done
wait "$update_pid" 2>/dev/null || true
forget_pid "$update_pid"
grep -q "</methodResponse>" "$run/update-db.answer" 2>/dev/null && answered2=yes || answered2=no
events_after=$(events after2)
persons2=$(cached_persons)
confirm_dialogs
exit_station || echo "the station did not exit through its menu" >&2

echo "== results"
echo "first start: the whole cache ($persons0 persons) loaded and logged in within $first_load s"
echo "case 1, start-up load: killed during the load: $during1; station running while the server was away: $alive1"
echo "        reconnected $reconnect1 s after the server's return; start-up completed (listening): $listening1;"
echo "        persons in the cache: $persons1; events answered afterwards: $events1 of $((down * 5))"
echo "case 2, reload: killed during the reload: $during2; station running: $alive2;"
echo "        events answered while the server was away: $events2 of $((down * 5));"
echo "        reconnected $reconnect2 s after the server's return; the UpdateDB call answered: $answered2;"
echo "        events answered afterwards: $events_after of $((down * 5)); persons in the cache: $persons2"
echo "link and messages in the station's log (second start):"
grep -a "nomik.link\|nomik.sync\|critical\|warning" "$station_log" | sed 's/^/  /'
