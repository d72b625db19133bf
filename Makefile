# The two commands of the README, plus the benchmarks.
#   make run    build the release configuration and run the main job headless
#   make test   build both configurations and run every test in both
#   make fuzz   build the fuzzing harnesses (AFL++, sanitizers) and run each
#               for FUZZ_SECONDS; make clang checks that clang builds it all
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
RUN_DIR := run
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= afl-clang-fast++

.PHONY: all run test bench development release clean fuzz clang

all: release

development release:
	cmake --preset $@ $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset $@ -j $(JOBS)

# The main job needs only the program and the desktop program it runs.
run:
	cmake --preset release $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset release -j $(JOBS) --target lumitrek deskpaint
	mkdir -p $(RUN_DIR)
	if [ -d etc ]; then cp -r etc/. $(RUN_DIR)/; fi
	cd $(RUN_DIR) && ../build/release/lumitrek -d -m 3 -s image%02d.bmp
	@echo "three images rendered: $(RUN_DIR)/image00.bmp, $(RUN_DIR)/image01.bmp, $(RUN_DIR)/image02.bmp"

test: development release
	ctest --preset development -j $(JOBS)
	ctest --preset release -j $(JOBS)

bench:
	cmake --preset release -DWREN_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@bash bench/compare_imagemagick.sh
	@bash bench/compare_syscalls.sh

# The development configuration's checks with AddressSanitizer and
# UndefinedBehaviorSanitizer, optimised for speed and instrumented by AFL++;
# tests/fuzz/run.sh replays the seeds and every finding of the earlier runs
# kept in build/fuzz/findings, then runs the harnesses (FUZZ_JOBS at a time).
fuzz:
	cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Release -DWREN_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) $(CMAKE_FLAGS) >/dev/null
	cmake --build build/fuzz -j $(JOBS) --target fuzz_harnesses
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run.sh build/fuzz/tests/fuzz

# The release configuration compiled by clang (warnings count as in CI).
clang:
	cmake --preset release -B build/clang -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS) >/dev/null
	cmake --build build/clang -j $(JOBS)

clean:
	rm -rf build $(RUN_DIR)
