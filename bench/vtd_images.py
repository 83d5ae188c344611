"""The records of hand-made VTD volumes for the benchmark scripts."""
import os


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


def full_disc(files=127, capacity=2464, dir_length=16):
    """A full kind-3 disc image: files PROG files FILE000... fill its data
    area, each sector holding its own number. The image's bytes and the
    sectors per file."""
    data_start = 2 + dir_length
    per_file = (capacity - data_start) // files
    image = bytearray(label(dir_length, capacity)) + bytes(256)
    directory = bytearray()
    for i in range(files):
        directory += entry("FILE%03d" % i, 0xE950, data_start + i * per_file, per_file)
    directory += b"          \xff\xff" + bytes(20)
    image += directory.ljust(dir_length * 256, b"\x00")
    for s in range(data_start, capacity):
        image += bytes([s & 0xFF]) * 256
    return bytes(image), per_file


def random_disc(files=128, capacity=2464, dir_length=16, type_code=0xE971):
    """A full disc whose files F000... hold random bytes and fill its data
    area (no end entry: the directory is full)."""
    data_start = 2 + dir_length
    per = (capacity - data_start) // files
    disc = bytearray(capacity * 256)
    disc[0:256] = label(dir_length, capacity)
    directory = b"".join(entry("F%03d" % i, type_code, data_start + i * per, per) for i in range(files))
    disc[512:512 + len(directory)] = directory
    disc[data_start * 256:] = os.urandom(len(disc) - data_start * 256)
    return bytes(disc)
