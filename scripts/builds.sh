# The build directories, each configured in one place. Sourced from the
# repository root by prepare.sh, sanitizers.sh, fuzz/run.sh and test.sh.
#
#   build/       the program and the suite, for the prefix /usr that the Debian
#                package installs into (cpack -G DEB packs this build)
#   build-asan/  everything with AddressSanitizer and UndefinedBehaviorSanitizer,
#                at -O1, as the sanitizers advise; no benchmarks
#   build-fuzz/  the libFuzzer target alone, with clang and UBSan (fuzz/run.sh)
#
# The checking builds are unity builds: each library's files compiled a few
# at a time, which takes a quarter less processor time. The plain build, the
# one shipped and measured, compiles each file on its own.

configure_plain() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
}

configure_sanitizers() {
    cmake -S . -B build-asan -DQUORDEL_SANITIZE=ON -DQUORDEL_BENCH=OFF -DCMAKE_UNITY_BUILD=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
}

configure_fuzz() {
    cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DQUORDEL_FUZZ=ON \
        -DCMAKE_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}

# build DIRECTORY [TARGET...]: brings the targets (all by default) up to date
# on every processor.
build() {
    local dir=$1
    shift
    local targets=()
    (($#)) && targets=(--target "$@")
    cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
}
