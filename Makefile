# The entry points: `make run`, `make test` and `make bench`. Each installs what it needs first.
SHELL := /bin/bash
WINEPREFIX_DIR := $(CURDIR)/build/windows/wineprefix

.PHONY: run test bench deps linux windows test-linux test-windows test-linux-asan \
	test-linux-tsan release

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

test: test-linux test-windows test-linux-asan test-linux-tsan

# The service's folder for a release: both programs as release builds of VERSION (with KEY's
# public half as their update key, and every version document signed with KEY, when given),
# in RELEASE_OUT (default build/release/service). The build folders build/release-linux and
# build/release-windows are kept for the next release. KEY is the private key's file; it is only
# read, by openssl.
RELEASE_OUT ?= build/release/service

release: deps
	@if [ -z "$(VERSION)" ]; then \
	  echo "usage: make release VERSION=1.2.0 [KEY=private.pem] [RELEASE_OUT=folder]" >&2; exit 2; fi
	python3 tools/release/release.py build --version "$(VERSION)" \
	  $(if $(KEY),--key "$(KEY)") --out "$(RELEASE_OUT)"

# Tests that need a display get a virtual one. -noreset: a server that resets when its last
# client leaves drops a client connecting meanwhile, and the tests start and end many.
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset"

test-linux: linux
	$(XVFB) ctest --preset linux

# The unit and end-to-end tests again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the unit tests of the parts that share data between threads in
# one with ThreadSanitizer (CMakePresets.json; suppressions in tools/sanitizers/).
test-linux-asan: deps
	@[ -f build/linux-asan/build.ninja ] || cmake --preset linux-asan >/dev/null
	cmake --build --preset linux-asan
	$(XVFB) ctest --preset linux-asan

test-linux-tsan: deps
	@[ -f build/linux-tsan/build.ninja ] || cmake --preset linux-tsan >/dev/null
	cmake --build --preset linux-tsan
	ctest --preset linux-tsan

# Wine's background services outlive the tests; end them so nothing keeps running.
test-windows: windows
	$(XVFB) ctest --preset windows; status=$$?; \
	  WINEPREFIX=$(WINEPREFIX_DIR) wineserver -k 2>/dev/null; exit $$status

# Every benchmark of the Linux build, one after another (they share the machine's cores, so
# never in parallel), each output kept in build/linux/bench/; at the end the goal lines of all
# of them (lines "ratio: ..." and figures with "(goal ...)" or "(ceiling ...)"). A benchmark
# that is not there is skipped with a message; one that fails makes the target fail after the
# others have run. The transfer benchmark repeats each case five times in shuffled order, so
# that a swing of the shared machine falls on both sides of a ratio alike.
BENCH_OUT := build/linux/bench

bench: linux
	@mkdir -p $(BENCH_OUT); rm -f $(BENCH_OUT)/*.txt; failed=""; \
	  run() { name=$$1; needed=$$2; shift 2; \
	    if [ ! -e "$$needed" ]; then echo "== $$name: skipped, $$needed is missing"; return 0; fi; \
	    echo "== $$name"; "$$@" 2>&1 | tee $(BENCH_OUT)/$$name.txt; \
	    if [ $${PIPESTATUS[0]} -ne 0 ]; then failed="$$failed $$name"; \
	      echo "ratio: $$name did not finish" >>$(BENCH_OUT)/$$name.txt; fi; }; \
	  bin=build/linux/bin; \
	  run transfer $$bin/transfer_bench $$bin/transfer_bench --benchmark_color=false \
	    --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true; \
	  run keys $$bin/keys_bench $$bin/keys_bench --benchmark_color=false; \
	  run keys_latency $$bin/e2e_key_host \
	    python3 bench/keys/keys_latency_bench.py --key-host $$bin/e2e_key_host; \
	  run update bench/update/update_bench.py \
	    python3 bench/update/update_bench.py --probe $$bin/update_probe \
	    --stand-in $$bin/update_stand_in; \
	  run startup bench/startup/startup_bench.py \
	    python3 bench/startup/startup_bench.py --program $$bin/vesktech \
	    --minimal $$bin/startup_minimal_webkit --probe $$bin/update_probe; \
	  run bridge $$bin/bridge_bench_host \
	    python3 bench/bridge/bridge_bench.py --host $$bin/bridge_bench_host; \
	  run day $$bin/e2e_program_probe \
    python3 tests/e2e/day_test.py --program $$bin/e2e_program_probe \
    --server tools/devserver/server.py --pages tests/e2e/pages --artifacts $(BENCH_OUT); \
  run sessions bench/sessions/sessions_bench.py \
	    python3 bench/sessions/sessions_bench.py --program $$bin/vesktech \
	    --minimal $$bin/startup_minimal_webkit --runs 3; \
	  cpu=$$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); \
	  echo; echo "== goals ($$(date -u '+%Y-%m-%d %H:%M UTC'), $$(nproc) cores, $$cpu)"; \
	  for f in $(BENCH_OUT)/*.txt; do [ -e "$$f" ] || continue; \
	    grep -hE '^ratio:|\((goal|ceiling)' "$$f" | sed "s|^ *|$$(basename $$f .txt): |"; done; \
	  if [ -n "$$failed" ]; then echo "failed:$$failed" >&2; exit 1; fi
