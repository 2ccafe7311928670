#!/usr/bin/env bash
# install_test.sh MODE BUILD_DIR CONSUMER_DIR CMAKE CPACK CC
#
# MODE tree:     `cmake --install` into a scratch prefix, move the tree, and
#                run the installed tools from there against a new repository;
#                check RUNPATH, SONAME and that only the tools are in bin/.
# MODE consumer: install and move likewise, then build a small program
#                against the moved tree with find_package(cawvapi) and with
#                pkg-config, and run both builds.
# MODE packages: make the Debian packages from BUILD_DIR's CPack setup,
#                check their names, files and Depends, run lintian over all
#                of them once, install them with dpkg into a scratch root
#                (never the system's), run the tools from it, then purge
#                them and check that nothing is left behind.
# Exit 0 passed, 77 skipped (a tool missing, the reason printed), else failed.
# The scratch directory of a failed run is kept and its path printed.
set -euo pipefail

mode=$1
build=$2
consumer_src=$3
cmake=$4
cpack=$5
cc=$6
# The flags the build under test was compiled with that a program linking
# its library needs too: a sanitized library wants its runtime loaded first.
consumer_flags=${7:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/cawv-install-$mode.XXXXXX")
passed=0
finish() {
  if [ "$passed" -eq 1 ]; then
    rm -rf "$work"
  else
    echo "scratch directory kept: $work" >&2
  fi
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*"
  passed=1
  exit 77
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool not found"
  done
}

# Runs a command in a scrubbed environment: no LD_LIBRARY_PATH, only the
# scratch home and repository directory.
clean_run() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
      CAWVAPI_HOME="$work/repositories" "$@"
}

# install_tree PREFIX: the build installed into a prefix that is then moved
# to PREFIX, so that nothing can refer to where it was installed.
install_tree() {
  "$cmake" --install "$build" --prefix "$work/staging" >"$work/install.log" ||
    fail "cmake --install (see $work/install.log)"
  mv "$work/staging" "$1"
}

# library_dir ROOT: the folder of ROOT holding libcawvapi.so.0, relative to ROOT.
library_dir() {
  local found
  found=$(cd "$1" && find . -name libcawvapi.so.0 -printf '%h\n')
  [ -n "$found" ] || fail "no libcawvapi.so.0 under $1"
  [ "$(printf '%s\n' "$found" | wc -l)" -eq 1 ] || fail "more than one libcawvapi.so.0: $found"
  echo "${found#./}"
}

# check_elf ROOT BINDIR: the tools' RUNPATH leads from BINDIR to the library's
# folder under ROOT, which is where the loader finds it; its SONAME is the
# major version.
check_elf() {
  local root=$1 bindir=$2 libdir tool runpath resolved
  libdir=$(library_dir "$root")
  # bin/ and the library's folder under one prefix: "." or "usr".
  local prefix rel
  prefix=$(dirname "$bindir")
  if [ "$prefix" = . ]; then
    rel=$libdir
  else
    rel=${libdir#"$prefix"/}
    [ "$rel" != "$libdir" ] || fail "library in $libdir, not under $prefix like $bindir"
  fi
  case $rel in lib | lib/* | lib64 | lib64/*) ;; *) fail "library in $libdir, not in lib" ;; esac
  local expected="\$ORIGIN/../$rel"
  for tool in $programs; do
    runpath=$(readelf -d "$root/$bindir/$tool" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = "$expected" ] || fail "$tool: RUNPATH '$runpath', expected '$expected'"
  done
  for tool in Calvorn2 Wrenfold cawvsend; do
    resolved=$(env -i PATH=/usr/bin:/bin ldd "$root/$bindir/$tool" |
               sed -n 's/.*libcawvapi\.so\.0 => \([^ ]*\).*/\1/p')
    [ "$resolved" -ef "$root/$libdir/libcawvapi.so.0" ] ||
      fail "$tool loads libcawvapi.so.0 from '$resolved', not from $root/$libdir"
  done
  # The server store is a module beside the library, which links no libpq.
  [ -f "$root/$libdir/libcawvapi-server.so.0" ] || fail "no libcawvapi-server.so.0 in $libdir"
  if readelf -d "$root/$libdir/libcawvapi.so.0" | grep -q '(NEEDED).*\[libpq'; then
    fail "libcawvapi.so.0 links libpq"
  fi
  readelf -d "$root/$libdir/libcawvapi-server.so.0" | grep -q '(NEEDED).*\[libpq\.so' ||
    fail "libcawvapi-server.so.0 does not link libpq"
  local soname
  soname=$(readelf -d "$root/$libdir/libcawvapi.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = libcawvapi.so.0 ] || fail "SONAME '$soname', expected libcawvapi.so.0"
  [ "$(readlink "$root/$libdir/libcawvapi.so.0")" = libcawvapi.so.0.1.0 ] ||
    fail "libcawvapi.so.0 does not point to libcawvapi.so.0.1.0"
}

# check_bin ROOT BINDIR [PROGRAM...]: the four tools, the PROGRAMs and
# nothing else (no test or benchmark helper) are installed as programs.
check_bin() {
  local listed expected
  listed=$(find "$1/$2" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  expected=$(printf '%s\n' Calvorn2 Wrenfold cawvadmin cawvsend "${@:3}" | sort | tr '\n' ' ')
  [ "$listed" = "$expected" ] || fail "programs in $2: $listed"
}

# run_tools BINDIR: a repository made by the installed cawvadmin, a sign-on
# of the installed Wrenfold, an update of the installed Calvorn2 and one
# of the installed cawvsend.
run_tools() {
  local bin=$1 out
  mkdir -p "$work/home" "$work/repositories" "$work/cwd"
  cd "$work/cwd"
  clean_run "$bin/cawvadmin" create demo >"$work/admin.log" || fail "cawvadmin create"
  printf 'secret\n' | clean_run "$bin/cawvadmin" user add demo alice --password-stdin \
    >>"$work/admin.log" || fail "cawvadmin user add"
  clean_run "$bin/cawvadmin" class add demo Host >>"$work/admin.log" || fail "cawvadmin class add"
  clean_run "$bin/cawvadmin" object add demo Host host1 >>"$work/admin.log" ||
    fail "cawvadmin object add"
  clean_run "$bin/Wrenfold" demo alice secret </dev/null >"$work/wrenfold.out" 2>&1 ||
    fail "Wrenfold exit $? ($(cat "$work/wrenfold.out"))"
  if clean_run "$bin/Wrenfold" demo alice wrong </dev/null >"$work/wrenfold-wrong.out" 2>&1; then
    fail "Wrenfold signed on with a wrong password"
  fi
  clean_run "$bin/Calvorn2" demo Host alice secret host1 5 </dev/null >"$work/calvorn2.out" 2>&1 ||
    fail "Calvorn2 exit $? ($(cat "$work/calvorn2.out"))"
  out=$(clean_run "$bin/cawvadmin" object show demo Host host1) || fail "cawvadmin object show"
  grep -qx 'severity: *5 (Critical Red)' <<<"$out" || fail "object after the update: $out"
  grep -q '^updated: .* by alice$' <<<"$out" || fail "object after the update: $out"
  printf 'class,name,severity\nHost,host1,4\n' |
    clean_run env CAWV_PASSWORD=secret "$bin/cawvsend" demo alice >"$work/cawvsend.out" 2>&1 ||
    fail "cawvsend exit $? ($(cat "$work/cawvsend.out"))"
  out=$(clean_run "$bin/cawvadmin" object show demo Host host1) || fail "cawvadmin object show"
  grep -qx 'severity: *4 (Major Yellow)' <<<"$out" || fail "object after cawvsend: $out"
  # A server repository on a server that is not there: the installed tools
  # load the installed module, and then the connection fails.
  printf '%s\n' '{"kind": "postgresql", "conninfo": "host=127.0.0.1 port=1 dbname=x sslmode=disable",
    "insecure_transport": true, "connect_timeout_s": 1}' >"$work/repositories/depot.server"
  chmod 600 "$work/repositories/depot.server"
  if clean_run "$bin/cawvadmin" object list depot >"$work/admin-server.out" 2>&1; then
    fail "cawvadmin listed a repository on no server"
  fi
  grep -q 'port 1 failed' "$work/admin-server.out" ||
    fail "cawvadmin on a server repository: $(cat "$work/admin-server.out")"
  if clean_run env LD_DEBUG=files "$bin/Calvorn2" depot Host alice secret host1 5 /retry=1 \
    </dev/null >"$work/calvorn2-server.out" 2>&1; then
    fail "Calvorn2 signed on to no server"
  fi
  grep -q 'calling init: .*/libcawvapi-server\.so\.0$' "$work/calvorn2-server.out" ||
    fail "Calvorn2 did not load the installed libcawvapi-server.so.0 (see $work/calvorn2-server.out)"
  cd "$work"
}

# build_consumer PREFIX: the consumer built with find_package(cawvapi) and
# with pkg-config against PREFIX, both run.
build_consumer() {
  local prefix=$1 libdir out
  "$cmake" -S "$consumer_src" -B "$work/consumer-cmake" -DCMAKE_C_COMPILER="$cc" \
           -DCMAKE_C_FLAGS="$consumer_flags" -DCMAKE_EXE_LINKER_FLAGS="$consumer_flags" \
           -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
           -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF >"$work/consumer-cmake.log" 2>&1 ||
    fail "consumer: configure with find_package (see $work/consumer-cmake.log)"
  grep -q "cawvapi_DIR:PATH=$prefix/" "$work/consumer-cmake/CMakeCache.txt" ||
    fail "consumer: find_package found another cawvapi: $(grep cawvapi_DIR "$work/consumer-cmake/CMakeCache.txt")"
  "$cmake" --build "$work/consumer-cmake" >>"$work/consumer-cmake.log" 2>&1 ||
    fail "consumer: build with find_package (see $work/consumer-cmake.log)"
  # The build tree's RPATH leads to the library it was linked against.
  out=$(env -i PATH=/usr/bin:/bin "$work/consumer-cmake/consumer") ||
    fail "consumer (find_package) exit $?"
  [ "$out" = ok ] || fail "consumer (find_package) printed: $out"

  PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name cawvapi.pc)")
  export PKG_CONFIG_PATH
  export PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH
  [ "$(pkg-config --modversion cawvapi)" = 0.1.0 ] || fail "pkg-config --modversion cawvapi"
  libdir=$(pkg-config --variable=libdir cawvapi)
  [ "$libdir" -ef "$prefix/$(library_dir "$prefix")" ] || fail "pkg-config libdir $libdir"
  # shellcheck disable=SC2046  # the flags are words
  # shellcheck disable=SC2086  # the flags are words too
  "$cc" -Werror $consumer_flags -o "$work/consumer-pc" "$consumer_src/consumer.c" \
        $(pkg-config --cflags --libs cawvapi) -Wl,-rpath,"$libdir" ||
    fail "consumer: build with pkg-config"
  out=$(env -i PATH=/usr/bin:/bin "$work/consumer-pc") || fail "consumer (pkg-config) exit $?"
  [ "$out" = ok ] || fail "consumer (pkg-config) printed: $out"
}

# has_web: the build has the status page (cawvweb), and so its package.
has_web() {
  grep -q '^set(CPACK_COMPONENTS_ALL ".*web' "$build/CPackConfig.cmake" 2>/dev/null
}

# field DEB NAME: a control field of a package file.
field() {
  dpkg-deb -f "$1" "$2"
}

# has_depends DEPENDS PACKAGE: DEPENDS (a Depends field) names PACKAGE.
has_depends() {
  tr ',' '\n' <<<"$1" | sed 's/^ *//' | grep -q "^$2\( \|$\)"
}

# The programs installed: the four tools, and cawvweb with a build that
# has it.
programs="Calvorn2 Wrenfold cawvadmin cawvsend"
if has_web; then programs+=" cawvweb"; fi

case $mode in
  tree)
    need readelf ldd
    install_tree "$work/moved"
    if has_web; then
      check_bin "$work/moved" bin cawvweb
    else
      check_bin "$work/moved" bin
    fi
    check_elf "$work/moved" bin
    [ -f "$work/moved/share/doc/cawv/README.md" ] || fail "no share/doc/cawv/README.md"
    if [ ! -f "$work/moved/include/cawvapi.h" ] || [ ! -f "$work/moved/include/cawvapi_codes.h" ]; then
      fail "public headers not in include/"
    fi
    headers=$(find "$work/moved/include" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
    [ "$headers" = "cawvapi.h cawvapi_codes.h " ] ||
      fail "include/ holds more than the public headers: $headers"
    run_tools "$work/moved/bin"
    ;;
  consumer)
    need pkg-config
    install_tree "$work/moved"
    build_consumer "$work/moved"
    ;;
  packages)
    need dpkg-deb dpkg-shlibdeps readelf ldd pkg-config
    [ -f "$build/CPackConfig.cmake" ] || skip "no CPackConfig.cmake in $build"
    # The build tree's own CPack setup; its output goes to the scratch dir.
    (cd "$build" && "$cpack" -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1) ||
      fail "cpack (see $work/cpack.log)"
    upstream=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    release=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RELEASE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
    [ -n "$release" ] || fail "no Debian revision in CPackConfig.cmake"
    version=$upstream-$release
    runtime_deb=$(ls "$work"/debs/libcawvapi0_"$version"_*.deb) || fail "no libcawvapi0 package"
    tools_deb=$(ls "$work"/debs/cawv-tools_"$version"_*.deb) || fail "no cawv-tools package"
    dev_deb=$(ls "$work"/debs/libcawvapi-dev_"$version"_*.deb) || fail "no libcawvapi-dev package"
    # The status page's package comes with a build that has cawvweb.
    web_deb=""
    if has_web; then
      web_deb=$(ls "$work"/debs/cawv-web_"$version"_*.deb) || fail "no cawv-web package"
    fi
    debs=("$work"/debs/*.deb)
    expected=3
    [ -z "$web_deb" ] || expected=4
    [ "${#debs[@]}" -eq "$expected" ] || fail "packages: ${debs[*]}"

    runtime_depends=$(field "$runtime_deb" Depends)
    tools_depends=$(field "$tools_deb" Depends)
    dev_depends=$(field "$dev_deb" Depends)
    echo "libcawvapi0 Depends: $runtime_depends"
    echo "cawv-tools Depends: $tools_depends"
    echo "libcawvapi-dev Depends: $dev_depends"
    for p in libc6 libsqlite3-0 libpq5 libsodium23; do
      has_depends "$runtime_depends" "$p" || fail "libcawvapi0 does not depend on $p"
    done
    for p in libc6 libcawvapi0; do
      has_depends "$tools_depends" "$p" || fail "cawv-tools does not depend on $p"
    done
    has_depends "$dev_depends" libcawvapi0 || fail "libcawvapi-dev does not depend on libcawvapi0"
    grep -q "libcawvapi0 (= $version)" <<<"$tools_depends" ||
      fail "cawv-tools does not need libcawvapi0 of its own version"
    [ -n "$(field "$runtime_deb" Maintainer)" ] || fail "libcawvapi0 has no Maintainer"
    [ -n "$(field "$tools_deb" Description)" ] || fail "cawv-tools has no Description"
    [ "$(field "$tools_deb" Recommends)" = bash-completion ] ||
      fail "cawv-tools Recommends: $(field "$tools_deb" Recommends)"
    synopses=$(for deb in "${debs[@]}"; do field "$deb" Description | head -n 1; done)
    [ "$(sort -u <<<"$synopses" | wc -l)" -eq "${#debs[@]}" ] || fail "synopses not distinct: $synopses"

    # What Debian wants in every package: the copyright and the changelog,
    # compressed, at the package's own doc folder.
    for deb in "${debs[@]}"; do
      name=$(field "$deb" Package)
      listing=$(dpkg-deb -c "$deb")
      for f in copyright changelog.Debian.gz; do
        grep -q " \./usr/share/doc/$name/$f\$" <<<"$listing" || fail "$name lacks /usr/share/doc/$name/$f"
      done
      if grep ' \./usr/share/man/' <<<"$listing" | grep -v '/$' | grep -qv '\.gz$'; then
        fail "$name holds a man page that is not compressed"
      fi
    done
    # ldconfig through a trigger, and no maintainer script in any package.
    dpkg-deb -I "$runtime_deb" triggers | grep -qx 'activate-noawait ldconfig' ||
      fail "libcawvapi0 has no ldconfig trigger"
    for deb in "${debs[@]}"; do
      for script in preinst postinst prerm postrm; do
        if dpkg-deb -I "$deb" "$script" >/dev/null 2>&1; then
          fail "$(field "$deb" Package) has a $script"
        fi
      done
    done
    # Calvorn2's log folder when TMP names none: root's, mode 0755.
    dpkg-deb -c "$tools_deb" | grep -q '^drwxr-xr-x root/root .* \./var/log/velm/$' ||
      fail "cawv-tools does not make /var/log/velm as root's, mode 0755"
    if [ -n "$web_deb" ]; then
      web_files=$(dpkg-deb -c "$web_deb")
      for f in usr/bin/cawvweb lib/systemd/system/cawvweb@.service; do
        grep -q " \./$f\$" <<<"$web_files" || fail "cawv-web lacks /$f"
      done
    fi

    # lintian, once over every package: each override it honours carries
    # its reason in the file that makes it. A tree configured for another
    # prefix than /usr (build-ci's is /usr/local) puts the library and its
    # .pc file in lib/, not in the multiarch folder that scripts/package.sh
    # gets with /usr; lintian's warning about that one place is left out.
    suppress=()
    if grep -q ' \./usr/lib/pkgconfig/' <<<"$(dpkg-deb -c "$dev_deb")"; then
      suppress=(--suppress-tags pkg-config-unavailable-for-cross-compilation)
    fi
    if command -v lintian >/dev/null; then
      lintian --fail-on error,warning "${suppress[@]}" "${debs[@]}" >"$work/lintian.log" 2>&1 ||
        fail "lintian: $(grep -v 'root privileges' "$work/lintian.log")"
    elif [ "${CI:-}" = true ]; then
      fail "lintian not found"
    else
      echo "lintian not found: the packages are not checked with it"
    fi

    # Where each file went: the .so link only in the development package,
    # the versioned library only in the runtime one.
    runtime_files=$(dpkg-deb -c "$runtime_deb")
    dev_files=$(dpkg-deb -c "$dev_deb")
    grep -q '/libcawvapi\.so\.0\.1\.0$' <<<"$runtime_files" || fail "libcawvapi0 lacks the library"
    grep -q '/libcawvapi-server\.so\.0$' <<<"$runtime_files" || fail "libcawvapi0 lacks the server store"
    grep -q '/libcawvapi\.so -> ' <<<"$runtime_files" && fail "libcawvapi0 holds the .so link"
    grep -q '/libcawvapi\.so -> ' <<<"$dev_files" || fail "libcawvapi-dev lacks the .so link"
    grep -q '/libcawvapi\.so\.0\.1\.0$' <<<"$dev_files" && fail "libcawvapi-dev holds the library"
    grep -q '/include/cawvapi\.h$' <<<"$dev_files" || fail "libcawvapi-dev lacks cawvapi.h"

    # A scratch root with an empty dpkg database of its own; the system's
    # packages that ours depend on are not in it, hence --force-depends.
    root=$work/root
    admin=$root/var/lib/dpkg
    mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
    touch "$admin/status" "$admin/available"
    in_root() {
      dpkg --root="$root" --force-not-root --force-depends --log=/dev/null "$@" \
        >>"$work/dpkg.log" 2>&1 || fail "dpkg $* (see $work/dpkg.log)"
    }
    listing() {
      (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort)
    }
    listing >"$work/before.txt"
    in_root -i "${debs[@]}"
    installed=$(dpkg-query --admindir="$admin" -W -f='${Package} ${Status}\n' | sort)
    [ "$(grep -c ' install ok installed$' <<<"$installed")" -eq "${#debs[@]}" ] ||
      fail "installed: $installed"
    if [ -n "$web_deb" ]; then
      check_bin "$root" usr/bin cawvweb
    else
      check_bin "$root" usr/bin
    fi
    check_elf "$root" usr/bin
    run_tools "$root/usr/bin"
    build_consumer "$root/usr"
    mapfile -t names < <(dpkg-query --admindir="$admin" -W -f='${Package}\n')
    in_root -P "${names[@]}"
    listing >"$work/after.txt"
    diff "$work/before.txt" "$work/after.txt" >"$work/left.txt" ||
      fail "left behind after dpkg -P: $(cat "$work/left.txt")"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
passed=1
echo "passed: $mode"
