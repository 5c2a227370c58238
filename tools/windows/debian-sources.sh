# Sourced by the Windows dependency scripts: Debian's source packages from
# the archive that the machine's own apt sources name, through a private
# source list and private state, so that the machine's apt configuration
# stays as it is.

# debian_sources_init DIR: writes the private configuration into DIR and
# reads the archive's list of source packages; sets debian_apt, the apt
# options that use them.
debian_sources_init() {
  local apt_dir=$1 uri="" suite="" keyring=""
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
  # The first archive and suite of the machine's sources, one-line or deb822.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    suite=$(awk '/^Suites:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
    keyring=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    read -r uri suite < <(awk '$1 == "deb" && $2 !~ /^\[/ {print $2, $3; exit}' /etc/apt/sources.list)
  fi
  if [ -z "$uri" ] || [ -z "$suite" ]; then
    echo "windows: no Debian archive found in the machine's apt sources" >&2
    return 1
  fi
  local options=""
  [ -n "$keyring" ] && options="[signed-by=$keyring] "
  echo "deb-src ${options}$uri $suite main" >"$apt_dir/sources.list"
  debian_apt=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
              -o "Dir::Etc::SourceParts=$apt_dir/parts"
              -o "Dir::State::Lists=$apt_dir/lists")
  apt-get -q "${debian_apt[@]}" update >"$apt_dir/update.log" 2>&1 ||
    { cat "$apt_dir/update.log" >&2; return 1; }
}

# debian_source_version PACKAGE: the archive's version of a source package.
debian_source_version() {
  apt-cache "${debian_apt[@]}" showsrc "$1" |
    awk -v p="$1" '$1 == "Package:" { ours = $2 == p }
                   ours && $1 == "Version:" { print $2; exit }'
}

# debian_sources_fetch DIR PACKAGE...: downloads the source packages'
# files into DIR.
debian_sources_fetch() {
  local dir=$1; shift
  mkdir -p "$dir"
  (cd "$dir" &&
    apt-get -q "${debian_apt[@]}" source --download-only "$@" >source.log 2>&1) ||
    { cat "$dir/source.log" >&2; return 1; }
}

# debian_patch TREE: applies the patches that TREE/debian/patches/series
# lists, in order.
debian_patch() {
  local tree=$1 patch
  [ -f "$tree/debian/patches/series" ] || return 0
  while read -r patch; do
    case "$patch" in ''|'#'*) continue ;; esac
    patch -s -p1 -d "$tree" <"$tree/debian/patches/$patch"
  done <"$tree/debian/patches/series"
}
