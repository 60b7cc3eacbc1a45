# The two commands of the README. Both do all the set-up they need.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build

run: build
	$(BUILD_DIR)/quorvane_tool daemon

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

deps:
	scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
