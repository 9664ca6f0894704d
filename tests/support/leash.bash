# Sourced by the scripts that give a test its display and its session bus: what they start ends with them,
# however they end. A clean-up of their own runs only when they end by themselves, not when they are killed
# outright (as CTest's time limit does) or when the clean-up itself fails half-way.

# `"${leash[@]}" <command…> &` starts a command that the kernel kills as soon as this shell ends. Once the leash
# holds, the command checks that this shell still runs: it may have ended a moment before.
leash=(setpriv --pdeathsig KILL -- bash -c '[[ $PPID == "$0" ]] || exit 125; exec "$@"' "$$")

# Ends processes this shell started, those not gone already: asks them first, so that they remove what they
# made (the display's lock file and socket), and kills those still there ten seconds later.
stop() {
    local pid i running=() tenths
    for pid in "$@"; do
        [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null && running+=("$pid")
    done
    for ((tenths = 0; tenths < 100 && ${#running[@]} > 0; tenths++)); do
        sleep 0.1
        for i in "${!running[@]}"; do
            if ! kill -0 "${running[i]}" 2>/dev/null; then
                wait "${running[i]}" 2>/dev/null
                unset 'running[i]'
            fi
        done
    done
    for pid in "${running[@]}"; do
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    return 0
}

# A script's end in one place: `trap finish EXIT` there, and a signal ends it through the same path.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
