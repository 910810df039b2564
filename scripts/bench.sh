#!/usr/bin/env bash
# Runs the whole benchmark suite and prints each figure beside the reference measured in the
# same run (as a ratio where there is one). Takes about 20 minutes and a few GB of temporary
# books; BENCH_DIR=folder keeps the books there for the next run.
#
#   start to first paint, memory      the program's main page against a bare WebKitGTK window on
#                                     a blank page and on the built main page with no native side
#   memory with covers                five books with 3000 x 3000 covers against the same without
#                                     (PSS and anonymous pages; the native process's own growth)
#   CPU while playing                 the program against mpv --no-video --ao=null; its CPU per
#                                     frame against a bare window animating a copy of the meter
#                                     and a blank page's empty frames; with
#                                     OSTREL_BENCH_EARLIER_PROGRAM=another build's program, also
#                                     that build's and this one's in turns, five rounds
#   keys at 10,000 chapters           "/" and Ctrl+Q while a book of 10,000 chapters plays,
#                                     against a book of three
#   bridge round trip, status         the page-to-native call, get_audio_status via the dispatcher
#   the window's wait during scans    three 10-hour VBR books scanned from a 30 MB/s folder,
#                                     against the same scans on the window's thread
#   TrackInfo with a cover            a book's answer with a 3000 x 3000 cover, against the empty
#                                     command and the page's own parse of the same text
#   metadata, decoding, seeking       against ffprobe and the ffmpeg command line
#   first seek in a VBR MP3           against one read of the file (cat, pages cached)
#   bytes read from scan to resume    a 10-hour VBR MP3's scan, load and load in a new process,
#                                     each against the file's size
#   exact length of joined VBR MP3    against ffprobe -count_packets and one read of the file
#   files of no audio (scan, load)    against the scan of a real 1-hour MP3
#   add_note at 10,000 notes          against a plain write, flush and rename of the same bytes
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/local-node.sh
scripts/setup.sh >/dev/null

with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}
section() { printf '\n==== %s\n' "$*"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "== building (benchmarks in build-bench/, and the automation build the page measurements drive)"
# A folder of their own, so the developer's build/ keeps its options and its test binaries.
OSTREL_BUILD_DIR=build-bench scripts/build.sh -DOSTREL_BENCH=ON -DOSTREL_TESTS=OFF >/dev/null
cmake -S . -B build-automation -G Ninja -DOSTREL_AUTOMATION=ON -DOSTREL_BENCH=OFF >/dev/null
cmake --build build-automation --target ostrel >/dev/null

# The bare window's web view keeps its data and caches under XDG_DATA_HOME and XDG_CACHE_HOME:
# a temporary folder, so none of it stays in the home folder.
bare_home=$(mktemp -d)
books=${BENCH_DIR:-}
if [ -z "$books" ]; then
  books=$(mktemp -d)
  trap 'rm -rf "$books" "$bare_home"' EXIT
else
  trap 'rm -rf "$bare_home"' EXIT
fi
mkdir -p "$books"
books=$(cd "$books" && pwd) # the page measurements run from web/

section "start to first paint: the program's main page against a bare WebKitGTK window on a blank page and on the built main page without the native side (median of 5, taken in turns)"
bare_paint() {
  XDG_DATA_HOME="$bare_home/data" XDG_CACHE_HOME="$bare_home/cache" with_display build-bench/bench/shell/bare_window "$@" |
    sed -n 's/^first paint: \([0-9.]*\) ms/\1/p'
}
program_ms=() bare_ms=() pages_ms=()
for _ in 1 2 3 4 5; do
  program_ms+=("$(with_display build-bench/bench/shell/shell_bridge_bench | sed -n 's/^start to first paint: \([0-9.]*\) ms.*/\1/p')")
  bare_ms+=("$(bare_paint --page blank)")
  pages_ms+=("$(bare_paint --page main)")
done
program_median=$(printf '%s\n' "${program_ms[@]}" | median)
bare_median=$(printf '%s\n' "${bare_ms[@]}" | median)
pages_median=$(printf '%s\n' "${pages_ms[@]}" | median)
awk -v p="$program_median" -v b="$bare_median" -v m="$pages_median" 'BEGIN {
  printf "program %.1f ms, bare window on a blank page %.1f ms: ratio %.2f (goal at most 1.2)\n", p, b, p / b
  printf "program %.1f ms, bare window on the built main page %.1f ms: ratio %.2f\n", p, m, p / m
}'

section "bridge round trip, get_audio_status, bursts of calls sent at once and a TrackInfo answer with a 3000 x 3000 cover from the page (real window)"
cover_book="$books/cover-3000.mp3"
if [ ! -s "$cover_book" ]; then
  ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
  ff -f lavfi -i testsrc2=size=3000x3000:rate=1 -vf noise=alls=40:allf=u:all_seed=1 -frames:v 1 -q:v 4 "$books/cover-3000.jpg"
  ff -f lavfi -i sine=frequency=440:duration=5 -i "$books/cover-3000.jpg" -map 0:a -map 1:v -c:a libmp3lame -c:v copy \
    -disposition:v attached_pic -id3v2_version 3 -metadata title=Cover "$cover_book"
fi
with_display build-bench/bench/shell/shell_bridge_bench --bursts --cover-book "$cover_book" | grep -v '^start to first paint'

section "audio: decoding against the ffmpeg command line, seek latency, the first seek in a 10-hour VBR MP3 against one read of the file, output-path CPU"
build-bench/bench/audio/audio_bench --dir "$books"

section "a 10-hour VBR MP3 scanned, loaded at 90 %, then loaded at 50 % in a new process: the bytes each step reads beside the file's size (its frame index kept between the processes); then its kept index damaged: the time it takes to be refused beside a fresh walk; and its scan with no index kept, its pages cached and read at 30 MB/s"
rm -rf "$books/frame-indexes"
build-bench/bench/audio/read_once_bench --book "$books/ten_vbr.mp3" --indexes "$books/frame-indexes" --step first
build-bench/bench/audio/read_once_bench --book "$books/ten_vbr.mp3" --indexes "$books/frame-indexes" --step again
build-bench/bench/audio/read_once_bench --book "$books/ten_vbr.mp3" --indexes "$books/frame-indexes" --step refused
build-bench/bench/audio/read_once_bench --book "$books/ten_vbr.mp3" --indexes "$books/frame-indexes" --step scan-cost

section "the window's longest wait while three 10-hour VBR books are scanned from a folder read at 30 MB/s (the tests' FUSE folder, paced), against the same scans on the window's thread (goal under 100 ms)"
build-bench/bench/core/command_bench --window-wait "$books/ten_vbr.mp3"

section "audio: the output callback while the book's reads stall 30 ms every 64 KiB, against the same without stalls"
build-bench/bench/audio/audio_callback_bench --dir "$books"

section "get_audio_status and scan_track_metadata through the dispatcher; metadata against ffprobe; the exact length of 20 hours of joined VBR MP3 parts against ffprobe -count_packets and one read of the file"
build-bench/bench/core/command_bench
build-bench/bench/metadata/bench_metadata --benchmark_filter='-junk_file|Scan1hMp3|worst_book|big_tag' --benchmark_counters_tabular=true

section "the worst book of each chapter source (an M4B chapter track of 100,000 samples, 16 MiB of M4B tag items, a chpl box of 500 entries, 16 MiB of FLAC and Ogg chapter comments) against the same book without them (goal: each within 1 s, at most 10,000 chapters); a VBR MP3 whose tag holds a 255 MiB private frame, scanned and loaded, against the same book without the tag (goal: within 1 s and 64 MB above it)"
build-bench/bench/metadata/bench_metadata --benchmark_filter='worst_book|big_tag' --benchmark_counters_tabular=true

section "files of no audio under audio names (4 GiB sparse and 1 GiB of zeros as .mp3, .aac, .m4b; 1 GiB of zeros as .ogg, .opus, .wav, .flac; 64 MiB of 0xFF as .mp3 and of random bytes as .flac): scan and load against the scan of a real 1-hour MP3 (goal: each at most 100 ms and 50 MB extra)"
build-bench/bench/metadata/bench_metadata --benchmark_filter='junk_file|Scan1hMp3' --benchmark_counters_tabular=true

section "add_note at 10,000 notes against a plain write, flush and rename of the same bytes"
build-bench/bench/notes/notes_bench --benchmark_counters_tabular=true

section "in the real program: memory (a 10-hour book playing; five books with and without covers) against the bare-window floors, CPU while playing against mpv and per frame against the floors, the VU meter's frame work, keys while a book of 10,000 chapters plays"
(cd web && OSTREL_BENCH_BOOK="$books/ten.mp3" OSTREL_BENCH_BARE_WINDOW="$PWD/../build-bench/bench/shell/bare_window" with_display npx --no-install vitest run --config e2e/vitest.perf.config.ts)
for figures in memory memory-covers transport-cpu transport-vu-frame-work keys-many-chapters; do
  printf '\n-- %s\n' "$figures"
  cat "build-automation/$figures.txt"
done
if [ -n "${OSTREL_BENCH_EARLIER_PROGRAM:-}" ]; then
  printf '\n-- %s\n' transport-cpu-in-turns
  cat build-automation/transport-cpu-in-turns.txt
fi
