# The two set-up commands are `make demo` and `make test`; each installs what is missing first.
VENV   := .venv
PY     := $(VENV)/bin/python
CMAKE  := $(VENV)/bin/cmake
JOBS   ?= $(shell nproc)
UCASES := build/unicode_cases.bin
CPPGEN := -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DQUARNELITH_TESTS=ON -DQUARNELITH_TEST_FILTER= \
          -DQUARNELITH_UNICODE_CASES=$(abspath $(UCASES))

.PHONY: demo test bench bootstrap install wheel wheel-test unicode-cases cpp-test cpp-test-asan \
        cpp-test-tsan fuzz-smoke py-test clean

demo: install
	$(PY) examples/quickstart.py

test: install cpp-test cpp-test-asan cpp-test-tsan fuzz-smoke py-test wheel-test

# The peers the benchmarks compare with, and matplotlib for their charts, are installed here only,
# never by `make test`. Figures go to build/bench/results.json, charts to build/bench and docs/.
bench: install
	$(PY) -m pip install -q -r bench/requirements.txt
	$(PY) -m pip install -q --no-deps camel-tools==1.6.0
	@for b in bench/[!_]*.py; do echo "== $$b"; $(PY) $$b || exit 1; done

bootstrap:
	@tools/bootstrap.sh

install: bootstrap
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -q --no-build-isolation .

# dist/quarnelith-<version>-<tags>.whl, carrying its shared libraries; rebuilt when its inputs change.
wheel: bootstrap
	@JOBS=$(JOBS) tools/build_wheel.sh

# The wheel installed into a new virtual environment outside the checkout, then a smoke test there.
wheel-test: wheel
	@tools/test_wheel.sh

# NFC and NFKC by Python's unicodedata over the corpus and random strings, for normalizer_test.
unicode-cases: bootstrap
	$(PY) tools/write_unicode_cases.py $(UCASES)

cpp-test: bootstrap unicode-cases
	$(CMAKE) -S . -B build/cpp $(CPPGEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(CMAKE) --build build/cpp -j $(JOBS)
	cd build/cpp && ../../$(VENV)/bin/ctest --output-on-failure -j $(JOBS)

cpp-test-asan: bootstrap unicode-cases
	$(CMAKE) -S . -B build/asan $(CPPGEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DQUARNELITH_SANITIZE=address,undefined >/dev/null
	$(CMAKE) --build build/asan -j $(JOBS)
	cd build/asan && ../../$(VENV)/bin/ctest --output-on-failure -j $(JOBS)

# Only the code that runs on worker threads is worth the ThreadSanitizer build.
cpp-test-tsan: bootstrap
	@if ls core/tests/pool/pool_test.cpp >/dev/null 2>&1; then \
	  $(CMAKE) -S . -B build/tsan $(CPPGEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DQUARNELITH_SANITIZE=thread -DQUARNELITH_TEST_FILTER='pool' >/dev/null && \
	  $(CMAKE) --build build/tsan -j $(JOBS) && \
	  (cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ../../$(VENV)/bin/ctest --output-on-failure); \
	fi

# A few seconds of each fuzz target with a fixed seed, under AddressSanitizer.
fuzz-smoke: bootstrap
	@if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then \
	  CXX=clang++-19 $(CMAKE) -S . -B build/fuzz $(CPPGEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DQUARNELITH_FUZZ=ON -DQUARNELITH_TESTS=OFF -DQUARNELITH_SANITIZE=address,undefined >/dev/null && \
	  $(CMAKE) --build build/fuzz -j $(JOBS) && \
	  for f in fuzz/*_fuzz.cpp; do \
	    n=$$(basename $$f .cpp); work=build/fuzz/corpus-$$n; \
	    rm -rf $$work; mkdir -p $$work; \
	    [ -d fuzz/corpus/$$n ] && cp fuzz/corpus/$$n/* $$work/ 2>/dev/null; \
	    echo "fuzz smoke: $$n"; \
	    build/fuzz/$$n -seed=1 -max_total_time=5 -max_len=4096 $$work >build/fuzz/$$n.log 2>&1 \
	      || { tail -n 40 build/fuzz/$$n.log; exit 1; }; \
	    tail -n 1 build/fuzz/$$n.log; \
	  done; \
	fi

py-test: install
	$(PY) -m pytest tests

clean:
	rm -rf build
