#!/usr/bin/env bash
# Prints the path of the stand-in sequencer library for the checks under
# wine: ORVIK_SEQ_STANDIN when set, else one built into FOLDER with the host's
# C++ compiler ($CXX, else g++). Fails when neither is there.
#   tests/wine/standin.sh FOLDER
set -euo pipefail

if [[ -n ${ORVIK_SEQ_STANDIN:-} ]]; then
    [[ -f $ORVIK_SEQ_STANDIN ]] || { echo "standin.sh: ORVIK_SEQ_STANDIN names no file: $ORVIK_SEQ_STANDIN" >&2; exit 1; }
    echo "$ORVIK_SEQ_STANDIN"
    exit 0
fi
[[ $# -eq 1 && -d $1 ]] || { echo "usage: standin.sh FOLDER" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
library=$(cd "$1" && pwd)/liborvik-seq-standin.so
# libasound2-dev gives the header; RtMidi's development package brings it.
"${CXX:-g++}" -std=c++17 -O2 -Wall -Wextra -shared -fPIC -o "$library" "$here/SeqStandin.cpp" >&2
echo "$library"
