# Shared by the package tests, after checks.sh: build_package CPACK BUILD
# makes the Debian package of the build directory in the scratch directory
# (cpack needs dpkg-dev and file to find the dependencies) and sets deb to
# its path; a failure ends the test.
build_package() {
    (cd "$scratch" && "$1" -G DEB --config "$2/CPackConfig.cmake" -B "$scratch/out") \
        >"$scratch/cpack.log" 2>&1 || {
        cat "$scratch/cpack.log"
        echo "FAIL: cpack -G DEB failed"
        exit 1
    }
    local debs=("$scratch"/out/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
        ls -l "$scratch/out"
        echo "FAIL: cpack made no single .deb"
        exit 1
    }
    deb=${debs[0]}
}
