# make test   - install what is missing, then build and test every preset
#               (release, stats, debug, asan; then the fuzz targets in the
#               clang fuzz preset, a fixed number of inputs each)
# make demo   - install what is missing, build release and show what runs today
# PRESET=x    - only that preset (release, stats, debug, asan, fuzz)

PRESETS ?= release stats debug asan fuzz
ifdef PRESET
PRESETS := $(PRESET)
endif
JOBS ?= $(shell nproc)

.PHONY: test demo deps deps-test build clean

deps:
	@bash tools/install-deps.sh

deps-test:
	@bash tools/install-deps.sh --test

test: deps-test
	@set -e; for p in $(PRESETS); do \
	   echo "=== preset $$p ==="; \
	   cmake --preset $$p >/dev/null; \
	   cmake --build --preset $$p -j $(JOBS); \
	   if [ $$p = fuzz ]; then ctest --preset $$p -L fuzz -j $(JOBS); \
	   else ctest --preset $$p -j $(JOBS); fi; \
	done

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

demo: build
	@bash tools/demo.sh build/release

clean:
	rm -rf build
