"""The DisplayPrefs scenarios under U-Boot: what is typed, and what the serial
console and the debug console must show afterwards.

Each scenario is a list of steps (label, command) and a check that reads the
recorded steps and returns the list of what went wrong (empty: passed).
"""

import re
import struct

PLATFORM_CONFIG_GUID = "7235C51C-0C80-4CAB-87AC-3B084A6304B1"
RECORD_ADDRESS = 0x3000000       # scratch memory for setenv -e -i, well above the image
DRIVER = "DisplayPrefs.efi"
HELPER = "PcdHelper.efi"

# Lines the helper prints (machine/uefi/PcdHelper*.cpp and friends).
HELPER_LINE = re.compile(rb"PcdHelper: ([^\r\n]*)")
HELPER_REPORT = re.compile(
    rb"PcdHelper: (\d+) PcdDatabaseProtocol, (\d+) EFI_HII_CONFIG_ACCESS_PROTOCOL")
HELPER_INSTALLED = b"PcdHelper: PcdDatabaseProtocol installed"
BOTH_PROTOCOLS = "(EFI_DEVICE_PATH_PROTOCOL, EFI_HII_CONFIG_ACCESS_PROTOCOL)"
# U-Boot's HII database takes no forms package: it refuses the whole list.
PUBLISHED_REFUSED_UNDONE = [
    "EFI_HII_CONFIG_ACCESS_PROTOCOL arrived",
    "InstallMultipleProtocolInterfaces %s = Success" % BOTH_PROTOCOLS,
    "NewPackageList (EFI_HII_PACKAGE_STRINGS, EFI_HII_PACKAGE_FORMS) = Invalid Parameter",
    "UninstallMultipleProtocolInterfaces %s = Success" % BOTH_PROTOCOLS,
]
PCD_WRITES_1024_768 = [
    "SetUint32ByToken (40, 1024)",
    "SetUint32ByToken (41, 768)",
    "SetUint8ByToken (49, 1)",
]

# What U-Boot prints when an image's entry point returns an error: the status
# without its error bit, in hexadecimal.
APPLICATION_FAILED = re.compile(rb"## Application failed, r = ([0-9a-fA-F]+)")
EFI_OUT_OF_RESOURCES_LOW = 9

ASSERT_LINE_WRITTEN = re.compile(rb"(^|\n)ASSERT [^\r\n]*\r\n$")
ASSERT_NOT_FOUND = re.compile(
    rb"\r\nASSERT_EFI_ERROR \(Status = Not Found\)\r\n"
    rb"ASSERT display-prefs/[\w/]+\.cpp\(\d+\): "
    rb"!\(\(\(INTN\)\(RETURN_STATUS\)\(Status\)\) < 0\)\r\n")


SCAN = [("scan", "virtio scan")]


def start_image(label, image):
    return [(label + "-load", "load virtio 0:1 ${kernel_addr_r} " + image),
            (label, "bootefi ${kernel_addr_r}")]


def store_platform_config(record):
    """mw.l the record word by word, then store it as PlatformConfig with the
    attributes the driver writes (NV, BS, RT) and show what was stored."""
    assert len(record) % 4 == 0
    steps = []
    for offset in range(0, len(record), 4):
        word, = struct.unpack_from("<I", record, offset)
        steps.append(("record", "mw.l 0x%x 0x%x" % (RECORD_ADDRESS + offset, word)))
    steps.append(("setenv", "setenv -e -nv -bs -rt -guid %s -i 0x%x:%x PlatformConfig"
                  % (PLATFORM_CONFIG_GUID, RECORD_ADDRESS, len(record))))
    return steps + [show_platform_config()]


def show_platform_config():
    return ("printenv", "printenv -e -guid %s PlatformConfig" % PLATFORM_CONFIG_GUID)


class Scenario:
    def __init__(self, name, summary, steps, check, halts_after=None):
        self.name = name
        self.summary = summary
        self.steps = steps
        self.check = check
        # When set, the last step never returns to the prompt: the machine is
        # watched for a while once the debug console matches this pattern.
        self.halts_after = halts_after


class Record:
    """The recorded steps of one run, looked up by label."""

    def __init__(self, steps):
        self.steps = steps      # list of (label, Step)

    def step(self, label):
        for name, step in self.steps:
            if name == label:
                return step
        raise KeyError(label)

    def serial(self):
        return b"".join(step.serial for _, step in self.steps)

    def debug(self):
        return b"".join(step.debug for _, step in self.steps)


def helper_lines(step):
    return [m.group(1).decode("latin-1") for m in HELPER_LINE.finditer(step.serial)]


def helper_report(step):
    m = HELPER_REPORT.search(step.serial)
    return (int(m.group(1)), int(m.group(2))) if m else None


def check_helper_first(record, problems):
    first = record.step("helper")
    if helper_report(first) != (0, 0) or HELPER_INSTALLED not in first.serial:
        problems.append("helper did not report a clean machine and install its protocol")
    if APPLICATION_FAILED.search(first.serial):
        problems.append("helper image failed")


def check_refused_and_undone(record, problems, expected_pcd_writes):
    """The driver ran with the helper resident: the helper saw exactly the
    expected PCD writes, then the two protocols installed, the package list
    refused, the two protocols uninstalled again; the driver returned
    EFI_OUT_OF_RESOURCES and the debug console stayed silent."""
    driver = record.step("driver")
    if b"Booting /" + DRIVER.encode() not in driver.serial:
        problems.append("U-Boot did not start %s" % DRIVER)
    seen = helper_lines(driver)
    expected = expected_pcd_writes + PUBLISHED_REFUSED_UNDONE
    if seen != expected:
        problems.append("helper saw %s, expected %s" % (seen, expected))
    failed = APPLICATION_FAILED.search(driver.serial)
    if not failed or int(failed.group(1), 16) != EFI_OUT_OF_RESOURCES_LOW:
        problems.append("driver did not return EFI_OUT_OF_RESOURCES")
    if helper_report(record.step("query")) != (1, 0):
        problems.append("after the driver: %s (expected 1 PCD protocol, no configuration "
                        "access protocol)" % (helper_report(record.step("query")),))
    if record.debug() != b"":
        problems.append("unexpected debug-console output %r" % record.debug())


def check_no_config(record):
    problems = []
    check_helper_first(record, problems)
    if b'"PlatformConfig" not defined' not in record.step("printenv").serial:
        problems.append("PlatformConfig exists before the driver ran")
    check_refused_and_undone(record, problems, [])
    return problems


def check_record_8(record):
    problems = []
    check_helper_first(record, problems)
    if b"DataSize = 0x8" not in record.step("printenv").serial:
        problems.append("PlatformConfig not stored with 8 bytes")
    check_refused_and_undone(record, problems, PCD_WRITES_1024_768)
    return problems


def check_record_4(record):
    problems = []
    check_helper_first(record, problems)
    if b"DataSize = 0x4" not in record.step("printenv").serial:
        problems.append("PlatformConfig not stored with 4 bytes")
    check_refused_and_undone(record, problems, [])
    return problems


def check_no_pcd_service(record):
    problems = []
    driver = record.step("driver")
    if b"Booting /" + DRIVER.encode() not in driver.serial:
        problems.append("U-Boot did not start %s" % DRIVER)
    if not ASSERT_NOT_FOUND.fullmatch(record.debug()):
        problems.append("debug console is %r, expected the Not Found status assertion"
                        % record.debug())
    if driver.prompt_returned or APPLICATION_FAILED.search(driver.serial):
        problems.append("the driver returned instead of halting")
    return problems


RECORD_1024_768 = struct.pack("<II", 1024, 768)

SCENARIOS = [
    Scenario("no-config",
             "no PlatformConfig: no PCD call, forms package refused, everything undone",
             SCAN + start_image("helper", HELPER) + [show_platform_config()]
             + start_image("driver", DRIVER) + start_image("query", HELPER),
             check_no_config),
    Scenario("record-8",
             "PlatformConfig {1024, 768} with the PCD helper: tokens 40, 41, 49",
             SCAN + start_image("helper", HELPER) + store_platform_config(RECORD_1024_768)
             + start_image("driver", DRIVER) + start_image("query", HELPER),
             check_record_8),
    Scenario("no-pcd-service",
             "PlatformConfig {1024, 768} without a PCD service: status assertion, halt",
             SCAN + store_platform_config(RECORD_1024_768) + start_image("driver", DRIVER),
             check_no_pcd_service, halts_after=ASSERT_LINE_WRITTEN),
    Scenario("record-4",
             "a 4-byte PlatformConfig: no PCD call, same outcome as no-config",
             SCAN + start_image("helper", HELPER) + store_platform_config(RECORD_1024_768[:4])
             + start_image("driver", DRIVER) + start_image("query", HELPER),
             check_record_4),
]

BY_NAME = {scenario.name: scenario for scenario in SCENARIOS}
