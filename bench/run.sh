#!/bin/bash
# Measures mervyx against the direct path, nginx and socat on loopback and prints one
# table; bench/README.md names the targets and scenarios. I rotate the targets' order
# each round, so that drift of the machine hits every target alike, and show medians.
#
#   bench/run.sh [build folder]     BENCH_ROUNDS (3), BENCH_SECONDS (3),
#                                   BENCH_SCENARIOS ("a b c d f"),
#                                   BENCH_F_ROUNDS (1), BENCH_F_SECONDS (60),
#                                   BENCH_MERVYX (the program; default
#                                   <build folder>/mervyx)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
rounds=${BENCH_ROUNDS:-3}
seconds=${BENCH_SECONDS:-3}
read -r -a scenarios <<<"${BENCH_SCENARIOS:-a b c d f}"
f_rounds=${BENCH_F_ROUNDS:-1}
f_seconds=${BENCH_F_SECONDS:-60}
mervyx=${BENCH_MERVYX:-$build/mervyx}
warmup=0.5

echo_ip=127.0.0.201    # the game-server stand-in, and mervyx beside it
nginx_ip=127.0.0.202
socat_ip=127.0.0.203
player_ip=127.0.0.210
server_port=27016
relay_port=27015
game_ip=$echo_ip       # the game server of the scenario at hand
mervyx_dir=.           # mervyx's working folder
# Scenario f: its game server (and mervyx beside it), nginx, the players, the
# browsers and the forged senders (ports of one address).
public_ip=127.0.0.220
public_nginx_ip=127.0.0.221
public_player_ip=127.0.0.222
public_browser_ip=127.0.0.223
public_forger_ip=127.0.0.224

for tool in "$mervyx" "$build/bench/bench_echo" "$build/bench/bench_load" "$build/bench/bench_public"; do
    [ -x "$tool" ] || { echo "run.sh: $tool is missing; build first (make bench)" >&2; exit 1; }
done
for cmd in nginx socat ss; do
    command -v "$cmd" >/dev/null || { echo "run.sh: $cmd is missing (scripts/deps.sh bench)" >&2; exit 1; }
done
stream_module=/usr/lib/nginx/modules/ngx_stream_module.so
[ -f "$stream_module" ] || { echo "run.sh: $stream_module is missing (libnginx-mod-stream)" >&2; exit 1; }

work=$(mktemp -d /tmp/mervyx-bench.XXXXXX)
results="$work/results"
: >"$results"
echo_pid=""
relay_pid=""

# The children of a pid, by pid (socat's players, nginx's worker).
children_of() { ps -o pid= --ppid "$1" 2>/dev/null || true; }

# Ends one process and the children it started, each by its own pid.
end_tree() {
    local pid=$1 kids kid
    kids=$(children_of "$pid")
    kill -TERM "$pid" 2>/dev/null || true
    for kid in $kids; do kill -TERM "$kid" 2>/dev/null || true; done
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for kid in $kids; do kill -KILL "$kid" 2>/dev/null || true; done
}

cleanup() {
    [ -n "$relay_pid" ] && end_tree "$relay_pid"
    [ -n "$echo_pid" ] && end_tree "$echo_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits up to 5 s until a UDP socket is bound on ip:port.
wait_bound() {
    for _ in $(seq 100); do
        [ -n "$(ss -Hlun "src $1:$2")" ] && return 0
        sleep 0.05
    done
    echo "run.sh: nothing bound on $1:$2" >&2
    return 1
}

# Waits up to 5 s until ip:port is free again.
wait_free() {
    for _ in $(seq 100); do
        [ -z "$(ss -Hlun "src $1:$2")" ] && return 0
        sleep 0.05
    done
}

write_nginx_conf() {
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
load_module $stream_module;
events { worker_connections 1024; }
stream {
    server {
        listen $nginx_ip:$relay_port udp;
        proxy_pass $game_ip:$server_port;
        proxy_bind $nginx_ip;
        proxy_timeout 60s;
    }
}
EOF
}

# Starts one target's relay; sets relay_pid and target (ip:port the players use).
start_target() {
    relay_pid=""
    case $1 in
    direct)
        target="$game_ip $server_port"
        return 0
        ;;
    mervyx)
        (cd "$mervyx_dir"; unset DISPLAY WAYLAND_DISPLAY; exec "$mervyx" $server_port $relay_port $game_ip \
            </dev/null >"$work/mervyx.out" 2>"$work/mervyx.err") &
        relay_pid=$!
        target="$game_ip $relay_port"
        wait_bound $game_ip $relay_port
        ;;
    nginx)
        nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
            </dev/null >"$work/nginx.out" 2>&1 &
        relay_pid=$!
        target="$nginx_ip $relay_port"
        wait_bound $nginx_ip $relay_port
        ;;
    socat)
        socat -T 60 "UDP4-LISTEN:$relay_port,bind=$socat_ip,fork,reuseaddr" \
            "UDP4:$game_ip:$server_port,bind=$socat_ip" </dev/null >"$work/socat.out" 2>&1 &
        relay_pid=$!
        target="$socat_ip $relay_port"
        wait_bound $socat_ip $relay_port
        ;;
    esac
}

stop_target() {
    [ -z "$relay_pid" ] && return 0
    end_tree "$relay_pid"
    relay_pid=""
    wait_free "${target% *}" "${target#* }"
}

scenario_args() {  # players, in flight, bytes, threads, pace (datagrams/s per player; 0: none)
    case $1 in
    a) echo "1 1 100 1 0" ;;
    b) echo "16 8 100 4 0" ;;
    c) echo "63 4 500 4 0" ;;
    d) echo "64 4 200 4 60" ;;
    esac
}

measure() {  # round scenario target
    local players window bytes threads pace line
    read -r players window bytes threads pace <<<"$(scenario_args "$2")"
    start_target "$3"
    # shellcheck disable=SC2086
    line=$("$build/bench/bench_load" --pace="$pace" $target $player_ip "$players" "$window" "$bytes" $warmup \
        "$seconds" "$threads" $relay_pid)
    stop_target
    echo "$1 $2 $3 $line" >>"$results"
    printf '  round %s  %s  %-6s  %s\n' "$1" "$2" "$3" "$line"
}

write_nginx_conf
"$build/bench/bench_echo" $echo_ip $server_port 4 900 2>"$work/echo.err" &
echo_pid=$!
wait_bound $echo_ip $server_port

echo "mervyx benchmark: $rounds rounds of ${seconds}s per measurement on $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
targets=(direct mervyx nginx socat)
for round in $(seq "$rounds"); do
    si=0
    for scenario in "${scenarios[@]}"; do
        [ "$scenario" = f ] && continue
        for k in 0 1 2 3; do
            measure "$round" "$scenario" "${targets[$(((k + round + si) % 4))]}"
        done
        si=$((si + 1))
    done
done

end_tree "$echo_pid"
echo_pid=""
grep -q "queries ignored" "$work/echo.err" && sed 's/^/  /' "$work/echo.err"

# The value of key in a line of key=value words, for both tables.
awk_field='function field(line, key,   n, i, kv) {
    n = split(line, kv, " ")
    for (i = 1; i <= n; i++)
        if (index(kv[i], key "=") == 1)
            return substr(kv[i], length(key) + 2)
    return ""
}
'
awk -v rounds="$rounds" "$awk_field"'
function median(key,   n, i, j, t, v) {
    n = split(vals[key], v, " ")
    for (i = 1; i <= n; i++)
        for (j = i + 1; j <= n; j++)
            if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
{
    s = $2; t = $3
    for (k = 1; k <= 5; k++) {
        name = k == 1 ? "rtps" : k == 2 ? "p50_us" : k == 3 ? "p99_us" : k == 4 ? "cpu_per_million" : "cores"
        vals[s, t, name] = vals[s, t, name] " " field($0, name)
    }
    lost[s, t] += field($0, "lost")
}
function m(s, t, name) { return median(s SUBSEP t SUBSEP name) }
function ran(s) { return (s SUBSEP "mervyx" SUBSEP "rtps") in vals }
function ratio(x, y) { return y > 0 ? sprintf("%.2f", x / y) : "-" }
END {
    split("direct mervyx nginx socat", T, " ")
    split("a b c d", S, " ")
    desc["a"] = "1 player x 1 in flight, 100 B"
    desc["b"] = "16 players x 8 in flight, 100 B"
    desc["c"] = "63 players x 4 in flight, 500 B"
    desc["d"] = "64 players x 60/s, 200 B"
    printf "\n| scenario | target | round trips/s | p50 us | p99 us | lost | CPU-s per 1M datagrams | cores |\n"
    printf "|---|---|---:|---:|---:|---:|---:|---:|\n"
    for (i = 1; i <= 4; i++)
        for (j = 1; j <= 4; j++) {
            s = S[i]; t = T[j]
            if (!ran(s))
                continue
            cpu = t == "direct" ? "-" : sprintf("%.2f", m(s, t, "cpu_per_million"))
            cores = t == "direct" ? "-" : sprintf("%.3f", m(s, t, "cores"))
            printf "| %s %s | %s | %.0f | %.1f | %.1f | %d | %s | %s |\n", s, desc[s], t, m(s, t, "rtps"),
                m(s, t, "p50_us"), m(s, t, "p99_us"), lost[s, t], cpu, cores
        }
    printf "\nRatios (medians of %d rounds):\n", rounds
    if (ran("a")) {
    d = m("a", "direct", "p50_us")
    am = m("a", "mervyx", "p50_us") - d; an = m("a", "nginx", "p50_us") - d; as = m("a", "socat", "p50_us") - d
    printf "  a  added p50 latency: mervyx %.1f us, nginx %.1f us, socat %.1f us; mervyx/nginx %s, mervyx/socat %s; p50 mervyx/direct %s\n",
        am, an, as, ratio(am, an), ratio(am, as), ratio(m("a", "mervyx", "p50_us"), d)
    }
    for (i = 2; i <= 3; i++) {
        s = S[i]
        if (!ran(s))
            continue
        printf "  %s  round trips/s mervyx/nginx %s, mervyx/socat %s, mervyx/direct %s; CPU per datagram mervyx/nginx %s, mervyx/socat %s\n",
            s, ratio(m(s, "mervyx", "rtps"), m(s, "nginx", "rtps")), ratio(m(s, "mervyx", "rtps"), m(s, "socat", "rtps")),
            ratio(m(s, "mervyx", "rtps"), m(s, "direct", "rtps")),
            ratio(m(s, "mervyx", "cpu_per_million"), m(s, "nginx", "cpu_per_million")),
            ratio(m(s, "mervyx", "cpu_per_million"), m(s, "socat", "cpu_per_million"))
    }
    if (!ran("d"))
        exit
    d50 = m("d", "direct", "p50_us"); d99 = m("d", "direct", "p99_us")
    printf "  d  cores used: mervyx %.3f, nginx %.3f, socat %.3f; mervyx/nginx %s; added p50 mervyx %.1f us, nginx %.1f us, mervyx/nginx %s; added p99 mervyx %.1f us, nginx %.1f us, mervyx/nginx %s; lost mervyx %d, nginx %d\n",
        m("d", "mervyx", "cores"), m("d", "nginx", "cores"), m("d", "socat", "cores"),
        ratio(m("d", "mervyx", "cores"), m("d", "nginx", "cores")),
        m("d", "mervyx", "p50_us") - d50, m("d", "nginx", "p50_us") - d50,
        ratio(m("d", "mervyx", "p50_us") - d50, m("d", "nginx", "p50_us") - d50),
        m("d", "mervyx", "p99_us") - d99, m("d", "nginx", "p99_us") - d99,
        ratio(m("d", "mervyx", "p99_us") - d99, m("d", "nginx", "p99_us") - d99),
        lost["d", "mervyx"], lost["d", "nginx"]
}' "$results"

# Scenario f: each target once a round, in a rotating order, then mervyx's
# ceiling. The stand-in answers every query, the relay's own too: mervyx runs
# in a folder whose master.ini names a loopback master server where nothing
# listens and web locations without a page, so its announcements stay here.
public_run() {  # mode seconds
    # shellcheck disable=SC2086
    "$build/bench/bench_public" "$1" $target $public_ip $public_player_ip $public_browser_ip $public_forger_ip "$2" \
        $relay_pid
}
if [[ " ${scenarios[*]} " == *" f "* ]]; then
    game_ip=$public_ip
    nginx_ip=$public_nginx_ip
    write_nginx_conf
    mervyx_dir="$work/f"
    mkdir -p "$mervyx_dir"
    printf 'serial=1\r\nmaster=%s\r\nmasterport=27900\r\nweb1=%s\r\nweb2=\r\n' $public_ip $public_ip \
        >"$mervyx_dir/master.ini"
    f_results="$work/results-f"
    : >"$f_results"
    f_targets=(direct mervyx nginx)
    echo
    echo "Scenario f: a public server, $f_rounds rounds of ${f_seconds}s per target, then mervyx's ceiling"
    for round in $(seq "$f_rounds"); do
        for k in 0 1 2; do
            t=${f_targets[$(((k + round) % 3))]}
            start_target "$t"
            line=$(public_run public "$f_seconds")
            stop_target
            echo "$t $line" >>"$f_results"
            printf '  round %s  f  %-6s  %s\n' "$round" "$t" "$line"
        done
        start_target mervyx
        line=$(public_run ceiling 6)
        stop_target
        echo "ceiling $line" >>"$f_results"
        printf '  round %s  f  ceiling  %s\n' "$round" "$line"
    done
    awk "$awk_field"'
    $1 == "ceiling" { ceilings = ceilings " " field($0, "ceiling"); refusals = refusals " " field($0, "refused"); next }
    {
        t = $1; n[t]++
        for (k = 1; k <= 6; k++) {
            name = k == 1 ? "joins" : k == 2 ? "joins_refused" : k == 3 ? "queries" : k == 4 ? "unanswered" : k == 5 ? "lost" : "misrouted"
            sum[t, name] += field($0, name)
        }
        cpu[t] = cpu[t] " " field($0, "cpu_per_million")
    }
    END {
        printf "\n| f target | joins | refused | queries | unanswered | player datagrams lost | misrouted | CPU-s per 1M datagrams (each round) |\n"
        printf "|---|---:|---:|---:|---:|---:|---:|---|\n"
        split("direct mervyx nginx", T, " ")
        for (j = 1; j <= 3; j++) {
            t = T[j]
            if (!n[t])
                continue
            printf "| %s | %d | %d | %d | %d | %d | %d | %s |\n", t, sum[t, "joins"], sum[t, "joins_refused"],
                sum[t, "queries"], sum[t, "unanswered"], sum[t, "lost"], sum[t, "misrouted"], t == "direct" ? "-" : cpu[t]
        }
        printf "\n  f  ceiling (newcomers a second at which mervyx first refused a join beside 32 players; 0: none up to 64; the rule allows 32):%s\n", ceilings
        printf "     refused joins by rate, rate:refused/joins:%s\n", refusals
    }' "$f_results"
fi

if [ -x "$build/bench/bench_pass" ]; then
    echo
    echo "Fixed costs of one pass (Google Benchmark):"
    "$build/bench/bench_pass" --benchmark_min_time=0.2 2>/dev/null | sed 's/^/  /'
fi
