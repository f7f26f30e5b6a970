"""get_local_ip: the address of the route towards 8.8.8.8, or none."""

import pytest

from sandbox import ADDRESS


@pytest.mark.parametrize("default_route, extra, expected", [
    (True, [], ADDRESS),
    (False, [], "none"),
    # A second interface that carries a route of its own to 8.8.8.8 wins over the default route.
    (True, [["ip", "link", "add", "second0", "type", "veth", "peer", "name", "second1"],
            ["ip", "address", "add", "198.51.100.7/24", "dev", "second0"],
            ["ip", "link", "set", "second0", "up"],
            ["ip", "link", "set", "second1", "up"],
            ["ip", "route", "add", "8.8.8.8/32", "via", "198.51.100.1"]], "198.51.100.7"),
])
def test_local_ip(make_sandbox, linux_program, default_route, extra, expected):
    box = make_sandbox(default_route=default_route)
    for command in extra:
        box.run(command, check=True)
    run = box.run([linux_program("show_local_ip")], capture_output=True, text=True, timeout=15, check=True)
    assert run.stdout == expected + "\n"
    assert run.stderr == ""
