#!/usr/bin/env python3
"""The server through a power cut at every point of a recorded run.

A kill leaves the kernel's page cache, so every write a killed server made
survives. A power cut keeps only what was synced: a file's data as of its
last fsync or fdatasync, a directory's entries (create, link, rename, unlink)
as of that directory's last fsync. This test builds the states a power cut
can leave and starts the server on each:

1. A template program directory holds an upload that an earlier stop left
   acknowledged in pending/ and unfinished, beside the import file and the
   archive copy of an older one.
2. The server runs on a copy of it under strace, which records every call
   that touches a file or a client's connection, with the bytes written and
   read; a few sessions of one and two uploads are played against it, each
   upload tagged, and it is stopped.
3. The calls are replayed on a model of the file system, which knows for each
   file what it holds and what is on the disk, and for each directory its
   entries and those on the disk. The replay must end with the directory the
   run left, byte for byte.
4. At every crash point (each sync, change of a name, creation or truncation
   of a file, write to a file and "OK" sent), four states are written out in
   fresh directories: the worst case (unsynced data and names lost), what a
   kill leaves (nothing lost), names kept with their unsynced data lost, and
   data kept with unsynced names lost.
5. The server is started on each distinct state, finishes what pending/ holds
   and is stopped; then a lone "endfile:" is sent to a second start. After
   each start:
   - every upload answered "OK" before the cut is in exactly one archive copy,
     byte for byte, and no other upload is in more than one;
   - the import file holds the last upload answered "OK" whole, or one
     recorded as acknowledged after it;
   - no archive copy or import file holds a partial upload or one never
     recorded as acknowledged, pending/ is empty, nothing is left beside the
     import file;
   - the lone "endfile:" converts nothing that was not recorded as
     acknowledged.

Layouts: the import file in a directory of its own, in the program directory,
in a directory the server may not write (the file is rewritten in place; the
server runs as nobody), and several clients served at once.

--leave-out N[:SUFFIX] records a run in which the server's Nth sync (fsync or
fdatasync, counted together across its threads; only those of a path that ends
with SUFFIX when given) returns at once without
syncing: a small library preloaded into the server skips it, so that the trace
never shows it and the replay takes it as not done. --leave-out-each N runs
the enumeration once for each of the first N syncs, and tells how many states
each one broke: every sync that matters must break some.
"""

import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

NOBODY = 65534

# x86_64 and most Linux architectures.
O_ACCMODE = 0o3
O_CREAT = 0o100
O_TRUNC = 0o1000
O_APPEND = 0o2000
O_DIRECTORY = 0o200000
O_TMPFILE = 0o20000000 | O_DIRECTORY
F_DUPFD = 0
F_DUPFD_CLOEXEC = 1030

TRACED = ("execve,openat,open,creat,close,dup,dup2,dup3,fcntl,lseek,read,write,pwrite64,"
          "writev,pwritev,pwritev2,ftruncate,truncate,fsync,fdatasync,rename,renameat,"
          "renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,recvfrom,sendto,sendmsg")

# Where a call names its paths: (its directory's argument or None, the path's).
PATH_ARGUMENTS = {
    "rename": [(None, 0), (None, 1)], "renameat": [(0, 1), (2, 3)], "renameat2": [(0, 1), (2, 3)],
    "link": [(None, 0), (None, 1)], "linkat": [(0, 1), (2, 3)],
    "unlink": [(None, 0)], "unlinkat": [(0, 1)], "rmdir": [(None, 0)],
    "mkdir": [(None, 0)], "mkdirat": [(0, 1)],
}

CRASH_KINDS = ("sync", "name", "create", "truncate", "write", "ok")

# Each step waits at most this long.
STEP_SECONDS = 10


class Failed(Exception):
    pass


# --- The uploads: a client frames each record as a space, the record, LF, CR;
# the server stores the chunk and CR LF, and converts each line to the record.

def records(tag):
    return b"".join(b" %s;%s\n\r" % (tag, field) for field in (b"A1;10", b"B2;3", b"C3;x y"))


def conversion(tag):
    return b"".join(b"%s;%s\r\n" % (tag, field) for field in (b"A1;10", b"B2;3", b"C3;x y"))


TAG = re.compile(rb"([a-z0-9]+);C3;x y")


def tag_of(data):
    found = TAG.search(data)
    return found.group(1) if found else None


# --- The trace.

HEX = re.compile(rb"(?:\\x[0-9a-f]{2})+")


def unhex(text):
    return HEX.sub(lambda m: bytes.fromhex(m.group(0).replace(b"\\x", b"").decode()), text)


class Call:
    def __init__(self, pid, name, args, result):
        self.pid = pid
        self.name = name
        self.args = args      # the arguments as strace printed them, split
        self.result = result  # what follows "= "

    def ok(self):
        return not self.result.startswith(b"-1") and not self.result.startswith(b"?")

    def injected(self):
        return b"(INJECTED)" in self.result

    def number(self):
        return int(re.match(rb"-?(0x[0-9a-f]+|\d+)", self.result).group(0), 0)


def split_args(text):
    """The top-level arguments: commas inside strings, brackets, braces and
    the <...> that follows a descriptor do not split."""
    parts, depth, start, i, n = [], 0, 0, 0, len(text)
    while i < n:
        c = text[i:i + 1]
        if c == b'"':
            i = text.index(b'"', i + 1)
        elif c in (b"[", b"{", b"("):
            depth += 1
        elif c in (b"]", b"}", b")"):
            depth -= 1
        elif c == b"<" and i > 0 and text[i - 1:i].isdigit():
            # A descriptor's path (hex) or socket, whose "->" has a ">".
            inner = 0
            i += 1
            while i < n and not (text[i:i + 1] == b">" and inner == 0 and text[i - 1:i] != b"-"):
                if text[i:i + 1] == b"[":
                    inner += 1
                elif text[i:i + 1] == b"]":
                    inner -= 1
                i += 1
        elif c == b"," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
        i += 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


LINE = re.compile(rb"^(\d+) +(.*)$")
CALL = re.compile(rb"^([a-z0-9_]+)\((.*)\) += (.*)$")


def read_trace(path):
    """The calls of the server's own threads, in order; the programs it starts
    (which call execve) are left out, from their first call on."""
    lines = []
    with open(path, "rb") as trace:
        for raw in trace:
            m = LINE.match(raw.rstrip(b"\n"))
            if m:
                lines.append((int(m.group(1)), m.group(2)))
    if not lines:
        raise Failed("the trace is empty")
    main = lines[0][0]
    started = {pid for pid, text in lines if pid != main and text.startswith(b"execve(")}
    calls, parts = [], {}
    for pid, text in lines:
        if pid in started or text.startswith((b"+++", b"---")):
            continue
        if text.endswith(b"<unfinished ...>"):
            parts[pid] = text[: -len(b"<unfinished ...>")].rstrip()
            continue
        resumed = re.match(rb"^<\.\.\. [a-z0-9_]+ resumed> ?(.*)$", text)
        if resumed:
            text = parts.pop(pid, b"") + resumed.group(1)
        m = CALL.match(text)
        if m:
            calls.append(Call(pid, m.group(1).decode(), split_args(m.group(2)), m.group(3)))
    return calls


def string_arg(arg):
    if not arg.startswith(b'"'):
        return None
    return unhex(arg[1:arg.rindex(b'"')])


DESCRIPTOR = re.compile(rb"^(-?\d+)<(.*)>(\(deleted\))?$")


def descriptor(arg):
    """The number and what strace said it is: a path, or a socket."""
    m = DESCRIPTOR.match(arg)
    if not m:
        return int(arg), b""
    return int(m.group(1)), unhex(m.group(2))


def iov_bytes(arg):
    return b"".join(unhex(m.group(1)) for m in re.finditer(rb'iov_base="([^"]*)"', arg))


# --- The model of the file system.

class Inode:
    def __init__(self, is_dir, data=b""):
        self.is_dir = is_dir
        self.data = bytearray(data)   # as the running system sees it
        self.disk = bytes(data)       # as a power cut leaves it
        self.entries = {}             # a directory's names, as seen
        self.disk_entries = {}        # and on the disk


class Model:
    """The files under root, replayed from the calls. A name is on the disk
    once its directory is synced; a file's data once the file is."""

    def __init__(self, root):
        self.root = os.fsencode(root)
        self.top = self.scan(self.root, {})
        self.fds = {}          # number -> [inode, offset, append]
        self.sockets = {}      # what strace says of a socket -> Connection

    def scan(self, path, inodes):
        status = os.lstat(path)
        key = (status.st_dev, status.st_ino)
        if key in inodes:
            return inodes[key]
        if os.path.isdir(path):
            node = Inode(True)
            for name in sorted(os.listdir(path)):
                node.entries[name] = self.scan(os.path.join(path, name), inodes)
            node.disk_entries = dict(node.entries)
        else:
            with open(path, "rb") as f:
                node = Inode(False, f.read())
        inodes[key] = node
        return node

    def inside(self, path):
        return path == self.root or path.startswith(self.root + b"/")

    def parts(self, path):
        return [p for p in path[len(self.root):].split(b"/") if p]

    def lookup(self, path):
        node = self.top
        for name in self.parts(path):
            node = node.entries.get(name) if node and node.is_dir else None
        return node

    def parent(self, path):
        parts = self.parts(path)
        node = self.top
        for name in parts[:-1]:
            node = node.entries[name]
        return node, parts[-1]

    def absolute(self, directory, path):
        if path.startswith(b"/"):
            return os.path.normpath(path)
        _, base = descriptor(directory)
        return os.path.normpath(os.path.join(base, path))

    def apply(self, call):
        """Replays one call; returns the kind of crash point it makes (one of
        CRASH_KINDS), or None."""
        handler = getattr(self, "on_" + call.name, None)
        if handler is None or not call.ok():
            return None
        return handler(call)

    # Descriptors.
    def open_path(self, call, path, flags):
        fd = call.number()
        self.fds.pop(fd, None)
        if not self.inside(path):
            return None
        kind = None
        if flags & O_TMPFILE == O_TMPFILE:
            node = Inode(False)
        else:
            node = self.lookup(path)
            if node is None:
                parent, name = self.parent(path)
                node = parent.entries[name] = Inode(False)
                kind = "create"
            elif flags & O_TRUNC and flags & O_ACCMODE and not node.is_dir:
                if node.data:
                    kind = "truncate"
                node.data = bytearray()
        self.fds[fd] = [node, 0, bool(flags & O_APPEND)]
        return kind

    def on_openat(self, call):
        return self.open_path(call, self.absolute(call.args[0], string_arg(call.args[1])),
                              int(call.args[2], 0))

    def on_open(self, call):
        return self.open_path(call, self.absolute(b"-100<>", string_arg(call.args[0])),
                              int(call.args[1], 0))

    def on_creat(self, call):
        return self.open_path(call, self.absolute(b"-100<>", string_arg(call.args[0])),
                              O_CREAT | O_TRUNC | 1)

    def on_close(self, call):
        # strace may print one thread's close after another thread's open that
        # got the same number: a close that names something else (a socket,
        # another file) is not this descriptor's.
        fd, what = descriptor(call.args[0])
        entry = self.fds.get(fd)
        if entry is None or not self.inside(what):
            return
        named = self.lookup(what)  # None for a file without a name
        if named is None or named is entry[0]:
            del self.fds[fd]

    def duplicate(self, old, new):
        if old in self.fds:
            self.fds[new] = self.fds[old]
        else:
            self.fds.pop(new, None)

    def on_dup(self, call):
        self.duplicate(descriptor(call.args[0])[0], call.number())

    def on_dup2(self, call):
        self.duplicate(descriptor(call.args[0])[0], call.number())

    on_dup3 = on_dup2

    def on_fcntl(self, call):
        if int(call.args[1], 0) in (F_DUPFD, F_DUPFD_CLOEXEC):
            self.duplicate(descriptor(call.args[0])[0], call.number())

    def on_lseek(self, call):
        fd = descriptor(call.args[0])[0]
        if fd in self.fds:
            self.fds[fd][1] = call.number()

    # Data.
    def write_at(self, fd, data, offset=None):
        entry = self.fds.get(fd)
        if entry is None:
            return None
        node, position, append = entry
        if offset is None:
            position = len(node.data) if append else position
        else:
            position = offset
        if len(node.data) < position:
            node.data.extend(b"\0" * (position - len(node.data)))
        node.data[position:position + len(data)] = data
        if offset is None:
            entry[1] = position + len(data)
        return "write"

    def written(self, call, data):
        """A write or writev of data: to a client or to a file."""
        fd, what = descriptor(call.args[0])
        data = data[:call.number()]
        if what.startswith(b"TCP"):
            return self.sent(what, data)
        return self.write_at(fd, data)

    def on_write(self, call):
        return self.written(call, string_arg(call.args[1]))

    def on_pwrite64(self, call):
        fd, _ = descriptor(call.args[0])
        return self.write_at(fd, string_arg(call.args[1])[:call.number()], int(call.args[3], 0))

    def on_writev(self, call):
        return self.written(call, iov_bytes(call.args[1]))

    def truncate(self, node, size):
        if node is None or node.is_dir:
            return None
        del node.data[size:]
        node.data.extend(b"\0" * (size - len(node.data)))
        return "truncate"

    def on_ftruncate(self, call):
        entry = self.fds.get(descriptor(call.args[0])[0])
        return self.truncate(entry and entry[0], int(call.args[1], 0))

    def on_truncate(self, call):
        path = self.absolute(b"-100<>", string_arg(call.args[0]))
        return self.truncate(self.lookup(path) if self.inside(path) else None,
                             int(call.args[1], 0))

    def on_fsync(self, call):
        fd, what = descriptor(call.args[0])
        entry = self.fds.get(fd)
        # What strace names the descriptor wins over the table, which a close
        # printed out of order may have emptied.
        named = self.lookup(what) if self.inside(what) else None
        if (entry is None and named is None) or call.injected():
            return None
        node = named or entry[0]
        if node.is_dir:
            node.disk_entries = dict(node.entries)
        else:
            node.disk = bytes(node.data)
        return "sync"

    on_fdatasync = on_fsync

    # Names.
    def named(self, path):
        return self.inside(path) and path != self.root

    def link_name(self, node, path):
        if node is None or not self.named(path):
            return None
        parent, name = self.parent(path)
        parent.entries[name] = node
        return "name"

    def remove_name(self, path):
        if not self.named(path):
            return None
        parent, name = self.parent(path)
        parent.entries.pop(name, None)
        return "name"

    def rename(self, old, new):
        node = self.lookup(old) if self.named(old) else None
        self.remove_name(old)
        return self.link_name(node, new)

    def paths(self, call):
        cwd = b"-100<>"  # paths are absolute: the working directory is not needed
        return [self.absolute(call.args[d] if d is not None else cwd, string_arg(call.args[p]))
                for d, p in PATH_ARGUMENTS[call.name]]

    def on_rename(self, call):
        return self.rename(*self.paths(call))

    on_renameat = on_renameat2 = on_rename

    def link(self, old, new):
        m = re.match(rb"^/proc/self/fd/(\d+)$", old)
        if m:
            entry = self.fds.get(int(m.group(1)))
            node = entry and entry[0]
        else:
            node = self.lookup(old) if self.named(old) else None
        return self.link_name(node, new)

    def on_link(self, call):
        return self.link(*self.paths(call))

    on_linkat = on_link

    def on_unlink(self, call):
        return self.remove_name(*self.paths(call))

    on_unlinkat = on_rmdir = on_unlink

    def on_mkdir(self, call):
        return self.link_name(Inode(True), *self.paths(call))

    on_mkdirat = on_mkdir

    # The clients' connections.
    def connection(self, what):
        return self.sockets.setdefault(what, Connection())

    def on_recvfrom(self, call):
        _, what = descriptor(call.args[0])
        if what.startswith(b"TCP") and call.number() > 0:
            self.connection(what).received(string_arg(call.args[1])[:call.number()])

    on_read = on_recvfrom

    def on_sendto(self, call):
        _, what = descriptor(call.args[0])
        if what.startswith(b"TCP"):
            return self.sent(what, string_arg(call.args[1])[:call.number()])

    def on_sendmsg(self, call):
        _, what = descriptor(call.args[0])
        if what.startswith(b"TCP"):
            return self.sent(what, iov_bytes(call.args[1])[:call.number()])

    def sent(self, what, data):
        self.last_ok = self.connection(what).sent(data)
        return "ok" if self.last_ok is not None else None

    # The states a cut leaves.
    def state(self, names_on_disk, data_on_disk):
        """The tree a cut leaves: {relative path: None for a directory, else
        (the file's identity, its bytes)}."""
        tree = {}

        def walk(node, path):
            entries = node.disk_entries if names_on_disk else node.entries
            for name, child in sorted(entries.items()):
                child_path = path + b"/" + name if path else name
                if child.is_dir:
                    tree[child_path] = None
                    walk(child, child_path)
                else:
                    tree[child_path] = (id(child), child.disk if data_on_disk else bytes(child.data))
        walk(self.top, b"")
        return tree


class Connection:
    """What a client sent and was answered: the nth "OK" answers the nth
    command, and one that answers "endfile:" after records acknowledges them."""

    def __init__(self):
        self.commands = []   # the tag of each "endfile:" after records, else None
        self.tag = None
        self.answered = 0

    def received(self, chunk):
        if chunk.startswith(b"startfile:"):
            self.tag = None
            self.commands.append(None)
        elif chunk.startswith(b"endfile:"):
            self.commands.append(self.tag)
            self.tag = None
        elif not chunk.startswith(b"endoftrasmission"):
            self.tag = tag_of(chunk) or self.tag

    def sent(self, data):
        """The tag an "OK" acknowledged, b"" for another "OK", None else."""
        if data != b"OK\r\n":
            return None
        command = self.commands[self.answered] if self.answered < len(self.commands) else None
        self.answered += 1
        return command or b""


# --- A sync left out.

SKIP_SYNC = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int calls;

// The Nth sync of QUORDEL_SKIP_SYNC "N" or "N:SUFFIX", counting only the
// syncs of files whose path ends with SUFFIX.
static int skipped(int fd, const char *name)
{
    const char *target = getenv("QUORDEL_SKIP_SYNC");
    if (!target)
        return 0;
    const char *suffix = strchr(target, ':');
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = 0;
    if (suffix && (strlen(path) < strlen(suffix + 1)
                   || strcmp(path + strlen(path) - strlen(suffix + 1), suffix + 1) != 0))
        return 0;
    if (atomic_fetch_add(&calls, 1) + 1 != atoi(target))
        return 0;
    dprintf(2, "left out: %s(%s)\n", name, path);
    return 1;
}

int fsync(int fd)
{
    return skipped(fd, "fsync") ? 0 : ((int (*)(int))dlsym(RTLD_NEXT, "fsync"))(fd);
}

int fdatasync(int fd)
{
    return skipped(fd, "fdatasync") ? 0 : ((int (*)(int))dlsym(RTLD_NEXT, "fdatasync"))(fd);
}
"""


def build_skip_sync(work):
    source = os.path.join(work, "skipsync.c")
    library = os.path.join(work, "skipsync.so")
    with open(source, "w") as f:
        f.write(SKIP_SYNC)
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", library, source, "-ldl"], check=True)
    os.chmod(work, 0o755)
    return library


# --- The run.

class Layout:
    def __init__(self, name, max_clients=1):
        self.name = name
        self.max_clients = max_clients
        self.as_nobody = name == "in-place"

    def program(self, root):
        return os.path.join(root, "dir")

    def import_path(self, root):
        if self.name == "program":
            return os.path.join(root, "dir", "quordel.txt")
        return os.path.join(root, "exchange", "quordel.txt")

    def write_settings(self, root):
        # Seven lines: the import file, then the defaults.
        with open(os.path.join(self.program(root), "parm01.txt"), "wb") as f:
            f.write(os.fsencode(self.import_path(root)) + b"\r\n" * 7)

    def own(self, root):
        """The server as nobody may write its program directory and the import
        file, but not the import file's directory."""
        if not self.as_nobody:
            return
        os.chmod(root, 0o755)
        for base, dirs, files in os.walk(self.program(root)):
            os.chown(base, NOBODY, NOBODY)
            for name in files:
                os.chown(os.path.join(base, name), NOBODY, NOBODY)
        exchange = os.path.dirname(self.import_path(root))
        os.chmod(exchange, 0o755)
        if os.path.exists(self.import_path(root)):
            os.chown(self.import_path(root), NOBODY, NOBODY)

    def options(self, quordel, root):
        options = [quordel, "--headless", "--dir", self.program(root), "--port", "0",
                   "--log-days=0", "--on-upload", "/bin/true"]
        if self.max_clients > 1:
            options += ["--max-clients", str(self.max_clients)]
        return options


def make_template(layout, root):
    """An older upload archived and imported, and a later one acknowledged
    before a stop: in pending/ and still app_quordel.txt, not yet finished."""
    program = layout.program(root)
    os.makedirs(os.path.join(program, "pending"))
    os.makedirs(os.path.join(program, "archive"))
    os.makedirs(os.path.dirname(layout.import_path(root)), exist_ok=True)
    layout.write_settings(root)
    now = time.time()
    older = time.strftime("quordel-%Y%m%d-%H%M%S", time.localtime(now - 20))
    stale = time.strftime("quordel-%Y%m%d-%H%M%S", time.localtime(now - 10))
    with open(os.path.join(program, "archive", older + ".txt"), "wb") as f:
        f.write(conversion(b"older"))
    with open(layout.import_path(root), "wb") as f:
        f.write(conversion(b"older"))
    pending = os.path.join(program, "pending", stale + ".acked")
    with open(pending, "wb") as f:
        f.write(records(b"stale") + b"\r\n")
    os.link(pending, os.path.join(program, "app_quordel.txt"))
    os.sync()
    layout.own(root)


class Server:
    """A server started in a program directory, its output in files."""

    def __init__(self, command, out, err, as_nobody):
        self.out, self.err = out, err
        extra = {"user": NOBODY, "group": NOBODY, "extra_groups": []} if as_nobody else {}
        with open(out, "wb") as o, open(err, "wb") as e:
            self.process = subprocess.Popen(command, stdout=o, stderr=e, stdin=subprocess.DEVNULL,
                                            **extra)

    def output(self):
        with open(self.out, "rb") as f:
            return f.read()

    def errors(self):
        with open(self.err, "rb") as f:
            return f.read()

    def port(self):
        deadline = time.monotonic() + STEP_SECONDS
        while time.monotonic() < deadline:
            m = re.search(rb" Listen at .* : (\d+)\n", self.output())
            if m:
                return int(m.group(1))
            if self.process.poll() is not None:
                break
            time.sleep(0.005)
        raise Failed("the server did not listen: %r %r" % (self.output(), self.errors()))

    def stop(self):
        """SIGTERM, which must end it with status 0. Under strace it goes to
        the server, strace's child, and strace ends with the server's status."""
        if self.process.poll() is None:
            children = read("/proc/%d/task/%d/children" % (self.process.pid, self.process.pid))
            target = int(children.split()[0]) if children and children.split() else self.process.pid
            os.kill(target, signal.SIGTERM)
        try:
            status = self.process.wait(STEP_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failed("the server did not end on SIGTERM")
        if status != 0:
            raise Failed("the server ended with status %d: %r" % (status, self.errors()))


def wait_until(condition, what):
    deadline = time.monotonic() + STEP_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise Failed("waited in vain for " + what)
        time.sleep(0.005)


class Client:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=STEP_SECONDS)
        self.buffer = b""
        self.expect(b"Welcome\r\n")

    def expect(self, line):
        while b"\r\n" not in self.buffer:
            chunk = self.socket.recv(4096)
            if not chunk:
                raise Failed("the server closed the connection before %r" % line)
            self.buffer += chunk
        got, self.buffer = self.buffer.split(b"\r\n", 1)
        if got + b"\r\n" != line:
            raise Failed("expected %r, got %r" % (line, got))

    def upload(self, tag, server, starts=1):
        for _ in range(starts):
            self.socket.sendall(b"startfile:")
            self.expect(b"OK\r\n")
        self.socket.sendall(records(tag))
        # "endfile:" is a command only at the start of a chunk of its own: it
        # goes once the server has shown the records.
        wait_until(lambda: b"%s;C3;x y" % tag in server.output(), "the records of " + tag.decode())
        self.socket.sendall(b"endfile:")
        self.expect(b"OK\r\n")

    def close(self):
        self.socket.sendall(b"endoftrasmission")
        self.socket.close()


def pending_empty(root, layout):
    pending = os.path.join(layout.program(root), "pending")
    return not os.path.isdir(pending) or not os.listdir(pending)


def play(layout, port, server, root):
    """Sessions of one and two uploads; with several clients served, two
    sessions at once. Returns the tags uploaded. Each upload gets a new
    app_quordel.txt; one follows another at once, while the first is still
    named in pending/; one starts twice."""
    tags = []

    def finished():
        wait_until(lambda: pending_empty(root, layout), "pending/ to empty")

    def session(names):
        finished()
        client = Client(port)
        for name in names:
            # A client that starts again: the new file is empty, and reused.
            client.upload(name, server, 2 if name == b"third" else 1)
        client.close()
        tags.extend(names)

    if layout.max_clients > 1:
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            for f in [pool.submit(session, [b"first"]), pool.submit(session, [b"second", b"third"])]:
                f.result()
    else:
        session([b"first"])
        session([b"second", b"third"])
    session([b"fourth"])
    finished()
    return tags


def record(layout, quordel, template, root, trace, leave_out):
    """The run under strace; returns the model of its files before it."""
    # cp keeps the template's hard links, which shutil does not.
    subprocess.run(["cp", "-a", template, root], check=True)
    layout.write_settings(root)
    layout.own(root)
    model = Model(root)
    command = ["strace", "-f", "-yy", "-xx", "-X", "raw", "-s", "16777216", "-o", trace,
               "-e", "trace=" + TRACED]
    if leave_out:
        library, n = leave_out
        command += ["-E", "LD_PRELOAD=" + library, "-E", "QUORDEL_SKIP_SYNC=%s" % n]
    if layout.as_nobody:
        command += ["-u", "nobody"]
    server = Server(command + layout.options(quordel, root), trace + ".out", trace + ".err",
                    False)
    try:
        play(layout, server.port(), server, root)
    finally:
        server.stop()
    return model


# --- The states and the restarts.

class Point:
    """A crash point: what was acknowledged and recorded before it."""

    def __init__(self, index, call, answered, recorded, last_answered):
        self.index = index
        self.call = call
        self.answered = answered        # tags whose "OK" was sent
        self.recorded = recorded        # tags linked into pending/, in order
        self.last_answered = last_answered


def describe(call):
    text = b"%s(%s) = %s" % (call.name.encode(), b", ".join(call.args), call.result)
    return unhex(text)[:160].decode("latin-1").encode("unicode_escape").decode()


def enumerate_states(model, calls):
    """{state key: (state, [(variant, point)])} for every crash point."""
    states = {}
    # The older upload is finished; the stale one was acknowledged before.
    recorded = [b"older", b"stale"]
    answered = {b"older", b"stale"}

    def add(index, call):
        last = max(recorded.index(t) for t in answered)
        point = Point(index, call, set(answered), list(recorded), last)
        for variant, names, data in (("power cut", True, True), ("kill", False, False),
                                     ("names kept", False, True), ("data kept", True, False)):
            tree = model.state(names, data)
            key = state_key(tree)
            states.setdefault(key, (tree, []))[1].append((variant, point))

    add(0, None)
    for index, call in enumerate(calls, 1):
        before = len(recorded)
        kind = model.apply(call)
        if call.name in ("link", "linkat") and kind == "name":
            new = string_arg(call.args[3 if call.name == "linkat" else 1])
            if re.search(rb"/pending/[^/]*\.acked$", new):
                node = model.lookup(new)
                tag = tag_of(bytes(node.data))
                if tag and tag not in recorded:
                    recorded.append(tag)
        if kind == "ok" and model.last_ok:
            answered.add(model.last_ok)
        if kind in CRASH_KINDS or len(recorded) != before:
            add(index, call)
    return states


def state_key(tree):
    digest = hashlib.sha256()
    identities = {}
    for path in sorted(tree):
        entry = tree[path]
        digest.update(path + b"\0")
        if entry is None:
            digest.update(b"d\0")
        else:
            identity = identities.setdefault(entry[0], len(identities))
            digest.update(b"%d\0%s\0" % (identity, hashlib.sha256(entry[1]).digest()))
    return digest.hexdigest()


def materialize(tree, layout, root):
    """The state as a directory tree under root, files that share an inode
    linked, the settings naming the import file under root."""
    os.makedirs(root)
    first = {}
    for path in sorted(tree):
        target = os.path.join(os.fsencode(root), path)
        entry = tree[path]
        if entry is None:
            os.makedirs(target, exist_ok=True)
        elif entry[0] in first:
            os.link(first[entry[0]], target)
        else:
            with open(target, "wb") as f:
                f.write(entry[1])
            first[entry[0]] = target
    layout.write_settings(root)
    layout.own(root)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def check(layout, root, points, quordel, tags):
    """Starts the server on a state, then again for a lone "endfile:";
    returns the violations for each crash point that leaves it."""
    program = layout.program(root)
    import_path = layout.import_path(root)
    known = {conversion(t): t for t in tags + [b"older", b"stale"]}

    server = Server(layout.options(quordel, root), root + ".out", root + ".err", layout.as_nobody)
    try:
        server.port()
        wait_until(lambda: pending_empty(root, layout), "pending/ to empty after the restart")
    finally:
        server.stop()
    problems = []
    errors = server.errors()
    if errors:
        problems.append("errors while finishing: %r" % errors[:300])

    archive_dir = os.path.join(program, "archive")
    copies = {}
    for name in sorted(os.listdir(archive_dir)) if os.path.isdir(archive_dir) else []:
        content = read(os.path.join(archive_dir, name))
        tag = known.get(content)
        if tag is None:
            problems.append("archive/%s is no whole upload: %r" % (name, content[:80]))
        else:
            copies[tag] = copies.get(tag, 0) + 1
    imported = read(import_path)
    # With several clients served, each upload is received in a file of the
    # session's own and placed as app_quordel.txt before its import file is
    # written: the two hold the same upload.
    if layout.max_clients > 1 and imported in known:
        placed = read(os.path.join(program, "app_quordel.txt"))
        if placed != records(known[imported]) + b"\r\n":
            problems.append("app_quordel.txt does not hold %s, which was imported: %r"
                            % (known[imported].decode(), (placed or b"")[:80]))
    leftovers = [n for n in os.listdir(os.path.dirname(import_path))
                 if n not in ("quordel.txt", "parm01.txt", "app_quordel.txt", "archive", "pending",
                              "app_quordel.incomplete")
                 and not re.match(r"^app_quordel-\d+\.(txt|incomplete)$", n)]
    if leftovers:
        problems.append("left beside the import file: %s" % " ".join(leftovers))

    # A lone "endfile:" converts app_quordel.txt unless it is marked.
    server = Server(layout.options(quordel, root), root + ".out2", root + ".err2",
                    layout.as_nobody)
    try:
        client = Client(server.port())
        client.socket.sendall(b"endfile:")
        client.expect(b"OK\r\n")
        client.close()
    finally:
        server.stop()
    after_lone = read(import_path)

    results = {}
    for variant, point in points:
        found = list(problems)
        for tag in point.answered:
            if copies.get(tag, 0) != 1:
                found.append("%s was answered OK but has %d archive copies"
                             % (tag.decode(), copies.get(tag, 0)))
        for tag, count in copies.items():
            if tag not in point.recorded:
                found.append("%s was never recorded as acknowledged, yet archived" % tag.decode())
            elif count > 1:
                found.append("%s has %d archive copies" % (tag.decode(), count))
        tag = known.get(imported)
        if tag is None:
            found.append("the import file is no whole upload: %r" % (imported or b"")[:80])
        elif tag not in point.recorded:
            found.append("the import file holds %s, never recorded as acknowledged" % tag.decode())
        elif point.recorded.index(tag) < point.last_answered:
            found.append("the import file holds %s, older than %s, answered OK"
                         % (tag.decode(), point.recorded[point.last_answered].decode()))
        lone = known.get(after_lone)
        if after_lone == imported:
            pass
        elif lone is None or lone not in point.recorded:
            found.append("a lone endfile: converted what was never acknowledged: %r"
                         % (after_lone or b"")[:80])
        elif layout.max_clients == 1 and point.recorded.index(lone) < point.last_answered:
            # With one client at a time app_quordel.txt holds the last upload;
            # each session of several has a file of its own.
            found.append("a lone endfile: converted %s, older than %s, answered OK"
                         % (lone.decode(), point.recorded[point.last_answered].decode()))
        if found:
            results[(variant, point.index)] = found
    return results


def run(layout, quordel, work, leave_out, jobs):
    started = time.monotonic()
    template = os.path.join(work, "template")
    make_template(layout, template)
    recorded_root = os.path.join(work, "run")
    trace = os.path.join(work, "trace")
    model = record(layout, quordel, template, recorded_root, trace, leave_out)

    # The replay must end with the directory the run left, byte for byte.
    calls = read_trace(trace)
    states = enumerate_states(model, calls)
    end = {p: e and e[1] for p, e in model.state(False, False).items()}
    real = {p: e and e[1] for p, e in Model(recorded_root).state(False, False).items()}
    if end != real:
        differ = sorted(p for p in set(end) | set(real) if end.get(p, 0) != real.get(p, 0))
        raise Failed("the replay does not end with the directory the run left: %r" % differ[:5])
    points = {point.index for _, (_, pts) in states.items() for _, point in pts}
    tags = [b"first", b"second", b"third", b"fourth"]

    violations = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {}
        for n, (key, (tree, pts)) in enumerate(states.items()):
            root = os.path.join(work, "state%d" % n)
            materialize(tree, layout, root)
            futures[pool.submit(check, layout, root, pts, quordel, tags)] = pts
        for future in concurrent.futures.as_completed(futures):
            try:
                violations.update(future.result())
            except Failed as failure:
                for variant, point in futures[future]:
                    violations[(variant, point.index)] = [str(failure)]

    by_index = {point.index: point for _, (_, pts) in states.items() for _, point in pts}
    for (variant, index), found in sorted(violations.items(), key=lambda v: v[0][1]):
        call = by_index[index].call
        print("VIOLATION %s, %s after call %d %s: %s" % (
            layout.name, variant, index, describe(call) if call else "(start)", "; ".join(found)),
            file=sys.stderr)
    left_out = re.findall(rb"left out: (.*)\n", read(trace + ".err") or b"")
    print("%s%s: %d calls, %d crash points, %d distinct states, %d violations, %.1f s" % (
        layout.name, " (left out: %s)" % left_out[0].decode() if left_out else "", len(calls),
        len(points), len(states), len(violations), time.monotonic() - started))
    return len(violations)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("quordel")
    parser.add_argument("--layout", choices=["own", "program", "in-place", "crowd"],
                        action="append")
    parser.add_argument("--leave-out", metavar="N[:SUFFIX]",
                        help="the Nth sync (of a file whose path ends with SUFFIX) is skipped")
    parser.add_argument("--leave-out-each", type=int, metavar="N",
                        help="one enumeration for each of the first N syncs skipped")
    parser.add_argument("--jobs", type=int, default=max(1, min(2, os.cpu_count() or 1)))
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    args = parser.parse_args()
    if shutil.which("strace") is None:
        print("SKIP: strace is missing")
        return 77
    quordel = os.path.abspath(args.quordel)
    tools = tempfile.mkdtemp(prefix="powercut-tools-")
    library = build_skip_sync(tools) if args.leave_out or args.leave_out_each else None
    skips = [args.leave_out] if args.leave_out else [None]
    if args.leave_out_each:
        skips = range(1, args.leave_out_each + 1)
    bad = 0
    layouts = args.layout or ["own", "program", "in-place", "crowd"]
    if os.geteuid() != 0 and "in-place" in layouts:
        print("in-place: skipped, it runs the server as nobody, which needs root")
        layouts.remove("in-place")
    for name, skip in [(n, s) for n in layouts for s in skips]:
        work = tempfile.mkdtemp(prefix="powercut-")
        os.chmod(work, 0o755)
        try:
            layout = Layout(name, 2 if name == "crowd" else 1)
            bad += run(layout, quordel, work, skip and (library, str(skip)), args.jobs)
        except Failed as failure:
            print("FAIL %s: %s" % (name, failure), file=sys.stderr)
            bad += 1
        finally:
            if args.keep:
                print("kept " + work)
            else:
                shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(tools, ignore_errors=True)
    if bad:
        print("FAIL: %d violation(s)" % bad, file=sys.stderr)
        return 1
    print("PASS: every state a power cut or a kill leaves was finished whole")
    return 0


if __name__ == "__main__":
    sys.exit(main())
