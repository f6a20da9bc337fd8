"""Helpers of the script tests that run the real program."""
import socket
import threading
import time


def wait_for(condition, seconds=30.0, what="condition"):
    """Polls `condition` until it answers something true, which is returned; fails after
    `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Listener:
    """A loopback TCP listener that accepts connections and closes them, so that TCP monitors
    pointed at it succeed."""

    def __init__(self, backlog=1024):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(backlog)
        self.port = self.socket.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            connection.close()

    def close(self):
        # shutdown wakes the accepting thread; close alone would leave it blocked.
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        self.thread.join(5)
