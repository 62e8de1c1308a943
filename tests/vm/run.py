#!/usr/bin/env python3
"""make test-vm: the Linux device backends against a real kernel.

Boots the Debian kernel under qemu (TCG, 2 vCPUs, 512 MiB) with an xHCI and an
EHCI, two chained USB hubs and qemu's USB disks in the places of the recorded
sysfs tree (platform/linux/tests/fixtures), and runs qv_vm_guest_tests in it
while qv_usbip_server serves a simulated drive to the guest's own kernel over
its loopback. Plugs one more disk through the monitor when the guest asks.

    tests/vm/run.py BUILD_DIR

The kernel package is fetched with apt-get download and unpacked with
dpkg-deb -x (never installed) into the cache folder ($QV_VM_CACHE, default
~/.cache/qv520-vm), so a second run fetches nothing. qemu is stopped by its own
process ID when the run takes longer than the limit ($QV_VM_LIMIT seconds,
default 1200). Exit code 0 when every test in the guest passed.
"""

import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

PACKAGES = ["qemu-system-x86", "busybox-static", "usbip"]
# Modules the guest loads at boot, in this order (their dependencies first).
MODULES = ["xhci-pci", "ehci-pci", "usb-storage", "sd_mod", "sg", "vfat", "nls_cp437",
           "nls_iso8859-1", "nls_ascii"]
# Loaded once the tests of qemu's own tree have run: vhci-hcd brings root hubs
# of its own that are no part of the recorded tree.
USBIP_MODULES = ["usbip-core", "vhci-hcd"]
# usb-storage waits a second before it scans a new drive's LUNs by default; a
# drive re-enumerated by the station's reset is looked for again about a second
# later, as on the systems the station came from, which add no such wait.
MODULE_PARAMETERS = {"usb_storage": ["delay_use=0"]}
HERE = pathlib.Path(__file__).resolve().parent


def say(text):
    print(text, flush=True)


def run(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


def ensure_packages():
    missing = []
    for p in PACKAGES:
        r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True)
        if "install ok installed" not in r.stdout:
            missing.append(p)
    if not missing:
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    say("installing: " + " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    run(sudo + ["apt-get", "update", "-qq"], env=env)
    run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing, env=env,
        stdout=subprocess.DEVNULL)


def kernel(cache):
    """The unpacked kernel package: (vmlinuz, modules folder, release)."""
    deps = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                          text=True, check=True).stdout
    m = re.search(r"Depends: (linux-image-[0-9][^\s]*)", deps)
    if not m:
        raise SystemExit("no kernel package behind linux-image-amd64")
    package = m.group(1)
    unpacked = cache / package
    if not (unpacked / ".complete").exists():
        cache.mkdir(parents=True, exist_ok=True)
        debs = sorted(cache.glob(package + "_*.deb"))
        if not debs:
            say("fetching " + package)
            run(["apt-get", "download", package], cwd=cache, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            debs = sorted(cache.glob(package + "_*.deb"))
        shutil.rmtree(unpacked, ignore_errors=True)
        run(["dpkg-deb", "-x", str(debs[-1]), str(unpacked)])
        (unpacked / ".complete").write_text(debs[-1].name)
    release = package[len("linux-image-"):]
    return unpacked / "boot" / ("vmlinuz-" + release), unpacked / "lib" / "modules" / release, release


def module_closure(modules_dir, wanted):
    """The module files to load, dependencies first."""
    by_name = {}
    for ko in modules_dir.rglob("*.ko"):
        by_name[ko.stem.replace("-", "_")] = ko
    order, seen = [], set()

    def visit(name):
        name = name.replace("-", "_")
        if name in seen:
            return
        seen.add(name)
        ko = by_name.get(name)
        if ko is None:
            return  # built into the kernel
        data = ko.read_bytes()
        at = data.find(b"\0depends=")
        if at >= 0:
            end = data.index(b"\0", at + 1)
            for dep in data[at + 9:end].decode().split(","):
                if dep:
                    visit(dep)
        order.append(ko)

    for w in wanted:
        visit(w)
    return order


def ldd(binary):
    out = subprocess.run(["ldd", str(binary)], capture_output=True, text=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            libs.append(pathlib.Path(m.group(1)))
    return libs


class Cpio:
    """An initramfs in the kernel's newc format."""

    def __init__(self):
        self.parts, self.ino, self.folders = [], 1, set()

    def _entry(self, name, mode, data=b""):
        head = "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X" % (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0)
        self.ino += 1
        blob = head.encode() + name.encode() + b"\0"
        blob += b"\0" * (-len(blob) % 4) + data + b"\0" * (-len(data) % 4)
        self.parts.append(blob)

    def folder(self, name):
        self._entry(name, 0o040755)

    def file(self, name, data, mode=0o100755):
        parent = os.path.dirname(name)
        if parent and parent not in self.folders:
            self.add_folders(parent)
        self._entry(name, mode, data)

    def add_folders(self, path):
        parts = path.split("/")
        for i in range(1, len(parts) + 1):
            p = "/".join(parts[:i])
            if p and p not in self.folders:
                self.folders.add(p)
                self.folder(p)

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        return b"".join(self.parts)


def make_disk(path, label, size_mib=16):
    """A disk image of one MBR partition with a FAT file system labelled `label`."""
    with open(path, "wb") as f:
        f.truncate(size_mib << 20)
    run(["sfdisk", "--quiet", str(path)], input=b"2048,,c\n", stdout=subprocess.DEVNULL)
    run(["mkfs.fat", "--offset", "2048", "-n", label, str(path), str((size_mib - 1) * 1024)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -p /dev/shm
mount -t tmpfs shm /dev/shm
export HOME=/root
echo QV-VM-BOOTED
while read -r m args; do insmod "$m" $args || echo "QV-VM-MODULE-FAILED $m"; done < /modules.list
ifconfig lo 127.0.0.1 up
cd /opt/qv/bin
# The disks settle before the tests look.
sleep 3
./qv_vm_guest_tests --gtest_color=no --gtest_filter='QemuTree.*'
tree=$?
# qemu's controllers leave with their hubs and disks: the drive over USB/IP
# is alone in the tree that every arrival walks from here on.
for d in /sys/bus/pci/drivers/xhci_hcd/0000:* /sys/bus/pci/drivers/ehci-pci/0000:*; do
  [ -e "$d" ] && echo "${d##*/}" > "${d%/*}/unbind"
done
while read -r m args; do insmod "$m" $args || echo "QV-VM-MODULE-FAILED $m"; done < /usbip-modules.list
# One virtual host of the eight the module brings: the others' sixteen root
# hubs of fifteen ports each would only lengthen every walk of the tree.
for c in /sys/bus/platform/drivers/vhci_hcd/vhci_hcd.*; do
  [ "${c##*/}" = vhci_hcd.0 ] || echo "${c##*/}" > /sys/bus/platform/drivers/vhci_hcd/unbind
done
# The virtual host's high-speed root hub: never suspended (a resume adds a
# debounce of its own to each re-enumeration) and its port 0 enumerates by the
# old scheme with the short reset recovery (one reset, 10 ms after it).
vhci=/sys/devices/platform/vhci_hcd.0
for hub in $vhci/usb[0-9]*; do echo on > $hub/power/control; done
for q in $vhci/usb[0-9]*/*-0:1.0/usb*-port1/quirks; do echo 3 > $q; done
./qv_usbip_server SimBoards/vm1.ini > /tmp/server.log 2>&1 &
for i in $(seq 1 600); do grep -q listening /tmp/server.log && break; sleep 0.1; done
cat /tmp/server.log
port=$(sed -n 's/^listening 127.0.0.1://p' /tmp/server.log)
# The real client lists what the server exports (names from usb.ids, absent here).
usbip --tcp-port "$port" list -r 127.0.0.1 2>/dev/null
# The drive comes back after each re-enumeration: imported as soon as the
# virtual host's port 0 is free again.
./qv_vm_attach "$port" 1-1 &
./qv_vm_guest_tests --gtest_color=no --gtest_filter='-QemuTree.*'
rest=$?
echo "QV-VM-EXIT $((tree | rest))"
sync
poweroff -f
"""


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def stripped(path, work):
    """The bytes of an ELF file without its debug information."""
    out = work / "stripped"
    run(["objcopy", "--strip-debug", str(path), str(out)])
    data = out.read_bytes()
    out.unlink()
    return data


# The program folder's programs in the guest; every shared library beside them
# goes along.
PROGRAMS = ["qv_vm_guest_tests", "qv_vm_attach", "qv_usbip_server", "qv520didero", "fmtrunner"]
SYSTEM_FILES = ["/usr/sbin/usbip", "/usr/sbin/fsck.fat",
                "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so"]
SYSTEM_FOLDERS = ["/etc/fonts", "/usr/share/fonts/truetype/liberation"]


def initramfs(build, modules, usbip_modules, release, out, work):
    c = Cpio()
    for d in ["bin", "sbin", "usr/bin", "usr/sbin", "proc", "sys", "dev", "tmp", "mnt", "run", "lib64",
              "root"]:
        c.add_folders(d)
    c.file("init", INIT.encode())
    c.file("bin/busybox", pathlib.Path("/bin/busybox").read_bytes())
    for list_name, kos in [("modules.list", modules), ("usbip-modules.list", usbip_modules)]:
        listed = []
        for ko in kos:
            rel = "lib/modules/%s/%s" % (release, ko.name)
            c.file(rel, ko.read_bytes(), 0o100644)
            listed.append(" ".join(["/" + rel] + MODULE_PARAMETERS.get(ko.stem.replace("-", "_"), [])))
        c.file(list_name, ("\n".join(listed) + "\n").encode(), 0o100644)
    bindir = build / "bin"
    ours = [bindir / p for p in PROGRAMS] + sorted(
        f for f in bindir.iterdir() if f.is_file() and ".so" in f.name and is_elf(f))
    system = [pathlib.Path(p) for p in SYSTEM_FILES]
    libs = set()
    for p in ours + system:
        libs.update(ldd(p))
    for p in ours:
        c.file("opt/qv/bin/" + p.name, stripped(p, work))
    for p in system:
        c.file(str(p).lstrip("/"), p.read_bytes())
    for lib in sorted(libs):
        if lib.parent == bindir:
            continue
        c.file(str(lib).lstrip("/"), lib.resolve().read_bytes())
    for folder in SYSTEM_FOLDERS:
        for f in sorted(pathlib.Path(folder).rglob("*")):
            if f.is_file():
                c.file(str(f).lstrip("/"), f.read_bytes(), 0o100644)
    c.file("opt/qv/bin/SimBoards/vm1.ini", (HERE / "vm1.ini").read_bytes(), 0o100644)
    c.file("opt/qv/bin/SimBoards/station16.bin", (bindir / "SimBoards" / "station16.bin").read_bytes(),
           0o100644)
    settings = work / "DIDero.ini"
    run([str(bindir / "qv_default_settings"), "--board", str(HERE / "vm1.ini"), str(settings)],
        stdout=subprocess.DEVNULL)
    c.file("opt/qv/bin/Configuration/DIDero.ini", settings.read_bytes(), 0o100644)
    for sub in ["Bin", "FMT"]:
        for f in sorted((bindir / sub).rglob("*")) if (bindir / sub).exists() else []:
            if f.is_file():
                c.file("opt/qv/bin/" + str(f.relative_to(bindir)), f.read_bytes(), 0o100644)
    out.write_bytes(gzip.compress(c.bytes(), 1))


def monitor(sock_path, command):
    import socket
    s = socket.socket(socket.AF_UNIX)
    s.connect(str(sock_path))
    s.settimeout(10)
    time.sleep(0.2)
    s.recv(65536)
    s.sendall((command + "\n").encode())
    time.sleep(0.5)
    try:
        reply = s.recv(65536).decode(errors="replace")
    except OSError:
        reply = ""
    s.close()
    return reply


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    started = time.monotonic()
    build = pathlib.Path(sys.argv[1]).resolve()
    cache = pathlib.Path(os.environ.get("QV_VM_CACHE", pathlib.Path.home() / ".cache" / "qv520-vm"))
    limit = float(os.environ.get("QV_VM_LIMIT", "1200"))
    ensure_packages()
    vmlinuz, modules_dir, release = kernel(cache)
    work = pathlib.Path(tempfile.mkdtemp(prefix="qv-vm-"))
    try:
        initrd = work / "initrd.gz"
        boot_modules = module_closure(modules_dir, MODULES)
        usbip_modules = [ko for ko in module_closure(modules_dir, MODULES + USBIP_MODULES)
                         if ko not in boot_modules]
        initramfs(build, boot_modules, usbip_modules, release, initrd, work)
        disks = {}
        for name, label in [("d1", "QEMU XHCI 1"), ("d2", "QEMU XHCI 2"), ("d3", "QEMU SS"),
                            ("d4", "QEMU EHCI 1"), ("d5", "QEMU EHCI"), ("hot", "QEMU HOT")]:
            disks[name] = work / (name + ".img")
            make_disk(disks[name], label)
        mon = work / "monitor.sock"
        log = work / "serial.log"
        argv = ["qemu-system-x86_64", "-accel", "tcg,thread=multi", "-cpu", "max", "-smp", "2", "-m", "512", "-nic", "none",
                "-display", "none", "-no-reboot", "-kernel", str(vmlinuz), "-initrd", str(initrd),
                "-append", "console=ttyS0 panic=-1 loglevel=4",
                "-serial", "file:" + str(log), "-monitor", "unix:%s,server=on,wait=off" % mon,
                "-device", "qemu-xhci,id=xhci", "-device", "usb-ehci,id=ehci"]
        for name in disks:
            argv += ["-drive", "if=none,id=%s,format=raw,file=%s" % (name, disks[name])]
        argv += ["-device", "usb-hub,bus=xhci.0,port=1",
                 "-device", "usb-storage,bus=xhci.0,port=1.1,drive=d1,serial=QV0000000001,removable=on",
                 "-device", "usb-hub,bus=xhci.0,port=1.2",
                 "-device", "usb-storage,bus=xhci.0,port=1.2.1,drive=d2,serial=QV0000000002,removable=on",
                 "-device", "usb-storage,bus=xhci.0,port=2,drive=d3,serial=QV0000000003,removable=on",
                 "-device", "usb-storage,bus=ehci.0,port=1,drive=d4,serial=QV0000000004,removable=on",
                 "-device", "usb-bot,bus=ehci.0,port=2,id=bot",
                 "-device", "scsi-hd,bus=bot.0,scsi-id=0,lun=0,drive=d5,removable=on"]
        qemu = subprocess.Popen(argv, stdin=subprocess.DEVNULL)
        say("qemu started (pid %d)" % qemu.pid)
        seen, code, plugged = 0, None, False
        deadline = time.monotonic() + limit
        while True:
            text = log.read_text(errors="replace") if log.exists() else ""
            if len(text) > seen:
                sys.stdout.write(text[seen:])
                sys.stdout.flush()
                seen = len(text)
            if "QV-VM-HOTPLUG" in text and not plugged:
                plugged = True
                monitor(mon, "device_add usb-storage,bus=xhci.0,port=3,drive=hot,"
                             "serial=QV0000000005,removable=on,id=hotdisk")
            m = re.search(r"QV-VM-EXIT (\d+)", text)
            if m:
                code = int(m.group(1))
            if qemu.poll() is not None:
                break
            if time.monotonic() > deadline:
                say("time limit reached: stopping qemu (pid %d)" % qemu.pid)
                qemu.kill()
                qemu.wait()
                break
            time.sleep(0.2)
        text = log.read_text(errors="replace") if log.exists() else ""
        sys.stdout.write(text[seen:])
        wall = time.monotonic() - started
        passed_count = sum(int(n) for n in re.findall(r"\[  PASSED  \] (\d+) test", text))
        failed_count = sum(int(n) for n in re.findall(r"(\d+) FAILED TEST", text))
        if code != 0 and failed_count == 0:
            failed_count = 1
        say("test-vm: %d passed, %d failed" % (passed_count, failed_count))
        say("test-vm wall time: %.1f s" % wall)
        return 0 if code == 0 and failed_count == 0 and passed_count > 0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
