"""A `dask worker --preload` for the worker-loss test: this worker takes half
a second over each partition, and says in its local folder when it starts
one (in the file that KRV_TEST_STARTED names), so that the test can end it
while it is grouping."""

import os
import time

import krv.dask


def dask_setup(worker):
    marker = os.environ["KRV_TEST_STARTED"]
    group = krv.dask._group_partition

    def slow(*args, **kwargs):
        with open(marker, "a") as file:
            file.write("started\n")
        time.sleep(0.5)
        return group(*args, **kwargs)

    krv.dask._group_partition = slow
