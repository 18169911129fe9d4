# Sourced by the install tests: a scratch copy of the project in which the Makefile's targets
# run from the project root as the README writes them, with build/release standing for the
# given build tree. The sources are links into the real tree; build/ is the clone's own.
# scratch_clone <source dir> <build dir or ""> <clone dir>
scratch_clone() {
  rm -rf "$3" && mkdir -p "$3/build"
  for entry in "$1"/* "$1"/.ci; do
    case ${entry##*/} in build | .deps) continue ;; esac
    ln -s "$entry" "$3/${entry##*/}"
  done
  if [ -n "$2" ]; then ln -s "$2" "$3/build/release"; fi
}
