# shellcheck shell=bash disable=SC2154
# Shared by the reliability scripts beside this file (sourced, not run): the Release build, emulated peers on
# loopback, the station under its own Xvfb in a fresh folder, the operator's steps through xdotool, and the
# cleanup that stops every process started here on exit or Ctrl-C. Everything is written below bench-run/NAME/ of
# the repository (and build/rel/ by the build).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin=${NOMIK_BUILD:-$root/build/rel}
# Another station executable to run (an A/B comparison against a copy of an older build); the other peers stay
# those of the build.
station_bin=${NOMIK_STATION:-$bin/src/nomik}
# Likewise for the workplaces that send the events.
sender_bin=${NOMIK_SENDER:-$bin/tools/workplace-emulator/workplace-emulator}
run=$root/bench-run/$bench_name
station_dir=$run/station
cache=$station_dir/NomikCache
operator_password=1111 # person 1 of the generated sample
mds_password=bench
mds_port=2001 # the station's default central port
station_port=8882
workplace_port=8082
pids=()

cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
    for i in "${pids[@]}"; do
        # A process that does not stop within 20 s is killed.
        for _ in $(seq 100); do kill -0 "$i" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$i" 2>/dev/null || true
        wait "$i" 2>/dev/null || true
    done
    pids=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s.%N; }
# elapsed FROM [TO]: seconds between two now() values, to the millisecond.
elapsed() { awk -v a="$1" -v b="${2:-$(now)}" 'BEGIN { printf "%.3f", b - a }'; }

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, polling every 0.1 s.
wait_for() {
    local limit=$(($1 * 10))
    shift
    for ((n = 0; n < limit; n++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    return 1
}
port_busy() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }
alive() { kill -0 "$1" 2>/dev/null; }
forget_pid() {
    local keep=() p
    for p in "${pids[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
    pids=("${keep[@]}")
}

build() {
    echo "== building (Release, $bin)"
    cmake -S "$root" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNOMIK_SANITIZE= >/dev/null
    cmake --build "$bin" -j "${NOMIK_JOBS:-2}" --target nomik mds-emulator workplace-emulator >/dev/null
    local p
    for p in "127.0.0.1 $mds_port" "127.0.0.1 $station_port" "127.0.0.2 $workplace_port"; do
        # shellcheck disable=SC2086
        if port_busy $p; then
            echo "port ${p/ /:} is in use; stop what uses it (a station, the demo?) and try again" >&2
            exit 1
        fi
    done
    rm -rf "$run"
    mkdir -p "$cache"
}

# central PERSONS: the sample central database, every computer on the one workplace address 127.0.0.2.
central() {
    "$bin/tools/mds-emulator/mds-emulator" generate --db "$run/central.db" --persons "$1" --seed 20 >/dev/null
    sqlite3 "$run/central.db" "UPDATE Comps SET TCP_IP = '127.0.0.2';"
}

# The settings: the protocol window takes every reader, card window k (0..11) the k-th reader of the sample and
# the one after it, so that every window has events to show.
write_params() {
    local attrs='IdentificationHO="True" AccessGranted="True" Pass="True" ArmPartition="True" DisarmPartition="True"'
    attrs+=' QueryArmPartition="True" QueryDisarmPartition="True" AccessDenied="True" AccessDeniedAll="True"'
    attrs+=' AccessOpen="True" AccessRestore="True" ColorStop="255" ColorWarning="65535" ColorDefault="-16777211"'
    attrs+=' Derive="True"'
    local readers k
    readers=$(sqlite3 -separator '|' "$run/central.db" "
        SELECT c.GIndex, d.Gindex, r.Gindex FROM DevItems r JOIN RSLines d ON d.id = r.DeviceID
        JOIN Comps c ON c.ID = r.ComputerID WHERE r.ItemType = 8 ORDER BY c.ID, d.id, r.id;")
    {
        echo '<?xml version="1.0" encoding="Windows-1251"?>'
        echo '<Setting>'
        echo "<NetSetting IPAdress=\"127.0.0.1\" iHostPort=\"$workplace_port\" ChangeIPAdress=\"False\"/>"
        echo '<Windows>'
        for k in protocol $(seq 0 11); do
            local element=window$k
            [ "$k" = protocol ] && element=protocol
            echo "<$element State=\"1\" $attrs>"
            echo "$readers" | awk -F'|' -v a="$attrs" -v k="$k" '
                { n = NR - 1; on = (k == "protocol") || (n % 12 == k) || ((n + 1) % 12 == k) }
                $1 != comp { if (dev != "") print "</device" dev ">"; if (comp != "") print "</computer" comp ">";
                             comp = $1; dev = ""; print "<computer" comp " State=\"1\" " a ">" }
                $2 != dev  { if (dev != "") print "</device" dev ">"; dev = $2; print "<device" dev " State=\"1\" " a ">" }
                { print "<reader" $3 " State=\"" (on ? 2 : 1) "\" " a "/>" }
                END { if (dev != "") print "</device" dev ">"; if (comp != "") print "</computer" comp ">" }'
            echo "</$element>"
        done
        echo '</Windows>'
        echo '</Setting>'
    } >"$cache/param.xml"
    printf '[Authorisation]\non=0\n[MDS]\nPassword=%s\n' "$mds_password" >"$station_dir/zentar.ini"
}

# start NAME COMMAND...: a peer in the background, its output in NAME.log; waits for its "listening on" line.
# The process id is left in $started.
start() {
    local name=$1
    shift
    "$@" >"$run/$name.log" 2>&1 &
    started=$!
    pids+=("$started")
    if ! wait_for 20 grep -q "^listening on" "$run/$name.log"; then
        echo "$name did not start:" >&2
        cat "$run/$name.log" >&2
        exit 1
    fi
}

start_mds() {
    start "mds-$1" "$bin/tools/mds-emulator/mds-emulator" --port "$mds_port" --db "$run/central.db" \
        --password "$mds_password"
    mds_pid=$started
}
stop_mds() {
    kill -KILL "$mds_pid" 2>/dev/null || true
    wait "$mds_pid" 2>/dev/null || true
    forget_pid "$mds_pid"
}

start_workplace() {
    start workplace "$bin/tools/workplace-emulator/workplace-emulator" --bind 127.0.0.2 --listen "$workplace_port"
}

start_xvfb() {
    exec 4>"$run/display"
    Xvfb -displayfd 4 -screen 0 1920x1200x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
    pids+=($!)
    wait_for 20 test -s "$run/display" || {
        echo "Xvfb did not start" >&2
        exit 1
    }
    DISPLAY=:$(head -n1 "$run/display")
    export DISPLAY
}

# The whole set-up of a run: the build, a central database of COUNT persons served by the emulated server, a
# workplace, Xvfb and the station in its folder, logged in. Ends the script when the station does not log in.
start_logged_in_station() {
    build
    central "$1"
    write_params
    start_xvfb
    start_mds 1
    start_workplace
    start_station station
    log_in || {
        echo "the station did not log in; see $station_log" >&2
        exit 1
    }
}

# start_station NAME: the station in its folder, its output in NAME.log; its lock file stays below bench-run/.
start_station() {
    station_log=$run/$1.log
    (cd "$station_dir" && TMPDIR=$run QT_QPA_PLATFORM=xcb exec "$station_bin") >"$station_log" 2>&1 &
    station_pid=$!
    pids+=("$station_pid")
}

# The visible windows of the station whose caption is exactly $1 (names are compared here: xdotool's own pattern
# misses Cyrillic captions outside a UTF-8 locale).
station_windows() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$station_pid" --name '' 2>/dev/null); do
        [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
    done
    return 0
}
# The control window: the smallest visible "Nomik" window.
control_window() {
    local id best='' area=0 w h
    for id in $(station_windows Nomik); do
        eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=')"
        w=$WIDTH h=$HEIGHT
        if [ -z "$best" ] || [ $((w * h)) -lt "$area" ]; then best=$id area=$((w * h)); fi
    done
    echo "$best"
}

# type_into WINDOW TEXT: the text into a window's focused box, then Return.
type_into() {
    xdotool windowfocus "$1" 2>/dev/null || return 0
    xdotool key ctrl+a BackSpace
    xdotool type --delay 40 "$2"
    xdotool key Return
}

# The station's visible dialog windows (the login, message boxes).
station_dialogs() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$station_pid" --name '' 2>/dev/null); do
        if xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG; then
            echo "$id"
        fi
    done
    return 0
}
# Confirms every message box the station shows (Return on each), as an operator would.
confirm_dialogs() {
    local id
    for id in $(station_dialogs); do
        xdotool windowfocus "$id" 2>/dev/null && xdotool key Return
    done
    return 0
}

# Logs in with the operator's password; true once the station listens (its first registration pass).
log_in() {
    local w
    for _ in $(seq 12); do
        alive "$station_pid" || return 1
        w=$(station_windows Nomik | tail -n1)
        [ -n "$w" ] && type_into "$w" "$operator_password"
        if wait_for 10 port_busy 127.0.0.1 "$station_port"; then return 0; fi
    done
    return 1
}

# menu UPKEYS: a menu entry through the control window, counted from the end: 1 "Выход", 16 "Протокол",
# 16 - k "Окно #k".
menu() {
    local control before
    control=$(control_window)
    [ -n "$control" ] || return 1
    before=$(station_windows Nomik | wc -l)
    xdotool windowfocus "$control"
    xdotool key space
    wait_for 10 bash -c "[ \$(for id in \$(xdotool search --onlyvisible --pid $station_pid --name '' 2>/dev/null); do
        [ \"\$(xdotool getwindowname \$id)\" = Nomik ] && echo \$id; done | wc -l) -gt $before ]" || return 1
    # shellcheck disable=SC2046
    xdotool key --delay 30 $(printf 'Up %.0s' $(seq "$1")) Return
}

# Opens the protocol window and the twelve card windows.
open_all_windows() {
    local k title
    for k in $(seq 0 12); do
        title=Протокол
        [ "$k" -gt 0 ] && title="Окно #$k"
        menu $((16 - k)) || return 1
        wait_for 20 bash -c "[ -n \"\$(for id in \$(xdotool search --onlyvisible --pid $station_pid --name '' 2>/dev/null); do
            [ \"\$(xdotool getwindowname \$id)\" = '$title' ] && echo \$id; done)\" ]" || return 1
    done
}

# Exits through the menu with the password; true once the process has ended.
exit_station() {
    local control id
    control=$(control_window)
    menu 1 || return 1
    for _ in $(seq 6); do
        for id in $(station_windows Nomik); do
            [ "$id" != "$control" ] && type_into "$id" "$operator_password"
        done
        if wait_for 10 bash -c "! kill -0 $station_pid 2>/dev/null"; then
            wait "$station_pid" 2>/dev/null || true
            forget_pid "$station_pid"
            return 0
        fi
    done
    return 1
}

stored_events() { sqlite3 "$cache/Cache.db" "SELECT count(*) FROM protocol;" 2>/dev/null || echo "?"; }

# senders NAME COUNT EPS N: N workplaces sending COUNT events each at EPS a second over one connection each, on
# loopback. Their process ids are left in $sender_pids.
senders() {
    local name=$1 count=$2 rate=$3 n=$4 k
    sender_pids=()
    for k in $(seq "$n"); do
        "$sender_bin" --listen 0 --station "127.0.0.1:$station_port" \
            --db "$run/central.db" --count "$count" --rate "$rate" --seed "$k" --in-flight 1 \
            >"$run/$name-$k.log" 2>&1 &
        pids+=($!)
        sender_pids+=($!)
    done
}
# The events the senders of NAME saw answered normally, summed.
answered() {
    cat "$run/$1"-*.log 2>/dev/null | sed -n 's/^sent [0-9]* calls, \([0-9]*\) answered normally$/\1/p' |
        awk '{ s += $1 } END { print s + 0 }'
}
# wait_senders SECONDS: waits for the senders to end; those still running then are stopped (they print their counts).
wait_senders() {
    local limit=$(($1 * 10)) p n
    for ((n = 0; n < limit; n++)); do
        local running=0
        for p in "${sender_pids[@]}"; do alive "$p" && running=1; done
        [ "$running" = 0 ] && break
        sleep 0.1
    done
    for p in "${sender_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for p in "${sender_pids[@]}"; do wait "$p" 2>/dev/null || true; forget_pid "$p"; done
}

# cpu_seconds PID: the processor time (user and system) a running process has used so far; empty once it is gone.
cpu_seconds() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    stat=${stat##*) } # the fields after the command name
    echo "$stat" | awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($12 + $13) / hz }'
}

# log_value PATTERN: the last line of the station's log that matches.
log_line() { grep -a -- "$1" "$station_log" | tail -n1 || true; }
