"""Size goals of the PEI images, in bytes: the PEI phase runs from a small
flash. The images table and the PEI machine bench both judge against these."""
PEI_IMAGE_GOALS = {"Switchboard": 6 * 1024, "Logbook": 6 * 1024, "Wakeup": 16 * 1024}
