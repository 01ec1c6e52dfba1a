#!/usr/bin/env bash
# check-docs.sh [<root>]: the architecture map and the folder notes agree with
# the tree at <root> (default: this checkout).
#   - docs/ARCHITECTURE.md, section "Roads": every file named in backticks
#     exists, and every name in backticks in a numbered step occurs in the
#     file the step named last before it (or in that file's .h/.cpp twin);
#     a qualified name (`TKQGlobal::WndProc`) occurs as written.
#   - docs/ARCHITECTURE.md, the folder table: one row per layer of
#     cmake/Layers.cmake, its "stands on" column the same folders.
#   - README.md, section "Layout": every folder of its table has a README.md,
#     and every README.md below <root> (build folders and hidden folders
#     aside) belongs to a folder of that table.
# check-docs.sh --self-test <root> <scratch folder>: breaks copies of the map
# and the README one way at a time and expects the check to fail, naming
# what is broken.
# Run by ctest (docs.map_and_folder_notes, docs.check_fails_on_broken_map).
set -uo pipefail

# ticked <text>: the texts in backticks of the text, one a line, into the
# array TICKED.
ticked() {
  local rest=$1 re='`([^`]*)`'
  TICKED=()
  while [[ $rest =~ $re ]]; do
    TICKED+=("${BASH_REMATCH[1]}")
    rest=${rest#*"${BASH_REMATCH[0]}"}
  done
}

# same_set <list> <list>: the two space-separated lists hold the same words.
same_set() {
  local -a a=($1) b=($2)
  local -A in_b=()
  local w
  [ ${#a[@]} -eq ${#b[@]} ] || return 1
  for w in "${b[@]}"; do in_b[$w]=1; done
  for w in "${a[@]}"; do [ -n "${in_b[$w]+set}" ] || return 1; done
}

# check <root> <map> <readme> <layers>: prints each problem, returns 1 on any.
check() {
  local root=$1 map=$2 readme=$3 layers=$4
  local problems=0 names=0 files=0
  problem() { echo "$*" >&2; problems=$((problems + 1)); }

  # --- the roads -------------------------------------------------------------------------
  local roads
  roads=$(awk '/^## /{on = ($0 == "## Roads")} on' "$map")
  [ -n "$roads" ] || problem "$map: no section \"## Roads\""
  # One numbered step per line (its indented continuation lines joined); other
  # lines stand alone.
  local joined
  joined=$(awk '
    /^[0-9]+\. / { if (step != "") print step; step = "STEP " $0; next }
    /^[ \t]+[^ \t]/ && step != "" { sub(/^[ \t]+/, " "); step = step $0; next }
    { if (step != "") print step; step = ""; print "TEXT " $0 }
    END { if (step != "") print step }' <<<"$roads")
  local line kind current token twin queries=""
  local -a sources=()
  local -A seen_source=()
  while IFS= read -r line; do
    kind=${line%% *}
    current=""
    ticked "$line"
    for token in "${TICKED[@]}"; do
      if [[ $token == */* && $token =~ ^[A-Za-z0-9_./-]+\.(h|cpp|cmake|sh|txt|md)$ ]]; then
        files=$((files + 1))
        if [ -f "$root/$token" ]; then
          current=$token
          for twin in "$token" "${token%.*}.h" "${token%.*}.cpp"; do
            if [[ $twin == *.h || $twin == *.cpp ]] && [ -f "$root/$twin" ] && [ -z "${seen_source[$twin]+set}" ]; then
              seen_source[$twin]=1
              sources+=("$twin")
            fi
          done
        else
          problem "docs/ARCHITECTURE.md names $token, which does not exist"
          current=""
        fi
      elif [ "$kind" = STEP ] && [[ $token =~ ^[A-Za-z_~][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*$ ]]; then
        names=$((names + 1))
        if [ -z "$current" ]; then
          problem "docs/ARCHITECTURE.md: \`$token\` comes before any file of its step: ${line#STEP }"
          continue
        fi
        twin=""
        case $current in
          *.cpp) twin=${current%.cpp}.h ;;
          *.h) twin=${current%.h}.cpp ;;
        esac
        queries+="$current"$'\t'"$twin"$'\t'"$token"$'\n'
      fi
    done
  done <<<"$joined"
  # One pass over the named files answers every name: a file's names are its
  # identifiers and the qualified names written in it, with their parts.
  if [ -n "$queries" ]; then
    local missing
    missing=$(cd "$root" && awk -F '\t' '
      FNR == NR { if ($0 != "") q[++n] = $0; next }
      {
        line = $0
        while (match(line, /[A-Za-z_~][A-Za-z0-9_]*(::[A-Za-z_~][A-Za-z0-9_]*)*/)) {
          w = substr(line, RSTART, RLENGTH)
          line = substr(line, RSTART + RLENGTH)
          has[FILENAME, w] = 1
          k = split(w, part, "::")
          for (i = 1; i <= k; i++) {
            has[FILENAME, part[i]] = 1
            if (i > 1) has[FILENAME, part[i - 1] "::" part[i]] = 1
          }
        }
      }
      END {
        for (i = 1; i <= n; i++) {
          split(q[i], f, "\t")
          if (!((f[1], f[3]) in has) && !(f[2] != "" && (f[2], f[3]) in has))
            printf "docs/ARCHITECTURE.md: `%s` is not in %s\n", f[3], f[1]
        }
      }' <(printf '%s' "$queries") "${sources[@]}")
    if [ -n "$missing" ]; then
      while IFS= read -r line; do problem "$line"; done <<<"$missing"
    fi
  fi

  # --- the folder table against cmake/Layers.cmake -----------------------------------------
  local -A stands=()
  local folder uses cells
  while IFS= read -r line; do
    [[ $line =~ ^kq_layer\(([^\ \)]+)(.*)\)$ ]] || continue
    stands[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
  done <"$layers"
  [ ${#stands[@]} -gt 0 ] || problem "$layers: no kq_layer() lines"
  local -A rows=()
  local in_section=0
  while IFS= read -r line; do
    [[ $line == "## "* ]] && { [ "$line" = "## Layers and targets" ] && in_section=1 || in_section=0; }
    [ $in_section = 1 ] && [[ $line =~ ^\|\ \`[^\`]+/\`\ \| ]] || continue
    IFS='|' read -r _ folder _ cells _ <<<"$line"
    ticked "$folder"
    folder=${TICKED[0]%/}
    ticked "$cells"
    uses=""
    for token in "${TICKED[@]}"; do uses+=" ${token%/}"; done
    rows[$folder]=$uses
    if [ -z "${stands[$folder]+set}" ]; then
      problem "docs/ARCHITECTURE.md: the folder table has $folder/, which cmake/Layers.cmake does not"
    elif ! same_set "${stands[$folder]}" "$uses"; then
      problem "docs/ARCHITECTURE.md: $folder/ stands on '${uses# }' in the table, on '${stands[$folder]# }' in cmake/Layers.cmake"
    fi
  done <"$map"
  for folder in "${!stands[@]}"; do
    [ -n "${rows[$folder]+set}" ] || problem "docs/ARCHITECTURE.md: the folder table has no row for $folder/ of cmake/Layers.cmake"
  done

  # --- the README's layout table and the folder notes --------------------------------------
  local -A listed=()
  in_section=0
  while IFS= read -r line; do
    [[ $line == "## "* ]] && { [ "$line" = "## Layout" ] && in_section=1 || in_section=0; }
    [ $in_section = 1 ] && [[ $line == '| `'* ]] || continue
    IFS='|' read -r _ cells _ <<<"$line"
    ticked "$cells"
    for folder in "${TICKED[@]}"; do
      [[ $folder == */ ]] || continue
      listed[$folder]=1
      [ -f "$root/${folder}README.md" ] || problem "README.md lists ${folder}, which has no README.md"
    done
  done <"$readme"
  [ ${#listed[@]} -gt 0 ] || problem "$readme: no folders in the table of \"## Layout\""
  local notes=0 path
  while IFS= read -r path; do
    notes=$((notes + 1))
    folder=${path#"$root"/}
    folder=${folder%README.md}
    [ -n "${listed[$folder]+set}" ] || problem "${folder}README.md: ${folder} is not in the layout table of README.md"
  done < <(find "$root" -mindepth 1 \( -path "$root/build*" -o -name '.*' \) -prune -o \
             -mindepth 2 -name README.md -print | sort)

  if [ $problems -gt 0 ]; then
    echo "check-docs: $problems problem(s)" >&2
    return 1
  fi
  echo "check-docs: $files files and $names names of the roads, ${#rows[@]} layers, $notes folder notes: ok"
}

self_test() {
  local root=$1 work=$2 failures=0
  rm -rf "$work"
  mkdir -p "$work"
  fresh() {
    cp "$root/docs/ARCHITECTURE.md" "$work/map.md"
    cp "$root/README.md" "$work/readme.md"
  }
  run() { check "$root" "$work/map.md" "$work/readme.md" "$root/cmake/Layers.cmake"; }
  # break <file> <text> <replacement> <what the check must name>
  break_it() {
    local file=$work/$1 old=$2 new=$3 expect=$4 text out
    fresh
    text=$(<"$file")
    if [[ $text != *"$old"* ]]; then
      echo "self-test: '$old' is no longer in $1; update the case" >&2
      failures=$((failures + 1))
      return
    fi
    printf '%s\n' "${text/"$old"/"$new"}" >"$file"
    if out=$(run 2>&1); then
      echo "self-test: the check passed with '$old' turned into '$new' in $1" >&2
      failures=$((failures + 1))
    elif [[ $out != *"$expect"* ]]; then
      echo "self-test: with '$old' turned into '$new' the check did not name '$expect':" >&2
      echo "$out" >&2
      failures=$((failures + 1))
    fi
  }
  fresh
  if ! run >/dev/null; then
    echo "self-test: the check fails on the unchanged copies" >&2
    failures=$((failures + 1))
  fi
  break_it map.md '`RecordMeasurement`' '`RecordMeasurements`' 'RecordMeasurements'
  break_it map.md '`document/MQXML.cpp`: `TMQXML::Save`' '`document/MQXML2.cpp`: `TMQXML::Save`' 'document/MQXML2.cpp'
  break_it map.md '`TCmdList::Parse`' '`TSeqParser::Parse`' '`TSeqParser::Parse` is not in remote/CmdList.cpp'
  break_it map.md '1. `app/main.cpp`: `main`' '1. `main` in `app/main.cpp`' 'comes before any file'
  break_it map.md '| `remote/` | `remote` | `document` |' '| `remote/` | `remote` | `app/core` |' 'remote/ stands on'
  break_it map.md '| `views/` |' '| views |' 'no row for views/'
  break_it readme.md '| `remote/` |' '| remote |' 'remote/ is not in the layout table'
  break_it readme.md '| `service/` |' '| `service/`, `scripts/` |' 'scripts/, which has no README.md'
  rm -rf "$work"
  if [ $failures -gt 0 ]; then
    echo "check-docs self-test: $failures failure(s)" >&2
    return 1
  fi
  echo "check-docs self-test: every broken copy was caught"
}

if [ "${1:-}" = "--self-test" ]; then
  root=$(cd "${2:?root}" && pwd)
  self_test "$root" "${3:?scratch folder}"
else
  root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
  check "$root" "$root/docs/ARCHITECTURE.md" "$root/README.md" "$root/cmake/Layers.cmake"
fi
