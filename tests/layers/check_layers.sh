#!/usr/bin/env bash
# Refuses an include of a higher layer: no .h or .cpp file under <source dir>/<folder> may
# include a header of a layer above its own. Names every such include by file, line and text,
# and every folder that is in no layer, and fails; silent and successful otherwise.
#   bash check_layers.sh <source dir>
set -euo pipefail
shopt -s nullglob

# Bottom to top; the folders of one layer may include each other.
layers=(platform net "coders message" smtp app "ui oauth")

src=${1:?usage: check_layers.sh <source dir>}
src=$(cd "$src" && pwd)
declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[i]}; do rank[$folder]=$i; done
done

# The first folder of a path below src ("..", which is no layer, for a path outside it).
folder_of() {
  local path
  path=$(realpath -m --relative-to="$src" "$1")
  echo "${path%%/*}"
}

failures=()
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  [[ -n ${rank[$folder]+set} ]] || failures+=("$(basename "$src")/$folder: a folder in no layer; name its layer in $(basename "$0")")
done

# An include counts where it names a file of the tree: "..." beside the including file or under
# src, <...> under src. A system header such as <net/if.h> is no layer's.
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">]'
while IFS= read -r -d '' file; do
  from=$(folder_of "$file")
  [[ -n ${rank[$from]+set} ]] || continue
  number=0
  while IFS= read -r line || [[ -n $line ]]; do
    number=$((number + 1))
    [[ $line =~ $include ]] || continue
    name=${BASH_REMATCH[2]}
    target=""
    if [[ ${BASH_REMATCH[1]} == '"' && -f $(dirname "$file")/$name ]]; then
      target=$(dirname "$file")/$name
    elif [[ -f $src/$name ]]; then
      target=$src/$name
    fi
    [[ -n $target ]] || continue
    to=$(folder_of "$target")
    if [[ -n ${rank[$to]+set} ]] && ((rank[$to] > rank[$from])); then
      failures+=("$(realpath --relative-to="$src/.." "$file"):$number: $line: $from may not include $to, a layer above it")
    fi
  done <"$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((${#failures[@]} > 0)); then
  order=""
  for layer in "${layers[@]}"; do order+="${order:+ < }${layer// /, }"; done
  echo "The layers, bottom to top: $order. Against them:" >&2
  printf '%s\n' "${failures[@]}" >&2
  exit 1
fi
