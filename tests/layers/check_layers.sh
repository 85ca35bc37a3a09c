#!/usr/bin/env bash
# Fails when a folder of src/ includes a folder above it. The floors, from
# the bottom: the Linux layer, the settings, what every stage shares (the
# run's state, the logs) beside the tracking server's client, the stages,
# the driver, what the programs beside the driver share (adapter: the
# name-file writer, the filter call, the spool), and those programs.
# A folder may include itself and any lower floor; folders on one floor do
# not include each other.
set -euo pipefail

src="${1:?usage: check_layers.sh SRC_DIR}"

declare -A floor=(
    [platform]=0
    [settings]=1
    [core]=2 [store]=2
    [message]=3 [envelope]=3 [bombing]=3
    [lists]=4
    [run]=5
    [adapter]=6
    [check]=7 [milter]=7 [pipe]=7 [bans]=7 [report]=7
)

status=0
while IFS= read -r -d '' file; do
    relative="${file#"${src}"/}"
    if [[ "${relative}" != */* ]]; then continue; fi  # the mains sit on top
    folder="${relative%%/*}"
    if [[ -z "${floor[${folder}]+set}" ]]; then
        echo "${relative}: folder '${folder}' has no floor in check_layers.sh"
        status=1
        continue
    fi
    while IFS= read -r included; do
        target="${included%%/*}"
        [[ "${target}" == "${folder}" ]] && continue
        if [[ -z "${floor[${target}]+set}" ]]; then
            echo "${relative}: includes '${included}' from a folder without a floor"
            status=1
        elif ((floor[${target}] >= floor[${folder}])); then
            echo "${relative}: includes '${included}', which is not below '${folder}'"
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "${file}")
done < <(find "${src}" -type f \( -name '*.cc' -o -name '*.h' \) -print0)

if ((status == 0)); then echo "every include points down"; fi
exit "${status}"
