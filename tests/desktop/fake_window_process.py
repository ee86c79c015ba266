#!/usr/bin/env python3
# Stands in for corvane-agent-window: hands the agent's link (fd 3) to the test, which then speaks
# for the window, over the Unix socket named by CORVANE_FAKE_WINDOW_SOCKET.
import os
import socket

with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as test:
    test.connect(os.environ["CORVANE_FAKE_WINDOW_SOCKET"])
    socket.send_fds(test, [b"link"], [3])
