# The sanitized build folders, shared by scripts/sanitize and scripts/fuzz (sourced, not run).
#   build_asan TARGET...   clang, AddressSanitizer + UndefinedBehaviorSanitizer + libFuzzer's
#                          coverage hooks, in build-asan: the tests and the fuzz targets
#   build_tsan TARGET...   ThreadSanitizer, in build-tsan: thread_tests

sanitized_launcher=()
command -v ccache >/dev/null && sanitized_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

build_asan() {
  if [ ! -f build-asan/CMakeCache.txt ]; then
    # clang warns where GCC, which the main build uses with -Werror, does not; the main build
    # is the one that holds the code to no warnings.
    cmake -S . -B build-asan -G Ninja "${sanitized_launcher[@]}" -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBM_FUZZ=ON -DTBM_WERROR=OFF -DTBM_BUILD_GUI=OFF >/dev/null
  fi
  cmake --build build-asan -j"$(nproc)" --target "$@"
}

build_tsan() {
  cmake -S . -B build-tsan -G Ninja "${sanitized_launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTBM_SANITIZE=thread -DTBM_BUILD_GUI=OFF >/dev/null
  cmake --build build-tsan -j"$(nproc)" --target "$@"
}
