#!/usr/bin/python3
"""A phone's wireless-debugging advertisements, as python3-zeroconf sends them:
the connect service under the phone's GUID (with its model and API level in TXT)
and a QR pairing service under the name the QR code gave. Loopback only: run it
inside a network namespace of the test's own.

Usage: mdns_advertise.py PAIRING_NAME PAIRING_PORT GUID CONNECT_PORT SECONDS
"""
import socket
import sys
import time

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    pairing_name, pairing_port, guid, connect_port, seconds = sys.argv[1:6]
    address = socket.inet_aton("127.0.0.1")
    zc = Zeroconf(interfaces=["127.0.0.1"], ip_version=IPVersion.V4Only)
    infos = [
        ServiceInfo("_adb-tls-connect._tcp.local.", guid + "._adb-tls-connect._tcp.local.",
                    addresses=[address], port=int(connect_port),
                    properties={"name": "Pixel 7", "api": "33"}, server="Android-3.local."),
        ServiceInfo("_adb-tls-pairing._tcp.local.",
                    pairing_name + "._adb-tls-pairing._tcp.local.", addresses=[address],
                    port=int(pairing_port), properties={}, server="Android-3.local."),
    ]
    for info in infos:
        zc.register_service(info, allow_name_change=False)
    print("advertising", flush=True)
    time.sleep(float(seconds))
    for info in infos:
        zc.unregister_service(info)
    zc.close()


if __name__ == "__main__":
    main()
