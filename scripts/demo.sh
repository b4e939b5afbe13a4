#!/usr/bin/env bash
# Runs the station against emulated peers on loopback: a sample central database served by mds-emulator, two
# workplaces on 127.0.0.2 and 127.0.0.3 that register the station and send it events, and the authorisation
# service. The station runs in a fresh folder, demo-run/station, whose settings select the sample readers in the
# protocol window and in three card windows.
#
#   scripts/demo.sh              with a display: the operator logs in with the printed password and uses the station;
#                                the demo ends when the station exits
#   scripts/demo.sh --headless   (the default without a display) runs the station under Xvfb for about a minute,
#                                logs in and opens the windows as an operator would, saves screenshots to
#                                demo-shots/ and exits the station through its menu
#
# Every process the demo starts is stopped when it ends or on Ctrl-C. It writes only below demo-run/, demo-shots/
# and build/rel/ of this repository.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

headless=0
case "${1:-}" in
--headless) headless=1 ;;
"") if [ -z "${DISPLAY:-}" ]; then headless=1; fi ;;
*)
    echo "usage: scripts/demo.sh [--headless]" >&2
    exit 2
    ;;
esac

# The sample operator (person 1 of the generated data) and the central server's logon password.
operator_password=1111
mds_password=demo
mds_port=2001    # the station's default central port
station_port=8882
workplace_port=8082
event_rate=4     # events per second from each workplace
run_seconds=60   # headless run

run=$root/demo-run
shots=$root/demo-shots
bin=$root/build/rel
pids=()

cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port_busy() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, polling every 0.2 s.
wait_for() {
    local limit=$(($1 * 5))
    shift
    for ((n = 0; n < limit; n++)); do
        if "$@"; then return 0; fi
        sleep 0.2
    done
    return 1
}

# start NAME COMMAND...: runs a peer in the background with its output in demo-run/NAME.log and waits for its
# "listening on" line.
start() {
    local name=$1
    shift
    "$@" >"$run/$name.log" 2>&1 &
    pids+=($!)
    if ! wait_for 20 grep -q "^listening on" "$run/$name.log"; then
        echo "$name did not start:" >&2
        cat "$run/$name.log" >&2
        exit 1
    fi
}

echo "== dependencies"
bash scripts/install-deps.sh

echo "== building (Release, build/rel)"
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DNOMIK_SANITIZE= >/dev/null
cmake --build build/rel -j "${NOMIK_JOBS:-2}" --target nomik mds-emulator workplace-emulator auth-emulator

for p in "127.0.0.1 $mds_port" "127.0.0.1 $station_port" "127.0.0.1 2011" "127.0.0.2 $workplace_port" \
    "127.0.0.3 $workplace_port"; do
    # shellcheck disable=SC2086
    if port_busy $p; then
        echo "port ${p/ /:} is in use; stop what uses it (another station or demo?) and try again" >&2
        exit 1
    fi
done

rm -rf "$run" "$shots"
mkdir -p "$run/station/NomikCache" "$shots"

echo "== sample central database"
"$bin/tools/mds-emulator/mds-emulator" generate --db "$run/central.db" --persons 300 --seed 20
# Each sample computer gets its own loopback address: computer 1 is the workplace on 127.0.0.2, computer 2 the one
# on 127.0.0.3, computer 3 an address where no workplace answers.
sqlite3 "$run/central.db" "UPDATE Comps SET TCP_IP = '127.0.0.' || (ID + 1);"

# The settings file: the protocol window takes every reader of the two running workplaces; card window 1 the readers
# of controller 1.1, card window 2 those of controller 1.2, card window 3 those of computer 2.
write_params() {
    local attrs='IdentificationHO="True" AccessGranted="True" Pass="True" ArmPartition="True" DisarmPartition="True"'
    attrs+=' QueryArmPartition="True" QueryDisarmPartition="True" AccessDenied="True" AccessDeniedAll="True"'
    attrs+=' AccessOpen="True" AccessRestore="True" ColorStop="255" ColorWarning="65535" ColorDefault="-16777211"'
    attrs+=' Derive="True"'
    local -a windows=("protocol|c.ID IN (1, 2)" "window0|r.DeviceID = 1" "window1|r.DeviceID = 2" "window2|c.ID = 2")
    local w
    echo '<?xml version="1.0" encoding="Windows-1251"?>'
    echo '<Setting>'
    echo "<NetSetting IPAdress=\"127.0.0.1\" iHostPort=\"$workplace_port\" ChangeIPAdress=\"False\"/>"
    echo '<Windows>'
    for w in "${windows[@]}"; do
        echo "<${w%%|*} State=\"1\" $attrs>"
        sqlite3 -separator '|' "$run/central.db" "
            SELECT c.GIndex, d.Gindex, r.Gindex, CASE WHEN ${w#*|} THEN 2 ELSE 1 END
            FROM DevItems r JOIN RSLines d ON d.id = r.DeviceID JOIN Comps c ON c.ID = r.ComputerID
            WHERE r.ItemType = 8 ORDER BY c.ID, d.id, r.id;" |
            awk -F'|' -v a="$attrs" '
                $1 != comp { if (dev != "") print "</device" dev ">"; if (comp != "") print "</computer" comp ">";
                             comp = $1; dev = ""; print "<computer" comp " State=\"1\" " a ">" }
                $2 != dev  { if (dev != "") print "</device" dev ">"; dev = $2; print "<device" dev " State=\"1\" " a ">" }
                { print "<reader" $3 " State=\"" $4 "\" " a "/>" }
                END { if (dev != "") print "</device" dev ">"; if (comp != "") print "</computer" comp ">" }'
        echo "</${w%%|*}>"
    done
    echo '</Windows>'
    echo '</Setting>'
}
write_params >"$run/station/NomikCache/param.xml"
printf '[Authorisation]\non=1\n[MDS]\nPassword=%s\n' "$mds_password" >"$run/station/zentar.ini"

echo "== emulated peers"
start mds "$bin/tools/mds-emulator/mds-emulator" --port "$mds_port" --db "$run/central.db" --password "$mds_password"
start auth "$bin/tools/auth-emulator/auth-emulator" --password "$operator_password"
start workplace-2 "$bin/tools/workplace-emulator/workplace-emulator" --bind 127.0.0.2 --listen "$workplace_port"
start workplace-3 "$bin/tools/workplace-emulator/workplace-emulator" --bind 127.0.0.3 --listen "$workplace_port"

# Event senders: started once the station listens (the first registration pass opens its port).
senders=()
start_senders() {
    local count=$1 k
    for k in 2 3; do
        "$bin/tools/workplace-emulator/workplace-emulator" --bind "127.0.0.$k" --listen 0 \
            --station "127.0.0.1:$station_port" --db "$run/central.db" --rate "$event_rate" --count "$count" \
            --seed "$k" >"$run/events-$k.log" 2>&1 &
        pids+=($!)
        senders+=($!)
    done
}

report() {
    local sent=0 k n
    for k in 2 3; do
        n=$(sed -n 's/^sent [0-9]* calls, \([0-9]*\) answered normally$/\1/p' "$run/events-$k.log" 2>/dev/null || true)
        sent=$((sent + ${n:-0}))
    done
    local stored
    stored=$(sqlite3 "$run/station/NomikCache/Cache.db" "SELECT count(*) FROM protocol;" 2>/dev/null || echo "?")
    echo "== events answered by the station: $sent; stored in its protocol table: $stored"
}

station_start() {
    (cd "$run/station" && exec "$bin/src/nomik") >"$run/station.log" 2>&1 &
    station_pid=$!
    pids+=("$station_pid")
}

if [ "$headless" = 0 ]; then
    station_start
    echo
    echo "The station is starting in $run/station."
    echo "Operator password: $operator_password"
    echo "Its menu is on the tray icon \"Nomik\" (or the small control window where the desktop has no tray)."
    echo "Events start once the station has registered with the workplaces. Exit through the menu (\"Выход\")."
    # The operator may take a while over the password: wait for as long as the station runs.
    while kill -0 "$station_pid" 2>/dev/null && ! port_busy 127.0.0.1 "$station_port"; do
        sleep 0.5
    done
    if kill -0 "$station_pid" 2>/dev/null; then
        start_senders 100000
    fi
    wait "$station_pid" || true
    # The senders print what the station answered when they stop.
    for pid in "${senders[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${senders[@]}"; do wait "$pid" 2>/dev/null || true; done
    report
    exit 0
fi

echo "== station under Xvfb for about a minute"
exec 4>"$run/display"
Xvfb -displayfd 4 -screen 0 1280x900x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$run/display" || {
    echo "Xvfb did not start" >&2
    exit 1
}
DISPLAY=:$(head -n1 "$run/display")
export DISPLAY
station_start

shot() { import -window root "$shots/$1.png"; }
visible() { xdotool search --onlyvisible --name '^Nomik$' 2>/dev/null | tail -n1; }
# Waits until the last visible station window has the given size (the login dialog, the control window).
window_of_size() {
    local w g
    w=$(visible) || return 1
    [ -n "$w" ] || return 1
    g=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')
    [ "$g" = "$1" ]
}
# Types the password into the dialog that has the keyboard focus; with "click", clicks its password box first.
type_password() {
    if [ "${1:-}" = click ]; then
        local w
        w=$(visible)
        eval "$(xdotool getwindowgeometry --shell "$w")"
        # The password box lies in the upper part of the dialog.
        xdotool mousemove $((X + WIDTH / 2)) $((Y + 45)) click 1
        sleep 0.3
    fi
    xdotool type --delay 60 "$operator_password"
    xdotool key Return
}
# The control window's menu button, then an item by its place in the menu (the fixed look of this Xvfb screen).
menu_item() {
    xdotool mousemove 88 23 click 1
    sleep 0.8
    xdotool mousemove 120 "$1" click 1
    sleep 0.8
}

if ! wait_for 60 window_of_size 300x150; then
    echo "no login dialog appeared; see $run/station.log" >&2
    exit 1
fi
# The password box opens once the central link is up.
sleep 3
shot 1-login
type_password click
if ! wait_for 60 port_busy 127.0.0.1 "$station_port"; then
    echo "the station did not start listening; see $run/station.log" >&2
    shot error
    exit 1
fi
start_senders $((event_rate * (run_seconds - 15)))
sleep 2
menu_item 102 # Протокол
menu_item 127 # Окно #1
menu_item 152 # Окно #2
menu_item 177 # Окно #3
sleep 5
shot 2-windows
xdotool mousemove 88 23 click 1
sleep 0.8
shot 3-menu
xdotool key Escape
for pid in "${senders[@]}"; do wait "$pid" 2>/dev/null || true; done
sleep 2
shot 4-events
menu_item 479 # Выход
sleep 1
# Without a window manager the dialog may lie under the card windows; it has the keyboard focus all the same.
type_password
wait_for 30 bash -c "! kill -0 $station_pid 2>/dev/null" || echo "the station did not exit" >&2
echo "== screenshots in $shots"
report
