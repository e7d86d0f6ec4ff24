#!/usr/bin/env bash
# Regenerates notification.mp3: a short two-note chime (E6 then A6) with a soft
# attack and a bell-like decay. Needs sox with its mp3 format (libsox-fmt-mp3).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sox -n -r 44100 -c 1 "$tmp/a.wav" synth 0.35 sine 1318.5 sine 2637 fade q 0.005 0.35 0.3 vol 0.5
sox -n -r 44100 -c 1 "$tmp/b.wav" synth 0.55 sine 1760 sine 3520 fade q 0.005 0.55 0.5 vol 0.5
sox "$tmp/a.wav" "$tmp/b.wav" "$tmp/chime.wav" splice -q 0.30,0.05
sox "$tmp/chime.wav" -C 128 notification.mp3 gain -n -3
