# The two commands of the README:
#   make run   builds the four IA32 PE32 firmware images and prints their sizes,
#              boots the PEI images on QEMU pc and q35 (normal boot, chipset
#              set-up, S3 resume) and runs DisplayPrefs.efi under U-Boot with a
#              stored 1024x768, then prints DisplayPrefs' setup screen through
#              one preference's life on the host platform model
#   make test  builds the images (default and release), the host build and its
#              sanitizer build, then runs every test, and the unit tests again
#              under ASan and UBSan
# Both first install whatever a fresh Debian machine lacks.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
CTEST_ARGS ?=

.PHONY: run test deps firmware release host host-asan test-asan fuzz bench soak clean

deps:
	@bash tools/install-deps.sh

firmware: deps
	cmake --preset firmware >/dev/null
	cmake --build --preset firmware -j $(JOBS)

# Release images into build/firmware-release: error-level messages only,
# every assertion check and report kept.
release: deps
	cmake --preset firmware-release >/dev/null
	cmake --build --preset firmware-release -j $(JOBS)

host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

# Each run prints a short form and keeps its whole console under build/run
# (VERBOSE=1 prints them in full), and a RESULT line (machine/pei/runner/
# results.py) that `collect` keeps for the table at the end.
RUN_DIR := build/run
COLLECT = /usr/bin/python3 machine/pei/runner/results.py collect $(RUN_DIR)/results.txt
# The runner's own status when it ends without a result line of its own.
FAILED_RUN = echo "RESULT $(1) - FAILED $(2) ended with an error" >> $(RUN_DIR)/results.txt
export PYTHONUNBUFFERED := 1
run: SHELL := /bin/bash
run: .SHELLFLAGS := -o pipefail -c
run: deps
	@rm -rf $(RUN_DIR) && mkdir -p $(RUN_DIR)
	@echo "==== Building the images (the whole build's output: $(RUN_DIR)/build.log) ===="
	@{ cmake --preset firmware >/dev/null && cmake --build --preset firmware -j $(JOBS); } > $(RUN_DIR)/build.log 2>&1 || \
	  { cat $(RUN_DIR)/build.log; echo "make run: the firmware build failed (above)"; exit 1; }
	@grep -E "Linking|Writing|Fetching|Unpacking" $(RUN_DIR)/build.log || echo "(all built already)"
	@/usr/bin/python3 machine/pei/runner/legend.py $(RUN_DIR)
	@echo; echo "==== The four images and the two firmware volumes ===="
	@/usr/bin/python3 tools/size-report.py build/firmware
	@/usr/bin/python3 packaging/show-volumes.py build/firmware/Pei.fv build/firmware/Dxe.fv
	@bash machine/pei/runner/show-runs.sh build/firmware $(RUN_DIR)/pei build/test-images | $(COLLECT) || \
	  $(call FAILED_RUN,pei-runs,show-runs.sh)
	@/usr/bin/python3 machine/uefi/show_runs.py --images build/firmware --test-images build/test-images \
	  --out $(RUN_DIR)/uboot | \
	  $(COLLECT) || $(call FAILED_RUN,uboot,machine/uefi/show_runs.py)
	@cmake --preset host >/dev/null && cmake --build --preset host -j $(JOBS) --target display_prefs_story >/dev/null
	@build/host/display-prefs/display_prefs_story | $(COLLECT) || $(call FAILED_RUN,setup-story,display_prefs_story)
	@echo; echo "==== Every run ===="
	@/usr/bin/python3 machine/pei/runner/results.py table $(RUN_DIR)/results.txt

# The unit tests first, then again under AddressSanitizer and UBSan (an
# over-read that lands in a fake's guard bytes shows only there); a failure
# there stops before the machine runs, which would only fail because of it.
UNIT_FAILED = { echo; echo "make test: $(1) failed (their reports are above); the machine and image runs were not started"; exit 1; }
test: firmware release host host-asan
	@echo "make test: unit tests"
	@ctest --preset host -L unit -j $(JOBS) --output-on-failure $(CTEST_ARGS) || $(call UNIT_FAILED,unit tests)
	@echo "make test: unit tests under ASan and UBSan"
	@ctest --preset host-asan -L unit -j $(JOBS) --output-on-failure $(CTEST_ARGS) || \
	  $(call UNIT_FAILED,unit tests under ASan and UBSan)
	@echo "make test: machine and image runs"
	ctest --preset host -LE unit -j $(JOBS) $(CTEST_ARGS)

host-asan: deps
	cmake --preset host-asan >/dev/null
	cmake --build --preset host-asan -j $(JOBS)

test-asan: firmware release host-asan
	ctest --preset host-asan -j $(JOBS) $(CTEST_ARGS)

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@bash tools/run-fuzzers.sh build/fuzz $${FUZZ_SECONDS:-60}

bench: firmware release host
	@bash bench/run.sh

# Endurance: SOAK_CYCLES (default 1000) sleeps per machine, test bed and Linux.
soak: firmware release
	@bash bench/soak/soak.sh

clean:
	rm -rf build
