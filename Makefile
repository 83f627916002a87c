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

run: linux
	build/linux/bin/vesktech $(ARGS)

test: test-linux test-windows

# Tests that need a display get a virtual one.
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp"

test-linux: linux
	$(XVFB) ctest --preset linux

# Wine's background services outlive the tests; end them so nothing keeps running.
test-windows: windows
	$(XVFB) ctest --preset windows; status=$$?; \
	  WINEPREFIX=$(WINEPREFIX_DIR) wineserver -k 2>/dev/null; exit $$status
