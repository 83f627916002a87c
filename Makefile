# The entry points: `make run`, `make test` and `make bench`. Each installs what it needs first.
SHELL := /bin/bash
WINEPREFIX_DIR := $(CURDIR)/build/windows/wineprefix

.PHONY: run test bench deps linux windows test-linux test-windows test-linux-asan \
	test-linux-tsan release rollback install-user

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

# The service's folder for a release: both programs as release builds of VERSION, configured
# afresh with every setting named on the command line (nothing carries over from an earlier
# configure of build/release-*): SERVER the default server (else the built-in one), KEY's public
# half as their update key (every version document signed with KEY), a fresh release number,
# and with SIGN_CERT and SIGN_KEY the Windows program Authenticode-signed, its subject the
# build's publisher (SIGN_CA: the CA file the signature is verified against, SIGN_TIMESTAMP: a
# time-stamping service). Written into RELEASE_OUT (default build/release/service), which keeps
# the last release's public key: another key, or none, is refused unless NEW_KEY=1. KEY and
# SIGN_KEY are only read, by openssl and osslsigncode. docs/releasing.md is the operator's guide.
RELEASE_OUT ?= build/release/service

release: deps
	@if [ -z "$(VERSION)" ]; then \
	  echo "usage: make release VERSION=1.2.0 KEY=private.pem [SERVER=https://...] [SIGN_CERT=cert.pem SIGN_KEY=key.pem] [NEW_KEY=1] [RELEASE_OUT=folder]" >&2; exit 2; fi
	python3 tools/release/release.py build --version "$(VERSION)" \
	  $(if $(KEY),--key "$(KEY)") $(if $(SERVER),--server "$(SERVER)") \
	  $(if $(SIGN_CERT),--sign-cert "$(SIGN_CERT)") $(if $(SIGN_KEY),--sign-key "$(SIGN_KEY)") \
	  $(if $(SIGN_CA),--sign-ca "$(SIGN_CA)") $(if $(SIGN_TIMESTAMP),--sign-timestamp "$(SIGN_TIMESTAMP)") \
	  $(if $(filter 1,$(NEW_KEY)),--new-key) --out "$(RELEASE_OUT)"

# The programs of an earlier release folder FROM served again from RELEASE_OUT, signed with KEY
# and a fresh release number, so that the programs of every later release take them.
rollback: deps
	@if [ -z "$(FROM)" ] || [ -z "$(KEY)" ]; then \
	  echo "usage: make rollback FROM=release-folder KEY=private.pem [RELEASE_OUT=folder]" >&2; exit 2; fi
	python3 tools/release/release.py rollback --from "$(FROM)" --key "$(KEY)" \
	  $(if $(filter 1,$(NEW_KEY)),--new-key) --out "$(RELEASE_OUT)"

# The Linux program of a release (PROGRAM, default the one in RELEASE_OUT) installed for the user
# who runs it, where it can update itself: ~/.local/lib/vesktech, a link in ~/.local/bin, the
# icon and a desktop entry.
PROGRAM ?= $(RELEASE_OUT)/tech/linux-$(shell uname -m)/vesktech

install-user:
	@scripts/install-user.sh "$(PROGRAM)"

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

# The start-up benchmark measures the program as released: a release build (version 1.0, no
# update key) of the program alone, kept in build/bench-release for the next run.
BENCH_RELEASE := build/bench-release

bench: linux
	@[ -f $(BENCH_RELEASE)/build.ninja ] || cmake --preset linux -B $(BENCH_RELEASE) \
	  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVESK_APP_VERSION=1.0 \
	  -DVESK_UPDATE_KEY= >/dev/null
	cmake --build $(BENCH_RELEASE) --target vesktech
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
	    python3 bench/startup/startup_bench.py --release-program $(BENCH_RELEASE)/bin/vesktech \
	    --minimal $$bin/startup_minimal_webkit --runs 15; \
	  run bridge $$bin/bridge_bench_host \
	    python3 bench/bridge/bridge_bench.py --host $$bin/bridge_bench_host; \
	  run day $$bin/e2e_program_probe \
    python3 tests/e2e/day_test.py --program $$bin/e2e_program_probe \
    --server tools/devserver/server.py --pages tests/e2e/pages --artifacts $(BENCH_OUT); \
  run sessions bench/sessions/sessions_bench.py \
	    python3 bench/sessions/sessions_bench.py --program $(BENCH_RELEASE)/bin/vesktech \
	    --minimal $$bin/startup_minimal_webkit --runs 3; \
	  cpu=$$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); \
	  echo; echo "== goals ($$(date -u '+%Y-%m-%d %H:%M UTC'), $$(nproc) cores, $$cpu)"; \
	  for f in $(BENCH_OUT)/*.txt; do [ -e "$$f" ] || continue; \
	    grep -hE '^ratio:|\((goal|ceiling)' "$$f" | sed "s|^ *|$$(basename $$f .txt): |"; done; \
	  if [ -n "$$failed" ]; then echo "failed:$$failed" >&2; exit 1; fi
