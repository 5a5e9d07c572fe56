"""The faults injected while the machine sleeps, and where each wake must end.

A case: its class (one CTest run each), the cycle scenario it sleeps in
(`s3-cycle-32`: the FACS offers both vectors; `s3-cycle-16`: the 16-bit one
only), the changes made to guest memory after QMP SUSPEND, the ending, and
checks of guest memory after the run.

Where a change is made ("where"):
  ("store", "Signature")                 the store header's signature
  ("record", BOX, FIELD)                 a field of BOX's record in the store
  ("copy", BOX, OFFSET, WIDTH)           bytes of BOX's saved copy (at SavedAt)
  ("home", BOX, OFFSET, WIDTH)           bytes at BOX's home address
  ("facs", FIELD)                        the OS's FACS (0x900200)
BOX: a resume lock box ("anchor", "context", "executor-pointer", "executor")
or a slot of the scenario's other boxes ("slot0": 32 bytes, in place;
"slot5": 13 bytes, in place, restored only by the restore of all; "slot6":
kept). A value: a number, ("add", N) to what is there, ("symbol", NAME) a
test bed function's address, or bytes.

Endings ("end"):
  ("os", BITS, "pass")                   the OS waking vector of BITS bits and
                                         the OS side's checks all pass
  ("os", BITS, "fail", PATTERN)          the OS vector, and the OS side's
                                         checks fail with a line matching PATTERN
  ("assert", STATUS, FILE, EXPRESSION)   Wakeup's assertion report (after
                                         "ASSERT_EFI_ERROR (Status = STATUS)"
                                         unless STATUS is None), then a halt in
                                         Wakeup's DeadLoop
  ("error-halt",)                        the major error code of an unusable
                                         FACS (0x80000002 0x03031004), no
                                         "Signal EndOfS3Resume", then a halt in
                                         Wakeup's DeadLoop
  ("transfer", 16, VECTOR)               Wakeup hands the 16-bit vector VECTOR
                                         to the executor's real-mode transfer
                                         (whose stand-in enters only the
                                         vector the OS wrote, and stops)

Memory checks after the run ("after"): ("same", A, B, LENGTH) the bytes at A
equal those at B; ("differ", A, B, LENGTH); ("holds", A, BYTES). An address:
("home", BOX, OFFSET), ("copy", BOX, OFFSET) as the records were before the
change, ("symbol", NAME, OFFSET) or a number.
"""

FOUR_GIB = 1 << 32
RESTORE = "wakeup/RestoreConfig.cpp"
MODE_SWITCH = "wakeup/ModeSwitch.cpp"
STATUS = "!(((INTN)(RETURN_STATUS)(Status)) < 0)"
CODE = "RunNormalBoot"      # a test bed function the resume path never runs

CASES = [
    # The store's signature: Wakeup stamps a store found without it and reads on.
    {"name": "store-signature-zero", "class": "store", "scenario": "s3-cycle-32",
     "change": [(("store", "Signature"), 0)], "end": ("os", 32, "pass"),
     "after": [("holds", 0x806000, b"LBGS")]},
    {"name": "store-signature-other", "class": "store", "scenario": "s3-cycle-32",
     "change": [(("store", "Signature"), 0x5847424C)], "end": ("os", 32, "pass"),
     "after": [("holds", 0x806000, b"LBGS")]},

    # Length: 0 ends the walk; over a pointer box's 8 bytes is too big for the
    # local; over an in-place box's size copies that much more; a range past
    # 4 GiB is refused.
    {"name": "first-slot-length-zero", "class": "length", "scenario": "s3-cycle-32",
     "change": [(("record", "slot0", "Length"), 0)], "end": ("assert", "Not Found", RESTORE, STATUS)},
    {"name": "anchor-length-zero", "class": "length", "scenario": "s3-cycle-32",
     "change": [(("record", "anchor", "Length"), 0)], "end": ("assert", "Not Found", RESTORE, STATUS)},
    {"name": "anchor-length-just-over", "class": "length", "scenario": "s3-cycle-32",
     "change": [(("record", "anchor", "Length"), 9)], "end": ("assert", "Buffer Too Small", RESTORE, STATUS)},
    {"name": "anchor-length-huge", "class": "length", "scenario": "s3-cycle-32",
     "change": [(("record", "anchor", "Length"), 0xFFFFFFFF)],
     "end": ("assert", "Buffer Too Small", RESTORE, STATUS)},
    {"name": "context-length-zero", "class": "length", "scenario": "s3-cycle-32",
     "change": [(("record", "context", "Length"), 0)], "end": ("assert", "Not Found", RESTORE, STATUS)},
    {"name": "context-length-just-over", "class": "length", "scenario": "s3-cycle-32",
     # A marker just past the home, which the restore overwrites with the
     # first byte after the saved copy.
     "change": [(("record", "context", "Length"), ("add", 1)), (("home", "context", 64, 1), b"\xa5")],
     "end": ("os", 32, "pass"),
     "after": [("same", ("home", "context", "length"), ("copy", "context", "length"), 1)]},
    {"name": "context-length-huge", "class": "length", "scenario": "s3-cycle-32",
     "change": [(("record", "context", "Length"), 0xFFFFFFFF)], "end": ("assert", "Unsupported", RESTORE, STATUS)},

    # Addresses: only the low 32 bits of SavedAt are used; a home past 4 GiB is
    # refused; a home or a copy inside the test bed's code is taken as given.
    {"name": "context-saved-at-past-4gib", "class": "address", "scenario": "s3-cycle-32",
     "change": [(("record", "context", "SavedAt"), ("add", FOUR_GIB))], "end": ("os", 32, "pass")},
    {"name": "context-home-past-4gib", "class": "address", "scenario": "s3-cycle-32",
     "change": [(("record", "context", "HomeAddress"), ("add", FOUR_GIB))],
     "end": ("assert", "Unsupported", RESTORE, STATUS)},
    {"name": "slot5-home-past-4gib", "class": "address", "scenario": "s3-cycle-32",
     "change": [(("record", "slot5", "HomeAddress"), ("add", FOUR_GIB))],
     "end": ("assert", "Unsupported", RESTORE, STATUS),
     # The restore of all stops there: the slots before it restored, it not.
     "after": [("same", ("home", "slot0", 0), ("copy", "slot0", 0), 32),
               ("differ", ("home", "slot5", 0), ("copy", "slot5", 0), 13)]},
    {"name": "slot5-home-in-testbed-code", "class": "address", "scenario": "s3-cycle-32",
     "change": [(("record", "slot5", "HomeAddress"), ("symbol", CODE))],
     "end": ("os", 32, "fail", r"^\[os\] lock box C1C1E000-2222-4BBB-0102-030405060708 at 0x900500: byte 0 is "),
     "after": [("same", ("symbol", CODE, 0), ("copy", "slot5", 0), 13)]},
    {"name": "slot5-saved-at-in-testbed-code", "class": "address", "scenario": "s3-cycle-32",
     "change": [(("record", "slot5", "SavedAt"), ("symbol", CODE))],
     "end": ("os", 32, "fail", r"^\[os\] lock box C1C1E000-2222-4BBB-0102-030405060708 at 0x900500: byte 0 is "),
     "after": [("same", ("home", "slot5", 0), ("symbol", CODE, 0), 13)]},

    # The pointer boxes: a shorter one fills the local's low bytes; a longer
    # one does not fit; a zero address is an assertion; the low 32 bits count.
    {"name": "anchor-size-four", "class": "pointer", "scenario": "s3-cycle-32",
     "change": [(("record", "anchor", "Length"), 4)], "end": ("os", 32, "pass")},
    {"name": "executor-pointer-size-just-over", "class": "pointer", "scenario": "s3-cycle-32",
     "change": [(("record", "executor-pointer", "Length"), 9)],
     "end": ("assert", "Buffer Too Small", RESTORE, STATUS)},
    {"name": "anchor-value-zero", "class": "pointer", "scenario": "s3-cycle-32",
     "change": [(("copy", "anchor", 0, 8), 0)],
     "end": ("assert", None, RESTORE, "AcpiS3Context != ((void *) 0)")},
    {"name": "executor-pointer-value-zero", "class": "pointer", "scenario": "s3-cycle-32",
     "change": [(("copy", "executor-pointer", 0, 8), 0)],
     "end": ("assert", None, RESTORE, "EfiBootScriptExecutorVariable != ((void *) 0)")},
    {"name": "anchor-value-past-4gib", "class": "pointer", "scenario": "s3-cycle-32",
     "change": [(("copy", "anchor", 0, 8), ("add", FOUR_GIB))], "end": ("os", 32, "pass")},

    # The FACS: its signature, its vectors.
    {"name": "facs-signature", "class": "facs", "scenario": "s3-cycle-32",
     "change": [(("facs", "Signature"), 0x58434146)], "end": ("error-halt",)},
    {"name": "facs-16bit-vector-zero-32bit-set", "class": "facs", "scenario": "s3-cycle-32",
     "change": [(("facs", "Firmware_Waking_Vector"), 0)], "end": ("os", 32, "pass")},
    {"name": "facs-both-vectors-zero", "class": "facs", "scenario": "s3-cycle-16",
     "change": [(("facs", "Firmware_Waking_Vector"), 0)], "end": ("error-halt",)},
    # The BIOS's own waking vector (the firmware's re-entry stub) as the OS's:
    # Wakeup does not look where a vector points.
    {"name": "facs-vector-into-firmware", "class": "facs", "scenario": "s3-cycle-16",
     "change": [(("facs", "Firmware_Waking_Vector"), 0x7000)], "end": ("transfer", 16, 0x7000)},

    # AcpiS3Context: its saved copy is what counts; the home is restored over.
    {"name": "context-facs-zero", "class": "context", "scenario": "s3-cycle-32",
     "change": [(("copy", "context", 0, 8), 0)], "end": ("error-halt",)},
    {"name": "context-facs-not-a-facs", "class": "context", "scenario": "s3-cycle-32",
     "change": [(("copy", "context", 0, 8), 0x900400)], "end": ("error-halt",)},
    {"name": "context-stack-misaligned", "class": "context", "scenario": "s3-cycle-32",
     "change": [(("copy", "context", 32, 8), ("add", 2))],
     "end": ("assert", None, MODE_SWITCH, "((UINTN)NewStack & (sizeof(UINTN) - 1)) == 0")},
    {"name": "context-stack-null", "class": "context", "scenario": "s3-cycle-32",
     "change": [(("copy", "context", 24, 8), 0), (("copy", "context", 32, 8), 0)],
     "end": ("assert", None, MODE_SWITCH, "NewStack != ((void *) 0)")},
    {"name": "context-home-only", "class": "context", "scenario": "s3-cycle-32",
     "change": [(("home", "context", 0, 48), bytes(48))], "end": ("os", 32, "pass")},
]

CLASSES = sorted({case["class"] for case in CASES})
