#!/bin/bash
# Stopping `sephost validate` stops the child process running a check that never returns: by
# the signal the tool receives (SIGTERM, SIGINT) and when the tool is killed outright (SIGKILL).
# usage: stop_kills_children.sh SEPHOST HANGING-LIBRARY
set -u
tool=$1
library=$2
status=0
for signal in TERM INT KILL; do
    "$tool" validate "$library" --factor 5 --include '^processing\.block_sizes$' \
        --timeout 600 >/dev/null 2>&1 &
    parent=$!
    child=""
    for _ in $(seq 100); do
        child=$(pgrep -P "$parent" | head -n1)
        [ -n "$child" ] && break
        sleep 0.05
    done
    if [ -z "$child" ]; then
        echo "SIG$signal: no child process appeared"
        kill -KILL "$parent" 2>/dev/null
        status=1
        continue
    fi
    sleep 0.3 # the child is now inside the module's endless loop
    kill "-$signal" "$parent"
    wait "$parent" 2>/dev/null
    for _ in $(seq 40); do
        kill -0 "$child" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$child" 2>/dev/null; then
        echo "SIG$signal to validate left its child $child running"
        kill -KILL "$child"
        status=1
    else
        echo "SIG$signal to validate ended its child too"
    fi
done
exit $status
