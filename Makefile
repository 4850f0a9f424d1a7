# The README's commands. `make run` and `make test` each do the whole set-up
# (Debian packages, npm dependencies from the lock file, the build) first.
SHELL := /bin/bash
BUILD ?= build
# The reference back office the terminal talks to in the demo and the tests.
API_BASE ?= http://127.0.0.1:8787/api/v1
DEMO_DB ?= $(HOME)/.local/share/tarvik-backoffice/demo.db
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

APT_PACKAGES := build-essential cmake pkg-config \
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev libbrotli-dev libdbus-1-dev \
  libsqlite3-dev libsodium-dev libqrencode-dev libpng-dev nlohmann-json3-dev \
  libgtest-dev libgmock-dev qrencode \
  xvfb xauth x11-utils xdotool openbox wmctrl dbus-daemon poppler-utils \
  chromium ffmpeg webkit2gtk-driver fonts-noto-color-emoji
# The camera: WebKitGTK opens cameras (directly or through PipeWire) and
# plays their streams with GStreamer.
APT_PACKAGES += gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-gl gstreamer1.0-pipewire

.PHONY: deps npm build run test bench

deps:
	@missing=$$(for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing Debian packages:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

node_modules/.package-lock.json: package-lock.json
	npm ci --no-audit --no-fund

npm: node_modules/.package-lock.json

build: deps npm
	cmake -S . -B $(BUILD) -DTARVIK_API_BASE_URL=$(API_BASE)
	cmake --build $(BUILD) -j2

# The terminal against the local reference back office with demo data.
run: build
	@bash tests/support/demo.sh $(BUILD) $(DEMO_DB)

test: build
	@bash tests/run-all.sh $(BUILD)

bench: build
	@bash bench/run-all.sh $(BUILD)
