# The judging that the GUI suite under Wine (run-gui-tests.sh) and the suite
# in the emulated guest (../win32-vm/run-vm-tests.sh) share: the program's
# texts, the problems of a case, the probe's records of a box, and the trees
# of bases. Sourced; each case starts with problems=().

readonly TITLE="Конвертер Orvesk to Talvero"
readonly CAPTION="Base Converter Orvesk to Talvero"
readonly CLOSING_LINES=(
  "База конвертирована в формат Talvero мульти."
  "Переместите директории DBF и Photo в директорию с именем нужной базы."
  "Конвертер больше не нужен."
)
readonly REFUSAL_LINES=(
  "База ранее была конвертирована под приложение Talvero."
  "Удалите конвертер из директории \"Talvero Bases\"."
)

problems=()
note_problem() { problems+=("$1"); echo "  problem: $1"; }

# expect_line OUTPUT LINE WHAT
expect_line() { grep -qxF -- "$2" <<<"$1" || note_problem "$3: expected the line '$2'"; }
# expect_lines OUTPUT PREFIX WHAT LINE...: the lines starting with PREFIX are exactly LINE...
expect_lines() {
  local output=$1 prefix=$2 what=$3 want got
  shift 3
  want=$(printf '%s\n' "$@")
  got=$(grep -F -- "$prefix" <<<"$output" | sed -n "s/^${prefix}//p")
  [ "$got" = "$want" ] || note_problem "$what: got [$got], expected [$want]"
}

# Everything in a base but the programs put in it: type, mode, path, and a
# checksum of each file, one entry a line.
tree_state() {
  (
    cd "$1" || exit 1
    local programs=(! -name orvesk2talvero.exe ! -name orvesk2talvero
      ! -name orvesk2talvero-console.exe)
    find . -mindepth 1 "${programs[@]}" -printf '%y %m %p\n' | LC_ALL=C sort
    find . -type f "${programs[@]}" -print0 | LC_ALL=C sort -z | xargs -0 -r md5sum
  )
}
expect_same_tree() { # ACTUAL EXPECTED WHAT
  local difference
  difference=$(diff <(tree_state "$2") <(tree_state "$1"))
  [ -z "$difference" ] || note_problem "$3 differs (< expected, > actual):
$(head -n 40 <<<"$difference")"
}

# Mean colour "R G B" (0-255) of a rectangle "x,y,wxh" of a screenshot.
mean_colour() { # SHOT-FILE RECT
  local x y size
  IFS=, read -r x y size <<<"$2"
  convert "$1" -crop "${size}+${x}+${y}" +repage -resize '1x1!' \
    -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info: 2>/dev/null
}

# The stop icon: named as such, or (where system icons are not shared between
# processes, as under Wine) an icon whose pixels are mostly red.
expect_stop_icon() { # OUTPUT SHOT-FILE
  grep -qxF "icon: stop" <<<"$1" && return
  if ! grep -qxF "icon: present" <<<"$1"; then
    note_problem "box icon: expected the stop icon, got '$(grep '^icon:' <<<"$1")'"
    return
  fi
  local r g b
  read -r r g b < <(mean_colour "$2" "$(sed -n 's/^icon-rect: //p' <<<"$1")")
  if [ -z "${r:-}" ] || [ "$r" -lt $((g + 40)) ] || [ "$r" -lt $((b + 40)) ]; then
    note_problem "box icon: not the red stop icon (mean colour ${r:-?} ${g:-?} ${b:-?})"
  fi
}

# The probe's record of a box: the program's caption, exactly LINE..., the
# icon (none, stop, ...) and the one OK button.
expect_box() { # OUTPUT SHOT-FILE ICON LINE...
  local output=$1 shot=$2 icon=$3
  shift 3
  expect_line "$output" "caption: $TITLE" "box caption"
  expect_lines "$output" "line: " "box text" "$@"
  if [ "$icon" = stop ]; then
    expect_stop_icon "$output" "$shot"
  else
    expect_line "$output" "icon: $icon" "box icon"
  fi
  expect_line "$output" "buttons: OK" "box buttons"
}
