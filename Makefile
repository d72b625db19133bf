# The README's two commands, the benchmarks and the checks beside them.
#   make run    build the program and the desktop program (release, without
#               the tests), copy into run/ the shipped files of etc/ that it
#               lacks (run/ is the user's: nothing there is replaced), and
#               render three images there: on the desktop where an X display
#               answers, else headless, saying why in one line
#   make test   build both configurations and run every test in both
#   make fuzz   build the fuzzing harnesses (AFL++, sanitizers) and run each
#               for FUZZ_SECONDS; make clang checks that clang builds it all
#   make clean  remove the builds; run/ and what was saved there stay
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
RUN_DIR := run
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= afl-clang-fast++

.PHONY: all run test bench development release clean fuzz clang

all: release

# Testing on: `make run` may have configured build/release without it.
development release:
	cmake --preset $@ -DBUILD_TESTING=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset $@ -j $(JOBS)

# The main job needs only the program and the desktop program: a build cache
# that it makes itself leaves the tests (and GoogleTest) out, one that exists
# is kept as it is. The display run is tried first: its standard error is
# shown as it comes and kept for a look once it ends (tee, its status carried
# out through fd 4, as sh has no pipefail). Only the program's own display
# errors before its first image (no X server, a desktop program it refuses)
# send the job headless, so no image is rendered twice; any other failure is
# passed on as it is, with the display run's status.
RUN_IMAGES := $(RUN_DIR)/image00.bmp, $(RUN_DIR)/image01.bmp, $(RUN_DIR)/image02.bmp
run:
	if [ -e build/release/CMakeCache.txt ]; then testing=; else testing=-DBUILD_TESTING=OFF; fi; \
	  cmake --preset release $$testing $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset release -j $(JOBS) --target lumitrek deskpaint
	mkdir -p $(RUN_DIR)
	@echo "copying into $(RUN_DIR)/ the shipped files of etc/ that it lacks"
	@if [ -d etc ]; then \
	  cd etc && find . -exec sh -c 'for f; do t="$$0/$$f"; \
	    if [ -d "$$f" ]; then mkdir -p "$$t"; elif [ ! -e "$$t" ] && [ ! -L "$$t" ]; then cp -P "$$f" "$$t"; fi; \
	  done' "$(abspath $(RUN_DIR))" {} +; \
	fi
	@cd $(RUN_DIR) && said=../build/release/run-display.err && began=../build/release/run-display.began && \
	touch "$$began" && exec 3>&1 && \
	status=$$( { { ../build/release/lumitrek -m 3 -s image%02d.bmp 2>&1 >&3 3>&- 4>&-; echo $$? >&4; } \
	  | tee "$$said" >&2 3>&- 4>&-; } 4>&1 ); \
	if [ "$$status" = 0 ]; then \
	  echo "three images shown on the desktop and saved: $(RUN_IMAGES)"; exit 0; \
	fi; \
	why=$$(tr -d '\r' <"$$said" | sed -n 's/^.*handler\.error[^]]*]: //p' | head -n 1); \
	case "$$status:$$why" in \
	  "1:failed to set "*" video mode ("*|"1:refusing to run the desktop program "*) \
	    if [ -n "$$(find image00.bmp -prune -newer "$$began" 2>/dev/null)" ]; then exit 1; fi;; \
	  *) exit $${status:-1};; \
	esac; \
	echo "no desktop for the images ($$why): rendering them headless"; \
	../build/release/lumitrek -d -m 3 -s image%02d.bmp && \
	echo "three images rendered: $(RUN_IMAGES)"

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

# The builds only: run/ holds the user's configuration and pictures.
clean:
	rm -rf build
