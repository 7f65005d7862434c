#!/usr/bin/env bash
# Builds static libcrypto for a Windows target from Debian's own OpenSSL source package, with the
# mingw-w64 cross compiler, and caches it outside the repository. A cached build is reused.
#
# Usage: scripts/build_openssl_mingw.sh x86_64|i686
#
# Cache layout, under ${SUMRIX_DEPS_CACHE:-/var/cache/sumrix-deps}:
#   src/openssl-<debian version>/         the unpacked, patched source (shared by targets)
#   openssl/<debian version>/<triple>-<recipe>/   include/openssl/*.h, lib/libcrypto.a, .complete
#   openssl/current-<triple> -> <debian version>/<triple>-<recipe>   what the toolchain files use
# <recipe> is a digest of the Configure arguments below, so a change to them builds anew instead
# of reusing a build made the old way.
#
# The version is that of the installed libssl-dev when the archive still offers its source (so all
# three builds use the same OpenSSL), else the newest source version the archive can deliver.
# Once a target is built, later runs reuse it without asking the archive; to move to another
# version, set SUMRIX_OPENSSL_VERSION (or remove openssl/current-<triple>).
# Set SUMRIX_JOBS to change the parallel make jobs (default 2); the build runs under nice.
# SUMRIX_APT_ETC names the apt configuration directory whose sources are read (default /etc/apt).
set -euo pipefail
# Command substitutions stop at a failure too, so a failed step is never taken for empty output.
shopt -s inherit_errexit

target="${1:-}"
case "$target" in
  x86_64) triple=x86_64-w64-mingw32; os_target=mingw64; extra=() ;;
  # The 32-bit build is the one that must start on Windows XP (5.1): tell OpenSSL's Windows code
  # to keep to the calls that XP has (CryptGenRandom rather than BCryptGenRandom and the like).
  i686) triple=i686-w64-mingw32; os_target=mingw; extra=(-D_WIN32_WINNT=0x0501) ;;
  *) echo "usage: $0 x86_64|i686" >&2; exit 2 ;;
esac

cache="${SUMRIX_DEPS_CACHE:-/var/cache/sumrix-deps}"
apt_etc="${SUMRIX_APT_ETC:-/etc/apt}"
jobs="${SUMRIX_JOBS:-2}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Adds a deb-src entry for each Debian archive entry already configured, so that apt-get source
# fetches from the same place (and the same snapshot) as the binary packages.
ensure_deb_src() {
  # Read whole first: grep -q stops at the first match, and the writer's broken pipe would then
  # fail the pipeline under pipefail.
  local known
  known="$(apt-cache showsrc openssl 2>/dev/null || true)"
  if grep -q '^Package: openssl' <<<"$known"; then
    return
  fi
  local out="$apt_etc/sources.list.d/sumrix-deb-src.sources"
  local tmp
  tmp="$(mktemp)"
  # deb822 files: copy every stanza that is signed by the Debian archive key, as deb-src.
  for f in "$apt_etc"/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    [ "$f" = "$out" ] && continue
    awk '
      function flush() {
        if (stanza != "" && stanza ~ /debian-archive-keyring/ && stanza ~ /Types:[^\n]*deb/) {
          sub(/Types:[^\n]*/, "Types: deb-src", stanza); printf "%s\n", stanza
        }
        stanza = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$f" >>"$tmp"
  done
  # One-line sources: "deb [options] URI suite components" of the Debian archive, as deb-src.
  # Of the options only signed-by is carried over; the others concern binary packages.
  # A file may hold no Debian line at all (another vendor's repository): that is no failure.
  for f in "$apt_etc/sources.list" "$apt_etc"/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    { grep -E '^deb[[:space:]].*/debian(-security)?/?[[:space:]]' "$f" || true; } | while read -ra words; do
      local i=1 signed="" opt
      if [[ "${words[1]}" == \[* ]]; then
        while [ $i -lt ${#words[@]} ]; do
          # The first option shares its word with the "[": "[signed-by=...".
          opt="${words[i]#[}"
          [[ "$opt" == signed-by=* ]] && signed="${opt#signed-by=}" && signed="${signed%]}"
          [[ "${words[i]}" == *"]" ]] && { i=$((i + 1)); break; }
          i=$((i + 1))
        done
      fi
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n' \
        "${words[i]}" "${words[i + 1]}" "${words[*]:i+2}"
      if [ -n "$signed" ]; then printf 'Signed-By: %s\n' "$signed"; fi
      printf '\n'
    done >>"$tmp"
  done
  if [ ! -s "$tmp" ]; then
    rm -f "$tmp"
    echo "build_openssl_mingw: no Debian archive entry found to copy as deb-src" >&2
    exit 1
  fi
  $sudo install -m 644 "$tmp" "$out"
  rm -f "$tmp"
  # Its output must not mix with the version list that the caller reads from standard output.
  $sudo apt-get update -qq >&2
}

# Versions to try, best first: an explicit one; else the installed libssl-dev's when the archive
# still offers its source, then the others newest first. A version whose source cannot be
# fetched (the archive's indexes may list a release its pool no longer serves) is passed over.
candidate_versions() {
  if [ -n "${SUMRIX_OPENSSL_VERSION:-}" ]; then
    echo "$SUMRIX_OPENSSL_VERSION"
    return
  fi
  ensure_deb_src
  local installed offered
  installed="$(dpkg-query -W -f='${source:Version}' libssl-dev 2>/dev/null || true)"
  offered="$(apt-cache showsrc openssl | awk '/^Version:/ { print $2 }' | sort -rV | uniq)"
  if [ -n "$installed" ] && grep -qxF "$installed" <<<"$offered"; then
    echo "$installed"
    grep -vxF "$installed" <<<"$offered" || true  # the installed version may be the only one
  else
    echo "$offered"
  fi
}

# The directories the library would look in at run time are compiled in from these, and the
# default, $prefix/ssl, would be this machine's cache path: on Windows a path without a drive
# letter, resolved on whatever drive is current, where any user can create it and plant an
# openssl.cnf, an engine or a provider module. The program loads no configuration, engine or
# module (no-engine, no-dso, and it inhibits the configuration load), but the compiled-in
# directories name a place no file can be: "|" is invalid in every Windows file name.
nowhere='/|unused|'
# Only libcrypto is built. Everything the program does not use and that costs build time or pulls
# in more system libraries is left out; the digests, their providers and the asm stay in.
# no-async keeps OpenSSL's fibre code (and its dependency on newer Windows APIs) out.
configure_args=(
  "$os_target" --prefix="$nowhere" --openssldir="$nowhere/ssl" --libdir=lib
  no-shared no-module no-tests no-engine no-dso no-async
  no-ssl3 no-dtls no-srp no-comp no-ui-console no-legacy "${extra[@]}"
)
recipe="$(printf '%s\n' "${configure_args[@]}" | sha256sum | cut -c1-12)"
current="$cache/openssl/current-$triple"

# The warm path touches neither the network nor apt: the build the toolchain files use now, when
# it was made with today's Configure arguments.
if [ -z "${SUMRIX_OPENSSL_VERSION:-}" ] && [ -e "$current/.complete" ] &&
  [[ "$(readlink "$current")" == */"$triple-$recipe" ]]; then
  echo "build_openssl_mingw: cached $(readlink -f "$current")"
  exit 0
fi

mkdir -p "$cache/src" "$cache/openssl"
# Read before the loop, not through a process substitution, whose failure would go unnoticed and
# look like a list with no version in it.
candidates="$(candidate_versions)"
version=""
while read -r v; do
  [ -n "$v" ] || continue
  if [ -e "$cache/openssl/$v/$triple-$recipe/.complete" ]; then
    ln -sfn "$v/$triple-$recipe" "$current"
    echo "build_openssl_mingw: cached $cache/openssl/$v/$triple-$recipe"
    exit 0
  fi
  src="$cache/src/openssl-$v"
  if [ ! -e "$src/.complete" ]; then
    work="$(mktemp -d "$cache/src/fetch.XXXXXX")"
    # apt-get source unpacks with dpkg-source, which applies Debian's patches.
    if ! (cd "$work" && apt-get source -qq "openssl=$v" >fetch.log 2>&1); then
      echo "build_openssl_mingw: source of openssl $v not available, trying the next" >&2
      rm -rf "$work"
      continue
    fi
    upstream="${v%-*}"
    upstream="${upstream#*:}"
    rm -rf "$src"
    mv "$work/openssl-$upstream" "$src"
    rm -rf "$work"
    touch "$src/.complete"
  fi
  # Debian's pic.patch makes the 32-bit x86 assembly reach its data through the ELF GOT and PLT,
  # which a COFF (Windows) object cannot express. It touches only the 32-bit x86 perlasm, so taking
  # it back out of the shared tree changes nothing for the x86-64 build.
  if [ -e "$src/debian/patches/pic.patch" ] && [ ! -e "$src/.pic-reverted" ]; then
    (cd "$src" && patch -s -R -p1 <debian/patches/pic.patch)
    touch "$src/.pic-reverted"
  fi
  version="$v"
  break
done <<<"$candidates"
if [ -z "$version" ]; then
  echo "build_openssl_mingw: no OpenSSL source could be fetched" >&2
  exit 1
fi
prefix="$cache/openssl/$version/$triple-$recipe"

for tool in "$triple-gcc-posix" "$triple-ar" "$triple-ranlib" "$triple-windres" perl make patch; do
  command -v "$tool" >/dev/null || {
    echo "build_openssl_mingw: $tool missing; run scripts/setup_windows.sh" >&2
    exit 1
  }
done

started=$SECONDS
build="$(mktemp -d "$cache/openssl/build-$triple.XXXXXX")"
trap 'rm -rf "$build"' EXIT
cd "$build"

CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" RC="$triple-windres" \
  nice -n 19 perl "$src/Configure" "${configure_args[@]}" \
  >configure.log 2>&1 || { cat configure.log >&2; exit 1; }

# build_generated writes the generated headers; libcrypto.a is then the only library target made.
nice -n 19 make -s -j"$jobs" build_generated >make.log 2>&1 || { tail -50 make.log >&2; exit 1; }
nice -n 19 make -s -j"$jobs" libcrypto.a >>make.log 2>&1 || { tail -50 make.log >&2; exit 1; }

rm -rf "$prefix"
mkdir -p "$prefix/include/openssl" "$prefix/lib"
cp "$src"/include/openssl/*.h "$prefix/include/openssl/"
cp "$build"/include/openssl/*.h "$prefix/include/openssl/"
cp "$build/libcrypto.a" "$prefix/lib/"
cp "$build/configdata.pm" "$prefix/"
touch "$prefix/.complete"
ln -sfn "$version/$triple-$recipe" "$current"
echo "build_openssl_mingw: built $prefix in $((SECONDS - started)) s"
