import os
from pathlib import Path

import pytest

from sumrix_cli import BuildFacts, Sumrix, target_for

# The main build of this checkout, wherever the checkout is; ctest names the build under test.
DEFAULT_BINARY = Path(__file__).resolve().parents[2] / "build" / "linux-x86_64" / "sumrix"


def pytest_addoption(parser):
    parser.addoption(
        "--sumrix", default=str(DEFAULT_BINARY), help="path of the sumrix binary under test"
    )


@pytest.fixture(scope="session")
def target(request):
    return target_for(request.config.getoption("--sumrix"))


@pytest.fixture(scope="session")
def sumrix(request, target):
    binary = Path(request.config.getoption("--sumrix")).absolute()
    if not os.access(binary, os.X_OK):
        pytest.fail(f"no runnable sumrix at {binary}")
    return Sumrix(binary, target)


@pytest.fixture(scope="session")
def facts(sumrix):
    """What the build of the program under test recorded: version, build date, libraries."""
    return BuildFacts.of(sumrix.binary)
