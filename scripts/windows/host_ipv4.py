"""Prints the IPv4 address the agent should report on this host: the first IPv4 address of the
first interface that carries a default route (/proc/net/route), or 0.0.0.0."""
import fcntl
import socket
import struct

SIOCGIFADDR = 0x8915


def ipv4_of(interface: str) -> str | None:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            packed = fcntl.ioctl(s.fileno(), SIOCGIFADDR, struct.pack("256s", interface[:15].encode()))
        except OSError:
            return None
    return socket.inet_ntoa(packed[20:24])


def main() -> None:
    with open("/proc/net/route") as routes:
        next(routes)
        for line in routes:
            fields = line.split()
            if len(fields) > 1 and fields[1] == "00000000":
                address = ipv4_of(fields[0])
                if address:
                    print(address)
                    return
    print("0.0.0.0")


main()
