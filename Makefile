# make run      installs what is missing, builds, starts the program
# make test     the same, then every test (plain and sanitizer builds)
# make build    installs what is missing and builds
# make install  builds, then installs under PREFIX (default /usr/local), honouring DESTDIR
# make package  builds, then makes the Debian package vontrel_<version>_<arch>.deb in BUILD
# make screenshot  builds, runs the window scenario e2e_screens, and puts the picture it
#               takes of the window (the global cleanup) in docs/screenshot.png, the README's

BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps build build-asan test test-plain test-asan run install package screenshot clean format

all: build

deps:
	./scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVONTREL_SANITIZE=ON -DVONTREL_GUI=OFF -DVONTREL_CHECK_LAYERS=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The sanitizer build runs the tests of the program's own code (ctest label
# native, and any test not labelled); what checks the tree, the scripts, the
# page or the package (label once) runs in the plain build alone.
test-asan: build-asan
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest -LE once --output-on-failure -j $(JOBS)

test: test-asan test-plain

run: build
	@if [ -x $(BUILD)/src/webview/vontrel ]; then \
	  if [ -z "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
	    echo "No display: starting the window under xvfb-run"; \
	    exec env WEBKIT_DISABLE_COMPOSITING_MODE=1 xvfb-run -a dbus-run-session -- $(BUILD)/src/webview/vontrel; \
	  fi; \
	  exec $(BUILD)/src/webview/vontrel; \
	else \
	  echo "The window is not built yet; the core answers through $(BUILD)/vontrel-ipc:"; \
	  $(BUILD)/vontrel-ipc get_settings; \
	fi

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cmake --build $(BUILD) --target package

# The scenario writes the window alone; the copy drops its metadata and is
# compressed at the highest level, so that the picture stays small.
screenshot: build
	cd $(BUILD) && ctest -R '^e2e_screens$$' --output-on-failure
	convert $(BUILD)/src/webview/e2e-screenshots/screens/readme.png -strip -define png:compression-level=9 docs/screenshot.png

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
