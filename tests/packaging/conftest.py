import json
import sys
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parents[1]
SOURCE = TESTS.parent
# The end-to-end helpers (running a program natively or under Wine) and the stamping script's
# slot reader serve here as they are.
sys.path[:0] = [str(TESTS / "cli"), str(SOURCE / "cmake")]


def pytest_addoption(parser):
    parser.addoption("--build-dir", required=True, help="the build directory to install or package")


@pytest.fixture(scope="session")
def build_dir(request):
    return Path(request.config.getoption("--build-dir")).resolve()


@pytest.fixture(scope="session")
def version(build_dir):
    return json.loads((build_dir / "build_facts.json").read_text())["version"]


@pytest.fixture(scope="session")
def cache(build_dir):
    """name -> value of the build's CMakeCache.txt."""
    from sumrix_cli import _cmake_cache

    return _cmake_cache(build_dir)
