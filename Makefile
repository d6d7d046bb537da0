# The two commands of the README, plus the chip images and the benchmarks.
#   make sim    install what is missing, build the simulated Fenwo board (the program only) and start
#               it on this terminal
#   make test   install what is missing, build every preset and run every test
#   make tm4c   build the three chip images and print their flash, RAM and stack use
#   make bench  build and run the benchmarks
#   make fuzz   fuzz the console of the simulated boards with clang's libFuzzer (FUZZ_TIME=10m for
#               the whole run, FUZZ_JOBS processes, FUZZ_BOARDS) and print what it found
#   make powercut  10,000 power cuts across a simulated month (ARGS="--seed 7" and so on)
SIM_PRESETS  := sim-fenwo sim-dralo3 sim-lumbo
TM4C_PRESETS := tm4c-fenwo tm4c-dralo3 tm4c-lumbo
JOBS ?= $(shell nproc)
ARGS ?=
FUZZ_TIME ?= 10m
FUZZ_JOBS ?= $(shell nproc)
FUZZ_BOARDS ?= fenwo dralo3 lumbo
FUZZ_COVERAGE ?= 1

.PHONY: sim test tm4c bench fuzz powercut deps $(SIM_PRESETS) $(TM4C_PRESETS)

deps:
	@scripts/install-deps.sh

sim: deps
	@cmake --preset sim-fenwo >/dev/null
	@{ cmake --build --preset sim-fenwo -j $(JOBS) --target velso_board; echo $$? >build/sim-fenwo/.status; } \
	    | grep -v -e '^ninja: no work to do' -e 'Re-checking globbed directories' || true
	@exit $$(cat build/sim-fenwo/.status)
	@scripts/first-run.sh build/sim-fenwo/velso_board fenwo

	build/sim-fenwo/velso_board $(ARGS)

# Tests run on sanitizer builds of the three simulated boards; the chip images must build too.
test: deps
	@set -e; for p in $(SIM_PRESETS); do \
	    cmake --preset $$p -B build/test-$$p -DVELSO_SANITIZE=ON >/dev/null; \
	    cmake --build build/test-$$p -j $(JOBS); \
	done
	@$(MAKE) --no-print-directory tm4c
	@set -e; for p in $(SIM_PRESETS); do \
	    echo "== tests of $$p"; \
	    ctest --test-dir build/test-$$p --output-on-failure -j $(JOBS); \
	done

tm4c: deps
	@set -e; for p in $(TM4C_PRESETS); do \
	    cmake --preset $$p >/dev/null; \
	    cmake --build --preset $$p -j $(JOBS); \
	done

# The benchmarks run on the release build; sim_program_bench runs velso_board itself.
bench: deps
	@cmake --preset sim-fenwo >/dev/null
	@cmake --build --preset sim-fenwo -j $(JOBS)
	@set -e; for b in build/sim-fenwo/bench/sim_*; do [ -x $$b ] && $$b; done

# The console fuzz target on clang's libFuzzer (tests/fuzz); `make test` replays its inputs.
fuzz:
	@scripts/install-deps.sh fuzz
	@python3 tools/fuzz_console.py --time $(FUZZ_TIME) --jobs $(FUZZ_JOBS) --boards "$(FUZZ_BOARDS)" \
	    $(if $(filter 0,$(FUZZ_COVERAGE)),--no-coverage)

# Power cuts at random instants of a simulated month of deployments (sim/powercut/runner.h), on the
# release build: 10,000 cuts across 30 days unless ARGS says otherwise.
powercut: deps
	@cmake --preset sim-fenwo >/dev/null
	@cmake --build --preset sim-fenwo -j $(JOBS) --target sim_powercut
	build/sim-fenwo/sim_powercut $(ARGS)
