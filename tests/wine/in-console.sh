#!/usr/bin/env bash
# Runs a Windows program under wine in a console, as from cmd.exe:
#   tests/wine/in-console.sh EXE [ARGS...]
# On a pseudo-terminal of its own (script(1)) wine gives the program its
# console; otherwise as tests/wine/run-exe.sh, whose status it exits with.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command=$(printf '%q ' "$here/run-exe.sh" "$@")
exec script -qefc "$command" /dev/null
