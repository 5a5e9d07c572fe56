"""The one place where our firmware files are described: file GUIDs (made up
once for these modules, never to change), types, versions and the dependency
expression each module's entry needs before it can run."""
from pifv import Depex, FV_FILETYPE_DRIVER, FV_FILETYPE_PEIM

# GUIDs that appear in the dependency expressions, by their standard names.
GUID_NAMES = {
    "0065D394-9951-4144-82A3-0AFC8579C251": "EFI_PEI_RSC_HANDLER_PPI",
    "229832D3-7A30-4B36-B827-F40CB7D45436": "EFI_PEI_PROGRESS_CODE_PPI",
    "6D582DBC-DB85-4514-8FCC-5ADF6227B147": "EFI_PEI_S3_RESUME2_PPI",
    "0379BE4E-D706-437D-B037-EDB82FB772A4": "EFI_DEVICE_PATH_UTILITIES_PROTOCOL",
    "0FD96974-23AA-4CDC-B9CB-98D17750322A": "EFI_HII_STRING_PROTOCOL",
    "EF9FC172-A1B2-4693-B327-6D32FC416042": "EFI_HII_DATABASE_PROTOCOL",
    "587E72D7-CC50-4F79-8209-CA291FC1A10F": "EFI_HII_CONFIG_ROUTING_PROTOCOL",
    "1E5668E2-8481-11D4-BCF1-0080C73C8881": "EFI_VARIABLE_ARCH_PROTOCOL",
    "11B34006-D85B-4D0A-A290-D5A571310EF7": "PcdDatabaseProtocol",
}
GUID_BY_NAME = {name: guid for guid, name in GUID_NAMES.items()}


def _all_of(*names):
    return Depex.all_of([GUID_BY_NAME[name] for name in names])


class Module:
    def __init__(self, name, guid, file_type, version, build, depex):
        self.name = name
        self.guid = guid
        self.file_type = file_type
        self.version = version
        self.build = build
        self.depex = depex

    @property
    def image(self):
        return self.name + ".efi"

    @property
    def ffs(self):
        return self.name + ".ffs"


MODULES = [
    # The entry locates the progress-code PPI only to replace it and installs
    # its own when there is none: nothing has to be there first.
    Module("Switchboard", "A1432677-DC4C-434C-A413-9CF267235E6E", FV_FILETYPE_PEIM, "1.0", 1,
           Depex.true()),
    # The entry locates the router's handler PPI and stops on an assertion
    # when it is missing.
    Module("Logbook", "D3BCA455-E930-4211-BC7A-A614316DC326", FV_FILETYPE_PEIM, "1.0", 1,
           _all_of("EFI_PEI_RSC_HANDLER_PPI")),
    # The entry sets up the chipset's PM block, binds the lock box store at its
    # fixed address and installs its own PPI; the PPIs of the resume path are
    # located only when the DXE IPL calls S3RestoreConfig2.
    Module("Wakeup", "24C3BFE5-DA84-4171-9ED3-2EE56B088DC4", FV_FILETYPE_PEIM, "1.0", 1,
           Depex.true()),
    # The entry locates the device-path utilities and the three HII services it
    # asserts on, reads "PlatformConfig" through the runtime variable service
    # and, when a resolution is stored, locates the PCD service. The font and
    # image protocols may be missing; graphics output arrives later through a
    # notification.
    Module("DisplayPrefs", "EB9461CF-B925-4F58-A699-348AF3F69388", FV_FILETYPE_DRIVER, "1.0", 1,
           _all_of("EFI_DEVICE_PATH_UTILITIES_PROTOCOL", "EFI_HII_STRING_PROTOCOL",
                   "EFI_HII_DATABASE_PROTOCOL", "EFI_HII_CONFIG_ROUTING_PROTOCOL",
                   "EFI_VARIABLE_ARCH_PROTOCOL", "PcdDatabaseProtocol")),
]
BY_NAME = {module.name: module for module in MODULES}


class Volume:
    def __init__(self, file_name, modules):
        self.file_name = file_name
        self.modules = modules


VOLUMES = [
    Volume("Pei.fv", ["Switchboard", "Logbook", "Wakeup"]),
    Volume("Dxe.fv", ["DisplayPrefs"]),
]

# Volumes only the PEI test bed boots: the files out of dependency order, and
# the router left out.
TEST_VOLUMES = [
    Volume("PeiReversed.fv", ["Wakeup", "Logbook", "Switchboard"]),
    Volume("PeiNoSwitchboard.fv", ["Logbook", "Wakeup"]),
]
# Pei.fv's files built to run in place at another address than the test bed
# maps a volume at.
OTHER_BASE_VOLUME = "PeiOtherBase.fv"
