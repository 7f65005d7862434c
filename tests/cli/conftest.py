import os
from pathlib import Path

import pytest

from sumrix_cli import Sumrix, target_for

DEFAULT_BINARY = "/work/main/build/linux-x86_64/sumrix"


def pytest_addoption(parser):
    parser.addoption("--sumrix", default=DEFAULT_BINARY, help="path of the sumrix binary under test")


@pytest.fixture(scope="session")
def target(request):
    return target_for(request.config.getoption("--sumrix"))


@pytest.fixture(scope="session")
def sumrix(request, target):
    binary = Path(request.config.getoption("--sumrix")).absolute()
    if not os.access(binary, os.X_OK):
        pytest.fail(f"no runnable sumrix at {binary}")
    return Sumrix(binary, target)
