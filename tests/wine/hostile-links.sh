# shellcheck shell=bash disable=SC2154,SC2034  # variables shared with run-hostile-bases.sh
# Links, junction stand-ins and entries that another user of a shared base
# plants where the program reads and writes (sourced by
# run-hostile-bases.sh, whose helpers it uses). The program runs as root;
# the other user is uid 65534, whose files Wine shows as owned by someone
# else. Wine follows the host's symbolic links without marking them as
# links, so it cannot show whose a link is: a link whose owner cannot be
# told is followed only where it leads inside its own directory. Whatever
# the program does, nothing outside the base changes.

# A file of the other user's outside the base, and one of root's (the
# running user's), with a secret.
plant_outside() {
  mkdir -p "$dir/outside"
  table Outside >"$dir/outside/root-table.dat"
  printf 'secret of root\r\n' >"$dir/outside/secret"
  chmod 600 "$dir/outside/secret"
  outside_before=$(snapshot "$dir/outside")
}

# LINK made a symbolic link to TARGET, owned by the other user.
plant_link() { # TARGET LINK
  ln -s "$1" "$2" && chown -h 65534:65534 "$2"
}

expect_outside_unchanged() {
  [ "$(snapshot "$dir/outside")" = "$outside_before" ] ||
    fail "outside the base changed: $(diff <(echo "$outside_before") <(snapshot "$dir/outside") | head -10)"
}

expect_first_error_line() {
  [ "$(head -n 1 <<<"$err")" = "$1" ] || fail "error report '$err', expected '$1' first"
}

# ---- A table that is another user's link to root's file outside: refused
# with 5 before anything changes, the file outside untouched.
start_case planted-table-link
plant_outside
plant_link "$dir/outside/root-table.dat" "$base/DBF/Evil.dat"
before=$(snapshot "$base")
run_program
expect_rc 1
expect_first_error_line "File access denied."
expect_unchanged
expect_outside_unchanged

# ---- The marker's name a link to a file not there yet: the start creates
# nothing through it, anywhere. Windows opens such a link as itself and
# refuses the base at once; Wine shows a link that leads nowhere neither
# in listings nor when opened, so the run finds it only when it creates
# the marker, after the commit, and stops there with 5 (the next start
# finishes once the link is gone).
start_case planted-marker-link
plant_outside
plant_link "$dir/outside/created" "$base/DBF/Delen.bin"
run_program
[ ! -e "$dir/outside/created" ] || fail "the link's target was created"
expect_outside_unchanged
expect_rc 1
expect_first_error_line "File access denied."
rm "$base/DBF/Delen.bin"
run_program
expect_finished

# ---- The template a link to root's secret: the secret is not copied into
# the base; a template that may not be read stops the start before any
# table changes.
start_case planted-template-link
plant_outside
rm "$base/Files/MaskObj.dat"
plant_link "$dir/outside/secret" "$base/Files/MaskObj.dat"
before=$(snapshot "$base")
run_program
expect_rc 1
expect_error "File access denied.
$(winepath "$base")\\Files\\MaskObj.dat: чтение шаблона (текущий каталог $(winepath "$base")\\)"
grep -rqs "secret of root" "$base/DBF" && fail "the secret was copied into the base"
expect_unchanged
expect_outside_unchanged

# ---- The data directory swapped for another user's link to a directory
# outside: nothing there is converted, marked or removed.
start_case planted-data-directory-link
plant_outside
mv "$base/DBF" "$base/DBF.real"
plant_link "$dir/outside" "$base/DBF"
outside_before=$(snapshot "$dir/outside")
run_program
expect_rc 1
expect_outside_unchanged

# ---- A legacy table name that is a link to root's file outside: the file
# outside is neither moved into the base nor converted.
start_case planted-legacy-link
plant_outside
plant_link "$dir/outside/root-table.dat" "$base/DBF/Mask.bin"
run_program
expect_outside_unchanged
[ "$rc" != 0 ] || fail "the run went on past a legacy name it could not move"

# ---- Work-file names (a staged table, the journal, the hold on the base)
# made links to root's files outside: none of them is written, emptied or
# deleted through the link.
for planted in o2t-0.o2t-new o2t-commit.o2t-journal o2t-start.o2t-lock Plain.dat.o2t~; do
  start_case "planted-work-file-link-$planted"
  plant_outside
  plant_link "$dir/outside/root-table.dat" "$base/DBF/$planted"
  run_program
  expect_outside_unchanged
  if [ "$rc" = 0 ]; then expect_converted Plain.dat Plain; fi
done
