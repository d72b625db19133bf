# The two commands of the README, plus the benchmarks.
#   make run    build the release configuration and run the main job headless
#   make test   build both configurations and run every test in both
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
RUN_DIR := run

.PHONY: all run test bench development release clean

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

clean:
	rm -rf build $(RUN_DIR)
