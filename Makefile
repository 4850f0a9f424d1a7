# The README's commands. `make run` and `make test` each do the whole set-up
# (Debian packages, npm dependencies from the lock file, the build) first.
SHELL := /bin/bash
BUILD ?= build
# The reference back office the terminal talks to in the demo and the tests.
API_BASE ?= http://127.0.0.1:8787/api/v1
DEMO_DB ?= $(HOME)/.local/share/tarvik-backoffice/demo.db
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# The CMake preset: dev makes warnings errors (CI, make test); release does not.
PRESET ?= dev

APT_PACKAGES := build-essential cmake pkg-config \
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev libbrotli-dev libdbus-1-dev \
  libsqlite3-dev libpq-dev libmicrohttpd-dev libsodium-dev libqrencode-dev libpng-dev nlohmann-json3-dev \
  libgtest-dev libgmock-dev qrencode \
  xvfb xauth x11-utils xdotool openbox wmctrl dbus-daemon poppler-utils \
  chromium ffmpeg webkit2gtk-driver fonts-noto-color-emoji \
  clang-format dpkg-dev file lintian appstream desktop-file-utils
# Receipts drawn by the shell for a receipt printer, in every script the
# tests print (Latin, Cyrillic, Greek, Arabic, CJK).
APT_PACKAGES += libpango1.0-dev fonts-noto-core fonts-noto-cjk
# The camera: WebKitGTK opens cameras (directly or through PipeWire) and
# plays their streams with GStreamer.
APT_PACKAGES += gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-gl gstreamer1.0-pipewire
# The back office's tests run once on SQLite and once on a throwaway
# PostgreSQL cluster (initdb, pg_ctl; pg_dump for its backups).
APT_PACKAGES += postgresql-15
# The owner's dashboard bench writes its year of sales with the sqlite3 shell.
APT_PACKAGES += sqlite3

.PHONY: deps npm build run test bench soak format format-check package package-test build-types-test

# The package check runs again only when this Makefile (its list) changes.
DEPS_STAMP := $(BUILD)/.deps-checked
deps: $(DEPS_STAMP)
$(DEPS_STAMP): Makefile
	@missing=$$(for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@mkdir -p $(BUILD) && touch $@

node_modules/.package-lock.json: package-lock.json
	npm ci --no-audit --no-fund

npm: node_modules/.package-lock.json

# Configures only a new build tree, another preset or another API address;
# otherwise the build itself re-runs CMake when a CMakeLists.txt changed.
CONFIG_LINE = $(PRESET) $(API_BASE)
build: deps npm
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || [ "$$(cat $(BUILD)/.make-config 2>/dev/null)" != '$(CONFIG_LINE)' ]; then \
	  cmake --preset $(PRESET) -B $(BUILD) -DTARVIK_API_BASE_URL=$(API_BASE) && \
	  echo '$(CONFIG_LINE)' > $(BUILD)/.make-config; fi
	cmake --build $(BUILD) -j2

# The terminal against the local reference back office with demo data.
run: build
	@bash tests/support/demo.sh $(BUILD) $(DEMO_DB)

test: build
	@bash tests/run-all.sh $(BUILD)

bench: build
	@bash bench/run-all.sh $(BUILD)

# C++ through clang-format, JavaScript through Prettier (.clang-format,
# .prettierrc.json). format-check lists what would change without writing.
CXX_SOURCES = $(shell git ls-files '*.cpp' '*.hpp')
JS_SOURCES = $(shell git ls-files '*.js' '*.mjs')
format: npm
	clang-format -i $(CXX_SOURCES)
	npx prettier --log-level warn --write $(JS_SOURCES)

format-check: npm
	@clang-format --dry-run $(CXX_SOURCES) 2>&1 | grep "warning:" | cut -d: -f1 | sort | uniq -c | sed "s/^/to reformat (places): /" || true
	@npx prettier --list-different $(JS_SOURCES) | sed 's/^/to reformat: /' || true

# The .deb (build/tarvik-pos_VERSION_ARCH.deb), from a release tree of its own
# ($(BUILD)/package: no test hooks in the back office) around this tree's page.
PACKAGE_BUILD = $(BUILD)/package
package: build
	cmake --preset release -B $(PACKAGE_BUILD) -DTARVIK_PREBUILT_PAGE=$(abspath $(BUILD))/page \
	  -DTARVIK_PREBUILT_ADMIN_PAGE=$(abspath $(BUILD))/admin-page \
	  -DTARVIK_API_BASE_URL=$(API_BASE) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(PACKAGE_BUILD) -j2
	cd $(PACKAGE_BUILD) && cpack -G DEB
	cp $(PACKAGE_BUILD)/tarvik-pos_*.deb $(BUILD)/

# Installs that .deb with apt, starts the installed program under Xvfb, sees
# its window, and removes the package again (root: changes the machine).
package-test: package
	@bash tests/shell/package_test.sh $(BUILD)

# Every CMake build type builds, with the release preset (no -Werror), from
# this tree's built page (no npm). Slow: one native build per type.
build-types-test: build
	@bash tests/shell/build_types_test.sh $(BUILD)

# The acceptance soak, full form: 1,000 sales through the fault matrix in
# Chromium and 100 power cuts of the shell (tests/soak/; `make test` runs a
# short form). SOAK_ARGS overrides, e.g. SOAK_ARGS="--sales 200 --cuts 10".
SOAK_ARGS ?= --sales 1000 --terminals 8 --cuts 100
soak: build
	TARVIK_BUILD_DIR=$(abspath $(BUILD)) xvfb-run -a -s "-screen 0 1920x1080x24" \
	  dbus-run-session -- node tests/soak/soak.mjs $(SOAK_ARGS)
