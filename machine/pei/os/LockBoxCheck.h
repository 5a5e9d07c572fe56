// The OS side's check after a wake, made from the store itself: every lock
// box marked for in-place restore must hold at its home exactly the bytes of
// its saved copy, so a record the scenario does not know of is checked too.
#pragma once
#include "efi/Types.h"

// TRUE when every in-place record's home equals its saved copy; prints the
// first differing byte of each record that does not. *Checked: the records
// compared.
BOOLEAN RestoredLockBoxesHold(UINTN *Checked);
