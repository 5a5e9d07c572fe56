"""The DisplayPrefs scenarios under U-Boot: what is typed, and what the serial
console and the debug console must show afterwards.

Each scenario is a list of steps (label, command) and a check that reads the
recorded steps and returns the list of what went wrong (empty: passed).

Two test-only images run before the driver where a scenario needs them:
UefiProbe.efi stands in for the configuration routing protocol this U-Boot
lacks and logs, on the serial console, every LocateProtocol and
(Un)InstallMultipleProtocolInterfaces call and every HII package-list
registration made after it; started again later, it prints the protocol
census. PcdHelper.efi installs a PCD service that prints every write.
"""

import re
import struct

PLATFORM_CONFIG_GUID = "7235C51C-0C80-4CAB-87AC-3B084A6304B1"
RECORD_ADDRESS = 0x3000000       # scratch memory for setenv -e -i, well above the images
DRIVER = "DisplayPrefs.efi"
PROBE = "UefiProbe.efi"
PCD_HELPER = "PcdHelper.efi"
HII_LAYER = "HiiLayer.efi"
GOP_ARRIVAL = "GopArrival.efi"
FORM_SUBMIT = "FormSubmit.efi"

HELPER_LINE = re.compile(rb"(?:UefiProbe|PcdHelper): ([^\r\n]*)")
CENSUS = re.compile(rb"UefiProbe: (\d+) PcdDatabaseProtocol, (\d+) EFI_HII_CONFIG_ACCESS_PROTOCOL")

# What U-Boot prints when an image's entry point returns an error: the status
# without its error bit, in hexadecimal.
APPLICATION_FAILED = re.compile(rb"## Application failed, r = ([0-9a-fA-F]+)")
EFI_OUT_OF_RESOURCES_LOW = 9

# The assertion report's last line has arrived on the debug console.
ASSERT_LINE_WRITTEN = re.compile(rb"(^|\n)ASSERT [^\r\n]*\r\n$")
ASSERT_NOT_FOUND = re.compile(
    rb"\r\nASSERT_EFI_ERROR \(Status = Not Found\)\r\n"
    rb"ASSERT display-prefs/DxeServices\.cpp\(\d+\): "
    rb"!\(\(\(INTN\)\(RETURN_STATUS\)\(Status\)\) < 0\)\r\n")

# The probe's first start on this U-Boot: no PCD service, no configuration
# access or routing protocol; a graphics output protocol (the VGA card) that a
# LocateProtocol with a newer registration key does not return, as in UEFI.
PROBE_FIRST_LINES = [
    "0 PcdDatabaseProtocol, 0 EFI_HII_CONFIG_ACCESS_PROTOCOL",
    "the firmware has no EFI_HII_CONFIG_ROUTING_PROTOCOL; installing a stub",
    "EFI_GRAPHICS_OUTPUT_PROTOCOL present: Success",
    "LocateProtocol with a new registration, existing EFI_GRAPHICS_OUTPUT_PROTOCOL: Not Found",
    "resident",
]

# The lookups of the driver's start-up, as the probe logs them under U-Boot.
START_UP_LOOKUPS = [
    "LocateProtocol (EFI_DEVICE_PATH_UTILITIES_PROTOCOL) = Success",
    "LocateProtocol (EFI_HII_STRING_PROTOCOL) = Success",
    "LocateProtocol (EFI_HII_DATABASE_PROTOCOL) = Success",
    "LocateProtocol (EFI_HII_CONFIG_ROUTING_PROTOCOL) = Success",
    "LocateProtocol (EFI_HII_FONT_PROTOCOL) = Not Found",
    "LocateProtocol (EFI_HII_IMAGE_PROTOCOL) = Not Found",
]
PCD_WRITES_1024_768 = [
    "LocateProtocol (PcdDatabaseProtocol) = Success",
    "SetUint32ByToken (40, 1024)",
    "SetUint32ByToken (41, 768)",
    "SetUint8ByToken (49, 1)",
]
# U-Boot's HII database takes no forms package: it refuses the whole list,
# and the driver takes its two protocols down again.
BOTH_PROTOCOLS = "(EFI_DEVICE_PATH_PROTOCOL, EFI_HII_CONFIG_ACCESS_PROTOCOL)"
PUBLISHED_REFUSED_UNDONE = [
    "EFI_HII_CONFIG_ACCESS_PROTOCOL arrived",
    "InstallMultipleProtocolInterfaces %s = Success" % BOTH_PROTOCOLS,
    "NewPackageList (EFI_HII_PACKAGE_STRINGS, EFI_HII_PACKAGE_FORMS) = Invalid Parameter",
    "UninstallMultipleProtocolInterfaces %s = Success" % BOTH_PROTOCOLS,
]


class Scenario:
    def __init__(self, name, summary, steps, check, vga=True):
        self.name = name
        self.summary = summary
        self.steps = steps
        self.check = check
        self.vga = vga      # QEMU's default VGA card, U-Boot's graphics output


class Record:
    """The recorded steps of one run, looked up by label."""

    def __init__(self, steps):
        self.steps = steps      # list of (label, Step)

    def step(self, label):
        for name, step in self.steps:
            if name == label:
                return step
        raise KeyError(label)

    def debug(self):
        """The debug console after the prompt came up. Before it, with a VGA
        card, the VGA BIOS writes its own lines to the same port."""
        return b"".join(step.debug for label, step in self.steps if label != "boot")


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


SCAN = [("scan", "virtio scan")]
PROBE_FIRST = start_image("probe", PROBE)
PCD_FIRST = start_image("pcd", PCD_HELPER)
DRIVER_RUN = start_image("driver", DRIVER)
CENSUS_AFTER = start_image("census", PROBE)
LAYER_FIRST = start_image("layer", HII_LAYER)
GOP_AGAIN = start_image("gop", GOP_ARRIVAL)
FORM_READ_BACK = start_image("form", HII_LAYER)
SUBMIT = start_image("submit", FORM_SUBMIT)


def helper_lines(step):
    return [m.group(1).decode("latin-1") for m in HELPER_LINE.finditer(step.serial)]


def census(step):
    m = CENSUS.search(step.serial)
    return (int(m.group(1)), int(m.group(2))) if m else None


def check_started(record, problems):
    if b"Booting /" + DRIVER.encode() not in record.step("driver").serial:
        problems.append("U-Boot did not start %s" % DRIVER)


def check_probe_first(record, problems):
    seen = helper_lines(record.step("probe"))
    if seen != PROBE_FIRST_LINES:
        problems.append("probe's first start printed %s, expected %s" % (seen, PROBE_FIRST_LINES))


def check_helpers_resident(record, problems):
    check_probe_first(record, problems)
    if helper_lines(record.step("pcd")) != ["InstallProtocolInterface (PcdDatabaseProtocol) = Success"]:
        problems.append("the PCD helper did not install its protocol")


def check_halted(record, problems):
    driver = record.step("driver")
    if not ASSERT_NOT_FOUND.fullmatch(record.debug()):
        problems.append("debug console is %r, expected the Not Found status assertion"
                        % record.debug())
    if driver.prompt_returned or APPLICATION_FAILED.search(driver.serial):
        problems.append("the driver returned instead of halting")


def check_refused_and_undone(record, problems, expected_pcd_writes):
    """The helpers were resident: the probe saw the start-up lookups, exactly
    the expected PCD writes, both protocols installed, the package list
    refused and both protocols uninstalled; the driver returned
    EFI_OUT_OF_RESOURCES, nothing stayed installed and the debug console
    stayed silent."""
    check_helpers_resident(record, problems)
    check_started(record, problems)
    driver = record.step("driver")
    seen = helper_lines(driver)
    expected = START_UP_LOOKUPS + expected_pcd_writes + PUBLISHED_REFUSED_UNDONE
    if seen != expected:
        problems.append("helpers saw %s, expected %s" % (seen, expected))
    failed = APPLICATION_FAILED.search(driver.serial)
    if not failed or int(failed.group(1), 16) != EFI_OUT_OF_RESOURCES_LOW:
        problems.append("driver did not return EFI_OUT_OF_RESOURCES")
    if census(record.step("census")) != (1, 0):
        problems.append("after the driver: census %s, expected 1 PCD protocol and no "
                        "configuration access protocol" % (census(record.step("census")),))
    if record.debug() != b"":
        problems.append("unexpected debug-console output %r" % record.debug())


def expect_stored(record, problems, text):
    if text not in record.step("printenv").serial:
        problems.append("printenv -e does not show %r" % text.decode())


def check_bare_uboot(record):
    problems = []
    check_started(record, problems)
    check_halted(record, problems)
    return problems


def check_no_config(record):
    problems = []
    expect_stored(record, problems, b'"PlatformConfig" not defined')
    check_refused_and_undone(record, problems, [])
    return problems


def check_record_8(record):
    problems = []
    expect_stored(record, problems, b"DataSize = 0x8")
    check_refused_and_undone(record, problems, PCD_WRITES_1024_768)
    return problems


def check_record_4(record):
    problems = []
    expect_stored(record, problems, b"DataSize = 0x4")
    check_refused_and_undone(record, problems, [])
    return problems


def check_no_pcd_service(record):
    """The probe but no PCD helper: the start-up lookups succeed, the PCD
    lookup fails, and the driver halts in its status assertion."""
    problems = []
    check_probe_first(record, problems)
    check_started(record, problems)
    seen = helper_lines(record.step("driver"))
    expected = START_UP_LOOKUPS + ["LocateProtocol (PcdDatabaseProtocol) = Not Found"]
    if seen != expected:
        problems.append("probe saw %s, expected %s" % (seen, expected))
    check_halted(record, problems)
    return problems


RECORD_1024_768 = struct.pack("<II", 1024, 768)

SCENARIOS = [
    Scenario("bare-uboot",
             "no helper at all: U-Boot has no configuration routing, start-up halts",
             SCAN + DRIVER_RUN, check_bare_uboot),
    Scenario("no-config",
             "no PlatformConfig: no PCD call, forms package refused, everything undone",
             SCAN + PROBE_FIRST + PCD_FIRST + [show_platform_config()] + DRIVER_RUN
             + CENSUS_AFTER, check_no_config),
    Scenario("record-8",
             "PlatformConfig {1024, 768} with the PCD helper: tokens 40, 41, 49",
             SCAN + PROBE_FIRST + PCD_FIRST + store_platform_config(RECORD_1024_768)
             + DRIVER_RUN + CENSUS_AFTER, check_record_8),
    Scenario("no-pcd-service",
             "PlatformConfig {1024, 768} without the PCD helper: status assertion, halt",
             SCAN + PROBE_FIRST + store_platform_config(RECORD_1024_768) + DRIVER_RUN,
             check_no_pcd_service),
    Scenario("record-4",
             "a 4-byte PlatformConfig: no PCD call, same outcome as no-config",
             SCAN + PROBE_FIRST + PCD_FIRST + store_platform_config(RECORD_1024_768[:4])
             + DRIVER_RUN + CENSUS_AFTER, check_record_4),
]

# DisplayPrefs whole: HiiLayer.efi first (it holds the forms package U-Boot's
# database refuses and routes configuration), then the probe and the PCD
# helper; after the driver GopArrival.efi announces U-Boot's graphics output
# protocol again (U-Boot's LocateProtocol with a registration key skips the
# instance that existed before the key), and a second start of the layer
# prints the form as read back through its routing. Then FormSubmit.efi
# presses "Commit Changes and Exit" as a browser does, and the stored
# preference is shown again. The stored record is {800, 600}, a size U-Boot's
# graphics output does not offer, so the commit visibly stores its mode.
HELPER_WHOLE_LINE = re.compile(rb"((?:UefiProbe|PcdHelper|HiiLayer|GopArrival|FormSubmit): [^\r\n]*)")
LAYER_FIRST_LINES = [
    "HiiLayer: forms packages held here, U-Boot's HII database for the rest, "
    "EFI_HII_CONFIG_ROUTING_PROTOCOL installed: Success",
]
PROBE_AFTER_LAYER = {
    True: ["UefiProbe: 0 PcdDatabaseProtocol, 0 EFI_HII_CONFIG_ACCESS_PROTOCOL",
           "UefiProbe: EFI_GRAPHICS_OUTPUT_PROTOCOL present: Success",
           "UefiProbe: LocateProtocol with a new registration, existing "
           "EFI_GRAPHICS_OUTPUT_PROTOCOL: Not Found",
           "UefiProbe: resident"],
    False: ["UefiProbe: 0 PcdDatabaseProtocol, 0 EFI_HII_CONFIG_ACCESS_PROTOCOL",
            "UefiProbe: EFI_GRAPHICS_OUTPUT_PROTOCOL present: Not Found",
            "UefiProbe: resident"],
}
GOP_BY_KEY = "UefiProbe: LocateProtocol (EFI_GRAPHICS_OUTPUT_PROTOCOL, with a registration) = %s"
# The driver's start: lookups and PCD writes as before, then the package list
# taken (forms by the layer, strings by U-Boot), and the start-up signal's
# lookup through the key, which finds nothing under U-Boot.
RECORD_800_600 = struct.pack("<II", 800, 600)
PCD_WRITES_800_600 = ["LocateProtocol (PcdDatabaseProtocol) = Success",
                      "SetUint32ByToken (40, 800)",
                      "SetUint32ByToken (41, 600)",
                      "SetUint8ByToken (49, 1)"]
DRIVER_PUBLISHED = (
    ["UefiProbe: " + line for line in START_UP_LOOKUPS + PCD_WRITES_800_600[:1]]
    + ["PcdHelper: " + line for line in PCD_WRITES_800_600[1:]]
    + ["UefiProbe: EFI_HII_CONFIG_ACCESS_PROTOCOL arrived",
       "UefiProbe: InstallMultipleProtocolInterfaces %s = Success" % BOTH_PROTOCOLS,
       "HiiLayer: NewPackageList: 174 bytes of EFI_HII_PACKAGE_FORMS kept here; "
       "to U-Boot: EFI_HII_PACKAGE_STRINGS = Success",
       "UefiProbe: NewPackageList (EFI_HII_PACKAGE_STRINGS, EFI_HII_PACKAGE_FORMS) = Success",
       GOP_BY_KEY % "Not Found"])
GOP_MODES_LINE = re.compile(r"GopArrival: U-Boot's EFI_GRAPHICS_OUTPUT_PROTOCOL: MaxMode (\d+), "
                            r"current mode \d+, frame buffer 0x[0-9A-F]+")
GOP_MODE_LINE = re.compile(r"GopArrival: mode (\d+): (\d+)x(\d+), pixel format \d, "
                           r"\d+ pixels per scan line")
REINSTALL = "GopArrival: ReinstallProtocolInterface (EFI_GRAPHICS_OUTPUT_PROTOCOL)"
NO_GOP_LINES = ["GopArrival: no EFI_GRAPHICS_OUTPUT_PROTOCOL (Not Found): nothing to announce"]
# One-of bytes the driver inserts: the one-of (26), an option per mode (10), its END (2).
FORMS_BYTES = 174


def inserted_bytes(modes):
    return 26 + 10 * len(modes) + 2


def whole_lines(step):
    return [m.group(1).decode("latin-1") for m in HELPER_WHOLE_LINE.finditer(step.serial)]


def gop_modes(lines, problems):
    """The modes GopArrival printed, as (width, height) in mode order; the
    lines before the reinstall must be exactly its report of them."""
    header = GOP_MODES_LINE.fullmatch(lines[0]) if lines else None
    if not header:
        problems.append("GopArrival did not report U-Boot's graphics output: %s" % lines[:1])
        return None
    count = int(header.group(1))
    modes = []
    for number, line in enumerate(lines[1:1 + count]):
        m = GOP_MODE_LINE.fullmatch(line)
        if not m or int(m.group(1)) != number:
            problems.append("GopArrival's mode %d line is %r" % (number, line))
            return None
        modes.append((int(m.group(2)), int(m.group(3))))
    if not modes:
        problems.append("U-Boot's graphics output reports no mode")
        return None
    return modes


def gop_arrival_lines(modes):
    """What the step shows after the modes: the reinstall, the driver's
    notification taking the protocol through its key, the form exported and
    updated with the question, the reinstall's status."""
    grown = FORMS_BYTES + inserted_bytes(modes)
    return [REINSTALL + " ...",
            GOP_BY_KEY % "Success",
            "HiiLayer: ExportPackageLists: %d bytes (U-Boot's own export: Not Found)"
            % (20 + FORMS_BYTES + 4),
            "HiiLayer: UpdatePackageList: EFI_HII_PACKAGE_FORMS %d -> %d bytes = Success"
            % (FORMS_BYTES, grown),
            REINSTALL + " = Success"]


def current_index(stored, modes):
    """The one-of's value: the first mode of the stored size, else the first."""
    sizes = ["%dx%d" % mode for mode in modes or []]
    return sizes.index(stored) if stored in sizes else 0


def form_lines(stored, modes):
    """The form as the layer reads it back: the stored preference in question
    1 and, with modes, question 2 after label 1 with one option per mode and
    the first mode of the stored size (else the first) as its value."""
    sizes = ["%dx%d" % mode for mode in modes or []]
    current = current_index(stored, modes)
    lines = ["HiiLayer: ExportConfig = Success",
             'HiiLayer: form set %s "TALO Platform Configuration"' % PLATFORM_CONFIG_GUID,
             'HiiLayer:   form 1 "TALO Settings"',
             'HiiLayer:     string question 1 "Preferred Resolution at Next Boot" = "%s" (read-only)'
             % stored,
             "HiiLayer:     label 1"]
    if sizes:
        lines.append('HiiLayer:     one-of question 2 "Change Preferred Resolution for Next Boot"'
                     " = %d" % current)
        lines += ['HiiLayer:       option %d "%s"%s' % (index, size,
                                                        " (current)" if index == current else "")
                  for index, size in enumerate(sizes)]
    return lines + ['HiiLayer:     action question 3 "Commit Changes and Exit"',
                    'HiiLayer:     action question 4 "Discard Changes and Exit"']


def submit_lines(display):
    """The browser's commit: the driver asks for submit and exit (4); the
    routed configuration stores the chosen mode, or, with no mode list, is
    refused with EFI_INVALID_PARAMETER and nothing stored."""
    return ["FormSubmit: Callback (EFI_BROWSER_ACTION_CHANGED, question 3) = Success, "
            "ActionRequest 4",
            "FormSubmit: ExportConfig = Success",
            "FormSubmit: RouteConfig = %s" % ("Success" if display else "Invalid Parameter")]


def record_dump(width, height):
    """printenv -e's hex dump of an 8-byte record."""
    return " ".join("%02x" % b for b in struct.pack("<II", width, height)).encode()


def expect_lines(record, label, expected, problems):
    seen = whole_lines(record.step(label))
    if seen != expected:
        problems.append("%s step printed %s, expected %s" % (label, seen, expected))


def check_whole(record, display):
    """DisplayPrefs published its form under U-Boot and stayed resident; with
    a display, U-Boot's graphics output arrived and the form read back holds
    the resolution question built from exactly U-Boot's modes; without one,
    the form has no such question."""
    problems = []
    expect_stored(record, problems, b"00000000: " + record_dump(800, 600))
    expect_lines(record, "layer", LAYER_FIRST_LINES, problems)
    expect_lines(record, "probe", PROBE_AFTER_LAYER[display], problems)
    expect_lines(record, "pcd", ["PcdHelper: InstallProtocolInterface (PcdDatabaseProtocol) = "
                                 "Success"], problems)
    check_started(record, problems)
    driver = record.step("driver")
    expect_lines(record, "driver", DRIVER_PUBLISHED, problems)
    if APPLICATION_FAILED.search(driver.serial) or not driver.prompt_returned:
        problems.append("the driver did not return EFI_SUCCESS")
    modes = None
    if display:
        gop = whole_lines(record.step("gop"))
        modes = gop_modes(gop, problems)
        if modes is not None and gop[1 + len(modes):] != gop_arrival_lines(modes):
            problems.append("after U-Boot's modes, the gop step printed %s, expected %s"
                            % (gop[1 + len(modes):], gop_arrival_lines(modes)))
    else:
        expect_lines(record, "gop", NO_GOP_LINES, problems)
    if modes is not None or not display:
        # The commit stores the mode the question shows, or nothing without
        # a mode list.
        expect_lines(record, "form", form_lines("800x600", modes), problems)
        expect_lines(record, "submit", submit_lines(display), problems)
        after = (record_dump(*modes[current_index("800x600", modes)]) if modes
                 else record_dump(800, 600))
        if b"00000000: " + after not in record.step("printenv-after").serial:
            problems.append("after the commit, printenv -e does not show %s" % after.decode())
    if census(record.step("census")) != (1, 1):
        problems.append("after the driver: census %s, expected the PCD protocol and the driver's "
                        "configuration access protocol" % (census(record.step("census")),))
    if record.debug() != b"":
        problems.append("unexpected debug-console output %r" % record.debug())
    return problems


WHOLE_STEPS = (SCAN + LAYER_FIRST + PROBE_FIRST + PCD_FIRST + store_platform_config(RECORD_800_600)
               + DRIVER_RUN + GOP_AGAIN + FORM_READ_BACK + SUBMIT
               + [("printenv-after", show_platform_config()[1])] + CENSUS_AFTER)

SCENARIOS += [
    Scenario("whole-vga",
             "HII layer, U-Boot's VESA graphics output: the form gets the resolution question",
             WHOLE_STEPS, lambda record: check_whole(record, True)),
    Scenario("whole-no-display",
             "HII layer, no display device: the form without the resolution question",
             WHOLE_STEPS, lambda record: check_whole(record, False), vga=False),
]

BY_NAME = {scenario.name: scenario for scenario in SCENARIOS}
