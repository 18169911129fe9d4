# Every target that builds runs the set-up first, so a fresh Debian 12 machine needs nothing
# else. JOBS is the number of parallel build and test jobs (every core unless given:
# `make test JOBS=2`).
JOBS ?= $(shell nproc)

.PHONY: run test test-release setup build-release build-dev build-bench bench asan rtsan fuzz-smoke clean install-plugin \
        install uninstall package

run: setup build-release
	@scripts/run-main.sh build/release

test: setup build-dev
	@scripts/check-layers.sh
	ctest --preset dev -j $(JOBS)

# The same tests built as users run the code: optimised, assertions compiled out.
test-release: setup
	cmake --preset release-tests
	cmake --build --preset release-tests -j $(JOBS)
	ctest --preset release-tests -j $(JOBS)

setup:
	@scripts/setup.sh

build-release: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-dev: setup
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-bench: setup
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)

bench: setup build-bench
	@for b in build/bench/bench/*-bench; do echo "== $$b"; $$b || exit 1; done

asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# RealtimeSanitizer (clang 22): the real-time components' tests, with every audio-thread
# entry point marked non-blocking. Not part of `make test`.
rtsan: setup
	cmake --preset rtsan
	cmake --build --preset rtsan -j $(JOBS)
	ctest --preset rtsan -j $(JOBS)

# Every fuzz target for 60 s from its seed corpus (fuzz/corpus); not part of `test`.
fuzz-smoke: setup
	@scripts/fuzz-smoke.sh

# The plug-in into ~/.vst3 (replacing an older copy in one step). PLUGIN_PRESET picks the
# build it comes from; configured once, only the module is built.
PLUGIN_PRESET ?= release
install-plugin: setup
	@test -f build/$(PLUGIN_PRESET)/build.ninja || cmake --preset $(PLUGIN_PRESET)
	cmake --build --preset $(PLUGIN_PRESET) -j $(JOBS) --target tessarynth-module
	@scripts/install-plugin.sh build/$(PLUGIN_PRESET)/lib/tessarynth/plugins/Tessarynth.vst3

# The program, its companion, ONNX Runtime, the desktop entry, icons and MIME type under
# PREFIX (DESTDIR stages it, as packagers do); see the README's Install section. Installs
# what `make build-release` built and builds nothing: a tree that is not built or is out of
# date is refused, so `sudo make install` never writes into the user's build tree.
PREFIX ?= /usr/local
install:
	@DESTDIR="$(DESTDIR)" scripts/install.sh build/release "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall.sh build/release "$(PREFIX)"

# A Debian package of the same installation (prefix /usr) in build/package, checked from a
# scratch root before it is kept.
package: setup build-release
	@deb=$$(scripts/make-deb.sh build/release build/package) && scripts/check-deb.sh "$$deb" && echo "package: $$deb"

clean:
	rm -rf build
