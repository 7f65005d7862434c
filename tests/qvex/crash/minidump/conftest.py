import os
from pathlib import Path

import pytest


def pytest_addoption(parser):
    parser.addoption("--probe", required=True, help="path of the minidump crash probe")


@pytest.fixture(scope="session")
def probe(request):
    path = Path(request.config.getoption("--probe")).absolute()
    if not os.access(path, os.X_OK):
        pytest.fail(f"no runnable probe at {path}")
    return path
