// Reads the status-code journal HOB that Logbook keeps, as a later phase would.
#pragma once
#include "efi/StatusCode.h"

struct JournalEntry {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
};

// Prints the journal in arrival order and checks it holds exactly Expected.
void CheckJournal(const JournalEntry *Expected, UINTN ExpectedCount);
// Number of journal HOBs in the HOB list.
UINTN JournalHobCount(void);
