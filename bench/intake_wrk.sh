#!/usr/bin/env bash
# Event intake measured from outside with wrk: keep-alive POSTs of one NewNomikEvent document, at 1 and at 4
# connections, against the station's intake (bench_rpc_intake serve: real cache file, 5,000 persons, routing to
# 13 windows) and, alternated in the same run, against a reference C XML-RPC server (xmlrpc-c's Abyss server with
# a trivial handler, built here from Debian's libxmlrpc-core-c3-dev when it is installed). Loopback only.
#
#   bench/intake_wrk.sh [build dir, default build/rel] [seconds per run, default 10]
#
# NOMIK_PARSE_ASIDE=1 in the environment has the station parse request documents on a worker thread while another
# call is in progress (XmlRpcServer::Limits::parseAside).
#
# Prints calls/s, p99 and max latency per run (for the station also its longest main-thread stall during the run),
# then the station's own count of answered events, stored protocol rows and its longest main-thread stall overall.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/rel}
seconds=${2:-10}
intake="$build/bench/bench_rpc_intake"
[ -x "$intake" ] || { echo "build $intake first (cmake --build $build --target bench_rpc_intake)" >&2; exit 1; }
command -v wrk > /dev/null || { echo "wrk is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

station_port=18882
reference_port=18883

# One event: a listed person, a reader of the routed equipment, Cyrillic event text.
cat > "$work/event.xml" << 'XML'
<?xml version="1.0" encoding="UTF-8"?>
<methodCall><methodName>NewNomikEvent</methodName><params><param><value><struct><member><name>Event</name><value><int>32</int></value></member><member><name>Access</name><value><int>1</int></value></member><member><name>Time</name><value><dateTime.iso8601>20261213T10:15:30</dateTime.iso8601></value></member><member><name>HozOrgan</name><value><int>1234</int></value></member><member><name>EvName</name><value><string>Проход разрешён</string></value></member><member><name>ReaderIndex</name><value><int>1005</int></value></member><member><name>StopList</name><value><int>0</int></value></member></struct></value></param></params></methodCall>
XML
# The workplaces send Windows-1251; the reference server reads UTF-8 only.
sed 's/encoding="UTF-8"/encoding="windows-1251"/' "$work/event.xml" | iconv -f UTF-8 -t WINDOWS-1251 > "$work/event-1251.xml"

lua_for() {
    cat > "$2" << LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml"
local f = io.open("$1", "rb")
wrk.body = f:read("*a")
f:close()
LUA
}
lua_for "$work/event.xml" "$work/utf8.lua"
lua_for "$work/event-1251.xml" "$work/cp1251.lua"

wait_port() {
    for _ in $(seq 1 100); do
        if (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; then return 0; fi
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    return 1
}

reference=""
if command -v xmlrpc-c-config > /dev/null && cc -O2 -o "$work/xmlrpc_c_server" bench/reference/xmlrpc_c_server.c \
    $(xmlrpc-c-config abyss-server --libs) 2> "$work/cc.log"; then
    "$work/xmlrpc_c_server" "$reference_port" > "$work/reference.log" 2>&1 &
    pids+=($!)
    wait_port "$reference_port" && reference=yes
else
    echo "reference server not built (libxmlrpc-core-c3-dev missing?): station figures only"
fi

"$intake" serve "$station_port" 3600 > "$work/station.log" 2>&1 &
station_pid=$!
pids+=($station_pid)
wait_port "$station_port"

run() { # name port lua connections
    local threads=$(( $4 < 2 ? 1 : 2 ))
    local out
    out=$(wrk -t"$threads" -c"$4" -d"${seconds}s" --latency -s "$3" "http://127.0.0.1:$2/RPC2")
    local rate p99 max
    rate=$(awk '/^Requests\/sec:/ {print $2}' <<< "$out")
    p99=$(awk '$1 == "99%" {print $2}' <<< "$out")
    max=$(awk '$1 == "Latency" && NF >= 4 {print $4; exit}' <<< "$out")
    printf '%-34s %2d conn  %10s calls/s   p99 %8s   max %8s' "$1" "$4" "$rate" "$p99" "$max"
}

run_station() { # connections: the station's longest main-thread stall during the run is added
    kill -USR1 "$station_pid"
    sleep 0.2
    run "station (store + route)" "$station_port" "$work/cp1251.lua" "$1"
    kill -USR1 "$station_pid"
    sleep 0.2
    printf '   stall %s ms\n' "$(awk '/since the last mark/ {v = $(NF - 1)} END {print v}' "$work/station.log")"
}

for connections in 1 4; do
    if [ -n "$reference" ]; then
        run "reference (xmlrpc-c Abyss, trivial)" "$reference_port" "$work/utf8.lua" "$connections"
        echo
    fi
    run_station "$connections"
done

kill -TERM "$station_pid"
wait "$station_pid" || true
grep -v 'since the last mark' "$work/station.log"
