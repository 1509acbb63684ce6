# Sourced by the benches: the release build of the console converter.
# release_program BUILD_DIR prints the path of the program built in BUILD_DIR.
release_program() {
  local build=$1
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DO2T_TESTS=OFF -DO2T_BENCH=OFF \
    >/dev/null
  cmake --build "$build" --target orvesk2talvero -j2 >/dev/null
  find "$build" -type f -name orvesk2talvero -perm -u+x | head -n 1
}
