# The two set-up commands: `make run` builds and runs the relay with its
# defaults, `make test` builds and runs every test.
#
# I configure each build folder from its preset afresh on every run, so that a flag left
# out of CMAKE_FLAGS is gone from the cache too; what did not change is not rebuilt.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Most tests wait on sockets and timers, not the CPU: more of them than cores, but bounded.
TEST_JOBS ?= 8
CMAKE_FLAGS ?=

# The sanitizer suites and the fuzzers, each in a build folder of its own.
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
SAN_CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

# Without root the tests cannot have network namespaces of their own: said once, here.
OWN_NETWORK_CHECK = @unshare --net true 2>/dev/null || echo "The tests have no network namespaces of their own" \
  "(that needs root): they share this host's loopback with whatever else runs on it."

.PHONY: all deps build run test test-asan test-tsan fuzz bench clean windows

all: build

deps:
	@scripts/deps.sh build test gui

build: deps
	cmake --preset default -B $(BUILD) --fresh $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/mervyx

# With Wine, the tests run the Windows program too: it builds first, so that MinGW-w64's
# resource compiler is there before the Linux build is configured.
HAVE_WINE := $(shell command -v wine 2>/dev/null)

test: $(if $(HAVE_WINE),package-windows) build
	$(OWN_NETWORK_CHECK)
	ctest --test-dir $(BUILD) -j $(TEST_JOBS) --output-on-failure --timeout 300

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer; the
# end-to-end tests start this build's sanitized program.
test-asan: deps
	cmake --preset asan -B $(ASAN_BUILD) --fresh $(SAN_CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(OWN_NETWORK_CHECK)
	scripts/sanitized_ctest.sh $(ASAN_BUILD) -j $(TEST_JOBS)

# The in-process tests that drive a running relay thread, under ThreadSanitizer.
test-tsan: deps
	cmake --preset tsan -B $(TSAN_BUILD) --fresh $(SAN_CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	$(OWN_NETWORK_CHECK)
	scripts/sanitized_ctest.sh $(TSAN_BUILD) -j $(TEST_JOBS) -L threads

# Every fuzzer for FUZZ_SECONDS from its seed corpus (tests/fuzz/<name>/).
fuzz: deps
	@scripts/deps.sh harden
	cmake --preset fuzz -B $(FUZZ_BUILD) --fresh
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	scripts/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The Windows program, cross-built with MinGW-w64: $(WIN_BUILD)/mervyx.exe.
WIN_BUILD ?= build-win
windows:
	@scripts/deps.sh build windows
	cmake --preset windows -B $(WIN_BUILD) --fresh $(CMAKE_FLAGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The benchmarks against the direct path and other UDP relays, on loopback; a few
# minutes. Not part of `make test`.
bench:
	@scripts/deps.sh build test bench
	cmake --preset default -B $(BUILD) --fresh $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(WIN_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)

# ---------------------------------------------------------------------------
# Installing and packaging (the README's "Installing" says what each target makes):
#   make install [PREFIX=/usr/local] [DESTDIR=...] [EDITION=desktop|console]
#   make uninstall [PREFIX=...] [DESTDIR=...]  (a settings file the operator changed stays)
#   make package           the Debian packages in build-deb/, checked by lintian
#   make package-windows   the zip and the MSI in build-win/
PREFIX ?= /usr/local
DEB_BUILD ?= build-deb
VERSION := $(shell sed -n 's/^project.mervyx VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
WIN_ZIP := mervyx-$(VERSION)-windows
WIN_MSI := mervyx-$(VERSION)-x64.msi

EDITION ?= desktop
UNINSTALL_STAGE ?= $(BUILD)/uninstall-stage

.PHONY: install uninstall package package-windows

# The edition and what both editions run under systemd (the component common).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip --component common
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip --component $(EDITION)

# A fresh install of both editions into a folder of the build names every
# file that an install for this prefix may have put in place.
uninstall: build
	rm -rf $(UNINSTALL_STAGE)
	DESTDIR="$(abspath $(UNINSTALL_STAGE))" cmake --install $(BUILD) --prefix "$(PREFIX)" >/dev/null
	cmake -DSTAGE="$(abspath $(UNINSTALL_STAGE))" -DROOT="$(DESTDIR)" \
	  -DSHIPPED="$(CURDIR)/packaging/mervyx.default" -P packaging/uninstall.cmake
	rm -rf $(UNINSTALL_STAGE)

# A release build of its own with all of Debian's hardening flags; no tests in it.
package: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
package:
	@scripts/deps.sh build package
	cmake --preset package -B $(DEB_BUILD) --fresh \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB
	lintian --fail-on error $(DEB_BUILD)/mervyx_$(VERSION)_*.deb $(DEB_BUILD)/mervyx-desktop_$(VERSION)_*.deb \
	  $(DEB_BUILD)/mervyx-common_$(VERSION)_all.deb

# zip, wixl and the strip of MinGW-w64 come with the packages of `make windows`.
# wixl reads the files the wxs names relative to the folder it runs in.
package-windows: windows
	@scripts/deps.sh windows
	rm -rf $(WIN_BUILD)/$(WIN_ZIP) $(WIN_BUILD)/$(WIN_ZIP).zip $(WIN_BUILD)/$(WIN_MSI)
	mkdir -p $(WIN_BUILD)/$(WIN_ZIP)
	cp $(WIN_BUILD)/mervyx.exe $(WIN_BUILD)/$(WIN_ZIP)/
	x86_64-w64-mingw32-strip $(WIN_BUILD)/$(WIN_ZIP)/mervyx.exe
	sed 's/$$/\r/' packaging/windows/README.txt > $(WIN_BUILD)/$(WIN_ZIP)/README.txt
	sed 's/$$/\r/' LICENSE > $(WIN_BUILD)/$(WIN_ZIP)/LICENSE.txt
	sed 's/$$/\r/' packaging/master.ini.example > $(WIN_BUILD)/$(WIN_ZIP)/master.ini.example
	cd $(WIN_BUILD) && zip -r -X $(WIN_ZIP).zip $(WIN_ZIP)
	cd $(WIN_BUILD) && wixl -a x64 -D Version=$(VERSION) -D SourceDir=$(WIN_ZIP) -o $(WIN_MSI) \
	  $(CURDIR)/packaging/windows/mervyx.wxs
	@echo "$(WIN_BUILD)/$(WIN_ZIP).zip"
	@echo "$(WIN_BUILD)/$(WIN_MSI)"
