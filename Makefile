# The two entry points: `make run` and `make test`. Both install what they need first.
SHELL := /bin/bash
WINEPREFIX_DIR := $(CURDIR)/build/windows/wineprefix

.PHONY: run test deps linux windows test-linux test-windows

deps:
	@scripts/install-deps.sh

linux: deps
	@[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
	cmake --build --preset linux

windows: deps
	@[ -f build/windows/build.ninja ] || cmake --preset windows >/dev/null
	cmake --build --preset windows

# The technician window on the development server (a free loopback port), with settings of its
# own under build/linux/run-data so the real ones are left alone.
run: linux
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display. On a headless machine run it on a virtual one:" >&2; \
	  echo "  xvfb-run -a -s '-screen 0 1920x1080x24' make run" >&2; exit 1; fi
	@out=$$(mktemp); python3 tools/devserver/server.py --port 0 >"$$out" & server=$$!; \
	  trap 'kill $$server 2>/dev/null; rm -f "$$out"' EXIT; \
	  for i in $$(seq 100); do [ -s "$$out" ] && break; sleep 0.1; done; \
	  base=$$(head -n 1 "$$out"); \
	  if [ -z "$$base" ]; then echo "The development server did not start." >&2; exit 1; fi; \
	  echo "Development server: $$base"; \
	  LOCALAPPDATA=$(CURDIR)/build/linux/run-data build/linux/bin/vesktech -server "$$base" $(ARGS)

test: test-linux test-windows

# Tests that need a display get a virtual one.
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp"

test-linux: linux
	$(XVFB) ctest --preset linux

# Wine's background services outlive the tests; end them so nothing keeps running.
test-windows: windows
	$(XVFB) ctest --preset windows; status=$$?; \
	  WINEPREFIX=$(WINEPREFIX_DIR) wineserver -k 2>/dev/null; exit $$status
