#!/usr/bin/env bash
# A fuzzing campaign: runs every libFuzzer target (or those named) for a given
# time each, as many at once as it is given cores, and appends one dated line
# per target to docs/reliability.md: executions, coverage (libFuzzer's cov
# and ft), corpus size and findings.
#
#   fuzz/campaign.sh [--seconds N] [--cores N] [--bin DIR] [TARGET...]
#
# --seconds  time per target (default 600)
# --cores    targets run at once (default 1)
# --bin      folder of the fuzz targets and the native modules they load
#            (default build/default/fuzz-clang/bin, the clang build that the
#            default preset makes)
#
# Each target keeps its growing corpus in build/fuzz-campaign/<target>/, so a
# campaign continues where the last one stopped; it reads its checked-in
# seeds (fuzz/<target>_corpus and the real inputs named below) too. A target
# that finds a fault has the input saved as build/fuzz-campaign/findings/
# <target>-crash-..., and runs on for the rest of its time: the findings
# column counts those inputs. Run it at low priority on a shared machine:
#   nice -n 19 fuzz/campaign.sh --seconds 3600 --cores 1
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

seconds=600
cores=1
bin="$root/build/default/fuzz-clang/bin"
targets=()
while (($#)); do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --bin) bin="$(cd "$2" && pwd)"; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    -*) echo "campaign.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  # Every target this build has (emulated_fuzz needs the x86 emulator).
  for target in gauge_fuzz serve_fuzz http_fuzz pe_fuzz emulated_fuzz script_fuzz panel_fuzz flightgear_fuzz generic_protocol_fuzz draw_list_fuzz; do
    [[ -x "$bin/$target" ]] && targets+=("$target")
  done
fi

work="$root/build/fuzz-campaign"
mkdir -p "$work/findings" "$work/logs"
mingw32="$root/build/mingw32/bin"

# The checked-in seeds of a target, its longest input, and its dictionary.
seeds_of() {
  case "$1" in
    gauge_fuzz) echo "$root/fuzz/corpus" ;;
    serve_fuzz) echo "$root/fuzz/serve_corpus" ;;
    pe_fuzz) echo "$root/fuzz/pe_fuzz_corpus $mingw32" ;;
    script_fuzz) echo "$root/fuzz/script_fuzz_corpus $root/examples $(ls -d "$root"/tests/scripts/*/)" ;;
    panel_fuzz) echo "$root/fuzz/panel_fuzz_corpus $root/examples $root/tests/scripts/render" ;;
    generic_protocol_fuzz) echo "$root/fuzz/generic_protocol_fuzz_corpus /usr/share/games/flightgear/Protocol $root/examples/serial" ;;
    *) echo "$root/fuzz/${1}_corpus" ;;
  esac
}
max_len_of() {
  case "$1" in
    pe_fuzz) echo 1300000 ;;
    script_fuzz) echo 2048 ;;
    panel_fuzz) echo 4096 ;;
    flightgear_fuzz) echo 65536 ;;
    generic_protocol_fuzz) echo 8192 ;;
    draw_list_fuzz) echo 4096 ;;
    http_fuzz) echo 16384 ;;
    *) echo 512 ;;
  esac
}

# Runs one target for the campaign's time; a run that stops at a finding is
# started again for what is left. Prints the target's line for the table.
run_target() {
  local target="$1" fuzzer="$bin/$1" corpus="$work/$1" log="$work/logs/$1.log"
  local dict="" seed folders=() executions=0 findings=0 cov=0 ft=0 status
  [[ -f "$root/fuzz/$target.dict" ]] && dict="-dict=$root/fuzz/$target.dict"
  for seed in $(seeds_of "$target"); do
    [[ -d "$seed" ]] && folders+=("$seed")
  done
  mkdir -p "$corpus"
  : > "$log"
  local end=$((SECONDS + seconds)) left
  while left=$((end - SECONDS)); ((left > 0)); do
    status=0
    GAUGE_FUZZ_MODULES="$bin" GAUGE_FUZZ_X86_MODULES="$mingw32" ASAN_OPTIONS=detect_leaks=1 \
      "$fuzzer" -max_total_time="$left" -max_len="$(max_len_of "$target")" -len_control=0 -print_final_stats=1 \
      -artifact_prefix="$work/findings/$target-" $dict "$corpus" "${folders[@]}" >> "$log" 2>&1 || status=$?
    if grep -q '^SKIPPED:' "$log"; then
      echo "| $(date -u +%F) | $target | skipped: $(grep -m1 '^SKIPPED:' "$log" | cut -c10-70) | | | | | |"
      return
    fi
    if ((status != 0)); then
      findings=$((findings + 1))
      # A fault at start-up would only repeat: stop there.
      grep -q 'INITED' "$log" || break
    fi
    echo "--- run ended with status $status" >> "$log"
  done
  executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | awk '{ total += $1 } END { print total + 0 }')
  read -r cov ft < <(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 | awk '{print $2, $4}') || true
  echo "| $(date -u +%F) | $target | $seconds s | ${executions:-0} | ${cov:-0} | ${ft:-0} | $(ls "$corpus" | wc -l) | $findings |"
}

for target in "${targets[@]}"; do
  [[ -x "$bin/$target" ]] || { echo "campaign.sh: $bin/$target is not built" >&2; exit 1; }
done
export -f run_target seeds_of max_len_of
export root bin work mingw32 seconds
lines="$(printf '%s\n' "${targets[@]}" | xargs -P "$cores" -I{} bash -c 'run_target {}')"
echo "$lines"

# The campaign table, the last part of docs/reliability.md, gets the lines.
doc="$root/docs/reliability.md"
marker="<!-- campaign lines: fuzz/campaign.sh appends below"
if ! grep -qF "$marker" "$doc" 2>/dev/null; then
  echo "campaign.sh: $doc has no campaign table ($marker)" >&2
  exit 1
fi
printf '%s\n' "$lines" >> "$doc"
