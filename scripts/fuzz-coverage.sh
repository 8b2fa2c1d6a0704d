#!/usr/bin/env bash
# Which decoder functions the committed fuzz corpus enters.
#
# Builds every fuzz target with clang source-based coverage in a build folder
# of its own, runs each once over its seeds (no fuzzing), merges the profiles
# and lists every function of src/decoders, src/codec and src/coderules with
# its execution count. Exits non-zero when any of them was never entered,
# except the few listed below that no input can reach (with the reason).
#
#   scripts/fuzz-coverage.sh            # report, fail on an unentered function
#   BUILD=build/x scripts/fuzz-coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test llvm-14
BUILD=${BUILD:-build/fuzz-coverage}
JOBS=${JOBS:-6}
PROFDATA=${PROFDATA:-llvm-profdata-14}
COV=${COV:-llvm-cov-14}
COVFLAGS="-fprofile-instr-generate -fcoverage-mapping"

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_FUZZ=ON \
  -DZARV_TESTS=OFF -DZARV_BENCH=OFF -DCMAKE_C_FLAGS="$COVFLAGS" -DCMAKE_CXX_FLAGS="$COVFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
targets=()
for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

profiles=$BUILD/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for name in "${targets[@]}"; do
  bin=$BUILD/fuzz/$name
  seeds=fuzz/corpus/${name#fuzz_}
  if [ ! -d "$seeds" ]; then
    echo "no seeds for $name ($seeds)" >&2
    exit 1
  fi
  # -runs=0: every seed once, then stop. Leak checks belong to the fuzz stage.
  LLVM_PROFILE_FILE="$profiles/$name.profraw" ASAN_OPTIONS=detect_leaks=0 \
    "$bin" -runs=0 "$seeds" >"$profiles/$name.log" 2>&1 || {
    echo "$name failed over its seeds:" >&2
    tail -n 30 "$profiles/$name.log" >&2
    exit 1
  }
  if [ ${#objects[@]} -eq 0 ]; then objects+=("$bin"); else objects+=(-object "$bin"); fi
done
"$PROFDATA" merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"

sources=()
while IFS= read -r f; do sources+=("$f"); done < <(
  find src/decoders src/codec src/coderules -name '*.cpp' -o -name '*.h' | sort)

# Every function with its count (summed over the targets that hold it), then
# the verdict.
"$COV" export -format=text -instr-profile="$profiles/merged.profdata" "${objects[@]}" "${sources[@]}" \
  >"$profiles/export.json"
# Functions no frame or export call can enter, each with the reason. The run
# fails when one of them is entered after all, so the list cannot go stale.
unreachable="$profiles/unreachable.txt"
cat >"$unreachable" <<'LIST'
src/codec/codetable.cpp|MakeCodeTable()|constexpr: evaluated by the compiler
src/codec/codetable.cpp|MakeRowKeys()|constexpr: evaluated by the compiler
src/codec/codetable.cpp|::Row(unsigned int, char const*|constexpr: evaluated by the compiler
src/codec/sectype.cpp|zarv::EndsWith(|no caller in the library
src/codec/stopbit.cpp|BuildKindTable()|constexpr: evaluated by the compiler
src/codec/stopbit.cpp|BuildRawTable()|constexpr: evaluated by the compiler
src/codec/stopbit.cpp|zarv::WriteUInt8(|no caller in the library
src/codec/stopbit_runs.cpp|MakeWordShapes()|constexpr: evaluated by the compiler
src/coderules/code_rule.h|zarv::CodeRule::Cells()|no caller in the library (the tests read the rule set's size)
src/coderules/factor.cpp|MakeDefaultTable()|constexpr: evaluated by the compiler
src/coderules/factor.cpp|::Fill<|constexpr: evaluated by the compiler
src/decoders/series/kline.cpp|DecodeOneMinuteKLineData_Gold(|SecurityType never gives "SGE", the type that routes to it
src/decoders/series/series_table.cpp|RemoveSeriesTable(|only after an allocation failure
src/decoders/snapshot/indicator_decoders.cpp|Decode_other_IndIndex(SnapshotRecord*, char const*, unsigned int, int,|no caller in the library (the decoders pass their factors)
src/decoders/snapshot/indicator_decoders.cpp|LogBadSlot(|every caller passes a slot inside its record
src/decoders/snapshot/snapshot_records.cpp|DuplicateText(|copied items never hold a text (QE parameters are numbers)
LIST
python3 - "$profiles/export.json" "$unreachable" <<'EOF'
import json, os, subprocess, sys
data = json.load(open(sys.argv[1]))
root = os.getcwd() + "/"
wanted = ("src/decoders/", "src/codec/", "src/coderules/")
counts = {}
for export in data["data"]:
    for fn in export["functions"]:
        rel = [f[len(root):] for f in fn["filenames"] if f.startswith(root)]
        if not rel or not rel[0].startswith(wanted):
            continue
        key = (rel[0], fn["name"])
        counts[key] = counts.get(key, 0) + fn["count"]
names = sorted({k[1] for k in counts})
demangled = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout.split("\n")
pretty = dict(zip(names, demangled))
listed = [line.split("|", 2) for line in open(sys.argv[2]).read().splitlines() if line]
def reason(path, text):
    for lpath, part, why in listed:
        if lpath == path and part in text:
            return why
    return None
missed = stale = skipped = 0
for (path, name), count in sorted(counts.items()):
    text = pretty.get(name, name)
    why = reason(path, text)
    if why is not None:
        skipped += 1
        mark = "unreachable" if count == 0 else "LISTED BUT ENTERED"
        if count > 0:
            stale += 1
        print(f"{count:>12}  {mark:<18}  {path}  {text}  ({why})")
        continue
    mark = "entered" if count > 0 else "NEVER ENTERED"
    if count == 0:
        missed += 1
    print(f"{count:>12}  {mark:<18}  {path}  {text}")
print(f"{len(counts)} decoder functions: {missed} never entered, {skipped} listed as unreachable, "
      f"{stale} of those entered after all")
sys.exit(1 if missed or stale else 0)
EOF
