"""The records of hand-made VTD volumes for the benchmark scripts."""


def be32(v):
    return v.to_bytes(4, "big")


def entry(name, type_code, start, count):
    e = name.ljust(10).encode() + type_code.to_bytes(2, "big") + be32(start) + be32(count)
    return e + bytes([0x89, 0x03, 0x05, 0x14, 0x07, 0x09, 0x80, 0x01, 0x20, 0x20, 0x00, 0x80])


def label(dir_length, capacity):
    l = bytearray(256)
    l[0] = 0x80
    l[2:8] = b"KVR_A "
    l[8:12] = be32(2)
    l[12] = 0x10
    l[16:20] = be32(dir_length)
    l[21] = 1
    l[24:28] = be32(1)
    l[28:32] = be32(1)
    l[32:36] = be32(capacity)
    l[36:42] = bytes([0x89, 0x03, 0x05, 0x14, 0x07, 0x09])
    return bytes(l)
