"""Runs a command where the kernel refuses io_uring (io_uring_setup fails with EPERM, as under a
seccomp policy or kernel.io_uring_disabled), and checks first that no thread can start either
when the caller set a process limit that allows none.

Usage: no_io_uring.py [--expect-no-threads] PROGRAM [ARG ...]"""

import ctypes
import errno
import os
import struct
import sys
import threading

AUDIT_ARCH_X86_64 = 0xC000003E
NR_IO_URING_SETUP = 425
PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
SECCOMP_RET_ALLOW = 0x7FFF0000
SECCOMP_RET_ERRNO = 0x00050000
BPF_LD_W_ABS, BPF_JEQ_K, BPF_RET_K = 0x20, 0x15, 0x06


def insn(code, k, jt=0, jf=0):
    return struct.pack("HBBI", code, jt, jf, k)


class SockFprog(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]


def refuse_io_uring():
    program = b"".join(
        [
            insn(BPF_LD_W_ABS, 4),  # seccomp_data.arch
            insn(BPF_JEQ_K, AUDIT_ARCH_X86_64, 1, 0),
            insn(BPF_RET_K, SECCOMP_RET_ALLOW),
            insn(BPF_LD_W_ABS, 0),  # seccomp_data.nr
            insn(BPF_JEQ_K, NR_IO_URING_SETUP, 0, 1),
            insn(BPF_RET_K, SECCOMP_RET_ERRNO | errno.EPERM),
            insn(BPF_RET_K, SECCOMP_RET_ALLOW),
        ]
    )
    buf = ctypes.create_string_buffer(program)
    fprog = SockFprog(len(program) // 8, ctypes.cast(buf, ctypes.c_void_p))
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        sys.exit(f"no_io_uring: PR_SET_NO_NEW_PRIVS: {os.strerror(ctypes.get_errno())}")
    if libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(fprog), 0, 0) != 0:
        sys.exit(f"no_io_uring: PR_SET_SECCOMP: {os.strerror(ctypes.get_errno())}")
    libc.syscall.restype = ctypes.c_long
    if libc.syscall(NR_IO_URING_SETUP, 1, None) != -1 or ctypes.get_errno() != errno.EPERM:
        sys.exit("no_io_uring: io_uring_setup is not refused")


def main():
    args = sys.argv[1:]
    no_threads = args[:1] == ["--expect-no-threads"]
    if no_threads:
        args = args[1:]
        try:
            threading.Thread(target=lambda: None).start()
        except RuntimeError:
            pass
        else:
            sys.exit("no_io_uring: a thread could still start")
    refuse_io_uring()
    os.execv(args[0], args)


if __name__ == "__main__":
    main()
